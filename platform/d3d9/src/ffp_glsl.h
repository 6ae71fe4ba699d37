// The fixed-function pipeline as generated GLSL, and the stage wrappers of
// application shaders.
//
// Keys are packed, zero-initialised structs compared byte by byte: the device
// fills them from its state at draw time and the program cache generates a
// stage only for a key it has not seen.
//
// Interface between stages (fixed function or shader, in any pairing), at
// fixed locations 0, 1, 2 and 3..10 when a geometry stage sits between:
//   out/in vec4 bq_vD0, bq_vD1      diffuse and specular colour
//   out/in float bq_vFog            vertex fog factor (1 = no fog)
//   out/in vec4 bq_vT0 .. bq_vT7     texture coordinates of stages 0..7
// A geometry stage, when there is one, reads those and writes the same
// locations as bq_g*.
// Uniform blocks (std140): binding 0 BqCommon (position fix-up, viewport,
// fog, alpha reference, points, clip planes), binding 2 BqFfp (texture
// matrices, lights, material, texture factor, stage constants, bump
// matrices). The matrices that change with every object (world-view,
// projection, normal matrix) are plain uniforms of each program.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "d3d9shader/shader_glsl.h"

namespace bqd3d9 {

// Texture kind of a fixed-function stage (none: nothing bound).
enum : uint8_t { kTexNone = 0, kTex2D = 1, kTexCube = 2, kTex3D = 3 };

// Material colour source after the device resolved COLORVERTEX and the
// colours present in the vertex.
enum : uint8_t { kSrcMaterial = 0, kSrcColor0 = 1, kSrcColor1 = 2 };

struct FfpVsKey {
  uint8_t transformed;   // XYZRHW positions
  uint8_t hasNormal;
  uint8_t hasColor0;
  uint8_t hasColor1;
  uint8_t hasPointSize;
  uint8_t lighting;
  uint8_t normalize;
  uint8_t localViewer;
  uint8_t specular;      // compute specular lighting
  uint8_t diffuseSrc, ambientSrc, specularSrc, emissiveSrc;
  uint8_t lightCount;
  uint8_t lightType[8];  // D3DLIGHTTYPE of each active light
  uint8_t fogMode;       // vertex fog (D3DFOG_*), 0 when table fog or none
  uint8_t rangeFog;
  uint8_t pointScale;
  uint8_t clipPlanes;    // bit mask of enabled user clip planes
  uint8_t flat;
  uint8_t stageCount;    // texture coordinates produced for stages 0..n-1
  struct Coord {
    uint8_t index;       // input set
    uint8_t gen;         // D3DTSS_TCI_* >> 16
    uint8_t count;       // D3DTTFF_COUNTn (0: no transform)
    uint8_t inDims;      // components of the input set (0: absent)
  } coord[8];

  bool operator==(const FfpVsKey& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

struct FfpPsKey {
  struct Stage {
    uint8_t colorOp, colorArg0, colorArg1, colorArg2;
    uint8_t alphaOp, alphaArg0, alphaArg1, alphaArg2;
    uint8_t resultTemp;
    uint8_t texType;     // kTex*
    uint8_t projected;   // divide by component `projDivisor` (1-based)
    uint8_t projDivisor;
  } stage[8];
  uint8_t stageCount;    // stages before the first disabled one
  uint8_t specularAdd;
  uint8_t flat;
  uint8_t pointSprite;
  uint8_t fogMode;       // table fog (D3DFOG_*)
  uint8_t fog;           // fog enabled at all
  uint8_t alphaFunc;     // D3DCMP_*, 0 when alpha testing is off
  uint8_t pad;

  bool operator==(const FfpPsKey& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

// What the device adds around an application shader.
struct ShaderVsWrap {
  uint8_t clipPlanes;
  uint8_t flat;
  uint8_t pad[2];
  bool operator==(const ShaderVsWrap& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

struct ShaderPsWrap {
  uint8_t flat;
  uint8_t pointSprite;
  uint8_t fogMode;
  uint8_t fog;
  uint8_t alphaFunc;
  uint8_t pad[3];
  bool operator==(const ShaderPsWrap& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

// The geometry stage of a program, present only when a texture coordinate
// the fragment side reads is wrapped cylindrically (D3DRS_WRAPn) and the
// primitives are lines or triangles.
struct WrapGsKey {
  enum : uint8_t { kNone = 0, kLines = 2, kTriangles = 3 };
  uint8_t prim;          // kNone: no geometry stage
  uint8_t clipPlanes;    // user clip distances the vertex stage writes
  uint8_t flat;
  uint8_t pad;
  uint8_t wrap[8];       // D3DWRAPCOORD_* bits of bq_vT0..7
  bool operator==(const WrapGsKey& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

template <class T>
struct KeyHash {
  size_t operator()(const T& k) const {
    const auto* p = reinterpret_cast<const unsigned char*>(&k);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < sizeof(T); ++i) h = (h ^ p[i]) * 1099511628211ull;
    return static_cast<size_t>(h);
  }
};

// The GLSL declarations of the two uniform blocks (shared by every stage).
const char* UniformBlocksGlsl();

// Whole vertex / fragment stages; `located`: their varyings at fixed
// locations, for a geometry stage between them.
std::string GenerateFfpVertex(const FfpVsKey& key, bool located = false);
std::string GenerateFfpFragment(const FfpPsKey& key, bool located = false);
std::string WrapShaderVertex(const d3d9shader::GlslShader& shader, const ShaderVsWrap& wrap, bool located = false);
std::string WrapShaderPixel(const d3d9shader::GlslShader& shader, const ShaderPsWrap& wrap, bool located = false);
std::string GenerateWrapGeometry(const WrapGsKey& key);

// Fixed attribute locations of the fixed-function vertex stage.
enum FfpLocation : int {
  kLocPosition = 0,
  kLocBlendWeight = 1,
  kLocBlendIndices = 2,
  kLocNormal = 3,
  kLocPointSize = 4,
  kLocColor0 = 5,
  kLocColor1 = 6,
  kLocTexCoord0 = 7,  // 7..14
};

}  // namespace bqd3d9
