// Deterministic noise for the generators: a hashed random source, periodic
// gradient noise (so textures and animations tile and loop) and periodic
// cellular noise.
#pragma once

#include <cstdint>

namespace content {

constexpr float kPi = 3.14159265f;

uint32_t Hash(uint32_t a, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0);
// A float in [0, 1) from a hash.
float Hash01(uint32_t a, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0);

// A small seeded generator for placing things.
class Random {
 public:
  explicit Random(uint32_t seed) : m_nState(seed * 2654435761u + 1) {}
  float Next();  // [0, 1)
  float Range(float lo, float hi) { return lo + (hi - lo) * Next(); }
  int Int(int n) { return static_cast<int>(Next() * n) % n; }

 private:
  uint32_t m_nState;
};

// Gradient noise in [-1, 1] that repeats every px (py, pz) lattice cells.
float Noise2(float x, float y, int px, int py, uint32_t seed);
float Noise3(float x, float y, float z, int px, int py, int pz, uint32_t seed);
// Sums of octaves (each doubles the frequency and the period), in about [-1, 1].
float Fbm2(float x, float y, int px, int py, int octaves, uint32_t seed);
float Fbm3(float x, float y, float z, int px, int py, int pz, int octaves, uint32_t seed);

struct Cells {
  float f1 = 0, f2 = 0;  // distances to the nearest and second nearest point
  uint32_t id = 0;       // the nearest cell
};
// Cellular noise with one jittered point per cell, repeating every px x py cells.
Cells Worley2(float x, float y, int px, int py, uint32_t seed);

float Smoothstep(float e0, float e1, float x);

}  // namespace content
