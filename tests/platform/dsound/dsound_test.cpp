// DirectSound over OpenAL, measured on the loopback device: volumes, distance
// attenuation, handedness, play cursors, locks, lost buffers, deferred 3-D
// settings.
#include <dsound.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/audio.h"
#include "waiting.h"

namespace {

// Buffers are made at the loopback's own rate, so one buffer frame is one output frame. For a mono
// 16-bit buffer, the cursor in bytes is twice the frames rendered.
constexpr int kRate = 44100;

// Averages the squares of one channel of interleaved stereo over frames [from, to). to is clipped
// to the frame count, and an empty range gives 0.
double Rms(const std::vector<float>& out, int channel, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, out.size() / 2);
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(out[2 * i + channel]) * out[2 * i + channel];
  return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

// A mono 16-bit sine, by default at half of full scale and 1000 Hz. kRate/10 = 4410 frames is
// exactly 100 cycles, so such a buffer loops without a seam. Its RMS over tone.size() frames is
// 0.5·32767/32768/√2 ≈ 0.354.
std::vector<int16_t> Tone(size_t frames, double amplitude = 0.5, double hz = 1000.0) {
  std::vector<int16_t> s(frames);
  for (size_t i = 0; i < frames; ++i) s[i] = int16_t(std::lround(amplitude * 32767 * std::sin(2 * M_PI * hz * i / kRate)));
  return s;
}

// OpenAL fades gain and position changes in over a short while; measure
// after it.
std::vector<float> Measure(size_t frames) {
  platform::dsound::RenderLoopback(2048);
  return platform::dsound::RenderLoopback(frames);
}

// A ramp whose sample value tells its frame, to check where playback is.
int16_t RampValue(size_t frame) { return int16_t((frame % 1000) * 30 + 1); }

class DirectSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loopback device is chosen before DirectSound is created. Priority level is set because
    // the primary buffer's format can only be changed at that level. The primary is made with 3-D
    // and volume control, and the listener is taken from it.
    ASSERT_TRUE(platform::dsound::UseLoopbackDevice(kRate));
    ASSERT_EQ(DirectSoundCreate8(nullptr, &m_ds, nullptr), DS_OK);
    ASSERT_EQ(m_ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME, 0, 0,
                      nullptr, DS3DALG_DEFAULT};
    ASSERT_EQ(m_ds->CreateSoundBuffer(&desc, &m_primary, nullptr), DS_OK);
    ASSERT_EQ(m_primary->QueryInterface(IID_IDirectSound3DListener8, reinterpret_cast<void**>(&m_listener)), S_OK);
  }
  void TearDown() override {
    // Injected failures are cleared before anything is released, so none carries into the cleanup
    // or the next test.
    platform::dsound::ClearInjectedFailures();
    // Buffers go first, then the listener, the primary and the DirectSound object.
    for (auto* b : m_buffers) b->Release();
    if (m_listener) m_listener->Release();
    if (m_primary) m_primary->Release();
    if (m_ds) m_ds->Release();
    EXPECT_FALSE(platform::dsound::IsLoopbackOpen()) << "something still holds the output";
    platform::dsound::UseDefaultDevice();
  }

  // A 16-bit mono buffer holding the samples.
  IDirectSoundBuffer* MakeBuffer(const std::vector<int16_t>& samples, DWORD flags) {
    // The buffer is exactly samples.size()*2 bytes. It is filled from offset 0 and recorded in
    // m_buffers, whose references TearDown releases. If creation fails, the EXPECT records it and
    // null is returned.
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, kRate, kRate * 2, 2, 16, 0};
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), flags, DWORD(samples.size() * 2), 0, &f, DS3DALG_DEFAULT};
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(m_ds->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
    if (!b) return nullptr;
    Fill(b, samples);
    m_buffers.push_back(b);
    return b;
  }
  // An ASSERT in this void helper leaves only the helper, not the test. n is the size Lock
  // granted, so the copy stays inside the locked part.
  static void Fill(IDirectSoundBuffer* b, const std::vector<int16_t>& samples) {
    void* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(b->Lock(0, DWORD(samples.size() * 2), &p, &n, nullptr, nullptr, 0), DS_OK);
    std::memcpy(p, samples.data(), n);
    ASSERT_EQ(b->Unlock(p, n, nullptr, 0), DS_OK);
  }
  // Returns a borrowed pointer: the reference from QueryInterface is dropped at once. Callers must
  // not Release it, and may use it only while the buffer lives.
  IDirectSound3DBuffer* Get3D(IDirectSoundBuffer* b) {
    IDirectSound3DBuffer* b3 = nullptr;
    EXPECT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer8, reinterpret_cast<void**>(&b3)), S_OK);
    b3->Release();  // the buffer keeps the object alive
    return b3;
  }
  // The play cursor in bytes, which for the mono 16-bit buffers here is frames × 2.
  static DWORD PlayCursor(IDirectSoundBuffer* b) {
    DWORD play = 0, write = 0;
    EXPECT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
    return play;
  }
  // 0 means stopped; otherwise the value holds DSBSTATUS flags such as PLAYING and LOOPING.
  static DWORD Status(IDirectSoundBuffer* b) {
    DWORD s = 0;
    EXPECT_EQ(b->GetStatus(&s), DS_OK);
    return s;
  }

  IDirectSound8* m_ds = nullptr;
  IDirectSoundBuffer* m_primary = nullptr;
  // Obtained from the primary buffer in SetUp and released before it in TearDown.
  IDirectSound3DListener* m_listener = nullptr;
  // Every secondary buffer made by MakeBuffer, plus duplicates that tests add, all released in
  // TearDown.
  std::vector<IDirectSoundBuffer*> m_buffers;
};

TEST_F(DirectSoundTest, VolumeInMillibelsScalesTheOutput) {
  // Volume in millibels gives an amplitude of 10^(mB/2000): -600 → 0.501, -2000 → 0.1 and -6000 →
  // 0.001, while -10000 is exact silence. Both channels must stay equal and GetVolume must return
  // the value set. Values outside -10000..0 are refused, and a buffer made without
  // DSBCAPS_CTRLVOLUME has no volume to set.
  const auto tone = Tone(kRate / 10);
  IDirectSoundBuffer* b = MakeBuffer(tone, DSBCAPS_CTRLVOLUME);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  const double full = Rms(Measure(tone.size()), 0);
  ASSERT_NEAR(full, 0.5 / std::sqrt(2.0), 1e-3);  // a 2-D mono buffer reaches both speakers at full level
  for (LONG mb : {-600, -2000, -6000, -10000}) {
    ASSERT_EQ(b->SetVolume(mb), DS_OK);
    auto out = Measure(tone.size());
    EXPECT_NEAR(Rms(out, 0) / full, mb == -10000 ? 0.0 : std::pow(10.0, mb / 2000.0), 1e-4) << mb;
    EXPECT_NEAR(Rms(out, 1), Rms(out, 0), 1e-6);
    LONG back = 0;
    EXPECT_EQ(b->GetVolume(&back), DS_OK);
    EXPECT_EQ(back, mb);
  }
  EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetVolume(-10001), DSERR_INVALIDPARAM);
  IDirectSoundBuffer* fixed = MakeBuffer(tone, 0);
  EXPECT_EQ(fixed->SetVolume(-100), DSERR_CONTROLUNAVAIL);
}

TEST_F(DirectSoundTest, PrimaryVolumeScalesEverySound) {
  // The primary's -2000 mB scales by 0.1 even a buffer that has no volume control of its own.
  const auto tone = Tone(kRate / 10);
  IDirectSoundBuffer* b = MakeBuffer(tone, 0);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  const double full = Rms(Measure(tone.size()), 0);
  ASSERT_EQ(m_primary->SetVolume(-2000), DS_OK);
  EXPECT_NEAR(Rms(Measure(tone.size()), 0) / full, 0.1, 1e-4);
}

TEST_F(DirectSoundTest, DistanceGivesInverseRatiosClampedAtMaximum) {
  // With minimum distance 1 and roll-off 1 the gain is 1/d: 2 → 0.5, 4 → 0.25, 8 → 0.125. Inside
  // the minimum distance the level stays at 1. Beyond the maximum it stops falling, so distance 8
  // with a maximum of 4 gives 0.25. The source moves along the z axis, straight ahead, so channel
  // 0 stands for both.
  const auto tone = Tone(kRate / 10);
  IDirectSoundBuffer* b = MakeBuffer(tone, DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME);
  IDirectSound3DBuffer* b3 = Get3D(b);
  ASSERT_EQ(b3->SetMinDistance(1.0f, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  auto level = [&](float d) {
    EXPECT_EQ(b3->SetPosition(0, 0, d, DS3D_IMMEDIATE), DS_OK);
    return Rms(Measure(tone.size()), 0);
  };
  const double atOne = level(1.0f);
  // The ratios are divided by this level, so it must be well above silence.
  ASSERT_GT(atOne, 0.05);
  struct Case { float distance, maxDistance; double ratio; };
  for (const Case& c : {Case{2, 1e9f, 0.5}, Case{4, 1e9f, 0.25}, Case{8, 1e9f, 0.125}, Case{0.25f, 1e9f, 1.0},
                        Case{8, 4, 0.25}}) {
    ASSERT_EQ(b3->SetMaxDistance(c.maxDistance, DS3D_IMMEDIATE), DS_OK);
    EXPECT_NEAR(level(c.distance) / atOne, c.ratio, 0.002) << c.distance << " max " << c.maxDistance;
  }
  // The listener's roll-off factor scales the attenuation of every buffer.
  ASSERT_EQ(b3->SetMaxDistance(1e9f, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(m_listener->SetRolloffFactor(2.0f, DS3D_IMMEDIATE), DS_OK);
  // Roll-off 2 at distance 2 gives 1/(1 + 2·(2 − 1)) = 1/3. Roll-off 0 removes the attenuation
  // altogether, so even distance 8 gives 1.
  EXPECT_NEAR(level(2.0f) / atOne, 1.0 / 3.0, 0.002);
  ASSERT_EQ(m_listener->SetRolloffFactor(0.0f, DS3D_IMMEDIATE), DS_OK);
  EXPECT_NEAR(level(8.0f) / atOne, 1.0, 0.002);
}

TEST_F(DirectSoundTest, LeftHandedAxesPutPositiveXOnTheRight) {
  const auto tone = Tone(kRate / 10);
  IDirectSoundBuffer* b = MakeBuffer(tone, DSBCAPS_CTRL3D);
  IDirectSound3DBuffer* b3 = Get3D(b);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // Listener at the origin, facing +z with +y up (the defaults).
  ASSERT_EQ(b3->SetPosition(2, 0, 0, DS3D_IMMEDIATE), DS_OK);
  auto out = Measure(tone.size());
  // At +x the right channel (index 1) must be more than twice the left.
  EXPECT_GT(Rms(out, 1), 2 * Rms(out, 0));
  // Turned to face -x, the same source is behind-left... and with the
  // listener facing +x it sits straight ahead.
  ASSERT_EQ(m_listener->SetOrientation(1, 0, 0, 0, 1, 0, DS3D_IMMEDIATE), DS_OK);
  out = Measure(tone.size());
  EXPECT_NEAR(Rms(out, 1), Rms(out, 0), 1e-3);
  // Head-relative: the listener's position does not matter.
  ASSERT_EQ(m_listener->SetPosition(100, 0, 0, DS3D_IMMEDIATE), DS_OK);
  // In head-relative mode the position is taken in the listener's own frame. So -2 on x lies on
  // the listener's left, even with the listener at x = 100 and turned to face +x.
  ASSERT_EQ(b3->SetMode(DS3DMODE_HEADRELATIVE, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(b3->SetPosition(-2, 0, 0, DS3D_IMMEDIATE), DS_OK);
  out = Measure(tone.size());
  EXPECT_GT(Rms(out, 0), 2 * Rms(out, 1));
}

TEST_F(DirectSoundTest, DeferredSettingsWaitForCommit) {
  const auto tone = Tone(kRate / 10);
  IDirectSoundBuffer* b = MakeBuffer(tone, DSBCAPS_CTRL3D);
  IDirectSound3DBuffer* b3 = Get3D(b);
  ASSERT_EQ(b3->SetPosition(0, 0, 1, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // near is measured at distance 1, the default minimum distance, so it is the unattenuated level.
  const double near = Rms(Measure(tone.size()), 0);

  // Deferred changes are stored and returned by getters but are not heard: the level stays at near
  // until the commit.
  ASSERT_EQ(b3->SetPosition(0, 0, 4, DS3D_DEFERRED), DS_OK);
  ASSERT_EQ(m_listener->SetRolloffFactor(2.0f, DS3D_DEFERRED), DS_OK);
  EXPECT_NEAR(Rms(Measure(tone.size()), 0) / near, 1.0, 0.002);
  D3DVECTOR pos{};
  ASSERT_EQ(b3->GetPosition(&pos), DS_OK);
  EXPECT_EQ(pos.z, 4.0f);  // reads give what was set

  // An immediate change of another parameter does not commit the others.
  ASSERT_EQ(b3->SetMaxDistance(100.0f, DS3D_IMMEDIATE), DS_OK);
  EXPECT_NEAR(Rms(Measure(tone.size()), 0) / near, 1.0, 0.002);

  // Committing on the listener applies the buffer's deferred position as well as the listener's
  // roll-off. The maximum of 100 lies above distance 4, so it does not clip the result.
  ASSERT_EQ(m_listener->CommitDeferredSettings(), DS_OK);
  // distance 4, roll-off 2: 1 / (1 + 2 * 3)
  EXPECT_NEAR(Rms(Measure(tone.size()), 0) / near, 1.0 / 7.0, 0.002);
}

TEST_F(DirectSoundTest, PlayStopLoopAndCursors) {
  // The half-second ramp is 22050 frames, played once. After 1000 rendered frames the play cursor
  // is at 2000 bytes, with the write cursor ahead of it.
  const size_t frames = kRate / 2;
  std::vector<int16_t> ramp(frames);
  for (size_t i = 0; i < frames; ++i) ramp[i] = RampValue(i);
  IDirectSoundBuffer* b = MakeBuffer(ramp, DSBCAPS_GETCURRENTPOSITION2);

  EXPECT_EQ(Status(b), 0u);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  EXPECT_EQ(Status(b), DWORD(DSBSTATUS_PLAYING));
  auto out = platform::dsound::RenderLoopback(1000);
  EXPECT_NEAR(out[2 * 10], RampValue(10) / 32768.0f, 1e-6);
  DWORD play = 0, write = 0;
  ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_EQ(play, 1000u * 2);
  EXPECT_GT(write, play);  // what is already on its way to the mixer

  // Stop keeps the cursor; Play resumes there.
  ASSERT_EQ(b->Stop(), DS_OK);
  platform::dsound::RenderLoopback(500);
  EXPECT_EQ(PlayCursor(b), 1000u * 2);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  out = platform::dsound::RenderLoopback(10);
  EXPECT_NEAR(out[0], RampValue(1000) / 32768.0f, 1e-6);

  // Moving the cursor while playing jumps there.
  ASSERT_EQ(b->SetCurrentPosition(5000 * 2), DS_OK);
  out = platform::dsound::RenderLoopback(10);
  EXPECT_NEAR(out[0], RampValue(5000) / 32768.0f, 1e-6);
  EXPECT_EQ(b->SetCurrentPosition(DWORD(frames * 2)), DSERR_INVALIDPARAM);

  // A one-shot play ends by itself and rewinds.
  platform::dsound::RenderLoopback(frames);
  EXPECT_EQ(Status(b), 0u);
  EXPECT_EQ(PlayCursor(b), 0u);

  // Looping wraps around and keeps going.
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // After 22050 frames the loop wraps, so output frame 22057 holds RampValue(7). The cursor ends
  // 300 frames into the buffer, which is 600 bytes.
  out = platform::dsound::RenderLoopback(frames + 300);
  EXPECT_NEAR(out[2 * (frames + 7)], RampValue(7) / 32768.0f, 1e-6);
  EXPECT_EQ(Status(b), DWORD(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING));
  EXPECT_EQ(PlayCursor(b), 300u * 2);
}

// A suspended output mixes nothing: silence, cursors and play states stand
// still, and playing goes on from there once the output is resumed.
TEST_F(DirectSoundTest, SuspendedOutputStandsStillAndGoesOn) {
  std::vector<int16_t> ramp(kRate / 2);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = RampValue(i);
  IDirectSoundBuffer* b = MakeBuffer(ramp, DSBCAPS_GETCURRENTPOSITION2);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  platform::dsound::RenderLoopback(1000);

  platform::dsound::SuspendOutput(true);
  EXPECT_TRUE(platform::dsound::IsOutputSuspended());
  // While suspended, rendering 22150 frames is more than the 21050 left after frame 1000. The
  // output still has its full length but is silent, and the buffer neither ends nor advances.
  auto out = platform::dsound::RenderLoopback(ramp.size() + 100);  // more than the rest of the sound
  ASSERT_EQ(out.size(), (ramp.size() + 100) * 2);
  EXPECT_EQ(Rms(out, 0), 0.0);
  EXPECT_EQ(PlayCursor(b), 1000u * 2);
  EXPECT_EQ(Status(b), DWORD(DSBSTATUS_PLAYING));

  platform::dsound::SuspendOutput(false);
  EXPECT_FALSE(platform::dsound::IsOutputSuspended());
  // Once resumed, playing picks up at frame 1000, and 10 frames later the cursor is at 1010
  // frames.
  out = platform::dsound::RenderLoopback(10);
  EXPECT_NEAR(out[0], RampValue(1000) / 32768.0f, 1e-6);
  EXPECT_EQ(PlayCursor(b), 1010u * 2);
}

TEST_F(DirectSoundTest, ShortLoopsRepeatSeamlessly) {
  // A 7-frame (14-byte) buffer must repeat across 5000 frames with no gap or doubled frame, and
  // the ASSERT stops at the first wrong frame. The cursor ends at 5000 mod 7 = 2 frames, which is
  // 4 bytes.
  std::vector<int16_t> ramp(7);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = RampValue(i);
  IDirectSoundBuffer* b = MakeBuffer(ramp, 0);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  auto out = platform::dsound::RenderLoopback(5000);
  for (size_t i = 0; i < 5000; ++i) ASSERT_NEAR(out[2 * i], RampValue(i % 7) / 32768.0f, 1e-6) << i;
  EXPECT_EQ(PlayCursor(b), (5000u % 7) * 2);
}

TEST_F(DirectSoundTest, DuplicatesShareTheSoundButPlayOnTheirOwn) {
  std::vector<int16_t> ramp(2000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = RampValue(i);
  // The duplicate shares the samples but has its own volume and cursor. The original plays from
  // frame 0 at -10000, which is silent, and the copy plays from frame 100 at full level, so the
  // output is RampValue(100) alone. Duplicating the primary buffer is refused.
  IDirectSoundBuffer* b = MakeBuffer(ramp, DSBCAPS_CTRLVOLUME);
  IDirectSoundBuffer* copy = nullptr;
  ASSERT_EQ(m_ds->DuplicateSoundBuffer(b, &copy), DS_OK);
  // Added so that TearDown releases it with the others.
  m_buffers.push_back(copy);
  ASSERT_EQ(b->SetVolume(-10000), DS_OK);
  ASSERT_EQ(copy->SetVolume(0), DS_OK);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  ASSERT_EQ(copy->SetCurrentPosition(100 * 2), DS_OK);
  ASSERT_EQ(copy->Play(0, 0, 0), DS_OK);
  auto out = platform::dsound::RenderLoopback(10);
  EXPECT_NEAR(out[0], RampValue(100) / 32768.0f, 1e-6);  // only the duplicate is heard, from its own cursor
  EXPECT_EQ(m_ds->DuplicateSoundBuffer(m_primary, &copy), DSERR_INVALIDCALL);
}

TEST_F(DirectSoundTest, FrequencyChangesTheRateOfPlay) {
  // At half the rate the buffer advances half a frame per output frame: 4410 output frames move
  // the cursor about 2205 frames, with two frames allowed for resampling. DSBFREQUENCY_ORIGINAL
  // restores the rate of the buffer's format, and anything above DSBFREQUENCY_MAX is refused. A
  // buffer made without DSBCAPS_CTRLFREQUENCY cannot change its rate.
  IDirectSoundBuffer* b = MakeBuffer(Tone(kRate), DSBCAPS_CTRLFREQUENCY);
  ASSERT_EQ(b->SetFrequency(kRate / 2), DS_OK);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  platform::dsound::RenderLoopback(4410);
  EXPECT_NEAR(double(PlayCursor(b)) / 2, 2205.0, 2.0);
  DWORD f = 0;
  ASSERT_EQ(b->GetFrequency(&f), DS_OK);
  EXPECT_EQ(f, DWORD(kRate / 2));
  EXPECT_EQ(b->SetFrequency(DSBFREQUENCY_MAX + 1), DSERR_INVALIDPARAM);
  ASSERT_EQ(b->SetFrequency(DSBFREQUENCY_ORIGINAL), DS_OK);
  ASSERT_EQ(b->GetFrequency(&f), DS_OK);
  EXPECT_EQ(f, DWORD(kRate));
  EXPECT_EQ(MakeBuffer(Tone(100), 0)->SetFrequency(22050), DSERR_CONTROLUNAVAIL);
}

TEST_F(DirectSoundTest, PanAttenuatesTheOtherSide) {
  const auto tone = Tone(kRate / 10);
  IDirectSoundBuffer* b = MakeBuffer(tone, DSBCAPS_CTRLPAN);
  ASSERT_EQ(b->SetPan(-2000), DS_OK);  // towards the left: the right side loses 20 dB
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  auto out = Measure(tone.size());
  // Only the ratio of right to left is checked: -2000 mB puts the right at 10^(-1) = 0.1 of the
  // left.
  EXPECT_NEAR(Rms(out, 1) / Rms(out, 0), 0.1, 1e-4);
}

TEST_F(DirectSoundTest, LockWrapsAroundInTwoParts) {
  // In this 1000-byte buffer, a 400-byte lock at 800 splits into bytes 800–999 (frames 400–499)
  // and bytes 0–199 (frames 0–99). Frames 100–399 keep the zeros the buffer was made with, hence
  // the silent frame 200.
  IDirectSoundBuffer* b = MakeBuffer(std::vector<int16_t>(500, 0), 0);  // 1000 bytes
  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  ASSERT_EQ(b->Lock(800, 400, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 200u);
  EXPECT_EQ(n2, 200u);
  ASSERT_NE(p2, nullptr);
  for (DWORD i = 0; i < n1 / 2; ++i) static_cast<int16_t*>(p1)[i] = RampValue(400 + i);
  for (DWORD i = 0; i < n2 / 2; ++i) static_cast<int16_t*>(p2)[i] = RampValue(i);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  auto out = platform::dsound::RenderLoopback(500);
  for (size_t frame : {0, 99, 400, 499}) EXPECT_NEAR(out[2 * frame], RampValue(frame) / 32768.0f, 1e-6) << frame;
  EXPECT_EQ(out[2 * 200], 0.0f);

  // Without a second pointer only the first part is locked.
  ASSERT_EQ(b->Lock(900, 300, &p1, &n1, nullptr, nullptr, 0), DS_OK);
  EXPECT_EQ(n1, 100u);
  ASSERT_EQ(b->Unlock(p1, n1, nullptr, 0), DS_OK);
  ASSERT_EQ(b->Lock(0, 0, &p1, &n1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
  EXPECT_EQ(n1, 1000u);
  // Out of range requests and foreign pointers are refused.
  struct Case { DWORD offset, bytes; };
  // Each of these is refused: an offset equal to the buffer's size, a zero size without
  // DSBLOCK_ENTIREBUFFER, and a size larger than the buffer.
  for (const Case& c : {Case{1000, 10}, Case{0, 0}, Case{0, 1001}}) {
    EXPECT_EQ(b->Lock(c.offset, c.bytes, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM) << c.offset << "+" << c.bytes;
  }
  char foreign[16];
  // Unlock accepts only pointers that Lock handed out.
  EXPECT_EQ(b->Unlock(foreign, 16, nullptr, 0), DSERR_INVALIDPARAM);
}

// A streaming writer fills a region the mixer is about to read (an underrun):
// the mixer must go on hearing what the buffer held until Unlock hands the
// new bytes over, never memory that is still being written.
TEST_F(DirectSoundTest, LockedDataIsHeardOnlyAfterUnlock) {
  // The buffer loops one second of silence. The lock covers frames 22050 to 33074, 11025 frames,
  // and fits without wrapping, so all of it comes back in p1.
  IDirectSoundBuffer* b = MakeBuffer(std::vector<int16_t>(kRate, 0), 0);  // one second of silence
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  const DWORD first = kRate / 2;  // frames 22050 .. 33074 (mono 16-bit)
  ASSERT_EQ(b->Lock(first * 2, kRate / 4 * 2, &p1, &n1, &p2, &n2, 0), DS_OK);
  ASSERT_EQ(n1, DWORD(kRate / 4 * 2));
  for (DWORD i = 0; i < n1 / 2; ++i) static_cast<int16_t*>(p1)[i] = RampValue(first + i);
  // The play cursor runs through the locked region while the lock is held.
  auto during = platform::dsound::RenderLoopback(kRate * 7 / 10);
  for (size_t frame : {size_t(first), size_t(first) + 100, size_t(kRate * 6 / 10)}) {
    EXPECT_EQ(during[2 * frame], 0.0f) << frame;
  }
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  // Once round the loop the data is heard where it was written.
  auto after = platform::dsound::RenderLoopback(kRate);
  const size_t base = kRate * 7 / 10;  // frame of the buffer at after[0]
  for (size_t frame : {size_t(first), size_t(first) + 100, size_t(first) + 8000}) {
    // after[0] is buffer frame 30870, so buffer frame f appears at (f + 44100 − 30870) mod 44100.
    // For example, frame 22050 lands at 35280 and frame 30050 at 43280.
    const size_t at = (frame + kRate - base) % kRate;
    EXPECT_NEAR(after[2 * at], RampValue(frame) / 32768.0f, 1e-6) << frame;
  }
}

TEST_F(DirectSoundTest, LostBufferFailsUntilRestoredAndRefilled) {
  const auto tone = Tone(kRate / 10);
  IDirectSoundBuffer* b = MakeBuffer(tone, 0);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // Once the buffer is lost it is no longer playing, Lock and Play fail, and nothing is heard.
  // With 2 passed to LoseBuffer, the first two Restore calls fail and the third succeeds, leaving
  // the buffer stopped.
  ASSERT_TRUE(platform::dsound::LoseBuffer(b, 2));
  EXPECT_EQ(Status(b), DWORD(DSBSTATUS_BUFFERLOST));
  void* p = nullptr;
  DWORD n = 0;
  EXPECT_EQ(b->Lock(0, 2, &p, &n, nullptr, nullptr, 0), DSERR_BUFFERLOST);
  EXPECT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DSERR_BUFFERLOST);
  EXPECT_EQ(Rms(platform::dsound::RenderLoopback(1000), 0), 0.0);

  EXPECT_EQ(b->Restore(), DSERR_BUFFERLOST);
  EXPECT_EQ(b->Restore(), DSERR_BUFFERLOST);
  EXPECT_EQ(b->Restore(), DS_OK);
  EXPECT_EQ(Status(b), 0u);
  // Its memory did not survive: silence until the owner refills it.
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(Rms(Measure(tone.size()), 0), 0.0);
  // Stopped before refilling, then played again so the refilled tone is heard at its full level of
  // about 0.354.
  ASSERT_EQ(b->Stop(), DS_OK);
  Fill(b, tone);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_NEAR(Rms(Measure(tone.size()), 0), 0.5 / std::sqrt(2.0), 1e-3);
}

TEST_F(DirectSoundTest, CreationChecksItsArguments) {
  WAVEFORMATEX mono{WAVE_FORMAT_PCM, 1, kRate, kRate * 2, 2, 16, 0};
  WAVEFORMATEX stereo{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
  WAVEFORMATEX adpcm{WAVE_FORMAT_ADPCM, 1, kRate, kRate, 512, 4, 0};
  WAVEFORMATEX badAlign{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 3, 16, 0};
  struct Case { DWORD flags; DWORD bytes; WAVEFORMATEX* format; HRESULT expected; };
  // Accepted: a static mono PCM buffer with volume control. Refused: 3-D with stereo, 3-D with
  // pan, ADPCM, stereo 16-bit with block align 3 instead of 4, a zero size, a secondary buffer
  // without a format, and a primary buffer given a size. The out pointer must be set exactly when
  // creation succeeds.
  const Case cases[] = {
      {DSBCAPS_STATIC | DSBCAPS_CTRLVOLUME, 4000, &mono, DS_OK},
      {DSBCAPS_CTRL3D, 4000, &stereo, DSERR_INVALIDPARAM},  // 3-D buffers are mono
      {DSBCAPS_CTRL3D | DSBCAPS_CTRLPAN, 4000, &mono, DSERR_INVALIDPARAM},
      {0, 4000, &adpcm, DSERR_BADFORMAT},
      {0, 4000, &badAlign, DSERR_BADFORMAT},
      {0, 0, &mono, DSERR_INVALIDPARAM},
      {0, 4000, nullptr, DSERR_INVALIDPARAM},
      {DSBCAPS_PRIMARYBUFFER, 4000, nullptr, DSERR_INVALIDPARAM},
  };
  for (const Case& c : cases) {
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), c.flags, c.bytes, 0, c.format, DS3DALG_DEFAULT};
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(m_ds->CreateSoundBuffer(&desc, &b, nullptr), c.expected) << std::hex << c.flags;
    EXPECT_EQ(b != nullptr, c.expected == DS_OK);
    if (b) b->Release();
  }
  DSCAPS caps{};
  // GetCaps requires dwSize to be set. The device then reports secondary sample rates from 100 to
  // 200000 Hz.
  EXPECT_EQ(m_ds->GetCaps(&caps), DSERR_INVALIDPARAM);  // size not set
  caps.dwSize = sizeof(caps);
  ASSERT_EQ(m_ds->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwMinSecondarySampleRate, 100u);
  EXPECT_EQ(caps.dwMaxSecondarySampleRate, 200000u);
}

TEST_F(DirectSoundTest, PrimaryBufferAndInjectedFailures) {
  // Setting the primary format needs the priority level.
  WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  // At DSSCL_NORMAL the primary's format cannot be set; at DSSCL_PRIORITY it can, and GetFormat
  // returns it byte for byte. Locking the primary is refused even at priority level.
  ASSERT_EQ(m_ds->SetCooperativeLevel(nullptr, DSSCL_NORMAL), DS_OK);
  EXPECT_EQ(m_primary->SetFormat(&f), DSERR_PRIOLEVELNEEDED);
  ASSERT_EQ(m_ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  ASSERT_EQ(m_primary->SetFormat(&f), DS_OK);
  WAVEFORMATEX back{};
  ASSERT_EQ(m_primary->GetFormat(&back, sizeof(back), nullptr), DS_OK);
  EXPECT_EQ(std::memcmp(&back, &f, sizeof f), 0);
  void* p = nullptr;
  DWORD n = 0;
  EXPECT_EQ(m_primary->Lock(0, 4, &p, &n, nullptr, nullptr, 0), DSERR_PRIOLEVELNEEDED);

  // A device whose primary buffer has no volume control.
  platform::dsound::InjectFailure("CreatePrimaryBufferWithVolume", DSERR_CONTROLUNAVAIL);
  DSBUFFERDESC desc{sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME, 0, 0,
                    nullptr, DS3DALG_DEFAULT};
  IDirectSoundBuffer* primary = nullptr;
  EXPECT_EQ(m_ds->CreateSoundBuffer(&desc, &primary, nullptr), DSERR_CONTROLUNAVAIL);
  desc.dwFlags &= ~DSBCAPS_CTRLVOLUME;
  ASSERT_EQ(m_ds->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
  EXPECT_EQ(primary->SetVolume(-100), DSERR_CONTROLUNAVAIL);
  primary->Release();

  DWORD speakers = 0;
  ASSERT_EQ(m_ds->GetSpeakerConfig(&speakers), DS_OK);
  // The loopback device reports a stereo speaker configuration.
  EXPECT_EQ(DSSPEAKER_CONFIG(speakers), DSSPEAKER_STEREO);
}

TEST_F(DirectSoundTest, InterfacesShareOneReferenceCount) {
  IDirectSoundBuffer* b = MakeBuffer(Tone(100), DSBCAPS_CTRL3D);
  IDirectSound3DBuffer* b3 = nullptr;
  ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3)), S_OK);
  // MakeBuffer's reference plus the one from QueryInterface make 2. AddRef returning 3 therefore
  // shows one count shared by both interfaces. The releases bring it back to MakeBuffer's 1, which
  // TearDown releases.
  EXPECT_EQ(b->AddRef(), 3u);
  EXPECT_EQ(b3->Release(), 2u);
  EXPECT_EQ(b->Release(), 1u);
  IDirectSound3DListener* none = nullptr;
  // A secondary buffer has no listener interface and leaves the out pointer null. A buffer made
  // without DSBCAPS_CTRL3D has no 3-D interface at all.
  EXPECT_EQ(b->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  IDirectSound3DBuffer* flat = nullptr;
  EXPECT_EQ(MakeBuffer(Tone(100), 0)->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&flat)),
            E_NOINTERFACE);
  // Out-of-range 3-D values are refused and leave the buffer as it was.
  EXPECT_EQ(Get3D(b)->SetMinDistance(0.0f, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(Get3D(b)->SetConeAngles(200, 100, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(Get3D(b)->SetPosition(NAN, 0, 0, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  float d = 0;
  ASSERT_EQ(Get3D(b)->GetMinDistance(&d), DS_OK);
  EXPECT_EQ(d, DS3D_DEFAULTMINDISTANCE);
}

// The null output mixes in real time on a thread of its own. Suspended, that
// thread sleeps and the sound stands still; resumed, it goes on.
TEST(DirectSoundNullOutputTest, SuspendedMixerLetsTheSoundStandStill) {
  // The null output is chosen through the environment before the default device is set up and
  // DirectSound is created.
  setenv("BQ_AUDIO_OUTPUT", "null", 1);
  platform::dsound::UseDefaultDevice();
  IDirectSound8* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
  ASSERT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  const std::vector<int16_t> tone = Tone(kRate);
  WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, kRate, kRate * 2, 2, 16, 0};
  DSBUFFERDESC desc{sizeof(DSBUFFERDESC), DSBCAPS_GETCURRENTPOSITION2, DWORD(tone.size() * 2), 0, &f,
                    DS3DALG_DEFAULT};
  IDirectSoundBuffer* b = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
  auto cursor = [b] {
    DWORD play = 0, write = 0;
    b->GetCurrentPosition(&play, &write);
    return play;
  };
  // changes(from) asks bqtest::Within whether the cursor comes to differ from from within two
  // seconds.
  auto changes = [&](DWORD from) {
    return bqtest::Within(std::chrono::seconds(2), [&] { return cursor() != from; });
  };
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_TRUE(changes(0)) << "the null output plays";

  platform::dsound::SuspendOutput(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a mixing pass under way ends
  // Once the pause lets a pass under way finish, the cursor must not move for the next 200 ms.
  const DWORD stood = cursor();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(cursor(), stood);
  // The output is resumed inside the test, so the suspension does not outlast it.
  platform::dsound::SuspendOutput(false);
  EXPECT_TRUE(changes(stood)) << "playing goes on";

  b->Release();
  ds->Release();
  // With every object released, the default device is set up again before the environment variable
  // is removed.
  platform::dsound::UseDefaultDevice();
  unsetenv("BQ_AUDIO_OUTPUT");
}

}  // namespace
