// The localisation table: selection and lookup, code pages, bad tables, the
// window translation, and the shipped table's content.
#include "LanguageTable.h"
#include "Log.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Resource ids of the test tables passed to the LanguageTable constructor. The cases below expect
// kMissing to yield an empty table that logs "is missing or empty". The other ids each hold a
// table shaped for one case.
constexpr WORD kSmall = 300, kBroken = 301, kNoLanguages = 302, kEmpty = 303, kMissing = 399;

// Returns only the program-log text appended after a size taken earlier with LogSize. Tests in one
// process share the program log, so this lets a test check its own lines. Example: with LogSize()
// at 120 before a lookup, LogSince(120) holds just what that lookup logged.
std::string LogSince(size_t from) { return GetProgramLog()->GetText().substr(from); }
size_t LogSize() { return GetProgramLog()->GetText().size(); }

// Texts of the tests are written in UTF-8; lookups take and give code-page bytes.
std::string Cp(const std::string& utf8, UINT codePage) { return Utf8ToCodePage(utf8, codePage); }

// An empty file name makes the constructor read the resource. The checks show that a fresh table
// selects the first Language element and the first TextBlock.
TEST(LanguageTable, StartsInEnglishOnTheFirstBlock) {
  LanguageTable table("", kSmall);
  EXPECT_EQ(table.GetLanguageTag(), "en");
  EXPECT_EQ(table.GetLanguageName(), "English");  // the first "en", not the later one
  EXPECT_EQ(table.GetCodepage(), 1252u);
  EXPECT_EQ(table.GetTextBlockTag(), "First");
  EXPECT_EQ(table.TranslateOrKeep("Hello"), "Hello there");
}

// All cases run in order on one table, so a language or block set by one case stays in force for
// the following cases whose fields are nullptr. A case's result therefore depends on the cases
// before it.
TEST(LanguageTable, SelectionAndLookup) {
  LanguageTable table("", kSmall);
  const size_t before = LogSize();
  struct Case {
    const char* language;  // selected before the lookup (nullptr: keep)
    const char* block;
    std::string key;
    bool found;
    std::string out;
  } cases[] = {
      {"ru", "First", "Hello", true, Cp("Привет", 1251)},
      {"en", nullptr, "Two lines", true, "one\ntwo & \"three\""},
      {nullptr, nullptr, "Repeated", true, "second"},           // the last String of the language
      {nullptr, nullptr, "Gr\xFC\xDF\x65", true, "Greetings"},  // an ANSI key matches its UTF-8 tag
      {"ru", nullptr, "Gr\xFC\xDF\x65", true, Cp("Привет, ё", 1251)},
      {nullptr, nullptr, "Hello ", false, "Hello "},         // trailing blank
      {nullptr, nullptr, "hello", false, "hello"},           // case matters
      {nullptr, nullptr, "Only here", false, "Only here"},   // another block's key
      {nullptr, "Second", "Only here", false, "Only here"},  // no String for ru: the key stays
      {"en", "Second", "Only here", true, "Found"},
      {"xx", "First", "Hello", true, ""},     // unknown code page: empty text
      {"yy", nullptr, "Hello", true, "Hey"},  // no code page: the ANSI one
      {"en", nullptr, "Two lines", true, "one\ntwo & \"three\""},
  };
  for (const Case& c : cases) {
    // The trace names the language in force, which is the selected tag when the case selects none.
    SCOPED_TRACE(c.key + " in " + (c.language ? c.language : table.GetLanguageTag()));
    if (c.language) {
      ASSERT_TRUE(table.SelectLanguage(c.language));
    }
    if (c.block) {
      ASSERT_TRUE(table.SelectTextBlock(c.block));
    }
    // Preset to "stale" so the check proves Translate always writes out. On a hit it writes the
    // translation; on a miss it writes the key unchanged, as the not-found cases expect.
    std::string out = "stale";
    // The bool tells whether a String for the current language was found. TranslateOrKeep must
    // give the same text either way.
    EXPECT_EQ(table.Translate(c.key, out), c.found);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(table.TranslateOrKeep(c.key), c.out);
  }
  // Misses are logged as "Can't translate string" with the key in quotes and a line break. The
  // trailing blank of "Hello " shows the key is quoted exactly.
  const std::string log = LogSince(before);
  EXPECT_NE(log.find("Can't translate string \"Hello \"\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Can't translate string \"Only here\"\n"), std::string::npos) << log;

  // Missing tags change nothing.
  EXPECT_FALSE(table.SelectLanguage("it"));
  // Tags are compared case-sensitively: "EN" fails although "en" exists. A failed selection keeps
  // the current language.
  EXPECT_FALSE(table.SelectLanguage("EN"));
  EXPECT_EQ(table.GetLanguageTag(), "en");
  EXPECT_FALSE(table.SelectTextBlock("Third"));
  EXPECT_EQ(table.GetTextBlockTag(), "First");
  EXPECT_EQ(table.TranslateOrKeep("Hello"), "Hello there");  // the first block of that tag
  // These selections only read the Codepage attribute back. The lookup cases show what follows
  // from it: 99999 gives empty text, and 0 falls back to the ANSI page.
  ASSERT_TRUE(table.SelectLanguage("xx"));
  EXPECT_EQ(table.GetCodepage(), 99999u);
  ASSERT_TRUE(table.SelectLanguage("yy"));
  EXPECT_EQ(table.GetCodepage(), 0u);
}

// The second lookup: no key conversion, wide text, "translate me!" for what
// is missing, and the same in the language's code page.
TEST(LanguageTable, WideLookupSaysTranslateMeForWhatIsMissing) {
  // The wide lookups run on a fresh table with "ru" selected.
  LanguageTable table("", kSmall);
  ASSERT_TRUE(table.SelectLanguage("ru"));
  // TranslateWide returns the stored text as wide characters. TranslateWideToCodePage returns the
  // same text as bytes of the language's code page.
  EXPECT_EQ(table.TranslateWide("Hello"), L"Привет");
  EXPECT_EQ(table.TranslateWideToCodePage("Hello"), Cp("Привет", 1251));
  EXPECT_EQ(table.TranslateWide("Grüße"), L"Привет, ё");      // the key as UTF-8, unconverted
  EXPECT_EQ(table.TranslateWide("Gr\xFC\xDF\x65"), L"translate me!");  // an ANSI key is not converted
  EXPECT_EQ(table.TranslateWide("Two lines"), L"translate me!");  // no String for ru
  EXPECT_EQ(table.TranslateWide("Only here"), L"translate me!");  // another block
  EXPECT_EQ(table.TranslateWideToCodePage("missing"), "translate me!");
  // A table built from an absent resource has no entries, so every wide lookup gives "translate
  // me!".
  LanguageTable empty("", kMissing);
  EXPECT_EQ(empty.TranslateWide("Hello"), L"translate me!");
}

// Each case builds a fresh table from a file name and a resource id. When neither source loads,
// the language tag is empty and "Exit" stays as it is, with the reason in the log.
TEST(LanguageTable, BrokenTablesKeepEveryKey) {
  // mkdtemp overwrites the X's in place, so the pattern must be a writable array. It returns
  // nullptr if no folder could be made.
  char dir[] = "/tmp/bq-language-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string good = std::string(dir) + "/good.xml";
  const std::string bad = std::string(dir) + "/bad.xml";
  // Each temporary stream is flushed and closed at the end of its statement, so both files are
  // complete before any case reads them.
  std::ofstream(good) << "<Root><Languages><Language Tag=\"en\" Codepage=\"1252\"/></Languages>"
                         "<TextBlock Tag=\"B\"><Var Tag=\"Exit\"><String Lang=\"en\" Text=\"From disk\"/></Var>"
                         "</TextBlock></Root>";
  std::ofstream(bad) << "this is not < xml";
  struct Case {
    std::string file;
    WORD resource;
    std::string exitText;  // what "Exit" becomes
    const char* logged;    // a part of the log line, nullptr: none
  } cases[] = {
      {"", kBroken, "Exit", "is not XML"},
      {"", kNoLanguages, "Exit", "has no Root/Languages/Language"},
      {"", kEmpty, "Exit", "is missing or empty"},
      {"", kMissing, "Exit", "is missing or empty"},
      {good, kMissing, "From disk", nullptr},  // a disk file comes first
      {std::string(dir) + "/none.xml", kMissing, "Exit", "is missing or empty"},
      {bad, kNoLanguages, "Exit", "is not XML"},       // then the resource, also bad
      {dir, kMissing, "Exit", "is missing or empty"},  // a folder is not a file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " / " + std::to_string(c.resource));
    const size_t before = LogSize();
    LanguageTable table(c.file, c.resource);
    EXPECT_EQ(table.TranslateOrKeep("Exit"), c.exitText);
    std::string out;
    // Translate reports a hit only in the case that loads the good disk file, which is exactly the
    // case with no expected log text.
    EXPECT_EQ(table.Translate("Exit", out), c.logged == nullptr);
    if (c.logged) {
      EXPECT_EQ(table.GetLanguageTag(), "");
      EXPECT_NE(LogSince(before).find(c.logged), std::string::npos) << LogSince(before);
    }
  }
  fs::remove_all(dir);
}

// Deep nesting and elements with very many attributes are refused before
// the recursive XML parser sees them; the resource table is used instead.
TEST(LanguageTable, DeepOrCrowdedXmlIsRefused) {
  char dir[] = "/tmp/bq-language-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string deep = "<Root><Languages><Language Tag=\"en\" Codepage=\"1252\"/></Languages>";
  // 200000 unclosed <a> elements: the depth limit of 64 from the expected log must trip while
  // scanning, long before any closing tag.
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  std::string crowded = "<Root><Languages><Language Tag=\"en\" Codepage=\"1252\"";
  // One Language element with 20000 attributes, well past the 64-attribute limit.
  for (int i = 0; i < 20000; ++i) crowded += " a" + std::to_string(i) + "=\"x\"";
  crowded += "/></Languages></Root>";
  // Comments, declarations, quoted '>' and self-closed elements are no levels.
  std::string fine = "<?xml version=\"1.0\"?><!-- <a><a> --><Root><Languages>";
  // 100 sibling elements, each self-closed and each carrying a quoted '>'. The depth stays at two
  // and each element has only three attributes, so the file must load and give "Fine".
  for (int i = 0; i < 100; ++i) fine += "<Language Tag=\"en\" Codepage=\"1252\" Note=\"a > b\"/>";
  fine += "</Languages><TextBlock Tag=\"B\"><Var Tag=\"Exit\"><String Lang=\"en\" Text=\"Fine\"/></Var>"
          "</TextBlock></Root>";
  const struct {
    const char* name;
    std::string bytes;
    const char* logged;
    const char* exitText;
  } cases[] = {
      {"deep.xml", deep, "has elements nested deeper than 64 levels", "Exit"},
      {"crowded.xml", crowded, "has an element with more than 64 attributes", "Exit"},
      {"fine.xml", fine, nullptr, "Fine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(dir) + "/" + c.name;
    // Binary mode writes the bytes unchanged.
    std::ofstream(file, std::ios::binary) << c.bytes;
    const size_t before = LogSize();
    // The kMissing resource gives no fallback, so a refused file leaves "Exit" untranslated.
    LanguageTable table(file, kMissing);
    EXPECT_EQ(table.TranslateOrKeep("Exit"), c.exitText);
    if (c.logged) {
      EXPECT_NE(LogSince(before).find(c.logged), std::string::npos) << LogSince(before);
    }
  }
  fs::remove_all(dir);
}

TEST(CodePages, ConversionsAreWholeAndReversible) {
  // Cyrillic into 1251 and back.
  const std::string cyrillic = Utf8ToCodePage("Отмена", 1251);
  // These are the exact single-byte values expected for the six letters in this code page.
  EXPECT_EQ(cyrillic, "\xCE\xF2\xEC\xE5\xED\xE0");
  std::wstring wide(16, L'\0');
  // MultiByteToWideChar returns the number of wide characters written, here six. The resize trims
  // the 16-character buffer to that count.
  wide.resize(MultiByteToWideChar(1251, 0, cyrillic.data(), static_cast<int>(cyrillic.size()), wide.data(), 16));
  EXPECT_EQ(wide, L"Отмена");

  EXPECT_EQ(AnsiToUtf8("Gr\xFC\xDF"), "Grüß");
  EXPECT_EQ(Utf8ToCodePage("Grüß", 1252), "Gr\xFC\xDF");
  EXPECT_EQ(Utf8ToCodePage("Grüß", 1251), "Gr?\?");  // not in the code page
  EXPECT_EQ(Utf8ToCodePage("text", 4242), "");       // unknown code page
  EXPECT_EQ(AnsiToUtf8(""), "");

  // No fixed buffers: long texts convert whole.
  std::string longAnsi;
  // Each 0xE9 byte becomes two UTF-8 bytes, so 6000 bytes must convert to 12000 and back to the
  // same 6000.
  for (int i = 0; i < 6000; ++i) longAnsi += "\xE9";  // é
  const std::string longUtf8 = AnsiToUtf8(longAnsi);
  EXPECT_EQ(longUtf8.size(), 12000u);
  EXPECT_EQ(Utf8ToCodePage(longUtf8, 1252), longAnsi);
}

// ---------------------------------------------------------------------------
// The window translation
// ---------------------------------------------------------------------------

class WindowTranslation : public ::testing::Test {
 protected:
  // Runs once before the suite. It sets SDL's dummy video driver and a private XDG_RUNTIME_DIR
  // before any window exists, so window calls need no display.
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    char dir[] = "/tmp/bq-language-windows-XXXXXX";
    if (mkdtemp(dir)) {
      s_runtimeDir = dir;
      setenv("XDG_RUNTIME_DIR", dir, 1);
    }
    // Registers the class that Make creates its windows from. The two class names must match.
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "BQ Language Test Window";
    RegisterClassA(&wc);
  }
  static void TearDownTestSuite() {
    if (!s_runtimeDir.empty()) fs::remove_all(s_runtimeDir);
  }

  static HWND Make(const char* text, HWND parent) {
    // A window with a parent is a WS_CHILD of it; one without is a top-level WS_POPUP. The 10x10
    // size does not matter to the checks.
    return CreateWindowExA(0, "BQ Language Test Window", text, parent ? WS_CHILD : WS_POPUP, 0, 0, 10, 10, parent,
                           nullptr, nullptr, nullptr);
  }
  static std::string Text(HWND hWnd) {
    // The zeroed 256-byte buffer yields an empty string if GetWindowTextA writes nothing. Longer
    // texts are cut to fit.
    char buffer[256] = {};
    GetWindowTextA(hWnd, buffer, sizeof(buffer));
    return buffer;
  }

  static inline std::string s_runtimeDir;
};

TEST_F(WindowTranslation, CaptionAndDirectChildrenOnly) {
  // Uses the shipped renderer table in German on the settings dialog's block.
  LanguageTable table("", kRendererLanguageResource);
  ASSERT_TRUE(table.SelectLanguage("de"));
  ASSERT_TRUE(table.SelectTextBlock("Screensaver Settings Dialog"));
  HWND dialog = Make("Options", nullptr);
  ASSERT_NE(dialog, nullptr);
  HWND ok = Make("OK", dialog);
  HWND number = Make("1024", dialog);
  HWND cancel = Make("Cancel", dialog);
  HWND group = Make("Sound options", dialog);
  HWND grandchild = Make("Cancel", group);
  // TranslateWindow translates the given window's caption and its direct children's captions, one
  // level deep. A text that is not a key stays unchanged.
  table.TranslateWindow(dialog);
  EXPECT_EQ(Text(dialog), "Optionen");
  EXPECT_EQ(Text(ok), "OK");
  EXPECT_EQ(Text(number), "1024");  // not a key: left alone
  EXPECT_EQ(Text(cancel), "Abbrechen");
  EXPECT_EQ(Text(group), "Klangoptionen");
  EXPECT_EQ(Text(grandchild), "Cancel");  // grandchildren are not visited
  // A null window must be accepted without effect.
  table.TranslateWindow(nullptr);
  // Destroying the parent window also destroys its child windows.
  DestroyWindow(dialog);
}

// ---------------------------------------------------------------------------
// The shipped table
// ---------------------------------------------------------------------------

// The printf conversions of a text, in order ("%%" is not one).
std::vector<std::string> Conversions(const std::string& text) {
  // Example for "Loading... %.1i%%": at the first '%', end skips ".1" and stops on 'i', so "%.1i"
  // is pushed and i jumps to 'i'. At the next '%', end stops on '%' at i+1, nothing is pushed, and
  // i moves past it.
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    size_t end = i + 1;
    while (end < text.size() && std::strchr("-+ #0123456789.hlLzjt", text[end])) ++end;
    // A '%' whose flags run to the end of the text has no conversion letter, so the scan stops
    // there.
    if (end >= text.size()) break;
    // A '%' reached only after flags or a width, such as "%5%", still counts as a conversion. Only
    // a directly doubled "%%" is skipped.
    if (text[end] != '%' || end != i + 1) out.push_back(text.substr(i, end - i + 1));
    i = end;
  }
  return out;
}

TEST(ShippedTable, EveryKeyInFourLanguagesThatTheirFontsAndFormatsCanTake) {
  TiXmlDocument document;
  // The shipped table is read from the RT_RCDATA resource of the running program.
  HRSRC info = FindResourceA(nullptr, MAKEINTRESOURCE(kRendererLanguageResource), RT_RCDATA);
  ASSERT_NE(info, nullptr);
  // Resource bytes carry no terminating nul. They are copied into a string of exactly
  // SizeofResource bytes so that c_str can be passed to Parse.
  const std::string bytes(static_cast<const char*>(LockResource(LoadResource(nullptr, info))),
                          SizeofResource(nullptr, info));
  // rfind at position 0 is a starts-with test: the resource must begin with the UTF-8 byte order
  // mark and this declaration.
  ASSERT_EQ(bytes.rfind("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u);
  // TIXML_ENCODING_UNKNOWN lets TinyXML take the encoding from the byte order mark and
  // declaration.
  document.Parse(bytes.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  ASSERT_FALSE(document.Error()) << document.ErrorDesc();

  const TiXmlElement* root = document.FirstChildElement("Root");
  ASSERT_NE(root, nullptr);
  std::vector<std::pair<std::string, UINT>> languages;
  // Languages are collected in document order because that order is compared with
  // expectedLanguages.
  for (const TiXmlElement* l = root->FirstChildElement("Languages")->FirstChildElement("Language"); l;
       l = l->NextSiblingElement("Language"))
    languages.emplace_back(l->Attribute("Tag"), static_cast<UINT>(std::atoi(l->Attribute("Codepage"))));
  const std::vector<std::pair<std::string, UINT>> expectedLanguages = {
      {"ru", 1251}, {"en", 1252}, {"de", 1252}, {"fr", 1252}};
  EXPECT_EQ(languages, expectedLanguages);

  std::vector<std::string> blocks;
  for (const TiXmlElement* block = root->FirstChildElement("TextBlock"); block;
       block = block->NextSiblingElement("TextBlock")) {
    const std::string blockTag = block->Attribute("Tag");
    blocks.push_back(blockTag);
    // Texts of the renderer are drawn with bitmap fonts: 0x20-0x7E and 0xC0-0xFF.
    const bool fontLimited = blockTag == "Screensaver";
    for (const TiXmlElement* var = block->FirstChildElement("Var"); var; var = var->NextSiblingElement("Var")) {
      const std::string key = var->Attribute("Tag");
      for (const auto& [language, codePage] : languages) {
        SCOPED_TRACE(blockTag + " / " + key + " / " + language);
        int count = 0;
        std::string text;
        for (const TiXmlElement* s = var->FirstChildElement("String"); s; s = s->NextSiblingElement("String"))
          if (language == s->Attribute("Lang")) ++count, text = s->Attribute("Text");
        EXPECT_EQ(count, 1);
        // Round trip UTF-8 to code page to wide to UTF-8. It only returns the original when every
        // character exists in the page, because a missing one comes back as '?'.
        const std::string bytesInPage = Utf8ToCodePage(text, codePage);
        // One wide character per byte suffices for the single-byte pages listed; the extra slot
        // keeps the buffer non-empty for an empty text.
        std::wstring back(bytesInPage.size() + 1, L'\0');
        back.resize(MultiByteToWideChar(codePage, 0, bytesInPage.data(), static_cast<int>(bytesInPage.size()),
                                        back.data(), static_cast<int>(back.size())));
        // Four UTF-8 bytes per wide character, plus one, bound the converted size.
        std::string roundTrip(back.size() * 4 + 1, '\0');
        roundTrip.resize(WideCharToMultiByte(CP_UTF8, 0, back.data(), static_cast<int>(back.size()), roundTrip.data(),
                                             static_cast<int>(roundTrip.size()), nullptr, nullptr));
        EXPECT_EQ(roundTrip, text) << "not representable in code page " << codePage;
        if (fontLimited) {
          // A line feed breaks a message in two (the device errors give the
          // help address on a line of its own); it is never drawn as a glyph.
          for (unsigned char c : bytesInPage)
            EXPECT_TRUE((c >= 0x20 && c <= 0x7E) || c >= 0xC0 || c == '\n') << int(c);
        }
        // Each translation must keep the key's printf conversions in the same order, so formatting
        // it with the key's arguments stays valid.
        EXPECT_EQ(Conversions(text), Conversions(key));
      }
    }
  }
  // Blocks are compared in document order as well.
  const std::vector<std::string> expectedBlocks = {"Screensaver Settings Dialog", "Screensaver"};
  EXPECT_EQ(blocks, expectedBlocks);
}

TEST(ShippedTable, ProgramTableTranslatesEachLanguage) {
  // GetLanguageTable returns the program-wide table, shared by all tests. It starts in English on
  // the first block.
  LanguageTable& table = GetLanguageTable();  // built from the renderer's resource
  EXPECT_EQ(table.GetLanguageTag(), "en");
  EXPECT_EQ(table.GetTextBlockTag(), "Screensaver Settings Dialog");
  // Here the English text equals its key.
  EXPECT_EQ(table.TranslateOrKeep("Can't find the resource file! Please reinstall screensaver."),
            "Can't find the resource file! Please reinstall screensaver.");
  ASSERT_TRUE(table.SelectTextBlock("Screensaver"));
  struct Case {
    const char* language;
    const char* key;
    std::string utf8;
  } cases[] = {
      {"en", "Loading... %.1i%%", "Loading... %.1i%%"},
      {"de", "Loading... %.1i%%", "Laden... %.1i%%"},
      {"fr", "- Open settings", "- Ouvrir les réglages"},
      {"ru", "Exit", "Выход"},
      {"de", "- Mute", "- Ton aus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.key);
    ASSERT_TRUE(table.SelectLanguage(c.language));
    // The expected text is converted to the selected language's code page, since lookups return
    // code-page bytes.
    EXPECT_EQ(table.TranslateOrKeep(c.key), Utf8ToCodePage(c.utf8, table.GetCodepage()));
  }
  ASSERT_TRUE(table.SelectLanguage("ru"));
  // Language names are returned as stored, in UTF-8, while translated texts come back in the code
  // page.
  EXPECT_EQ(table.GetLanguageName(), "Русский");  // names stay in UTF-8
  // InitLanguageTable rebuilds the shared table from another resource, which resets it to that
  // table's first block. The last line restores the renderer's table for the tests that follow.
  InitLanguageTable(kSmall);
  EXPECT_EQ(GetLanguageTable().GetTextBlockTag(), "First");
  InitLanguageTable(kRendererLanguageResource);
}

}  // namespace
