// Code pages over iconv, and locale information from the environment.
//
// Sections: code pages, locale tables, locale ids, locale information,
// geographic information, date and time formatting.
#include "win32/locale.h"

#include "platform/interface_text.h"
#include "platform/log.h"
#include "win32/errors.h"
#include "win32/time.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Code pages
// ---------------------------------------------------------------------------

constexpr char32_t kReplacement = 0xFFFD;

UINT EffectiveCodePage(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_THREAD_ACP: return 1252;
    case CP_OEMCP: return 437;
    case CP_MACCP: return 10000;
    default: return codePage;
  }
}

const char* IconvName(UINT codePage) {
  switch (codePage) {
    case 437: return "CP437";
    case 866: return "CP866";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    case 10000: return "MACINTOSH";
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    case CP_UTF8: return "UTF-8";
    default: return nullptr;
  }
}

// A single-byte code page as two tables, built once through iconv.
struct SingleByteTable {
  char32_t toUnicode[256];
  std::unordered_map<char32_t, unsigned char> fromUnicode;
};

const SingleByteTable* GetSingleByteTable(UINT codePage) {
  static std::mutex mutex;
  static auto* tables = new std::map<UINT, std::unique_ptr<SingleByteTable>>();
  std::lock_guard<std::mutex> lock(mutex);
  auto it = tables->find(codePage);
  if (it != tables->end()) return it->second.get();
  const char* name = IconvName(codePage);
  if (!name || codePage == CP_UTF8) return nullptr;
  iconv_t cd = iconv_open("UTF-32LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    platform::LogOnce((std::string("iconv:") + name).c_str(), "Code page %u: iconv has no converter for %s",
                      codePage, name);
    return nullptr;
  }
  auto table = std::make_unique<SingleByteTable>();
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    unsigned char out[8] = {};
    char* inPtr = &in;
    char* outPtr = reinterpret_cast<char*>(out);
    size_t inLeft = 1, outLeft = sizeof(out);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char32_t value;
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && outLeft == 4) {
      value = static_cast<char32_t>(out[0] | (out[1] << 8) | (out[2] << 16) | (out[3] << 24));
    } else {
      value = static_cast<char32_t>(b);  // undefined byte: passes through as U+00xx
    }
    table->toUnicode[b] = value;
    table->fromUnicode.emplace(value, static_cast<unsigned char>(b));
  }
  iconv_close(cd);
  const SingleByteTable* result = table.get();
  (*tables)[codePage] = std::move(table);
  return result;
}

// One iconv converter per thread and direction for UTF-8.
class ThreadConverter {
 public:
  ThreadConverter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~ThreadConverter() {
    if (ok()) iconv_close(m_cd);
  }
  bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() {
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    return m_cd;
  }

 private:
  iconv_t m_cd;
};

// UTF-8 bytes to code points. False on invalid input when strict.
bool DecodeUtf8(const char* src, size_t length, bool strict, std::u32string& out) {
  thread_local ThreadConverter converter("UTF-32LE", "UTF-8");
  if (!converter.ok()) return false;
  iconv_t cd = converter.get();
  char* in = const_cast<char*>(src);
  size_t inLeft = length;
  std::vector<unsigned char> buffer(4 * (length + 1));
  while (inLeft > 0) {
    char* outPtr = reinterpret_cast<char*>(buffer.data());
    size_t outLeft = buffer.size();
    size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    const size_t produced = (buffer.size() - outLeft) / 4;
    for (size_t i = 0; i < produced; ++i) {
      const unsigned char* p = &buffer[i * 4];
      out.push_back(static_cast<char32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24)));
    }
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      if (strict) return false;
      out.push_back(kReplacement);  // EILSEQ or a truncated sequence at the end
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return true;
}

// Code points to UTF-8. False on an invalid code point when strict.
bool EncodeUtf8(const std::u32string& text, bool strict, std::string& out) {
  for (char32_t c : text) {
    if (c >= 0xD800 && c <= 0xDFFF) c = 0x110000;  // lone surrogates are not characters
    if (c > 0x10FFFF) {
      if (strict) return false;
      c = kReplacement;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Locale tables
// ---------------------------------------------------------------------------

struct Language {
  const char* iso;       // ISO 639-1
  WORD primary;          // LANG_*
  const char* country;   // default country
  const char* english;   // English name
  UINT ansiCodePage;
  UINT oemCodePage;
};

constexpr Language kLanguages[] = {
    {"en", 0x09, "US", "English", 1252, 437},    {"de", 0x07, "DE", "German", 1252, 850},
    {"fr", 0x0c, "FR", "French", 1252, 850},     {"ru", 0x19, "RU", "Russian", 1251, 866},
    {"es", 0x0a, "ES", "Spanish", 1252, 850},    {"it", 0x10, "IT", "Italian", 1252, 850},
    {"nl", 0x13, "NL", "Dutch", 1252, 850},      {"pl", 0x15, "PL", "Polish", 1250, 852},
    {"pt", 0x16, "BR", "Portuguese", 1252, 850}, {"sv", 0x1d, "SE", "Swedish", 1252, 850},
    {"nb", 0x14, "NO", "Norwegian", 1252, 850},  {"no", 0x14, "NO", "Norwegian", 1252, 850},
    {"da", 0x06, "DK", "Danish", 1252, 850},     {"fi", 0x0b, "FI", "Finnish", 1252, 850},
    {"cs", 0x05, "CZ", "Czech", 1250, 852},      {"hu", 0x0e, "HU", "Hungarian", 1250, 852},
    {"tr", 0x1f, "TR", "Turkish", 1254, 857},    {"el", 0x08, "GR", "Greek", 1253, 737},
    {"uk", 0x22, "UA", "Ukrainian", 1251, 866},  {"be", 0x23, "BY", "Belarusian", 1251, 866},
    {"bg", 0x02, "BG", "Bulgarian", 1251, 866},  {"ro", 0x18, "RO", "Romanian", 1250, 852},
    {"sk", 0x1b, "SK", "Slovak", 1250, 852},     {"sl", 0x24, "SI", "Slovenian", 1250, 852},
    {"hr", 0x1a, "HR", "Croatian", 1250, 852},   {"lt", 0x27, "LT", "Lithuanian", 1257, 775},
    {"lv", 0x26, "LV", "Latvian", 1257, 775},    {"et", 0x25, "EE", "Estonian", 1257, 775},
    {"ja", 0x11, "JP", "Japanese", 932, 932},    {"zh", 0x04, "CN", "Chinese", 936, 936},
    {"ko", 0x12, "KR", "Korean", 949, 949},      {"he", 0x0d, "IL", "Hebrew", 1255, 862},
    {"ar", 0x01, "SA", "Arabic", 1256, 720},     {"th", 0x1e, "TH", "Thai", 874, 874},
    {"vi", 0x2a, "VN", "Vietnamese", 1258, 1258}, {"id", 0x21, "ID", "Indonesian", 1252, 850},
    {"hi", 0x39, "IN", "Hindi", 0, 1},
};

// Sub-languages that differ from SUBLANG_DEFAULT for a country.
struct SubLanguage {
  const char* iso;
  const char* country;
  WORD sub;
};

constexpr SubLanguage kSubLanguages[] = {
    {"en", "GB", 0x02}, {"en", "AU", 0x03}, {"en", "CA", 0x04}, {"en", "NZ", 0x05}, {"en", "IE", 0x06},
    {"en", "ZA", 0x07}, {"en", "IN", 0x10}, {"de", "CH", 0x02}, {"de", "AT", 0x03}, {"fr", "BE", 0x02},
    {"fr", "CA", 0x03}, {"fr", "CH", 0x04}, {"es", "MX", 0x02}, {"es", "ES", 0x03}, {"pt", "PT", 0x02},
    {"zh", "TW", 0x01}, {"zh", "CN", 0x02}, {"nl", "BE", 0x02}, {"it", "CH", 0x02}, {"sv", "FI", 0x02},
};

struct Country {
  const char* iso;
  GEOID geo;
  bool twelveHour;
};

constexpr Country kCountries[] = {
    {"AR", 11, false},  {"AT", 14, false},  {"AU", 12, true},   {"BE", 21, false},  {"BG", 35, false},
    {"BR", 32, false},  {"BY", 29, false},  {"BZ", 24, true},   {"CA", 39, true},   {"CH", 223, false},
    {"CL", 46, false},  {"CN", 45, false},  {"CO", 51, true},   {"CZ", 75, false},  {"DE", 94, false},
    {"DK", 61, false},  {"EE", 70, false},  {"EG", 67, true},   {"ES", 217, false}, {"FI", 77, false},
    {"FR", 84, false},  {"GB", 242, false}, {"GR", 98, true},   {"HR", 108, false}, {"HU", 109, false},
    {"ID", 111, false}, {"IE", 68, false},  {"IL", 117, false}, {"IN", 113, true},  {"IT", 118, false},
    {"JP", 122, false}, {"KR", 134, true},  {"LT", 141, false}, {"LV", 140, false}, {"MX", 166, true},
    {"MY", 167, true},  {"NL", 176, false}, {"NO", 177, false}, {"NZ", 183, true},  {"PH", 201, true},
    {"PK", 190, true},  {"PL", 191, false}, {"PT", 193, false}, {"RO", 200, false}, {"RU", 203, false},
    {"SA", 205, true},  {"SE", 221, false}, {"SI", 212, false}, {"SK", 143, false}, {"TH", 227, false},
    {"TR", 235, false}, {"UA", 241, false}, {"US", 244, true},  {"VN", 251, false}, {"ZA", 209, false},
};

const Language* FindLanguage(const std::string& iso) {
  for (const Language& l : kLanguages) {
    if (iso == l.iso) return &l;
  }
  return nullptr;
}

const Language* FindLanguage(WORD primary) {
  for (const Language& l : kLanguages) {
    if (l.primary == primary) return &l;
  }
  return nullptr;
}

const Country* FindCountry(const std::string& iso) {
  for (const Country& c : kCountries) {
    if (iso == c.iso) return &c;
  }
  return nullptr;
}

const Country* FindCountry(GEOID geo) {
  for (const Country& c : kCountries) {
    if (c.geo == geo) return &c;
  }
  return nullptr;
}

struct LocaleInfo {
  const Language* language;
  std::string country;  // ISO 3166 alpha-2, upper case
};

// "de_AT.UTF-8@euro" -> German, AT. Unknown languages and "C" read as en_US.
LocaleInfo ParseLocaleName(const char* name) {
  std::string text = name ? name : "";
  size_t cut = text.find_first_of(".@");
  if (cut != std::string::npos) text.resize(cut);
  std::string language = text.substr(0, text.find_first_of("_-"));
  for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string country;
  size_t sep = text.find_first_of("_-");
  if (sep != std::string::npos) country = text.substr(sep + 1);
  for (char& c : country) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Language* found = FindLanguage(language);
  if (!found) return {FindLanguage("en"), "US"};
  if (country.size() != 2) country = found->country;
  return {found, country};
}

const char* FirstSetVariable(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return nullptr;
}

LocaleInfo UserLocale() { return ParseLocaleName(FirstSetVariable({"LC_ALL", "LC_TIME", "LANG"})); }

LocaleInfo UiLocale() {
  std::string language;
  if (const char* list = std::getenv("LANGUAGE"); list && *list) {
    language = std::string(list).substr(0, std::string(list).find(':'));
  }
  if (!language.empty() && language != "C" && language != "POSIX") return ParseLocaleName(language.c_str());
  return ParseLocaleName(FirstSetVariable({"LC_ALL", "LC_MESSAGES", "LANG"}));
}

LANGID LangIdOf(const LocaleInfo& locale) {
  WORD sub = SUBLANG_DEFAULT;
  for (const SubLanguage& s : kSubLanguages) {
    if (locale.country == s.country && std::strcmp(locale.language->iso, s.iso) == 0) sub = s.sub;
  }
  return static_cast<LANGID>(MAKELANGID(locale.language->primary, sub));
}

// The locale an LCID names; false for ids the layer does not know.
bool LocaleFromLcid(LCID lcid, LocaleInfo& out) {
  const WORD langId = LANGIDFROMLCID(lcid);
  if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT || lcid == LOCALE_CUSTOM_DEFAULT ||
      lcid == LOCALE_NEUTRAL || langId == LOCALE_USER_DEFAULT || langId == LOCALE_SYSTEM_DEFAULT) {
    out = UserLocale();
    return true;
  }
  if (lcid == LOCALE_CUSTOM_UI_DEFAULT) {
    out = UiLocale();
    return true;
  }
  if (lcid == LOCALE_INVARIANT) {
    out = {FindLanguage("en"), "US"};
    return true;
  }
  const Language* language = FindLanguage(static_cast<WORD>(PRIMARYLANGID(langId)));
  if (!language) return false;
  out = {language, language->country};
  for (const SubLanguage& s : kSubLanguages) {
    if (std::strcmp(s.iso, language->iso) == 0 && s.sub == SUBLANGID(langId)) out.country = s.country;
  }
  return true;
}

bool TwelveHour(const LocaleInfo& locale) {
  const Country* country = FindCountry(locale.country);
  return country && country->twelveHour;
}

std::string ShortDatePicture(const LocaleInfo& locale) {
  const std::string& c = locale.country;
  if (c == "US" || c == "BZ" || c == "PH") return "M/d/yyyy";
  if (c == "CN" || c == "JP" || c == "KR" || c == "SE" || c == "LT" || c == "CA") return "yyyy-MM-dd";
  if (c == "HU") return "yyyy. MM. dd.";
  if (c == "DE" || c == "AT" || c == "CH" || c == "RU" || c == "UA" || c == "BY" || c == "PL" || c == "CZ" ||
      c == "SK" || c == "FI" || c == "NO" || c == "DK" || c == "TR" || c == "RO" || c == "BG" || c == "HR" ||
      c == "SI" || c == "EE" || c == "LV") {
    return "dd.MM.yyyy";
  }
  return "dd/MM/yyyy";
}

std::string LongDatePicture(const LocaleInfo& locale) {
  if (locale.country == "US") return "dddd, MMMM d, yyyy";
  return "d MMMM yyyy";
}

std::string TimePicture(const LocaleInfo& locale) { return TwelveHour(locale) ? "h:mm:ss tt" : "HH:mm:ss"; }

// Copies text into a caller's buffer by the convention of the locale
// functions: the count with the zero, 0 when the buffer is too small.
int CopyOut(const std::string& text, LPSTR buffer, int size) {
  const int needed = static_cast<int>(text.size()) + 1;
  if (size == 0) return needed;
  if (size < 0 || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text.c_str(), static_cast<size_t>(needed));
  return needed;
}

// ---------------------------------------------------------------------------
// Date and time pictures
// ---------------------------------------------------------------------------

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::string TwoDigits(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof(text), "%02u", value % 100);
  return text;
}

// Expands a picture. fields: the letters that are fields; expand(letter,
// count) gives the text of a field or nullopt to drop it together with the
// separator text written since the previous field.
template <class Expand>
std::string ExpandPicture(const char* picture, const char* fields, Expand expand) {
  std::string out;
  std::string pending;  // literal text since the last field
  for (const char* p = picture; *p;) {
    if (*p == '\'') {
      ++p;
      while (*p) {
        if (*p == '\'' && p[1] == '\'') {
          pending.push_back('\'');
          p += 2;
        } else if (*p == '\'') {
          ++p;
          break;
        } else {
          pending.push_back(*p++);
        }
      }
      continue;
    }
    if (std::strchr(fields, *p)) {
      const char letter = *p;
      int count = 0;
      while (*p == letter) {
        ++count;
        ++p;
      }
      std::string text;
      if (expand(letter, count, text)) {
        out += pending;
        out += text;
      }
      pending.clear();
      continue;
    }
    pending.push_back(*p++);
  }
  return out + pending;
}

bool ValidDate(const SYSTEMTIME& t) {
  int64_t ignored;
  SYSTEMTIME copy = t;
  copy.wHour = copy.wMinute = copy.wSecond = copy.wMilliseconds = 0;
  return platform::FieldsToFileTime(copy, ignored);
}

WORD DayOfWeek(const SYSTEMTIME& t) {
  int64_t value = 0;
  SYSTEMTIME copy = t;
  copy.wHour = copy.wMinute = copy.wSecond = copy.wMilliseconds = 0;
  platform::FieldsToFileTime(copy, value);
  SYSTEMTIME back;
  platform::FileTimeToFields(value, back);
  return back.wDayOfWeek;
}

}  // namespace

// ---------------------------------------------------------------------------
// Code pages
// ---------------------------------------------------------------------------

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t length = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  const UINT codePage = EffectiveCodePage(CodePage);
  std::u32string text;
  if (codePage == CP_UTF8) {
    if (!DecodeUtf8(lpMultiByteStr, length, (dwFlags & MB_ERR_INVALID_CHARS) != 0, text)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } else {
    const SingleByteTable* table = GetSingleByteTable(codePage);
    if (!table) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    text.reserve(length);
    for (size_t i = 0; i < length; ++i) text.push_back(table->toUnicode[static_cast<unsigned char>(lpMultiByteStr[i])]);
  }
  if (cchWideChar == 0) return static_cast<int>(text.size());
  if (text.size() > static_cast<size_t>(cchWideChar)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (size_t i = 0; i < text.size(); ++i) lpWideCharStr[i] = static_cast<WCHAR>(text[i]);
  return static_cast<int>(text.size());
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const UINT codePage = EffectiveCodePage(CodePage);
  size_t length = 0;
  if (cchWideChar == -1) {
    while (lpWideCharStr[length]) ++length;
    ++length;
  } else {
    length = static_cast<size_t>(cchWideChar);
  }
  std::u32string text;
  text.reserve(length);
  for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char32_t>(lpWideCharStr[i]));

  std::string out;
  if (codePage == CP_UTF8) {
    if (lpDefaultChar || lpUsedDefaultChar) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (!EncodeUtf8(text, (dwFlags & WC_ERR_INVALID_CHARS) != 0, out)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } else {
    const SingleByteTable* table = GetSingleByteTable(codePage);
    if (!table) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    const char defaultChar = lpDefaultChar ? lpDefaultChar[0] : '?';
    bool usedDefault = false;
    out.reserve(text.size());
    for (char32_t c : text) {
      auto it = table->fromUnicode.find(c);
      if (it != table->fromUnicode.end()) {
        out.push_back(static_cast<char>(it->second));
      } else {
        out.push_back(defaultChar);
        usedDefault = true;
      }
    }
    if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
  }
  if (cbMultiByte == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(cbMultiByte)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpMultiByteStr, out.data(), out.size());
  return static_cast<int>(out.size());
}

// ---------------------------------------------------------------------------
// The interface code page
// ---------------------------------------------------------------------------

namespace {

std::atomic<unsigned> g_interfaceCodePage{1252};

bool IsValidUtf8(const unsigned char* p, size_t length) {
  size_t i = 0;
  while (i < length) {
    unsigned char c = p[i];
    size_t follow = 0;
    char32_t value = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      follow = 1;
      value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      follow = 2;
      value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      follow = 3;
      value = c & 0x07;
    } else {
      return false;
    }
    if (length - i <= follow) return false;
    for (size_t k = 1; k <= follow; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      value = (value << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((follow == 2 && value < 0x800) || (follow == 3 && value < 0x10000) || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF))
      return false;
    i += follow + 1;
  }
  return true;
}

}  // namespace

namespace platform {

void SetInterfaceCodePage(unsigned codePage) {
  UINT effective = EffectiveCodePage(codePage);
  if (codePage == 0 || effective == CP_UTF8 || !GetSingleByteTable(effective)) {
    if (codePage != 0) platform::Log("Interface code page %u is unknown; texts are read as code page 1252", codePage);
    effective = 1252;
  }
  g_interfaceCodePage.store(effective);
}

unsigned InterfaceCodePage() { return g_interfaceCodePage.load(); }

std::string InterfaceTextToUtf8(const char* text, size_t length) {
  if (!text || length == 0) return {};
  if (IsValidUtf8(reinterpret_cast<const unsigned char*>(text), length)) return std::string(text, length);
  const UINT codePage = g_interfaceCodePage.load();
  const int count = static_cast<int>(length);
  const int wide = MultiByteToWideChar(codePage, 0, text, count, nullptr, 0);
  if (wide <= 0) return {};
  std::vector<WCHAR> buffer(static_cast<size_t>(wide));
  MultiByteToWideChar(codePage, 0, text, count, buffer.data(), wide);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buffer.data(), wide, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace platform

UINT GetACP() { return 1252; }

UINT GetOEMCP() { return 437; }

BOOL IsValidCodePage(UINT CodePage) {
  return CodePage == CP_UTF8 || GetSingleByteTable(EffectiveCodePage(CodePage)) != nullptr;
}

// ---------------------------------------------------------------------------
// Locale ids
// ---------------------------------------------------------------------------

LCID GetUserDefaultLCID() { return MAKELCID(LangIdOf(UserLocale()), SORT_DEFAULT); }
LCID GetSystemDefaultLCID() { return GetUserDefaultLCID(); }
LCID GetThreadLocale() { return GetUserDefaultLCID(); }
LANGID GetUserDefaultLangID() { return LangIdOf(UserLocale()); }
LANGID GetSystemDefaultLangID() { return GetUserDefaultLangID(); }
LANGID GetUserDefaultUILanguage() { return LangIdOf(UiLocale()); }
LANGID GetSystemDefaultUILanguage() { return GetUserDefaultUILanguage(); }

// ---------------------------------------------------------------------------
// Locale information
// ---------------------------------------------------------------------------

int GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData) {
  LocaleInfo locale;
  if (!LocaleFromLcid(Locale, locale)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const bool asNumber = (LCType & LOCALE_RETURN_NUMBER) != 0;
  const LCTYPE type = LCType & ~(LOCALE_RETURN_NUMBER | LOCALE_NOUSEROVERRIDE);
  const Country* country = FindCountry(locale.country);
  bool numeric = false;
  DWORD number = 0;
  std::string text;
  switch (type) {
    case LOCALE_ILANGUAGE: {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "%04x", LangIdOf(locale));
      text = hex;
      numeric = true;
      number = LangIdOf(locale);
      break;
    }
    case LOCALE_SISO639LANGNAME: text = locale.language->iso; break;
    case LOCALE_SISO3166CTRYNAME: text = locale.country; break;
    case LOCALE_SNAME: text = std::string(locale.language->iso) + "-" + locale.country; break;
    case LOCALE_SENGLANGUAGE: text = locale.language->english; break;
    case LOCALE_IGEOID:
      if (!country) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      numeric = true;
      number = static_cast<DWORD>(country->geo);
      break;
    case LOCALE_ITIME:
      numeric = true;
      number = TwelveHour(locale) ? 0 : 1;
      break;
    case LOCALE_IDATE: {
      const std::string picture = ShortDatePicture(locale);
      numeric = true;
      number = picture[0] == 'M' ? 0 : (picture[0] == 'y' ? 2 : 1);
      break;
    }
    case LOCALE_IMEASURE:
      numeric = true;
      number = locale.country == "US" ? 1 : 0;
      break;
    case LOCALE_IDEFAULTANSICODEPAGE:
      numeric = true;
      number = locale.language->ansiCodePage;
      break;
    case LOCALE_IDEFAULTCODEPAGE:
      numeric = true;
      number = locale.language->oemCodePage;
      break;
    case LOCALE_SSHORTDATE: text = ShortDatePicture(locale); break;
    case LOCALE_SLONGDATE: text = LongDatePicture(locale); break;
    case LOCALE_STIMEFORMAT: text = TimePicture(locale); break;
    case LOCALE_SDECIMAL: {
      static const char* const kDot[] = {"en", "ja", "zh", "ko", "he", "th", "hi"};
      text = ",";
      for (const char* iso : kDot) {
        if (std::strcmp(iso, locale.language->iso) == 0) text = ".";
      }
      break;
    }
    case LOCALE_STHOUSAND: text = std::strcmp(locale.language->iso, "en") == 0 ? "," : "."; break;
    default: SetLastError(ERROR_INVALID_FLAGS); return 0;
  }
  if (asNumber) {
    if (!numeric) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    const int needed = static_cast<int>(sizeof(DWORD));
    if (cchData == 0) return needed;
    if (cchData < needed || !lpLCData) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(lpLCData, &number, sizeof(number));
    return needed;
  }
  if (numeric && text.empty()) text = std::to_string(number);
  return CopyOut(text, lpLCData, cchData);
}

// ---------------------------------------------------------------------------
// Geographic information
// ---------------------------------------------------------------------------

GEOID GetUserGeoID(GEOCLASS GeoClass) {
  if (GeoClass != GEOCLASS_NATION) return GEOID_NOT_AVAILABLE;
  const Country* country = FindCountry(UserLocale().country);
  return country ? country->geo : GEOID_NOT_AVAILABLE;
}

int GetGeoInfoA(GEOID Location, GEOTYPE GeoType, LPSTR lpGeoData, int cchData, LANGID) {
  const Country* country = FindCountry(Location);
  if (!country) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  switch (GeoType) {
    case GEO_ISO2: return CopyOut(country->iso, lpGeoData, cchData);
    case GEO_NATION: return CopyOut(std::to_string(country->geo), lpGeoData, cchData);
    default: SetLastError(ERROR_INVALID_FLAGS); return 0;
  }
}

// ---------------------------------------------------------------------------
// Date and time formatting
// ---------------------------------------------------------------------------

int GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat, LPSTR lpDateStr,
                   int cchDate) {
  LocaleInfo locale;
  if (!LocaleFromLcid(Locale, locale)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  SYSTEMTIME date;
  if (lpDate) {
    date = *lpDate;
  } else {
    GetLocalTime(&date);
  }
  if (!ValidDate(date)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string picture =
      lpFormat ? std::string(lpFormat) : ((dwFlags & DATE_LONGDATE) ? LongDatePicture(locale) : ShortDatePicture(locale));
  const WORD dayOfWeek = DayOfWeek(date);
  std::string text = ExpandPicture(picture.c_str(), "dMyg", [&](char letter, int count, std::string& out) {
    switch (letter) {
      case 'd':
        if (count == 1) out = std::to_string(date.wDay);
        else if (count == 2) out = TwoDigits(date.wDay);
        else if (count == 3) out = std::string(kDays[dayOfWeek]).substr(0, 3);
        else out = kDays[dayOfWeek];
        break;
      case 'M':
        if (count == 1) out = std::to_string(date.wMonth);
        else if (count == 2) out = TwoDigits(date.wMonth);
        else if (count == 3) out = std::string(kMonths[date.wMonth - 1]).substr(0, 3);
        else out = kMonths[date.wMonth - 1];
        break;
      case 'y':
        if (count == 1) out = std::to_string(date.wYear % 100);
        else if (count == 2) out = TwoDigits(date.wYear);
        else out = std::to_string(date.wYear);
        break;
      case 'g': out = "A.D."; break;
    }
    return true;
  });
  return CopyOut(text, lpDateStr, cchDate);
}

int GetTimeFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat, LPSTR lpTimeStr,
                   int cchTime) {
  LocaleInfo locale;
  if (!LocaleFromLcid(Locale, locale)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  SYSTEMTIME time;
  if (lpTime) {
    time = *lpTime;
  } else {
    GetLocalTime(&time);
  }
  if (time.wHour > 23 || time.wMinute > 59 || time.wSecond > 59 || time.wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string picture = lpFormat ? std::string(lpFormat) : TimePicture(locale);
  const bool force24 = (dwFlags & TIME_FORCE24HOURFORMAT) != 0;
  std::string text = ExpandPicture(picture.c_str(), "hHmst", [&](char letter, int count, std::string& out) {
    const bool two = count >= 2;
    switch (letter) {
      case 'h':
      case 'H': {
        unsigned hour = time.wHour;
        if (letter == 'h' && !force24) hour = hour % 12 == 0 ? 12 : hour % 12;
        out = two ? TwoDigits(hour) : std::to_string(hour);
        return true;
      }
      case 'm':
        if (dwFlags & TIME_NOMINUTESORSECONDS) return false;
        out = two ? TwoDigits(time.wMinute) : std::to_string(time.wMinute);
        return true;
      case 's':
        if (dwFlags & (TIME_NOMINUTESORSECONDS | TIME_NOSECONDS)) return false;
        out = two ? TwoDigits(time.wSecond) : std::to_string(time.wSecond);
        return true;
      case 't':
        if ((dwFlags & TIME_NOTIMEMARKER) || force24) return false;
        out = time.wHour < 12 ? "AM" : "PM";
        if (!two) out.resize(1);
        return true;
    }
    return true;
  });
  return CopyOut(text, lpTimeStr, cchTime);
}
