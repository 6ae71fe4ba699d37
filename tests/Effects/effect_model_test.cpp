// The effect model on the recording device: what a pass sends, in which
// order, and what the caller's pop undoes; shader variants; the typed-write
// rule; technique copies; technique validation; tuning bindings.
#include <d3d9.h>
#include <gtest/gtest.h>

#include <memory>

#include "Effect.h"
#include "TuningControl.h"
#include "effects_test_kit.h"

namespace fxtest {
namespace {

using bqd3d9::testing::RecordedCall;

// Fixed token streams handed to the recording device for every shader these tests create. The
// tests compare shader addresses only, never the code.
const DWORD kPixelTokens[] = {0xFFFF0101u, 0x0000FFFFu};
const DWORD kVertexTokens[] = {0xFFFE0101u, 0x0000FFFFu};

class EffectModelTest : public DeviceTest {
 protected:
  IDirect3DPixelShader9* NewPixelShader() {
    IDirect3DPixelShader9* shader = nullptr;
    EXPECT_EQ(dev_->CreatePixelShader(kPixelTokens, &shader), D3D_OK);
    return shader;
  }
  IDirect3DVertexShader9* NewVertexShader() {
    IDirect3DVertexShader9* shader = nullptr;
    EXPECT_EQ(dev_->CreateVertexShader(kVertexTokens, &shader), D3D_OK);
    return shader;
  }
  IDirect3DVertexDeclaration9* NewDeclaration() {
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    EXPECT_EQ(dev_->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    return declaration;
  }
  // The calls of one method since the last ClearCalls.
  std::vector<RecordedCall> CallsOf(const std::string& method) const {
    std::vector<RecordedCall> out;
    for (const auto& call : dev_->Calls())
      if (call.method == method) out.push_back(call);
    return out;
  }
  // Turns a pointer into the integer form in which recorded call arguments are stored, so it can
  // be compared with them.
  static uint64_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }
};

TEST_F(EffectModelTest, EmptyPassDisablesStageZeroUnbindsItsTextureAndBindsNoPixelShader) {
  IDirect3DVertexShader9* vs = NewVertexShader();
  // Calls are cleared after this, so the method list below shows the pass sends no vertex shader
  // call of its own.
  dev_->SetVertexShader(vs);
  dev_->ClearCalls();

  Pass pass;
  // Pushing a level lets the pop below restore the stage 0 ops to the device defaults, MODULATE
  // and SELECTARG1.
  cache_->PushStateLevel();
  pass.Apply();
  EXPECT_EQ(Methods(), (std::vector<std::string>{"SetTextureStageState", "SetTextureStageState", "SetTexture",
                                                 "SetPixelShader"}));
  EXPECT_EQ(dev_->TextureStageState(0, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_DISABLE));
  EXPECT_EQ(dev_->TextureStageState(0, D3DTSS_ALPHAOP), static_cast<DWORD>(D3DTOP_DISABLE));
  EXPECT_EQ(dev_->Last("SetTexture")->args, (std::vector<uint64_t>{0, 0}));
  EXPECT_EQ(dev_->Last("SetPixelShader")->args[0], 0u);

  cache_->PopStateLevel();
  EXPECT_EQ(dev_->TextureStageState(0, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_MODULATE));
  EXPECT_EQ(dev_->TextureStageState(0, D3DTSS_ALPHAOP), static_cast<DWORD>(D3DTOP_SELECTARG1));
  vs->Release();
}

TEST_F(EffectModelTest, PassSendsStatesInOrderThroughTheCacheAndThePopUndoesThemExactly) {
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(dev_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  auto diffuse = std::make_shared<EffectVariable>("Diffuse", "Fx");
  diffuse->SetTexture(texture);
  auto op = std::make_shared<EffectVariable>("Op", "Fx");
  op->SetDWORD(D3DTOP_MODULATE2X);
  auto transform = std::make_shared<EffectVariable>("DiffuseTransformMatrix", "Fx");
  D3DXMATRIX scale;
  D3DXMatrixScaling(&scale, 2, 3, 1);
  transform->SetMatrix(scale);

  Pass pass;
  pass.AddTexture(0, diffuse);
  pass.AddSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  // A value of 0 together with a variable means the state takes the variable's DWORD, here
  // MODULATE2X.
  pass.AddTextureStageState(0, D3DTSS_COLOROP, 0, op);
  pass.AddTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);  // the default: no call
  pass.AddRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  pass.AddTransform(D3DTS_TEXTURE0, transform);

  cache_->PushStateLevel();
  dev_->ClearCalls();
  pass.Apply();
  // Stage 2 is already off on a fresh device: only its texture is unbound.
  EXPECT_EQ(Methods(), (std::vector<std::string>{"SetRenderState", "SetTextureStageState", "SetSamplerState",
                                                 "SetTexture", "SetTexture", "SetTransform", "SetPixelShader"}));
  EXPECT_EQ(dev_->RenderState(D3DRS_ALPHABLENDENABLE), 1u);
  EXPECT_EQ(dev_->TextureStageState(0, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_MODULATE2X));
  EXPECT_EQ(dev_->SamplerState(1, D3DSAMP_ADDRESSU), static_cast<DWORD>(D3DTADDRESS_CLAMP));
  EXPECT_EQ(dev_->BoundTexture(0), texture);
  // The highest stage seen is the sampler's 1: stage 2 is switched off.
  EXPECT_EQ(dev_->TextureStageState(2, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_DISABLE));
  EXPECT_EQ(dev_->Last("SetTexture")->args, (std::vector<uint64_t>{2, 0}));
  // _22 is the y scale of 3 set above.
  EXPECT_EQ(dev_->Transform(D3DTS_TEXTURE0)._22, 3.0f);

  // Applying again changes no state; textures and the transform go again.
  dev_->ClearCalls();
  pass.Apply();
  // The cache drops state calls whose values are unchanged, but textures, transforms and the
  // shader are sent every time.
  EXPECT_EQ(Methods(), (std::vector<std::string>{"SetTexture", "SetTexture", "SetTransform", "SetPixelShader"}));

  dev_->ClearCalls();
  cache_->PopStateLevel();
  // The pop sends exactly one call for each of the three states the pass changed.
  EXPECT_EQ(dev_->Count("SetRenderState") + dev_->Count("SetTextureStageState") + dev_->Count("SetSamplerState"),
            3u);
  EXPECT_EQ(dev_->RenderState(D3DRS_ALPHABLENDENABLE), 0u);
  EXPECT_EQ(dev_->TextureStageState(0, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_MODULATE));
  EXPECT_EQ(dev_->SamplerState(1, D3DSAMP_ADDRESSU), static_cast<DWORD>(D3DTADDRESS_WRAP));
  EXPECT_EQ(dev_->BoundTexture(0), texture);  // textures are not undone
  // The transform, like textures, is not undone by the pop.
  EXPECT_EQ(dev_->Transform(D3DTS_TEXTURE0)._22, 3.0f);
  texture->Release();
}

TEST_F(EffectModelTest, AStageSevenEntryLeavesNoStageToDisable) {
  // Each kind puts the highest stage at 7, the last of the eight stages, so there is no stage
  // after it to disable or unbind. Only the AddTexture kind sends a SetTexture.
  for (int kind = 0; kind < 3; ++kind) {
    Pass pass;
    if (kind == 0) pass.AddTextureStageState(7, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    if (kind == 1) pass.AddSamplerState(7, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    if (kind == 2) pass.AddTexture(7);
    dev_->ClearCalls();
    pass.Apply();
    for (const auto& call : CallsOf("SetTextureStageState")) EXPECT_EQ(call.args[0], 7u) << kind;
    EXPECT_EQ(dev_->Count("SetTexture"), kind == 2 ? 1u : 0u);
  }
}

TEST_F(EffectModelTest, TheFirstQualifyingShaderVariantIsBoundAndConstantsOnlyWithAShader) {
  IDirect3DPixelShader9* special = NewPixelShader();
  IDirect3DPixelShader9* fallback = NewPixelShader();
  auto selector = std::make_shared<EffectVariable>("Mode", "Fx");
  auto colour = std::make_shared<EffectVariable>("Colour", "Fx");
  const float c[4] = {1, 2, 3, 4};
  colour->SetVector(c);

  Pass pass;
  // A Float4 constant at register 3, one register long.
  pass.AddPixelShaderConstant(3, ShaderConstantType::Float4, colour, 1);
  // Variants are tried in order: special needs Mode to hold 1, while fallback has no selector and
  // is taken whenever special does not qualify, as modes 0 and 7 show.
  pass.AddPixelShader(special, 1, selector);
  pass.AddPixelShader(fallback, 0);
  special->Release();  // the pass holds its own references
  fallback->Release();

  struct Case {
    uint32_t mode;
    IDirect3DPixelShader9* bound;
  };
  for (const Case& k : {Case{1, special}, Case{0, fallback}, Case{7, fallback}}) {
    selector->SetDWORD(k.mode);
    dev_->ClearCalls();
    pass.Apply();
    // The constants go out before the shader they feed.
    EXPECT_EQ(Methods({"SetPixelShaderConstantF", "SetPixelShader"}),
              (std::vector<std::string>{"SetPixelShaderConstantF", "SetPixelShader"}));
    EXPECT_EQ(dev_->Last("SetPixelShader")->args[0], Addr(k.bound)) << k.mode;
    // Argument 0 is the start register and argument 2 the register count.
    EXPECT_EQ(dev_->Last("SetPixelShaderConstantF")->args[0], 3u);
    EXPECT_EQ(dev_->Last("SetPixelShaderConstantF")->args[2], 1u);
    float back[4] = {};
    dev_->GetPixelShaderConstantF(3, back, 1);
    EXPECT_EQ(back[2], 3.0f);
  }

  // Without any qualifying variant: no constants and a null pixel shader.
  Pass conditional;
  conditional.AddPixelShaderConstant(0, ShaderConstantType::Float4, colour, 1);
  IDirect3DPixelShader9* only = NewPixelShader();
  auto mode = std::make_shared<EffectVariable>("Mode", "Fx");
  // Mode 5 is not the required 1, so the only variant does not qualify.
  mode->SetDWORD(5);
  conditional.AddPixelShader(only, 1, mode);
  only->Release();
  dev_->ClearCalls();
  conditional.Apply();
  EXPECT_EQ(dev_->Count("SetPixelShaderConstantF"), 0u);
  EXPECT_EQ(dev_->Last("SetPixelShader")->args[0], 0u);
}

TEST_F(EffectModelTest, VertexShaderVariantResetsCoordinatesAndAMissingOneLeavesEverything) {
  IDirect3DVertexShader9* vs = NewVertexShader();
  IDirect3DVertexDeclaration9* decl = NewDeclaration();
  auto mode = std::make_shared<EffectVariable>("Skinned", "Fx");
  mode->SetDWORD(0);
  auto wvp = std::make_shared<EffectVariable>("WorldViewProjectionMatrix", "Fx");
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, 5, 6, 7);
  wvp->SetMatrix(m);
  D3DXMATRIX bones[2];
  D3DXMatrixIdentity(&bones[0]);
  D3DXMatrixIdentity(&bones[1]);
  auto boneArray = std::make_shared<EffectVariable>("BoneMatrices", "Fx");
  auto empty = std::make_shared<EffectVariable>("Empty", "Fx");
  boneArray->SetArrayCapacity(2);
  boneArray->SetMatrixArray(bones, 2);
  empty->SetArrayCapacity(4);
  // An array with capacity but zero matrices, which the pass must skip.
  empty->SetMatrixArray(nullptr, 0);
  D3DXVECTOR4 rows[3];
  auto vectors = std::make_shared<EffectVariable>("Rows", "Fx");
  vectors->SetArrayCapacity(3);
  vectors->SetVectorArray(rows, 3);

  Pass pass;
  // A matrix fills four registers from 0, two bone matrices fill eight from 4, the empty array
  // sends no call, and three vectors fill three registers from 20, giving the three constant calls
  // expected below.
  pass.AddVertexShaderConstant(0, ShaderConstantType::Matrix, wvp, 1);
  pass.AddVertexShaderConstant(4, ShaderConstantType::MatrixArray, boneArray, 2);
  pass.AddVertexShaderConstant(12, ShaderConstantType::MatrixArray, empty, 4);
  pass.AddVertexShaderConstant(20, ShaderConstantType::Float4Array, vectors, 3);
  pass.AddVertexShader(vs, decl, 1, mode);
  pass.AddTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  vs->Release();
  decl->Release();

  dev_->ClearCalls();
  pass.Apply();  // Skinned is 0: no variant
  EXPECT_EQ(dev_->Count("SetVertexShader"), 0u);
  EXPECT_EQ(dev_->Count("SetVertexShaderConstantF"), 0u);
  // With no variant chosen, texture coordinates are not reset either.
  for (const auto& call : CallsOf("SetTextureStageState")) EXPECT_NE(call.args[1], D3DTSS_TEXCOORDINDEX);

  // Non-default values on stage 3 make the reset visible.
  cache_->SetTextureStageState(3, D3DTSS_TEXCOORDINDEX, 1);
  cache_->SetTextureStageState(3, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
  mode->SetDWORD(1);
  dev_->ClearCalls();
  pass.Apply();
  const std::vector<std::string> tail = Methods({"SetVertexShaderConstantF", "SetVertexShader", "SetVertexDeclaration"});
  EXPECT_EQ(tail, (std::vector<std::string>{"SetVertexShaderConstantF", "SetVertexShaderConstantF",
                                            "SetVertexShaderConstantF", "SetVertexShader", "SetVertexDeclaration"}));
  const auto constants = CallsOf("SetVertexShaderConstantF");
  EXPECT_EQ(constants[0].args[0], 0u);
  EXPECT_EQ(constants[0].args[2], 4u);
  EXPECT_EQ(constants[1].args[0], 4u);
  EXPECT_EQ(constants[1].args[2], 8u);
  EXPECT_EQ(constants[2].args[0], 20u);
  EXPECT_EQ(constants[2].args[2], 3u);
  // A chosen vertex shader resets each stage's coordinate index to the stage's own number and
  // turns its texture transform off.
  EXPECT_EQ(dev_->TextureStageState(3, D3DTSS_TEXCOORDINDEX), 3u);
  EXPECT_EQ(dev_->TextureStageState(3, D3DTSS_TEXTURETRANSFORMFLAGS), static_cast<DWORD>(D3DTTFF_DISABLE));
  float back[4] = {};
  // Register 3 is the last of the four that the matrix fills from register 0.
  dev_->GetVertexShaderConstantF(3, back, 1);
  EXPECT_EQ(back[0], 5.0f);  // the matrix as stored: translation in its fourth row
}

TEST(EffectVariableTest, TheFirstTypedWriteFixesTheType) {
  const float v[4] = {1, 2, 3, 4};
  D3DXMATRIX m;
  D3DXMatrixScaling(&m, 2, 2, 2);
  struct Case {
    int first, second;  // 0 DWORD, 1 vector, 2 matrix, 3 texture
  };
  auto write = [&](EffectVariable& var, int kind) {
    if (kind == 0) var.SetDWORD(9);
    if (kind == 1) var.SetVector(v);
    if (kind == 2) var.SetMatrix(m);
    // The pointer is only stored and compared, never used as a texture.
    if (kind == 3) var.SetTexture(reinterpret_cast<IDirect3DBaseTexture9*>(0x40));
  };
  const EffectVariableType types[] = {TVDWORD, TVVector, TVMatrix, TVTexture};
  for (int first = 0; first < 4; ++first) {
    for (int second = 0; second < 4; ++second) {
      EffectVariable var("V", "Fx");
      EXPECT_EQ(var.GetType(), TVUndefined);
      write(var, first);
      // A snapshot taken before the second write, for comparing every field.
      EffectVariable before = var;
      write(var, second);
      // The type stays the one set by the first write whatever comes second.
      EXPECT_EQ(var.GetType(), types[first]);
      if (first != second) {
        // A write of another type changes none of the stored values.
        EXPECT_EQ(var.GetDWORD(), before.GetDWORD());
        EXPECT_EQ(var.GetVector(), before.GetVector());
        EXPECT_EQ(var.GetMatrix()._11, before.GetMatrix()._11);
        EXPECT_EQ(var.GetTexture(), before.GetTexture());
      }
    }
  }
}

TEST(EffectVariableTest, ArrayWritesTakeAnyTypeAndClampToTheCapacity) {
  LogWatch log;
  D3DXVECTOR4 rows[6];
  EffectVariable var("Lights", "Fx");
  // The scalar type is set first, yet the array write below still replaces it.
  var.SetDWORD(3);
  var.SetArrayCapacity(4);
  // Six rows exceed the capacity of 4, so four are kept and the error quoted below is logged.
  var.SetVectorArray(rows, 6);
  EXPECT_EQ(var.GetType(), TVVectorArray);
  EXPECT_EQ(var.GetVectorCount(), 4u);
  EXPECT_TRUE(log.Has("Error: constant float4 vector array too big (6 > 4) [Fx: Lights]\n")) << log.Text();
  D3DXMATRIX bones[2];
  // Two matrices fit the capacity, so the type switches again without an error.
  var.SetMatrixArray(bones, 2);
  EXPECT_EQ(var.GetType(), TVMatrixArray);
  EXPECT_EQ(var.GetMatrixCount(), 2u);
  EXPECT_FALSE(log.Has("matrix array too big"));
}

TEST_F(EffectModelTest, TechniqueCopiesOwnTheirNamedVariablesAndShareLocalOnes) {
  Technique source;
  source.SetEffectName("Fx");
  // Declares Factor as used by pass 0.
  source.AddVariable("Factor", 0);
  Pass pass;
  pass.AddRenderState(D3DRS_TEXTUREFACTOR, 0, source.GetVariable("Factor"));
  // A plain value becomes a local variable named LocalRenderState, which copies share rather than
  // duplicate.
  pass.AddRenderState(D3DRS_ALPHAREF, 80);
  source.AddPass(pass);
  source.SetDWORD("Factor", 0x11);

  // A copy gets a new id and its own instance of each named variable.
  Technique copy = source;
  EXPECT_NE(copy.GetId(), source.GetId());
  copy.SetDWORD("Factor", 0x22);
  EXPECT_EQ(source.GetVariable("Factor")->GetDWORD(), 0x11u);
  EXPECT_NE(copy.GetVariable("Factor"), source.GetVariable("Factor"));
  EXPECT_EQ(copy.GetVariable("Factor")->GetText(), "Fx");
  EXPECT_EQ(copy.GetPass(0)->GetRenderStates()[1].variable, source.GetPass(0)->GetRenderStates()[1].variable);
  EXPECT_EQ(copy.GetPass(0)->GetRenderStates()[1].variable->GetName(), "LocalRenderState");

  // Each technique's pass writes its own Factor to the device.
  copy.ApplyPass(0);
  EXPECT_EQ(dev_->RenderState(D3DRS_TEXTUREFACTOR), 0x22u);
  source.ApplyPass(0);
  EXPECT_EQ(dev_->RenderState(D3DRS_TEXTUREFACTOR), 0x11u);

  Technique assigned;
  const int32_t before = assigned.GetId();
  // Assignment also gives a new id, different from both the old one and the source's.
  assigned = copy;
  EXPECT_NE(assigned.GetId(), before);
  EXPECT_NE(assigned.GetId(), copy.GetId());
  // Reset drops the passes and the record of which passes use which variables.
  assigned.Reset();
  EXPECT_EQ(assigned.GetPassCount(), 0);
  EXPECT_FALSE(assigned.HasPassVariable("Factor"));
}

TEST_F(EffectModelTest, TechniqueVariablesByNamePassUsersAndTheHook) {
  Technique t;
  t.SetEffectName("Fx");
  // The four strings name vector components for tuning; here they are all empty.
  EXPECT_TRUE(t.AddVariable("Diffuse", 0, {"", "", "", ""}));
  // The same name and pass a second time is refused, while a new pass for the same name is
  // accepted.
  EXPECT_FALSE(t.AddVariable("Diffuse", 0));
  EXPECT_TRUE(t.AddVariable("Diffuse", 2));
  EXPECT_TRUE(t.IsVariableUsedByPass(2, "Diffuse"));
  EXPECT_FALSE(t.IsVariableUsedByPass(1, "Diffuse"));
  t.GetVariable("WorldMatrix");  // created, but no pass user
  EXPECT_FALSE(t.HasPassVariable("WorldMatrix"));
  EXPECT_EQ(t.FindPassVariable("Nothing"), nullptr);

  LogWatch log;
  // An unknown name is not created; the error names the effect.
  t.SetDWORD("Nothing", 1);
  EXPECT_TRUE(log.Has("Error: Can't find variable \"Nothing\" in effect \"Fx\"\n"));

  int hookCalls = 0;
  t.SetHook([&](Technique& self) {
    EXPECT_EQ(&self, &t);
    ++hookCalls;
  });
  dev_->ClearCalls();
  t.ApplyPass(5);  // no such pass: only the hook runs
  EXPECT_EQ(hookCalls, 1);
  EXPECT_TRUE(dev_->Calls().empty());

  // Renaming the effect rewrites the text of every existing variable.
  t.SetEffectName("Other");
  EXPECT_EQ(t.GetVariable("Diffuse")->GetText(), "Other");
}

TEST(PassTest, DeclarationUsageBitsFromSemanticNames) {
  Pass pass;
  // Semantic names map to usage bits, and later calls OR more bits in rather than replacing them.
  pass.ComputeDeclarationUsage({"Normal", "Texcoord"});
  EXPECT_EQ(pass.GetDeclarationUsage(), DU_NORMAL | DU_TEXCOORD);
  EXPECT_FALSE(pass.NeedsTangents());
  // BlendWeight adds the position bit, and "TANGENT" in upper case still maps to the tangent bit.
  pass.ComputeDeclarationUsage({"BlendWeight", "TANGENT"});
  EXPECT_EQ(pass.GetDeclarationUsage(), DU_NORMAL | DU_TEXCOORD | DU_POSITION | DU_TANGENT);
  EXPECT_TRUE(pass.NeedsTangents());
  // Reset clears the usage bits to zero.
  pass.Reset();
  EXPECT_EQ(pass.GetDeclarationUsage(), 0);
}

TEST(PassTest, LocalShaderConstantsCopyTheValueUnderTheirOwnName) {
  // The source's own name is not carried into the pass.
  EffectVariable value("Ignored", "Fx");
  const float v[4] = {1, 4000000, 0.003f, 0};
  value.SetVector(v);
  Pass pass;
  // The value is copied under a fixed name with empty text and an array size of 0.
  pass.AddLocalVertexShaderConstant(5, ShaderConstantType::Float4, value);
  pass.AddLocalPixelShaderConstant(1, ShaderConstantType::Float4, value);
  const ShaderConstantEntry& vc = pass.GetVertexShaderConstants()[0];
  EXPECT_EQ(vc.variable->GetName(), "LocalVertexShaderConstant");
  EXPECT_EQ(vc.variable->GetText(), "");
  EXPECT_EQ(vc.variable->GetVector().y, 4000000.0f);
  EXPECT_EQ(vc.arraySize, 0u);
  EXPECT_EQ(pass.GetPixelShaderConstants()[0].variable->GetName(), "LocalPixelShaderConstant");
}

TEST_F(EffectModelTest, FindValidTechniqueValidatesEveryPassInsideASaveLevel) {
  Effect effect;
  effect.SetName("Fx");
  Technique refused, accepted;
  Pass blend;
  blend.AddRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  refused.SetName("Refused");
  refused.AddPass(blend);
  accepted.SetName("Accepted");
  accepted.AddPass(blend);
  accepted.AddPass(blend);
  effect.AddTechnique(refused);
  effect.AddTechnique(accepted);

  // Only the first validation fails, rejecting Refused; Accepted then validates each of its two
  // passes, giving three calls.
  dev_->FailNext("ValidateDevice", D3DERR_UNSUPPORTEDCOLOROPERATION);
  dev_->ClearCalls();
  EXPECT_EQ(effect.FindValidTechnique()->GetName(), "Accepted");
  EXPECT_EQ(dev_->Count("ValidateDevice"), 3u);
  // Validation runs inside pushed levels that are popped again, so alpha blending is back to 0.
  EXPECT_EQ(cache_->GetStateLevel(), 0u);
  EXPECT_EQ(dev_->RenderState(D3DRS_ALPHABLENDENABLE), 0u);

  LogWatch log;
  // Every validation now fails, so an empty technique is returned and the error is logged.
  dev_->ForceResult("ValidateDevice", D3DERR_UNSUPPORTEDCOLOROPERATION);
  Technique* none = effect.FindValidTechnique();
  EXPECT_EQ(none->GetPassCount(), 0);
  EXPECT_TRUE(log.Has("Error: Can't find valid technique in effect Fx\n"));

  Effect withEmptyFirst;
  // An empty technique has no passes to validate, so it is returned as the first valid one with no
  // device call.
  withEmptyFirst.AddTechnique(Technique());
  withEmptyFirst.AddTechnique(accepted);
  dev_->ClearCalls();
  EXPECT_EQ(withEmptyFirst.FindValidTechnique(), withEmptyFirst.GetTechnique(0));
  EXPECT_EQ(dev_->Count("ValidateDevice"), 0u);
}

TEST(EffectTest, ConditionsMatchByKindsAndCount) {
  Effect effect;
  // Matching uses the kinds only; the request must hold each kind once, in any order, with nothing
  // extra.
  effect.AddCondition("Diffuse", "");
  effect.AddCondition("Bump", "Normal");
  EXPECT_TRUE(effect.MatchesCondition({"Bump", "Diffuse"}));
  EXPECT_FALSE(effect.MatchesCondition({"Diffuse"}));
  EXPECT_FALSE(effect.MatchesCondition({"Diffuse", "Bump", "Light"}));
  EXPECT_FALSE(effect.MatchesCondition({"Diffuse", "Diffuse"}));
  std::vector<std::string> kinds{"Light"};
  // The condition kinds are appended after what the vector already holds.
  effect.GetConditionTextures(kinds);
  EXPECT_EQ(kinds, (std::vector<std::string>{"Light", "Diffuse", "Bump"}));

  Technique t;
  t.AddVariable("Diffuse", 0);
  effect.SetName("Named");
  // Adding a technique stamps the effect name on the technique and on its variables' text.
  effect.AddTechnique(t);
  EXPECT_EQ(effect.GetTechnique(0)->GetEffectName(), "Named");
  EXPECT_EQ(effect.GetTechnique(0)->GetVariable("Diffuse")->GetText(), "Named");
  EXPECT_EQ(effect.GetTechnique(1), nullptr);

  // More techniques leave the variables of the first where they were.
  const EffectVariablePtr held = effect.GetTechnique(0)->GetVariable("Diffuse");
  const int32_t id = effect.GetTechnique(0)->GetId();
  // Adding twenty more leaves technique 0's variables and id unchanged, and every technique ends
  // with its own id.
  for (int i = 0; i < 20; ++i) effect.AddTechnique(t);
  EXPECT_EQ(effect.GetTechnique(0)->GetVariable("Diffuse"), held);
  EXPECT_EQ(effect.GetTechnique(0)->GetId(), id);
  std::set<int32_t> ids;
  for (int32_t i = 0; i < effect.GetTechniqueCount(); ++i) ids.insert(effect.GetTechnique(i)->GetId());
  EXPECT_EQ(ids.size(), 21u);
}

TEST(TechniqueTuningTest, BoundParametersWriteVectorComponentsOfPassVariables) {
  TuningControl tuning;
  *tuning.BindFloat("Scene.Materials.Brick.Shine", 0.0f) = 0.75f;
  Technique t;
  // Component y is tuned as Shine and w as Glow; x and z are not bound.
  t.AddVariable("SpecularParams", 0, {"", "Shine", "", "Glow"});
  t.GetVariable("Unused");
  // Each component name is bound under the prefix, and the binding writes the current 0.75 into y
  // at once.
  BindTechniqueVariableControls(t, tuning, "Scene.Materials.Brick.");
  const D3DXVECTOR4& v = t.GetVariable("SpecularParams")->GetVector();
  EXPECT_EQ(v.y, 0.75f);  // the binding called back at once
  EXPECT_EQ(t.GetVariable("SpecularParams")->GetType(), TVVector);

  // A change writes only the w component, leaving y as it was.
  tuning.NotifyValueChanged(2.5f, "Scene.Materials.Brick.Glow");
  EXPECT_EQ(t.GetVariable("SpecularParams")->GetVector().w, 2.5f);
  EXPECT_EQ(t.GetVariable("SpecularParams")->GetVector().y, 0.75f);

  // A name without a pass user is not written; another type ignores the write.
  Technique::OnVariableTuned(&t, "Unused", 0, 1.0f);
  EXPECT_EQ(t.GetVariable("Unused")->GetType(), TVUndefined);
  t.AddVariable("Count", 0);
  t.SetDWORD("Count", 3);
  // A DWORD variable ignores the float write and keeps its type.
  Technique::OnVariableTuned(&t, "Count", 0, 1.0f);
  EXPECT_EQ(t.GetVariable("Count")->GetType(), TVDWORD);
}

}  // namespace
}  // namespace fxtest
