// Errors: the calling thread's last-error value, the one mapping from the
// system's failures (errno values) to Win32 error codes, the system's text
// for a code (FormatMessage), the table of symbolic names for result codes
// (HRESULTs of Direct3D, D3DX, DirectSound and COM, and Win32 error codes)
// so that every family can log a failure by name, and the debugger output.
#pragma once

#include <cstdarg>

#include "win32/base.h"

// Win32 error codes used by the kernel functions beyond those of base.h.
#ifndef ERROR_GEN_FAILURE
#define ERROR_GEN_FAILURE 31L
#endif
#ifndef ERROR_BAD_LENGTH
#define ERROR_BAD_LENGTH 24L
#endif
#ifndef ERROR_INVALID_ACCESS
#define ERROR_INVALID_ACCESS 12L
#endif
#ifndef ERROR_DIR_NOT_EMPTY
#define ERROR_DIR_NOT_EMPTY 145L
#endif
#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif
#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206L
#endif
#ifndef ERROR_DISK_FULL
#define ERROR_DISK_FULL 112L
#endif
#ifndef ERROR_NEGATIVE_SEEK
#define ERROR_NEGATIVE_SEEK 131L
#endif
#ifndef ERROR_OLD_WIN_VERSION
#define ERROR_OLD_WIN_VERSION 1150L
#endif
#ifndef ERROR_NO_UNICODE_TRANSLATION
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#endif
#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004L
#endif
#ifndef ERROR_NOT_FOUND
#define ERROR_NOT_FOUND 1168L
#endif
#ifndef ERROR_TOO_MANY_POSTS
#define ERROR_TOO_MANY_POSTS 298L
#endif
#ifndef ERROR_PRIVILEGE_NOT_HELD
#define ERROR_PRIVILEGE_NOT_HELD 1314L
#endif
#ifndef ERROR_WRITE_PROTECT
#define ERROR_WRITE_PROTECT 19L
#endif
#ifndef ERROR_FILE_TOO_LARGE
#define ERROR_FILE_TOO_LARGE 223L
#endif
#ifndef ERROR_MR_MID_NOT_FOUND
#define ERROR_MR_MID_NOT_FOUND 317L
#endif
#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif

// Last error of the calling thread (0 in a new thread).
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

namespace platform {

// The Win32 error code for a failure the system reported (an errno value).
// The layer's one mapping: every family reports a failure under the same,
// most specific code there is, and FormatMessage gives the system's own
// text for that code (a read-only disk is ERROR_WRITE_PROTECT and a full one
// ERROR_DISK_FULL, whether a file, the registry or the dump writer met it).
// pathMissing: ENOENT because a folder on the path is missing
// (ERROR_PATH_NOT_FOUND) rather than the file itself (ERROR_FILE_NOT_FOUND).
// A failure without a code of its own is ERROR_GEN_FAILURE.
// Async-signal-safe.
DWORD ErrorFromErrno(int error, bool pathMissing = false);

// The same for a failed write or creation of a file: ENOENT is a missing
// folder, an input/output error ERROR_WRITE_FAULT, and a failure without a
// code of its own ERROR_CANTWRITE. Async-signal-safe.
DWORD WriteErrorFromErrno(int error);

}  // namespace platform

// FormatMessageA flags.
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF

// The system's text for an error code (FORMAT_MESSAGE_FROM_SYSTEM, with
// FORMAT_MESSAGE_IGNORE_INSERTS, into the caller's buffer; the other forms
// fail with ERROR_INVALID_PARAMETER). The text is the system's own reason
// for the failure the code stands for ("No space left on device" for
// ERROR_DISK_FULL), ending in "\r\n" as system messages do; a code that
// stands for no failure of this system fails with ERROR_MR_MID_NOT_FOUND.
// Returns the characters written without the terminator, 0 on failure.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);
#define FormatMessage FormatMessageA

// Symbolic name of a result code, e.g. "D3DERR_DEVICELOST", "DSERR_BUFFERLOST",
// "E_FAIL", "ERROR_FILE_NOT_FOUND". Accepts HRESULTs and plain Win32 error
// codes (0 and 1 read as S_OK and S_FALSE); a Win32 code wrapped by
// HRESULT_FROM_WIN32 gives the Win32 name. An unknown code gives its value as
// "0x%08X" (in a per-thread buffer valid until the next call on that thread).
// Never returns null.
const char* DXGetErrorStringA(HRESULT hr);
#define DXGetErrorString DXGetErrorStringA

namespace platform {

// The same lookup; nullptr when the code is not in the table.
const char* FindErrorName(HRESULT hr);

}  // namespace platform

// The debugger output: the text goes to standard error as it is, where a
// debugger or the terminal that started the program shows it.
void OutputDebugStringA(LPCSTR lpOutputString);
