// The presenting thread of a software rasteriser's window (see
// window_presenter.h).
#include "window_presenter.h"

#include <epoxy/glx.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "x11_window_image.h"

namespace bqd3d9 {
namespace {

// How long one wait for the rasteriser lasts before the thread looks whether
// it is to end.
constexpr GLuint64 kFenceWaitNs = 100'000'000;

// X errors while the context is made and first bound: noted instead of
// ending the process (Xlib's default). The handler is the process's, so it
// is set only for that short time, on the thread that owns the toolkit's
// connection.
std::atomic<bool> g_xError{false};

int NoteXError(Display*, XErrorEvent*) {
  g_xError = true;
  return 0;
}

class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display) : m_display(display) {
    XSync(m_display, False);
    g_xError = false;
    m_previous = XSetErrorHandler(NoteXError);
  }
  ~XErrorTrap() {
    XSync(m_display, False);
    XSetErrorHandler(m_previous);
  }
  bool Failed() {
    XSync(m_display, False);
    return g_xError;
  }

 private:
  Display* m_display;
  int (*m_previous)(Display*, XErrorEvent*) = nullptr;
};

class GlxPresenter;

// The presenters of the process.
std::mutex g_presentersMutex;
std::vector<GlxPresenter*> g_presenters;

class GlxPresenter final : public WindowPresenter {
 public:
  GlxPresenter(Display* display, GLXContext context) : m_display(display), m_context(context) {}

  ~GlxPresenter() override {
    {
      std::lock_guard<std::mutex> lock(g_presentersMutex);
      g_presenters.erase(std::remove(g_presenters.begin(), g_presenters.end(), this), g_presenters.end());
    }
    Stop();
    glXDestroyContext(m_display, m_context);
  }

  // Starts the thread; false when it cannot use the context.
  bool Start() {
    m_thread = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_started; });
    const bool running = m_running;
    lock.unlock();
    if (!running) {
      m_thread.join();
      return false;
    }
    std::lock_guard<std::mutex> registry(g_presentersMutex);
    g_presenters.push_back(this);
    return true;
  }

  void Queue(GLsync fence, const uint8_t* pixels, X11WindowImage* image) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_frame.fence; });
    m_frame = {fence, pixels, image};
    m_changed.notify_all();
  }

  void Wait() override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_frame.fence; });
  }

 private:
  struct Frame {
    GLsync fence = nullptr;
    const uint8_t* pixels = nullptr;
    X11WindowImage* image = nullptr;
  };

  void Stop() {
    if (!m_thread.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
      m_changed.notify_all();
    }
    m_thread.join();
  }

  void Run() {
    // No drawable: the context only waits for fences.
    const bool current = glXMakeContextCurrent(m_display, 0, 0, m_context);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_started = true;
    m_running = current;
    m_changed.notify_all();
    if (!current) return;
    for (;;) {
      m_changed.wait(lock, [this] { return m_stop || m_frame.fence; });
      if (!m_frame.fence) break;
      const Frame frame = m_frame;
      lock.unlock();
      Show(frame);
      lock.lock();
      m_frame = {};
      m_changed.notify_all();
    }
    lock.unlock();
    glXMakeContextCurrent(m_display, 0, 0, nullptr);
  }

  bool Stopping() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stop;
  }

  // Waits for the frame's last pass and puts its pixels into the window: a
  // plain copy, the pass having stored them in the window's byte order.
  void Show(const Frame& frame) {
    // A rasteriser that does not finish while the thread is to end: the
    // frame is left out rather than holding the device's release.
    GLenum status = GL_TIMEOUT_EXPIRED;
    do {
      status = glClientWaitSync(frame.fence, 0, kFenceWaitNs);
    } while (status == GL_TIMEOUT_EXPIRED && !Stopping());
    glDeleteSync(frame.fence);
    if (status != GL_ALREADY_SIGNALED && status != GL_CONDITION_SATISFIED) {
      if (status == GL_WAIT_FAILED)
        platform::LogOnce("d3d9-presenter-fence", "Direct3D: a frame could not be waited for (0x%x); not shown",
                          glGetError());
      return;
    }
    X11WindowImage* image = frame.image;
    std::memcpy(image->BeginPicture(), frame.pixels, image->Bytes());
    image->Show();
  }

  Display* m_display;
  GLXContext m_context;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_started = false, m_running = false, m_stop = false;
  // The frame in flight (none while fence is null).
  Frame m_frame;
};

}  // namespace

std::unique_ptr<WindowPresenter> WindowPresenter::Create() {
  Display* display = glXGetCurrentDisplay();
  GLXContext shared = glXGetCurrentContext();
  if (!display || !shared) return nullptr;
  XErrorTrap trap(display);
  int screen = 0, config = 0;
  if (glXQueryContext(display, shared, GLX_SCREEN, &screen) != Success ||
      glXQueryContext(display, shared, GLX_FBCONFIG_ID, &config) != Success ||
      !epoxy_has_glx_extension(display, screen, "GLX_ARB_create_context")) {
    platform::LogOnce("d3d9-presenter", "Direct3D: no second GL context for presenting; frames are shown in Present");
    return nullptr;
  }
  const int configAttributes[] = {GLX_FBCONFIG_ID, config, 0};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, screen, configAttributes, &count);
  GLXContext context = nullptr;
  if (configs && count > 0) {
    const int attributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 4, GLX_CONTEXT_MINOR_VERSION_ARB, 5,
                              GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB, 0};
    context = glXCreateContextAttribsARB(display, configs[0], shared, True, attributes);
  }
  if (configs) XFree(configs);
  if (context && trap.Failed()) {
    glXDestroyContext(display, context);
    context = nullptr;
  }
  if (!context) {
    platform::LogOnce("d3d9-presenter", "Direct3D: no second GL context for presenting; frames are shown in Present");
    return nullptr;
  }
  auto presenter = std::make_unique<GlxPresenter>(display, context);
  if (!presenter->Start() || trap.Failed()) {
    platform::LogOnce("d3d9-presenter",
                      "Direct3D: the presenting context cannot be used on its thread; frames are shown in Present");
    return nullptr;
  }
  return presenter;
}

void WindowPresenter::WaitForAll() {
  std::lock_guard<std::mutex> lock(g_presentersMutex);
  for (GlxPresenter* presenter : g_presenters) presenter->Wait();
}

}  // namespace bqd3d9
