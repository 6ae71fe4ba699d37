// The storage stack: the base operations, the meta storage, the process-wide
// main storage and the listing rule.

// With sanitizers, GCC 12 reports std::function members inside libstdc++'s
// regex compiler as maybe uninitialised. The report is false and concerns no
// line of ours; it is silenced for this file only.
#if defined(BQ_SANITIZE) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "Storage.h"
#include "StorageNamePattern.h"

#include "Log.h"

#include <algorithm>

namespace Storage {

int64_t IStorage::GetFileTime(const char* /*name*/) { return 0; }

bool IsWithinSizeLimit(const char* path, uint64_t size, uint64_t limit, const char* what) {
  if (size <= limit) return true;
  LogMessage(GetProgramLog(), "%s has %llu bytes, more than the %llu any %s of the program can have; it is not read\n",
             path ? path : "(null)", static_cast<unsigned long long>(size), static_cast<unsigned long long>(limit),
             what ? what : "file");
  return false;
}

// ---------------------------------------------------------------------------
// Listing patterns
// ---------------------------------------------------------------------------

bool CompileNamePattern(const char* pattern, std::regex& out) {
  if (!pattern) {
    LogMessage(GetProgramLog(), "Storage: no file name pattern was given\n");
    return false;
  }
  try {
    out.assign(pattern, std::regex::ECMAScript | std::regex::icase);
  } catch (const std::regex_error& e) {
    LogMessage(GetProgramLog(), "Storage: the file name pattern \"%s\" is malformed (%s)\n", pattern, e.what());
    return false;
  }
  return true;
}

bool NameMatches(const std::regex& pattern, const std::string& name) {
  try {
    return std::regex_match(name, pattern);
  } catch (const std::regex_error&) {
    // Only a pathological pattern runs out of matching budget on a name.
    return false;
  }
}

// ---------------------------------------------------------------------------
// CMetaStorage
// ---------------------------------------------------------------------------

void CMetaStorage::AddStorage(IStorage* storage, bool atFront) {
  if (!storage) return;
  if (atFront) {
    m_Storages.insert(m_Storages.begin(), storage);
  } else {
    m_Storages.push_back(storage);
  }
}

void CMetaStorage::RemoveStorage(IStorage* storage) {
  if (!storage) return;
  for (auto it = m_OpenFiles.begin(); it != m_OpenFiles.end();) {
    if (it->second == storage) {
      IStorageFile* file = it->first;
      it = m_OpenFiles.erase(it);
      storage->CloseFile(file);
    } else {
      ++it;
    }
  }
  auto it = std::find(m_Storages.begin(), m_Storages.end(), storage);
  if (it != m_Storages.end()) m_Storages.erase(it);
}

IStorageFile* CMetaStorage::OpenFile(const char* name) {
  if (!name) return nullptr;
  for (IStorage* storage : m_Storages) {
    if (IStorageFile* file = storage->OpenFile(name)) {
      m_OpenFiles[file] = storage;
      return file;
    }
  }
  return nullptr;
}

void CMetaStorage::CloseFile(IStorageFile* file) {
  if (!file) return;
  auto it = m_OpenFiles.find(file);
  if (it == m_OpenFiles.end()) return;
  IStorage* owner = it->second;
  m_OpenFiles.erase(it);
  owner->CloseFile(file);
}

bool CMetaStorage::FindFiles(const char* pattern, std::vector<std::string>* names) {
  bool found = false;
  for (IStorage* storage : m_Storages) {
    if (storage->FindFiles(pattern, names)) found = true;
  }
  return found;
}

int64_t CMetaStorage::GetFileTime(const char* name) {
  if (!name) return 0;
  for (IStorage* storage : m_Storages) {
    if (int64_t time = storage->GetFileTime(name)) return time;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// CMainStorage
// ---------------------------------------------------------------------------

CMainStorage::CMainStorage() { AddStorage(&m_ResourceStorage, false); }

CMainStorage::~CMainStorage() {
  // The embedded storage dies with this object: its files must not outlive it.
  RemoveStorage(&m_ResourceStorage);
}

namespace {

CMainStorage* g_pMainStorage = nullptr;

// Releases the main storage at exit, after everything built later.
struct MainStorageExit {
  ~MainStorageExit() {
    delete g_pMainStorage;
    g_pMainStorage = nullptr;
  }
} g_MainStorageExit;

}  // namespace

CMainStorage* GetMainStorage() {
  if (!g_pMainStorage) g_pMainStorage = new CMainStorage();
  return g_pMainStorage;
}

void SetMainStorage(CMainStorage* storage) {
  CMainStorage* previous = g_pMainStorage;
  g_pMainStorage = storage;
  if (previous != storage) delete previous;
}

CMainStorage* PeekMainStorage() { return g_pMainStorage; }

}  // namespace Storage
