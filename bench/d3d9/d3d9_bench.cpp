// Draw throughput of the Direct3D 9 layer and the same work in raw OpenGL on
// the device's own context:
//   *_SmallBatches: 100 draws of a small textured quad per iteration, each
//     changing the world matrix, the texture and the blend state;
//   *_FullScreenBlendedFrame: one 1280 x 720 frame of a full-screen textured,
//     alpha-blended quad.
// Each iteration ends when the renderer has finished the work. The small-draw
// pair also reports the main thread's own user and system time and context
// switches per iteration (usr_us, sys_us, csw).
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "d3d9.h"
#include "d3dx9math.h"

namespace {

// The software renderer allocates and frees its per-frame buffers on the main
// thread; with the allocator's default trimming, whichever benchmark runs
// first in a process can spend most of its time returning that memory to the
// system and faulting it back in (the raw-GL side ran ten times slower alone
// than after the layer's benchmark). A fixed threshold gives both sides the
// same steady heap whatever the order.
const bool g_steadyHeap = [] { return mallopt(M_TRIM_THRESHOLD, 256 << 20) == 1; }();

// The calling thread's resources used between construction and Report().
class ThreadUsage {
 public:
  ThreadUsage() { getrusage(RUSAGE_THREAD, &m_start); }
  void Report(benchmark::State& state) const {
    rusage now{};
    getrusage(RUSAGE_THREAD, &now);
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
    state.counters["usr_us"] = (us(now.ru_utime) - us(m_start.ru_utime)) / n;
    state.counters["sys_us"] = (us(now.ru_stime) - us(m_start.ru_stime)) / n;
    state.counters["csw"] =
        static_cast<double>((now.ru_nvcsw - m_start.ru_nvcsw) + (now.ru_nivcsw - m_start.ru_nivcsw)) / n;
  }

 private:
  rusage m_start{};
};

struct Vertex {
  float x, y, z;
  D3DCOLOR color;
  float u, v;
};
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct Scene {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  IDirect3DTexture9* textures[2] = {};
  IDirect3DVertexBuffer9* quad = nullptr;
  IDirect3DQuery9* fence = nullptr;

  bool Open(UINT w, UINT h) {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) return false;
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = w;
    pp.BackBufferHeight = h;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device)))
      return false;
    for (int t = 0; t < 2; ++t) {
      if (FAILED(device->CreateTexture(256, 256, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                       &textures[t], nullptr)))
        return false;
      D3DLOCKED_RECT lr;
      textures[t]->LockRect(0, &lr, nullptr, 0);
      for (int y = 0; y < 256; ++y) {
        auto* row = reinterpret_cast<D3DCOLOR*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch);
        for (int x = 0; x < 256; ++x) row[x] = D3DCOLOR_ARGB(128, x, y, t * 255);
      }
      textures[t]->UnlockRect(0);
    }
    const Vertex v[4] = {{-1, 1, 0.5f, 0xFFFFFFFF, 0, 0}, {1, 1, 0.5f, 0xFFFFFFFF, 1, 0},
                         {-1, -1, 0.5f, 0xFFFFFFFF, 0, 1}, {1, -1, 0.5f, 0xFFFFFFFF, 1, 1}};
    if (FAILED(device->CreateVertexBuffer(sizeof v, D3DUSAGE_WRITEONLY, kFvf, D3DPOOL_MANAGED, &quad, nullptr)))
      return false;
    void* p = nullptr;
    quad->Lock(0, 0, &p, 0);
    std::memcpy(p, v, sizeof v);
    quad->Unlock();
    device->CreateQuery(D3DQUERYTYPE_EVENT, &fence);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    device->SetFVF(kFvf);
    device->SetStreamSource(0, quad, 0, sizeof(Vertex));
    return true;
  }
  void Finish() {
    fence->Issue(D3DISSUE_END);
    while (fence->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE) std::this_thread::yield();
  }
  ~Scene() {
    if (device) {
      device->SetTexture(0, nullptr);
      device->SetStreamSource(0, nullptr, 0, 0);
    }
    for (auto* t : textures)
      if (t) t->Release();
    if (quad) quad->Release();
    if (fence) fence->Release();
    if (device) device->Release();
    if (d3d) d3d->Release();
  }
};

void D3D9_SmallBatches(benchmark::State& state) {
  Scene s;
  if (!s.Open(256, 256)) {
    state.SkipWithError("no device");
    return;
  }
  D3DXMATRIX world;
  const ThreadUsage usage;
  for (auto _ : state) {
    s.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    s.device->BeginScene();
    for (int i = 0; i < 100; ++i) {
      D3DXMatrixScaling(&world, 0.1f, 0.1f, 1.0f);
      world._41 = (i % 10) * 0.2f - 0.9f;
      world._42 = (i / 10) * 0.2f - 0.9f;
      s.device->SetTransform(D3DTS_WORLD, &world);
      s.device->SetTexture(0, s.textures[i & 1]);
      s.device->SetRenderState(D3DRS_ALPHABLENDENABLE, (i & 2) ? TRUE : FALSE);
      s.device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    }
    s.device->EndScene();
    s.Finish();
  }
  usage.Report(state);
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(D3D9_SmallBatches)->Unit(benchmark::kMillisecond);

void D3D9_FullScreenBlendedFrame(benchmark::State& state) {
  Scene s;
  if (!s.Open(1280, 720)) {
    state.SkipWithError("no device");
    return;
  }
  s.device->SetTexture(0, s.textures[0]);
  s.device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  for (auto _ : state) {
    s.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF202020, 1.0f, 0);
    s.device->BeginScene();
    s.device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    s.device->EndScene();
    s.Finish();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(D3D9_FullScreenBlendedFrame)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// The same work in OpenGL, on the context of a device that stays idle.
// ---------------------------------------------------------------------------

struct RawGl {
  GLuint program = 0, vao = 0, vbo = 0, fbo = 0, target = 0, textures[2] = {}, sampler = 0;
  GLint worldLoc = -1;

  static GLuint Compile(GLenum type, const char* text) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    return s;
  }
  void Open(GLsizei w, GLsizei h) {
    const char* vs =
        "#version 450 core\n"
        "layout(location = 0) in vec3 pos;\n"
        "layout(location = 1) in vec4 color;\n"
        "layout(location = 2) in vec2 uv;\n"
        "uniform mat4 world;\n"
        "out vec4 vColor; out vec2 vUv;\n"
        "void main() { gl_Position = world * vec4(pos, 1.0); vColor = color; vUv = uv; }\n";
    const char* fs =
        "#version 450 core\n"
        "in vec4 vColor; in vec2 vUv;\n"
        "layout(binding = 0) uniform sampler2D tex;\n"
        "out vec4 outColor;\n"
        "void main() { outColor = texture(tex, vUv) * vColor; }\n";
    program = glCreateProgram();
    GLuint a = Compile(GL_VERTEX_SHADER, vs), b = Compile(GL_FRAGMENT_SHADER, fs);
    glAttachShader(program, a);
    glAttachShader(program, b);
    glLinkProgram(program);
    glDeleteShader(a);
    glDeleteShader(b);
    worldLoc = glGetUniformLocation(program, "world");
    const Vertex v[4] = {{-1, 1, 0.5f, 0xFFFFFFFF, 0, 0}, {1, 1, 0.5f, 0xFFFFFFFF, 1, 0},
                         {-1, -1, 0.5f, 0xFFFFFFFF, 0, 1}, {1, -1, 0.5f, 0xFFFFFFFF, 1, 1}};
    glCreateBuffers(1, &vbo);
    glNamedBufferData(vbo, sizeof v, v, GL_STATIC_DRAW);
    glCreateVertexArrays(1, &vao);
    glEnableVertexArrayAttrib(vao, 0);
    glEnableVertexArrayAttrib(vao, 1);
    glEnableVertexArrayAttrib(vao, 2);
    glVertexArrayAttribFormat(vao, 0, 3, GL_FLOAT, GL_FALSE, 0);
    glVertexArrayAttribFormat(vao, 1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 12);
    glVertexArrayAttribFormat(vao, 2, 2, GL_FLOAT, GL_FALSE, 16);
    for (GLuint i = 0; i < 3; ++i) glVertexArrayAttribBinding(vao, i, 0);
    glVertexArrayVertexBuffer(vao, 0, vbo, 0, sizeof(Vertex));
    std::vector<uint32_t> pixels(256 * 256);
    glCreateTextures(GL_TEXTURE_2D, 2, textures);
    for (int t = 0; t < 2; ++t) {
      for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) pixels[y * 256 + x] = D3DCOLOR_ARGB(128, x, y, t * 255);
      glTextureStorage2D(textures[t], 9, GL_RGBA8, 256, 256);
      glTextureSubImage2D(textures[t], 0, 0, 0, 256, 256, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
      glGenerateTextureMipmap(textures[t]);
    }
    glCreateSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glCreateTextures(GL_TEXTURE_2D, 1, &target);
    glTextureStorage2D(target, 1, GL_RGB8, w, h);
    glCreateFramebuffers(1, &fbo);
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, target, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(program);
    glBindVertexArray(vao);
    glBindSampler(0, sampler);
  }
  ~RawGl() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteProgram(program);
    glDeleteVertexArrays(1, &vao);
    glDeleteBuffers(1, &vbo);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &target);
    glDeleteTextures(2, textures);
    glDeleteSamplers(1, &sampler);
  }
};

void GL_SmallBatches(benchmark::State& state) {
  Scene s;  // for its context
  if (!s.Open(16, 16)) {
    state.SkipWithError("no device");
    return;
  }
  RawGl gl;
  gl.Open(256, 256);
  D3DXMATRIX world;
  const ThreadUsage usage;
  for (auto _ : state) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    for (int i = 0; i < 100; ++i) {
      D3DXMatrixScaling(&world, 0.1f, 0.1f, 1.0f);
      world._41 = (i % 10) * 0.2f - 0.9f;
      world._42 = (i / 10) * 0.2f - 0.9f;
      glUniformMatrix4fv(gl.worldLoc, 1, GL_FALSE, world);
      glBindTextureUnit(0, gl.textures[i & 1]);
      if (i & 2)
        glEnable(GL_BLEND);
      else
        glDisable(GL_BLEND);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    glFinish();
  }
  usage.Report(state);
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(GL_SmallBatches)->Unit(benchmark::kMillisecond);

void GL_FullScreenBlendedFrame(benchmark::State& state) {
  Scene s;
  if (!s.Open(16, 16)) {
    state.SkipWithError("no device");
    return;
  }
  RawGl gl;
  gl.Open(1280, 720);
  D3DXMATRIX world;
  D3DXMatrixIdentity(&world);
  glUniformMatrix4fv(gl.worldLoc, 1, GL_FALSE, world);
  glBindTextureUnit(0, gl.textures[0]);
  glEnable(GL_BLEND);
  for (auto _ : state) {
    glClearColor(0.125f, 0.125f, 0.125f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glFinish();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(GL_FullScreenBlendedFrame)->Unit(benchmark::kMillisecond);

}  // namespace
