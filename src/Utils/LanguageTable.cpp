// The localisation table.
//
//   1. code-page conversions
//   2. loading
//   3. selection and lookup
//   4. windows
//   5. the program's table
#include "LanguageTable.h"

#include "Log.h"
#include "platform/interface_text.h"

#include <tinyxml.h>

#include <cstring>
#include <exception>

// ---------------------------------------------------------------------------
// 1. Code-page conversions
// ---------------------------------------------------------------------------

namespace {

// Both directions size their output from the conversion itself, so texts of
// any length convert whole.
std::wstring ToWide(const std::string& text, UINT codePage) {
  // MultiByteToWideChar fails on a length of 0, so empty text returns here.
  if (text.empty()) return std::wstring();
  const int length = static_cast<int>(text.size());
  // Sizing call: with no buffer it returns the characters needed, and the explicit length means no
  // terminator is counted.
  const int needed = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  const int written = MultiByteToWideChar(codePage, 0, text.data(), length, wide.data(), needed);
  // A failed second call leaves an empty string rather than a buffer of zeros.
  wide.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return wide;
}

std::string FromWide(const std::wstring& wide, UINT codePage) {
  if (wide.empty()) return std::string();
  const int length = static_cast<int>(wide.size());
  // The same two-call pattern; characters the code page lacks get its default character.
  const int needed = WideCharToMultiByte(codePage, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string text(static_cast<size_t>(needed), '\0');
  const int written = WideCharToMultiByte(codePage, 0, wide.data(), length, text.data(), needed, nullptr, nullptr);
  text.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return text;
}

}  // namespace

// Code pages convert to each other only by way of UTF-16.
std::string AnsiToUtf8(const std::string& text) { return FromWide(ToWide(text, CP_ACP), CP_UTF8); }

std::string Utf8ToCodePage(const std::string& text, UINT codePage) {
  // CP_ACP is 0, so a language without Codepage (GetCodepage gives 0) converts into the ANSI code
  // page; other numbers must be installed, else the result is empty.
  if (codePage != CP_ACP && codePage != CP_UTF8 && !IsValidCodePage(codePage)) return std::string();
  return FromWide(ToWide(text, CP_UTF8), codePage);
}

// ---------------------------------------------------------------------------
// 2. Loading
// ---------------------------------------------------------------------------

namespace {

// A table is a few hundred kilobytes; anything far larger is not one.
constexpr DWORD kMaxFileBytes = 16u << 20;

// The table nests four levels (Root, TextBlock, Var, String) and its
// elements carry a few attributes; the XML parser recurses once per level
// and checks each attribute against those before it.
constexpr unsigned kMaxXmlDepth = 64;
constexpr unsigned kMaxXmlAttributes = 64;

// Checks nesting depth and attributes per element with a flat scan, before
// the text reaches the recursive parser. Empty when the shape is fine, else
// what is wrong.
std::string CheckXmlShape(const std::string& bytes) {
  // Example: <Root><Var Tag="a"/></Root> reaches depth 1 at Root, stays there for the self-closed
  // Var and returns to 0 at </Root>.
  const size_t n = bytes.size();
  unsigned depth = 0;
  size_t i = 0;
  // Moves i past the next end marker, or to the end when there is none, so an unclosed comment
  // ends the scan.
  auto skipPast = [&](const char* end) {
    const size_t at = bytes.find(end, i);
    i = at == std::string::npos ? n : at + std::strlen(end);
  };
  while (i < n) {
    const size_t open = bytes.find('<', i);
    if (open == std::string::npos) break;
    i = open + 1;
    if (bytes.compare(open, 4, "<!--") == 0) {
      skipPast("-->");
    } else if (bytes.compare(open, 9, "<![CDATA[") == 0) {
      skipPast("]]>");
    } else if (i < n && (bytes[i] == '?' || bytes[i] == '!')) {
      skipPast(">");
    } else if (i < n && bytes[i] == '/') {
      // A stray closing tag at depth 0 leaves the depth at 0.
      if (depth > 0) --depth;
      skipPast(">");
    } else {
      unsigned attributes = 0;
      char quote = 0;
      char last = 0;
      for (; i < n; ++i) {
        const char c = bytes[i];
        // Text inside quotes never counts: <String Lang="en" Text="a=b"/> has 2 attributes, and a
        // quoted > does not end the tag.
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '=') {
          if (++attributes > kMaxXmlAttributes)
            return "an element with more than " + std::to_string(kMaxXmlAttributes) + " attributes";
        } else if (c == '>') {
          break;
        }
        // last ends as the final non-blank character before >, so <Var/> and <Var /> are both seen
        // as self-closed.
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') last = c;
      }
      // Steps past the >; an unclosed tag puts i at n + 1, which ends the scan.
      ++i;
      if (last != '/' && ++depth > kMaxXmlDepth)
        return "elements nested deeper than " + std::to_string(kMaxXmlDepth) + " levels";
    }
  }
  return std::string();
}

const char* AttributeOrEmpty(const TiXmlElement* element, const char* name) {
  const char* value = element ? element->Attribute(name) : nullptr;
  return value ? value : "";
}

// The whole disk file; false when it is missing, a folder, unreadable or too
// large.
bool ReadDiskFile(const std::string& fileName, std::string& bytes) {
  const DWORD attributes = GetFileAttributesA(fileName.c_str());
  // A missing path or a folder returns false without a log line, and Load moves on to the
  // resource.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  HANDLE file = CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = false;
  const DWORD size = GetFileSize(file, nullptr);
  // Checked before the whole file is allocated in memory.
  if (size == INVALID_FILE_SIZE || size > kMaxFileBytes) {
    LogMessage(GetProgramLog(), "Language table: \"%s\" is not a table (size), ignored\n", fileName.c_str());
  } else {
    bytes.assign(size, '\0');
    DWORD got = 0;
    // An empty file reads as empty bytes; Parse then rejects them as not XML and Load falls back
    // to the resource.
    ok = size == 0 || (ReadFile(file, bytes.data(), size, &got, nullptr) && got == size);
  }
  CloseHandle(file);
  return ok;
}

}  // namespace

LanguageTable::LanguageTable(const std::string& fileName, WORD resourceId) {
  // Load's result is not checked: after a failure SelectLanguage("en") finds nothing and lookups
  // keep their keys.
  Load(fileName, resourceId);
  SelectLanguage("en");
}

LanguageTable::~LanguageTable() = default;

bool LanguageTable::Load(const std::string& fileName, WORD resourceId) {
  // Nothing is current while loading, so any failure below leaves it so; entries of earlier loads
  // stay in the vectors.
  m_nCurrentLanguage = m_Languages.size();
  m_nCurrentTextBlock = m_TextBlocks.size();

  std::string bytes;
  // A disk file that fails to parse also falls back to the resource, after Parse has logged why.
  if (!fileName.empty() && ReadDiskFile(fileName, bytes)) {
    if (Parse(bytes, "\"" + fileName + "\"")) return true;
  }

  const std::string source = "resource " + std::to_string(resourceId);
  HRSRC info = FindResourceA(nullptr, MAKEINTRESOURCE(resourceId), RT_RCDATA);
  HGLOBAL handle = info ? LoadResource(nullptr, info) : nullptr;
  const DWORD size = info ? SizeofResource(nullptr, info) : 0;
  const void* data = handle ? LockResource(handle) : nullptr;
  // A resource that is found but empty is handled like a missing one.
  if (!data || size == 0) {
    LogMessage(GetProgramLog(), "Language table: %s is missing or empty, texts stay in English\n", source.c_str());
    return false;
  }
  // Copied into a string so the parser gets a zero-terminated text; the resource is only size
  // bytes long.
  bytes.assign(static_cast<const char*>(data), size);
  return Parse(bytes, source);
}

bool LanguageTable::Parse(const std::string& bytes, const std::string& source) {
  // Resources skip ReadDiskFile's size check, so the limit applies here too.
  if (bytes.size() > kMaxFileBytes) {
    LogMessage(GetProgramLog(), "Language table: %s is larger than %u bytes, texts stay in English\n", source.c_str(),
               static_cast<unsigned>(kMaxFileBytes));
    return false;
  }
  if (const std::string shape = CheckXmlShape(bytes); !shape.empty()) {
    LogMessage(GetProgramLog(), "Language table: %s has %s, texts stay in English\n", source.c_str(), shape.c_str());
    return false;
  }
  try {
    auto document = std::make_unique<TiXmlDocument>("Languages.xml");
    document->Parse(bytes.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    if (document->Error()) {
      LogMessage(GetProgramLog(), "Language table: %s is not XML (%s at line %i, column %i), texts stay in English\n",
                 source.c_str(), document->ErrorDesc(), document->ErrorRow(), document->ErrorCol());
      return false;
    }
    // Only the first Root and its first Languages element are read.
    TiXmlElement* root = document->FirstChildElement("Root");
    TiXmlElement* languages = root ? root->FirstChildElement("Languages") : nullptr;
    TiXmlElement* language = languages ? languages->FirstChildElement("Language") : nullptr;
    if (!language) {
      LogMessage(GetProgramLog(), "Language table: %s has no Root/Languages/Language, texts stay in English\n",
                 source.c_str());
      return false;
    }
    // Entries are appended after those of earlier loads; this document's first language and block
    // become current.
    const size_t firstLanguage = m_Languages.size();
    for (; language; language = language->NextSiblingElement("Language")) m_Languages.push_back(language);
    const size_t firstBlock = m_TextBlocks.size();
    for (TiXmlElement* block = root->FirstChildElement("TextBlock"); block;
         block = block->NextSiblingElement("TextBlock"))
      m_TextBlocks.push_back(block);
    m_nCurrentLanguage = firstLanguage;
    m_nCurrentTextBlock = firstBlock;
    // Kept for the table's life since every stored element points into it; the unique_ptr keeps
    // those addresses when the vector grows.
    m_Documents.push_back(std::move(document));
    return true;
  } catch (const std::exception& e) {
    LogMessage(GetProgramLog(), "Language table: %s could not be read (%s)\n", source.c_str(), e.what());
    return false;
  }
}

// ---------------------------------------------------------------------------
// 3. Selection and lookup
// ---------------------------------------------------------------------------

namespace {
// SelectLanguage needs the program's table, which is defined in the last section.
std::unique_ptr<LanguageTable>& ProgramTable();
}  // namespace

bool LanguageTable::SelectLanguage(const std::string& tag) {
  // The first exact, case-sensitive Tag wins; a Language without Tag never matches.
  for (size_t i = 0; i < m_Languages.size(); ++i) {
    const char* own = m_Languages[i]->Attribute("Tag");
    if (own && tag == own) {
      m_nCurrentLanguage = i;
      // The program's own table decides the code page of the texts its
      // windows show.
      if (this == ProgramTable().get()) platform::SetInterfaceCodePage(GetCodepage());
      return true;
    }
  }
  return false;
}

bool LanguageTable::SelectTextBlock(const std::string& tag) {
  for (size_t i = 0; i < m_TextBlocks.size(); ++i) {
    const char* own = m_TextBlocks[i]->Attribute("Tag");
    if (own && tag == own) {
      m_nCurrentTextBlock = i;
      return true;
    }
  }
  return false;
}

std::string LanguageTable::GetLanguageTag() const {
  return m_nCurrentLanguage < m_Languages.size() ? AttributeOrEmpty(m_Languages[m_nCurrentLanguage], "Tag") : "";
}

std::string LanguageTable::GetLanguageName() const {
  return m_nCurrentLanguage < m_Languages.size() ? AttributeOrEmpty(m_Languages[m_nCurrentLanguage], "Name") : "";
}

UINT LanguageTable::GetCodepage() const {
  // No current language gives 0, which the conversions read as CP_ACP.
  if (m_nCurrentLanguage >= m_Languages.size()) return 0;
  const char* text = AttributeOrEmpty(m_Languages[m_nCurrentLanguage], "Codepage");
  // An unsigned decimal number; anything else (or a number out of range) is 0.
  unsigned long value = 0;
  for (const char* p = text; *p; ++p) {
    // Digits only: "1251" gives 1251, "-1" or "1251 " give 0, as does an empty attribute; a value
    // over 429496729 before another digit gives 0.
    if (*p < '0' || *p > '9' || value > 0xFFFFFFFFul / 10) return 0;
    value = value * 10 + static_cast<unsigned long>(*p - '0');
  }
  return value > 0xFFFFFFFFul ? 0 : static_cast<UINT>(value);
}

std::string LanguageTable::GetTextBlockTag() const {
  return m_nCurrentTextBlock < m_TextBlocks.size() ? AttributeOrEmpty(m_TextBlocks[m_nCurrentTextBlock], "Tag") : "";
}

bool LanguageTable::Translate(const std::string& key, std::string& out) const {
  // Set first so that each failure path returns with out holding the key.
  out = key;
  if (m_nCurrentLanguage >= m_Languages.size() || m_nCurrentTextBlock >= m_TextBlocks.size()) return false;
  try {
    // The file's tags are UTF-8 and keys ANSI, so the key is converted before comparing.
    const std::string utf8Key = AnsiToUtf8(key);
    const std::string language = GetLanguageTag();
    const TiXmlElement* block = m_TextBlocks[m_nCurrentTextBlock];
    for (const TiXmlElement* var = block->FirstChildElement("Var"); var; var = var->NextSiblingElement("Var")) {
      const char* tag = var->Attribute("Tag");
      // Only the first Var with this tag is searched.
      if (!tag || utf8Key != tag) continue;
      // The last String of the current language counts.
      const char* text = nullptr;
      for (const TiXmlElement* s = var->FirstChildElement("String"); s; s = s->NextSiblingElement("String")) {
        // A String without Text is passed over, so an earlier one with Text still counts.
        if (language == AttributeOrEmpty(s, "Lang") && s->Attribute("Text")) text = s->Attribute("Text");
      }
      if (!text) {
        LogMessage(GetProgramLog(), "Can't translate string \"%s\" into \"%s\"\n", key.c_str(), language.c_str());
        return false;
      }
      out = Utf8ToCodePage(text, GetCodepage());
      return true;
    }
    LogMessage(GetProgramLog(), "Can't translate string \"%s\"\n", key.c_str());
    return false;
  } catch (...) {
    out = key;
    return false;
  }
}

std::wstring LanguageTable::TranslateWide(const std::string& key) const {
  static const std::wstring kMissing = L"translate me!";
  if (m_nCurrentLanguage >= m_Languages.size() || m_nCurrentTextBlock >= m_TextBlocks.size()) return kMissing;
  const std::string language = GetLanguageTag();
  const TiXmlElement* block = m_TextBlocks[m_nCurrentTextBlock];
  for (const TiXmlElement* var = block->FirstChildElement("Var"); var; var = var->NextSiblingElement("Var")) {
    const char* tag = var->Attribute("Tag");
    // Compared as given, unlike Translate: a non-ASCII key must already be UTF-8 here.
    if (!tag || key != tag) continue;
    const char* text = nullptr;
    for (const TiXmlElement* s = var->FirstChildElement("String"); s; s = s->NextSiblingElement("String")) {
      if (language == AttributeOrEmpty(s, "Lang") && s->Attribute("Text")) text = s->Attribute("Text");
    }
    return text ? ToWide(text, CP_UTF8) : kMissing;
  }
  return kMissing;
}

std::string LanguageTable::TranslateWideToCodePage(const std::string& key) const {
  // A miss also converts "translate me!", so callers always get text.
  return FromWide(TranslateWide(key), GetCodepage());
}

std::string LanguageTable::TranslateOrKeep(const std::string& key) const {
  std::string out;
  Translate(key, out);
  return out;
}

// ---------------------------------------------------------------------------
// 4. Windows
// ---------------------------------------------------------------------------

namespace {

void TranslateOneWindow(const LanguageTable& table, HWND hWnd) {
  // The reported length may exceed the text; the extra byte holds the terminator GetWindowTextA
  // writes.
  const int length = GetWindowTextLengthA(hWnd);
  std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  const int got = GetWindowTextA(hWnd, text.data(), static_cast<int>(text.size()));
  // Trimmed to what was copied; an empty text is looked up like any other key.
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  std::string translated;
  // Rewritten only on a hit, so untranslated windows keep their text.
  if (table.Translate(text, translated)) SetWindowTextA(hWnd, translated.c_str());
}

}  // namespace

void LanguageTable::TranslateWindow(HWND hWnd) const {
  if (!hWnd) return;
  TranslateOneWindow(*this, hWnd);
  for (HWND child = GetWindow(hWnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    TranslateOneWindow(*this, child);
}

// ---------------------------------------------------------------------------
// 5. The program's table
// ---------------------------------------------------------------------------

namespace {

std::unique_ptr<LanguageTable>& ProgramTable() {
  static std::unique_ptr<LanguageTable> table;
  return table;
}

}  // namespace

LanguageTable& GetLanguageTable() {
  auto& table = ProgramTable();
  if (!table) {
    // An empty file name skips the disk, so this table comes from the resource.
    table = std::make_unique<LanguageTable>(std::string(), kRendererLanguageResource);
    // The constructor's SelectLanguage ran before the table was stored, so the code page is set
    // here.
    platform::SetInterfaceCodePage(table->GetCodepage());
  }
  return *table;
}

void InitLanguageTable(WORD resourceId) {
  // Destroys the previous table, so references taken from GetLanguageTable before this call no
  // longer refer to a live table.
  ProgramTable() = std::make_unique<LanguageTable>(std::string(), resourceId);
  platform::SetInterfaceCodePage(ProgramTable()->GetCodepage());
}
