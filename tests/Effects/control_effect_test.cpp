// The control effects: the template tokenizer and parser with its error
// texts, the built-in templates, validation and the technique choice, and
// the classes filling their variables from maps, on the recording device.
#include <d3d9.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ControlEffect.h"
#include "ControlEffectTables.h"
#include "ControlEffectTechnique.h"
#include "Graphics/TexMap.h"
#include "effects_test_kit.h"

// A namespace of its own: Pass below means the control effects' pass here only.
namespace control_effect_test {
namespace {

using fxtest::DeviceTest;
using fxtest::LogWatch;
using Pass = ControlEffectPass;

// Reads tokens until ReadControlEffectToken returns an empty string. An empty token marks the end
// of input and also stops the loop on text made only of whitespace or comments.
std::vector<std::string> Tokens(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string t = ReadControlEffectToken(in); !t.empty(); t = ReadControlEffectToken(in)) out.push_back(t);
  return out;
}

// list keeps the techniques even when loading fails, so tests can check partial results next to
// the error text.
struct Loaded {
  ControlEffectTechniqueList list;
  std::string errors;
};

Loaded Load(const std::string& text) {
  Loaded l;
  std::istringstream in(text);
  // The returned string holds the error messages; it is empty when everything parsed.
  l.errors = LoadControlEffectTechniques(l.list, in);
  return l;
}

// One technique with one pass around the statements.
Loaded LoadPass(const std::string& statements) { return Load("tech t{\tpass p{\t" + statements + "\t}\t}"); }

// Names keep their digits (ColorArg1), but an underscore, a slash or a minus is a token of its
// own. "//" drops the rest of the line.
TEST(ControlEffectTokens, SplitIntoNamesNumbersAndSingleCharacters) {
  EXPECT_EQ(Tokens("ColorArg1[0]=Texture;"),
            (std::vector<std::string>{"ColorArg1", "[", "0", "]", "=", "Texture", ";"}));
  EXPECT_EQ(Tokens("a // the rest of the line\n\tb"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Tokens("x/y -1 MODULATEALPHA_ADDCOLOR"),
            (std::vector<std::string>{"x", "/", "y", "-", "1", "MODULATEALPHA", "_", "ADDCOLOR"}));
  EXPECT_TRUE(Tokens(" \t\n").empty());
}

// These counts and the last render-state entry pin the table contents, so adding or reordering
// entries fails here.
TEST(ControlEffectTables, HoldTheirEntriesInOrder) {
  EXPECT_EQ(ControlRenderStateNames().size(), 20u);
  EXPECT_EQ(ControlRenderStateNames().back().name, "BLENDOP");
  EXPECT_EQ(ControlRenderStateNames().back().state, 171u);
  EXPECT_EQ(ControlTextureStageStateNames().size(), 9u);
  EXPECT_EQ(ControlSamplerStateNames().size(), 10u);
  EXPECT_EQ(ControlStateValueKeywords().size(), 107u);
}

TEST(ControlEffectTemplates, DiffuseTemplateGivesFourTechniquesWithTheExactEntries) {
  Loaded l = Load(ControlEffectTemplate(ControlEffectKind::Diffuse));
  EXPECT_EQ(l.errors, "");
  ASSERT_EQ(l.list.techniques.size(), 4u);
  const char* names[] = {"t0", "t1", "t2", "atirage128"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(l.list.techniques[i].GetName(), names[i]);
    EXPECT_TRUE(l.list.techniques[i].IsParsed());
    EXPECT_EQ(l.list.techniques[i].GetPassCount(), 1);
  }
  const ControlEffectTechnique& t0 = l.list.techniques[0];
  const Pass& p = t0.GetPass(0);
  // The single render-state entry sets TEXTUREFACTOR to 0, which the ATF variable later
  // overwrites.
  EXPECT_EQ(p.RenderStates(), (std::vector<Pass::RenderStateEntry>{{D3DRS_TEXTUREFACTOR, 0}}));
  // Stage entries keep the order they were written in the template, not an order sorted by stage
  // or state.
  EXPECT_EQ(p.StageStates(), (std::vector<Pass::StageStateEntry>{
                                 {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
                                 {0, D3DTSS_COLORARG2, D3DTA_DIFFUSE},
                                 {0, D3DTSS_COLOROP, D3DTOP_MODULATE},
                                 {0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE},
                                 {0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR},
                                 {0, D3DTSS_ALPHAOP, D3DTOP_MODULATE},
                                 {0, D3DTSS_TEXCOORDINDEX, 0},
                                 {1, D3DTSS_COLOROP, D3DTOP_DISABLE},
                                 {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
                             }));
  EXPECT_EQ(p.SamplerStates(), (std::vector<Pass::SamplerStateEntry>{{0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP},
                                                                     {0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP}}));
  // Texture slots are parsed with no texture bound; the Diff variable fills stage 0 later.
  EXPECT_EQ(p.Textures(), (std::vector<Pass::TextureEntry>{{0, nullptr}, {1, nullptr}}));
  ASSERT_EQ(t0.GetVariableCount(), 3);
  const char* variables[] = {"ATF", "Diff", "DTCC"};
  // Variables are indexed in the order of their first appearance in the pass: ATF, then Diff, then
  // DTCC.
  const int kinds[] = {CVariable::kRenderState, CVariable::kTexture, CVariable::kTextureStageState};
  for (int i = 0; i < 3; ++i) {
    const CVariable* v = t0.GetVariable("", i);
    EXPECT_EQ(v->GetName(), variables[i]);
    EXPECT_EQ(v->GetKind(), kinds[i]);
    EXPECT_EQ(v->GetPass(), 0);
  }
  // An unknown name gives the variable count, one past the last index, not -1.
  EXPECT_EQ(t0.GetVariableIndex("Missing"), 3);
}

TEST(ControlEffectTemplates, EveryTemplateParsesWithItsTechniquesAndPasses) {
  struct Case {
    ControlEffectKind kind;
    std::vector<std::pair<std::string, int>> techniques;  // name, passes
  };
  const Case cases[] = {
      {ControlEffectKind::Diffuse, {{"t0", 1}, {"t1", 1}, {"t2", 1}, {"atirage128", 1}}},
      {ControlEffectKind::DiffuseAlpha, {{"t0", 1}, {"t1", 1}, {"atirage128", 1}, {"tnotsupported", 1}}},
      {ControlEffectKind::DiffuseLight, {{"t0", 1}, {"t1", 1}, {"t2", 1}, {"atirage128", 1}}},
      {ControlEffectKind::DiffuseEnvironment, {{"t0", 1}, {"t1", 1}, {"t2", 1}}},
      {ControlEffectKind::Environment, {{"t0", 1}}},
      {ControlEffectKind::DiffuseEnvironmentAlpha, {{"t0", 1}, {"t1", 2}, {"SimpleEnvironment", 1}}},
      {ControlEffectKind::DiffuseProjection, {{"t0", 1}, {"t1", 1}}},
      {ControlEffectKind::AlphaProjection, {{"t0", 1}}},
      {ControlEffectKind::Projection, {{"t0", 1}, {"t1", 1}}},
      {ControlEffectKind::DiffuseProjectionEnvironmentAlpha, {{"t0", 2}, {"t1", 2}, {"t2", 1}}},
      {ControlEffectKind::DiffuseLightEnvironment, {{"t0", 2}, {"t1", 1}}},
      {ControlEffectKind::DiffuseLightProjection, {{"t0", 1}, {"t1", 2}, {"t2", 1}}},
  };
  for (const Case& c : cases) {
    const std::string text = ControlEffectTemplate(c.kind);
    // Each template is a single line, so no comment in one can run past a newline.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    Loaded l = Load(text);
    EXPECT_EQ(l.errors, "") << static_cast<int>(c.kind);
    ASSERT_EQ(l.list.techniques.size(), c.techniques.size()) << static_cast<int>(c.kind);
    for (size_t i = 0; i < c.techniques.size(); ++i) {
      EXPECT_EQ(l.list.techniques[i].GetName(), c.techniques[i].first);
      EXPECT_EQ(l.list.techniques[i].GetPassCount(), c.techniques[i].second) << c.techniques[i].first;
      EXPECT_TRUE(l.list.techniques[i].IsParsed());
    }
  }
  // FogEnable has no entry: skipped token by token, its neighbours kept.
  Loaded l = Load(ControlEffectTemplate(ControlEffectKind::DiffuseEnvironmentAlpha));
  // Technique t1 of this template names FogEnable between these states. Only the three states with
  // table entries remain.
  EXPECT_EQ(
      l.list.techniques[1].GetPass(0).RenderStates(),
      (std::vector<Pass::RenderStateEntry>{
          {D3DRS_ALPHABLENDENABLE, 1}, {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA}, {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA}}));
}

TEST(ControlEffectParser, ValuesComeFromTheKeywordTableInOrderOrAsNumbers) {
  struct Case {
    const char* statement;
    char list;  // r render, t stage, s sampler
    std::vector<uint32_t> entry;
  };
  const Case cases[] = {
      {"MipFilter[0]=True;", 's', {0, D3DSAMP_MIPFILTER, 1}},  // the TRUE of state 7 (ZENABLE)
      {"ZEnable=Linear;", 'r', {D3DRS_ZENABLE, 2}},            // the filter entries of state 7
      {"ZEnable=UseW;", 'r', {D3DRS_ZENABLE, 2}},
      {"TextureTransformFlags[2]=Disable;", 't', {2, D3DTSS_TEXTURETRANSFORMFLAGS, 0}},
      {"ColorOp[0]=Disable;", 't', {0, D3DTSS_COLOROP, 1}},
      {"TextureTransformFlags[0]=Count3Projected;", 't', {0, D3DTSS_TEXTURETRANSFORMFLAGS, 259}},
      {"AddressU[3]=Clamp;", 's', {3, D3DSAMP_ADDRESSU, 3}},
      {"TexCoordIndex[1]=CameraSpaceReflectionVector;", 't', {1, D3DTSS_TEXCOORDINDEX, 0x30000}},
      {"ColorArg1[0]=TextureComplement;", 't', {0, D3DTSS_COLORARG1, 18}},
      {"RangeFogEnable=True;", 'r', {D3DRS_RANGEFOGENABLE, 0}},  // no TRUE entry: atoi("True")
      {"ALPHABLENDENABLE=true;", 'r', {D3DRS_ALPHABLENDENABLE, 1}},
      {"alphablendenable=TRUE;", 'r', {D3DRS_ALPHABLENDENABLE, 1}},
      {"CullMode=none;", 'r', {D3DRS_CULLMODE, D3DCULL_NONE}},
      {"DestBlend=InvSrcAlpha;", 'r', {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA}},
      {"TextureFactor=123abc;", 'r', {D3DRS_TEXTUREFACTOR, 123}},
      {"Lighting=False;", 'r', {D3DRS_LIGHTING, 0}},
  };
  for (const Case& c : cases) {
    Loaded l = LoadPass(c.statement);
    ASSERT_EQ(l.errors, "") << c.statement;
    const Pass& p = l.list.techniques[0].GetPass(0);
    std::vector<uint32_t> got;
    // got stays empty unless exactly one entry landed in the expected list, so an entry in the
    // wrong list also fails the comparison.
    if (c.list == 'r' && p.RenderStates().size() == 1) got = {p.RenderStates()[0].state, p.RenderStates()[0].value};
    if (c.list == 't' && p.StageStates().size() == 1)
      got = {p.StageStates()[0].stage, p.StageStates()[0].state, p.StageStates()[0].value};
    if (c.list == 's' && p.SamplerStates().size() == 1)
      got = {p.SamplerStates()[0].sampler, p.SamplerStates()[0].state, p.SamplerStates()[0].value};
    EXPECT_EQ(got, c.entry) << c.statement;
  }
}

TEST(ControlEffectParser, ReportsEachBrokenStatementAndKeepsThePartialTechnique) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"tech t pass p{}}", "\"{\" not found"},
      {"tech t{pass p{TextureFactor=-1;}}", "\";\" not found"},
      {"tech t{pass p{ColorOp 0]=Disable;}}", "\"[\" not found"},
      {"tech t{pass p{ColorOp[0=Disable;}}", "\"]\" not found"},
      {"tech t{pass p{TextureFactor 1;}}", "\"=\" not found"},
      {"tech t{pass p{TextureFactor=<ATF;}}", "\">\" not found"},
      {"tech t{pass p{Texture[0]=<Diff;}}", "\">\" not found"},
      {"tech t{pass p{ColorOp[8]=Disable;}}", "Error: stage 8 out of range"},
      {"tech t{pass p{AddressU[9]=Wrap;}}", "Error: stage 9 out of range"},
      {"tech t{ZEnable=True;}", "\"pass\" not found"},
  };
  for (const Case& c : cases) {
    // A valid technique follows each broken one. The error text must still hold only the first
    // failure, so the load either recovers without adding text or stops.
    Loaded l = Load(std::string(c.text) + " tech u{pass p{ZEnable=False;}}");
    EXPECT_EQ(l.errors, std::string(c.error) + "\n\n") << c.text;
    ASSERT_GE(l.list.techniques.size(), 1u) << c.text;
    EXPECT_FALSE(l.list.techniques[0].IsParsed()) << c.text;
    EXPECT_EQ(l.list.techniques[0].GetName(), "t");
  }
  // Text that ends inside a technique ends the parse (the technique after an
  // unbalanced one is swallowed by it).
  Loaded open = Load("tech t{pass p{ZEnable=True; tech u{pass p{ZEnable=False;}}");
  EXPECT_EQ(open.errors, "\"}\" not found\n");
  ASSERT_EQ(open.list.techniques.size(), 1u);
  EXPECT_FALSE(open.list.techniques[0].IsParsed());
  // After a failure the load goes on with the next technique.
  Loaded l = Load("tech t pass p{ZEnable=True;}} tech u{pass p{ZEnable=False;}}");
  ASSERT_EQ(l.list.techniques.size(), 2u);
  EXPECT_TRUE(l.list.techniques[1].IsParsed());
  EXPECT_EQ(l.list.techniques[1].GetPass(0).RenderStates(), (std::vector<Pass::RenderStateEntry>{{7, 0}}));
}

TEST(ControlEffectParser, ManyCommentLinesAreSkippedWithoutRecursion) {
  std::string text;
  // Ten thousand comment lines would overflow the stack if each skipped comment started a new
  // call.
  for (int i = 0; i < 10000; ++i) text += "// comment line\n";
  text += "tech T { pass { CullMode = None; } }";
  std::istringstream in(text);
  ControlEffectTechniqueList list;
  EXPECT_EQ(LoadControlEffectTechniques(list, in), "");
  ASSERT_EQ(list.techniques.size(), 1u);
  EXPECT_EQ(list.techniques[0].GetName(), "T");
  EXPECT_EQ(list.techniques[0].GetPassCount(), 1);
  std::istringstream onlyComments(text.substr(0, text.find("tech")));
  // With only comments, the reader returns the empty end-of-input token.
  EXPECT_EQ(ReadControlEffectToken(onlyComments), "");
}

TEST(ControlEffectParser, CommentsCaseDuplicatesAndSharedEntries) {
  // TECH and PASS are matched in any case. The "//" comment hides ZEnable. The lone slash and
  // FillMode leave no entry.
  Loaded l = Load(
      "TECH t{ PASS p{ // ZEnable=True;\n"
      "ZWriteEnable=False; / FillMode=3; ZWriteEnable=False; ZFunc=3; ZFunc=4;"
      "TextureFactor=0; TextureFactor=<ATF>; texture[1]=null; TEXTURE[2]=<Diff>; Texture[3]=<diff>; }}");
  ASSERT_EQ(l.errors, "");
  const ControlEffectTechnique& t = l.list.techniques[0];
  // A repeated state with the same value is stored once, and a repeated state with a new value is
  // appended. TextureFactor=0 and TextureFactor=<ATF> share the entry {60, 0}.
  EXPECT_EQ(t.GetPass(0).RenderStates(), (std::vector<Pass::RenderStateEntry>{
                                             {D3DRS_ZWRITEENABLE, 0}, {D3DRS_ZFUNC, 3}, {D3DRS_ZFUNC, 4}, {60, 0}}));
  EXPECT_EQ(t.GetPass(0).Textures(), (std::vector<Pass::TextureEntry>{{1, nullptr}, {2, nullptr}, {3, nullptr}}));
  ASSERT_EQ(t.GetVariableCount(), 3);
  // Entry 3 is the TEXTUREFACTOR slot already made by the literal, so setting ATF overwrites it.
  EXPECT_EQ(t.FindVariable("ATF")->GetEntry(), 3);  // shares the literal's entry
  // Variable names are case-sensitive even though keywords are not, so <Diff> and <diff> are
  // separate variables.
  EXPECT_NE(t.FindVariable("Diff"), t.FindVariable("diff"));
  EXPECT_EQ(static_cast<const CVariableTexture*>(t.FindVariable("diff"))->GetStage(), 3u);

  // Setters change entries in place and never add; the kinds are kept apart.
  ControlEffectTechnique copy = t;
  // SetStateVariable accepts only state variables and SetTextureVariable only texture variables. A
  // name of the wrong kind, or an unknown name, returns false.
  EXPECT_TRUE(copy.SetStateVariable("ATF", 0xFF000000u));
  EXPECT_FALSE(copy.SetStateVariable("Diff", 1));
  EXPECT_FALSE(copy.SetTextureVariable("ATF", nullptr));
  EXPECT_FALSE(copy.SetTextureVariable("Nothing", nullptr));
  // An index past the variable count is ignored and adds no entry.
  copy.SetVariableValue(99, 1);
  EXPECT_EQ(copy.GetPass(0).RenderStates()[3].value, 0xFF000000u);
  EXPECT_EQ(copy.GetPass(0).RenderStates().size(), 4u);
  EXPECT_EQ(t.GetPass(0).RenderStates()[3].value, 0u);  // the copy has its own passes
  // Copying clones the variables as well, so the copy's variables point into its own passes.
  EXPECT_NE(copy.FindVariable("ATF"), t.FindVariable("ATF"));
}

TEST(ControlEffectParser, EmptyBracesGiveAParsedTechniqueWithoutPasses) {
  // Words outside a tech block are skipped.
  Loaded l = Load("stray words tech empty{} more");
  ASSERT_EQ(l.list.techniques.size(), 1u);
  EXPECT_TRUE(l.list.techniques[0].IsParsed());
  EXPECT_EQ(l.list.techniques[0].GetPassCount(), 0);
  EXPECT_TRUE(l.list.techniques[0].Validate(nullptr));  // nothing to check
}

class ControlEffectDeviceTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // Resetting the classes before and after each test stops one test's chosen technique from
    // carrying over, because every effect of a class shares that choice.
    ResetControlEffectClasses();
  }
  void TearDown() override {
    ResetControlEffectClasses();
    for (IDirect3DTexture9* t : textures_) t->Release();
    DeviceTest::TearDown();
  }
  IDirect3DTexture9* NewTexture() {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(dev_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    textures_.push_back(t);
    return t;
  }
  std::vector<IDirect3DTexture9*> textures_;
};

TEST_F(ControlEffectDeviceTest, ValidationChecksTextureCountAndTheDeviceAndSkipsExcludedNames) {
  Loaded l = Load(
      "tech three{pass p{Texture[0]=NULL; Texture[1]=NULL; Texture[2]=NULL;}}"
      "tech excluded{pass p{Texture[0]=NULL;}}"
      "tech two{pass p{Texture[0]=NULL; Texture[1]=NULL; ColorOp[0]=Modulate;}}");
  l.list.excluded.insert("excluded");
  // "three" needs three texture stages and fails the count check. "excluded" and "two" then each
  // reach ValidateDevice. "two" is returned because it is not in the excluded set.
  dev_->MutableCaps().MaxSimultaneousTextures = 2;
  LogWatch log;
  ControlEffectTechnique chosen = SelectValidControlTechnique(l.list, dev_);
  EXPECT_EQ(chosen.GetName(), "two");
  EXPECT_TRUE(chosen.IsParsed());
  EXPECT_EQ(log.Text().find("Validation technique failed\n") != std::string::npos, true);
  // The excluded one was still validated, so its pass reached the device.
  EXPECT_EQ(dev_->Count("ValidateDevice"), 2u);
  // Validation leaves the applied states at the caller's level.
  EXPECT_EQ(cache_->GetTextureStageState(0, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_MODULATE));

  // When every device validation fails, the result is an empty, unparsed technique with no passes,
  // not the last one tried.
  dev_->ForceResult("ValidateDevice", D3DERR_UNSUPPORTEDCOLOROPERATION);
  LogWatch failed;
  ControlEffectTechnique none = SelectValidControlTechnique(l.list, dev_);
  EXPECT_FALSE(none.IsParsed());
  EXPECT_EQ(none.GetPassCount(), 0);
  EXPECT_TRUE(failed.Has("ValidateDevice on tech two failed(Error: D3DERR_UNSUPPORTEDCOLOROPERATION)\n"));
}

TEST_F(ControlEffectDeviceTest, DiffuseEffectRetriesSetUpAfterAFailureAndThenDraws) {
  DiffuseAlphaMap map;
  IDirect3DTexture9* texture = NewTexture();
  map.AddTexture(texture);
  map.SetAlpha(0x80);
  map.SetTexCoordIndex(1);

  // With one texture stage no Diffuse technique validates. The effect is left with no passes and
  // its Apply calls nothing.
  dev_->MutableCaps().MaxSimultaneousTextures = 1;
  LogWatch log;
  CDiffuseEffect first(dev_, &map);
  EXPECT_TRUE(log.Has("DiffuseEffect: no techniques were validated!\n"));
  EXPECT_EQ(first.GetPassCount(), 0);
  dev_->ClearCalls();
  first.Apply(dev_, 0);
  EXPECT_TRUE(dev_->Calls().empty());

  dev_->MutableCaps().MaxSimultaneousTextures = 8;
  CDiffuseEffect second(dev_, &map);
  EXPECT_EQ(second.GetPassCount(), 1);
  // The first effect now reports one pass too, because the choice is held by the class (Class()),
  // not by each instance.
  EXPECT_EQ(first.GetPassCount(), 1);
  EXPECT_EQ(CDiffuseEffect::Class().GetTechnique().GetName(), "t0");

  cache_->PushStateLevel();
  first.Apply(dev_, 0);
  // The map's alpha 0x80 goes into the top byte of the texture factor, and the rest stays 0.
  EXPECT_EQ(dev_->RenderState(D3DRS_TEXTUREFACTOR), 0x80000000u);
  EXPECT_EQ(dev_->BoundTexture(0), texture);
  EXPECT_EQ(dev_->BoundTexture(1), nullptr);
  // The texture coordinate index comes from the map's SetTexCoordIndex(1), not from the template.
  EXPECT_EQ(dev_->TextureStageState(0, D3DTSS_TEXCOORDINDEX), 1u);
  EXPECT_EQ(dev_->TextureStageState(0, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_MODULATE));
  cache_->PopStateLevel();

  // A map whose list does not hold the current frame binds nothing.
  DiffuseAlphaMap empty;
  CDiffuseEffect third(dev_, &empty);
  third.Apply(dev_, 0);
  EXPECT_EQ(dev_->BoundTexture(0), nullptr);
  // With no texture for the frame, the stage gets null and the factor keeps an alpha byte of 0xFF.
  EXPECT_EQ(dev_->RenderState(D3DRS_TEXTUREFACTOR), 0xFF000000u);
  // A pass beyond the count is ignored.
  dev_->ClearCalls();
  third.Apply(dev_, 1);
  EXPECT_TRUE(dev_->Calls().empty());
}

// An environment map holding a cube texture.
class CubeEnvironmentMap : public EnvironmentMap {
 public:
  // A cube texture makes the environment effects choose their cube-map techniques, as
  // ConstantTextureFactorsAndTheDiffuseStageMatrix expects.
  explicit CubeEnvironmentMap(IDirect3DDevice9* device) {
    IDirect3DCubeTexture9* cube = nullptr;
    EXPECT_EQ(device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    TakeCube(cube);
    cube->Release();  // the map holds its own reference
  }
};

TEST_F(ControlEffectDeviceTest, ConstantTextureFactorsAndTheDiffuseStageMatrix) {
  DiffuseMap diffuse;
  diffuse.SetAlpha(0x10);
  AlphaMap alpha;
  ProjectionMap projection;
  CubeEnvironmentMap environment(dev_);
  AlphaMap environmentAlpha;

  CAlphaProjectionEffect alphaProjection(dev_, &alpha, &projection);
  ASSERT_EQ(alphaProjection.GetPassCount(), 1);
  alphaProjection.Apply(dev_, 0);
  // This effect's texture factor is the constant 0x7F7F7F7F, with no value taken from the maps.
  EXPECT_EQ(dev_->RenderState(D3DRS_TEXTUREFACTOR), 0x7F7F7F7Fu);

  CDiffuseProjectionEnvironmentAlphaEffect four(dev_, &diffuse, &projection, &environment, &environmentAlpha);
  EXPECT_EQ(CDiffuseProjectionEnvironmentAlphaEffect::Class().GetTechnique().GetName(), "t0");
  ASSERT_EQ(four.GetPassCount(), 2);
  dev_->ClearCalls();
  four.Apply(dev_, 0);
  ASSERT_FALSE(dev_->Calls().empty());
  // The stage 0 texture transform is the first call of pass 0 and is set to identity.
  EXPECT_EQ(dev_->Calls()[0].method, "SetTransform");
  EXPECT_EQ(dev_->Calls()[0].args[0], static_cast<uint64_t>(D3DTS_TEXTURE0));
  const D3DMATRIX m = dev_->Transform(D3DTS_TEXTURE0);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  EXPECT_EQ(D3DXMATRIX(&m._11), identity);
  four.Apply(dev_, 1);
  EXPECT_EQ(dev_->RenderState(D3DRS_TEXTUREFACTOR), 0xFF7F7F7Fu);
  // The cube texture goes to stage 0 in the second pass.
  EXPECT_EQ(dev_->BoundTexture(0), static_cast<IDirect3DBaseTexture9*>(environment.GetCubeTexture()));
}

TEST_F(ControlEffectDeviceTest, EnvironmentWithoutCubeTakesTheSphereMapTechnique) {
  DiffuseMap diffuse;
  EnvironmentMap environment;
  IDirect3DTexture9* sphere = NewTexture();
  environment.AddTexture(sphere);
  LogWatch log;
  CDiffuseEnvironmentEffect effect(dev_, &diffuse, &environment);
  // An environment map with only a 2D texture makes t1 the chosen technique, which puts Env on
  // stage 1.
  EXPECT_EQ(CDiffuseEnvironmentEffect::Class().GetTechnique().GetName(), "t1");
  EXPECT_EQ(CDiffuseEnvironmentEffect::Class().GetStage(ControlVariable::Env), 1u);
  EXPECT_FALSE(log.Has("Can't find"));
  effect.Apply(dev_, 0);
  const D3DMATRIX m = dev_->Transform(D3DTS_TEXTURE1);
  // The matrix maps the camera-space normal's x and y from -1..1 to 0..1, flipping y: x = 1 gives
  // 0.5 + 0.5 = 1, and y = 1 gives -0.5 + 0.5 = 0.
  const D3DXMATRIX expected(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1);
  EXPECT_EQ(D3DXMATRIX(&m._11), expected);
  EXPECT_EQ(dev_->BoundTexture(1), sphere);
  EXPECT_EQ(dev_->TextureStageState(1, D3DTSS_TEXCOORDINDEX), static_cast<DWORD>(D3DTSS_TCI_CAMERASPACENORMAL));
}

TEST_F(ControlEffectDeviceTest, EveryClassSetsUpOnACapableDeviceWithoutMissingVariables) {
  DiffuseMap diffuse;
  AlphaMap alpha;
  LightMap light;
  ProjectionMap projection;
  EnvironmentMap environment;
  LogWatch log;
  std::vector<std::unique_ptr<CControlEffect>> effects;
  effects.emplace_back(new CDiffuseEffect(dev_, &diffuse));
  effects.emplace_back(new CDiffuseAlphaEffect(dev_, &diffuse, &alpha));
  effects.emplace_back(new CDiffuseLightEffect(dev_, &diffuse, &light));
  effects.emplace_back(new CDiffuseEnvironmentEffect(dev_, &diffuse, &environment));
  effects.emplace_back(new CEnvironmentEffect(dev_, &environment));
  effects.emplace_back(new CDiffuseEnvironmentAlphaEffect(dev_, &diffuse, &environment, &alpha));
  effects.emplace_back(new CDiffuseProjectionEffect(dev_, &diffuse, &projection));
  effects.emplace_back(new CAlphaProjectionEffect(dev_, &alpha, &projection));
  effects.emplace_back(new CProjectionEffect(dev_, &projection));
  effects.emplace_back(new CDiffuseProjectionEnvironmentAlphaEffect(dev_, &diffuse, &projection, &environment, &alpha));
  effects.emplace_back(new CDiffuseLightEnvironmentEffect(dev_, &diffuse, &light, &environment));
  effects.emplace_back(new CDiffuseLightProjectionEffect(dev_, &diffuse, &light, &projection));
  // The pass counts follow the order of the effects above; only the two four- and three-map
  // combinations marked 2 take two passes.
  const int passes[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 1};
  for (size_t i = 0; i < effects.size(); ++i) {
    EXPECT_EQ(effects[i]->GetPassCount(), passes[i]) << i;
    // Each effect's passes run inside their own state level, so one effect's states cannot satisfy
    // the next.
    cache_->PushStateLevel();
    for (int p = 0; p < effects[i]->GetPassCount(); ++p) effects[i]->Apply(dev_, p);
    cache_->PopStateLevel();
  }
  // An empty log means no class reported a missing variable or a failed validation.
  EXPECT_EQ(log.Text(), "");
}

}  // namespace
}  // namespace control_effect_test
