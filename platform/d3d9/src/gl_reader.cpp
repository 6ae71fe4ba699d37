// The reading context of a window device (see gl_reader.h), on GLX.
#include "gl_reader.h"

#include <epoxy/glx.h>

#include <atomic>

#include "platform/log.h"

namespace bqd3d9 {
namespace {

// X errors while the context is made and first bound: noted instead of
// ending the process (Xlib's default). The handler is the process's, so it
// is set only for that short time.
std::atomic<bool> g_xError{false};

// Only sets the flag and returns; the error itself is dropped, so the request that caused it fails
// quietly instead of ending the process.
int NoteXError(Display*, XErrorEvent*) {
  g_xError = true;
  return 0;
}

// Catches the X errors of the requests sent while it lives. The constructor syncs first, so errors
// of earlier requests still reach the previous handler and are not counted. The destructor syncs
// again, so the trapped requests' errors reach NoteXError before the previous handler is restored.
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
  // Syncing makes the server answer every request sent so far, so any error they caused has set
  // the flag by the time it is read.
  bool Failed() {
    XSync(m_display, False);
    return g_xError;
  }

 private:
  Display* m_display;
  int (*m_previous)(Display*, XErrorEvent*) = nullptr;
};

// Owns a context made by Create and destroys it with itself. Begin records the thread's current
// context, display and drawables; End binds them again, so each End must follow a Begin that
// returned true.
class GlxReader final : public GlReader {
 public:
  GlxReader(Display* display, GLXContext context) : m_display(display), m_context(context) {}
  // Unbinds first when the reader is still current on this thread, so the thread is not left with
  // a destroyed context.
  ~GlxReader() override {
    if (glXGetCurrentContext() == m_context) glXMakeContextCurrent(m_display, 0, 0, nullptr);
    glXDestroyContext(m_display, m_context);
  }

  bool Begin() override {
    m_before = glXGetCurrentContext();
    m_beforeDisplay = glXGetCurrentDisplay();
    m_draw = glXGetCurrentDrawable();
    m_read = glXGetCurrentReadDrawable();
    // Nothing is switched when no context is current or the current one is on another display,
    // because End restores the binding through m_display.
    if (!m_before || m_beforeDisplay != m_display) return false;
    if (!glXMakeContextCurrent(m_display, 0, 0, m_context)) {
      platform::LogOnce("d3d9-reader-current", "Direct3D: the reading context cannot be made current");
      return false;
    }
    return true;
  }

  void End() override { glXMakeContextCurrent(m_display, m_draw, m_read, m_before); }

 private:
  Display* m_display;
  GLXContext m_context;
  GLXContext m_before = nullptr;
  Display* m_beforeDisplay = nullptr;
  GLXDrawable m_draw = 0, m_read = 0;
};

}  // namespace

// The context current on the calling thread is the one shared with, and its display is used. Its
// screen and framebuffer configuration are reused for the new context. That context asks for
// release behaviour none, so switching away from it hands no queued work to the driver. The
// caller's binding is restored before returning, whether or not the reader can be used.
std::unique_ptr<GlReader> GlReader::Create() {
  Display* display = glXGetCurrentDisplay();
  GLXContext shared = glXGetCurrentContext();
  if (!display || !shared) return nullptr;
  const GLXDrawable draw = glXGetCurrentDrawable(), read = glXGetCurrentReadDrawable();
  GLXContext context = nullptr;
  bool usable = false;
  {
    XErrorTrap trap(display);
    int screen = 0, config = 0;
    if (glXQueryContext(display, shared, GLX_SCREEN, &screen) == Success &&
        glXQueryContext(display, shared, GLX_FBCONFIG_ID, &config) == Success &&
        epoxy_has_glx_extension(display, screen, "GLX_ARB_create_context") &&
        epoxy_has_glx_extension(display, screen, "GLX_ARB_context_flush_control")) {
      // The shared context's own configuration is looked up by its ID, so both contexts are made
      // from the same one.
      const int configAttributes[] = {GLX_FBCONFIG_ID, config, 0};
      int count = 0;
      GLXFBConfig* configs = glXChooseFBConfig(display, screen, configAttributes, &count);
      if (configs && count > 0) {
        const int attributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB,
                                  4,
                                  GLX_CONTEXT_MINOR_VERSION_ARB,
                                  5,
                                  GLX_CONTEXT_PROFILE_MASK_ARB,
                                  GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB,
                                  GLX_CONTEXT_RELEASE_BEHAVIOR_ARB,
                                  GLX_CONTEXT_RELEASE_BEHAVIOR_NONE_ARB,
                                  0};
        context = glXCreateContextAttribsARB(display, configs[0], shared, True, attributes);
      }
      if (configs) XFree(configs);
    }
    // Made current once here, so that a reader that cannot be used on this
    // display is known at once.
    if (context && !trap.Failed()) {
      // The trial binding uses no drawable, and the earlier binding is restored whatever its
      // result. The reader counts as usable only if both switches succeed and no X error came
      // back.
      usable = glXMakeContextCurrent(display, 0, 0, context) && !trap.Failed();
      glXMakeContextCurrent(display, draw, read, shared);
      usable = usable && !trap.Failed();
    }
  }
  if (!usable) {
    if (context) glXDestroyContext(display, context);
    platform::LogOnce("d3d9-reader", "Direct3D: no reading context; frames are read on the device's context");
    return nullptr;
  }
  return std::make_unique<GlxReader>(display, context);
}

}  // namespace bqd3d9
