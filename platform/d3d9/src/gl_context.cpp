// GL contexts: EGL surfaceless (headless) and SDL windows.
#include "gl_context.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <SDL.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "display/monitors.h"
#include "platform/log.h"
#include "platform/signal_stack.h"
#include "platform/software_rasteriser.h"
#include "platform/termination.h"
#include "platform/window_host.h"

namespace bqd3d9 {
namespace {

// The context current on this thread, whichever kind it is.
thread_local const GlContext* t_current = nullptr;

// The off-screen (EGL) and the window (GLX, through SDL) contexts cannot both
// be current on one thread: the GL dispatch refuses to make a context of one
// current while one of the other is, and on the window system's side that
// refusal is an X error, which ends the process. So each kind lets go of the
// other before it is made current, and the window layer asks for the
// off-screen context to be let go before SDL makes windows (SDL makes a GLX
// context current while it loads GL for the first window).
std::atomic<bool> g_eglUsed{false};

void ReleaseOffscreenOnThisThread() {
  if (!g_eglUsed.load() || eglGetCurrentContext() == EGL_NO_CONTEXT) return;
  eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  t_current = nullptr;
}

void ReleaseWindowContextOnThisThread() {
  if (!SDL_WasInit(SDL_INIT_VIDEO) || !SDL_GL_GetCurrentContext()) return;
  SDL_GL_MakeCurrent(SDL_GL_GetCurrentWindow(), nullptr);
  t_current = nullptr;
}

// The EGL display of the headless contexts. Initialising it opens the GL
// driver's screen for it, a software rasteriser's threads with it; a window
// context draws through the window system's screen of the same driver. The
// display is therefore let go (eglTerminate) once no headless context is
// left while a window context exists: the look at the driver that Direct3D
// takes before its first device (the renderer strings, the video memory),
// with a short-lived headless context, would otherwise keep a second
// rasteriser whose threads never draw. The driver itself stays loaded for
// the window context, and a later headless context initialises the display
// again.
struct HeadlessState {
  std::mutex mutex;
  EGLDisplay display = EGL_NO_DISPLAY;
  bool looked = false;       // display found (or found missing)
  bool initialised = false;  // eglInitialize succeeded and no eglTerminate since
  int headlessContexts = 0;
  int windowContexts = 0;
};

HeadlessState& Headless() {
  static auto* state = new HeadlessState();
  return *state;
}

// The display, initialised; EGL_NO_DISPLAY (logged) when there is none.
// Called with the state's mutex held.
EGLDisplay InitialisedHeadlessDisplay(HeadlessState& h) {
  if (!h.looked) {
    h.looked = true;
    if (!epoxy_has_egl()) {
      platform::Log("Direct3D: EGL is not available");
      return EGL_NO_DISPLAY;
    }
    // The display opens the GL driver's screen: a software rasteriser takes
    // its thread count then, for the largest monitor's pictures.
    uint64_t largest = 0;
    for (const platform::display::Monitor& m : platform::display::GetMonitors())
      largest = std::max<uint64_t>(largest, static_cast<uint64_t>(m.current.width) * m.current.height);
    platform::ChooseSoftwareRasteriserThreads(largest);
    EGLDisplay d = EGL_NO_DISPLAY;
    const char* ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (ext && std::strstr(ext, "EGL_MESA_platform_surfaceless")) {
      d = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    if (d == EGL_NO_DISPLAY) d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    h.display = d;
  }
  if (h.display == EGL_NO_DISPLAY || h.initialised) return h.display;
  EGLint major = 0, minor = 0;
  if (!eglInitialize(h.display, &major, &minor)) {
    platform::Log("Direct3D: no EGL display (error 0x%x)", eglGetError());
    h.display = EGL_NO_DISPLAY;
    return EGL_NO_DISPLAY;
  }
  h.initialised = true;
  if (!g_eglUsed.exchange(true)) {
    platform::SetGlWindowGuard(&ReleaseOffscreenOnThisThread);
  }
  return h.display;
}

// Lets the display go when no headless context is left and a window context
// draws through the driver. Called with the state's mutex held.
void ReleaseIdleHeadlessDisplay(HeadlessState& h) {
  if (!h.initialised || h.headlessContexts > 0 || h.windowContexts == 0) return;
  eglTerminate(h.display);
  h.initialised = false;
}

bool HasGl45() {
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  return major > 4 || (major == 4 && minor >= 5);
}

class EglContext final : public GlContext {
 public:
  EglContext(EGLDisplay d, EGLContext c) : m_display(d), m_context(c) {}
  ~EglContext() override {
    if (t_current == this || eglGetCurrentContext() == m_context) {
      eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      t_current = nullptr;
    }
    HeadlessState& h = Headless();
    std::lock_guard<std::mutex> lock(h.mutex);
    eglDestroyContext(m_display, m_context);
    --h.headlessContexts;
    ReleaseIdleHeadlessDisplay(h);
  }
  bool MakeCurrent() override {
    if (t_current == this) return true;
    ReleaseWindowContextOnThisThread();
    if (!eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context)) {
      platform::LogOnce("d3d9-egl-current", "Direct3D: eglMakeCurrent failed (0x%x)", eglGetError());
      return false;
    }
    t_current = this;
    return true;
  }

 private:
  EGLDisplay m_display;
  EGLContext m_context;
};

// A context on an SDL window. The window may be destroyed before the device
// (a program that destroys its window first): the context then never claims
// to be current again, so that the device's release does no GL call without
// a current context; the GL objects go with the context.
class SdlContext final : public GlContext {
 public:
  SdlContext(SDL_Window* w, SDL_GLContext c, bool keepsWork)
      : m_window(w), m_windowId(SDL_GetWindowID(w)), m_context(c), m_keepsWork(keepsWork) {
    HeadlessState& h = Headless();
    std::lock_guard<std::mutex> lock(h.mutex);
    ++h.windowContexts;
    ReleaseIdleHeadlessDisplay(h);
  }
  ~SdlContext() override {
    if (t_current == this) t_current = nullptr;
    // SDL makes no context current when it destroys the current window, and
    // deleting the context releases it when it is current.
    SDL_GL_DeleteContext(m_context);
    HeadlessState& h = Headless();
    std::lock_guard<std::mutex> lock(h.mutex);
    --h.windowContexts;
  }
  bool MakeCurrent() override {
    if (t_current == this && SDL_GL_GetCurrentContext() == m_context) return true;
    if (t_current == this) t_current = nullptr;
    if (!WindowAlive()) {
      platform::LogOnce("d3d9-window-gone", "Direct3D: the device window is gone; nothing more is drawn");
      return false;
    }
    ReleaseOffscreenOnThisThread();
    if (SDL_GL_MakeCurrent(m_window, m_context) != 0) {
      platform::LogOnce("d3d9-sdl-current", "Direct3D: SDL_GL_MakeCurrent failed: %s", SDL_GetError());
      return false;
    }
    t_current = this;
    return true;
  }
  void Swap() override {
    if (WindowAlive()) SDL_GL_SwapWindow(m_window);
  }
  void Rebind() override {
    if (!WindowAlive()) return;
    SDL_GL_MakeCurrent(m_window, nullptr);
    t_current = nullptr;
    MakeCurrent();
  }
  void SetSwapInterval(int interval) override {
    if (SDL_GL_SetSwapInterval(interval) != 0 && interval == 0) {
      platform::LogOnce("d3d9-swap-interval", "Direct3D: immediate presentation not available: %s", SDL_GetError());
    }
  }
  bool DrawableSize(int& w, int& h) const override {
    if (!WindowAlive()) return false;
    SDL_GL_GetDrawableSize(m_window, &w, &h);
    return w > 0 && h > 0;
  }
  bool HasWindow() const override { return WindowAlive(); }
  SDL_Window* Window() const override { return WindowAlive() ? m_window : nullptr; }
  bool KeepsWorkWhenReleased() const override { return m_keepsWork; }
  bool PresentOn(SDL_Window* window, const std::function<void(int, int)>& draw) override {
    if (window != m_window || !MakeCurrent()) return false;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(m_window, &w, &h);
    draw(w, h);
    SDL_GL_SwapWindow(m_window);
    return true;
  }

 private:
  // SDL forgets the id of a window it destroyed (ids are never reused).
  bool WindowAlive() const { return m_windowId != 0 && SDL_GetWindowFromID(m_windowId) == m_window; }

  SDL_Window* m_window;
  Uint32 m_windowId;
  SDL_GLContext m_context;
  bool m_keepsWork;
};

}  // namespace

std::unique_ptr<GlContext> CreateHeadlessContext() {
  HeadlessState& h = Headless();
  std::unique_lock<std::mutex> lock(h.mutex);
  EGLDisplay display = InitialisedHeadlessDisplay(h);
  if (display == EGL_NO_DISPLAY) return nullptr;
  if (!eglBindAPI(EGL_OPENGL_API)) {
    platform::Log("Direct3D: EGL has no desktop OpenGL");
    ReleaseIdleHeadlessDisplay(h);
    return nullptr;
  }
  const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                            EGL_NONE};
  EGLContext ctx = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
  if (ctx == EGL_NO_CONTEXT) {
    platform::Log("Direct3D: cannot create an OpenGL 4.5 compatibility context (EGL error 0x%x)", eglGetError());
    ReleaseIdleHeadlessDisplay(h);
    return nullptr;
  }
  ++h.headlessContexts;
  lock.unlock();
  auto context = std::make_unique<EglContext>(display, ctx);
  if (!context->MakeCurrent() || !HasGl45()) {
    platform::Log("Direct3D: the headless context does not offer OpenGL 4.5");
    return nullptr;
  }
  return context;
}

std::unique_ptr<GlContext> CreateWindowContext(SDL_Window* window) {
  if (!window) return nullptr;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  // Switching to another context keeps the queued work (see gl_reader.h);
  // a driver without the choice makes the context as before.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_RELEASE_BEHAVIOR, SDL_GL_CONTEXT_RELEASE_BEHAVIOR_NONE);
  ReleaseOffscreenOnThisThread();  // SDL makes the new context current
  SDL_GLContext ctx = SDL_GL_CreateContext(window);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_RELEASE_BEHAVIOR, SDL_GL_CONTEXT_RELEASE_BEHAVIOR_FLUSH);
  if (!ctx) {
    platform::Log("Direct3D: cannot create a GL context on the window: %s", SDL_GetError());
    return nullptr;
  }
  GLint release = GL_CONTEXT_RELEASE_BEHAVIOR_FLUSH;
  glGetIntegerv(GL_CONTEXT_RELEASE_BEHAVIOR, &release);
  glGetError();  // a driver that does not know the query
  t_current = nullptr;  // SDL made it current behind our back
  auto context = std::make_unique<SdlContext>(window, ctx, release == GL_NONE);
  if (!context->MakeCurrent() || !HasGl45()) {
    platform::Log("Direct3D: the window's context does not offer OpenGL 4.5");
    return nullptr;
  }
  return context;
}

SDL_Window* FindSdlWindow(HWND hWnd) {
  if (hWnd && platform::VideoAvailable()) return platform::GetSdlWindow(hWnd);
  return nullptr;
}

namespace {

// The strings are read once, on a thread of their own: loading the GL driver
// for the first time can take seconds on a busy machine, and the thread that
// asks (the program's main thread while it lists its devices) stops waiting
// when the program is asked to end, which it then answers in its own way.
struct RendererProbe {
  std::mutex mutex;
  std::condition_variable done;
  bool started = false;
  bool finished = false;
  RendererStrings strings;
};

// Never destroyed: the probe's thread may still be running at exit.
RendererProbe& Probe() {
  static auto* probe = new RendererProbe();
  return *probe;
}

RendererStrings ReadRendererStrings() {
  RendererStrings strings;
  auto probe = CreateHeadlessContext();
  if (!probe) return strings;
  auto text = [](GLenum name) {
    const GLubyte* s = glGetString(name);
    return std::string(s ? reinterpret_cast<const char*>(s) : "");
  };
  strings.vendor = text(GL_VENDOR);
  strings.renderer = text(GL_RENDERER);
  strings.version = text(GL_VERSION);
  strings.available = true;
  return strings;
}

// A process that ends while the probe still runs inside the driver leaves
// at once with its exit status: the driver's and the libraries' own clean-up
// at exit would tear down what the probe's thread is using.
void LeaveWhileTheProbeRuns(int status, void*) {
  RendererProbe& p = Probe();
  bool running;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    running = !p.finished;
  }
  if (running) _exit(status);
}

// The exit functions run newest first, and the driver's libraries register
// theirs (their static objects' destructors, thousands with a compiler in
// the driver) on the probe's thread while it loads them, after the probe's
// start: the check registered then runs only after them. std::exit destroys
// the exiting thread's thread_local objects before it runs any exit
// function, so a thread that waited for the probe (the one that goes on to
// end the program) registers the check once more from there, as the newest.
struct ProbeCheckAtExit {
  ~ProbeCheckAtExit() {
    RendererProbe& p = Probe();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!p.finished) on_exit(LeaveWhileTheProbeRuns, nullptr);
  }
};

void CheckTheProbeAtThisThreadsExit() { thread_local ProbeCheckAtExit check; }

}  // namespace

const RendererStrings& GetRendererStrings() {
  static const RendererStrings kUnavailable;
  RendererProbe& p = Probe();
  std::unique_lock<std::mutex> lock(p.mutex);
  if (!p.started) {
    // Asked to end already: no driver is loaded for it.
    if (platform::TerminationRequested()) return kUnavailable;
    p.started = true;
    on_exit(LeaveWhileTheProbeRuns, nullptr);
    std::thread([&p] {
      platform::EnsureSignalStack();
      RendererStrings strings = ReadRendererStrings();
      {
        std::lock_guard<std::mutex> done(p.mutex);
        p.strings = std::move(strings);
        p.finished = true;
      }
      p.done.notify_all();
    }).detach();
  }
  if (!p.finished) CheckTheProbeAtThisThreadsExit();
  // The wait looks at the termination request every few milliseconds.
  while (!p.done.wait_for(lock, std::chrono::milliseconds(10), [&p] { return p.finished; })) {
    if (platform::TerminationRequested()) return kUnavailable;
  }
  return p.strings;
}

}  // namespace bqd3d9
