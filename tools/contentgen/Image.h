// Float RGBA images and the file formats the content ships in: baseline
// JPEG (libjpeg), uncompressed TGA, 24-bit BMP, multi-size ICO and RGBA PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace content {

struct Color {
  float r = 0, g = 0, b = 0, a = 1;
};

Color Lerp(const Color& a, const Color& b, float t);
Color operator*(const Color& c, float k);
Color operator+(const Color& a, const Color& b);
Color operator*(const Color& a, const Color& b);
// A colour ramp: stops (position, colour) in ascending position.
Color Ramp(const std::vector<std::pair<float, Color>>& stops, float t);

class Image {
 public:
  Image() = default;
  Image(int width, int height, Color fill = {});
  int Width() const { return m_nWidth; }
  int Height() const { return m_nHeight; }
  Color& At(int x, int y) { return m_Pixels[static_cast<size_t>(y) * m_nWidth + x]; }
  const Color& At(int x, int y) const { return m_Pixels[static_cast<size_t>(y) * m_nWidth + x]; }
  // Bilinear sample at texture coordinates, wrapping (tile) or clamping.
  Color Sample(float u, float v, bool wrap = true) const;
  // Box-filtered copy at a smaller size (sizes divide evenly or not).
  Image Resized(int width, int height) const;
  // Calls f(x, y, u, v) for every pixel, u and v at pixel centres in 0..1.
  template <class F>
  void Fill(F f) {
    for (int y = 0; y < m_nHeight; ++y)
      for (int x = 0; x < m_nWidth; ++x)
        At(x, y) = f(x, y, (x + 0.5f) / m_nWidth, (y + 0.5f) / m_nHeight);
  }

 private:
  int m_nWidth = 0, m_nHeight = 0;
  std::vector<Color> m_Pixels;
};

// File encoders; every one returns the complete file.
std::string EncodeJpeg(const Image& image, int quality);
std::string EncodeTga(const Image& image, bool alpha);
std::string EncodeBmp(const Image& image);
// One .ico file holding each image as a 32-bit BMP entry with its mask.
std::string EncodeIco(const std::vector<Image>& images);
// An 8-bit RGBA PNG (deflate's stored blocks: larger, but needs no library).
std::string EncodePng(const Image& image);

bool WriteFile(const std::string& path, const std::string& bytes);

}  // namespace content
