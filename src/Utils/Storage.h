// Read-only named files from stacked sources.
//
//   IStorage, IStorageFile          a source of files, and one open file
//   CDiskStorage, CDiskFile         the files under one folder
//   CResourceStorage, CResourceFile the program's RCDATA resources (zero copy)
//   CMetaStorage                    storages asked in order; remembers owners
//   CMainStorage, GetMainStorage    the process-wide stack every loader uses
//   CompileNamePattern, NameMatches the listing rule of every FindFiles
//                                   (StorageNamePattern.h, kept apart so
//                                   that <regex> stays out of this header)
//
// Every file is bounded: Read copies at most what is left, Seek stops at the
// end, GetData hands out only bytes that exist. A disk file larger than any
// content of the program can be is not opened (kMaxDiskFileBytes). Names
// listed by FindFiles are those that match the pattern as a whole
// (ECMAScript, case ignored).
//
// Storages and files are used from the main thread only; nothing is locked.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace Storage {

class IStorageFile;

// The largest file a disk storage opens. Every loader reads its file whole,
// so a larger one would only fill the memory: the biggest texture the device
// takes (8192 x 8192 at 4 bytes a pixel with its mip chain) is 341 MiB, and
// the scene pack parser reads at most 640 MiB. Anything past 1 GiB is no
// content of the program.
inline constexpr uint64_t kMaxDiskFileBytes = uint64_t{1} << 30;

// True when a file of size bytes is within limit. Otherwise logs the file's
// name, its size and what it was taken for, and returns false: the caller
// then goes on as with a missing file.
bool IsWithinSizeLimit(const char* path, uint64_t size, uint64_t limit, const char* what);

// A source of named, read-only files.
class IStorage {
 public:
  // A new file owned by this storage, or null when the name is not found.
  virtual IStorageFile* OpenFile(const char* name) = 0;
  // Closes and deletes a file this storage opened; null is ignored.
  virtual void CloseFile(IStorageFile* file) = 0;
  // Appends to names (when given) every name of this storage that matches
  // pattern as a whole; see each kind for what the result means.
  virtual bool FindFiles(const char* pattern, std::vector<std::string>* names) = 0;
  // Modification time in seconds since 1970-01-01 UTC; 0 when unknown.
  virtual int64_t GetFileTime(const char* name);
  virtual ~IStorage() = default;
};

// One open file. Sizes and positions are 32-bit.
//
// A stream reader can sit on any file: for a memory-backed file
// (IsMemoryBacked) one GetData of everything left is a zero-copy view of the
// rest; for others, GetData in blocks followed by Seek past each block.
class IStorageFile {
 public:
  virtual uint32_t GetSize() = 0;
  // Copies up to count bytes from the position and advances past them.
  // Returns how many were copied: fewer than count only at the end.
  virtual uint32_t Read(void* buffer, uint32_t count) = 0;
  virtual uint32_t Tell() = 0;
  // Sets the position counted from the start. A position past the end puts
  // the position at the end and returns false.
  virtual bool Seek(uint32_t position) = 0;
  // count bytes from the position, without moving it; valid until the next
  // GetData, ReleaseData or the close. Null (and a log line) when fewer than
  // count bytes are left or they cannot be read.
  virtual const uint8_t* GetData(uint32_t count) = 0;
  // Gives back what GetData handed out.
  virtual void ReleaseData() = 0;
  // True when GetData points into memory that stays put while the file is
  // open (no copy is made).
  virtual bool IsMemoryBacked() const { return false; }

  // Files are deleted only through the CloseFile of the storage that opened
  // them.
  virtual ~IStorageFile() = default;
};

// ---------------------------------------------------------------------------
// Folders on disk
// ---------------------------------------------------------------------------

// A file opened with the C library for binary reading.
class CDiskFile : public IStorageFile {
 public:
  explicit CDiskFile(FILE* file);
  uint32_t GetSize() override;
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Tell() override;
  bool Seek(uint32_t position) override;
  // A copy of the bytes, read from the file.
  const uint8_t* GetData(uint32_t count) override;
  void ReleaseData() override;
  ~CDiskFile() override;

 private:
  FILE* m_pFile;
  std::vector<uint8_t> m_Data;  // the last GetData copy
};

// The files under one folder. Names are relative to the root and never leave
// it: absolute names and ".." components are refused, and so are files
// larger than kMaxDiskFileBytes (with a log line; the name counts as absent,
// so a storage behind this one is asked). '\' and '/' both separate folders;
// letter case is resolved as the file layer does.
class CDiskStorage : public IStorage {
 public:
  CDiskStorage() = default;
  // Stores path as the root, with a '\' appended unless it already ends in a
  // separator. A relative root is taken from the current folder at each open.
  void SetRoot(const char* path);
  const std::string& GetRoot() const { return m_strRoot; }

  IStorageFile* OpenFile(const char* name) override;
  void CloseFile(IStorageFile* file) override;
  // Every entry of the root folder (files and folders, "." and ".."
  // included) that matches; true whenever the folder could be listed.
  bool FindFiles(const char* pattern, std::vector<std::string>* names) override;
  int64_t GetFileTime(const char* name) override;

  // True when name stays inside a folder: not empty, not absolute, no ".."
  // component.
  static bool IsContainedName(const char* name);

 private:
  std::string m_strRoot;
};

// ---------------------------------------------------------------------------
// Program resources
// ---------------------------------------------------------------------------

// A window onto a resource's bytes, which never move.
class CResourceFile : public IStorageFile {
 public:
  CResourceFile(const uint8_t* data, uint32_t size, HGLOBAL resource);
  uint32_t GetSize() override { return m_nSize; }
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Tell() override { return m_nPosition; }
  bool Seek(uint32_t position) override;
  // A pointer into the resource itself.
  const uint8_t* GetData(uint32_t count) override;
  void ReleaseData() override {}
  bool IsMemoryBacked() const override { return true; }
  ~CResourceFile() override;

 private:
  const uint8_t* m_pData;
  uint32_t m_nPosition = 0;
  uint32_t m_nSize;
  HGLOBAL m_hResource;
};

// The RCDATA resources of a module (null: the program itself), opened by
// name. FindFiles lists the names of every resource type, ids as decimal
// text, although only RCDATA resources open, and only by name.
class CResourceStorage : public IStorage {
 public:
  explicit CResourceStorage(HMODULE module = nullptr) : m_hModule(module) {}

  IStorageFile* OpenFile(const char* name) override;
  void CloseFile(IStorageFile* file) override;
  // True when at least one name matched (without names: the first match
  // ends the scan).
  bool FindFiles(const char* pattern, std::vector<std::string>* names) override;

 private:
  HMODULE m_hModule;
  std::vector<std::string> m_Names;  // every resource name, filled on first use
};

// ---------------------------------------------------------------------------
// Stacks of storages
// ---------------------------------------------------------------------------

// Storages asked in order. Mounted storages are not owned; the stack
// remembers which storage opened each file it handed out.
class CMetaStorage : public IStorage {
 public:
  CMetaStorage() = default;
  CMetaStorage(const CMetaStorage&) = delete;
  CMetaStorage& operator=(const CMetaStorage&) = delete;

  // Mounts storage first (atFront) or last in the search order.
  void AddStorage(IStorage* storage, bool atFront);
  // Closes the files storage opened through this stack, then unmounts its
  // first occurrence. The storage itself is not deleted.
  void RemoveStorage(IStorage* storage);

  // The first storage that has the name wins.
  IStorageFile* OpenFile(const char* name) override;
  // Closes a file this stack handed out; any other file is left alone.
  void CloseFile(IStorageFile* file) override;
  // Every storage in order appends its matches; true when any storage said
  // true. A name held by two storages is listed twice.
  bool FindFiles(const char* pattern, std::vector<std::string>* names) override;
  // The first non-zero time in search order.
  int64_t GetFileTime(const char* name) override;

  const std::vector<IStorage*>& GetStorages() const { return m_Storages; }
  size_t GetOpenFileCount() const { return m_OpenFiles.size(); }

 protected:
  std::vector<IStorage*> m_Storages;
  std::map<IStorageFile*, IStorage*> m_OpenFiles;
};

// The process-wide stack: the program's own resources first, then whatever
// other code mounts in front of or behind them.
class CMainStorage : public CMetaStorage {
 public:
  CMainStorage();
  // Closes the files still open from the embedded resource storage; mounted
  // storages are untouched.
  ~CMainStorage() override;

  CResourceStorage* GetResourceStorage() { return &m_ResourceStorage; }

 private:
  CResourceStorage m_ResourceStorage;
};

// The process-wide main storage, created on first call and released at exit.
CMainStorage* GetMainStorage();
// Installs storage as the main storage and deletes the previous one.
void SetMainStorage(CMainStorage* storage);
// The current main storage, possibly null; creates nothing.
CMainStorage* PeekMainStorage();

}  // namespace Storage

using Storage::GetMainStorage;
