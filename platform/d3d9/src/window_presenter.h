// Shows a software rasteriser's frames in their window from a thread of its
// own: the device's thread reads a finished frame into the window's
// shared-memory picture (X11WindowImage) and hands the picture over; this
// thread has the X server copy it into the window and waits for the server's
// answer, while the device's thread goes on with the next frame.
//
// The thread makes no GL call at all: the rasteriser answers a read by
// looking through the work every context of the process has queued, without
// a lock, while the device's thread and the rasteriser's threads change and
// free it. Reading frames is the device's own thread's work.
//
// At most one picture is in flight: handing one over waits until the one
// before it is in its window. Whatever writes into a picture or replaces it
// (the next frame's read, Reset, the device's release, a window of another
// size) waits for the picture in flight first.
#pragma once

#include <memory>

namespace bqd3d9 {

class X11WindowImage;

class WindowPresenter {
 public:
  // nullptr (with a log line) when the thread cannot be started: the caller
  // then shows its pictures itself.
  static std::unique_ptr<WindowPresenter> Create();
  // Waits for the picture in flight and ends the thread.
  virtual ~WindowPresenter() = default;

  // Hands over a picture: `image` holds it and goes into its window. Waits
  // first until the picture before it is in its window. The image stays as
  // it is until Wait returns.
  virtual void Queue(X11WindowImage* image) = 0;
  // Returns once the picture handed over last is in its window.
  virtual void Wait() = 0;

  // Waits for the picture in flight of every presenter of the process.
  static void WaitForAll();

 protected:
  WindowPresenter() = default;
  WindowPresenter(const WindowPresenter&) = delete;
  WindowPresenter& operator=(const WindowPresenter&) = delete;
};

}  // namespace bqd3d9
