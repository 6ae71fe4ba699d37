// Shows a software rasteriser's frames in their window from a thread of its
// own, so that Present returns once the frame is queued, as a driver's does:
// the device's thread builds the next frame while the rasteriser's threads
// finish the last one. The frame's last pass, queued by the device's own
// context, stores its pixels in the window's byte order into memory mapped
// for good; this thread waits for that pass and copies the pixels into the
// window (X11WindowImage).
//
// The thread never reads a texture or a buffer through GL: the rasteriser
// answers such a read by looking through the work every context of the
// process has queued, without a lock, while the device's thread and the
// rasteriser's threads change and free it. Its only GL calls are the wait
// for the frame's fence and the fence's deletion, which look at nothing but
// the fence, and the binding and release of its context.
//
// At most one frame is in flight: handing over a frame waits until the one
// before it is on the screen. Whatever reads or replaces a frame's pixels or
// image (the front buffer's read-back, Reset, the device's release, a window
// of another size) waits for the frame in flight first.
//
// The thread's GL context shares the device's objects (the fences) and has
// no drawable, so nothing it does depends on the window (which may be
// destroyed meanwhile); its only requests to the toolkit's X connection are
// the context's binding and release.
// Kept apart from the layer's headers (Xlib's types clash with them).
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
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

  // Hands over a frame: `pixels` (rows of the image's size, B, G, R, X
  // bytes) hold it once `fence` (which this takes over) has signalled; they
  // go into `image` and the window. The caller's commands up to the fence
  // must have been flushed. Waits first until the frame before it is on the
  // screen. The pixels and the image stay as they are until Wait returns.
  virtual void Queue(GLsync fence, const uint8_t* pixels, X11WindowImage* image) = 0;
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
