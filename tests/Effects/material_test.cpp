// Materials: pack construction and defaults, map slots with the Diffuse and
// Alpha merge, the effect choice, variables and their dirty rules, meta
// compilation with Lua-read values and the compiled cache, the diffuse mix,
// technique selection, clones and reloaded effects.
#include <gtest/gtest.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "material_test_kit.h"

namespace fxtest {
namespace {

const char* kPlainPass = "<Technique><Name>T</Name><Pass/></Technique>\n";

TEST_F(MaterialTest, DefaultsOfTheThreeConstructorsAndBrokenMetadata) {
  Material& plain = MakeDefault();
  EXPECT_TRUE(plain.IsTwoSided());
  EXPECT_TRUE(plain.IsDirty());
  EXPECT_EQ(plain.GetAlphaRef(), 0u);
  EXPECT_EQ(plain.GetEffectName(), "Basic.*");
  EXPECT_EQ(plain.GetD3DMaterial().Diffuse.g, 1.0f);
  EXPECT_EQ(plain.GetD3DMaterial().Ambient.b, 1.0f);
  EXPECT_EQ(plain.GetD3DMaterial().Specular.r, 0.0f);

  std::unique_ptr<Material> blank(CreateBlankMaterial());
  const D3DMATERIAL9 zero{};
  EXPECT_EQ(std::memcmp(&blank->GetD3DMaterial(), &zero, sizeof zero), 0);
  EXPECT_TRUE(blank->IsTwoSided());

  // The pack form: no twoSided and no alphaRef mean culling on and 0.
  ScenePack::Material message = PackMaterial("Stone");
  Material& fromPack = Make(message);
  EXPECT_FALSE(fromPack.IsTwoSided());
  EXPECT_EQ(fromPack.GetAlphaRef(), 0u);
  EXPECT_EQ(fromPack.GetName(), "Stone");
  message.set_twosided(true);
  message.set_alpharef(7);
  message.set_metadata("{\"diffuseMixMode\": ");  // cut short
  LogWatch log;
  Material& second = Make(message);
  EXPECT_TRUE(second.IsTwoSided());
  EXPECT_EQ(second.GetAlphaRef(), 7u);
  EXPECT_TRUE(second.GetMetadata().is_null());
  EXPECT_TRUE(log.Has("metadata of Stone ignored: ")) << log.Text();
}

TEST_F(MaterialTest, MapSlotsFromThePackMergeDiffuseAndAlphaOnlyInThatOrder) {
  AddImage("wood.tga", SolidTga(4, 4, 0xFF806040));
  AddImage("mask.tga", SolidTga(4, 4, 0xFF202020));
  storage_.Add("d.xml", EffectText("BasicDiffuse", {"Diffuse"}, kPlainPass));
  storage_.Add("da.xml", EffectText("BasicDiffuseAlpha", {"Diffuse", "Alpha"}, kPlainPass));

  LogWatch log;
  // Diffuse with address-mode bit 1, then Alpha: one diffuse map with alpha.
  Material& merged = Make(PackMaterial("Merged", {{"Diffuse", "wood.tga", 2}, {"Alpha", "mask.tga"}}));
  EXPECT_FALSE(merged.IsMapPresent(kDiffuseMapSlot));
  EXPECT_FALSE(merged.IsMapPresent(kAlphaMapSlot));
  EXPECT_TRUE(merged.IsMapPresent(kDiffuseAlphaMapSlot));
  EXPECT_TRUE(merged.HasAlphaMap());
  merged.Update();
  EXPECT_EQ(merged.GetMaterialEffect().GetHeldEffectName(), "BasicDiffuse");  // offered as "Diffuse"

  // The other order keeps two maps.
  Material& apart = Make(PackMaterial("Apart", {{"Alpha", "mask.tga"}, {"Diffuse", "wood.tga", 2}}));
  EXPECT_TRUE(apart.IsMapPresent(kDiffuseMapSlot));
  EXPECT_TRUE(apart.IsMapPresent(kAlphaMapSlot));
  EXPECT_FALSE(apart.IsMapPresent(kDiffuseAlphaMapSlot));
  EXPECT_EQ(apart.GetMaterialEffect().GetPresentMapMask(), (1u << kDiffuseMapSlot) | (1u << kAlphaMapSlot));
  apart.Update();
  EXPECT_EQ(apart.GetMaterialEffect().GetHeldEffectName(), "BasicDiffuseAlpha");

  // Unknown and unloaded kinds; a map whose image is missing is absent.
  Material& odd = Make(PackMaterial("Odd", {{"Projection", "wood.tga"}, {"EnvironmentAlpha", "wood.tga"},
                                            {"EnvAlpha", "wood.tga"}, {"Light", "missing.tga"}}));
  EXPECT_TRUE(log.Has("ERROR: material Odd, unknown map id Projection\n"));
  EXPECT_TRUE(log.Has("ERROR: material Odd, unknown map id EnvironmentAlpha\n"));
  EXPECT_TRUE(log.Has("FAILED to find and load texture: missing.tga\n"));
  EXPECT_EQ(odd.GetMaterialEffect().GetPresentMapMask(), 1u << kEnvironmentAlphaMapSlot);

  // A slot switched off is not loaded.
  SetMapKindEnabled(kLightMapSlot, false);
  Material& off = Make(PackMaterial("Off", {{"Light", "wood.tga"}}));
  SetMapKindEnabled(kLightMapSlot, true);
  EXPECT_FALSE(off.IsMapPresent(kLightMapSlot));

  LogWatch info;
  apart.PrintInfo();
  EXPECT_TRUE(info.Has("Material: Apart\n")) << info.Text();
  EXPECT_TRUE(info.Has("Maps: Alpha, Diffuse\n")) << info.Text();

  // No effect for the kinds: logged with the kinds, not ready, no passes.
  LogWatch none;
  EXPECT_EQ(odd.GetPassCount(), 0);
  EXPECT_TRUE(none.Has("Odd: FAILED to find suitable effect \"Basic.*\" with maps: EnvironmentAlpha\n"))
      << none.Text();
  EXPECT_EQ(odd.RenderPass(dev_, 0), E_FAIL);
}

// A meta effect whose technique name and pass carry values the Lua code read.
std::string MetaEffect(const std::string& name, const std::string& lua) {
  return "<Effect>\n<Name>" + name + "</Name>\n<Condition><Texture>Diffuse</Texture></Condition>\n"
         "<Technique><Name>T<lua>" + lua + "</lua></Name><Pass>"
         "<PixelShader><Code><![CDATA[ps_1_1\nmov r0, v0\n]]></Code></PixelShader></Pass></Technique>\n</Effect>\n";
}

TEST_F(MaterialTest, LuaReadValuesReachTheEffectThroughItsTextAndEqualValuesShareOneCompilation) {
  AddImage("wood.tga", SolidTga(4, 4, 0xFF806040));
  storage_.Add("m.xml", MetaEffect("BasicMeta", "print(Variable.SpecularPow, '_', Variable.DiffuseTexCoordIndex)"));
  const ScenePack::Material message = PackMaterial("M", {{"Diffuse", "wood.tga", 0, 2}});

  Material& a = Make(message);
  a.SetVariable("Unread", 4);
  a.Update();
  ASSERT_NE(a.GetSelectedTechnique(), nullptr);
  EXPECT_EQ(a.GetSelectedTechnique()->GetName(), "T0_2");  // the map's coordinate set was read
  EXPECT_TRUE(a.GetVariables().at("SpecularPow").readByMeta);
  EXPECT_FALSE(a.GetVariables().at("Unread").readByMeta);

  // Dirty only for a changed value that the Lua code read.
  a.SetVariable("SpecularPow", 0);
  a.SetVariable("Unread", 5);
  EXPECT_FALSE(a.IsDirty());
  a.SetVariable("SpecularPow", 12);
  EXPECT_TRUE(a.IsDirty());
  a.Update();
  EXPECT_EQ(a.GetSelectedTechnique()->GetName(), "T12_2");
  // The value went into the text; the overrides write a private variable.
  a.ApplyVariableOverrides();
  const EffectVariablePtr& bound = a.GetVariables().at("SpecularPow").boundVariable;
  ASSERT_NE(bound, nullptr);
  EXPECT_NE(bound, a.GetSelectedTechnique()->GetVariable("SpecularPow"));
  EXPECT_EQ(a.GetVariables().at("Unread").boundVariable, a.GetSelectedTechnique()->GetVariable("Unread"));
  EXPECT_EQ(a.GetSelectedTechnique()->GetVariable("Unread")->GetDWORD(), 5u);

  // Equal values: one compilation (one shader created) for two materials.
  EffectManager* manager = PeekEffectManager();
  const size_t cached = manager->GetCompiledCacheSize();
  const size_t shaders = dev_->Count("CreatePixelShader");
  Material& b = Make(message);
  b.SetVariable("SpecularPow", 12);
  b.Update();
  EXPECT_EQ(b.GetSelectedTechnique()->GetName(), "T12_2");
  EXPECT_EQ(manager->GetCompiledCacheSize(), cached);
  EXPECT_EQ(dev_->Count("CreatePixelShader"), shaders);
  b.SetVariable("SpecularPow", 13);
  b.Update();
  EXPECT_EQ(manager->GetCompiledCacheSize(), cached + 1);
  EXPECT_EQ(dev_->Count("CreatePixelShader"), shaders + 1);

  // A coordinate set changed after the Lua code read it: noticed by the pass,
  // the material is dirty and the next use runs the code again.
  b.GetDiffuseMap().SetTexCoordIndex(1);
  ASSERT_EQ(b.RenderPass(dev_, 0), S_OK);
  EXPECT_TRUE(b.IsDirty());
  EXPECT_EQ(b.GetSelectedTechnique()->GetName(), "T13_1");
}

TEST_F(MaterialTest, APlainEffectDropsVariablesAndTechniquesAreSelectedByName) {
  AddImage("wood.tga", SolidTga(4, 4, 0xFF806040));
  storage_.Add("d.xml", EffectText("BasicDiffuse", {"Diffuse"},
                                   "<Technique><Name>First</Name><Pass/></Technique>"
                                   "<Technique><Name>Second</Name><Pass/><Pass/></Technique>\n"));
  Material& m = Make(PackMaterial("M", {{"Diffuse", "wood.tga"}}));
  m.SetVariable("Early", 3);
  EXPECT_EQ(m.GetPassCount(), 1);
  EXPECT_TRUE(m.GetVariables().empty());

  EXPECT_FALSE(m.SetTechnique("Third"));
  EXPECT_TRUE(m.SetTechnique("Second"));
  EXPECT_FALSE(m.SetTechnique("Second"));
  EXPECT_EQ(m.GetSelectedTechnique()->GetName(), "Second");
  EXPECT_EQ(m.GetPassCount(), 2);
  m.SetMapPresent(kDiffuseMapSlot, true);  // unchanged: stays clean
  EXPECT_FALSE(m.IsDirty());
  m.SetDirty();
  m.Update();
  EXPECT_EQ(m.GetSelectedTechnique()->GetName(), "First");

  // A reload of another effect leaves it alone; of its own marks it dirty.
  auto other = std::make_shared<Effect>();
  other->SetName("BasicOther");
  m.OnEffectUpdate(other);
  EXPECT_FALSE(m.IsDirty());
  auto own = std::make_shared<Effect>();
  own->SetName("BasicDiffuse");
  m.OnEffectUpdate(own);
  EXPECT_TRUE(m.IsDirty());
}

TEST_F(MaterialTest, DiffuseMixModesFromMetadata) {
  AddImage("wood.tga", SolidTga(4, 4, 0xFF806040));
  storage_.Add("d.xml", EffectText("BasicDiffuse", {"Diffuse"}, kPlainPass));
  storage_.Add("mix.xml", MetaEffect("MatDiffMixA", "print(Variable.MatDiffMixType, '_', Variable.MatDiffMixIndex)"));
  struct Case {
    const char* metadata;
    const char* technique;
    const char* logged;
  };
  const Case cases[] = {
      {"{\"diffuseMixMode\": \"ADD\"}", "T3_0", nullptr},
      {"{\"diffuseMixMode\": \"SCREEN\", \"diffuseMixIndex\": 2.7}", "T5_2", nullptr},
      {"{\"diffuseMixMode\": \"OVERLAY\", \"diffuseMixIndex\": true}", "T2_1", nullptr},
      {"{\"diffuseMixMode\": \"add\"}", "T1_0", "Error: Unknown color mix mode: add in material M.\n"},
      {"{\"diffuseMixMode\": 3, \"diffuseMixIndex\": 4}", "T1_4", "type must be string, but is number"},
      {"{\"diffuseMixMode\": \"COLOR\", \"diffuseMixIndex\": \"x\"}", "T4_0", "type must be number, but is string"},
  };
  for (const Case& c : cases) {
    ScenePack::Material message = PackMaterial("M", {{"Diffuse", "wood.tga"}});
    message.set_metadata(c.metadata);
    LogWatch log;
    Material& m = Make(message);
    m.Update();
    ASSERT_NE(m.GetSelectedTechnique(), nullptr) << c.metadata;
    EXPECT_EQ(m.GetMaterialEffect().GetHeldEffectName(), "MatDiffMixA") << c.metadata;
    EXPECT_EQ(m.GetSelectedTechnique()->GetName(), c.technique) << c.metadata;
    if (c.logged) {
      EXPECT_TRUE(log.Has(c.logged)) << c.metadata << "\n" << log.Text();
    }
  }
  // Without metadata the default choice stands.
  Material& plain = Make(PackMaterial("P", {{"Diffuse", "wood.tga"}}));
  plain.Update();
  EXPECT_EQ(plain.GetMaterialEffect().GetHeldEffectName(), "BasicDiffuse");
}

TEST_F(MaterialTest, AnAmbientCompilationDoesNotLeakIntoOtherMaterialsCopies) {
  // The same meta effect serves as one material's ambient effect (expanded
  // in the catalogue with that material's indices) and as another's own.
  AddImage("wood.tga", SolidTga(4, 4, 0xFF806040));
  storage_.Add("omni.xml", EffectText("BasicDiffuseBumpOmni", {"Diffuse", "Bump"},
                                      "<Technique><Name>OmniPass</Name><Pass/></Technique>\n"));
  storage_.Add("m.xml", MetaEffect("BasicMeta", "print(Variable.DiffuseTexCoordIndex, '_', Variable.BumpTexCoordIndex)"));
  Material& omni = Make(PackMaterial("Omni", {{"Diffuse", "wood.tga"}, {"Bump", "wood.tga", 0, 3}}));
  omni.Update();
  ASSERT_NE(omni.GetAmbientTechnique(), nullptr);
  EXPECT_EQ(omni.GetAmbientTechnique()->GetName(), "T0_3");

  Material& own = Make(PackMaterial("Own", {{"Diffuse", "wood.tga", 0, 1}}));
  own.Update();
  EXPECT_EQ(own.GetSelectedTechnique()->GetName(), "T1_0");
}

TEST_F(MaterialTest, AClonePicksItsOwnMapsAndStartsDirty) {
  AddImage("wood.tga", SolidTga(4, 4, 0xFF806040));
  storage_.Add("d.xml", EffectText("BasicDiffuse", {"Diffuse"},
                                   "<Technique><Name>T</Name><Pass><Stage><Texture Value=\"Variable:Diffuse\"/>"
                                   "</Stage></Pass></Technique>\n"));
  Material& source = Make(PackMaterial("Flame", {{"Diffuse", "wood.tga"}}));
  source.Update();
  materials_.push_back(std::make_unique<Material>(source, "Flame2"));
  Material& clone = *materials_.back();
  EXPECT_TRUE(clone.IsDirty());
  EXPECT_EQ(clone.GetName(), "Flame2");
  EXPECT_TRUE(clone.IsMapPresent(kDiffuseMapSlot));
  EXPECT_EQ(clone.GetMaterialEffect().GetMap(kDiffuseMapSlot), &clone.GetDiffuseMap());
  EXPECT_EQ(clone.GetDiffuseMap().GetTexture(), source.GetDiffuseMap().GetTexture());
  ASSERT_EQ(clone.GetPassCount(), 1);
  EXPECT_NE(clone.GetSelectedTechnique(), source.GetSelectedTechnique());
  EXPECT_EQ(clone.GetSelectedTechnique()->GetVariable("Diffuse")->GetTexture(), source.GetDiffuseMap().GetTexture());
}

}  // namespace
}  // namespace fxtest
