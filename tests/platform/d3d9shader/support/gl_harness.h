// A minimal headless GL 4.5 compatibility context (EGL surfaceless) and a
// stand-in for the device's side of the shader seam: it wraps translated
// shader text with the globals and main() the device writes, draws a quad
// into a small RGBA8 target and reads pixels back.
#pragma once

#include <string>
#include <vector>

#include "d3d9shader/shader_glsl.h"
#include "shader_case.h"

namespace shadertest {

class GlHarness {
 public:
  static GlHarness* Get();  // nullptr when no GL 4.5 context can be had
  ~GlHarness();

  // Compiles and links; on failure returns 0 and sets `log`.
  unsigned BuildProgram(const std::string& vsText, const std::string& fsText, std::string* log);

  // Full program around translated stages (either may be null: the harness
  // then uses its own pass-through stage).
  std::string VertexStage(const d3d9shader::GlslShader* vs) const;
  std::string PixelStage(const d3d9shader::GlslShader* ps) const;

  // Draws the case with the given program and returns the target's pixels,
  // row 0 at the top, RGBA floats.
  bool Draw(const ShaderCase& c, unsigned program, const d3d9shader::GlslShader* vs,
            const d3d9shader::GlslShader* ps, std::vector<float>* pixels, std::string* error);

  static constexpr int kSize = 32;

 private:
  GlHarness() = default;
  bool Init();
  void* display_ = nullptr;
  void* context_ = nullptr;
  unsigned fbo_ = 0, color_ = 0, vao_ = 0, vbo_ = 0;
};

}  // namespace shadertest
