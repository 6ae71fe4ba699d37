/*
 * Deterministic noise is built on an integer hash. Hash mixes four words, Hash01 turns a hash into
 * a float, and Random is a xorshift generator for placement. Noise2 and Noise3 are gradient noise
 * whose lattice indices are wrapped by a period, so their output tiles; Fbm2 and Fbm3 sum octaves
 * of that noise. Worley2 derives one jittered point per cell from the same hash, and Smoothstep is
 * the shared easing curve.
 */
#include "Noise.h"

#include <algorithm>
#include <cmath>

namespace content {

uint32_t Hash(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  // Each input is offset and multiplied before the four are xored together, and the
  // shift-and-multiply rounds that follow spread every input bit across the result.
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du ^
               (d + 0x27D4EB2Fu) * 0x27D4EB2Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

float Hash01(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  // Only the top 24 bits are kept, so every value is an exact float; the largest is 16777215 /
  // 16777216, which stays below 1.
  return static_cast<float>(Hash(a, b, c, d) >> 8) * (1.0f / 16777216.0f);
}

float Random::Next() {
  // This is a 13/17/5 xorshift step; a state of zero would stay zero forever.
  m_nState ^= m_nState << 13;
  m_nState ^= m_nState >> 17;
  m_nState ^= m_nState << 5;
  return static_cast<float>(m_nState >> 8) * (1.0f / 16777216.0f);
}

namespace {

// Negative indices wrap too, so Wrap(-1, 4) gives 3. A period of 0 or less leaves the index
// unchanged, so that axis does not repeat.
int Wrap(int i, int p) { return p > 0 ? ((i % p) + p) % p : i; }
// The quintic 6t^5 - 15t^4 + 10t^3 has zero first and second derivatives at 0 and 1, so cells join
// without creases.
float Fade(float t) { return t * t * t * (t * (t * 6 - 15) + 10); }

float Grad2(int ix, int iy, float dx, float dy, uint32_t seed) {
  // Each lattice point gets a random angle, and the result is the dot product of that unit
  // gradient with the offset.
  const float a = Hash01(static_cast<uint32_t>(ix), static_cast<uint32_t>(iy), seed) * 6.2831853f;
  return std::cos(a) * dx + std::sin(a) * dy;
}

float Grad3(int ix, int iy, int iz, float dx, float dy, float dz, uint32_t seed) {
  static const float g[12][3] = {{1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1}, {-1, 0, 1},
                                 {1, 0, -1}, {-1, 0, -1}, {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}};
  // The hash modulo 12 picks one of the twelve cube-edge directions.
  const uint32_t h = Hash(static_cast<uint32_t>(ix), static_cast<uint32_t>(iy), static_cast<uint32_t>(iz), seed) % 12;
  return g[h][0] * dx + g[h][1] * dy + g[h][2] * dz;
}

}  // namespace

float Noise2(float x, float y, int px, int py, uint32_t seed) {
  const float fx = std::floor(x), fy = std::floor(y);
  const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  const float dx = x - fx, dy = y - fy;
  // Only the gradient lookup uses wrapped corners; the offsets dx and dy stay relative to the
  // unwrapped cell, so at x = px the corners hash like x = 0 and the seam matches.
  const int x0 = Wrap(ix, px), x1 = Wrap(ix + 1, px), y0 = Wrap(iy, py), y1 = Wrap(iy + 1, py);
  const float n00 = Grad2(x0, y0, dx, dy, seed), n10 = Grad2(x1, y0, dx - 1, dy, seed);
  const float n01 = Grad2(x0, y1, dx, dy - 1, seed), n11 = Grad2(x1, y1, dx - 1, dy - 1, seed);
  const float u = Fade(dx), v = Fade(dy);
  const float a = n00 + (n10 - n00) * u, b = n01 + (n11 - n01) * u;
  // The 1.41 factor stretches the interpolated value toward the stated [-1, 1] range.
  return (a + (b - a) * v) * 1.41f;
}

float Noise3(float x, float y, float z, int px, int py, int pz, uint32_t seed) {
  const float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  const int ix = static_cast<int>(fx), iy = static_cast<int>(fy), iz = static_cast<int>(fz);
  const float dx = x - fx, dy = y - fy, dz = z - fz;
  float n[2][2][2];
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i)
        n[k][j][i] = Grad3(Wrap(ix + i, px), Wrap(iy + j, py), Wrap(iz + k, pz), dx - i, dy - j, dz - k, seed);
  const float u = Fade(dx), v = Fade(dy), w = Fade(dz);
  auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
  const float a = lerp(lerp(n[0][0][0], n[0][0][1], u), lerp(n[0][1][0], n[0][1][1], u), v);
  const float b = lerp(lerp(n[1][0][0], n[1][0][1], u), lerp(n[1][1][0], n[1][1][1], u), v);
  return lerp(a, b, w);
}

float Fbm2(float x, float y, int px, int py, int octaves, uint32_t seed) {
  float sum = 0, amp = 0.5f, norm = 0;
  for (int o = 0; o < octaves; ++o) {
    // Each octave's seed is offset by 101 so octaves differ, and the period doubles along with the
    // frequency so that every octave tiles over the same span; px 4 gives periods of 4, 8 and 16.
    sum += amp * Noise2(x, y, px, py, seed + static_cast<uint32_t>(o) * 101);
    norm += amp;
    x *= 2, y *= 2, px *= 2, py *= 2, amp *= 0.5f;
  }
  // Dividing by the summed amplitudes (0.875 for three octaves) keeps the sum within the range of
  // a single octave.
  return sum / norm;
}

float Fbm3(float x, float y, float z, int px, int py, int pz, int octaves, uint32_t seed) {
  float sum = 0, amp = 0.5f, norm = 0;
  for (int o = 0; o < octaves; ++o) {
    sum += amp * Noise3(x, y, z, px, py, pz, seed + static_cast<uint32_t>(o) * 101);
    norm += amp;
    x *= 2, y *= 2, px *= 2, py *= 2, amp *= 0.5f;  // time keeps its period
  }
  return sum / norm;
}

Cells Worley2(float x, float y, int px, int py, uint32_t seed) {
  const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
  // Both distances start far above any real one, so the first candidate always becomes f1.
  Cells c{1e9f, 1e9f, 0};
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) {
      const int cx = Wrap(ix + i, px), cy = Wrap(iy + j, py);
      const float ox = Hash01(static_cast<uint32_t>(cx), static_cast<uint32_t>(cy), seed, 1);
      const float oy = Hash01(static_cast<uint32_t>(cx), static_cast<uint32_t>(cy), seed, 2);
      // The jitter is hashed from the wrapped cell, while the position uses the unwrapped cell, so
      // the points repeat every period yet distances stay continuous.
      const float dx = static_cast<float>(ix + i) + ox - x, dy = static_cast<float>(iy + j) + oy - y;
      const float d = std::sqrt(dx * dx + dy * dy);
      // A nearer point pushes the old nearest into f2, and only the nearest cell sets the id.
      if (d < c.f1) {
        c.f2 = c.f1;
        c.f1 = d;
        c.id = Hash(static_cast<uint32_t>(cx), static_cast<uint32_t>(cy), seed, 3);
      } else if (d < c.f2) {
        c.f2 = d;
      }
    }
  return c;
}

float Smoothstep(float e0, float e1, float x) {
  // e0 may exceed e1, and then the curve falls from 1 to 0; callers use this for rims.
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

}  // namespace content
