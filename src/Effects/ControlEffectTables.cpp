/*
 * Builds the lookup tables that turn uppercased state names and value keywords into Direct3D 9
 * render-state, texture-stage-state and sampler-state codes and values, and holds one fixed
 * technique/pass template text for each effect kind. Each table is built on the first call to its
 * accessor as a function-local static and is then returned by reference, so later calls share one
 * instance. The Find functions expect a name the caller has already uppercased; they write the
 * code or value through the out pointer only on success. For value keywords, the first matching
 * entry in build order wins, so the order of the adds decides which entry a duplicate name
 * resolves to.
 */
#include "ControlEffectTables.h"

#include <d3d9.h>

#include <cctype>

namespace {

// Returns an uppercased copy so table names can be compared exactly with callers' uppercased
// names; an empty input gives an empty string.
std::string Upper(const char* name) {
  std::string s(name);
  // Each char is cast to unsigned char before std::toupper because passing a negative char value
  // other than EOF is undefined behaviour.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The template texts. Each technique is `tech name{`, each pass `pass name{`,
// then its statements, a `}` closing the pass and another the technique.
// CDiffuseEffect: t0(1), t1(1), t2(1), atirage128(1)
constexpr const char kDiffuseEffectTemplate[] =
    "tech t0{\tpass p0{\tTextureFactor=<ATF>;\tColorArg1[0]=Texture;\tColorArg2[0]=Diffuse;\t"
    "ColorOp[0]=Modulate;\tAlphaArg1[0]=Texture;\tAlphaArg2[0]=TFactor;\tAlphaOp[0]=Modulate;\t"
    "Texture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\tAddressU[0]=Wrap;\tAddressV[0]=Wrap;\tColorOp[1]=Disable;\t"
    "AlphaOp[1]=Disable;\tTexture[1]=NULL;\t}\t}tech t1{\tpass p0{\tColorArg1[0]=Texture;\t"
    "ColorOp[0]=SelectArg1;\tAlphaArg1[0]=Texture;\tAlphaOp[0]=SelectArg1;\tTexture[0]=<Diff>;\t"
    "TexCoordIndex[0]=<DTCC>;\tAddressU[0]=Wrap;\tAddressV[0]=Wrap;\tColorArg1[1]=Diffuse;\t"
    "ColorArg2[1]=Current;\tColorOp[1]=Modulate;\tAlphaArg1[1]=Current;\tAlphaArg2[1]=TFactor;\t"
    "AlphaOp[1]=Modulate;\tTexture[1]=NULL;\tColorOp[2]=Disable;\tAlphaOp[2]=Disable;\t}\t}tech t2{\tpass p0{\t"
    "ColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\tAlphaArg1[0]=Texture;\tAlphaOp[0]=SelectArg1;\t"
    "Texture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\tAddressU[0]=Wrap;\tAddressV[0]=Wrap;\tColorArg1[1]=Diffuse;\t"
    "ColorArg2[1]=Current;\tColorOp[1]=Modulate;\tAlphaArg2[1]=Current;\tAlphaOp[1]=SelectArg2;\t"
    "Texture[1]=NULL;\tColorOp[2]=Disable;\tAlphaOp[2]=Disable;\t}\t}tech atirage128{\tpass p0{\t"
    "TextureFactor=<ATF>;\tColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\tAlphaArg1[0]=Texture;\t"
    "AlphaOp[0]=SelectArg1;\tTexture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\tColorOp[1]=Disable;\t"
    "AlphaOp[1]=Disable;\tTexture[1]=NULL;\t}\t}";

// CDiffuseAlphaEffect: t0(1), t1(1), atirage128(1), tnotsupported(1)
constexpr const char kDiffuseAlphaEffectTemplate[] =
    "tech t0{\tpass p0{\tTextureFactor=<ATF>;\tColorArg1[0]=Texture;\tColorArg2[0]=Diffuse;\t"
    "ColorOp[0]=Modulate;\tAlphaArg1[0]=TFactor;\tAlphaOp[0]=SelectArg1;\tTexture[0]=<Diff>;\t"
    "TexCoordIndex[0]=<DTCC>;\tColorArg2[1]=Current;\tColorOp[1]=SelectArg2;\tAlphaArg1[1]=Texture;\t"
    "AlphaArg2[1]=Current;\tAlphaOp[1]=Modulate;\tTexture[1]=<Alpha>;\tTexCoordIndex[1]=<ATCC>;\t"
    "ColorOp[2]=Disable;\tAlphaOp[2]=Disable;\t}\t}tech t1{\tpass p0{\tColorArg1[0]=Texture;\t"
    "ColorOp[0]=SelectArg1;\tAlphaArg1[0]=Texture;\tAlphaOp[0]=SelectArg1;\tTexture[0]=<Diff>;\t"
    "TexCoordIndex[0]=<DTCC>;\tColorArg2[1]=Current;\tColorOp[1]=SelectArg2;\tAlphaArg1[1]=Texture;\t"
    "AlphaOp[1]=SelectArg1;\tTexture[1]=<Alpha>;\tTexCoordIndex[1]=<ATCC>;\tColorArg1[2]=Diffuse;\t"
    "ColorArg2[2]=Current;\tColorOp[2]=Modulate;\tAlphaArg2[2]=Current;\tAlphaOp[2]=SelectArg2;\t"
    "ColorOp[3]=Disable;\tAlphaOp[3]=Disable;\t}\t}tech atirage128{\tpass p0{\tTextureFactor=<ATF>;\t"
    "ColorArg1[0]=Texture;\tColorArg2[0]=Diffuse;\tColorOp[0]=Modulate;\tAlphaArg2[0]=TFactor;\t"
    "AlphaOp[0]=SelectArg2;\tTexture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\tColorArg2[1]=Current;\t"
    "ColorOp[1]=SelectArg2;\tAlphaArg1[1]=Texture;\tAlphaArg2[1]=Current;\tAlphaOp[1]=Modulate;\t"
    "Texture[1]=<Alpha>;\tTexCoordIndex[1]=<ATCC>;\tColorOp[2]=Disable;\tAlphaOp[2]=Disable;\t}\t"
    "}tech tnotsupported{\tpass p0{\tColorOp[0]=Disable;\tAlphaOp[0]=Disable;\tTexture[0]=NULL;\t"
    "ColorOp[1]=Disable;\tAlphaOp[1]=Disable;\tTexture[1]=NULL;\t}\t}";

// CDiffuseLightEffect: t0(1), t1(1), t2(1), atirage128(1)
constexpr const char kDiffuseLightEffectTemplate[] =
    "tech t0{\tpass p0{\tTextureFactor=<ATF>;\tColorArg1[0]=Texture;\tColorArg2[0]=Diffuse;\t"
    "ColorOp[0]=Modulate;\tAlphaArg1[0]=Texture;\tAlphaArg2[0]=TFactor;\tAlphaOp[0]=Modulate;\t"
    "Texture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\tColorArg1[1]=Texture;\tColorArg2[1]=Current;\t"
    "ColorOp[1]=Modulate2x;\tAlphaArg2[1]=Current;\tAlphaOp[1]=SelectArg2;\tTexture[1]=<Light>;\t"
    "TexCoordIndex[1]=<LTCC>;\tColorOp[2]=Disable;\tAlphaOp[2]=Disable;\t}\t}tech t1{\tpass p0{\t"
    "ColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\tAlphaArg1[0]=Texture;\tAlphaOp[0]=SelectArg1;\t"
    "Texture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\tColorArg1[1]=Texture;\tColorArg2[1]=Current;\t"
    "ColorOp[1]=Modulate2x;\tAlphaArg2[1]=Current;\tAlphaOp[1]=SelectArg2;\tTexture[1]=<Light>;\t"
    "TexCoordIndex[1]=<LTCC>;\tColorArg1[2]=Diffuse;\tColorArg2[2]=Current;\tColorOp[2]=Modulate;\t"
    "AlphaArg2[2]=Current;\tAlphaOp[2]=SelectArg2;\tColorOp[3]=Disable;\tAlphaOp[3]=Disable;\t}\t}tech t2{\t"
    "pass p0{\tColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\tAlphaArg1[0]=Texture;\tAlphaOp[0]=SelectArg1;\t"
    "Texture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\tColorArg1[1]=Texture;\tColorArg2[1]=Current;\t"
    "ColorOp[1]=Modulate;\tAlphaArg2[1]=Current;\tAlphaOp[1]=SelectArg2;\tTexture[1]=<Light>;\t"
    "TexCoordIndex[1]=<LTCC>;\tColorArg1[2]=Diffuse;\tColorArg2[2]=Current;\tColorOp[2]=Modulate;\t"
    "AlphaArg2[2]=Current;\tAlphaOp[2]=SelectArg2;\tColorOp[3]=Disable;\tAlphaOp[3]=Disable;\t}\t"
    "}tech atirage128{\tpass p0{\tTextureFactor=<ATF>;\tColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\t"
    "AlphaArg1[0]=Texture;\tAlphaOp[0]=SelectArg1;\tTexture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\t"
    "ColorOp[1]=Disable;\tAlphaOp[1]=Disable;\tTexture[1]=NULL;\t}\t}";

// CDiffuseEnvironmentEffect: t0(1), t1(1), t2(1)
constexpr const char kDiffuseEnvironmentEffectTemplate[] =
    "tech t0{\tpass p0{\tTextureFactor=<ATF>;\tColorArg1[0]=Texture;\tColorArg2[0]=Diffuse;\t"
    "ColorOp[0]=Modulate;\tAlphaArg1[0]=Texture;\tAlphaArg2[0]=TFactor;\tAlphaOp[0]=Modulate;\t"
    "Texture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\tColorArg1[1]=Texture;\tColorArg2[1]=Current;\t"
    "ColorOp[1]=Modulate2x;\tAlphaArg2[1]=Current;\tAlphaOp[1]=SelectArg2;\tTexture[1]=<Env>;\t"
    "TexCoordIndex[1]=CameraSpaceReflectionVector;\tTextureTransformFlags[1]=Count3;\tColorOp[2]=Disable;\t"
    "AlphaOp[2]=Disable;\t}\t}tech t1{\tpass p0{\tTextureFactor=<ATF>;\tColorArg1[0]=Texture;\t"
    "ColorArg2[0]=Diffuse;\tColorOp[0]=Modulate;\tAlphaArg1[0]=Texture;\tAlphaArg2[0]=TFactor;\t"
    "AlphaOp[0]=SelectArg1;\tTexture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\tColorArg1[1]=Texture;\t"
    "ColorArg2[1]=Current;\tColorOp[1]=Modulate2x;\tAlphaArg2[1]=Current;\tAlphaOp[1]=SelectArg2;\t"
    "Texture[1]=<Env>;\tTexCoordIndex[1]=CameraSpaceNormal;\tTextureTransformFlags[1]=Count2;\t"
    "ColorOp[2]=Disable;\tAlphaOp[2]=Disable;\t}\t}tech t2{\tpass p0{\tTextureFactor=<ATF>;\t"
    "ColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\tAlphaArg1[0]=Texture;\tAlphaOp[0]=SelectArg1;\t"
    "Texture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\tColorOp[1]=Disable;\tAlphaOp[1]=Disable;\t}\t}";

// CEnvironmentEffect: t0(1)
constexpr const char kEnvironmentEffectTemplate[] =
    "tech t0{\tpass p0{\tColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\tAlphaArg1[0]=Texture;\t"
    "AlphaOp[0]=SelectArg1;\tTexture[0]=<Env>;\tTexCoordIndex[0]=CameraSpaceReflectionVector;\t"
    "TextureTransformFlags[0]=Count3;\tColorOp[1]=Disable;\tAlphaOp[1]=Disable;\t}\t}";

// CDiffuseEnvironmentAlphaEffect: t0(1), t1(2), SimpleEnvironment(1)
constexpr const char kDiffuseEnvironmentAlphaEffectTemplate[] =
    "tech t0{\tpass p0{\tAlphaBlendEnable=True;\tTextureFactor=<ATF>;\tSrcBlend=SrcAlpha;\t"
    "DestBlend=InvSrcAlpha;\tColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\tAlphaArg1[0]=Current;\t"
    "AlphaOp[0]=SelectArg1;\tTexture[0]=<Env>;\tTexCoordIndex[0]=CameraSpaceReflectionVector;\t"
    "TextureTransformFlags[0]=Count3;\tColorArg1[1]=Current;\tColorArg2[1]=TFactor;\t"
    "ColorOp[1]=BlendTextureAlpha;\tAlphaArg1[1]=Texture;\tAlphaArg2[1]=Current;\tAlphaOp[1]=SelectArg2;\t"
    "Texture[1]=<EnvAlpha>;\tTexCoordIndex[1]=<EATCC>;\tTextureTransformFlags[1]=Disable;\t"
    "ColorArg1[2]=Texture;\tColorArg2[2]=Current;\tColorOp[2]=Modulate2x;\tAlphaArg1[2]=Texture;\t"
    "AlphaOp[2]=SelectArg1;\tTexture[2]=<Diff>;\tTexCoordIndex[2]=<DTCC>;\tTextureTransformFlags[2]=Disable;\t"
    "ColorArg1[3]=Current;\tColorArg2[3]=Diffuse;\tColorOp[3]=Modulate;\tAlphaOp[3]=Disable;\t"
    "ColorOp[4]=Disable;\tAlphaOp[4]=Disable;\t}\t}tech t1{\tpass p0{\tFogEnable=False;\t"
    "AlphaBlendEnable=True;\tSrcBlend=SrcAlpha;\tDestBlend=InvSrcAlpha;\tColorArg1[0]=Texture;\t"
    "ColorArg2[0]=Diffuse;\tColorOp[0]=Modulate;\tAlphaArg1[0]=Texture;\tAlphaOp[0]=SelectArg1;\t"
    "Texture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\tTextureTransformFlags[0]=Disable;\tColorOp[1]=Disable;\t"
    "AlphaOp[1]=Disable;\t}\tpass p1{\tTextureFactor=<ATF>;\tAlphaBlendEnable=true;\tSrcBlend=DestColor;\t"
    "DestBlend=SrcColor;\tColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\tAlphaArg1[0]=Current;\t"
    "AlphaOp[0]=SelectArg1;\tTexture[0]=<Env>;\tTexCoordIndex[0]=CameraSpaceReflectionVector;\t"
    "TextureTransformFlags[0]=Count3;\tColorArg1[1]=Current;\tColorArg2[1]=TFactor;\t"
    "ColorOp[1]=BlendTextureAlpha;\tAlphaArg1[1]=Texture;\tAlphaArg2[1]=Current;\tAlphaOp[1]=SelectArg2;\t"
    "Texture[1]=<EnvAlpha>;\tTexCoordIndex[1]=<EATCC>;\tTextureTransformFlags[1]=Disable;\tColorOp[2]=Disable;\t"
    "AlphaOp[2]=Disable;\t}\t}tech SimpleEnvironment{\tpass p0{\tColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\t"
    "AlphaArg1[0]=Texture;\tAlphaOp[0]=SelectArg1;\tTexture[0]=<Env>;\t"
    "TexCoordIndex[0]=CameraSpaceReflectionVector;\tTextureTransformFlags[0]=Count3;\tColorOp[1]=Disable;\t"
    "AlphaOp[1]=Disable;\t}\t}";

// CDiffuseProjectionEffect: t0(1), t1(1)
constexpr const char kDiffuseProjectionEffectTemplate[] =
    "tech t0{\tpass p0{\tTextureFactor=<ATF>;\tColorArg1[0]=Texture;\tColorArg2[0]=Diffuse;\t"
    "ColorOp[0]=Modulate;\tAlphaArg1[0]=Texture;\tAlphaArg2[0]=TFactor;\tAlphaOp[0]=Modulate;\t"
    "Texture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\tColorArg1[1]=Texture;\tColorArg2[1]=Current;\t"
    "ColorOp[1]=Modulate2x;\tAlphaArg1[1]=Current;\tAlphaOp[1]=SelectArg1;\tTexture[1]=<Projection>;\t"
    "TexCoordIndex[1]=CameraSpacePosition;\tTextureTransformFlags[1]=Count2;\tColorOp[2]=Disable;\t"
    "AlphaOp[2]=Disable;\t}\t}tech t1{\tpass p0{\tTextureFactor=<ATF>;\tColorArg1[0]=Texture;\t"
    "ColorArg2[0]=Diffuse;\tColorOp[0]=Modulate;\tAlphaArg1[0]=Texture;\tAlphaArg2[0]=TFactor;\t"
    "AlphaOp[0]=Modulate;\tTexture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\tTextureTransformFlags[0]=Disable;\t"
    "ColorOp[1]=Disable;\tAlphaOp[1]=Disable;\t}\t}";

// CAlphaProjectionEffect: t0(1)
constexpr const char kAlphaProjectionEffectTemplate[] =
    "tech t0{\tpass p0{\tTextureFactor=<ATF>;\tColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\t"
    "AlphaArg1[0]=Texture;\tAlphaOp[0]=SelectArg1;\tTexture[0]=<Projection>;\t"
    "TexCoordIndex[0]=CameraSpacePosition;\tTextureTransformFlags[0]=Count2;\tAddressU[0]=Wrap;\t"
    "AddressV[0]=Wrap;\tAddressW[0]=Wrap;\tColorArg1[1]=Current;\tColorArg2[1]=TFactor;\t"
    "ColorOp[1]=BlendTextureAlpha;\tAlphaArg1[1]=Texture;\tAlphaOp[1]=SelectArg1;\tTexture[1]=<Alpha>;\t"
    "TexCoordIndex[1]=<DTCC>;\tColorOp[2]=Disable;\tAlphaOp[2]=Disable;\t}\t}";

// CProjectionEffect: t0(1), t1(1)
constexpr const char kProjectionEffectTemplate[] =
    "tech t0{\tpass p0{\tColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\tAlphaOp[0]=Disable;\t"
    "Texture[0]=<Projection>;\tTexCoordIndex[0]=CameraSpacePosition;\tTextureTransformFlags[0]=Count2;\t"
    "AddressU[0]=Wrap;\tAddressV[0]=Wrap;\tAddressW[0]=Wrap;\tColorOp[1]=Disable;\tAlphaOp[1]=Disable;\t}\t"
    "}tech t1{\tpass p0{\tColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\tAlphaOp[0]=Disable;\t"
    "Texture[0]=<Projection>;\tTexCoordIndex[0]=CameraSpacePosition;\tTextureTransformFlags[0]=Count2;\t"
    "AddressU[0]=Clamp;\tAddressV[0]=Clamp;\tAddressW[0]=Clamp;\tColorOp[1]=Disable;\tAlphaOp[1]=Disable;\t}\t}";

// CDiffuseProjectionEnvironmentAlphaEffect: t0(2), t1(2), t2(1)
constexpr const char kDiffuseProjectionEnvironmentAlphaEffectTemplate[] =
    "tech t0{\tpass p0{\tColorArg1[0]=Texture;\tColorArg2[0]=Diffuse;\tColorOp[0]=Modulate;\t"
    "AlphaArg1[0]=Texture;\tAlphaOp[0]=SelectArg1;\tTexture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\t"
    "TextureTransformFlags[0]=Disable;\tColorArg1[1]=Texture;\tColorArg2[1]=Current;\tColorOp[1]=Modulate2x;\t"
    "AlphaArg1[1]=Current;\tAlphaOp[1]=SelectArg1;\tTexture[1]=<Projection>;\t"
    "TexCoordIndex[1]=CameraSpacePosition;\tTextureTransformFlags[1]=Count2;\tAddressU[1]=Wrap;\t"
    "AddressV[1]=Wrap;\tAddressW[1]=Wrap;\tColorOp[2]=Disable;\tAlphaOp[2]=Disable;\t}\tpass p1{\t"
    "TextureFactor=<ATF>;\tAlphaBlendEnable=true;\tSrcBlend=DestColor;\tDestBlend=SrcColor;\t"
    "ColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\tAlphaArg2[0]=Current;\tAlphaOp[0]=SelectArg2;\t"
    "Texture[0]=<Env>;\tTexCoordIndex[0]=CameraSpaceReflectionVector;\tTextureTransformFlags[0]=Count3;\t"
    "ColorArg1[1]=Current;\tColorArg2[1]=TFactor;\tColorOp[1]=BlendTextureAlpha;\tAlphaArg2[1]=Current;\t"
    "AlphaOp[1]=SelectArg2;\tTexture[1]=<EnvAlpha>;\tTexCoordIndex[1]=<EATCC>;\t"
    "TextureTransformFlags[1]=Disable;\tColorOp[2]=Disable;\tAlphaOp[2]=Disable;\t}\t}tech t1{\tpass p0{\t"
    "ColorArg1[0]=Texture;\tColorArg2[0]=Diffuse;\tColorOp[0]=Modulate;\tAlphaArg1[0]=Texture;\t"
    "AlphaOp[0]=SelectArg1;\tTexture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\tTextureTransformFlags[0]=Disable;\t"
    "ColorArg1[1]=Texture;\tColorArg2[1]=Current;\tColorOp[1]=Modulate2x;\tAlphaArg2[1]=Current;\t"
    "AlphaOp[1]=SelectArg2;\tTexture[1]=<Projection>;\tTexCoordIndex[1]=CameraSpacePosition;\t"
    "TextureTransformFlags[1]=Count2;\tAddressU[1]=Wrap;\tAddressV[1]=Wrap;\tAddressW[1]=Wrap;\t"
    "ColorOp[2]=Disable;\tAlphaOp[2]=Disable;\t}\tpass p1{\tAlphaBlendEnable=True;\tSrcBlend=SrcAlpha;\t"
    "DestBlend=InvSrcAlpha;\tColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\tAlphaArg2[0]=Current;\t"
    "AlphaOp[0]=SelectArg2;\tTexture[0]=<Env>;\tTexCoordIndex[0]=CameraSpaceNormal;\t"
    "TextureTransformFlags[0]=Count2;\tColorArg2[1]=Current;\tColorOp[1]=SelectArg2;\tAlphaArg1[1]=Texture;\t"
    "AlphaOp[1]=SelectArg1;\tTexture[1]=<EnvAlpha>;\tTexCoordIndex[1]=<EATCC>;\t"
    "TextureTransformFlags[1]=Disable;\tAddressU[1]=Wrap;\tAddressV[1]=Wrap;\tAddressW[1]=Wrap;\t"
    "ColorOp[2]=Disable;\tAlphaOp[2]=Disable;\t}\t}tech t2{\tpass p0{\tColorArg1[0]=Texture;\t"
    "ColorOp[0]=SelectArg1;\tAlphaArg1[0]=Texture;\tAlphaOp[0]=SelectArg1;\tTexture[0]=<Diff>;\t"
    "TexCoordIndex[0]=<DTCC>;\tColorOp[1]=Disable;\tAlphaOp[1]=Disable;\t}\t}";

// CDiffuseLightEnvironmentEffect: t0(2), t1(1)
constexpr const char kDiffuseLightEnvironmentEffectTemplate[] =
    "tech t0{\tpass p0{\tColorArg1[0]=Texture;\tColorArg2[0]=Diffuse;\tColorOp[0]=Modulate;\t"
    "AlphaArg1[0]=Texture;\tAlphaOp[0]=SelectArg1;\tTexture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\t"
    "ColorArg1[1]=Texture;\tColorArg2[1]=Current;\tColorOp[1]=Modulate2x;\tAlphaArg2[1]=Current;\t"
    "AlphaOp[1]=SelectArg2;\tTexture[1]=<Env>;\tTexCoordIndex[1]=CameraSpaceReflectionVector;\t"
    "TextureTransformFlags[1]=Count3;\tColorOp[2]=Disable;\tAlphaOp[2]=Disable;\t}\tpass p1{\t"
    "TextureFactor=<ATF>;\tAlphaBlendEnable=True;\tSrcBlend=DestColor;\tDestBlend=SrcColor;\t"
    "ColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\tAlphaArg1[0]=Texture;\tAlphaOp[0]=SelectArg1;\t"
    "Texture[0]=<Light>;\tTexCoordIndex[0]=<LightTCI>;\tColorOp[1]=Disable;\tAlphaOp[1]=Disable;\t}\t}tech t1{\t"
    "pass p0{\tColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\tAlphaArg1[0]=Texture;\tAlphaOp[0]=SelectArg1;\t"
    "Texture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\tColorOp[1]=Disable;\tAlphaOp[1]=Disable;\t}\t}";

// CDiffuseLightProjectionEffect: t0(1), t1(2), t2(1)
constexpr const char kDiffuseLightProjectionEffectTemplate[] =
    "tech t0{\tpass p0{\tTextureFactor=<ATF>;\tColorArg1[0]=Texture;\tColorArg2[0]=Diffuse;\t"
    "ColorOp[0]=Modulate;\tAlphaArg1[0]=Texture;\tAlphaArg2[0]=TFactor;\tAlphaOp[0]=Modulate;\t"
    "Texture[0]=<Diff>;\tTexCoordIndex[0]=<DTCC>;\tColorArg1[1]=Texture;\tColorArg2[1]=Current;\t"
    "ColorOp[1]=Modulate2x;\tAlphaArg1[1]=Current;\tAlphaOp[1]=SelectArg1;\tTexture[1]=<Projection>;\t"
    "TexCoordIndex[1]=CameraSpacePosition;\tTextureTransformFlags[1]=Count2;\tColorArg1[2]=Texture;\t"
    "ColorArg2[2]=Current;\tColorOp[2]=Modulate2x;\tAlphaArg1[2]=Current;\tAlphaOp[2]=SelectArg1;\t"
    "Texture[2]=<Light>;\tTexCoordIndex[2]=<LTCC>;\tColorOp[3]=Disable;\tAlphaOp[3]=Disable;\t}\t}tech t1{\t"
    "pass p0{\tTextureFactor=<ATF>;\tAlphaBlendEnable=False;\tColorArg1[0]=Texture;\tColorArg2[0]=Diffuse;\t"
    "ColorOp[0]=Modulate;\tAlphaArg1[0]=Texture;\tAlphaOp[0]=SelectArg1;\tTexture[0]=<Diff>;\t"
    "TexCoordIndex[0]=<DTCC>;\tColorArg1[1]=Texture;\tColorArg2[1]=Current;\tColorOp[1]=Modulate2x;\t"
    "AlphaArg1[1]=Current;\tAlphaOp[1]=SelectArg1;\tTexture[1]=<Light>;\tTexCoordIndex[1]=<LTCC>;\t"
    "ColorOp[2]=Disable;\tAlphaOp[2]=Disable;\t}\tpass p1{\tAlphaBlendEnable=True;\tSrcBlend=DestColor;\t"
    "DestBlend=SrcColor;\tColorArg1[0]=Texture;\tColorOp[0]=SelectArg1;\tAlphaArg1[0]=Texture;\t"
    "AlphaOp[0]=SelectArg1;\tTexture[0]=<Projection>;\tTexCoordIndex[0]=CameraSpacePosition;\t"
    "TextureTransformFlags[0]=Count2;\tColorOp[1]=Disable;\tAlphaOp[1]=Disable;\t}\t}tech t2{\tpass p0{\t"
    "TextureFactor=<ATF>;\tAlphaBlendEnable=False;\tColorArg1[0]=Texture;\tColorArg2[0]=Diffuse;\t"
    "ColorOp[0]=Modulate;\tAlphaArg1[0]=Texture;\tAlphaOp[0]=SelectArg1;\tTexture[0]=<Diff>;\t"
    "TexCoordIndex[0]=<DTCC>;\tTextureTransformFlags[0]=Disable;\tColorOp[1]=Disable;\tAlphaOp[1]=Disable;\t}\t}";

}  // namespace

// Maps the twenty render-state names listed here to their D3DRS codes, stored uppercased. The
// order of entries only affects how long FindIn scans.
const std::vector<ControlStateName>& ControlRenderStateNames() {
  // The lambda runs once, when the static is first initialised, which C++11 makes thread-safe.
  // Every later call returns the same vector.
  static const std::vector<ControlStateName> table = [] {
    // The names are written in mixed case here for readability. They only become matchable after
    // Upper in the loop below.
    const std::pair<const char*, D3DRENDERSTATETYPE> entries[] = {
        {"ZEnable", D3DRS_ZENABLE},
        {"ZWriteEnable", D3DRS_ZWRITEENABLE},
        {"AlphaTestEnable", D3DRS_ALPHATESTENABLE},
        {"SrcBlend", D3DRS_SRCBLEND},
        {"DestBlend", D3DRS_DESTBLEND},
        {"CullMode", D3DRS_CULLMODE},
        {"ZFunc", D3DRS_ZFUNC},
        {"AlphaFunc", D3DRS_ALPHAFUNC},
        {"AlphaBlendEnable", D3DRS_ALPHABLENDENABLE},
        {"SpecularEnable", D3DRS_SPECULARENABLE},
        {"DepthBias", D3DRS_DEPTHBIAS},
        {"RangeFogEnable", D3DRS_RANGEFOGENABLE},
        {"TextureFactor", D3DRS_TEXTUREFACTOR},
        {"Wrap0", D3DRS_WRAP0},
        {"Wrap1", D3DRS_WRAP1},
        {"Wrap2", D3DRS_WRAP2},
        {"Clipping", D3DRS_CLIPPING},
        {"Lighting", D3DRS_LIGHTING},
        {"Ambient", D3DRS_AMBIENT},
        {"BlendOp", D3DRS_BLENDOP},
    };
    std::vector<ControlStateName> t;
    // Uppercasing at build time lets FindIn use a plain string compare. For example,
    // "AlphaBlendEnable" is stored as "ALPHABLENDENABLE", so a lookup with "alphablendenable" must
    // be uppercased by the caller first.
    for (const auto& [name, state] : entries) t.push_back({Upper(name), static_cast<uint32_t>(state)});
    return t;
  }();
  return table;
}

// Same scheme as the render-state table, but for the nine texture-stage states. The templates
// write these with a stage index, as in "ColorOp[0]".
const std::vector<ControlStateName>& ControlTextureStageStateNames() {
  static const std::vector<ControlStateName> table = [] {
    const std::pair<const char*, D3DTEXTURESTAGESTATETYPE> entries[] = {
        {"ColorOp", D3DTSS_COLOROP},
        {"ColorArg0", D3DTSS_COLORARG0},
        {"ColorArg1", D3DTSS_COLORARG1},
        {"ColorArg2", D3DTSS_COLORARG2},
        {"AlphaOp", D3DTSS_ALPHAOP},
        {"AlphaArg1", D3DTSS_ALPHAARG1},
        {"AlphaArg2", D3DTSS_ALPHAARG2},
        {"TexCoordIndex", D3DTSS_TEXCOORDINDEX},
        {"TextureTransformFlags", D3DTSS_TEXTURETRANSFORMFLAGS},
    };
    std::vector<ControlStateName> t;
    // The D3DTSS enum is widened to uint32_t so both tables share the ControlStateName type.
    // Render and stage codes therefore live in one numeric space, and only the table searched
    // tells them apart.
    for (const auto& [name, state] : entries) t.push_back({Upper(name), static_cast<uint32_t>(state)});
    return t;
  }();
  return table;
}

// Sampler names are stored as uppercase literals, so no Upper pass is needed. The table is hashed
// because FindControlSamplerState only needs exact-key lookup, not build order.
const std::unordered_map<std::string, uint32_t>& ControlSamplerStateNames() {
  // Ten keys, all distinct. A repeated key in this initializer list would silently keep only one
  // entry.
  static const std::unordered_map<std::string, uint32_t> table = {
      {"ADDRESSU", D3DSAMP_ADDRESSU},       {"ADDRESSV", D3DSAMP_ADDRESSV},
      {"ADDRESSW", D3DSAMP_ADDRESSW},       {"BORDERCOLOR", D3DSAMP_BORDERCOLOR},
      {"MAGFILTER", D3DSAMP_MAGFILTER},     {"MINFILTER", D3DSAMP_MINFILTER},
      {"MIPFILTER", D3DSAMP_MIPFILTER},     {"MIPMAPLODBIAS", D3DSAMP_MIPMAPLODBIAS},
      {"MAXMIPLEVEL", D3DSAMP_MAXMIPLEVEL}, {"MAXANISOTROPY", D3DSAMP_MAXANISOTROPY},
  };
  return table;
}

// Builds the keyword-to-value table used by FindControlValueKeyword. Each entry is either scoped
// to one state code or marked kAnyControlState, and a search returns the first entry whose name
// matches and whose scope fits.
const std::vector<ControlValueKeyword>& ControlStateValueKeywords() {
  static const std::vector<ControlValueKeyword> table = [] {
    std::vector<ControlValueKeyword> t;
    // Uppercases the keyword name and records the state it is valid for along with the value it
    // yields.
    auto add = [&t](const char* name, uint32_t state, uint32_t value) { t.push_back({Upper(name), state, value}); };
    // TRUE and FALSE are added as 1 and 0, but only for the state codes in this list. For any
    // other state, "TRUE" finds no entry.
    for (uint32_t state : {14u, 15u, 16u, 26u, 27u, 29u, 136u, 137u, 7u}) {
      add("TRUE", state, 1);
      add("FALSE", state, 0);
    }
    // The stored name is "USEW", scoped to the same state code 7 as the final TRUE/FALSE pair, so
    // that state accepts three keywords.
    add("UseW", 7, D3DZB_USEW);
    // Each blend keyword is paired with the numeric value it yields. The loop below registers the
    // whole set once for the source-blend state and once for the dest-blend state.
    const std::pair<const char*, uint32_t> blends[] = {
        {"ZERO", 1},         {"ONE", 2},           {"SRCCOLOR", 3},         {"INVSRCCOLOR", 4}, {"SRCALPHA", 5},
        {"INVSRCALPHA", 6},  {"DESTALPHA", 7},     {"INVDESTALPHA", 8},     {"DESTCOLOR", 9},   {"INVDESTCOLOR", 10},
        {"SRCALPHASAT", 11}, {"BOTHSRCALPHA", 12}, {"BOTHINVSRCALPHA", 13},
    };
    // Scoping by state means "SRCALPHA" resolves only under SrcBlend or DestBlend. For example,
    // FindControlValueKeyword("SRCALPHA", D3DRS_SRCBLEND, &v) sets v to 5.
    for (uint32_t state : {static_cast<uint32_t>(D3DRS_SRCBLEND), static_cast<uint32_t>(D3DRS_DESTBLEND)})
      for (const auto& [name, value] : blends) add(name, state, value);
    // These are stored as "NONE", "CW" and "CCW", scoped to cull mode. The later "NONE" entries
    // are scoped to other codes, so the two uses of the name do not collide on this state.
    add("None", D3DRS_CULLMODE, D3DCULL_NONE);
    add("CW", D3DRS_CULLMODE, D3DCULL_CW);
    add("CCW", D3DRS_CULLMODE, D3DCULL_CCW);
    // Registers the transform-flag keywords before the op list. As a result, under
    // TextureTransformFlags the scoped "DISABLE" entry is found first and yields D3DTTFF_DISABLE,
    // not the op value 1.
    const uint32_t flags = D3DTSS_TEXTURETRANSFORMFLAGS;
    add("DISABLE", flags, D3DTTFF_DISABLE);
    add("COUNT1", flags, D3DTTFF_COUNT1);
    add("COUNT2", flags, D3DTTFF_COUNT2);
    add("COUNT3", flags, D3DTTFF_COUNT3);
    add("COUNT4", flags, D3DTTFF_COUNT4);
    add("PROJECTED", flags, D3DTTFF_PROJECTED);
    // The flags combine bitwise. For example, D3DTTFF_COUNT3 (3) | D3DTTFF_PROJECTED (256) gives
    // 259.
    add("COUNT3PROJECTED", flags, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
    // Each op keyword is paired with the numeric value it yields. The list has no entries for 22
    // and 23.
    const std::pair<const char*, uint32_t> ops[] = {
        {"DISABLE", 1},
        {"SELECTARG1", 2},
        {"SELECTARG2", 3},
        {"MODULATE", 4},
        {"MODULATE2X", 5},
        {"MODULATE4X", 6},
        {"ADD", 7},
        {"ADDSIGNED", 8},
        {"ADDSIGNED2X", 9},
        {"SUBTRACT", 10},
        {"ADDSMOOTH", 11},
        {"BLENDDIFFUSEALPHA", 12},
        {"BLENDTEXTUREALPHA", 13},
        {"BLENDFACTORALPHA", 14},
        {"BLENDTEXTUREALPHAPM", 15},
        {"BLENDCURRENTALPHA", 16},
        {"PREMODULATE", 17},
        {"MODULATEALPHA_ADDCOLOR", 18},
        {"MODULATECOLOR_ADDALPHA", 19},
        {"MODULATEINVALPHA_ADDCOLOR", 20},
        {"MODULATEINVCOLOR_ADDALPHA", 21},
        {"DOTPRODUCT3", 24},
        {"MULTIPLYADD", 25},
        {"LERP", 26},
    };
    // The ops are registered for any state. Trace "DISABLE" looked up with the ColorOp code: the
    // TextureTransformFlags-scoped entry is skipped because the state differs, and the search
    // reaches this entry, which yields 1.
    for (const auto& [name, value] : ops) add(name, kAnyControlState, value);
    // These are texture-argument keywords. TEXTURECOMPLEMENT combines the texture selector with
    // the complement modifier bit.
    const std::pair<const char*, uint32_t> arguments[] = {
        {"CURRENT", D3DTA_CURRENT},
        {"DIFFUSE", D3DTA_DIFFUSE},
        {"SELECTMASK", D3DTA_SELECTMASK},
        {"SPECULAR", D3DTA_SPECULAR},
        {"TEMP", D3DTA_TEMP},
        {"TEXTURE", D3DTA_TEXTURE},
        {"TFACTOR", D3DTA_TFACTOR},
        {"TEXTURECOMPLEMENT", D3DTA_TEXTURE | D3DTA_COMPLEMENT},
    };
    // The arguments are unscoped, so "TEXTURE" or "CURRENT" resolve for whatever state the caller
    // passes, not just ColorArg/AlphaArg.
    for (const auto& [name, value] : arguments) add(name, kAnyControlState, value);
    // Each filter keyword is added once per listed state code, giving twelve scoped entries in
    // all.
    for (uint32_t state : {5u, 6u, 7u}) {
      add("NONE", state, D3DTEXF_NONE);
      add("POINT", state, D3DTEXF_POINT);
      add("LINEAR", state, D3DTEXF_LINEAR);
      add("ANISOTROPIC", state, D3DTEXF_ANISOTROPIC);
    }
    // These are the texture-coordinate generation modes, scoped to the TexCoordIndex stage-state
    // code. The templates use them in mixed case, as in
    // "TexCoordIndex[1]=CameraSpaceReflectionVector".
    const uint32_t index = D3DTSS_TEXCOORDINDEX;
    add("PASSTHRU", index, D3DTSS_TCI_PASSTHRU);
    add("CAMERASPACENORMAL", index, D3DTSS_TCI_CAMERASPACENORMAL);
    add("CAMERASPACEPOSITION", index, D3DTSS_TCI_CAMERASPACEPOSITION);
    add("CAMERASPACEREFLECTIONVECTOR", index, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
    // The address modes are unscoped. The templates' "AddressU[0]=Wrap" and "Clamp" entries
    // therefore resolve whatever state code accompanies the lookup.
    add("WRAP", kAnyControlState, D3DTADDRESS_WRAP);
    add("MIRROR", kAnyControlState, D3DTADDRESS_MIRROR);
    add("CLAMP", kAnyControlState, D3DTADDRESS_CLAMP);
    add("BORDER", kAnyControlState, D3DTADDRESS_BORDER);
    // The local vector is returned and becomes the function-local static, so it is never rebuilt.
    return t;
  }();
  return table;
}

namespace {

// This is a linear scan where the first entry with an identical name wins. On a miss, *state is
// left untouched and false is returned. The state pointer must be non-null because it is written
// on a hit.
bool FindIn(const std::vector<ControlStateName>& table, const std::string& upperName, uint32_t* state) {
  for (const ControlStateName& e : table) {
    // This is a plain std::string comparison, so case matters. That is why the tables store
    // uppercased names and callers must pass uppercased names too.
    if (e.name != upperName) continue;
    *state = e.state;
    return true;
  }
  return false;
}

}  // namespace

// Searches the twenty-entry render-state table and returns whether upperName was found. The code
// is written through state only when it returns true.
bool FindControlRenderState(const std::string& upperName, uint32_t* state) {
  return FindIn(ControlRenderStateNames(), upperName, state);
}

// Searches the nine-entry texture-stage table. A render-state name such as "SRCBLEND" is not found
// here, because the two tables are searched separately.
bool FindControlTextureStageState(const std::string& upperName, uint32_t* state) {
  return FindIn(ControlTextureStageStateNames(), upperName, state);
}

// Uses a hash lookup rather than FindIn because the sampler table is an unordered_map. The result
// and out-pointer rules are the same as the other Find functions.
bool FindControlSamplerState(const std::string& upperName, uint32_t* state) {
  const auto& table = ControlSamplerStateNames();
  // find does not insert, so an unknown name leaves the static table unchanged.
  const auto it = table.find(upperName);
  if (it == table.end()) return false;
  *state = it->second;
  return true;
}

// Resolves a value keyword in the context of one state code. The scan follows build order, so
// scoped entries added earlier take precedence over later unscoped entries with the same name.
bool FindControlValueKeyword(const std::string& upperName, uint32_t state, uint32_t* value) {
  for (const ControlValueKeyword& e : ControlStateValueKeywords()) {
    // An entry is skipped when its name differs, or when it is scoped to a different state.
    // Entries marked kAnyControlState match any state argument. Because state is a bare number, a
    // scoped keyword also matches any render or stage state that happens to share its code.
    if (e.name != upperName || (e.state != kAnyControlState && e.state != state)) continue;
    *value = e.value;
    return true;
  }
  return false;
}

// Returns the technique/pass template text for an effect kind. The returned texts still contain
// the angle-bracketed placeholders such as <Diff> and <ATF>, which this file does not fill in.
const char* ControlEffectTemplate(ControlEffectKind kind) {
  // The entries are positional: their order must follow the ControlEffectKind enumerators. If
  // kControlEffectKindCount exceeded the twelve listed, the extra slots would be null pointers; if
  // it were smaller, this initializer would not compile.
  static const char* const texts[kControlEffectKindCount] = {
      kDiffuseEffectTemplate,
      kDiffuseAlphaEffectTemplate,
      kDiffuseLightEffectTemplate,
      kDiffuseEnvironmentEffectTemplate,
      kEnvironmentEffectTemplate,
      kDiffuseEnvironmentAlphaEffectTemplate,
      kDiffuseProjectionEffectTemplate,
      kAlphaProjectionEffectTemplate,
      kProjectionEffectTemplate,
      kDiffuseProjectionEnvironmentAlphaEffectTemplate,
      kDiffuseLightEnvironmentEffectTemplate,
      kDiffuseLightProjectionEffectTemplate,
  };
  // The kind is converted to int so the range check below also rejects values cast into the enum
  // from outside its enumerators, including negative ones.
  const int i = static_cast<int>(kind);
  // An out-of-range kind returns an empty literal instead of indexing past the array, so callers
  // always receive a non-null string.
  return i >= 0 && i < kControlEffectKindCount ? texts[i] : "";
}
