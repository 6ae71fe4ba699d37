// Lua expansion of effect text: splitting, running blocks in a fresh state,
// the program's globals, libraries from storage, and what Lua may not reach.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "LuaMetaText.h"
#include "effects_test_kit.h"

namespace fxtest {
namespace {

// Each test gets its own library storage, Lua state and meta text. SetUp wires the state to
// libraries_ the way the catalogue does, so require() looks only in this storage.
class LuaMetaTextTest : public ::testing::Test {
 protected:
  void SetUp() override { SetUpLuaState(lua_, &libraries_); }
  // The library storage and the instruction budget are process-wide settings. Resetting them stops
  // later tests from seeing libraries_ after this fixture is destroyed, or seeing a budget left by
  // one test; the last test shows that a budget of 0 means the default.
  void TearDown() override {
    SetLuaLibraryStorage(nullptr);
    SetLuaInstructionBudget(0);
  }

  // Splits and expands text with the variables; returns the generated text.
  std::string Expand(const std::string& text, const LuaVariableMap& variables = {}) {
    // The steps run in this order: state, source, Split, then Update. Update's result carries the
    // joined output in generatedText.
    meta_.SetLuaState(&lua_);
    meta_.SetSource(text.data(), text.size());
    meta_.Split();
    return meta_.Update(variables).generatedText;
  }

  // Members are destroyed in reverse order: meta_ first, then lua_, then libraries_.
  ListStorage libraries_;
  CLuaState lua_;
  CLuaMetaText meta_;
};

TEST_F(LuaMetaTextTest, PlainPartsAndBlockOutputsJoinInOrder) {
  struct Case {
    const char* source;
    const char* generated;
  };
  // print joins its arguments with no separator ("12") and turns a lone \n into \r\n. A "<lua>"
  // printed from inside a block comes out as text, and an empty block adds nothing. An unclosed
  // <lua> or a stray </lua> stays plain text.
  const Case cases[] = {
      {"a<lua>print('x')</lua>b", "axb"},
      {"<lua>print(1, 2)</lua>", "12"},
      {"<lua>print('p\\nq')</lua>", "p\r\nq"},
      {"<lua>print('\\nr\\r\\ns')</lua>", "\r\nr\r\ns"},
      {"x<lua>print('<lua>')</lua>y<lua></lua>z", "x<lua>yz"},
      {"a<lua>print(1)", "a<lua>print(1)"},
      {"a</lua>b<lua>print(2)</lua>", "a</lua>b2"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Expand(c.source), c.generated) << c.source;
    EXPECT_TRUE(meta_.IsUpToDate());
  }
  // For "a", block, "b", block, there are two plain parts (no empty part after the final </lua>)
  // and four order entries. The fourth entry is the second block.
  Expand("a<lua>print(1)</lua>b<lua>print(2)</lua>");
  ASSERT_EQ(meta_.GetPlainParts().size(), 2u);
  ASSERT_EQ(meta_.GetBlocks().size(), 2u);
  EXPECT_EQ(meta_.GetBlocks()[1].code, "print(2)");
  EXPECT_EQ(meta_.GetOrder().size(), 4u);
  EXPECT_EQ(meta_.GetOrder()[3].isLua, 1);
}

TEST_F(LuaMetaTextTest, TextWithoutBlocksLeavesTheStateAlone) {
  // A global planted in the fixture's own state lets the test check that text without blocks
  // neither replaces nor resets that state.
  lua_pushnumber(lua_.GetState(), 7);
  lua_setfield(lua_.GetState(), LUA_GLOBALSINDEX, "marker");
  lua_State* before = lua_.GetState();

  EXPECT_EQ(Expand("no blocks\nhere"), "no blocks\nhere");
  EXPECT_FALSE(meta_.HasLuaBlocks());
  ASSERT_EQ(lua_.GetState(), before);
  lua_getfield(before, LUA_GLOBALSINDEX, "marker");
  EXPECT_EQ(lua_tonumber(before, -1), 7);
  // Pops the value that lua_getfield pushed, so the stack is empty again.
  lua_settop(before, 0);

  // A text with a block runs in a fresh state: the global is gone.
  EXPECT_EQ(Expand("<lua>print(type(marker))</lua>"), "nil");
}

TEST_F(LuaMetaTextTest, EveryUpdateStartsFromAFreshState) {
  Expand("<lua>counter = (counter or 0) + 1 print(counter)</lua>");
  // A second Update on the same split text prints 1, not 2, because the global set by the first
  // run is gone.
  EXPECT_EQ(meta_.Update({}).generatedText, "1");
}

TEST_F(LuaMetaTextTest, VariablesReadTheCallersValuesAndMissingNamesReadZero) {
  const uint32_t specular = 40, allOnes = 0xFFFFFFFFu;
  // 0xFFFFFFFF reads back as -1, so the values are read as signed 32-bit numbers. A null pointer
  // reads 0, and a name not in the map also reads 0 whether it is reached with a dot or with
  // brackets.
  const LuaVariableMap variables = {{"SpecularPow", &specular}, {"Mask", &allOnes}, {"Unset", nullptr}};
  EXPECT_EQ(Expand("<lua>print(Variable.SpecularPow, ',', Variable.Mask, ',', Variable.Unset, ',', "
                   "Variable.Missing, ',', Variable['Other'], ',', tostring(__variable_index ~= nil))</lua>",
                   variables),
            "40,-1,0,0,0,true");
  EXPECT_EQ(GetMissingLuaVariables(), (std::set<std::string>{"Missing", "Other"}));

  // Each run collects its own missing names.
  EXPECT_EQ(meta_.Update(variables).missingNames.size(), 2u);
  // A run that uses only known names leaves the missing set empty, so the set is not carried over
  // from earlier runs.
  Expand("<lua>print(Variable.SpecularPow)</lua>", variables);
  EXPECT_TRUE(GetMissingLuaVariables().empty());
}

TEST_F(LuaMetaTextTest, AFailingBlockIsLoggedWithItsCodeAndKeepsWhatItPrinted) {
  LogWatch log;
  // print({}) raises an error, so 'after' never prints, but 'before' is kept. The second block
  // does not compile and adds nothing. The plain parts a, b and c all survive.
  EXPECT_EQ(Expand("a<lua>print('before') print({}) print('after')</lua>b<lua>this is not lua</lua>c"),
            "abeforebc");
  const std::string text = log.Text();
  EXPECT_NE(text.find("Error CLuaMetaText::Update in block:\n"), std::string::npos);
  EXPECT_NE(text.find("incorrect argument"), std::string::npos);
  EXPECT_NE(text.find("this is not lua\n"), std::string::npos);
  EXPECT_NE(text.find("Error message: "), std::string::npos);
}

TEST_F(LuaMetaTextTest, PrintToLogNamesTheSourceAndBlock) {
  LogWatch log;
  SetLuaSourceName("Effects/Bump.xml");
  // The first block is empty, so the PrintToLog call sits in block 1, which is the number in
  // parentheses. Each argument is followed by a space, and the line ends in a newline.
  Expand("<lua></lua><lua>PrintToLog('hello', 3)</lua>");
  EXPECT_TRUE(log.Has("Effects/Bump.xml(1) - hello \n")) << log.Text();
  EXPECT_TRUE(log.Has("Effects/Bump.xml(1) - 3 \n")) << log.Text();
}

TEST_F(LuaMetaTextTest, RequireRunsEachLibraryOncePerUpdateFromStorage) {
  // 'BumpVS' reaches this upper-case name through the "?.lua" pattern and reaches "BumpVS" through
  // "?". The two 'Wrong' files must not match, so the dot is taken literally and the whole name
  // has to match.
  libraries_.Add("BUMPVS.LUA", "LibRuns = (LibRuns or 0) + 1 function Twice(x) return x * 2 end");
  libraries_.Add("BumpVS", "Plain = 'plain'");
  libraries_.Add("BumpVSxlua", "Wrong = 1");
  libraries_.Add("BumpVS.lua.old", "Wrong = 1");
  const std::string text =
      "<lua>require('BumpVS') require('BumpVS')</lua><lua>require('BumpVS') print(LibRuns, Twice(21), Plain, "
      "type(Wrong))</lua>";
  // Three requires over two blocks still run the library once (LibRuns 1). Twice(21) gives 42,
  // Plain gives 'plain' and Wrong stays unset: "1" + "42" + "plain" + "nil".
  EXPECT_EQ(Expand(text), "142plainnil");
  // The next update loads the libraries again into its fresh state.
  EXPECT_EQ(meta_.Update({}).generatedText, "142plainnil");
}

TEST_F(LuaMetaTextTest, RequireTakesOnlyPlainNamesAndLogsBrokenLibraries) {
  libraries_.Add("evil.lua", "Evil = 1");
  libraries_.Add("Broken.lua", "this does not compile");
  LogWatch log;
  // Names with dots or slashes are refused or find nothing, so evil.lua never runs and Evil stays
  // nil. A library that fails to compile is logged with its file name.
  EXPECT_EQ(Expand("<lua>require('.*') require('e..l') require('../evil') require('Broken') print(type(Evil))</lua>"),
            "nil");
  EXPECT_TRUE(log.Has("library name '.*' refused")) << log.Text();
  EXPECT_TRUE(log.Has("library name '../evil' refused")) << log.Text();
  EXPECT_TRUE(log.Has("Error LoadLuaLibraries in file 'Broken.lua' = 1 \n")) << log.Text();
  // Every file that require opened, including the broken one, has been closed again.
  EXPECT_TRUE(libraries_.open.empty());

  // A table argument is a Lua error in the requiring block.
  LogWatch log2;
  // 'x' printed before the bad require is kept in the output.
  EXPECT_EQ(Expand("<lua>print('x') require({})</lua>"), "x");
  EXPECT_TRUE(log2.Has("incorrect argument"));
}

TEST_F(LuaMetaTextTest, NothingReachesOutsideTheProcess) {
  // Ten entries that reach files, the environment or the process are removed. Time, clock, string,
  // math and table functions stay available.
  EXPECT_EQ(Expand("<lua>print(type(os.execute), type(os.remove), type(os.rename), type(os.exit), "
                   "type(os.getenv), type(os.tmpname), type(dofile), type(loadfile), type(io), type(package), "
                   "type(os.time), type(os.clock), type(string.format), type(math.floor), type(table.concat))</lua>"),
            "nilnilnilnilnilnilnilnilnilnilfunctionfunctionfunctionfunctionfunction");
}

TEST_F(LuaMetaTextTest, SetlocaleAndCompiledChunksAreOutOfReach) {
  EXPECT_EQ(Expand("<lua>print(type(os.setlocale))</lua>"), "nil");
  // Text chunks still load; a compiled chunk (string.dump's output) does not,
  // whichever loader or mode is asked for.
  EXPECT_EQ(Expand("<lua>print(loadstring('return 1+1')(), load('return 2*2')())</lua>"), "24");
  // string.dump makes a compiled chunk. Every loader returns nil for it, whatever mode argument is
  // passed.
  EXPECT_EQ(Expand("<lua>local f = string.dump(function() return 7 end) "
                   "print(type(loadstring(f)), type(load(f)), type(loadstring(f, 'x', 'b')), "
                   "type(load(f, 'x', 'bt')))</lua>"),
            "nilnilnilnil");
  // A block whose own text is a compiled chunk is refused.
  LogWatch log;
  // Only the plain parts "a" and "b" reach the output; the block is refused and logged.
  EXPECT_EQ(Expand(std::string("a<lua>\x1bLJ\x02</lua>b")), "ab");
  EXPECT_TRUE(log.Has("Error CLuaMetaText::Update in block:")) << log.Text();
}

TEST_F(LuaMetaTextTest, ARunawayBlockIsStoppedByTheInstructionBudget) {
  // A budget of 100000 instructions per block; an endless loop hits it quickly.
  SetLuaInstructionBudget(100000);
  struct Case {
    const char* source;
    const char* generated;
  };
  // In the first case the loop ends block 0, and block 1 still prints 'y'. Loops inside pcall,
  // xpcall or a coroutine still stop the whole block. The finite loop stays under the budget and
  // logs nothing.
  const Case cases[] = {
      {"a<lua>print('x') while true do end</lua>b<lua>print('y')</lua>", "axby"},
      // Errors caught by the block itself do not keep it alive.
      {"<lua>while true do pcall(function() while true do end end) end</lua>z", "z"},
      {"<lua>while true do xpcall(function() while true do end end, function() end) end</lua>z", "z"},
      {"<lua>local c = coroutine.create(function() while true do end end) "
       "while true do coroutine.resume(c) end</lua>z",
       "z"},
      {"<lua>for i = 1, 1000 do end print('done')</lua>", "done"},
  };
  for (const Case& c : cases) {
    LogWatch log;
    EXPECT_EQ(Expand(c.source), c.generated) << c.source;
    // Every case except the 'done' one runs away, and in each of them the runaway is block 0,
    // which the log line names.
    const bool runaway = std::string(c.generated) != "done";
    EXPECT_EQ(log.Has("Error CLuaMetaText::Update: block 0 stopped after 100000 Lua instructions\n"), runaway)
        << c.source << log.Text();
  }
  // A library that never ends stops the block that required it.
  libraries_.Add("Forever.lua", "while true do end");
  LogWatch log;
  // The budget also covers library code run through require, so 'never' is not printed; the plain
  // "ok" after the block remains.
  EXPECT_EQ(Expand("<lua>require('Forever') print('never')</lua>ok"), "ok");
  EXPECT_TRUE(log.Has("stopped after 100000 Lua instructions")) << log.Text();
  // Setting 0 restores the default budget rather than leaving no limit.
  SetLuaInstructionBudget(0);
  EXPECT_EQ(GetLuaInstructionBudget(), kDefaultLuaInstructionBudget);
}

TEST(LuaHelpers, PatternsAndLineEnds) {
  EXPECT_EQ(ExpandLuaLibraryPattern("?.lua", "BumpPS"), "BumpPS.lua");
  // Every '?' in the pattern is replaced, not only the first.
  EXPECT_EQ(ExpandLuaLibraryPattern("lib/?/?", "x"), "lib/x/x");
  // Lone \n becomes \r\n, while an existing \r\n is not doubled.
  EXPECT_EQ(NormalizeLineEnds("a\nb\r\nc\n"), "a\r\nb\r\nc\r\n");
  EXPECT_TRUE(IsLuaLibraryName("Photoshop_Math2"));
  EXPECT_FALSE(IsLuaLibraryName(""));
  // Library names with a dot, and empty names, are refused; this is what blocks '../evil' and '.*'
  // in require.
  EXPECT_FALSE(IsLuaLibraryName("a.b"));
}

}  // namespace
}  // namespace fxtest
