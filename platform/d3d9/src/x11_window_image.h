// A window's picture put on the X server from shared memory, for a device
// drawn by a software rasteriser: the front image is read into the shared
// segment (a copy) and the server copies it into the window, where the GL
// way would draw the image into the window's own buffer pixel by pixel and
// then hand that buffer to the server the same way.
// Kept apart from the layer's headers (Xlib's types clash with them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct SDL_Window;

namespace bqd3d9 {

class X11WindowImage {
 public:
  // An image of width x height for the SDL window; nullptr when the window
  // is not an X11 one, the server cannot share memory with this process, or
  // its visual is not 32-bit 0x00RRGGBB (then the caller draws through GL).
  static std::unique_ptr<X11WindowImage> Create(SDL_Window* window, int width, int height);
  virtual ~X11WindowImage() = default;

  int Width() const { return m_width; }
  int Height() const { return m_height; }
  size_t Bytes() const { return static_cast<size_t>(m_width) * static_cast<size_t>(m_height) * 4; }
  // The rows of the next picture, top row first, 4 bytes a pixel in the
  // order B, G, R, X.
  virtual uint8_t* BeginPicture() = 0;
  // Puts the picture into the window at its top-left corner; the window
  // shows it when this returns.
  virtual void Show() = 0;

 protected:
  X11WindowImage(int width, int height) : m_width(width), m_height(height) {}

 private:
  int m_width, m_height;
};

}  // namespace bqd3d9
