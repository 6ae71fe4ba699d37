// OpenGL 4.5 compatibility contexts for the device: headless through EGL on
// Mesa's surfaceless platform (tests, CI, no display), or on an SDL window.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "win32/base.h"

struct SDL_Window;

namespace bqd3d9 {

class GlContext {
 public:
  virtual ~GlContext() = default;
  // Makes the context current on the calling thread (cheap when it already is).
  virtual bool MakeCurrent() = 0;
  // Shows the default framebuffer (window contexts); no-op headless.
  virtual void Swap() {}
  // Swap interval: 0 immediate, 1 wait for the vertical blank.
  virtual void SetSwapInterval(int) {}
  // Binds the context to its window again: drivers read a changed window
  // size when the window is bound.
  virtual void Rebind() {}
  // Size of the window's drawable; false headless.
  virtual bool DrawableSize(int& w, int& h) const { (void)w; (void)h; return false; }
  virtual bool HasWindow() const { return false; }
  // Draws into the context's window and shows it; draw receives the
  // drawable size. False headless or for any other window (other windows of
  // a device are drawn through their own surfaces, the context staying on
  // its window).
  virtual bool PresentOn(SDL_Window* window, const std::function<void(int, int)>& draw) {
    (void)window;
    (void)draw;
    return false;
  }
  virtual SDL_Window* Window() const { return nullptr; }
  // Whether the context keeps its queued work when another context is made
  // current on its thread (release behaviour none) instead of handing it to
  // the driver.
  virtual bool KeepsWorkWhenReleased() const { return false; }
};

// A headless context; nullptr (with a log line) when EGL or GL 4.5 is missing.
std::unique_ptr<GlContext> CreateHeadlessContext();

// A context on an SDL window; nullptr when the window has no GL support.
std::unique_ptr<GlContext> CreateWindowContext(SDL_Window* window);

// The SDL window behind a window handle when a display is present.
SDL_Window* FindSdlWindow(HWND hWnd);

// GL_VENDOR, GL_RENDERER and GL_VERSION of the renderer the layer draws with
// (from a short-lived headless context, made on a thread of its own the first
// time). A termination request (platform/termination.h) ends the wait for
// them: the result is then not available, and a process that ends before
// that thread is done leaves without the libraries' exit clean-up.
struct RendererStrings {
  std::string vendor;
  std::string renderer;
  std::string version;
  bool available = false;
};
const RendererStrings& GetRendererStrings();

}  // namespace bqd3d9
