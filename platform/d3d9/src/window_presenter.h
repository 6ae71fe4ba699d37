// Shows a software rasteriser's frames in their window from a thread of its
// own, so that Present returns once the frame is queued, as a driver's does:
// the device's thread builds the next frame while the rasteriser's threads
// finish the last one, and this thread waits for them, reads the frame and
// puts it into the window (X11WindowImage).
//
// At most one frame is in flight: handing over a frame waits until the one
// before it is on the screen. Whatever reads or replaces a frame's texture
// or image (the front buffer's read-back, Reset, the device's release, a
// window of another size) waits for the frame in flight first.
//
// The thread reads with a GL context of its own that shares the device's
// objects and has no drawable, so nothing it does depends on the window
// (which may be destroyed meanwhile); its only requests to the toolkit's X
// connection are the context's binding and release.
// Kept apart from the layer's headers (Xlib's types clash with them).
#pragma once

#include <epoxy/gl.h>

#include <memory>

namespace bqd3d9 {

class X11WindowImage;

class WindowPresenter {
 public:
  // Made on the device's thread while the device's window context (GLX) is
  // current; nullptr (with a log line) when no context sharing its objects
  // can be made current on another thread: the caller then shows its frames
  // itself.
  static std::unique_ptr<WindowPresenter> Create();
  // Waits for the frame in flight and ends the thread.
  virtual ~WindowPresenter() = default;

  // Hands over a frame: `texture` holds it once `fence` (which this takes
  // over) has signalled; it goes into `image` and the window. The caller's
  // commands up to the fence must have been flushed. Waits first until the
  // frame before it is on the screen, and returns once the thread has
  // started reading this one. The texture and the image stay as they are
  // until Wait returns.
  virtual void Queue(GLuint texture, GLsync fence, X11WindowImage* image) = 0;
  // Returns once the frame handed over last is in its window (or was left
  // out because the rasteriser did not finish it while the thread ended).
  virtual void Wait() = 0;

  // Waits for the frame in flight of every presenter of the process (a new
  // device draws into a window only after every earlier frame has reached
  // its own).
  static void WaitForAll();

 protected:
  WindowPresenter() = default;
  WindowPresenter(const WindowPresenter&) = delete;
  WindowPresenter& operator=(const WindowPresenter&) = delete;
};

}  // namespace bqd3d9
