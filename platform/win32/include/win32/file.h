// Files and folders: file handles, attributes, directory listings, the
// special folders, and the path rules every file entry point of the layer
// follows.
//
// Sections: constants and types, file handles, folders and attributes,
// searches, special folders, path helpers for the rest of the layer and the
// engine.
//
// Path rules: '\' is accepted as a separator everywhere (and returned paths
// use '/'); when a path does not exist exactly as written, each component is
// looked up again without regard to ASCII letter case, so names spelt
// differently in content and code still meet the file on disk.
//
// Folders: the system folder (the log folder) is $XDG_STATE_HOME/torvelline
// (~/.local/state/torvelline), the temporary folder a private "temp" folder
// inside it, both created with mode 0700; the Windows folder is the install
// folder (the folder of the running executable); "My Pictures" is the XDG
// pictures folder.
#pragma once

#include "win32/base.h"
#include "win32/module.h"

#include <cstdio>
#include <string>

// ---------------------------------------------------------------------------
// Constants and types
// ---------------------------------------------------------------------------

#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define GENERIC_EXECUTE 0x20000000L
#define GENERIC_ALL 0x10000000L
#endif

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_DEVICE 0x00000040
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

// Accepted and ignored (the host decides caching and sharing).
#define FILE_FLAG_WRITE_THROUGH 0x80000000
#define FILE_FLAG_OVERLAPPED 0x40000000
#define FILE_FLAG_NO_BUFFERING 0x20000000
#define FILE_FLAG_RANDOM_ACCESS 0x10000000
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)

#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_WRITE_THROUGH 0x00000008

typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *PWIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;
typedef WIN32_FIND_DATAA WIN32_FIND_DATA;
typedef LPWIN32_FIND_DATAA LPWIN32_FIND_DATA;

// Special folder ids (SHGetFolderPath, SHGetSpecialFolderPath).
#define CSIDL_DESKTOP 0x0000
#define CSIDL_PERSONAL 0x0005
#define CSIDL_MYDOCUMENTS CSIDL_PERSONAL
#define CSIDL_MYMUSIC 0x000d
#define CSIDL_MYVIDEO 0x000e
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_MYPICTURES 0x0027
#define CSIDL_PROFILE 0x0028
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_MASK 0xFF00
#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

// ---------------------------------------------------------------------------
// File handles
// ---------------------------------------------------------------------------

// dwShareMode, security and template are accepted and ignored. Files the call
// creates get mode 0600, and a symbolic link in the last component is refused
// when creating. Device paths ("\\.\...") fail with ERROR_FILE_NOT_FOUND.
// With CREATE_ALWAYS / OPEN_ALWAYS on an existing file GetLastError() is
// ERROR_ALREADY_EXISTS, else 0.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// Synchronous only: lpOverlapped must be null.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod);
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
BOOL SetEndOfFile(HANDLE hFile);
BOOL FlushFileBuffers(HANDLE hFile);

// ---------------------------------------------------------------------------
// Folders and attributes
// ---------------------------------------------------------------------------

// FILE_ATTRIBUTE_DIRECTORY for folders, FILE_ATTRIBUTE_DEVICE for what is
// neither a folder nor a regular file (a FIFO, a device, a socket: opening
// one may block or never end), FILE_ATTRIBUTE_NORMAL (alone) for regular
// files, plus READONLY when the user cannot write it; INVALID_FILE_ATTRIBUTES
// when missing.
DWORD GetFileAttributesA(LPCSTR lpFileName);
// An existing folder fails with ERROR_ALREADY_EXISTS, a missing parent with
// ERROR_PATH_NOT_FOUND.
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL RemoveDirectoryA(LPCSTR lpPathName);
BOOL DeleteFileA(LPCSTR lpFileName);
// Fails with ERROR_ALREADY_EXISTS when the target exists.
BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);
BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);

// The Win32 buffer convention: on success the length without the terminating
// zero; when the buffer is too small, the size needed including it (and the
// buffer is left alone); 0 on failure.
DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart);
DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
BOOL SetCurrentDirectoryA(LPCSTR lpPathName);
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
// With a trailing '/'.
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
// Drive roots such as "C:\" fail with ERROR_PATH_NOT_FOUND; a host folder
// reports an empty volume name and its file-system type in capitals.
BOOL GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                           LPDWORD lpFileSystemFlags, LPSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize);

// ---------------------------------------------------------------------------
// Searches
// ---------------------------------------------------------------------------

// lpFileName: a folder and a pattern with '*' and '?' ("dir\*.*", "dir/*.fx");
// letter case is ignored, "." and ".." are listed, entries come sorted.
// No match: INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND (missing folder:
// ERROR_PATH_NOT_FOUND).
HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// ---------------------------------------------------------------------------
// Special folders
// ---------------------------------------------------------------------------

// pszPath receives at most MAX_PATH characters. A folder that does not exist
// fails (E_FAIL) unless CSIDL_FLAG_CREATE asks to create it; unknown ids give
// E_INVALIDARG.
HRESULT SHGetFolderPathA(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPSTR pszPath);
BOOL SHGetSpecialFolderPathA(HWND hwnd, LPSTR pszPath, int csidl, BOOL fCreate);

#define CreateFile CreateFileA
#define GetFileAttributes GetFileAttributesA
#define CreateDirectory CreateDirectoryA
#define RemoveDirectory RemoveDirectoryA
#define DeleteFile DeleteFileA
#define MoveFile MoveFileA
#define MoveFileEx MoveFileExA
#define CopyFile CopyFileA
#define GetFullPathName GetFullPathNameA
#define GetCurrentDirectory GetCurrentDirectoryA
#define SetCurrentDirectory SetCurrentDirectoryA
#define GetSystemDirectory GetSystemDirectoryA
#define GetWindowsDirectory GetWindowsDirectoryA
#define GetTempPath GetTempPathA
#define GetVolumeInformation GetVolumeInformationA
#define FindFirstFile FindFirstFileA
#define FindNextFile FindNextFileA
#define SHGetFolderPath SHGetFolderPathA
#define SHGetSpecialFolderPath SHGetSpecialFolderPathA

// ---------------------------------------------------------------------------
// Path helpers
// ---------------------------------------------------------------------------

namespace platform {

// The host path for a path written either way: '\' becomes '/', repeated
// separators collapse, and when the path does not exist exactly each
// component is matched without regard to case (the first match in sorted
// order wins). Components that match nothing are kept as written, so the
// result also names files about to be created.
std::string ResolvePath(const char* path);

// While an object of this class lives, ResolvePath on the thread that made it
// lists a folder once and matches letter case in the listing it keeps, so a
// run of many look-ups (every entry of a play list) reads each folder once
// instead of once a look-up. A folder that changes meanwhile is seen as it
// was first listed. Each belongs to the thread that made it; one made inside
// another uses the other's listings.
struct FolderListings;
class FolderListingScope {
 public:
  FolderListingScope();
  ~FolderListingScope();
  FolderListingScope(const FolderListingScope&) = delete;
  FolderListingScope& operator=(const FolderListingScope&) = delete;

 private:
  FolderListings* m_listings;
  FolderListings* m_previous;
};

// fopen through ResolvePath. A read-only text mode ("r" or "rt", no 'b' and
// no '+') returns a stream that reads CR LF as LF; other modes open the file
// as is ('t' is dropped). Written files keep LF line ends.
FILE* OpenFile(const char* path, const char* mode);

// Reads a whole file in text mode (CR LF read as LF). False when it cannot be
// opened or read.
bool ReadTextFile(const char* path, std::string& text);

// Turns every CR LF into LF in place.
void NormalizeLineEnds(std::string& text);

// remove / rename through ResolvePath (0 on success, as the C functions).
int RemoveFile(const char* path);
int RenameFile(const char* from, const char* to);

// Size and last-write time (seconds since 1970) of a file; false when missing.
bool GetFileInfo(const char* path, uint64_t& size, int64_t& modifiedUnixSeconds);

// The per-user private runtime folder of named objects and other per-session
// state (created 0700); empty when it cannot be made.
std::string UserRuntimeDir();
// The folder of the running executable, without a trailing '/'.
std::string InstallDir();

// The host file descriptor behind a CreateFile handle (-1 for anything else),
// for code that must write with async-signal-safe calls. The handle keeps
// owning it.
int FileDescriptorFromHandle(HANDLE hFile);

}  // namespace platform
