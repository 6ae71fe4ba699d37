// GLSL for the fixed-function pipeline and the wrappers around translated
// application shaders.
//
// Sections: shared text - vertex stage - texture stages - fragment stage
// - application shader wrappers.
#include "ffp_glsl.h"

#include <cstdarg>
#include <cstdio>

#include "d3d9types.h"

namespace bqd3d9 {
namespace {

// Fixed varying locations, used when a geometry stage sits between the stages: D0 at 0, D1 at 1,
// fog at 2 and texture set i at 3 + i, so sets 0 to 7 take locations 3 to 10.
enum : int { kVaryingD0 = 0, kVaryingD1 = 1, kVaryingFog = 2, kVaryingT0 = 3 };

// Small printf-style appender (the generated text is ASCII).
void Add(std::string& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Add(std::string& s, const char* fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  const int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  // vsnprintf returns the untruncated length, so a line longer than 511 characters is cut to what
  // the buffer holds; a zero or negative result appends nothing.
  if (n > 0) s.append(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

// Uniform text put at the head of every generated vertex and fragment stage and of both wrappers;
// the generators below read these field names.
const char* kBlocks = R"(layout(std140, binding = 0) uniform BqCommon {
  vec4 bq_posFixup;
  vec4 bq_viewport;
  vec4 bq_depthRange;
  vec4 bq_fogColor;
  vec4 bq_fogParams;
  vec4 bq_alphaRef;
  vec4 bq_pointParams;
  vec4 bq_pointScale;
  vec4 bq_clipPlane[6];
};
uniform mat4 bq_worldView;
uniform mat4 bq_proj;
uniform mat4 bq_normalMat;
layout(std140, binding = 2) uniform BqFfp {
  mat4 bq_texMat[8];
  vec4 bq_matDiffuse;
  vec4 bq_matAmbient;
  vec4 bq_matSpecular;
  vec4 bq_matEmissive;
  vec4 bq_matPower;
  vec4 bq_globalAmbient;
  vec4 bq_lightDiffuse[8];
  vec4 bq_lightSpecular[8];
  vec4 bq_lightAmbient[8];
  vec4 bq_lightPosition[8];
  vec4 bq_lightDirection[8];
  vec4 bq_lightParams[8];
  vec4 bq_lightAtten[8];
  vec4 bq_tfactor;
  vec4 bq_stageConst[8];
  vec4 bq_bumpMat[8];
  vec4 bq_bumpLum[8];
};
)";

// Varyings between the stages: separate names (no array), so that the linker
// drops what the other stage does not read. With a geometry stage between
// them (`located`), at fixed locations, so that it can write them under other
// names. `suffix` is "[]" for the inputs of a geometry stage; `prefix` names
// the variables.
void VaryingsNamed(std::string& s, bool out, bool flat, bool located, const char* prefix, const char* suffix) {
  const char* dir = out ? "out" : "in";
  // Only the two colours can be flat; fog and texture coordinates always interpolate.
  const char* f = flat ? "flat " : "";
  // Yields an empty prefix when not located, so the linker matches the varyings by name.
  auto at = [&](int location) {
    char b[32] = "";
    if (located) std::snprintf(b, sizeof b, "layout(location = %d) ", location);
    return std::string(b);
  };
  Add(s, "%s%s%s vec4 %sD0%s;\n", at(kVaryingD0).c_str(), f, dir, prefix, suffix);
  Add(s, "%s%s%s vec4 %sD1%s;\n", at(kVaryingD1).c_str(), f, dir, prefix, suffix);
  Add(s, "%s%s float %sFog%s;\n", at(kVaryingFog).c_str(), dir, prefix, suffix);
  for (int i = 0; i < 8; ++i) Add(s, "%s%s vec4 %sT%d%s;\n", at(kVaryingT0 + i).c_str(), dir, prefix, i, suffix);
}

void Varyings(std::string& s, bool out, bool flat, bool located) {
  // Vertex-to-fragment names with no suffix; the geometry stage calls VaryingsNamed directly for
  // its own names.
  VaryingsNamed(s, out, flat, located, "bq_v", "");
}

// Fog factor of distance `d` for a D3DFOG mode.
void FogFormula(std::string& s, int mode, const char* d, const char* out) {
  // Linear fog uses x as start and y as end: start 10, end 110 and distance 60 give (110 - 60) /
  // 100 = 0.5. EXP and EXP2 use the density in z. Any other mode yields 1, which leaves the colour
  // unfogged.
  switch (mode) {
    case D3DFOG_LINEAR:
      Add(s, "  %s = (bq_fogParams.y - %s) / (bq_fogParams.y - bq_fogParams.x);\n", out, d);
      break;
    case D3DFOG_EXP:
      Add(s, "  %s = exp(-bq_fogParams.z * %s);\n", out, d);
      break;
    case D3DFOG_EXP2:
      Add(s, "  %s = exp(-(bq_fogParams.z * %s) * (bq_fogParams.z * %s));\n", out, d, d);
      break;
    default:
      Add(s, "  %s = 1.0;\n", out);
      break;
  }
  Add(s, "  %s = clamp(%s, 0.0, 1.0);\n", out, out);
}

// Fog, alpha test and output, shared by fixed-function and shader stages.
void FragmentTail(std::string& s, bool fog, int tableMode, int alphaFunc) {
  if (fog) {
    s += "  float fogF;\n";
    // Table fog is computed per pixel. With fogParams.w above 0.5 the distance is eye w, recovered
    // as 1 / gl_FragCoord.w, else window depth; without a table mode the interpolated vertex
    // factor is used.
    if (tableMode != D3DFOG_NONE) {
      s += "  float fogD = bq_fogParams.w > 0.5 ? 1.0 / gl_FragCoord.w : gl_FragCoord.z;\n";
      FogFormula(s, tableMode, "fogD", "fogF");
    } else {
      s += "  fogF = clamp(bq_vFog, 0.0, 1.0);\n";
    }
    // A factor of 1 keeps the colour and 0 gives the fog colour.
    s += "  color.rgb = mix(bq_fogColor.rgb, color.rgb, fogF);\n";
  }
  // A zero function and ALWAYS emit no test at all.
  if (alphaFunc && alphaFunc != D3DCMP_ALWAYS) {
    // The platform compares 8-bit alpha with the 0..255 reference.
    s += "  float a8 = floor(clamp(color.a, 0.0, 1.0) * 255.0 + 0.5);\n";
    // Alpha 0.5 rounds to floor(127.5 + 0.5) = 128 before the compare. An unlisted function passes
    // every fragment.
    const char* cmp = "false";
    switch (alphaFunc) {
      case D3DCMP_NEVER: cmp = "false"; break;
      case D3DCMP_LESS: cmp = "a8 < bq_alphaRef.x"; break;
      case D3DCMP_EQUAL: cmp = "a8 == bq_alphaRef.x"; break;
      case D3DCMP_LESSEQUAL: cmp = "a8 <= bq_alphaRef.x"; break;
      case D3DCMP_GREATER: cmp = "a8 > bq_alphaRef.x"; break;
      case D3DCMP_NOTEQUAL: cmp = "a8 != bq_alphaRef.x"; break;
      case D3DCMP_GREATEREQUAL: cmp = "a8 >= bq_alphaRef.x"; break;
      default: cmp = "true"; break;
    }
    Add(s, "  if (!(%s)) discard;\n", cmp);
  }
  s += "  bq_fragColor = color;\n";
}

// The position epilogue: the half-pixel rule as a clip-space offset, then the
// scale into a GL viewport wider than the device's (the guard band of points,
// see CDevice::ApplyFixedState; 1 otherwise).
void PositionTail(std::string& s, const char* pos) {
  // posFixup.xy is scaled by w, so after the divide the offset is the same in normalized
  // coordinates for every vertex; zw then scale xy only, leaving depth and w untouched.
  Add(s, "  gl_Position = vec4((%s.xy + bq_posFixup.xy * %s.w) * bq_posFixup.zw, %s.zw);\n", pos, pos, pos);
}

}  // namespace

const char* UniformBlocksGlsl() { return kBlocks; }

// ---------------------------------------------------------------------------
// Vertex stage
// ---------------------------------------------------------------------------

std::string GenerateFfpVertex(const FfpVsKey& k, bool located) {
  std::string s = "#version 450 compatibility\n";
  s += kBlocks;
  // Attribute locations are fixed: position 0, normal 3, point size 4, colours 5 and 6, and
  // texture set i at 7 + i.
  s += "layout(location = 0) in vec4 bq_aPos;\n";
  if (k.hasNormal) s += "layout(location = 3) in vec3 bq_aNormal;\n";
  if (k.hasPointSize) s += "layout(location = 4) in float bq_aPSize;\n";
  if (k.hasColor0) s += "layout(location = 5) in vec4 bq_aColor0;\n";
  if (k.hasColor1) s += "layout(location = 6) in vec4 bq_aColor1;\n";
  bool setUsed[8] = {};
  // A set gets an attribute only when some active stage passes coordinates through (gen 0) with at
  // least one component; index & 7 keeps it within the 8 sets.
  for (int i = 0; i < k.stageCount; ++i) {
    if (k.coord[i].gen == 0 && k.coord[i].inDims) setUsed[k.coord[i].index & 7] = true;
  }
  for (int i = 0; i < 8; ++i) {
    if (setUsed[i]) Add(s, "layout(location = %d) in vec4 bq_aTex%d;\n", 7 + i, i);
  }
  Varyings(s, true, k.flat, located);
  s += "void main() {\n";
  // Vertices without colours read opaque white for both.
  s += k.hasColor0 ? "  vec4 color0 = bq_aColor0;\n" : "  vec4 color0 = vec4(1.0);\n";
  s += k.hasColor1 ? "  vec4 color1 = bq_aColor1;\n" : "  vec4 color1 = vec4(1.0);\n";
  // These defaults keep the later emitted text valid on the transformed path, which sets neither
  // eye nor N.
  s += "  vec4 eye = vec4(0.0, 0.0, 0.0, 1.0);\n  vec3 N = vec3(0.0);\n  vec4 clip;\n";
  // With viewport x 0 and width 640, a pixel x of 320 maps to ndc 0. y is flipped, so pixel row 0
  // lands at ndc 1. A zero rhw falls back to w 1, and a zero depth range uses z as given.
  if (k.transformed) {
    // Screen pixels, depth and 1/w: back to clip space, keeping w so that
    // varyings stay perspective-correct.
    s += "  float w = bq_aPos.w != 0.0 ? 1.0 / bq_aPos.w : 1.0;\n"
         "  vec2 ndc = vec2((bq_aPos.x - bq_viewport.x) / bq_viewport.z * 2.0 - 1.0,\n"
         "                  1.0 - (bq_aPos.y - bq_viewport.y) / bq_viewport.w * 2.0);\n"
         "  float range = bq_depthRange.y - bq_depthRange.x;\n"
         "  float z = range != 0.0 ? (bq_aPos.z - bq_depthRange.x) / range : bq_aPos.z;\n"
         "  clip = vec4(ndc * w, z * w, w);\n"
         "  bq_vD0 = color0;\n  bq_vD1 = color1;\n";
  } else {
    // The eye-space position feeds lighting, fog, texture generation, clip planes and point
    // scaling; the projection of it gives clip space.
    s += "  eye = bq_worldView * bq_aPos;\n  clip = bq_proj * eye;\n";
    if (k.hasNormal) {
      s += "  N = mat3(bq_normalMat) * bq_aNormal;\n";
      // Normalizing only a nonzero normal avoids a NaN from a zero-length one.
      if (k.normalize) s += "  if (dot(N, N) > 0.0) N = normalize(N);\n";
    }
    if (k.lighting) {
      // A source of kSrcColor0 or kSrcColor1 reads that vertex colour, which is white when absent;
      // any other value reads the material.
      auto src = [](uint8_t which, const char* material) -> std::string {
        if (which == kSrcColor0) return "color0";
        if (which == kSrcColor1) return "color1";
        return material;
      };
      Add(s, "  vec4 dSrc = %s;\n  vec4 aSrc = %s;\n  vec4 sSrc = %s;\n  vec4 eSrc = %s;\n",
          src(k.diffuseSrc, "bq_matDiffuse").c_str(), src(k.ambientSrc, "bq_matAmbient").c_str(),
          src(k.specularSrc, "bq_matSpecular").c_str(), src(k.emissiveSrc, "bq_matEmissive").c_str());
      // Lights add to the global ambient; diffuse and specular start at zero.
      s += "  vec3 ambient = bq_globalAmbient.rgb;\n  vec3 diffuse = vec3(0.0);\n  vec3 specular = vec3(0.0);\n";
      if (k.specular) {
        // A local viewer takes the direction from the vertex towards the eye, or a fixed vector
        // when the vertex sits at the eye; otherwise the fixed vector serves every vertex.
        s += k.localViewer ? "  vec3 V = dot(eye.xyz, eye.xyz) > 0.0 ? normalize(-eye.xyz) : vec3(0.0, 0.0, -1.0);\n"
                           : "  vec3 V = vec3(0.0, 0.0, -1.0);\n";
      }
      // At most 8 lights, matching the 8-entry light arrays.
      for (int i = 0; i < k.lightCount && i < 8; ++i) {
        s += "  {\n    vec3 L;\n    float att = 1.0;\n";
        if (k.lightType[i] == D3DLIGHT_DIRECTIONAL) {
          Add(s, "    L = -bq_lightDirection[%d].xyz;\n", i);
        } else {
          // Beyond the range in lightParams.x the attenuation is 0; otherwise it is 1 / (a0 + a1·d
          // + a2·d²), so coefficients (1, 0, 0) give 1, and a non-positive denominator also gives
          // 1. Directional lights keep 1.
          Add(s,
              "    vec3 d = bq_lightPosition[%d].xyz - eye.xyz;\n"
              "    float dist = length(d);\n"
              "    L = dist > 0.0 ? d / dist : vec3(0.0, 0.0, -1.0);\n"
              "    float den = bq_lightAtten[%d].x + bq_lightAtten[%d].y * dist + bq_lightAtten[%d].z * dist * dist;\n"
              "    att = dist > bq_lightParams[%d].x ? 0.0 : (den > 0.0 ? 1.0 / den : 1.0);\n",
              i, i, i, i, i);
          if (k.lightType[i] == D3DLIGHT_SPOT) {
            // Inside the cone with cosine z the factor is 1, and outside the cone with cosine w it
            // is 0. Between them it is a power falloff: cosTheta 0.9, cosPhi 0.7, rho 0.8 and
            // exponent 1 give 0.5.
            Add(s,
                "    float rho = dot(-L, bq_lightDirection[%d].xyz);\n"
                "    float cosTheta = bq_lightParams[%d].z, cosPhi = bq_lightParams[%d].w;\n"
                "    float spot = rho > cosTheta ? 1.0 : (rho <= cosPhi ? 0.0 :\n"
                "        pow((rho - cosPhi) / max(cosTheta - cosPhi, 1e-6), bq_lightParams[%d].y));\n"
                "    att *= spot;\n",
                i, i, i, i);
          }
        }
        // Each light's ambient term is attenuated as well, but it is not weighted by N·L.
        Add(s,
            "    float NdotL = max(dot(N, L), 0.0);\n"
            "    ambient += bq_lightAmbient[%d].rgb * att;\n"
            "    diffuse += bq_lightDiffuse[%d].rgb * (NdotL * att);\n",
            i, i);
        if (k.specular) {
          // Half-vector specular term, added only for lit sides; a non-positive material power
          // gives a factor of 1.
          Add(s,
              "    if (NdotL > 0.0) {\n"
              "      vec3 H = normalize(L + V);\n"
              "      float NdotH = max(dot(N, H), 0.0);\n"
              "      float p = bq_matPower.x > 0.0 ? pow(NdotH, bq_matPower.x) : 1.0;\n"
              "      specular += bq_lightSpecular[%d].rgb * (p * att);\n"
              "    }\n",
              i);
        }
        s += "  }\n";
      }
      // D0 is emissive plus ambient and diffuse, each scaled by its source, with alpha from the
      // diffuse source. D1 takes the specular source's alpha. Both clamp to 0..1.
      s += "  bq_vD0 = clamp(vec4(eSrc.rgb + ambient * aSrc.rgb + diffuse * dSrc.rgb, dSrc.a), 0.0, 1.0);\n";
      s += "  bq_vD1 = clamp(vec4(specular * sSrc.rgb, sSrc.a), 0.0, 1.0);\n";
    } else {
      s += "  bq_vD0 = color0;\n  bq_vD1 = color1;\n";
    }
  }

  // Fog factor per vertex (1 = no fog).
  if (k.fogMode >= D3DFOG_EXP && k.fogMode <= D3DFOG_LINEAR && !k.transformed) {
    // Vertex fog applies only to untransformed input: range fog uses the straight eye distance,
    // otherwise eye z.
    s += k.rangeFog ? "  float fogD = length(eye.xyz);\n" : "  float fogD = eye.z;\n";
    FogFormula(s, k.fogMode, "fogD", "bq_vFog");
  } else if (k.fogMode == 4) {
    // The key value 4 takes the factor from the output specular alpha; every other case writes 1,
    // which means no fog.
    s += "  bq_vFog = bq_vD1.a;\n";
  } else {
    s += "  bq_vFog = 1.0;\n";
  }

  // Texture coordinates.
  for (int i = 0; i < 8; ++i) {
    // Sets beyond the stage count still get a value, (0, 0, 0, 1).
    if (i >= k.stageCount) {
      Add(s, "  bq_vT%d = vec4(0.0, 0.0, 0.0, 1.0);\n", i);
      continue;
    }
    const FfpVsKey::Coord& c = k.coord[i];
    Add(s, "  {\n    vec4 tc;\n");
    // Pre-transformed vertices always pass their coordinates through.
    const int gen = k.transformed ? 0 : c.gen;
    if (gen == 1) {
      // gen 1 emits the normal, gen 2 the eye position and gen 3 the reflection of the eye vector
      // about the normal, each with w = 1.
      s += "    tc = vec4(dot(N, N) > 0.0 ? normalize(N) : N, 1.0);\n";
    } else if (gen == 2) {
      s += "    tc = vec4(eye.xyz, 1.0);\n";
    } else if (gen == 3 || gen == 4) {
      s += k.localViewer ? "    vec3 I = dot(eye.xyz, eye.xyz) > 0.0 ? normalize(eye.xyz) : vec3(0.0, 0.0, 1.0);\n"
                         : "    vec3 I = vec3(0.0, 0.0, 1.0);\n";
      s += "    vec3 R = reflect(I, dot(N, N) > 0.0 ? normalize(N) : N);\n";
      if (gen == 3) {
        s += "    tc = vec4(R, 1.0);\n";
      } else {
        // R = (0, 0, 1) gives m = 4 and coordinates (0.5, 0.5). R = (0, 0, -1) gives m = 0, which
        // falls back to the centre.
        s += "    float m = 2.0 * sqrt(R.x * R.x + R.y * R.y + (R.z + 1.0) * (R.z + 1.0));\n"
             "    tc = m > 0.0 ? vec4(R.x / m + 0.5, R.y / m + 0.5, 0.0, 1.0) : vec4(0.5, 0.5, 0.0, 1.0);\n";
      }
    } else {
      const int set = c.index & 7;
      // The component after the last one present reads 1, so that a texture
      // matrix can translate coordinates of any size.
      switch (c.inDims) {
        case 1: Add(s, "    tc = vec4(bq_aTex%d.x, 1.0, 0.0, 0.0);\n", set); break;
        case 2: Add(s, "    tc = vec4(bq_aTex%d.xy, 1.0, 0.0);\n", set); break;
        case 3: Add(s, "    tc = vec4(bq_aTex%d.xyz, 1.0);\n", set); break;
        case 4: Add(s, "    tc = bq_aTex%d;\n", set); break;
        // An unknown dimension count gives (0, 0, 0, 1).
        default: s += "    tc = vec4(0.0, 0.0, 0.0, 1.0);\n"; break;
      }
    }
    // A nonzero count applies the texture matrix indexed by stage, not by coordinate set.
    if (c.count) Add(s, "    tc = bq_texMat[%d] * tc;\n", i);
    Add(s, "    bq_vT%d = tc;\n  }\n", i);
  }

  if (!k.transformed) {
    for (int i = 0; i < 6; ++i) {
      // Clip distances are taken against eye-space positions, one for each bit set in clipPlanes.
      if (k.clipPlanes & (1u << i)) Add(s, "  gl_ClipDistance[%d] = dot(eye, bq_clipPlane[%d]);\n", i, i);
    }
  }

  // The per-vertex size is used when present, else the size in pointParams.x.
  s += k.hasPointSize ? "  float psize = bq_aPSize;\n" : "  float psize = bq_pointParams.x;\n";
  if (k.pointScale && !k.transformed) {
    // The scaled size is size · pointScale.w · sqrt(1 / (A + B·d + C·d²)), so A = 1 and B = C = 0
    // give size · pointScale.w. A non-positive denominator leaves the size unscaled. The result is
    // then clamped to the minimum and maximum in pointParams.y and z.
    s += "  float de = length(eye.xyz);\n"
         "  float pden = bq_pointScale.x + bq_pointScale.y * de + bq_pointScale.z * de * de;\n"
         "  psize = pden > 0.0 ? bq_pointScale.w * psize * sqrt(1.0 / pden) : psize;\n";
  }
  s += "  gl_PointSize = clamp(psize, bq_pointParams.y, bq_pointParams.z);\n";
  PositionTail(s, "clip");
  s += "}\n";
  return s;
}

// ---------------------------------------------------------------------------
// Texture stages
// ---------------------------------------------------------------------------

namespace {

// `textureIsDiffuse`: the argument is the one a SELECTARG operation of a
// stage without a texture selects, which reads the diffuse colour.
std::string Arg(uint8_t arg, int stage, bool textureIsDiffuse = false) {
  std::string v;
  // The low selector bits pick the register; unknown selectors read current.
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: v = "diffuse"; break;
    case D3DTA_CURRENT: v = "current"; break;
    case D3DTA_TEXTURE: v = textureIsDiffuse ? "diffuse" : "tex" + std::to_string(stage); break;
    case D3DTA_TFACTOR: v = "bq_tfactor"; break;
    case D3DTA_SPECULAR: v = "specular"; break;
    case D3DTA_TEMP: v = "temp"; break;
    // The constant is per stage.
    case D3DTA_CONSTANT: v = "bq_stageConst[" + std::to_string(stage) + "]"; break;
    default: v = "current"; break;
  }
  // Replicate is applied before complement, so both together give 1 - alpha in all four channels.
  if (arg & D3DTA_ALPHAREPLICATE) v = v + ".aaaa";
  if (arg & D3DTA_COMPLEMENT) v = "(vec4(1.0) - " + v + ")";
  return v;
}

// Expression of a stage operation over "a0", "a1", "a2" of type T (vec3 for
// colour, float for alpha); `sw` selects the channels.
std::string Op(uint8_t op, const char* sw, int stage, bool alpha) {
  // sw is ".rgb" for colour or ".a" for alpha; the combined operations below ignore it and name
  // channels directly.
  const std::string a1 = std::string("a1") + sw, a2 = std::string("a2") + sw, a0 = std::string("a0") + sw;
  const std::string tex = "tex" + std::to_string(stage);
  switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return a1 + " * " + a2;
    case D3DTOP_MODULATE2X: return a1 + " * " + a2 + " * 2.0";
    case D3DTOP_MODULATE4X: return a1 + " * " + a2 + " * 4.0";
    case D3DTOP_ADD: return a1 + " + " + a2;
    // ADDSIGNED shifts the sum by -0.5, and ADDSIGNED2X then doubles it.
    case D3DTOP_ADDSIGNED: return a1 + " + " + a2 + " - 0.5";
    case D3DTOP_ADDSIGNED2X: return "(" + a1 + " + " + a2 + " - 0.5) * 2.0";
    case D3DTOP_SUBTRACT: return a1 + " - " + a2;
    case D3DTOP_ADDSMOOTH: return a1 + " + " + a2 + " - " + a1 + " * " + a2;
    // mix(a2, a1, f) equals a1·f + a2·(1 - f), so f = 1 selects arg1.
    case D3DTOP_BLENDDIFFUSEALPHA: return "mix(" + a2 + ", " + a1 + ", diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA: return "mix(" + a2 + ", " + a1 + ", " + tex + ".a)";
    case D3DTOP_BLENDFACTORALPHA: return "mix(" + a2 + ", " + a1 + ", bq_tfactor.a)";
    case D3DTOP_BLENDTEXTUREALPHAPM: return a1 + " + " + a2 + " * (1.0 - " + tex + ".a)";
    case D3DTOP_BLENDCURRENTALPHA: return "mix(" + a2 + ", " + a1 + ", current.a)";
    // PREMODULATE selects arg1 alone.
    case D3DTOP_PREMODULATE: return a1;
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
      // For these four combined operations the alpha is arg1 unchanged.
      return alpha ? a1 : "a1.rgb + a1.a * a2.rgb";
    case D3DTOP_MODULATECOLOR_ADDALPHA:
      return alpha ? a1 : "a1.rgb * a2.rgb + a1.a";
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
      return alpha ? a1 : "(1.0 - a1.a) * a2.rgb + a1.rgb";
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
      return alpha ? a1 : "(vec3(1.0) - a1.rgb) * a2.rgb + a1.a";
    case D3DTOP_DOTPRODUCT3:
      // Each channel is shifted from 0..1 to -0.5..0.5 and the sum is scaled by 4: a1 = a2 = (1,
      // 0.5, 0.5) give 4 · 0.25 = 1.
      return alpha ? "4.0 * (a1.a - 0.5) * (a2.a - 0.5)" : "vec3(4.0 * dot(a1.rgb - 0.5, a2.rgb - 0.5))";
    case D3DTOP_MULTIPLYADD: return a0 + " + " + a1 + " * " + a2;
    case D3DTOP_LERP: return "mix(" + a2 + ", " + a1 + ", " + a0 + ")";
    // Bump operations and unknown ones pass current through; a bump stage acts on the next stage's
    // coordinates instead.
    case D3DTOP_BUMPENVMAP:
    case D3DTOP_BUMPENVMAPLUMINANCE:
      return std::string("current") + sw;
    default:
      return std::string("current") + sw;
  }
}

bool IsBump(uint8_t op) { return op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE; }

}  // namespace

// ---------------------------------------------------------------------------
// Fragment stage
// ---------------------------------------------------------------------------

std::string GenerateFfpFragment(const FfpPsKey& k, bool located) {
  std::string s = "#version 450 compatibility\n";
  s += kBlocks;
  Varyings(s, false, k.flat, located);
  // The sampler binds at the stage's own index; stages without a known texture type declare none.
  for (int i = 0; i < k.stageCount && i < 8; ++i) {
    const char* type = nullptr;
    switch (k.stage[i].texType) {
      case kTex2D: type = "sampler2D"; break;
      case kTexCube: type = "samplerCube"; break;
      case kTex3D: type = "sampler3D"; break;
      default: break;
    }
    if (type) Add(s, "layout(binding = %d) uniform %s bq_s%d;\n", i, type, i);
  }
  s += "layout(location = 0) out vec4 bq_fragColor;\n";
  // current starts as the interpolated diffuse and temp as zero.
  s += "void main() {\n  vec4 diffuse = bq_vD0;\n  vec4 specular = bq_vD1;\n"
       "  vec4 current = diffuse;\n  vec4 temp = vec4(0.0);\n";
  for (int i = 0; i < k.stageCount && i < 8; ++i) {
    const FfpPsKey::Stage& st = k.stage[i];
    Add(s, "  // stage %d\n", i);
    // Point sprites replace every stage's coordinates with the point coordinate.
    if (k.pointSprite)
      Add(s, "  vec4 coord%d = vec4(gl_PointCoord, 0.0, 1.0);\n", i);
    else
      Add(s, "  vec4 coord%d = bq_vT%d;\n", i, i);
    // u gains x·du + z·dv and v gains y·du + w·dv, where du and dv are the previous texel's red
    // and green.
    if (i > 0 && IsBump(k.stage[i - 1].colorOp)) {
      // Perturbation by the previous stage's (du, dv) through its 2x2 matrix.
      Add(s,
          "  coord%d.xy += vec2(bq_bumpMat[%d].x * tex%d.r + bq_bumpMat[%d].z * tex%d.g,\n"
          "                     bq_bumpMat[%d].y * tex%d.r + bq_bumpMat[%d].w * tex%d.g);\n",
          i, i - 1, i - 1, i - 1, i - 1, i - 1, i - 1, i - 1, i - 1);
    }
    switch (st.texType) {
      case kTex2D:
        // Projection divides by the component that projDivisor names, 1 to 4 giving x to w; values
        // outside that range sample without a divide.
        if (st.projected && st.projDivisor >= 1 && st.projDivisor <= 4) {
          const char comp = "xyzw"[st.projDivisor - 1];
          Add(s, "  vec4 tex%d = texture(bq_s%d, coord%d.xy / coord%d.%c);\n", i, i, i, i, comp);
        } else {
          Add(s, "  vec4 tex%d = texture(bq_s%d, coord%d.xy);\n", i, i, i);
        }
        break;
      case kTexCube:
      case kTex3D:
        // Cube and volume textures sample with three components.
        Add(s, "  vec4 tex%d = texture(bq_s%d, coord%d.xyz);\n", i, i, i);
        break;
      default:
        // A stage without a texture: the texture argument reads opaque white,
        // so that the default MODULATE of texture and current leaves the
        // vertex (or lit) colour as it is; a plain selection of the texture
        // reads the diffuse colour instead (see Arg).
        Add(s, "  vec4 tex%d = vec4(1.0);\n", i);
        break;
    }
    // The luminance variant scales this stage's colour by the previous texel's blue times
    // bumpLum.x plus bumpLum.y, clamped to 0..1.
    if (i > 0 && k.stage[i - 1].colorOp == D3DTOP_BUMPENVMAPLUMINANCE) {
      Add(s, "  tex%d.rgb *= clamp(tex%d.b * bq_bumpLum[%d].x + bq_bumpLum[%d].y, 0.0, 1.0);\n", i, i - 1, i - 1,
          i - 1);
    }
    const bool noTexture = st.texType == kTexNone;
    // The texture argument reads diffuse only for the argument that a texture-less stage's
    // SELECTARG picks; arg0 never does.
    Add(s, "  {\n    vec4 a1 = %s;\n    vec4 a2 = %s;\n    vec4 a0 = %s;\n",
        Arg(st.colorArg1, i, noTexture && st.colorOp == D3DTOP_SELECTARG1).c_str(),
        Arg(st.colorArg2, i, noTexture && st.colorOp == D3DTOP_SELECTARG2).c_str(), Arg(st.colorArg0, i).c_str());
    // The colour clamps to 0..1 at every stage.
    Add(s, "    vec3 c = clamp(%s, 0.0, 1.0);\n", Op(st.colorOp, ".rgb", i, false).c_str());
    s += "  ";
    // DOT3 also writes the colour result into alpha.
    if (st.colorOp == D3DTOP_DOTPRODUCT3) {
      // The dot product goes to every channel, alpha included.
      s += "  float a = clamp(c.r, 0.0, 1.0);\n";
    } else if (st.alphaOp == D3DTOP_DISABLE || st.alphaOp == 0) {
      // A disabled or zero alpha operation keeps the running alpha.
      s += "  float a = current.a;\n";
    } else {
      Add(s, "  a1 = %s;\n    a2 = %s;\n    a0 = %s;\n",
          Arg(st.alphaArg1, i, noTexture && st.alphaOp == D3DTOP_SELECTARG1).c_str(),
          Arg(st.alphaArg2, i, noTexture && st.alphaOp == D3DTOP_SELECTARG2).c_str(), Arg(st.alphaArg0, i).c_str());
      Add(s, "    float a = clamp(%s, 0.0, 1.0);\n", Op(st.alphaOp, ".a", i, true).c_str());
    }
    // With resultTemp the stage writes temp and leaves current as it was for the next stage.
    Add(s, "    %s = vec4(c, a);\n  }\n", st.resultTemp ? "temp" : "current");
  }
  s += "  vec4 color = current;\n";
  // Specular is added after all stages when requested, and before fog and the alpha test.
  if (k.specularAdd) s += "  color.rgb = clamp(color.rgb + specular.rgb, 0.0, 1.0);\n";
  FragmentTail(s, k.fog, k.fogMode, k.alphaFunc);
  s += "}\n";
  return s;
}

// ---------------------------------------------------------------------------
// Cylindrical wrapping
// ---------------------------------------------------------------------------

std::string GenerateWrapGeometry(const WrapGsKey& k) {
  // Each line or triangle passes through as one strip of 2 or 3 vertices, unchanged except for
  // wrapped coordinates.
  const bool lines = k.prim == WrapGsKey::kLines;
  const int n = lines ? 2 : 3;
  std::string s = "#version 450 compatibility\n";
  Add(s, "layout(%s) in;\nlayout(%s, max_vertices = %d) out;\n", lines ? "lines" : "triangles",
      lines ? "line_strip" : "triangle_strip", n);
  // Inputs keep the bq_v names as arrays, and outputs take bq_g names at the same fixed locations,
  // so a located fragment stage reads them.
  VaryingsNamed(s, false, k.flat, true, "bq_v", "[]");
  VaryingsNamed(s, true, k.flat, true, "bq_g", "");
  s += "void main() {\n";
  // A wrapped component of vertex 1 and 2 moves by whole turns to within half
  // a turn of vertex 0, so that each edge from vertex 0 interpolates the
  // short way round; the sampler's address mode then maps the result.
  for (int i = 0; i < 8; ++i) {
    // Bits 1, 2, 4 and 8 of the wrap mask pick x, y, z and w.
    const unsigned m = k.wrap[i] & 0xFu;
    if (!m) continue;
    Add(s, "  vec4 t%d[%d];\n  for (int v = 0; v < %d; ++v) t%d[v] = bq_vT%d[v];\n", i, n, n, i, i);
    // With t0.x = 0.9 and t1.x = 0.1, d = -0.8 and ceil(0.3) = 1, so t1.x becomes 1.1. With d =
    // 0.3, ceil(-0.2) = 0 and nothing changes.
    Add(s,
        "  for (int v = 1; v < %d; ++v) {\n"
        "    vec4 d = t%d[v] - t%d[0];\n"
        "    t%d[v] -= sign(d) * max(ceil(abs(d) - 0.5), 0.0) * vec4(%d.0, %d.0, %d.0, %d.0);\n"
        "  }\n",
        n, i, i, i, (m & 1u) ? 1 : 0, (m & 2u) ? 1 : 0, (m & 4u) ? 1 : 0, (m & 8u) ? 1 : 0);
  }
  Add(s, "  for (int v = 0; v < %d; ++v) {\n    gl_Position = gl_in[v].gl_Position;\n", n);
  for (int i = 0; i < 6; ++i) {
    // Clip distances pass through for the enabled planes.
    if (k.clipPlanes & (1u << i)) Add(s, "    gl_ClipDistance[%d] = gl_in[v].gl_ClipDistance[%d];\n", i, i);
  }
  s += "    bq_gD0 = bq_vD0[v];\n    bq_gD1 = bq_vD1[v];\n    bq_gFog = bq_vFog[v];\n";
  for (int i = 0; i < 8; ++i) {
    if (k.wrap[i] & 0xFu)
      Add(s, "    bq_gT%d = t%d[v];\n", i, i);
    else
      Add(s, "    bq_gT%d = bq_vT%d[v];\n", i, i);
  }
  s += "    EmitVertex();\n  }\n  EndPrimitive();\n}\n";
  return s;
}

// ---------------------------------------------------------------------------
// Application shader wrappers
// ---------------------------------------------------------------------------

std::string WrapShaderVertex(const d3d9shader::GlslShader& shader, const ShaderVsWrap& w, bool located) {
  std::string s = "#version 450 compatibility\n";
  s += kBlocks;
  // The translated text writes these globals in place of outputs. They are preset before it runs:
  // position (0, 0, 0, 1), colour 0 white, colour 1 zero, coordinates (0, 0, 0, 1), fog 1 and the
  // default point size.
  s += "vec4 bq_oPos;\nvec4 bq_oD[2];\nvec4 bq_oT[8];\nfloat bq_oFog;\nfloat bq_oPts;\n";
  Varyings(s, true, w.flat, located);
  // The translated text follows these declarations and supplies bq_shader_main, which main below
  // calls.
  s += shader.glsl;
  // The colours clamp to 0..1 on output, as on the fixed-function path.
  s += "\nvoid main() {\n"
       "  bq_oPos = vec4(0.0, 0.0, 0.0, 1.0);\n"
       "  bq_oD[0] = vec4(1.0);\n  bq_oD[1] = vec4(0.0);\n"
       "  for (int i = 0; i < 8; ++i) bq_oT[i] = vec4(0.0, 0.0, 0.0, 1.0);\n"
       "  bq_oFog = 1.0;\n  bq_oPts = bq_pointParams.x;\n"
       "  bq_shader_main();\n"
       "  bq_vD0 = clamp(bq_oD[0], 0.0, 1.0);\n  bq_vD1 = clamp(bq_oD[1], 0.0, 1.0);\n"
       "  bq_vFog = bq_oFog;\n";
  for (int i = 0; i < 8; ++i) Add(s, "  bq_vT%d = bq_oT[%d];\n", i, i);
  for (int i = 0; i < 6; ++i) {
    // Clip planes here are tested against the shader's clip-space position, not eye space.
    if (w.clipPlanes & (1u << i)) Add(s, "  gl_ClipDistance[%d] = dot(bq_oPos, bq_clipPlane[%d]);\n", i, i);
  }
  s += "  gl_PointSize = clamp(bq_oPts, bq_pointParams.y, bq_pointParams.z);\n";
  PositionTail(s, "bq_oPos");
  s += "}\n";
  return s;
}

std::string WrapShaderPixel(const d3d9shader::GlslShader& shader, const ShaderPsWrap& w, bool located) {
  std::string s = "#version 450 compatibility\n";
  s += kBlocks;
  // These are the inputs the translated text reads and the depth it may write; depth starts at the
  // fragment's own, so a shader that leaves it alone keeps that depth.
  s += "vec4 bq_iD[2];\nvec4 bq_iT[8];\nfloat bq_oDepth;\n";
  Varyings(s, false, w.flat, located);
  s += "layout(location = 0) out vec4 bq_fragColor;\n";
  s += shader.glsl;
  s += "\nvoid main() {\n  bq_iD[0] = bq_vD0;\n  bq_iD[1] = bq_vD1;\n";
  // Point sprites feed the point coordinate to all eight texture inputs.
  if (w.pointSprite)
    s += "  for (int i = 0; i < 8; ++i) bq_iT[i] = vec4(gl_PointCoord, 0.0, 1.0);\n";
  else
    for (int i = 0; i < 8; ++i) Add(s, "  bq_iT[%d] = bq_vT%d;\n", i, i);
  s += "  bq_oDepth = gl_FragCoord.z;\n  vec4 color = bq_shader_main();\n";
  // Shader model 3 pixel shaders do their own fog.
  FragmentTail(s, w.fog && shader.major < 3, w.fogMode, w.alphaFunc);
  // gl_FragDepth is written only for shaders that write depth, clamped to 0..1.
  if (shader.writesDepth) s += "  gl_FragDepth = clamp(bq_oDepth, 0.0, 1.0);\n";
  s += "}\n";
  return s;
}

}  // namespace bqd3d9
