// Resource storage: the program's RCDATA resources as files, zero copy.

#include "Storage.h"
#include "StorageNamePattern.h"

#include "Log.h"

#include <cstring>

namespace Storage {

namespace {

// Gives GetData a non-null pointer to hand out for a request of zero bytes.
const uint8_t kNoResourceBytes = 0;

std::string ResourceText(LPCSTR value) {
  // An integer resource ID becomes its decimal text, so ID 101 is listed as "101"; a string name
  // is copied as it stands.
  if (IS_INTRESOURCE(value)) return std::to_string(static_cast<unsigned>(reinterpret_cast<uintptr_t>(value)));
  return value;
}

// param carries the name vector; returning TRUE keeps the enumeration going.
BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param) {
  reinterpret_cast<std::vector<std::string>*>(param)->push_back(ResourceText(name));
  return TRUE;
}

// Lists the names under every resource type, not only RCDATA, into the same vector.
BOOL CALLBACK CollectType(HMODULE module, LPSTR type, LONG_PTR param) {
  EnumResourceNamesA(module, type, CollectName, param);
  return TRUE;
}

}  // namespace

// ---------------------------------------------------------------------------
// CResourceFile
// ---------------------------------------------------------------------------

CResourceFile::CResourceFile(const uint8_t* data, uint32_t size, HGLOBAL resource)
    : m_pData(data), m_nSize(size), m_hResource(resource) {}

CResourceFile::~CResourceFile() { FreeResource(m_hResource); }

uint32_t CResourceFile::Read(void* buffer, uint32_t count) {
  if (!buffer || m_nPosition >= m_nSize) return 0;
  // Clamps to the bytes left and advances the position: 20 asked at position 90 of 100 copies 10.
  if (count > m_nSize - m_nPosition) count = m_nSize - m_nPosition;
  std::memcpy(buffer, m_pData + m_nPosition, count);
  m_nPosition += count;
  return count;
}

bool CResourceFile::Seek(uint32_t position) {
  const bool inside = position <= m_nSize;
  m_nPosition = inside ? position : m_nSize;
  return inside;
}

// Returns a pointer straight into the resource bytes at the current position, with no copy and
// without moving the position.
const uint8_t* CResourceFile::GetData(uint32_t count) {
  if (count == 0) return &kNoResourceBytes;
  if (count > m_nSize - m_nPosition) {
    LogMessage(GetProgramLog(), "Storage: %u bytes asked at position %u of a %u-byte resource\n", count, m_nPosition,
               m_nSize);
    return nullptr;
  }
  return m_pData + m_nPosition;
}

// ---------------------------------------------------------------------------
// CResourceStorage
// ---------------------------------------------------------------------------

IStorageFile* CResourceStorage::OpenFile(const char* name) {
  // A null or integer name is not a file name.
  if (!name || IS_INTRESOURCE(name)) return nullptr;
  HRSRC info = FindResourceA(m_hModule, name, RT_RCDATA);
  if (!info) return nullptr;
  const DWORD size = SizeofResource(m_hModule, info);
  HGLOBAL loaded = LoadResource(m_hModule, info);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  // A resource of zero bytes is accepted even when no data pointer comes back.
  if (!data && size) {
    LogMessage(GetProgramLog(), "Storage: the resource \"%s\" could not be loaded\n", name);
    if (loaded) FreeResource(loaded);
    return nullptr;
  }
  return new CResourceFile(static_cast<const uint8_t*>(data), size, loaded);
}

void CResourceStorage::CloseFile(IStorageFile* file) { delete file; }

bool CResourceStorage::FindFiles(const char* pattern, std::vector<std::string>* names) {
  // Names are gathered once and kept in m_Names; a module with no resources is enumerated again on
  // every call.
  if (m_Names.empty()) EnumResourceTypesA(m_hModule, CollectType, reinterpret_cast<LONG_PTR>(&m_Names));
  std::regex regex;
  if (!CompileNamePattern(pattern, regex)) return false;
  bool found = false;
  for (const std::string& name : m_Names) {
    if (!NameMatches(regex, name)) continue;
    found = true;
    // With no output vector the first match ends the loop, so the call works as an existence test.
    if (!names) break;
    names->push_back(name);
  }
  return found;
}

}  // namespace Storage
