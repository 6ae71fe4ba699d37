// The tuning panel's keys, filter, saving with backups and style, on a small
// tree loaded from tuning text.
#include "../../decimal_comma_locale.h"
#include "../Tuning/tuning_test_kit.h"

#include <windows.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

using namespace tuning_test;
using TC = TuningControl;

namespace {

// A folder under the temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/bq-panel-XXXXXX";
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary folder";
    m_Path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_Path, ec);
  }
  std::string File(const std::string& name) const { return m_Path + "/" + name; }
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(File(name), std::ios::binary) << bytes;
    return File(name);
  }

 private:
  std::string m_Path;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Ctrl and Shift as the panel sees them.
bool g_Ctrl = false;
bool g_Shift = false;
int16_t FakeKeyState(int32_t vk) {
  if (vk == VK_CONTROL) return g_Ctrl ? -128 : 0;
  if (vk == VK_SHIFT) return g_Shift ? -128 : 0;
  return 0;
}

// The program reads every leaf, so all are saved without "#".
void MarkAllRead(TC& control) {
  for (const std::string& path : LeafPaths(control.GetRoot())) {
    for (auto& value : control.GetNodeLocator().GetNode(path)->GetValues()) value->GetValuePtr();
  }
}

constexpr const char* kTree =
    "Tuning.EnableDraw 1 (bool)\n"
    "Tuning.EnableBackground 0 (bool)\n"
    "Scene.Speed 0.5 0.01 <0, 1>\n"
    "Scene.Count 3 (int)\n"
    "Scene.Mode 1 {Low = 1} {High = 2} {Max = 5}\n"
    "Scene.List[] 1; 2; 3\n"
    "Colors.Path.r 0.7\n"
    "(Scene.Speed)\n";

// Lines after loading: 0 root, 1 Tuning (closed), 2 Scene (open), 3 Speed,
// 4 Count, 5 Mode, 6 List (closed), 7 Colors (closed).
class TuningPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Ctrl = g_Shift = false;
    TC::SetKeyStateReader(&FakeKeyState);
    ASSERT_TRUE(control.LoadFromFile(folder.Write("tree.txt", kTree).c_str(), 1));
    MarkAllRead(control);
    control.SetChangeHandler(&handler);
  }
  void TearDown() override { TC::SetKeyStateReader(nullptr); }

  void Press(std::initializer_list<int32_t> keys) {
    for (int32_t key : keys) control.OnKey(key);
  }
  void CtrlPress(std::initializer_list<int32_t> keys) {
    g_Ctrl = true;
    Press(keys);
    g_Ctrl = false;
  }
  void ShiftPress(std::initializer_list<int32_t> keys) {
    g_Shift = true;
    Press(keys);
    g_Shift = false;
  }
  TC::CLeaf& Leaf(const std::string& path) { return *TC::FindLeafByPath(control.GetRoot(), P(path)); }
  float Value(const std::string& path, int i = 0) { return Leaf(path).GetValue(i)->GetFloat(); }
  std::vector<float> Values(const std::string& path) {
    std::vector<float> out;
    for (size_t i = 0; i < Leaf(path).GetValueCount(); ++i) out.push_back(Value(path, static_cast<int>(i)));
    return out;
  }
  std::string CursorPath() const { return control.GetCursorTarget().m_Path; }
  int32_t CursorElement() const { return control.GetCursorTarget().m_Element; }

  TempFolder folder;
  TC control;
  std::vector<Event> events;
  RecordingChangeHandler handler{events};
};

TEST_F(TuningPanel, OnlyXWorksWhileDrawingIsOff) {
  *control.GetValuePtr("Tuning.EnableDraw") = 0;
  Press({'A', 'W', VK_F5});
  EXPECT_EQ(CursorPath(), "Scene.Speed");
  EXPECT_FLOAT_EQ(Value("Scene.Speed"), 0.5f);
  EXPECT_TRUE(events.empty());
  Press({'X'});
  EXPECT_FLOAT_EQ(Value("Tuning.EnableDraw"), 1.0f);
  EXPECT_EQ(events, (std::vector<Event>{{"handler", "Tuning.EnableDraw", {1}}}));
  Press({'A'});
  EXPECT_EQ(CursorPath(), "Scene.Count");
  // Z flips the background switch without telling anyone.
  Press({'Z'});
  EXPECT_FLOAT_EQ(Value("Tuning.EnableBackground"), 1.0f);
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(TuningPanel, CursorMovesOverShownLinesAndBranchesOpenAndClose) {
  EXPECT_EQ(control.GetCursorLine(), 3);
  Press({'Q', 'Q', 'Q', 'Q', 'Q'});
  EXPECT_EQ(control.GetCursorLine(), 0);
  EXPECT_EQ(CursorPath(), "");
  Press({'A'});
  EXPECT_EQ(CursorPath(), "Tuning");
  Press({VK_TAB, 'A'});  // opens Tuning
  EXPECT_EQ(CursorPath(), "Tuning.EnableDraw");
  for (int i = 0; i < 20; ++i) Press({'A'});
  EXPECT_EQ(CursorPath(), "Colors");
  EXPECT_EQ(control.GetCursorLine(), control.GetRoot().GetLineCount() - 1);
  Press({VK_TAB, 'A', VK_TAB, 'A'});  // opens Colors and Colors.Path
  EXPECT_EQ(CursorPath(), "Colors.Path.r");
  // Tab on a plain leaf does nothing.
  const int32_t lines = control.GetRoot().GetLineCount();
  Press({VK_TAB});
  EXPECT_EQ(control.GetRoot().GetLineCount(), lines);
  Press({VK_F6});
  EXPECT_EQ(control.GetCursorLine(), 0);
  EXPECT_EQ(control.GetRoot().GetLineCount(), 4);  // the root stays open
  Press({VK_F5});
  EXPECT_EQ(control.GetRoot().GetLineCount(), 1 + 3 + 8 + 3);
  EXPECT_TRUE(events.empty());
}

TEST_F(TuningPanel, StepsStepSizesTypedValuesAndNames) {
  Press({'W'});
  EXPECT_NEAR(Value("Scene.Speed"), 0.51f, 1e-6);
  Press({'S', 'S', 'E', 'W'});
  EXPECT_NEAR(Value("Scene.Speed"), 0.59f, 1e-6);
  Press({'W', 'W', 'W', 'W', 'W'});  // clamped at the upper bound
  EXPECT_FLOAT_EQ(Value("Scene.Speed"), 1.0f);
  EXPECT_EQ(Leaf("Scene.Speed").GetDesc().m_StepExponent, -1);
  ASSERT_EQ(events.size(), 9u);
  EXPECT_EQ(events.back(), (Event{"handler", "Scene.Speed", {1.0f}}));

  // Typing shows the text until Enter commits it; bounds still hold.
  Press({VK_OEM_MINUS, '2', VK_OEM_PERIOD, '5'});
  EXPECT_EQ(Leaf("Scene.Speed").GetValue(0)->ValueToText(), "-2.5");
  EXPECT_FLOAT_EQ(Value("Scene.Speed"), 1.0f);
  Press({VK_RETURN});
  EXPECT_FLOAT_EQ(Value("Scene.Speed"), 0.0f);

  // Int leaves keep a whole step; D below 0 stays at 0.
  Press({'A', 'D', 'W', VK_SUBTRACT, '1', '2', VK_RETURN});
  EXPECT_EQ(Leaf("Scene.Count").GetDesc().m_StepExponent, 0);
  EXPECT_FLOAT_EQ(Value("Scene.Count"), -12.0f);
  EXPECT_EQ(events.back(), (Event{"handler", "Scene.Count", {-12.0f}}));
  Press({'N'});  // no names: stays off
  EXPECT_FALSE(Leaf("Scene.Count").IsNamedShown(0));

  // Named values step from name to name, round the list.
  Press({'A'});
  EXPECT_TRUE(Leaf("Scene.Mode").IsNamedShown(0));
  Press({'W', 'W'});
  EXPECT_EQ(Leaf("Scene.Mode").GetValue(0)->ValueToText(), "Max");
  Press({'W'});
  EXPECT_EQ(Leaf("Scene.Mode").GetValue(0)->ValueToText(), "Low");
  Press({'N', 'W'});
  EXPECT_FLOAT_EQ(Value("Scene.Mode"), 2.0f);
  EXPECT_EQ(Leaf("Scene.Mode").GetValue(0)->ValueToText(), "2.0000000000");
  EXPECT_TRUE(control.IsModified());
}

TEST_F(TuningPanel, ArrayValuesAreInsertedAndRemoved) {
  Press({'A', 'A', 'A'});
  ASSERT_EQ(CursorPath(), "Scene.List");
  ASSERT_EQ(CursorElement(), -1);
  // On the closed leaf's own line neither stepping nor inserting acts.
  Press({'W', VK_ADD});
  EXPECT_EQ(Values("Scene.List"), (std::vector<float>{1, 2, 3}));
  EXPECT_TRUE(events.empty());

  Press({VK_TAB, VK_ADD});  // open, then a new first value
  EXPECT_EQ(Values("Scene.List"), (std::vector<float>{0, 1, 2, 3}));
  EXPECT_EQ(CursorElement(), 0);
  EXPECT_EQ(events, (std::vector<Event>{{"handler", "Scene.List", {0}}}));
  Press({'A', 'W', VK_ADD});  // value 1 becomes 2, then a value after it
  EXPECT_EQ(Values("Scene.List"), (std::vector<float>{0, 2, 0, 2, 3}));
  EXPECT_EQ(CursorElement(), 2);

  ShiftPress({VK_DELETE, VK_DELETE});
  EXPECT_EQ(Values("Scene.List"), (std::vector<float>{0, 2, 3}));
  EXPECT_EQ(CursorElement(), 2);
  ShiftPress({'Q'});  // nothing but Delete acts with Shift
  EXPECT_EQ(CursorElement(), 2);
  // Removing the last line's value leaves the cursor line where it was,
  // which is now the next node's.
  ShiftPress({VK_DELETE});
  EXPECT_EQ(Values("Scene.List"), (std::vector<float>{0, 2}));
  EXPECT_EQ(CursorPath(), "Colors");
  Press({'Q', 'Q'});
  ShiftPress({VK_DELETE});
  EXPECT_EQ(Values("Scene.List"), (std::vector<float>{2}));
  EXPECT_EQ(CursorElement(), 0);
  events.clear();
  // The only value stays, yet the edit is still told.
  ShiftPress({VK_DELETE});
  EXPECT_EQ(Values("Scene.List"), (std::vector<float>{2}));
  EXPECT_EQ(events, (std::vector<Event>{{"handler", "Scene.List", {2}}}));
}

TEST_F(TuningPanel, ShiftDeleteMarksNodesUnusedAndSavesThemWithHash) {
  Press({'Q'});
  ASSERT_EQ(CursorPath(), "Scene");
  ShiftPress({VK_DELETE});
  for (const char* path : {"Scene.Speed", "Scene.Count", "Scene.Mode", "Scene.List"}) {
    EXPECT_TRUE(Leaf(path).IsUnused()) << path;
  }
  // The branch is gone from the panel; the cursor stands on what follows.
  EXPECT_EQ(CursorPath(), "Colors");
  const std::string file = folder.File("values.txt");
  ASSERT_TRUE(control.SaveToFile(file.c_str()));
  const std::string text = ReadAll(file);
  EXPECT_NE(text.find("#Scene.Speed 0.5000000000 0.0099999998 <0.0000000000, 1.0000000000>\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.rfind("Tuning.EnableDraw 1.0000000000 (bool)\n", 0), 0u) << text;
  EXPECT_NE(text.find("\n(Colors) \n"), std::string::npos) << text;
}

TEST(TuningFilter, GrammarTakesWordsUpToTheFirstMisfit) {
  const struct {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},          {".", {}},           {"COL", {"COL"}},        {"COL.", {"COL"}},
      {"COL.PA", {"COL", "PA"}}, {"..A", {"A"}}, {" A . B_1 ", {"A", "B_1"}}, {"A B.C", {"A"}},
      {"A-B.C", {"A"}},  {"a.7", {"a", "7"}},
  };
  for (const auto& c : cases) EXPECT_EQ(TC::ParseFilterWords(c.text), c.words) << c.text;
  TC control;
  control.SetFilter("X.Y");
  EXPECT_EQ(control.GetVisibleFilter().m_Words, (std::vector<std::string>{"X", "Y"}));
}

TEST_F(TuningPanel, CtrlTypesTheFilterThatHidesLeaves) {
  CtrlPress({'C', 'O', 'L', VK_OEM_PERIOD, 'P', 'A', VK_TAB});
  EXPECT_EQ(control.GetVisibleFilter().GetText(), "COL.PA");
  EXPECT_EQ(control.GetVisibleFilter().m_Words, (std::vector<std::string>{"COL", "PA"}));
  EXPECT_FALSE(Leaf("Scene.Speed").IsEnabled());
  EXPECT_TRUE(Leaf("Colors.Path.r").IsEnabled());
  EXPECT_EQ(control.GetRoot().GetLineCount(), 3);  // root, Colors (shown open), Path
  // While COL alone hid everything else the cursor fell back to line 1.
  EXPECT_EQ(CursorPath(), "Colors");

  Press({VK_BACK, VK_BACK});
  EXPECT_EQ(control.GetVisibleFilter().GetText(), "COL.");
  EXPECT_EQ(control.GetVisibleFilter().m_Words, (std::vector<std::string>{"COL"}));
  EXPECT_TRUE(Leaf("Colors.Path.r").IsEnabled());
  EXPECT_FALSE(Leaf("Tuning.EnableDraw").IsEnabled());

  Press({VK_DELETE});
  EXPECT_EQ(control.GetVisibleFilter().GetText(), "");
  for (const std::string& path : LeafPaths(control.GetRoot())) EXPECT_TRUE(Leaf(path).IsEnabled()) << path;

  // Numpad digits and F keys have lower-case letter codes; minus types "_".
  CtrlPress({VK_NUMPAD1, VK_OEM_MINUS, VK_F5, '7', VK_RETURN});
  EXPECT_EQ(control.GetVisibleFilter().GetText(), "a_t7");
  Press({VK_DELETE});
  // A text of dots holds no word and is emptied.
  CtrlPress({VK_OEM_PERIOD});
  EXPECT_EQ(control.GetVisibleFilter().GetText(), "");
  EXPECT_TRUE(events.empty());
}

TEST_F(TuningPanel, DeleteAfterFilteringPutsTheCursorBackOnItsPath) {
  Press({'A', 'A', 'A', VK_TAB, 'A', 'A'});  // Scene.List[1]
  ASSERT_EQ(CursorPath(), "Scene.List");
  ASSERT_EQ(CursorElement(), 1);
  // The shorter tree moves the cursor to its last line, List[2].
  CtrlPress({'L', 'I', 'S'});
  EXPECT_EQ(control.GetRoot().GetLineCount(), 1 + 1 + 1 + 3);
  EXPECT_EQ(control.GetCursorLine(), 5);
  EXPECT_EQ(CursorElement(), 2);
  // Clearing the filter finds that value's line in the whole tree again.
  Press({VK_DELETE});
  EXPECT_EQ(CursorPath(), "Scene.List");
  EXPECT_EQ(CursorElement(), 2);
  EXPECT_EQ(control.GetCursorLine(), 9);
}

TEST_F(TuningPanel, SavedTextLoadsBackToTheSameTreeAndCursor) {
  Press({'W', 'A', 'A', 'A', VK_TAB, VK_ADD, '7', VK_RETURN});
  const std::string file = folder.File("values.txt");
  ASSERT_TRUE(control.SaveToFile(file.c_str()));
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
  EXPECT_FALSE(std::filesystem::exists(file + ".bak1"));  // nothing was there before

  TC reloaded;
  ASSERT_TRUE(reloaded.LoadFromFile(file.c_str(), 1));
  // A value added on the panel is not read by the program yet, so the leaf
  // was saved with "#"; once the program reads it both trees agree.
  MarkAllRead(reloaded);
  MarkAllRead(control);
  EXPECT_EQ(WriteTree(reloaded.GetRoot()), WriteTree(control.GetRoot()));
  EXPECT_EQ(reloaded.GetCursorTarget().m_Path, "Scene.List");
  const TC::CLeaf* list = TC::FindLeafByPath(reloaded.GetRoot(), P("Scene.List"));
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->IsExpanded());
  EXPECT_FLOAT_EQ(list->GetValue(0)->GetFloat(), 7.0f);
  EXPECT_FLOAT_EQ(TC::FindLeafByPath(reloaded.GetRoot(), P("Scene.Speed"))->GetValue(0)->GetFloat(), 0.51f);
}

// Once the process locale writes "0,5" (the dialog toolkit sets it from the
// environment), a save still writes what a load reads: values, steps,
// bounds and named values survive the round trip.
TEST_F(TuningPanel, SaveAndLoadAreTheSameUnderADecimalCommaLocale) {
  DecimalCommaLocale german;
  ASSERT_TRUE(german.Active()) << "no decimal-comma locale could be made";
  TC source;
  ASSERT_TRUE(source.LoadFromFile(folder.Write("fractions.txt",
                                               "A.Speed 0.25 0.01 <-0.5, 1.5>\n"
                                               "A.Mode 0.5 {Half = 0.5} {Most = 0.75}\n"
                                               "A.List[] 1.5; -2.25 0.1 <-3, >\n")
                                      .c_str(),
                                  1));
  MarkAllRead(source);
  const std::string file = folder.File("values.txt");
  ASSERT_TRUE(source.SaveToFile(file.c_str()));
  EXPECT_FALSE(std::regex_search(ReadAll(file), std::regex("[0-9],[0-9]"))) << ReadAll(file);

  LogCapture log;
  TC reloaded;
  ASSERT_TRUE(reloaded.LoadFromFile(file.c_str(), 1));
  EXPECT_EQ(log.Text(), "");
  MarkAllRead(reloaded);
  EXPECT_EQ(WriteTree(reloaded.GetRoot()), WriteTree(source.GetRoot()));
  const TC::CLeafDesc& speed = TC::FindLeafByPath(reloaded.GetRoot(), P("A.Speed"))->GetDesc();
  EXPECT_TRUE(speed.m_HasMin && speed.m_HasMax);
  EXPECT_FLOAT_EQ(speed.m_Min, -0.5f);
  EXPECT_FLOAT_EQ(speed.m_Max, 1.5f);
  EXPECT_EQ(speed.m_StepExponent, -2);
  const TC::CLeaf* mode = TC::FindLeafByPath(reloaded.GetRoot(), P("A.Mode"));
  ASSERT_EQ(mode->GetDesc().m_NamedValues.size(), 2u);
  EXPECT_FLOAT_EQ(mode->GetDesc().m_NamedValues[1].m_Value, 0.75f);
  EXPECT_FLOAT_EQ(mode->GetValue(0)->GetFloat(), 0.5f);
  const TC::CLeaf* list = TC::FindLeafByPath(reloaded.GetRoot(), P("A.List"));
  ASSERT_EQ(list->GetValueCount(), 2u);
  EXPECT_FLOAT_EQ(list->GetValue(1)->GetFloat(), -2.25f);
}

// A tuning file past the size limit is not read, and says so; with a
// built-in text to fall back on, that is loaded instead.
TEST_F(TuningPanel, OversizedTuningFilesAreRefused) {
  const std::string file = folder.Write("huge.txt", "Scene.Speed 0.9\n" + std::string(TC::kMaxTextBytes, '\n'));
  LogCapture log;
  TC fresh;
  EXPECT_FALSE(fresh.LoadFromFile(file.c_str(), 1));
  EXPECT_EQ(log.Text(), "ERROR: File '" + file + "' is larger than 4194304 bytes, not loaded\n");
  EXPECT_EQ(TC::FindLeafByPath(fresh.GetRoot(), P("Scene.Speed")), nullptr);
  EXPECT_FALSE(control.LoadFromFile(file.c_str(), 1));
  EXPECT_FLOAT_EQ(Value("Scene.Speed"), 0.5f);  // what was loaded before stays
}

TEST_F(TuningPanel, SavesKeepFiveRotatingBackups) {
  const std::string file = folder.File("values.txt");
  auto save = [&](int n) {
    *control.GetValuePtr("Scene.Count") = static_cast<float>(n);
    ASSERT_TRUE(control.SaveToFile(file.c_str()));
  };
  auto countIn = [](const std::string& path) {
    const std::string text = ReadAll(path);
    const size_t at = text.find("Scene.Count ");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 12);
  };
  for (int n = 1; n <= 3; ++n) save(n);
  EXPECT_EQ(countIn(file), 3);
  EXPECT_EQ(countIn(file + ".bak1"), 2);
  EXPECT_EQ(countIn(file + ".bak2"), 1);
  EXPECT_FALSE(std::filesystem::exists(file + ".bak3"));

  for (int n = 4; n <= 8; ++n) save(n);
  EXPECT_EQ(countIn(file), 8);
  for (int b = 1; b <= 5; ++b) EXPECT_EQ(countIn(file + ".bak" + std::to_string(b)), 8 - b) << b;
  EXPECT_FALSE(std::filesystem::exists(file + ".bak6"));
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
}

TEST_F(TuningPanel, AFailedSaveLeavesTheFileAndItsBackupsAlone) {
  const std::string file = folder.Write("values.txt", "previous\n");
  folder.Write("values.txt.bak1", "older\n");

  // The temporary file cannot be created.
  std::filesystem::create_directory(file + ".tmp");
  EXPECT_FALSE(control.SaveToFile(file.c_str()));
  std::filesystem::remove(file + ".tmp");
  EXPECT_FALSE(control.SaveToFile(nullptr));

  // The disk fills while the new text is written (a file-size limit in a
  // child process stands for it).
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(control.SaveToFile(file.c_str()) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the short write was reported as saved";

  EXPECT_EQ(ReadAll(file), "previous\n");
  EXPECT_EQ(ReadAll(file + ".bak1"), "older\n");
  EXPECT_FALSE(std::filesystem::exists(file + ".bak2"));
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));

  // A stale temporary file from an interrupted save is simply replaced.
  folder.Write("values.txt.tmp", "half a");
  ASSERT_TRUE(control.SaveToFile(file.c_str()));
  EXPECT_EQ(ReadAll(file + ".bak1"), "previous\n");
  EXPECT_EQ(ReadAll(file + ".bak2"), "older\n");
  EXPECT_NE(ReadAll(file).find("Scene.Speed"), std::string::npos);
}

TEST(TuningPanelStyle, ReadFromLeavesUnderThePrefix) {
  TC control;
  TC::CStructLoader& loader = control.GetLoader();
  for (const char* line : {"P.Colors.ActiveAdd.r 0.79", "P.Colors.Leaves.g 0.6", "P.Colors.Path.b 0.25",
                           "P.EnableBackground 1 (bool)", "P.BackgroundDispl.x 3", "P.BackgroundDispl.y 5",
                           "P.TabShift 15.7", "P.Pos.x 10", "P.Pos.y 240", "P.ShowedParametersDispl -7.9"}) {
    ASSERT_TRUE(loader.ParseLine(line, 1)) << line;
  }
  const TC::CPanelStyle style = control.ReadPanelStyle("P");
  EXPECT_EQ(style.m_ActiveAdd, (TC::Colour{0.79f, 0, 0, 1}));
  EXPECT_EQ(style.m_Leaves, (TC::Colour{0, 0.6f, 0, 1}));
  EXPECT_EQ(style.m_Path, (TC::Colour{0, 0, 0.25f, 1}));
  EXPECT_EQ(style.m_Branches, (TC::Colour{0, 0, 0, 1}));
  EXPECT_TRUE(style.m_EnableBackground);
  EXPECT_FLOAT_EQ(style.m_BackgroundDispl[0], 3);
  EXPECT_FLOAT_EQ(style.m_BackgroundDispl[1], 5);
  EXPECT_EQ(style.m_TabShift, 15);
  EXPECT_FLOAT_EQ(style.m_FontScale, 1);  // created with its default
  EXPECT_FLOAT_EQ(style.m_Pos[0], 10);
  EXPECT_FLOAT_EQ(style.m_Pos[1], 240);
  EXPECT_EQ(style.m_ShowedParametersDispl, -7);
  // Missing leaves are created (0) and marked used.
  EXPECT_TRUE(control.HasValue("P.Colors.Filter.g"));
  EXPECT_TRUE(control.HasValue("P.FontScale"));

  const TC::Colour base{0.5f, 0.1f, 0.9f, 0.3f};
  EXPECT_EQ(TC::ActiveColour(base, style, false), base);
  const TC::Colour lit = TC::ActiveColour(base, style, true);
  EXPECT_FLOAT_EQ(lit[0], 1.0f);
  EXPECT_FLOAT_EQ(lit[1], 0.1f);
  EXPECT_FLOAT_EQ(lit[3], 1.0f);
}

}  // namespace
