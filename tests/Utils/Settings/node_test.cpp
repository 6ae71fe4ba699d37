// The settings tree: paths, values, the text of one registry value, and the
// registry form both programs share.
#include "../../decimal_comma_locale.h"
#include "Log.h"
#include "Node.h"
#include "registry_fixture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Registry path that the NodeRegistry tests save to and load from under HKEY_LOCAL_MACHINE, inside
// the temporary registry that the TempRegistry fixture provides.
const char kKey[] = "Software\\Torvelline\\Brasmore Quellin 3D Screensaver";

// The whole program log so far; tests note its size before a call and look only at what comes
// after, so lines left by earlier tests never match.
std::string LogText() { return GetProgramLog()->GetText(); }

TEST(NodePaths, CreateOnTheWayAndRefuseToRunThroughValues) {
  Node tree;
  // A deep read creates the trees on the way and an unset leaf.
  EXPECT_EQ(tree["a/b/c"].GetType(), Node::Value::TypeUnset);
  EXPECT_TRUE(tree.HasValueOfType("a", Node::Value::TypeNode));
  EXPECT_TRUE(tree.HasValueOfType("a/b", Node::Value::TypeNode));
  EXPECT_TRUE(tree.HasValueOfType("a/b/c", Node::Value::TypeUnset));
  // A path ending in "/" is the nested tree's own value.
  EXPECT_NE(tree["a/"].GetNode(), nullptr);

  tree["x"] = 5;
  // Because x holds an int, "x/y" cannot descend into it, so a write and even a bare lookup both
  // throw KeyNotFound instead of turning x into a tree.
  EXPECT_THROW(tree["x/y"] = "text", Node::KeyNotFound);
  EXPECT_THROW(tree["x/y/z"], Node::KeyNotFound);
  EXPECT_EQ(tree["x"].GetInt(), 5);  // nothing created, nothing changed
  // False because x/y was never created, not because it exists with another type.
  EXPECT_FALSE(tree.HasValueOfType("x/y", Node::Value::TypeUnset));

  // HasValueOfType creates nothing.
  EXPECT_FALSE(tree.HasValueOfType("missing/deeper", Node::Value::TypeUnset));
  // The earlier check of missing/deeper created nothing on the way, so missing itself is still
  // absent.
  EXPECT_FALSE(tree.HasValueOfType("missing", Node::Value::TypeUnset));

  // Assignment replaces value and type; a nested tree may become a value.
  tree["a"] = 0.5f;
  // Assigning a float to a, which held a nested tree, drops that tree, so the path a/b no longer
  // reaches anything.
  EXPECT_EQ(tree["a"].GetType(), Node::Value::TypeFloat);
  EXPECT_FALSE(tree.HasValueOfType("a/b", Node::Value::TypeNode));
}

TEST(NodePaths, FallbackForPerMonitorNames) {
  Node tree;
  tree["ModeWidth"] = 1024;
  tree["ModeWidth1"] = 1280;
  // GetWithFallback returns the first name's value when it exists and the second's otherwise:
  // ModeWidth1 is set, so 1280; ModeWidth2 is not, so ModeWidth's 1024.
  EXPECT_EQ(tree.GetWithFallback("ModeWidth1", "ModeWidth").GetInt(), 1280);
  EXPECT_EQ(tree.GetWithFallback("ModeWidth2", "ModeWidth").GetInt(), 1024);
  // The first lookup leaves an unset entry behind.
  EXPECT_TRUE(tree.HasValueOfType("ModeWidth2", Node::Value::TypeUnset));
  // When neither name is set, the result is an unset value rather than an exception.
  EXPECT_EQ(tree.GetWithFallback("ModeWidth3", "Missing").GetType(), Node::Value::TypeUnset);
}

// Each reader returns its own default (0, false, 0.0f, "" or null) for any other type; for
// example, Value(0.75) gives GetInt 0 and GetBool false, and a bool is stored as an int.
TEST(NodeValues, ReadersGiveDefaultsInsteadOfConverting) {
  struct Case {
    Node::Value value;
    int32_t type;
    int32_t asInt;
    bool asBool;
    float asFloat;
    std::string asString;
  } cases[] = {
      {Node::Value(7), Node::Value::TypeInt, 7, true, 0.0f, ""},
      {Node::Value(0), Node::Value::TypeInt, 0, false, 0.0f, ""},
      {Node::Value(true), Node::Value::TypeInt, 1, true, 0.0f, ""},
      {Node::Value(0.75), Node::Value::TypeFloat, 0, false, 0.75f, ""},
      {Node::Value("de"), Node::Value::TypeString, 0, false, 0.0f, "de"},
      {Node::Value::EmptyString(), Node::Value::TypeString, 0, false, 0.0f, ""},
      {Node::Value::Unset(), Node::Value::TypeUnset, 0, false, 0.0f, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(c.value.GetType(), c.type);
    EXPECT_EQ(c.value.GetInt(), c.asInt);
    EXPECT_EQ(c.value.GetBool(), c.asBool);
    EXPECT_EQ(c.value.GetFloat(), c.asFloat);
    EXPECT_EQ(c.value.GetString(), c.asString);
    EXPECT_EQ(c.value.GetNode(), nullptr);
  }
}

// Copying a whole Node, and assigning one nested tree's value to another name, both give
// independent trees, so a later write through one leaves the other as it was.
TEST(NodeValues, CopiesOwnTheirNestedTrees) {
  Node tree;
  tree["Display/Width"] = 1024;
  Node copy = tree;
  copy["Display/Width"] = 800;
  tree["Other"] = tree["Display"];  // a copied nested tree is a tree of its own
  tree["Other/Width"] = 640;
  EXPECT_EQ(tree["Display/Width"].GetInt(), 1024);
  EXPECT_EQ(copy["Display/Width"].GetInt(), 800);
  EXPECT_EQ(tree["Other/Width"].GetInt(), 640);
  EXPECT_NE(tree["Display"].GetNode(), tree["Other"].GetNode());
}

// The text form: three lines a value, name order, depth first; read back
// through the paths. Numbers keep "." under a decimal-comma locale.
TEST(NodeTextFile, WritesThreeLinesAValueAndReadsThemBack) {
  // Under a locale whose decimal mark is ",", the file must still use "." for the save to read
  // back in any locale.
  DecimalCommaLocale german;
  ASSERT_TRUE(german.Active()) << "no decimal-comma locale could be made";
  char folder[] = "/tmp/bq-node-text-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/settings.txt";
  Node tree;
  tree["Gamma"] = 0.75f;
  tree["Display/Width"] = 1024;
  tree["Display/Name"] = "Main screen";
  tree["Big"] = 1234567.0f;
  tree["Unset"];
  tree["Empty/"];  // a nested tree without values writes nothing
  ASSERT_TRUE(tree.SaveToTextFile(file));
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Each value becomes a path line, a type digit (1 float, 2 int, 3 string) and its text; the
  // unset value and the empty nested tree leave no lines.
  EXPECT_EQ(text.str(), "Big\n1\n1.23457e+06\nDisplay/Name\n3\nMain screen\nDisplay/Width\n2\n1024\nGamma\n1\n0.75\n");

  Node loaded;
  // Loading overlays the tree: names in the file replace existing entries whatever their type, and
  // names absent from the file, like Kept, stay.
  loaded["Gamma"] = 5;  // replaced by the file's value
  loaded["Kept"] = 1;
  ASSERT_TRUE(loaded.LoadFromTextFile(file));
  EXPECT_EQ(loaded["Gamma"].GetFloat(), 0.75f);
  EXPECT_EQ(loaded["Display/Width"].GetInt(), 1024);
  EXPECT_EQ(loaded["Display/Name"].GetString(), "Main screen");
  // 1234567 is written with six significant digits as 1.23457e+06 and reads back as 1234570, hence
  // the approximate comparison.
  EXPECT_FLOAT_EQ(loaded["Big"].GetFloat(), 1234570.0f);
  EXPECT_EQ(loaded["Kept"].GetInt(), 1);
  EXPECT_FALSE(Node().LoadFromTextFile(std::string(folder) + "/missing.txt"));

  // A group that is not a value is skipped; the rest is read.
  std::ofstream(file, std::ios::binary) << "A\n9\nx\nB\n2\n7\n";
  Node partial;
  EXPECT_TRUE(partial.LoadFromTextFile(file));
  EXPECT_FALSE(partial.HasValueOfType("A", Node::Value::TypeString));
  EXPECT_EQ(partial["B"].GetInt(), 7);

  tree.DestroyMap();
  EXPECT_TRUE(tree.GetEntries().empty());
  std::filesystem::remove_all(folder);
}

// The text is a type digit, a colon, a blank and the value; numbers ignore trailing text but need
// at least one digit, and every failing case expects type 4 and the readers' defaults.
TEST(SettingText, ParsesTheRegistryForm) {
  struct Case {
    std::string data;
    bool ok;
    int32_t type;
    int32_t i;
    float f;
    std::string s;
  } cases[] = {
      {"1: 0.750000", true, 1, 0, 0.75f, ""},
      {"1: -2.5e1xyz", true, 1, 0, -25.0f, ""},
      {"1: +3", true, 1, 0, 3.0f, ""},
      {"2: 1024", true, 2, 1024, 0, ""},
      {"2: 0x10", true, 2, 16, 0, ""},
      {"2: 010", true, 2, 8, 0, ""},
      {"2: -7", true, 2, -7, 0, ""},
      {"2: 99999999999", true, 2, INT32_MAX, 0, ""},
      {"3: de", true, 3, 0, 0, "de"},
      {"3:    leading blanks", true, 3, 0, 0, "leading blanks"},
      {"3: before\tafter", true, 3, 0, 0, "before"},
      {"3: ", true, 3, 0, 0, ""},
      {std::string("2: 5\0garbage", 12), true, 2, 5, 0, ""},  // the text ends at a zero byte
      {"0.75", false, 4, 0, 0, ""},                           // no prefix
      {"4: x", false, 4, 0, 0, ""},                           // unknown type
      {"1:0.5", false, 4, 0, 0, ""},                          // no blank after the colon
      {"1: abc", false, 4, 0, 0, ""},                         // not a number
      {"2: ", false, 4, 0, 0, ""},
      {std::string("\x07\x00\x00\x00", 4), false, 4, 0, 0, ""},  // REG_DWORD data
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    Node::Value v;
    EXPECT_EQ(ParseSettingText(c.data, v), c.ok);
    EXPECT_EQ(v.GetType(), c.type);
    EXPECT_EQ(v.GetInt(), c.i);
    EXPECT_FLOAT_EQ(v.GetFloat(), c.f);
    EXPECT_EQ(v.GetString(), c.s);
  }
}

TEST(SettingText, FormatIsTheSameInEveryLocale) {
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  const char* locales[] = {"C", "de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
  for (const char* locale : locales) {
    // Locales that cannot be set here are skipped, so on a machine with only "C" the loop checks a
    // single locale.
    if (!std::setlocale(LC_NUMERIC, locale)) continue;  // not installed here
    SCOPED_TRACE(locale);
    EXPECT_EQ(FormatSettingText(Node::Value(0.75f)), "1: 0.750000");
    EXPECT_EQ(FormatSettingText(Node::Value(-1234.5f)), "1: -1234.500000");
    EXPECT_EQ(FormatSettingText(Node::Value(1024)), "2: 1024");
    EXPECT_EQ(FormatSettingText(Node::Value("de")), "3: de");
    Node::Value v;
    ASSERT_TRUE(ParseSettingText("1: 0.5", v));
    EXPECT_EQ(v.GetFloat(), 0.5f);
  }
  // Restores the numeric locale taken at the start so that later tests run under it; the unset
  // case after it formats as an empty string.
  std::setlocale(LC_NUMERIC, before.c_str());
  EXPECT_EQ(FormatSettingText(Node::Value::Unset()), "");
}

class NodeRegistry : public TempRegistry {};

TEST_F(NodeRegistry, SaveWritesTheSharedFormAndLoadRestoresIt) {
  Node tree;
  tree["Gamma"] = 0.75f;
  tree["Display/Width"] = 1024;
  tree["Language"] = "de";
  tree["a/b/c"];  // only unset values below a: keys without values
  // Each set value is saved as REG_SZ in the setting text form, nested trees become sub-keys, and
  // a tree holding only unset values still gets its keys.
  ASSERT_TRUE(tree.SaveToRegistry(HKEY_LOCAL_MACHINE, kKey));

  const std::string key = kKey;
  std::string bytes;
  DWORD type = 0;
  ASSERT_TRUE(GetRaw(key, "Gamma", bytes, type));
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // Twelve bytes: the eleven characters of "1: 0.750000" plus the terminating zero written with
  // them.
  EXPECT_EQ(bytes, std::string("1: 0.750000\0", 12));  // with the terminating zero
  ASSERT_TRUE(GetRaw(key + "\\Display", "Width", bytes, type));
  EXPECT_EQ(bytes, std::string("2: 1024\0", 8));
  ASSERT_TRUE(GetRaw(key, "Language", bytes, type));
  EXPECT_EQ(bytes, std::string("3: de\0", 6));
  EXPECT_TRUE(KeyExists(key + "\\a\\b"));
  // The unset leaf c gives key a\b but no value named c.
  EXPECT_FALSE(GetRaw(key + "\\a\\b", "c", bytes, type));

  Node loaded;
  ASSERT_TRUE(loaded.LoadFromRegistry(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_EQ(loaded["Gamma"].GetType(), Node::Value::TypeFloat);
  EXPECT_EQ(loaded["Gamma"].GetFloat(), 0.75f);
  EXPECT_EQ(loaded["Display/Width"].GetInt(), 1024);
  EXPECT_EQ(loaded["Language"].GetString(), "de");
  EXPECT_TRUE(loaded.HasValueOfType("a/b", Node::Value::TypeNode));
}

TEST_F(NodeRegistry, SaveAndLoadAreTheSameUnderADecimalCommaLocale) {
  DecimalCommaLocale german;
  ASSERT_TRUE(german.Active()) << "no decimal-comma locale could be made";
  Node tree;
  tree["Gamma"] = 1.25f;
  tree["Volumes/Music"] = -0.5f;
  // 1048576 has seven digits, so a grouping separator from the locale would show up in the stored
  // text; the expected eleven bytes hold none.
  tree["Display/Width"] = 1048576;
  ASSERT_TRUE(tree.SaveToRegistry(HKEY_LOCAL_MACHINE, kKey));
  std::string bytes;
  DWORD type = 0;
  ASSERT_TRUE(GetRaw(kKey, "Gamma", bytes, type));
  EXPECT_EQ(bytes, std::string("1: 1.250000\0", 12));
  ASSERT_TRUE(GetRaw(std::string(kKey) + "\\Display", "Width", bytes, type));
  EXPECT_EQ(bytes, std::string("2: 1048576\0", 11));

  Node loaded;
  ASSERT_TRUE(loaded.LoadFromRegistry(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_EQ(loaded["Gamma"].GetFloat(), 1.25f);
  EXPECT_EQ(loaded["Volumes/Music"].GetFloat(), -0.5f);
  EXPECT_EQ(loaded["Display/Width"].GetInt(), 1048576);
}

TEST_F(NodeRegistry, AValueMovedFromIsUnsetAndSavesAsNothing) {
  Node tree;
  tree["Display/Width"] = 1024;
  tree["Sound/Volume"] = 3;
  tree["Text"] = "kept";
  // Both move construction and move assignment are checked: the moved-from entry becomes unset
  // with no nested tree, and the target takes over the tree.
  Node::Value display = std::move(tree["Display"]);
  Node::Value sound;
  sound = std::move(tree["Sound"]);
  Node::Value text = std::move(tree["Text"]);
  for (const char* name : {"Display", "Sound", "Text"}) {
    EXPECT_EQ(tree[name].GetType(), Node::Value::TypeUnset) << name;
    EXPECT_EQ(tree[name].GetNode(), nullptr) << name;
  }
  ASSERT_NE(display.GetNode(), nullptr);
  EXPECT_EQ((*display.GetNode())["Width"].GetInt(), 1024);
  EXPECT_EQ((*sound.GetNode())["Volume"].GetInt(), 3);
  EXPECT_EQ(text.GetString(), "kept");
  ASSERT_TRUE(tree.SaveToRegistry(HKEY_LOCAL_MACHINE, kKey));
  // Display is unset after the move, so the save writes no sub-key for it.
  EXPECT_FALSE(KeyExists(std::string(kKey) + "\\Display"));
}

// Registry entries that fail to parse, run through a plain value or are too long are skipped and
// logged, and any default under that name stays.
TEST_F(NodeRegistry, LoadOverlaysDefaultsAndSkipsWhatIsNotASetting) {
  const std::string key = kKey;
  PutRaw(key, "B", REG_SZ, std::string("2: 3\0", 5));
  PutRaw(key, "Hex", REG_SZ, "2: 0x10");  // no terminating zero: read whole
  PutRaw(key, "Tabbed", REG_SZ, std::string("3: left\tright\0", 14));
  PutRaw(key, "Gamma", REG_DWORD, std::string("\x07\x00\x00\x00", 4));
  PutRaw(key, "Future", REG_SZ, std::string("4: x\0", 5));
  PutRaw(key, "AppPath", REG_SZ, std::string("/opt/bq\0", 8));
  PutRaw(key, "Broken", REG_SZ, std::string("1: many\0", 8));
  // A 3003-character string is refused as too long even though its text would parse; the log names
  // only the reason, not the value.
  PutRaw(key, "Long", REG_SZ, "3: " + std::string(3000, 'x'));
  // A/Deep would need A to be a tree, but A is the int 1 here, so the entry is skipped and logged
  // by name, and A keeps its 1.
  PutRaw(key, "A/Deep", REG_SZ, std::string("2: 9\0", 5));  // runs through the plain value A
  PutRaw(key, "Sub/Value", REG_SZ, std::string("2: 4\0", 5));

  Node tree;
  tree["A"] = 1;
  tree["B"] = 2;
  tree["Gamma"] = 0.5f;
  tree["Broken"] = 1.5f;
  // The log size taken before the load lets the check below see only this load's reports.
  const size_t logBefore = LogText().size();
  ASSERT_TRUE(tree.LoadFromRegistry(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_EQ(tree["A"].GetInt(), 1);
  EXPECT_EQ(tree["B"].GetInt(), 3);
  EXPECT_EQ(tree["Hex"].GetInt(), 16);
  EXPECT_EQ(tree["Tabbed"].GetString(), "left");
  EXPECT_EQ(tree["Gamma"].GetFloat(), 0.5f);
  EXPECT_EQ(tree["Broken"].GetFloat(), 1.5f);
  EXPECT_EQ(tree["Sub/Value"].GetInt(), 4);  // a name with "/" lands in a nested tree
  EXPECT_FALSE(tree.HasValueOfType("Future", Node::Value::TypeString));
  EXPECT_FALSE(tree.HasValueOfType("AppPath", Node::Value::TypeString));
  EXPECT_FALSE(tree.HasValueOfType("Long", Node::Value::TypeString));

  const std::string log = LogText().substr(logBefore);
  for (const char* skipped : {"\"Gamma\"", "\"Future\"", "\"AppPath\"", "\"Broken\"", "\"A/Deep\"", "too long"})
    EXPECT_NE(log.find(skipped), std::string::npos) << skipped << " in:\n" << log;
}

// An empty string and an unset value are both left out of a save, so the "fr" stored by the first
// save survives the second.
TEST_F(NodeRegistry, EmptyTextKeepsTheStoredValue) {
  Node first;
  first["Language"] = "fr";
  ASSERT_TRUE(first.SaveToRegistry(HKEY_LOCAL_MACHINE, kKey));

  Node second;
  second["Language"] = Node::Value::EmptyString();
  second["Volume"];  // unset: not written either
  ASSERT_TRUE(second.SaveToRegistry(HKEY_LOCAL_MACHINE, kKey));
  std::string bytes;
  DWORD type = 0;
  EXPECT_FALSE(GetRaw(kKey, "Volume", bytes, type));

  Node loaded;
  ASSERT_TRUE(loaded.LoadFromRegistry(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_EQ(loaded["Language"].GetString(), "fr");
}

// Loading replaces by name in both directions: a sub-key replaces a plain value, and a string
// value replaces a nested tree, while nested defaults with no counterpart in the registry stay.
TEST_F(NodeRegistry, LoadReplacesValuesAndNestedTreesByName) {
  const std::string key = kKey;
  PutRaw(key + "\\Display", "Width", REG_SZ, std::string("2: 800\0", 7));
  PutRaw(key, "Mode", REG_SZ, std::string("3: window\0", 10));
  Node tree;
  tree["Display"] = 5;     // a plain value replaced by the sub-key
  tree["Mode/Inner"] = 1;  // a nested tree replaced by the value
  tree["Kept/Inner"] = 2;  // nested defaults survive
  ASSERT_TRUE(tree.LoadFromRegistry(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_EQ(tree["Display/Width"].GetInt(), 800);
  EXPECT_EQ(tree["Mode"].GetString(), "window");
  EXPECT_EQ(tree["Kept/Inner"].GetInt(), 2);
}

// A key that does not exist and a handle that is not an open key both make the call return false
// without touching the tree.
TEST_F(NodeRegistry, MissingKeyOrRootFailsAndKeepsTheTree) {
  Node tree;
  tree["A"] = 1;
  EXPECT_FALSE(tree.LoadFromRegistry(HKEY_LOCAL_MACHINE, "Software\\Nobody\\Here"));
  EXPECT_EQ(tree["A"].GetInt(), 1);
  HKEY bogus = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234));
  EXPECT_FALSE(tree.SaveToRegistry(bogus, "x"));
  EXPECT_FALSE(tree.LoadFromRegistry(bogus, "x"));
}

}  // namespace
