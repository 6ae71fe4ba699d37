// How a frame reaches its window and the front buffer.
//
// Sections:
//   Gamma                      the ramp and the texture the copy reads it from
//   The full-screen pass       a program over the whole of a target
//   The front image            the back buffer trading places with it, or
//                              copied into it (through the ramp)
//   The window through GL      the front image drawn into the window's buffer
//   The window through shared memory
//                              a software rasteriser's frames, read on the
//                              device's thread once finished and put into the
//                              window by the presenting thread
//   Present
//   The front buffer           GetFrontBufferData and its read-back
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "d3d9_device.h"
#include "d3d9_direct3d.h"
#include "display/monitors.h"
#include "platform/log.h"
#include "platform/window_host.h"
#include "win32/window.h"

namespace bqd3d9 {

namespace {

// One triangle that covers the whole target (three vertices, no buffer).
constexpr char kFullScreenVertexShader[] =
    "#version 450 core\n"
    "void main() {\n"
    "  vec2 pos = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));\n"
    "  gl_Position = vec4(pos, 0.0, 1.0);\n"
    "}\n";

// How long one wait for a frame's fence lasts before it is asked again.
constexpr GLuint64 kFenceWaitNs = 100'000'000;

}  // namespace

// ---------------------------------------------------------------------------
// Gamma
// ---------------------------------------------------------------------------

bool CDevice::GammaIsIdentity() const {
  for (int i = 0; i < 256; ++i) {
    if ((m_gamma.red[i] >> 8) != i || (m_gamma.green[i] >> 8) != i || (m_gamma.blue[i] >> 8) != i) return false;
  }
  return true;
}

// One ramp serves every full-screen swap chain of the device (windowed ones
// show their pictures as drawn).
void CDevice::SetGammaRamp(UINT iSwapChain, DWORD, const D3DGAMMARAMP* pRamp) {
  if (iSwapChain >= m_headCount || !pRamp) return;
  m_gamma = *pRamp;
  m_gammaDirty = true;
}

void CDevice::GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) {
  if (iSwapChain >= m_headCount || !pRamp) return;
  *pRamp = m_gamma;
}

void CDevice::UpdateGammaTexture() {
  if (!m_gammaDirty && m_gammaTex) return;
  if (!m_gammaTex) {
    glCreateTextures(GL_TEXTURE_2D, 1, &m_gammaTex);
    glTextureStorage2D(m_gammaTex, 1, GL_RGB16, 256, 1);
  }
  std::vector<WORD> rgb(256 * 3);
  for (int i = 0; i < 256; ++i) {
    rgb[i * 3 + 0] = m_gamma.red[i];
    rgb[i * 3 + 1] = m_gamma.green[i];
    rgb[i * 3 + 2] = m_gamma.blue[i];
  }
  glTextureSubImage2D(m_gammaTex, 0, 0, 0, 256, 1, GL_RGB, GL_UNSIGNED_SHORT, rgb.data());
  m_gammaDirty = false;
}

// ---------------------------------------------------------------------------
// The full-screen pass
// ---------------------------------------------------------------------------

// Full-screen copy of a texture, optionally through the gamma ramp.
GLuint CDevice::BlitProgram(bool gamma) {
  GLuint& p = m_blitProgram[gamma ? 1 : 0];
  if (p) return p;
  std::string fs =
      "#version 450 core\n"
      "layout(binding = 0) uniform sampler2D bq_src;\n"
      "layout(binding = 1) uniform sampler2D bq_ramp;\n"
      "layout(location = 0) out vec4 bq_out;\n"
      "void main() {\n"
      "  vec4 c = texelFetch(bq_src, ivec2(gl_FragCoord.xy), 0);\n";
  if (gamma) {
    fs += "  c.r = texelFetch(bq_ramp, ivec2(int(c.r * 255.0 + 0.5), 0), 0).r;\n"
          "  c.g = texelFetch(bq_ramp, ivec2(int(c.g * 255.0 + 0.5), 0), 0).g;\n"
          "  c.b = texelFetch(bq_ramp, ivec2(int(c.b * 255.0 + 0.5), 0), 0).b;\n";
  }
  fs += "  bq_out = vec4(c.rgb, 1.0);\n}\n";
  p = CompileProgram(kFullScreenVertexShader, fs);
  return p;
}

// Draws `program` over the whole of `fbo` (w x h) with every colour channel
// written and nothing else tested; the device's own state is applied again
// at its next draw.
void CDevice::DrawFullScreen(GLuint program, GLuint fbo, GLsizei w, GLsizei h) {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  glViewport(0, 0, w, h);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_CULL_FACE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glUseProgram(program);
  glBindVertexArray(m_blitVao);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  m_boundProgram = 0;
  m_boundVao = 0;
  m_program = nullptr;
  m_dirty |= kDirtyFramebuffer | kDirtyViewport | kDirtyScissor | kDirtyBlend | kDirtyDepthStencil | kDirtyRaster |
             kDirtyColorMask;
}

// ---------------------------------------------------------------------------
// The front image
// ---------------------------------------------------------------------------

void CDevice::CopyToFront() {
  if (CopyToFront(m_backBuffer.Get(), m_frontTex, !m_windowed)) m_frontValid = true;
}

bool CDevice::CopyToFront(CSurface* bb, GLuint frontTex, bool fullScreen) {
  if (!bb || !frontTex) return false;
  const GLsizei w = static_cast<GLsizei>(bb->Width()), h = static_cast<GLsizei>(bb->Height());
  glNamedFramebufferTexture(m_scratchFbo[1], GL_COLOR_ATTACHMENT0, frontTex, 0);
  // The ramp is the monitor's, so it belongs to a chain that has the monitor
  // to itself: a windowed picture shares the desktop and keeps its colours.
  if (!fullScreen || GammaIsIdentity()) {
    AttachColor(m_scratchFbo[0], bb);
    glDisable(GL_SCISSOR_TEST);
    glBlitNamedFramebuffer(m_scratchFbo[0], m_scratchFbo[1], 0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    AttachColor(m_scratchFbo[0], nullptr);
    m_dirty |= kDirtyScissor;
  } else {
    UpdateGammaTexture();
    if (GLuint program = BlitProgram(true)) {
      glBindTextureUnit(0, bb->GlTexture());
      glBindTextureUnit(1, m_gammaTex);
      glBindSampler(0, 0);
      glBindSampler(1, 0);
      DrawFullScreen(program, m_scratchFbo[1], w, h);
      glBindSampler(0, m_samplers[0]);
      glBindSampler(1, m_samplers[1]);
      m_boundTexSerial[0] = m_boundTexSerial[1] = 0;
    }
  }
  glNamedFramebufferTexture(m_scratchFbo[1], GL_COLOR_ATTACHMENT0, 0, 0);
  return true;
}

// The back buffer hands its texture over as the front image and takes the
// front image's (made alike, see CreateSwapChainSurfaces) in its place: no
// copy, which a software rasteriser would make pixel by pixel. A swap effect
// that keeps no content after Present (discard; flip, whose back buffer
// then holds the frame before, as here) and no ramp to apply.
bool CDevice::FrontTradesWithBack() const {
  return m_frontTrades && m_backBuffer && m_pp.SwapEffect != D3DSWAPEFFECT_COPY && (m_windowed || GammaIsIdentity());
}

// ---------------------------------------------------------------------------
// The window through GL
// ---------------------------------------------------------------------------

void CDevice::ShowFrontInWindow() {
  int dw = 0, dh = 0;
  if (!m_context->DrawableSize(dw, dh)) {
    CopyToFront();
    return;
  }
  // The driver keeps the window's old size until the window is bound again.
  if (dw != m_windowWidth || dh != m_windowHeight) {
    if (m_windowWidth) m_context->Rebind();
    m_windowWidth = dw;
    m_windowHeight = dh;
  }
  if (ShowFrontThroughServer(dw, dh)) return;
  CopyToFront();
  DrawFrontInto(m_frontTex, m_pp.BackBufferWidth, m_pp.BackBufferHeight, m_windowed, dw, dh);
  m_context->Swap();
}

// Draws a front image into the current window's default framebuffer: a
// window's frame fills its client area; a full-screen frame of another
// aspect than the monitor's is scaled to the largest centred rectangle of
// its own aspect, with black bars beside it.
void CDevice::DrawFrontInto(GLuint frontTex, UINT width, UINT height, bool windowed, int dw, int dh) {
  const GLint w = static_cast<GLint>(width), h = static_cast<GLint>(height);
  GLint x0 = 0, y0 = 0, x1 = dw, y1 = dh;
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  if (!windowed && w > 0 && h > 0 && static_cast<long long>(w) * dh != static_cast<long long>(h) * dw) {
    const double scale = std::min(static_cast<double>(dw) / w, static_cast<double>(dh) / h);
    const GLint sw = static_cast<GLint>(std::lround(w * scale)), sh = static_cast<GLint>(std::lround(h * scale));
    x0 = (dw - sw) / 2;
    y0 = (dh - sh) / 2;
    x1 = x0 + sw;
    y1 = y0 + sh;
    const GLfloat black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    glClearNamedFramebufferfv(0, GL_COLOR, 0, black);
  }
  glNamedFramebufferTexture(m_scratchFbo[1], GL_COLOR_ATTACHMENT0, frontTex, 0);
  // The default framebuffer's first row is the bottom of the window.
  glBlitNamedFramebuffer(m_scratchFbo[1], 0, 0, 0, w, h, x0, dh - y0, x1, dh - y1, GL_COLOR_BUFFER_BIT,
                         (x1 - x0 == w && y1 - y0 == h) ? GL_NEAREST : GL_LINEAR);
  glNamedFramebufferTexture(m_scratchFbo[1], GL_COLOR_ATTACHMENT0, 0, 0);
  m_dirty |= kDirtyFramebuffer | kDirtyScissor | kDirtyColorMask | kDirtyViewport;
}

// ---------------------------------------------------------------------------
// The window through shared memory
// ---------------------------------------------------------------------------
//
// A software rasteriser would draw the front image into the window's buffer
// pixel by pixel (some 5 ms of processor time a frame at 1280 x 720) and then
// hand that buffer to the X server; a window the size of the back buffer
// takes the frame as it is, copied into memory the server shares instead.
//
// Present returns once the frame is queued (the back buffer trading places
// with the front image, a fence after it). The frame is read on the device's
// own thread once that fence has signalled, and the presenting thread
// (window_presenter.h), which makes no GL call, has the server put it into
// the window. It is read as soon as the thread is in the layer after that:
//   - the thread's waits (Sleep, the waits for objects and for messages)
//     wait for the fence first, as long as they would wait anyway, and put
//     the frame into the window when it signals (SetWaitWork);
//   - its looks for messages and its draws put it there when the fence has
//     signalled already;
//   - before the device hands the rasteriser more work of its own accord (an
//     event's fence, the next Present) it waits for the frame and puts it
//     there first;
//   - so does anything that reads or replaces the front image or draws into
//     the window another way (WaitForFrameInFlight).
// A thread that never waits or looks for messages through the layer has each
// frame shown by its Present, which waits for it.
//
// Why the read waits for so little: a software rasteriser answers the read
// of an image that finished work drew into by waiting for everything it was
// handed since, and for the reading context's own queued work: it lets go
// of a finished frame's work only when it needs room for new work. Read on
// the device's context after the next frame's work was handed over, the read
// would wait for the next frame too, and the two would reach the window
// together. So the read happens before the device hands over more work (the
// rules above), on a context that queues nothing (gl_reader.h): the work
// the device has queued for the next frame meanwhile stays where it is.

namespace {

// The devices holding a frame that is not yet in its window, and how many.
std::recursive_mutex g_unshownMutex;
std::vector<CDevice*> g_unshown;
std::atomic<int> g_unshownCount{0};

// Whether this thread waits or looks for messages through the layer. A
// thread that never does (one that only draws) would leave its last frame
// out of the window for as long as it draws no other: its Present waits for
// its frame and shows it.
thread_local bool t_waitsInLayer = false;

// Whether this thread has presented a frame to a window through shared
// memory: the other threads' waits have nothing to do.
thread_local bool t_presentsFrames = false;

// The wait work (SetWaitWork): this thread's frames go into their windows
// once finished, waited for as long as the caller may wait.
void ShowFramesWhileWaiting(DWORD milliseconds) {
  t_waitsInLayer = true;
  if (!t_presentsFrames || g_unshownCount.load(std::memory_order_relaxed) == 0) return;
  CDevice::ShowUnshownFrames(milliseconds);
}

using Clock = std::chrono::steady_clock;

}  // namespace

void CDevice::InstallWaitWork() {
  static const bool installed = [] {
    platform::SetWaitWork(ShowFramesWhileWaiting);
    return true;
  }();
  (void)installed;
}

void CDevice::ShowUnshownFrames(DWORD milliseconds) {
  const Clock::time_point deadline =
      milliseconds == INFINITE ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(milliseconds);
  // The devices this thread presented on: only this thread uses or ends
  // them, so they are waited for without the list's lock (the other
  // threads' waits do not wait for this one's).
  std::vector<CDevice*> own;
  {
    std::lock_guard<std::recursive_mutex> lock(g_unshownMutex);
    const std::thread::id self = std::this_thread::get_id();
    for (CDevice* device : g_unshown)
      if (device->m_presentThread == self) own.push_back(device);
  }
  for (CDevice* device : own) device->ShowUnshownFrame(deadline);
}

void CDevice::ForgetUnshownFrame(bool current) {
  if (!m_unshownFence) return;
  if (current) glDeleteSync(m_unshownFence);
  m_unshownFence = nullptr;
  std::lock_guard<std::recursive_mutex> lock(g_unshownMutex);
  g_unshown.erase(std::remove(g_unshown.begin(), g_unshown.end(), this), g_unshown.end());
  g_unshownCount.fetch_sub(1, std::memory_order_relaxed);
}

bool CDevice::ShowUnshownFrame(bool wait) { return ShowUnshownFrame(wait ? Clock::time_point::max() : Clock::now()); }

bool CDevice::ShowUnshownFrame(Clock::time_point deadline) {
  if (!m_unshownFence) return true;
  if (!MakeCurrent()) return false;
  // The fence was flushed with its frame: a flush here would cut the frame
  // being drawn in two, which the rasteriser pays for.
  GLenum status = glClientWaitSync(m_unshownFence, 0, 0);
  while (status == GL_TIMEOUT_EXPIRED) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    GLuint64 ns = kFenceWaitNs;
    if (deadline != Clock::time_point::max())
      ns = std::min<GLuint64>(ns, static_cast<GLuint64>(
                                      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count()));
    status = glClientWaitSync(m_unshownFence, 0, ns);
  }
  if (status == GL_TIMEOUT_EXPIRED) return false;
  ForgetUnshownFrame();
  if (status == GL_WAIT_FAILED) {
    platform::LogOnce("d3d9-frame-fence", "Direct3D: a frame could not be waited for (0x%x); not shown", glGetError());
    return false;
  }
  PutFrontInWindow();
  return true;
}

void CDevice::ShowFrameBeforeNewWork() {
  if (m_unshownFence) ShowUnshownFrame(true);
}

// The front image into the window's picture, and the picture on its way
// into the window.
void CDevice::PutFrontInWindow() {
  if (!m_windowImage) return;
  if (m_presenter) m_presenter->Wait();
  const bool reader = m_reader && m_reader->Begin();
  glGetTextureImage(m_frontTex, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, static_cast<GLsizei>(m_windowImage->Bytes()),
                    m_windowImage->BeginPicture());
  if (reader) m_reader->End();
  if (m_presenter)
    m_presenter->Queue(m_windowImage.get());
  else
    m_windowImage->Show();
}

void CDevice::WaitForFrameInFlight() {
  ShowUnshownFrame(true);
  if (m_presenter) m_presenter->Wait();
}

// False: the window takes no shared-memory picture (nothing done).
bool CDevice::ShowFrontThroughServer(int dw, int dh) {
  if (!m_softwareRasteriser || !m_frontTex) return false;
  if (dw != static_cast<int>(m_pp.BackBufferWidth) || dh != static_cast<int>(m_pp.BackBufferHeight)) return false;
  // Present has shown the frame before this one: the picture is free.
  if (m_windowImage && (m_windowImage->Width() != dw || m_windowImage->Height() != dh)) m_windowImage.reset();
  if (!m_windowImage) {
    if (m_windowImageRefused) return false;
    m_windowImage = X11WindowImage::Create(m_context->Window(), dw, dh);
    if (!m_windowImage) {
      m_windowImageRefused = true;
      return false;
    }
  }
  if (!m_presenter && !m_presenterRefused) {
    m_presenter = WindowPresenter::Create();
    m_presenterRefused = !m_presenter;
  }
  if (!m_reader && !m_readerRefused) {
    if (m_context->KeepsWorkWhenReleased()) m_reader = GlReader::Create();
    m_readerRefused = !m_reader;
  }
  if (FrontTradesWithBack()) {
    m_backBuffer->ExchangeGlTexture(m_frontTex);
    m_frontValid = true;
    m_dirty |= kDirtyFramebuffer;
  } else {
    CopyToFront();
  }
  GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  glFlush();
  if (!fence) {
    PutFrontInWindow();
    return true;
  }
  m_unshownFence = fence;
  m_presentThread = std::this_thread::get_id();
  t_presentsFrames = true;
  {
    std::lock_guard<std::recursive_mutex> lock(g_unshownMutex);
    g_unshown.push_back(this);
    g_unshownCount.fetch_add(1, std::memory_order_relaxed);
  }
  // A frame the rasteriser drew while the program waited for its time is
  // finished already.
  ShowUnshownFrame(!t_waitsInLayer);
  return true;
}

// ---------------------------------------------------------------------------
// Present
// ---------------------------------------------------------------------------

HRESULT CDevice::Present(const RECT* src, const RECT* dst, HWND, const RGNDATA*) { return PresentImpl(src, dst); }

HRESULT CDevice::PresentImpl(const RECT* src, const RECT* dst, bool allHeads) {
  ++m_workCount;
  if (m_inScene) return Fail("Present", D3DERR_INVALIDCALL, "called between BeginScene and EndScene");
  if (m_lost) return D3DERR_DEVICELOST;
  if (src || dst) platform::LogOnce("d3d9-present-rects", "Direct3D: Present shows the whole back buffer");
  if (!MakeCurrent()) return D3DERR_DEVICELOST;
  // At most one frame in flight: the last one goes into the window before
  // this one replaces the front image.
  WaitForFrameInFlight();
  if (m_context->HasWindow())
    ShowFrontInWindow();
  else
    CopyToFront();
  // A group device shows every head.
  for (UINT i = 1; allHeads && i < m_headCount; ++i) {
    if (CExtraSwapChain* head = m_heads[i].Get()) head->Show();
  }
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// The front buffer
// ---------------------------------------------------------------------------

HRESULT CDevice::GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDest) {
  CSurface* dest = AsSurface(pDest);
  if (iSwapChain >= m_headCount || !dest) return D3DERR_INVALIDCALL;
  if (m_lost) return D3DERR_DEVICELOST;
  if (iSwapChain > 0) return m_heads[iSwapChain]->GetFrontBufferData(pDest);
  WaitForFrameInFlight();
  return ReadFront(dest, m_frontTex, m_frontValid, m_pp.BackBufferWidth, m_pp.BackBufferHeight, HeadAdapter(0),
                   m_windowed, m_context->HasWindow() ? m_context->Window() : nullptr,
                   m_pp.hDeviceWindow ? m_pp.hDeviceWindow : m_hFocus);
}

// The front image of a swap chain into a system-memory surface: one of the
// back buffer's size gets it as it is; one of the adapter's display mode
// (the chain's own mode while it runs full screen) gets it at the window's
// place on the monitor, black around it. The place is the display window's
// where there is one, else the layer's window's (off-screen windows have
// their places on the virtual desktop too).
HRESULT CDevice::ReadFront(CSurface* dest, GLuint frontTex, bool frontValid, UINT bw, UINT bh, UINT adapter,
                           bool windowed, SDL_Window* window, HWND hwnd) {
  if (dest->Format().format != D3DFMT_A8R8G8B8 || dest->OnGpu())
    return Fail("GetFrontBufferData", D3DERR_INVALIDCALL, "the destination must be an A8R8G8B8 system-memory surface");
  int ox = 0, oy = 0;
  if (dest->Width() != bw || dest->Height() != bh) {
    D3DDISPLAYMODE mode{};
    m_pD3D->GetAdapterDisplayMode(adapter, &mode);
    if (dest->Width() != mode.Width || dest->Height() != mode.Height)
      return Fail("GetFrontBufferData", D3DERR_INVALIDCALL, "the destination is neither screen- nor buffer-sized");
    if (windowed && (window || hwnd)) {
      // An off-screen device's chain does not draw into its window on the
      // display, but the window still gives the place.
      if (!window) window = FindSdlWindow(hwnd);
      if (window) {
        SDL_GetWindowPosition(window, &ox, &oy);
      } else {
        POINT origin{0, 0};
        if (ClientToScreen(hwnd, &origin)) {
          ox = origin.x;
          oy = origin.y;
        }
      }
      platform::display::Monitor monitor;
      if (platform::display::GetMonitor(adapter, monitor)) {
        ox -= monitor.rect.left;
        oy -= monitor.rect.top;
      }
    }
  }
  std::vector<uint8_t> frame(static_cast<size_t>(bw) * bh * 4, 0);
  if (frontValid && frontTex && MakeCurrent()) {
    glGetTextureImage(frontTex, 0, GL_BGRA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(frame.size()), frame.data());
  }
  uint8_t* out = dest->CpuImage();
  const UINT pitch = dest->Pitch();
  for (UINT y = 0; y < dest->Height(); ++y) {
    uint8_t* row = out + static_cast<size_t>(y) * pitch;
    for (UINT x = 0; x < dest->Width(); ++x) {
      const int fx = static_cast<int>(x) - ox, fy = static_cast<int>(y) - oy;
      uint8_t* p = row + x * 4;
      if (fx >= 0 && fy >= 0 && fx < static_cast<int>(bw) && fy < static_cast<int>(bh)) {
        std::memcpy(p, &frame[(static_cast<size_t>(fy) * bw + fx) * 4], 4);
      } else {
        p[0] = p[1] = p[2] = 0;
      }
      p[3] = 0xFF;
    }
  }
  return D3D_OK;
}

}  // namespace bqd3d9
