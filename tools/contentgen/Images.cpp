// The product's pictures: the logo with its lettering, the program icon and
// the overlay-mode wallpaper.
#include "Images.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Noise.h"
#include "Textures.h"

namespace content {

namespace {

// Draws `text` centred on x = cx with its baseline at `baseline`.
void DrawText(Image& img, FT_Face face, const std::string& text, int pixelSize, float cx, float baseline, Color color) {
  // The first pass sums each glyph's advance, which FreeType gives in 26.6 fixed point, so
  // dividing by 64 gives pixels; half that width is then taken off cx, so a 200-pixel line centred
  // on 240 starts its pen at 40.
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize));
  float width = 0;
  for (char ch : text) {
    if (FT_Load_Char(face, static_cast<unsigned char>(ch), FT_LOAD_DEFAULT) == 0)
      width += static_cast<float>(face->glyph->advance.x) / 64;
  }
  float pen = cx - width / 2;
  for (char ch : text) {
    // A glyph that fails to load adds no width and is skipped when drawing, so the line stays
    // centred on what is actually drawn.
    if (FT_Load_Char(face, static_cast<unsigned char>(ch), FT_LOAD_RENDER) != 0) continue;
    const FT_Bitmap& bm = face->glyph->bitmap;
    const int left = static_cast<int>(std::lround(pen)) + face->glyph->bitmap_left;
    // bitmap_left and bitmap_top are offsets from the pen on the baseline; top is subtracted
    // because image rows run downward.
    const int top = static_cast<int>(baseline) - face->glyph->bitmap_top;
    for (unsigned y = 0; y < bm.rows; ++y)
      for (unsigned x = 0; x < bm.width; ++x) {
        const int px = left + static_cast<int>(x), py = top + static_cast<int>(y);
        if (px < 0 || py < 0 || px >= img.Width() || py >= img.Height()) continue;
        // The coverage byte becomes the blend weight; rows are stepped by pitch rather than width
        // because bitmap rows may be padded.
        const float a = bm.buffer[y * bm.pitch + x] / 255.0f;
        img.At(px, py) = Lerp(img.At(px, py), color, a);
      }
    pen += static_cast<float>(face->glyph->advance.x) / 64;
  }
}

// A flame in a glowing ring on a dark ground; `size` square.
Image Emblem(int size, bool transparentOutside) {
  const Image flame = FlameFrame(128, 256, 7, 30, 10);
  Image img(size, size);
  const float c = size / 2.0f;
  img.Fill([&](int, int, float u, float v) {
    const float dx = u - 0.5f, dy = v - 0.5f;
    // Doubling the distance from the centre makes r equal 1 on the circle inscribed in the square,
    // and the ring sits at 0.9.
    const float r = std::sqrt(dx * dx + dy * dy) * 2;  // 1 at the ring
    Color ground = Lerp(Color{0.16f, 0.07f, 0.03f, 1}, Color{0.03f, 0.015f, 0.01f, 1}, std::min(1.0f, r));
    // The flame fills the inner circle, its foot a little below the centre.
    const float fu = 0.5f + dx * 1.25f, fv = 0.62f + dy * 0.95f;
    // The flame is added only where its sample coordinates fall inside (0, 1); the centre pixel
    // (dx = dy = 0) samples it at (0.5, 0.62).
    if (fu > 0 && fu < 1 && fv > 0 && fv < 1) ground = ground + flame.Sample(fu, fv, false);
    // The edges are reversed, so the value is 1 at r = 0.9 and falls to 0 once |r - 0.9| reaches
    // 0.06, giving a band from r 0.84 to 0.96.
    const float ring = Smoothstep(0.06f, 0.0f, std::fabs(r - 0.9f));
    Color out = Lerp(ground, Color{192 / 255.0f, 61 / 255.0f, 26 / 255.0f, 1}, ring);
    // Alpha falls from 1 at r 0.96 to 0 at r 1, and the next line clears everything beyond r 1
    // completely.
    out.a = transparentOutside ? Smoothstep(1.0f, 0.96f, r) : 1.0f;
    if (transparentOutside && r > 1) out = Color{0, 0, 0, 0};
    return out;
  });
  (void)c;
  return img;
}

}  // namespace

Image Logo(const std::string& fontFile) {
  Image img(480, 480);
  img.Fill([](int, int, float u, float v) {
    const float dx = u - 0.5f, dy = v - 0.4f;
    const float r = std::sqrt(dx * dx + dy * dy);
    return Lerp(Color{0.12f, 0.05f, 0.02f, 1}, Color{0.02f, 0.01f, 0.01f, 1}, std::min(1.0f, r * 1.8f));
  });
  const Image emblem = Emblem(300, false);
  for (int y = 0; y < emblem.Height(); ++y)
    for (int x = 0; x < emblem.Width(); ++x) {
      const float dx = x - 150.0f, dy = y - 150.0f;
      // Only the emblem's inscribed disc of radius 150 is copied, so its dark square corners do
      // not cover the background gradient.
      if (dx * dx + dy * dy > 150.0f * 150.0f) continue;
      // With the offset (90, 30), the emblem's centre lands at (240, 180) and its bottom at y 330,
      // above both text baselines.
      img.At(90 + x, 30 + y) = emblem.At(x, y);
    }
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, fontFile.c_str(), 0, &face) != 0)
    throw std::runtime_error("cannot open the font " + fontFile);
  DrawText(img, face, "BRASMORE QUELLIN", 40, 240, 392, Color{0.96f, 0.86f, 0.66f, 1});
  DrawText(img, face, "3D SCREENSAVER", 24, 240, 436, Color{192 / 255.0f, 61 / 255.0f, 26 / 255.0f, 1});
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return img;
}

// The emblem is drawn at four times the requested size and then resized, for example 192 pixels
// for a 48-pixel icon.
Image IconImage(int size) { return Emblem(size * 4, true).Resized(size, size); }

std::vector<Image> IconImages() {
  std::vector<Image> images;
  for (int size : {48, 32, 16}) images.push_back(IconImage(size));
  return images;
}

Image KeyColourBackground() {
  // RGB(16, 0, 16), the colour the overlay is keyed on.
  return Image(64, 64, Color{16 / 255.0f, 0, 16 / 255.0f, 1});
}

}  // namespace content
