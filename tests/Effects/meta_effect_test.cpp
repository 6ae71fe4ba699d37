// Meta effects: recognition, the one-line reading of Name and Condition,
// expansion by a Lua builder library into shader elements, compilation, and
// the generated-text dump that stays in its folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Effect.h"
#include "EffectManager.h"
#include "effects_test_kit.h"

namespace fxtest {
namespace {

// A builder library that prints a pixel shader element for a specular power.
const char* kBuilder =
    "function BumpPS(power, fallback)\n"
    "  local text = '<PixelShader><Code><![CDATA[ps_1_1\\nmov r0, v0\\n]]></Code></PixelShader>'\n"
    "  if power > 10 then text = text .. '<RenderState State=\"SpecularEnable\" Value=\"True\"/>' end\n"
    "  return text\n"
    "end\n";

// The meta effect most tests share: its Condition spans several lines and its pass holds a lua
// block that loads the builder and prints what it returns, so the pass contents depend on the
// SpecularPow value given at expansion.
const char* kMetaEffect =
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
    "<Effect>\r\n"
    "  <Name>BumpMeta</Name>\r\n"
    "  <Condition>\r\n"
    "    <Texture>Diffuse</Texture>\r\n"
    "    <Texture>Bump</Texture>\r\n"
    "  </Condition>\r\n"
    "  <Technique><Name>OmniPass</Name><Pass>\r\n"
    "    <Stage><Texture Value=\"Variable:Diffuse\"/></Stage>\r\n"
    "    <lua>require('BumpPS') print(BumpPS(Variable.SpecularPow, false))</lua>\r\n"
    "  </Pass></Technique>\r\n"
    "</Effect>\r\n";

// Each test gets a storage holding the builder under the name "BumpPS.lua" and its own
// EffectManager over that storage, so the require('BumpPS') in a lua block is served from this
// storage through the manager's Lua state.
class MetaEffectTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    storage_.Add("BumpPS.lua", kBuilder);
    manager_ = std::make_unique<EffectManager>(&storage_);
  }
  void TearDown() override {
    // The manager is released first, while the device set up by DeviceTest still exists.
    manager_.reset();
    DeviceTest::TearDown();
  }
  // The Lua state and file path are set on the effect before LoadMetaText reads the raw bytes; the
  // load result lands in loaded_ rather than being returned, so each test checks loaded_ right
  // after the call it cares about.
  Effect Load(const std::string& text) {
    Effect effect;
    effect.GetMetaText().SetLuaState(&manager_->GetLuaState());
    effect.SetFile("Effects/BumpMeta.xml");
    loaded_ = effect.LoadMetaText(text.data(), text.size());
    return effect;
  }

  ListStorage storage_;
  std::unique_ptr<EffectManager> manager_;
  // Overwritten by every Load call, so it only describes the most recent one.
  bool loaded_ = false;
};

// Recognition needs a complete lua block: text without one, or with an unclosed one, is not
// loaded, while a loaded meta effect has no techniques and is not compiled until it is expanded.
TEST_F(MetaEffectTest, OnlyTextsWithABlockAreMetaEffects) {
  Effect plain = Load("<Effect><Name>Plain</Name></Effect>");
  EXPECT_FALSE(loaded_);
  EXPECT_FALSE(plain.IsMeta());
  Effect unclosed = Load("<Effect><Name>Open</Name><lua>print(1)</Effect>");
  EXPECT_FALSE(loaded_);
  Effect meta = Load(kMetaEffect);
  EXPECT_TRUE(loaded_);
  EXPECT_TRUE(meta.IsMeta());
  EXPECT_FALSE(meta.IsCompiled());
  EXPECT_EQ(meta.GetTechniqueCount(), 0);
  EXPECT_EQ(meta.GetName(), "BumpMeta");
  EXPECT_TRUE(meta.GetConditions().empty());  // the Condition spans lines
}

// The name comes from the first Name block that fits on one line, even one inside a Technique, so
// "TechniqueFirst" wins over the later Name that spans a line. Only the first Condition is read:
// the lowercase texture tag is accepted and its Type attribute becomes the second field, as in
// {"Light", "x"}. The second Condition is only logged.
TEST_F(MetaEffectTest, NameAndConditionComeFromTheirFirstOneLineBlocks) {
  LogWatch log;
  Effect effect = Load(
      "<Effect><Technique>\n<Name>TechniqueFirst</Name>\n</Technique>\n"
      "<Condition><Texture>Diffuse</Texture><texture Type=\"x\">Light</texture></Condition>\n"
      "<Condition><Texture>Bump</Texture></Condition>\n"
      "<Name>\nSplit</Name>\n<lua></lua></Effect>");
  EXPECT_EQ(effect.GetName(), "TechniqueFirst");
  EXPECT_EQ(effect.GetConditions(), (std::vector<EffectCondition>{{"Diffuse", ""}, {"Light", "x"}}));
  EXPECT_TRUE(log.Has("Error: second Condition block in meta effect \n")) << log.Text();

  LogWatch other;
  effect.ParseMetaBlocks("Technique");  // not on one line: nothing found, nothing said
  effect.ParseMetaBlocks("Texture");
  EXPECT_EQ(other.Text().find("Technique"), std::string::npos);
  EXPECT_TRUE(other.Has("Error: unknown block name 'Texture' in meta effect \n")) << other.Text();
}

// Twenty thousand nested tags exceed the 256-level limit, so the effect still counts as meta but
// keeps an empty name and the limit is logged.
TEST_F(MetaEffectTest, ADeeplyNestedNameBlockIsLoggedAndNotRead) {
  std::string name = "<Name>";
  for (int i = 0; i < 20000; ++i) name += "<a>";
  LogWatch log;
  Effect effect = Load(name + "</Name>\n<lua>print(1)</lua>");
  EXPECT_TRUE(effect.IsMeta());
  EXPECT_EQ(effect.GetName(), "");
  EXPECT_TRUE(log.Has("Error: Name block of meta effect nested deeper than 256 levels; not read\n")) << log.Text();
}

// With SpecularPow 40 the builder's power > 10 branch adds the SpecularEnable render state, so the
// pass ends up with one pixel shader, one render state and the stage texture. The Condition count
// becomes 2 because the generated text is parsed as a whole.
TEST_F(MetaEffectTest, ABuilderExpandsTheBlocksIntoShaderElementsThatCompile) {
  Effect effect = Load(kMetaEffect);
  const uint32_t power = 40;
  const LuaVariableMap variables = {{"SpecularPow", &power}};
  MakeMetaEffectWithoutStaticVariables(&effect, &variables);
  EXPECT_TRUE(effect.IsCompiled());
  EXPECT_TRUE(effect.GetMetaText().IsUpToDate());
  ASSERT_EQ(effect.GetTechniqueCount(), 1);
  EXPECT_EQ(effect.GetConditions().size(), 2u);  // now read by the parser
  const Pass& pass = *effect.GetTechnique(0)->GetPass(0);
  EXPECT_EQ(pass.GetPixelShaders().size(), 1u);
  EXPECT_EQ(pass.GetRenderStates().size(), 1u);
  EXPECT_EQ(pass.GetTextures().size(), 1u);
  EXPECT_NE(effect.GetMetaText().GetGeneratedText().find("<PixelShader>"), std::string::npos);

  // Compiled stays compiled until the text changes.
  effect.GetTechnique(0)->SetName("Touched");
  MakeMetaEffectWithoutStaticVariables(&effect, &variables);
  EXPECT_EQ(effect.GetTechnique(0)->GetName(), "Touched");
}

// With no value map SpecularPow is read as 0, the missing read is logged, and 0 fails the
// builder's power > 10 test, so the pass has no render state.
TEST_F(MetaEffectTest, WithoutValuesEveryReadIsZeroAndTheMissingNamesAreLogged) {
  Effect effect = Load(kMetaEffect);
  LogWatch log;
  MakeMetaEffectWithoutStaticVariables(&effect);
  EXPECT_TRUE(log.Has("Error in MakeMetaEffectWithoutStaticVariables - pNewAccessedVariables exist \n"));
  ASSERT_EQ(effect.GetTechniqueCount(), 1);
  EXPECT_TRUE(effect.GetTechnique(0)->GetPass(0)->GetRenderStates().empty());  // power 0
}

// The generated text names the unknown state "Nope": the parser message is logged under the
// effect's name, yet the effect still compiles with its one technique.
TEST_F(MetaEffectTest, ParserMessagesOfGeneratedTextAreLoggedAndTheEffectStillCompiles) {
  Effect effect = Load("<Effect><Name>Bad</Name><Technique><Pass><lua>print('<RenderState State=\"Nope\" "
                       "Value=\"1\"/>')</lua></Pass></Technique></Effect>");
  LogWatch log;
  MakeMetaEffectWithoutStaticVariables(&effect);
  EXPECT_TRUE(log.Has("Messages on load meta effect Bad:\n")) << log.Text();
  EXPECT_TRUE(log.Has("Error: Find: Nope; expected: ")) << log.Text();
  EXPECT_TRUE(effect.IsCompiled());
  EXPECT_EQ(effect.GetTechniqueCount(), 1);
}

// The dump is off by default and then returns an empty path. When on, each text goes under
// CompiledMetaEffects/ in the temporary folder, and names are rewritten so that "/", "\\" and ":"
// become "_" and ".." becomes "_..", as the cases show.
TEST_F(MetaEffectTest, TheDumpWritesOnlyInsideItsFolder) {
  TempDir dir;
  EXPECT_EQ(DumpCompiledMetaEffect("Name", "text"), "");  // off by default
  SetCompiledMetaEffectDump(true);
  struct Case {
    const char* name;
    const char* file;
  };
  const Case cases[] = {
      {"BumpMeta", "BumpMeta.xml"},
      {"../../escape", ".._.._escape.xml"},
      {"a\\b/c:d", "a_b_c_d.xml"},
      {"..", "_...xml"},
  };
  for (const Case& c : cases) {
    const std::string path = DumpCompiledMetaEffect(c.name, "generated\r\n");
    EXPECT_EQ(path, std::string("CompiledMetaEffects/") + c.file) << c.name;
    std::ifstream in(dir.Path() + "/CompiledMetaEffects/" + c.file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "generated\r\n") << c.name;
  }
  SetCompiledMetaEffectDump(false);
  size_t files = 0;
  // Counting regular files in the whole temporary folder checks that each case wrote exactly one
  // file there, so "../../escape" did not create anything outside it.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.Path())) files += e.is_regular_file();
  EXPECT_EQ(files, std::size(cases));
}

}  // namespace
}  // namespace fxtest
