// Procedural textures. Sections: helpers, masonry, wood and floor, fabrics,
// metal, fire (coals, lava, flames, particles), small objects, picture.
#include "Textures.h"

#include <algorithm>
#include <cmath>

#include "Noise.h"

namespace content {

namespace {

// Converts 0..255 channels to the 0..1 floats a Color holds, with alpha fixed at 1; for example
// Rgb(255, 128, 0) gives about {1, 0.502, 0, 1}.
Color Rgb(int r, int g, int b) { return {r / 255.0f, g / 255.0f, b / 255.0f, 1}; }

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Periodic fbm over the unit square with `cells` lattice cells across.
float Tile(float u, float v, int cells, int octaves, uint32_t seed) {
  // The lattice count is passed as both periods of Fbm2, so with the scaling here the value at u =
  // 0 matches u = 1 (and likewise for v), and textures built on Tile wrap at their edges.
  return Fbm2(u * cells, v * cells, cells, cells, octaves, seed);
}

// Wrapped distance in a unit period.
float WrapDist(float d) {
  // Subtracting the nearest integer leaves an offset in -0.5..0.5, so the result is the distance
  // to the nearest whole number: 0.93 gives 0.07, and 0 and 1 both give 0, which lets FloorBoards
  // treat v = 0 and v = 1 as one seam.
  d = std::fabs(d - std::round(d));
  return d;
}

}  // namespace

// ---------------------------------------------------------------------------
// helpers
// ---------------------------------------------------------------------------

Image NormalMap(const Surface& s, float strength) {
  // The colour image fixes the size, so s.height must hold w * h values laid out row by row as y *
  // w + x, which is how BrickWall, HearthStone and PaintingSurface fill it.
  const int w = s.color.Width(), h = s.color.Height();
  Image out(w, h);
  // Indices wrap with (i + n) % n, so x = -1 reads the last column and x = w the first; border
  // normals then match a tiling texture. This holds only for offsets no lower than -n.
  auto H = [&](int x, int y) { return s.height[static_cast<size_t>((y + h) % h) * w + (x + w) % w]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Central differences over two pixels, scaled by strength: heights 0.2 on the left and 0.6
      // on the right with strength 2 give dx = 0.8.
      const float dx = (H(x + 1, y) - H(x - 1, y)) * strength;
      const float dy = (H(x, y + 1) - H(x, y - 1)) * strength;
      // Dividing by len makes (-dx, -dy, 1) unit length before it is packed from -1..1 into 0..1.
      // With dx = 0.8 and dy = 0, len is 1.28, red is 0.1875 and blue 0.89; a flat spot gives
      // (0.5, 0.5, 1).
      const float len = std::sqrt(dx * dx + dy * dy + 1);
      // Tangent space as the renderer builds it from the texture
      // coordinates: x along u (the image's columns, rightwards), y along v
      // (the image's rows, downwards), z out of the surface.
      out.At(x, y) = {0.5f - 0.5f * dx / len, 0.5f - 0.5f * dy / len, 0.5f + 0.5f / len, 1};
    }
  return out;
}

// ---------------------------------------------------------------------------
// masonry
// ---------------------------------------------------------------------------

Surface BrickWall(int size, uint32_t seed) {
  // 4 bricks across and 12 courses down one tile; every other course is offset by half a brick.
  constexpr int kAcross = 4, kCourses = 12;
  Surface s{Image(size, size), std::vector<float>(static_cast<size_t>(size) * size)};
  const float mortar = 0.045f;  // of a course height
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float u = (x + 0.5f) / size, v = (y + 0.5f) / size;
      // A worked case: v = 0.1 gives cv = 1.2 and course 1, which is odd, so u = 0.1 becomes cu =
      // 0.9 after the half-brick shift.
      const float cv = v * kCourses;
      const int course = static_cast<int>(cv);
      float cu = u * kAcross + ((course & 1) ? 0.5f : 0.0f);
      // floor is needed because the shift pushes cu up to 4.5 on offset courses, giving a brick
      // index of 4 at the right edge.
      const int brick = static_cast<int>(std::floor(cu));
      const float fu = cu - brick, fv = cv - course;
      // The index wraps modulo kAcross, so the half brick past u = 1 (say cu = 4.3, brick 4) gets
      // id 0 like the half at u = 0; both halves then hash to the same colour and the tile stays
      // seamless.
      const int brickId = ((brick % kAcross) + kAcross) % kAcross;
      // Distance to the brick edge in course units (a brick is 3 courses long).
      const float edge = std::min({fu * 3.0f, (1 - fu) * 3.0f, fv, 1 - fv});
      // A small periodic offset to the edge distance, so joints are not ruler-straight while the
      // tile still wraps.
      const float wobble = 0.02f * Tile(u, v, 16, 3, seed + 7);
      const float e = edge + wobble;
      // Both hashes depend only on brickId and course, so every pixel of a brick gets the same
      // base tone and lighter cast; the extra argument 9 gives the second hash value.
      const float r1 = Hash01(static_cast<uint32_t>(brickId), static_cast<uint32_t>(course), seed);
      const float r2 = Hash01(static_cast<uint32_t>(brickId), static_cast<uint32_t>(course), seed, 9);
      Color brickColor = Lerp(Rgb(150, 62, 40), Rgb(112, 44, 30), r1);
      brickColor = Lerp(brickColor, Rgb(160, 96, 64), r2 * 0.35f);
      const float grain = Tile(u, v, 64, 3, seed + 3);
      const float blotch = Tile(u, v, 8, 3, seed + 5);
      brickColor = brickColor * (0.88f + 0.14f * grain + 0.12f * blotch);
      // Rises from 0 at the joint to 1 at 0.12 in, darkening the colour and lowering the height
      // near the rim.
      const float wear = Smoothstep(0.0f, 0.12f, e);  // worn, darker rim
      Color mortarColor = Rgb(150, 142, 128) * (0.85f + 0.15f * Tile(u, v, 48, 2, seed + 11));
      const float isBrick = Smoothstep(mortar - 0.01f, mortar + 0.015f, e);
      Color c = Lerp(mortarColor, brickColor * (0.8f + 0.2f * wear), isBrick);
      s.color.At(x, y) = c;
      // Mortar sits near 0 and brick faces between 0.7 at the rim and 1.0 inside, so NormalMap
      // sees sunken joints and rounded edges.
      s.height[static_cast<size_t>(y) * size + x] = isBrick * (0.7f + 0.3f * wear) + 0.05f * grain;
    }
  return s;
}

Image FireboxBrick(int size) {
  // Only the colour is kept; the fixed seed makes these bricks differ from walls built with other
  // seeds.
  Surface s = BrickWall(size, 31);
  // Fill writes into this copy while the lambda reads the untouched s.color, so no pixel is sooted
  // twice.
  Image img = s.color;
  img.Fill([&](int x, int y, float u, float v) {
    // Soot grows towards v = 0 (0.6 there before noise, 0.25 at v = 1) and is clamped so Lerp
    // stays between the brick and the soot colour.
    const float soot = 0.25f + 0.35f * (1 - v) + 0.2f * Tile(u, v, 6, 4, 33);
    return Lerp(s.color.At(x, y) * 0.7f, Rgb(18, 14, 12), Clamp01(soot));
  });
  return img;
}

Image SootBack(int size) {
  Image img(size, size);
  img.Fill([&](int, int, float u, float v) {
    // Stone blocks under soot: darker towards the top, where the smoke goes.
    const Cells c = Worley2(u * 4, v * 3, 4, 3, 41);
    const float joint = Smoothstep(0.02f, 0.08f, c.f2 - c.f1);
    Color stone = Lerp(Rgb(70, 62, 55), Rgb(95, 84, 72), Hash01(c.id)) * (0.8f + 0.2f * Tile(u, v, 32, 3, 43));
    stone = Lerp(Rgb(20, 17, 15), stone, joint);
    // Same scheme as FireboxBrick: heavier towards v = 0, clamped to 0..1 before the blend.
    const float soot = Clamp01(0.35f + 0.55f * (1 - v) + 0.25f * Tile(u, v, 5, 4, 47));
    return Lerp(stone, Rgb(10, 8, 7), soot);
  });
  return img;
}

Surface HearthStone(int size) {
  Surface s{Image(size, size), std::vector<float>(static_cast<size_t>(size) * size)};
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float u = (x + 0.5f) / size, v = (y + 0.5f) / size;
      // Slabs: a 3 x 2 grid of rectangles with thin joints, surface from noise.
      const float fu = u * 3, fv = v * 2;
      // Slab index 0..5 across the 3 x 2 grid; hashing it gives each slab one tone.
      const int cell = static_cast<int>(fu) + 3 * static_cast<int>(fv);
      // Distance to the nearest slab boundary in slab units; u = 0 and u = 1 are boundaries too,
      // so joints land on the tile edges and the pattern wraps.
      const float edge = std::min({fu - std::floor(fu), std::ceil(fu) - fu, fv - std::floor(fv), std::ceil(fv) - fv});
      const float joint = Smoothstep(0.006f, 0.02f, edge);
      const float n = Tile(u, v, 24, 5, 51);
      Color stone = Lerp(Rgb(120, 110, 98), Rgb(140, 128, 110), Hash01(static_cast<uint32_t>(cell), 52));
      stone = stone * (0.85f + 0.2f * n);
      const Cells spots = Worley2(u * 40, v * 40, 40, 40, 53);
      stone = stone * (0.95f + 0.05f * Smoothstep(0.0f, 0.3f, spots.f1));
      s.color.At(x, y) = Lerp(Rgb(60, 54, 48), stone, joint);
      // Joints have height 0 and slab faces about 0.8 to 0.9, which NormalMap turns into recessed
      // grooves.
      s.height[static_cast<size_t>(y) * size + x] = joint * (0.8f + 0.1f * n);
    }
  return s;
}

// ---------------------------------------------------------------------------
// wood and floor
// ---------------------------------------------------------------------------

namespace {

// Grain of one plank at plank-local coordinates (along, across), 0..1 scale.
float Grain(float along, float across, uint32_t seed) {
  const float d = Fbm2(along * 3, across * 6, 0, 0, 3, seed) * 0.8f;
  // sin(across * 18 * pi) repeats every 1/9 of the plank's width, giving nine bands; d bends them
  // and along * 0.6 tilts them slowly. The result is mapped to 0..1.
  const float rings = std::sin((across * 18 + d * 6 + along * 0.6f) * kPi);
  return 0.5f + 0.5f * rings;
}

}  // namespace

Image FloorBoards(int size) {
  // 8 boards across, each tile-long column split into two boards at a random point.
  constexpr int kBoards = 8;
  Image img(size, size);
  img.Fill([&](int, int, float u, float v) {
    const float bu = u * kBoards;
    const int board = static_cast<int>(bu);
    const float across = bu - board;
    // Each board column has its own split in 0.2..0.8; a hash of 0.5 gives 0.5.
    const float split = 0.2f + 0.6f * Hash01(static_cast<uint32_t>(board), 61);
    const int piece = v < split ? 0 : 1;
    // Rescales v into 0..1 within the piece: v = 0.75 with split 0.5 gives along 0.5.
    const float along = piece == 0 ? v / split : (v - split) / (1 - split);
    // Hashing board and piece together gives the two pieces of a column different ids, so their
    // grain and tone differ.
    const uint32_t id = Hash(static_cast<uint32_t>(board), static_cast<uint32_t>(piece), 62);
    // The id-based offsets shift where the grain starts, so pieces do not repeat the same figure.
    const float g = Grain(along + Hash01(id) * 7, across + Hash01(id, 1), id);
    Color wood = Lerp(Rgb(92, 54, 30), Rgb(132, 82, 46), g * 0.6f + 0.4f * Hash01(id, 2));
    wood = wood * (0.85f + 0.15f * Tile(u, v, 32, 3, 63));
    const float seamAcross = Smoothstep(0.0f, 0.025f, std::min(across, 1 - across));
    // Board ends sit at the split and at v = 0 / 1; because piece 1 ends where the next tile's
    // piece 0 begins, that end joint lies on the tile border.
    const float seamAlong = Smoothstep(0.0f, 0.004f, std::min(WrapDist(v), std::fabs(v - split)));
    // Seams darken the wood to 35 percent.
    return wood * (0.35f + 0.65f * std::min(seamAcross, seamAlong));
  });
  return img;
}

// The grain seed is fixed, so every base colour gets the same grain pattern.
Image PaintedWood(int size, Color base) {
  Image img(size, size);
  img.Fill([&](int, int, float u, float v) {
    const float g = Grain(u, v, 71);
    const float n = Tile(u, v, 16, 3, 72);
    return base * (0.8f + 0.25f * g + 0.1f * n);
  });
  return img;
}

Image Bark(int size) {
  Image img(size, size);
  img.Fill([&](int, int, float u, float v) {
    // Furrows run along v (the log's length).
    const float n = Fbm2(u * 12, v * 3, 12, 3, 4, 81);
    const float furrow = Smoothstep(-0.1f, 0.4f, std::sin((u * 12 + n * 1.5f) * 2 * kPi) * 0.5f + n);
    Color c = Lerp(Rgb(30, 22, 16), Rgb(96, 74, 54), furrow);
    const float lichen = Smoothstep(0.35f, 0.6f, Tile(u, v, 6, 4, 83));
    return Lerp(c, Rgb(88, 90, 70), lichen * 0.3f);
  });
  return img;
}

Image LogEnd(int size) {
  Image img(size, size);
  img.Fill([&](int, int, float u, float v) {
    const float dx = u - 0.5f, dy = v - 0.5f;
    // r is 0 at the centre and 1 at the edge of the inscribed circle; 14 ring periods fit in one
    // unit of r.
    const float r = std::sqrt(dx * dx + dy * dy) * 2;
    const float n = Fbm2(u * 6, v * 6, 0, 0, 3, 91);
    const float rings = 0.5f + 0.5f * std::sin((r * 14 + n) * 2 * kPi);
    Color c = Lerp(Rgb(150, 112, 70), Rgb(186, 146, 96), rings);
    // Past r = 0.86 the rings give way to a dark bark-coloured band.
    if (r > 0.86f) c = Lerp(Rgb(40, 30, 22), Rgb(70, 52, 38), n * 0.5f + 0.5f);
    // Charred edge.
    return Lerp(c, Rgb(20, 14, 10), Smoothstep(0.6f, 0.85f, r) * 0.7f);
  });
  return img;
}

// ---------------------------------------------------------------------------
// fabrics and walls
// ---------------------------------------------------------------------------

Image Rug(int size) {
  Image img(size, size);
  img.Fill([&](int x, int y, float u, float v) {
    // Border bands, a field of lozenges, and the weave on top.
    const float bx = std::min(u, 1 - u), by = std::min(v, 1 - v) * 1.6f;
    const float border = std::min(bx, by);
    Color c;
    if (border < 0.04f)
      c = Rgb(60, 22, 18);
    else if (border < 0.07f)
      c = Rgb(170, 120, 60);
    else if (border < 0.12f)
      c = Rgb(120, 30, 26);
    else {
      // Offsets from the centre of each of the 6 x 4 field cells; lx + ly is a diamond distance,
      // so under 0.25 is the blue lozenge, up to 0.32 its gold outline, and the rest red ground.
      const float lx = std::fabs(std::fmod(u * 6, 1.0f) - 0.5f), ly = std::fabs(std::fmod(v * 4, 1.0f) - 0.5f);
      const float d = lx + ly;
      c = d < 0.25f ? Rgb(40, 50, 90) : (d < 0.32f ? Rgb(180, 140, 70) : Rgb(140, 36, 30));
    }
    // A per-pixel checkerboard, so the weave's scale follows the image resolution.
    const float weave = ((x + y) % 2 == 0) ? 1.0f : 0.9f;
    return c * (weave * (0.85f + 0.15f * Tile(u, v, 64, 2, 101)));
  });
  return img;
}

Image Wallpaper(int size) {
  Image img(size, size);
  img.Fill([&](int, int, float u, float v) {
    // Warm paper with soft vertical stripes and a small motif in the wide stripe.
    const float stripe = 0.5f + 0.5f * std::cos(u * 2 * kPi * 4);
    Color c = Lerp(Rgb(118, 70, 44), Rgb(140, 92, 58), Smoothstep(0.3f, 0.7f, stripe));
    // The 0.5 offset puts mx = 0 where u * 4 is whole, which is where the cosine stripe peaks, so
    // the motif sits in the light stripe.
    const float mx = std::fmod(u * 4 + 0.5f, 1.0f) - 0.5f, my = std::fmod(v * 6, 1.0f) - 0.5f;
    const float motif = Smoothstep(0.09f, 0.06f, std::fabs(std::fabs(mx) * 1.5f + std::fabs(my)) - 0.1f);
    c = Lerp(c, Rgb(160, 118, 70), motif * 0.4f);
    return c * (0.9f + 0.1f * Tile(u, v, 32, 4, 111));
  });
  return img;
}

Image Plaster(int size) {
  Image img(size, size);
  img.Fill([&](int, int, float u, float v) { return Rgb(176, 164, 146) * (0.92f + 0.08f * Tile(u, v, 16, 5, 121)); });
  return img;
}

Image Knit(int size, Color a, Color b) {
  Image img(size, size);
  img.Fill([&](int, int, float u, float v) {
    // Stitches as small V shapes, bands of two colours down the stocking.
    const int band = static_cast<int>(v * 8);
    // Of the eight bands, only 2 and 5 take colour b; bands 7 and 0 meet at the wrap, both in
    // colour a.
    Color c = (band % 3 == 2) ? b : a;
    // 32 stitches across and 48 down.
    const float su = std::fmod(u * 32, 1.0f), sv = std::fmod(v * 48, 1.0f);
    const float vshape = std::fabs(su - 0.5f) * 2 - sv;
    // Brightness runs from 0.75 to 1, highest along the arms of each V where vshape is near 0.
    const float stitch = 0.75f + 0.25f * Smoothstep(-0.6f, 0.2f, -std::fabs(vshape));
    return c * (stitch * (0.9f + 0.1f * Tile(u, v, 16, 2, 131)));
  });
  return img;
}

Image Felt(int size, Color base) {
  Image img(size, size);
  img.Fill([&](int, int, float u, float v) { return base * (0.85f + 0.15f * Tile(u, v, 64, 3, 141)); });
  return img;
}

Image Needles(int size) {
  Image img(size, size);
  img.Fill([&](int, int, float u, float v) {
    // Dense needles slanting down from branch lines.
    const float branch = std::fmod(v * 8 + 0.3f * Tile(u, v, 8, 2, 151), 1.0f);
    // sin(u * 90 * pi) gives 45 needles across; adding branch * 6 shifts the phase further down
    // each row, slanting the needles.
    const float needle = std::fabs(std::sin((u * 90 + branch * 6) * kPi));
    Color c = Lerp(Rgb(18, 44, 24), Rgb(46, 92, 48), needle * (1 - branch * 0.6f));
    return c * (0.8f + 0.2f * Tile(u, v, 32, 3, 153));
  });
  return img;
}

// ---------------------------------------------------------------------------
// metal
// ---------------------------------------------------------------------------

Image Iron(int size) {
  Image img(size, size);
  img.Fill([&](int, int, float u, float v) {
    const float n = Tile(u, v, 16, 5, 161);
    // Darkens to 85 percent where Worley2(...).f1 falls below 0.15, leaving small pits.
    const float pits = Smoothstep(0.0f, 0.15f, Worley2(u * 24, v * 24, 24, 24, 163).f1);
    return Rgb(44, 42, 40) * (0.75f + 0.3f * n) * (0.85f + 0.15f * pits);
  });
  return img;
}

Image Brass(int size) {
  Image img(size, size);
  img.Fill([&](int, int, float u, float v) {
    // 64 cells across but only 4 down, so features are long in v and thin in u, giving streaks
    // along v.
    const float brushed = Fbm2(u * 64, v * 4, 64, 4, 2, 171);
    return Rgb(176, 136, 62) * (0.85f + 0.15f * brushed + 0.1f * Tile(u, v, 8, 3, 173));
  });
  return img;
}

// ---------------------------------------------------------------------------
// fire
// ---------------------------------------------------------------------------

Image Coals(int size) {
  Image img(size, size);
  img.Fill([&](int, int, float u, float v) {
    const Cells c = Worley2(u * 10, v * 10, 10, 10, 181);
    const float lump = Smoothstep(0.0f, 0.1f, c.f2 - c.f1);
    Color coal = Lerp(Rgb(26, 22, 20), Rgb(58, 50, 44), Hash01(c.id)) * (0.7f + 0.3f * (1 - c.f1));
    const float ash = Smoothstep(0.3f, 0.7f, Tile(u, v, 8, 4, 183));
    coal = Lerp(coal, Rgb(120, 112, 104), ash * 0.35f);
    const Color glow = Rgb(200, 60, 12);
    // Where lump is 0, between lumps, the colour is the orange glow at 60 percent.
    return Lerp(glow * 0.6f, coal, lump);  // the gaps between lumps glow
  });
  return img;
}

Image Lava(int size, uint32_t seed) {
  Image img(size, size);
  img.Fill([&](int, int, float u, float v) {
    // The warp is periodic and is added to u and subtracted from v, bending the cell lattice while
    // keeping the texture tiling.
    const float warp = 0.25f * Tile(u, v, 4, 3, seed + 1);
    const Cells c = Worley2(u * 6 + warp, v * 6 - warp, 6, 6, seed);
    const float crack = 1 - Smoothstep(0.0f, 0.16f, c.f2 - c.f1);
    // A crack of 1 with noise at 1 gives 1.2, clamped to 1, the hottest stop.
    const float heat = Clamp01(crack * (0.7f + 0.5f * Tile(u, v, 8, 3, seed + 2)));
    return Ramp({{0.0f, Rgb(30, 10, 6)}, {0.35f, Rgb(120, 20, 6)}, {0.7f, Rgb(235, 90, 16)}, {1.0f, Rgb(255, 200, 80)}},
                heat);
  });
  return img;
}

Image EmberMask(int size, uint32_t seed) {
  Image img(size, size);
  img.Fill([&](int, int, float u, float v) {
    const Cells c = Worley2(u * 5, v * 5, 5, 5, seed);
    const float crack = 1 - Smoothstep(0.0f, 0.22f, c.f2 - c.f1);
    const float patch = Smoothstep(-0.1f, 0.4f, Tile(u, v, 4, 3, seed + 5));
    const float m = Clamp01(crack * 0.8f + patch * 0.5f);
    // The mask goes into all three channels, so any one channel can be sampled.
    return Color{m, m, m, 1};
  });
  return img;
}

Image FlameFrame(int width, int height, int frame, int frames, uint32_t shape) {
  Image img(width, height);
  // Noise rises through the tongue; the time axis is periodic over the frames, so the animation loops.
  // Over one loop the noise rises by one period of its vertical lattice and
  // turns once through its time period, so the last frame runs into the first.
  const float phase = static_cast<float>(frame) / frames;
  // frame should run 0..frames - 1; over that span phase covers [0, 1) and t covers [0, 4), and
  // frame == frames would repeat frame 0.
  const float t = phase * 4.0f;
  // lean (about -0.15..0.15) and widthScale (0.8..1.2) depend only on shape, so a tongue keeps its
  // character across frames.
  const float lean = (Hash01(shape, 5) - 0.5f) * 0.3f;
  const float widthScale = 0.8f + 0.4f * Hash01(shape, 6);
  img.Fill([&](int, int, float u, float v) {
    const float x = (u - 0.5f) * 2;  // -1 .. 1
    const float h = 1 - v;           // 0 at the base, 1 at the top
    // n1's vertical offset moves by 3 and n2's by 6 over one loop, matching their scales of h (h *
    // 3 and h * 6).
    const float n1 = Fbm3(x * 1.5f + 4, h * 3 - phase * 3, t, 0, 3, 4, 3, shape * 17 + 1);
    const float n2 = Fbm3(x * 3 + 9, h * 6 - phase * 6, t, 0, 6, 4, 3, shape * 17 + 2);
    // The sideways shift grows with h squared, so the base stays put while the tip sways; at h =
    // 0.5 the shift is a quarter of n1 * 0.55 + lean.
    const float xs = x - (n1 * 0.55f + lean) * h * h;
    // Width tapers to 0 at h = 1; the smoothstep narrows the very bottom.
    const float w = widthScale * 0.62f * std::pow(std::max(0.0f, 1 - h), 0.7f) * (0.85f + 0.3f * n2) *
                    Smoothstep(0.0f, 0.12f, h + 0.02f);
    // 1 on the displaced centre line, 0 at half-width w; the check avoids dividing by zero where w
    // is 0.
    const float core = w > 0 ? Clamp01(1 - std::fabs(xs) / w) : 0;
    float intensity = std::pow(core, 0.8f) * (1 - std::pow(h, 1.6f)) * (0.9f + 0.5f * n2);
    // Flickering breaks near the tip.
    intensity *= Smoothstep(0.0f, 0.25f, 1.05f - h + 0.5f * n1);
    intensity = Clamp01(intensity * 1.3f);
    return Ramp({{0.0f, Rgb(0, 0, 0)},
                 {0.18f, Rgb(90, 16, 2)},
                 {0.45f, Rgb(230, 90, 10)},
                 {0.75f, Rgb(255, 180, 60)},
                 {1.0f, Rgb(255, 246, 200)}},
                intensity);
  });
  return img;
}

Image CandleFlame(int width, int height) {
  Image img(width, height);
  img.Fill([&](int, int, float u, float v) {
    const float x = (u - 0.5f) * 2, h = 1 - v;
    // A teardrop: widest a third of the way up, with a blue foot.
    const float w = 0.8f * std::sin(std::clamp(h, 0.0f, 1.0f) * kPi) * (h < 0.33f ? 1.0f : 1.0f - 0.6f * (h - 0.33f));
    const float core = w > 0 ? Clamp01(1 - std::fabs(x) / w) : 0;
    const float i = Clamp01(std::pow(core, 0.6f) * 1.4f);
    Color c = Ramp({{0.0f, Rgb(0, 0, 0)}, {0.3f, Rgb(200, 90, 20)}, {0.7f, Rgb(255, 200, 90)}, {1.0f, Rgb(255, 250, 230)}},
                   i);
    // Applies only below h = 0.18, with at most 0.6 of the blend; the blue is scaled by i so it
    // fades with the flame's core.
    if (h < 0.18f) c = Lerp(c, Rgb(40, 50, 140) * i, Smoothstep(0.18f, 0.05f, h) * 0.6f);
    return c;
  });
  return img;
}

Image Halo(int size) {
  Image img(size, size);
  img.Fill([&](int, int, float u, float v) {
    const float dx = u - 0.5f, dy = v - 0.5f;
    const float r = std::sqrt(dx * dx + dy * dy) * 2;
    // 0 at and beyond r = 1, so the corners are black; r = 0.5 gives about 0.22.
    const float i = std::pow(Clamp01(1 - r), 2.2f);
    return Rgb(255, 190, 110) * i;
  });
  return img;
}

Image Spark(int size) {
  Image img(size, size);
  img.Fill([&](int, int, float u, float v) {
    const float dx = u - 0.5f, dy = v - 0.5f;
    const float r = std::sqrt(dx * dx + dy * dy) * 2;
    // A Gaussian falloff: r = 0 gives 1.2, clamped to 1; r = 0.5 gives about 0.13.
    const float i = Clamp01(std::exp(-r * r * 9) * 1.2f);
    return Ramp({{0.0f, Rgb(0, 0, 0)}, {0.4f, Rgb(200, 70, 10)}, {0.8f, Rgb(255, 190, 80)}, {1.0f, Rgb(255, 250, 220)}},
                i);
  });
  return img;
}

Image SmokePuff(int size) {
  Image img(size, size);
  img.Fill([&](int, int, float u, float v) {
    const float dx = u - 0.5f, dy = v - 0.5f;
    const float r = std::sqrt(dx * dx + dy * dy) * 2;
    const float n = Fbm2(u * 4, v * 4, 0, 0, 4, 191);
    // Noise perturbs the radius, making the edge ragged, and also modulates the density.
    const float i = Clamp01((1 - Smoothstep(0.3f, 1.0f, r + 0.25f * n)) * (0.6f + 0.4f * n));
    return Color{i * 0.55f, i * 0.55f, i * 0.56f, 1};
  });
  return img;
}

// ---------------------------------------------------------------------------
// small objects
// ---------------------------------------------------------------------------

Image Wax(int size) {
  Image img(size, size);
  img.Fill([&](int, int, float u, float v) { return Rgb(236, 222, 196) * (0.93f + 0.07f * Tile(u, v, 8, 3, 201)); });
  return img;
}

Image ClockDial(int size) {
  Image img(size, size);
  img.Fill([&](int, int, float u, float v) {
    // v is flipped so dy is positive upwards; with atan2(dx, dy), 3 o'clock gives pi / 2, which is
    // minute 15.
    const float dx = u - 0.5f, dy = 0.5f - v;
    const float r = std::sqrt(dx * dx + dy * dy) * 2;  // 1 at the rim
    Color c = Rgb(236, 226, 200) * (0.94f + 0.06f * Fbm2(u * 8, v * 8, 0, 0, 3, 211));
    if (r > 0.94f) return Rgb(150, 112, 50);  // brass bezel
    // Chapter ring and marks: 60 minute ticks, 12 heavy hour bars.
    float angle = std::atan2(dx, dy);  // 0 at 12, clockwise
    if (angle < 0) angle += 2 * kPi;
    const float minute = angle / (2 * kPi) * 60;
    const float toMinute = std::fabs(minute - std::round(minute));
    // Rounding makes minute 59.9 count as 60, which is divisible by 5, so the 12 o'clock bar forms
    // across the wrap.
    const bool hour = static_cast<int>(std::round(minute)) % 5 == 0;
    const float ringIn = hour ? 0.66f : 0.78f;
    const float halfWidth = hour ? 0.16f : 0.07f;
    // Hour bars span r 0.66..0.86 and are 0.16 minutes wide on each side; minute ticks span
    // 0.78..0.86 and are 0.07 wide.
    if (r > ringIn && r < 0.86f && toMinute < halfWidth) c = Rgb(30, 26, 22);
    // Two thin circles frame the chapter ring.
    if (std::fabs(r - 0.87f) < 0.008f || std::fabs(r - 0.77f) < 0.006f) c = Rgb(40, 34, 28);
    if (r < 0.05f) c = Rgb(60, 50, 30);
    return c;
  });
  return img;
}

Image Grey(int size, float level) { return Image(size, size, Color{level, level, level, 1}); }

Image Ornament(int size, Color base) {
  Image img(size, size);
  img.Fill([&](int, int, float u, float v) {
    // Latitude-longitude mapped bauble: a highlight band and a fine pattern.
    const float band = Smoothstep(0.04f, 0.0f, std::fabs(v - 0.5f) - 0.03f);
    // Eight sine cycles around u meet at the seam; the gold band sits around the equator, v = 0.5.
    return Lerp(base * (0.8f + 0.2f * std::sin(u * 2 * kPi * 8)), Rgb(230, 200, 120), band);
  });
  return img;
}

// ---------------------------------------------------------------------------
// picture
// ---------------------------------------------------------------------------

Surface PaintingSurface(int size) {
  // A small oil painting: a child in a bonnet against a warm dusk sky, in loose strokes on canvas.
  Surface s{Image(size, size), std::vector<float>(static_cast<size_t>(size) * size)};
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float u = (x + 0.5f) / size, v = (y + 0.5f) / size;
      // 40 cells across and 12 down, so the stroke noise is elongated along v.
      const float stroke = Fbm2(u * 40, v * 12, 0, 0, 2, 221);
      Color c = Ramp({{0.0f, Rgb(70, 60, 90)}, {0.55f, Rgb(190, 120, 70)}, {1.0f, Rgb(90, 70, 40)}},
                     v + 0.05f * stroke);
      // Head and bonnet.
      const float hx = (u - 0.5f) / 0.17f, hy = (v - 0.45f) / 0.2f;
      // Ellipse tests: head and bonnet are under 1 inside; the head is centred at (0.5, 0.45) with
      // radii 0.17 by 0.2.
      const float head = hx * hx + hy * hy;
      const float bx = (u - 0.5f) / 0.25f, by = (v - 0.42f) / 0.27f;
      const float bonnet = bx * bx + by * by;
      // The bonnet is drawn first and cut off below v = 0.52; the head drawn next covers its
      // middle, so the order matters.
      if (bonnet < 1 && v < 0.52f) c = Lerp(Rgb(235, 228, 210), Rgb(200, 190, 170), stroke * 0.5f + 0.5f);
      if (head < 1) {
        // The skin darkens towards the head's outline as the ellipse value nears 1.
        c = Lerp(Rgb(236, 180, 150), Rgb(214, 150, 124), Clamp01(head));
        const float ex = std::fabs(u - 0.5f) - 0.06f, ey = v - 0.44f;
        // fabs mirrors the test, giving two eyes of radius about 0.016 at u = 0.44 and 0.56.
        if (ex * ex + ey * ey < 0.00025f) c = Rgb(60, 40, 40);                  // eyes
        if (std::fabs(u - 0.5f) < 0.03f && std::fabs(v - 0.53f) < 0.008f) c = Rgb(170, 80, 80);  // mouth
        const float cx = std::fabs(u - 0.5f) - 0.09f, cy = v - 0.5f;
        // Cheeks centred at u = 0.41 and 0.59, fading out within about 0.039 and mixing at most
        // half the pink.
        c = Lerp(c, Rgb(230, 140, 130), Clamp01(1 - (cx * cx + cy * cy) / 0.0015f) * 0.5f);  // cheeks
      }
      // Shoulders and gown.
      const float gx = (u - 0.5f) / 0.36f, gy = (v - 0.95f) / 0.35f;
      // This ellipse reaches up to v = 0.6 at the centre; being drawn last, it covers the head's
      // bottom from 0.6 to 0.65.
      if (gx * gx + gy * gy < 1) c = Lerp(Rgb(90, 110, 150), Rgb(60, 80, 120), stroke * 0.5f + 0.5f);
      // The argument scales with size, so the weave repeats about every four pixels at any
      // resolution; weave stays within 0..1.
      const float weave = 0.5f + 0.25f * (std::sin(u * size * 1.6f) + std::sin(v * size * 1.6f));
      c = c * (0.92f + 0.08f * weave);
      s.color.At(x, y) = c;
      // A subtle relief for the bump map: the canvas rises a little where it
      // wraps over the stretcher at the edges, the brush strokes and the
      // weave are barely raised.
      const float edge = std::min(std::min(u, 1 - u), std::min(v, 1 - v));
      // 1 at the border, falling to 0 at 0.035 in, so the edge rises by up to 0.25 over the base
      // 0.5.
      const float rim = 1 - Smoothstep(0.0f, 0.035f, edge);
      s.height[static_cast<size_t>(y) * size + x] = 0.5f + 0.25f * rim + 0.04f * stroke + 0.01f * weave;
    }
  return s;
}

// Builds the whole surface, then keeps only the colour.
Image Painting(int size) { return PaintingSurface(size).color; }

Image Gilt(int size) {
  Image img(size, size);
  img.Fill([&](int, int, float u, float v) {
    // Six whole sine cycles down v, so the ribs wrap with the tile.
    const float rib = 0.5f + 0.5f * std::sin(v * 2 * kPi * 6);
    return Lerp(Rgb(110, 78, 30), Rgb(210, 170, 80), rib * 0.7f + 0.3f * Tile(u, v, 16, 3, 231));
  });
  return img;
}

}  // namespace content
