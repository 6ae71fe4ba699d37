// Sound synthesis. Sections: filters and helpers, fire loop, crackles, clock,
// ambient loop, chime, Vorbis encoding. Loops are made seamless by
// cross-fading a stretch generated past the end into the beginning.
#include "Sounds.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Noise.h"

namespace content {

namespace {

constexpr int kRate = 44100;

// ---------------------------------------------------------------------------
// Filters and helpers
// ---------------------------------------------------------------------------

// A biquad band-pass (constant peak gain) or low/high-pass of the usual cookbook form.
class Biquad {
 public:
  static Biquad BandPass(float hz, float q) {
    const float w = 2 * kPi * hz / kRate, alpha = std::sin(w) / (2 * q), c = std::cos(w);
    return Biquad(alpha, 0, -alpha, 1 + alpha, -2 * c, 1 - alpha);
  }
  static Biquad LowPass(float hz, float q = 0.707f) {
    const float w = 2 * kPi * hz / kRate, alpha = std::sin(w) / (2 * q), c = std::cos(w);
    return Biquad((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
  }
  static Biquad HighPass(float hz, float q = 0.707f) {
    const float w = 2 * kPi * hz / kRate, alpha = std::sin(w) / (2 * q), c = std::cos(w);
    return Biquad((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
  }
  float operator()(float x) {
    const float y = m_b0 * x + m_b1 * m_x1 + m_b2 * m_x2 - m_a1 * m_y1 - m_a2 * m_y2;
    m_x2 = m_x1, m_x1 = x, m_y2 = m_y1, m_y1 = y;
    return y;
  }

 private:
  Biquad(float b0, float b1, float b2, float a0, float a1, float a2)
      : m_b0(b0 / a0), m_b1(b1 / a0), m_b2(b2 / a0), m_a1(a1 / a0), m_a2(a2 / a0) {}
  float m_b0, m_b1, m_b2, m_a1, m_a2;
  float m_x1 = 0, m_x2 = 0, m_y1 = 0, m_y2 = 0;
};

float White(Random& r) { return r.Next() * 2 - 1; }

void Normalize(std::vector<float>& s, float peak) {
  float m = 0;
  for (float v : s) m = std::max(m, std::fabs(v));
  if (m > 0)
    for (float& v : s) v *= peak / m;
}

// Folds the `fade` frames past `frames` into the start with an equal-power
// cross-fade, so the sound loops without a seam; the result has `frames` frames.
std::vector<float> MakeLoop(const std::vector<float>& s, int channels, size_t frames, size_t fade) {
  std::vector<float> out(s.begin(), s.begin() + static_cast<long>(frames * channels));
  for (size_t i = 0; i < fade; ++i) {
    const float t = (i + 0.5f) / fade;
    const float in = std::sin(t * kPi / 2), outGain = std::cos(t * kPi / 2);
    for (int c = 0; c < channels; ++c)
      out[i * channels + c] = s[i * channels + c] * in + s[(frames + i) * channels + c] * outGain;
  }
  return out;
}

// A decaying burst of filtered noise added at `start` (seconds).
void AddBurst(std::vector<float>& s, int channels, float start, float length, float decay, float amplitude,
              float centre, float q, float pan, Random& r) {
  Biquad bp = Biquad::BandPass(centre, q);
  const size_t first = static_cast<size_t>(start * kRate), n = static_cast<size_t>(length * kRate);
  for (size_t i = 0; i < n && (first + i) * channels < s.size(); ++i) {
    const float t = static_cast<float>(i) / kRate;
    const float attack = std::min(1.0f, t * 4000);
    const float v = bp(White(r)) * amplitude * attack * std::exp(-t / decay);
    if (channels == 1) {
      s[first + i] += v;
    } else {
      s[(first + i) * 2] += v * (1 - pan);
      s[(first + i) * 2 + 1] += v * (1 + pan);
    }
  }
}

// ---------------------------------------------------------------------------
// The sounds
// ---------------------------------------------------------------------------

Sound FireLoop() {
  const size_t frames = 20 * kRate, fade = static_cast<size_t>(1.5f * kRate);
  const size_t total = frames + fade;
  std::vector<float> s(total * 2, 0.0f);
  Random r(1);
  Biquad rumbleL = Biquad::LowPass(160), rumbleR = Biquad::LowPass(160);
  Biquad hissL = Biquad::BandPass(3500, 0.6f), hissR = Biquad::BandPass(3800, 0.6f);
  float brownL = 0, brownR = 0;
  for (size_t i = 0; i < total; ++i) {
    const float t = static_cast<float>(i) / kRate;
    brownL = brownL * 0.995f + White(r) * 0.1f;
    brownR = brownR * 0.995f + White(r) * 0.1f;
    const float swell = 0.75f + 0.25f * Noise2(t * 0.7f, 0, 0, 0, 11);
    const float flicker = 0.6f + 0.4f * Noise2(t * 9.0f, 3, 0, 0, 12);
    s[i * 2] = rumbleL(brownL) * 0.5f * swell + hissL(White(r)) * 0.025f * flicker;
    s[i * 2 + 1] = rumbleR(brownR) * 0.5f * swell + hissR(White(r)) * 0.025f * flicker;
  }
  // Soft pops and the odd small snap.
  for (float t = 0.05f; t < static_cast<float>(total) / kRate - 0.1f; t += r.Range(0.08f, 0.6f)) {
    const bool snap = r.Next() < 0.15f;
    // A call's draws are taken last argument first, in separate statements:
    // the order of a call's arguments is not fixed by the language, and the
    // sounds must not depend on the compiler.
    const float pan = r.Range(-0.6f, 0.6f);
    const float centre = r.Range(900, 3500);
    const float amplitude = snap ? 0.35f : r.Range(0.05f, 0.16f);
    AddBurst(s, 2, t, snap ? 0.06f : 0.03f, snap ? 0.012f : 0.006f, amplitude, centre, 2.5f, pan, r);
  }
  Sound out{"fire_loop01.ogg", 2, kRate, MakeLoop(s, 2, frames, fade)};
  Normalize(out.samples, 0.35f);
  return out;
}

Sound Crackle(int index) {
  Random r(100 + static_cast<uint32_t>(index));
  const float length = r.Range(0.15f, 0.7f);
  std::vector<float> s(static_cast<size_t>(length * kRate), 0.0f);
  // The snap: a click, then the wood ringing at two or three resonances.
  Biquad hp = Biquad::HighPass(1500);
  for (int i = 0; i < 90; ++i) s[i] += hp(White(r)) * std::exp(-i / 25.0f);
  const int modes = 2 + index % 2;
  for (int m = 0; m < modes; ++m) {
    const float q = r.Range(6, 14);
    const float centre = r.Range(500, 2800);
    const float amplitude = r.Range(0.4f, 0.9f);
    const float decay = r.Range(0.015f, 0.06f);
    AddBurst(s, 1, 0, length, decay, amplitude, centre, q, 0, r);
  }
  // Smaller crackles trailing after it.
  const int tail = 2 + index % 5;
  for (int k = 0; k < tail; ++k) {
    const float centre = r.Range(1200, 5000);
    const float amplitude = r.Range(0.15f, 0.45f);
    const float decay = r.Range(0.003f, 0.01f);
    const float start = r.Range(0.02f, length * 0.6f);
    AddBurst(s, 1, start, 0.05f, decay, amplitude, centre, 3, 0, r);
  }
  // End in silence.
  const size_t fadeOut = std::min<size_t>(s.size() / 4, kRate / 20);
  for (size_t i = 0; i < fadeOut; ++i) s[s.size() - 1 - i] *= static_cast<float>(i) / fadeOut;
  char name[32];
  std::snprintf(name, sizeof(name), "crackles-%i_01.ogg", index);
  Sound out{name, 1, kRate, s};
  Normalize(out.samples, 0.7f);
  return out;
}

Sound ClockTicks() {
  // Two seconds: a tick and a slightly lower, longer tock, dry.
  std::vector<float> s(2 * kRate, 0.0f);
  Random r(200);
  const float modes[2][3] = {{3300, 5200, 1150}, {2800, 4400, 950}};
  for (int beat = 0; beat < 2; ++beat) {
    const float start = 0.05f + beat * 1.0f;
    for (int m = 0; m < 3; ++m)
      AddBurst(s, 1, start, 0.12f, beat ? 0.011f : 0.008f, m == 2 ? 0.5f : 1.0f, modes[beat][m], 18, 0, r);
    AddBurst(s, 1, start, 0.2f, 0.025f, 0.3f, 420, 5, 0, r);  // the case
  }
  Sound out{"clocks01.ogg", 1, kRate, s};
  Normalize(out.samples, 0.5f);
  return out;
}

Sound Ambient() {
  // Room tone, a distant wind and a low warm hum; every slow swell repeats
  // within the loop's 24 seconds.
  const size_t frames = 24 * kRate, fade = 2 * kRate, total = frames + fade;
  std::vector<float> s(total * 2, 0.0f);
  Random r(300);
  Biquad toneL = Biquad::LowPass(700), toneR = Biquad::LowPass(700);
  Biquad windL = Biquad::BandPass(380, 1.2f), windR = Biquad::BandPass(420, 1.2f);
  for (size_t i = 0; i < total; ++i) {
    const float t = static_cast<float>(i) / kRate;
    const float gust = 0.5f + 0.3f * std::sin(2 * kPi * t / 8) + 0.2f * std::sin(2 * kPi * t / 6 + 1);
    const float hum = 0.012f * (std::sin(2 * kPi * 55 * t) + 0.5f * std::sin(2 * kPi * 110 * t)) *
                      (0.8f + 0.2f * std::sin(2 * kPi * t / 12));
    // One draw per statement (the order of an expression's operands is not
    // fixed by the language either).
    const float toneNoiseL = White(r), windNoiseL = White(r);
    s[i * 2] = toneL(toneNoiseL) * 0.05f + windL(windNoiseL) * 0.06f * gust + hum;
    const float toneNoiseR = White(r), windNoiseR = White(r);
    s[i * 2 + 1] = toneR(toneNoiseR) * 0.05f + windR(windNoiseR) * 0.06f * (1.2f - gust * 0.4f) + hum;
  }
  Sound out{"quellin-8_01.ogg", 2, kRate, MakeLoop(s, 2, frames, fade)};
  Normalize(out.samples, 0.3f);
  return out;
}

Sound Chime() {
  // Three strokes on a gong rod: the partials of a free bar, each with its own decay.
  const float length = 9.0f;
  std::vector<float> s(static_cast<size_t>(length * kRate), 0.0f);
  const float base = 196;
  const float ratio[] = {1.0f, 2.756f, 5.404f, 8.933f};
  const float amp[] = {1.0f, 0.55f, 0.3f, 0.15f};
  const float decay[] = {3.5f, 1.8f, 0.9f, 0.45f};
  Random r(400);
  for (int strike = 0; strike < 3; ++strike) {
    const float start = 0.05f + strike * 2.2f;
    for (int p = 0; p < 4; ++p) {
      const float phase = r.Range(0, 6.28f);
      for (size_t i = static_cast<size_t>(start * kRate); i < s.size(); ++i) {
        const float t = static_cast<float>(i) / kRate - start;
        const float attack = std::min(1.0f, t * 800);
        s[i] += amp[p] * attack * std::exp(-t / decay[p]) * std::sin(2 * kPi * base * ratio[p] * t + phase);
      }
    }
    AddBurst(s, 1, start, 0.05f, 0.008f, 0.6f, 3000, 1.5f, 0, r);  // the hammer
  }
  const size_t fadeOut = kRate;
  for (size_t i = 0; i < fadeOut; ++i) s[s.size() - 1 - i] *= static_cast<float>(i) / fadeOut;
  Sound out{"quellin-1_01.ogg", 1, kRate, s};
  Normalize(out.samples, 0.7f);
  return out;
}

}  // namespace

std::vector<Sound> MakeSounds() {
  std::vector<Sound> sounds;
  sounds.push_back(FireLoop());
  for (int i = 0; i < 10; ++i) sounds.push_back(Crackle(i));
  sounds.push_back(ClockTicks());
  sounds.push_back(Ambient());
  sounds.push_back(Chime());
  return sounds;
}

std::string EncodeVorbis(const Sound& sound, float quality) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, sound.channels, sound.rate, quality) != 0) {
    vorbis_info_clear(&vi);
    return {};
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_comment_add_tag(&vc, "TITLE", sound.name.c_str());
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  // A fixed serial number keeps the output the same from build to build.
  ogg_stream_init(&os, static_cast<int>(Hash(static_cast<uint32_t>(sound.samples.size()), 77) & 0x7FFFFFFF));
  std::string out;
  auto flush = [&](bool force) {
    ogg_page page;
    while (force ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) {
      out.append(reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len));
      out.append(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
    }
  };
  ogg_packet header, comment, code;
  vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comment);
  ogg_stream_packetin(&os, &code);
  flush(true);
  auto drain = [&] {
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        flush(false);
      }
    }
  };
  const size_t frames = sound.samples.size() / sound.channels;
  const size_t chunk = 4096;
  for (size_t at = 0; at < frames; at += chunk) {
    const size_t n = std::min(chunk, frames - at);
    float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
    for (size_t i = 0; i < n; ++i)
      for (int c = 0; c < sound.channels; ++c) buffer[c][i] = sound.samples[(at + i) * sound.channels + c];
    vorbis_analysis_wrote(&vd, static_cast<int>(n));
    drain();
  }
  vorbis_analysis_wrote(&vd, 0);  // end of stream
  drain();
  flush(true);
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

}  // namespace content
