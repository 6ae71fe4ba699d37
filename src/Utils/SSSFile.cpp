// Pack file storage: index reading and checking, entry copies.

#include "SSSFile.h"
#include "StorageNamePattern.h"

#include "Log.h"

#include <cstring>

namespace Storage {

namespace {

const uint8_t kNoSssBytes = 0;

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool ReadU32(IStorageFile* file, uint32_t& value) {
  uint8_t bytes[4];
  if (file->Read(bytes, 4) != 4) return false;
  value = ReadU32(bytes);
  return true;
}

// A cursor over the index block that never reads past its end.
class IndexReader {
 public:
  IndexReader(const std::vector<uint8_t>& block) : m_Block(block) {}
  bool U16(uint16_t& v) {
    if (Left() < 2) return false;
    v = ReadU16(m_Block.data() + m_nAt);
    m_nAt += 2;
    return true;
  }
  bool U32(uint32_t& v) {
    if (Left() < 4) return false;
    v = ReadU32(m_Block.data() + m_nAt);
    m_nAt += 4;
    return true;
  }
  bool Text(std::string& text) {
    uint16_t length = 0;
    if (!U16(length) || Left() < length) return false;
    text.assign(reinterpret_cast<const char*>(m_Block.data()) + m_nAt, length);
    m_nAt += length;
    return true;
  }

 private:
  size_t Left() const { return m_Block.size() - m_nAt; }
  const std::vector<uint8_t>& m_Block;
  size_t m_nAt = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// CSSSFile
// ---------------------------------------------------------------------------

CSSSFile::CSSSFile(std::vector<uint8_t> data) : m_Data(std::move(data)) {}

uint32_t CSSSFile::GetSize() { return static_cast<uint32_t>(m_Data.size()); }

uint32_t CSSSFile::Read(void* buffer, uint32_t count) {
  const uint32_t size = GetSize();
  if (!buffer || m_nPosition >= size) return 0;
  if (count > size - m_nPosition) count = size - m_nPosition;
  std::memcpy(buffer, m_Data.data() + m_nPosition, count);
  m_nPosition += count;
  return count;
}

bool CSSSFile::Seek(uint32_t position) {
  const bool inside = position <= GetSize();
  m_nPosition = inside ? position : GetSize();
  return inside;
}

const uint8_t* CSSSFile::GetData(uint32_t count) {
  if (count == 0) return &kNoSssBytes;
  if (count > GetSize() - m_nPosition) {
    LogMessage(GetProgramLog(), "Storage: %u bytes asked at position %u of a %u-byte pack entry\n", count,
               m_nPosition, GetSize());
    return nullptr;
  }
  return m_Data.data() + m_nPosition;
}

// ---------------------------------------------------------------------------
// CSSSFileStorage
// ---------------------------------------------------------------------------

CSSSFileStorage::~CSSSFileStorage() { ClosePack(); }

void CSSSFileStorage::ClosePack() {
  if (m_pPack && m_pSource) m_pSource->CloseFile(m_pPack);
  m_pPack = nullptr;
  m_Entries.clear();
}

std::string CSSSFileStorage::MakeKey(const std::string& name, const std::string& type) {
  static const struct {
    const char* type;
    const char* kind;
  } kKinds[] = {{"GO", "object"}, {"C", "camera"}, {"L", "light"}, {"M", "material"}, {"Env", "environment"}};
  for (const auto& k : kKinds) {
    if (type == k.type) return name + "+" + k.kind;
  }
  return name;
}

bool CSSSFileStorage::Open(IStorage* source, const char* name) {
  ClosePack();
  m_pSource = source;
  m_strPackName = name ? name : "";
  if (!source || !name) return false;
  m_pPack = source->OpenFile(name);
  if (!m_pPack) return false;
  if (!ReadIndex()) {
    ClosePack();
    return false;
  }
  return true;
}

bool CSSSFileStorage::ReadIndex() {
  m_Entries.clear();
  if (!m_pPack) return false;
  auto reject = [this](const char* why) {
    LogMessage(GetProgramLog(), "Storage: the pack \"%s\" is not used: %s\n", m_strPackName.c_str(), why);
    m_Entries.clear();
    return false;
  };
  const uint32_t fileSize = m_pPack->GetSize();
  uint32_t indexLength = 0;
  if (!ReadU32(m_pPack, indexLength)) return reject("the index length is cut short");
  if (indexLength > fileSize - m_pPack->Tell()) return reject("the index runs past the end of the file");
  std::vector<uint8_t> block(indexLength);
  if (m_pPack->Read(block.data(), indexLength) != indexLength) return reject("the index cannot be read");

  IndexReader index(block);
  uint16_t count = 0;
  if (!index.U16(count)) return reject("the entry count is missing");
  for (uint16_t i = 0; i < count; ++i) {
    Entry entry;
    if (!index.Text(entry.name) || !index.Text(entry.type) || !index.U32(entry.offset) || !index.U32(entry.value2)) {
      return reject("an entry runs past the end of the index");
    }
    // The size field and the bytes it counts must lie inside the file.
    uint32_t dataSize = 0;
    if (entry.offset > fileSize || fileSize - entry.offset < 4 || !m_pPack->Seek(entry.offset) ||
        !ReadU32(m_pPack, dataSize)) {
      return reject("an entry's data offset lies outside the file");
    }
    if (dataSize > fileSize - entry.offset - 4) return reject("an entry's data runs past the end of the file");
    std::string key = MakeKey(entry.name, entry.type);
    m_Entries[std::move(key)] = std::move(entry);
  }
  return true;
}

IStorageFile* CSSSFileStorage::OpenFile(const char* name) {
  if (!name || !m_pPack) return nullptr;
  auto it = m_Entries.find(name);
  if (it == m_Entries.end()) return nullptr;
  const uint32_t fileSize = m_pPack->GetSize();
  const uint32_t offset = it->second.offset;
  uint32_t dataSize = 0;
  if (!m_pPack->Seek(offset) || !ReadU32(m_pPack, dataSize) || dataSize > fileSize - offset - 4) {
    LogMessage(GetProgramLog(), "Storage: the pack entry \"%s\" lies outside the pack \"%s\"\n", name,
               m_strPackName.c_str());
    return nullptr;
  }
  std::vector<uint8_t> data(dataSize);
  if (m_pPack->Read(data.data(), dataSize) != dataSize) {
    LogMessage(GetProgramLog(), "Storage: the pack entry \"%s\" cannot be read\n", name);
    return nullptr;
  }
  return new CSSSFile(std::move(data));
}

void CSSSFileStorage::CloseFile(IStorageFile* file) { delete file; }

bool CSSSFileStorage::FindFiles(const char* pattern, std::vector<std::string>* names) {
  std::regex regex;
  if (!CompileNamePattern(pattern, regex)) return false;
  bool found = false;
  for (const auto& [key, entry] : m_Entries) {
    if (!NameMatches(regex, key)) continue;
    found = true;
    if (!names) break;
    names->push_back(key);
  }
  return found;
}

}  // namespace Storage
