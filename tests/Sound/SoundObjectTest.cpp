// Sound objects heard through the loopback output: creation and naming,
// broken sources, volume and mute, distance, following an object, repeats
// and loops, lost buffers, distance attenuation with silencing, the list.
#include <gtest/gtest.h>
#include <platform/audio.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SoundObject.h"
#include "TestSounds.h"

using namespace soundtest;

namespace {

// A scene object that stands where the test puts it.
class FakeSceneObject : public CWorldPositionSource {
 public:
  explicit FakeSceneObject(float x = 0, float y = 0, float z = 0) : m_position{x, y, z} {}
  const float* GetWorldPosition() override { return m_position; }
  void MoveTo(float x, float y, float z) {
    m_position[0] = x;
    m_position[1] = y;
    m_position[2] = z;
  }

 private:
  float m_position[3];
};

// A gain the test sets by hand; remembers what it was asked.
class FakeAttenuation : public SoundObject::CDistanceAttenuation {
 public:
  float GetGain(float distance, float minDistance, float maxDistance) override {
    lastDistance = distance;
    lastMin = minDistance;
    lastMax = maxDistance;
    return gain;
  }
  float gain = 1.0f;
  float lastDistance = -1, lastMin = -1, lastMax = -1;
};

class CountingProgress : public SoundObject::CLoadingProgressHandler {
 public:
  DWORD OnLoadingProgress(DWORD a, DWORD b) override {
    ++calls;
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
    return calls >= stopAt ? 1 : 0;
  }
  int calls = 0;
  int stopAt = 1 << 30;  // from this call on the answer asks to stop
};

class SoundObjectTest : public LoopbackSoundTest {
 protected:
  void SetUp() override {
    LoopbackSoundTest::SetUp();
    ASSERT_EQ(InitDirectSound(nullptr), S_OK);
  }
  void ReleaseSounds() override {
    SetSoundLoadingProgressHandler(nullptr);
    SetDefaultDistanceAttenuation(nullptr);
    m_sounds.clear();
  }

  // A mono tone as a WAVE resource, made into a sound object.
  SoundObject* MakeTone(size_t frames, bool b3D, const char* name = "tone", double amplitude = 0.5) {
    SetResourceBytes(kWaveResourceId, MakeWave(Tone(frames, 1, 1000.0, amplitude), 1));
    auto sound = std::make_unique<SoundObject>();
    EXPECT_EQ(sound->Create(kWaveResourceId, name, SoundObject::kFormatWave, b3D, false), S_OK);
    m_sounds.push_back(std::move(sound));
    return m_sounds.back().get();
  }
  SoundObject* Add() {
    m_sounds.push_back(std::make_unique<SoundObject>());
    return m_sounds.back().get();
  }

  // Renders `blocks` blocks of `frames`, updating every sound after each
  // block as the frame loop does.
  std::vector<float> RenderFrames(int blocks, size_t frames) {
    std::vector<float> out;
    for (int i = 0; i < blocks; ++i) {
      auto part = platform::dsound::RenderLoopback(frames);
      out.insert(out.end(), part.begin(), part.end());
      UpdateAllSounds();
    }
    return out;
  }
  // Lengths in frames of the stretches of sound separated by silences of at
  // least `gap` frames.
  static std::vector<size_t> SoundStretches(const std::vector<float>& out, size_t gap = 64) {
    std::vector<size_t> stretches;
    bool inSound = false;
    size_t start = 0, lastSound = 0, quiet = 0;
    for (size_t i = 0; i < out.size() / 2; ++i) {
      if (std::fabs(out[2 * i]) <= 1e-4f) {
        ++quiet;
        continue;
      }
      if (!inSound || quiet >= gap) {
        if (inSound) stretches.push_back(lastSound - start + 1);
        start = i;
        inSound = true;
      }
      lastSound = i;
      quiet = 0;
    }
    if (inSound) stretches.push_back(lastSound - start + 1);
    return stretches;
  }

  std::vector<std::unique_ptr<SoundObject>> m_sounds;
};

TEST_F(SoundObjectTest, CreateNamesTheSoundAndRefusesWhatItCannotPlay) {
  CountingProgress progress;
  SetSoundLoadingProgressHandler(&progress);
  SetResourceBytes(kWaveResourceId, MakeWave(Tone(120000), 1));
  SoundObject* unnamed = Add();
  ASSERT_EQ(unnamed->Create(kWaveResourceId, "", SoundObject::kFormatWave, false, false), S_OK);
  EXPECT_EQ(unnamed->GetName(), "Sound id 205");
  EXPECT_FLOAT_EQ(unnamed->GetLength(), 120000.0f / 44100.0f);
  EXPECT_EQ(progress.calls, 3);  // 240000 bytes in 100000-byte reads
  EXPECT_FALSE(unnamed->Is3D());
  EXPECT_EQ(unnamed->GetInitialFrequency(), 44100u);
  EXPECT_TRUE(unnamed->IsSoftwareBuffer());

  SetResourceBytes(kOggResourceName, EncodeOgg(Tone(22050), 1));
  SoundObject* ogg = Add();
  ASSERT_EQ(ogg->Create(0, kOggResourceName, SoundObject::kFormatOgg, true, false), S_OK);
  EXPECT_EQ(ogg->GetName(), kOggResourceName);
  EXPECT_FLOAT_EQ(ogg->GetLength(), 0.5f);
  EXPECT_TRUE(ogg->Is3D());

  struct Case {
    const char* what;
    DWORD id;
    const char* name;
    DWORD format;
    bool b3D;
    const char* line;
  };
  SetResourceBytes(kStereoWaveResourceId, MakeWave(Tone(1000, 2), 2));
  const Case refused[] = {
      {"format 2", kWaveResourceId, "", 2, false, "unknown sound format 2"},
      {"missing", 999, "", SoundObject::kFormatWave, false, "  WaveOpenFile error: mmioOpen returned NULL\n"},
      {"WAVE read as Ogg", kWaveResourceId, "", SoundObject::kFormatOgg, false, "ov_open_callbacks returned"},
      {"stereo 3-D", kStereoWaveResourceId, "", SoundObject::kFormatWave, true,
       "  SoundObject::CreateStaticBuffer error: g_pDS->CreateSoundBuffer for  returned "},
  };
  for (const Case& c : refused) {
    SoundObject* sound = Add();
    const size_t mark = LogMark();
    EXPECT_TRUE(FAILED(sound->Create(c.id, c.name, c.format, c.b3D, false))) << c.what;
    EXPECT_TRUE(Contains(LogSince(mark), c.line)) << c.what << ":\n" << LogSince(mark);
    EXPECT_EQ(sound->PlayBuffer(false), E_FAIL) << c.what;
    EXPECT_FALSE(sound->IsPlaying());
  }

  ReleaseDirectSound();
  SoundObject* late = Add();
  const size_t mark = LogMark();
  EXPECT_EQ(late->Create(kWaveResourceId, "", SoundObject::kFormatWave, false, false), E_FAIL);
  EXPECT_TRUE(Contains(LogSince(mark), "  SoundObject error: No DirectSound interface\n"));
  EXPECT_EQ(late->CreateStaticBuffer(kWaveResourceId, "", SoundObject::kFormatWave, false, false), E_FAIL);
  EXPECT_TRUE(Contains(LogSince(mark), "  SoundObject::CreateStaticBuffer error: No DirectSoundListener interface\n"));
}

// A handler that asks to stop (the program is ending) stops the decoding
// after that block: no sound is made, and it says so without an error line.
TEST_F(SoundObjectTest, HandlerStopsTheDecodingBetweenBlocks) {
  CountingProgress progress;
  progress.stopAt = 2;
  SetSoundLoadingProgressHandler(&progress);
  SetResourceBytes(kWaveResourceId, MakeWave(Tone(120000), 1));
  SoundObject* sound = Add();
  const size_t mark = LogMark();
  EXPECT_EQ(sound->Create(kWaveResourceId, "stopped", SoundObject::kFormatWave, false, false), E_ABORT);
  EXPECT_EQ(progress.calls, 2);
  EXPECT_EQ(sound->GetBuffer(), nullptr);
  EXPECT_EQ(sound->PlayBuffer(false), E_FAIL);
  EXPECT_EQ(LogSince(mark), "");
}

TEST_F(SoundObjectTest, TruncatedSourcesGiveShorterSoundsAndEmptyOnesAreRefused) {
  // A data chunk that promises ten times what follows.
  SetResourceBytes(kWaveResourceId, MakeWave(Tone(4410), 1, kRate, 88200));
  SoundObject* cut = Add();
  ASSERT_EQ(cut->Create(kWaveResourceId, "cut", SoundObject::kFormatWave, false, false), S_OK);
  EXPECT_FLOAT_EQ(cut->GetLength(), 0.1f);
  ASSERT_EQ(cut->PlayBuffer(false), S_OK);
  const auto out = platform::dsound::RenderLoopback(8000);
  EXPECT_GT(Rms(out, 0, 100, 4300), 0.1);
  EXPECT_EQ(Rms(out, 0, 4500, 8000), 0.0);

  // Nothing to play at all.
  SetResourceBytes(kWaveResourceId, MakeWave({}, 1, kRate, 5000));
  SoundObject* empty = Add();
  size_t mark = LogMark();
  EXPECT_EQ(empty->Create(kWaveResourceId, "empty", SoundObject::kFormatWave, false, false), E_FAIL);
  EXPECT_TRUE(Contains(LogSince(mark), "  SoundObject::FillBuffer error: no sound data in empty\n"));

  // An Ogg stream cut in half loads what it has.
  const auto ogg = EncodeOgg(Tone(44100), 1);
  SetResourceBytes(kOggResourceName, std::vector<uint8_t>(ogg.begin(), ogg.begin() + ogg.size() / 2));
  SoundObject* half = Add();
  if (SUCCEEDED(half->Create(0, kOggResourceName, SoundObject::kFormatOgg, false, false))) {
    EXPECT_GT(half->GetLength(), 0.0f);
    EXPECT_LT(half->GetLength(), 1.0f);
  }
}

// A sound file by name is read whole into one buffer: a file of several GiB
// (a real sound followed by a sparse tail) is not read at all, with one line
// naming it and its size. Reading it would take memory (WAVE) or, for the
// Ogg reader's search for the last page, hours. The same sound at its own
// size loads.
TEST_F(SoundObjectTest, SoundFilesFarLargerThanABufferAreNotRead) {
  const uint64_t huge = uint64_t{3} << 30;
  const struct {
    const char* name;
    DWORD format;
    std::vector<uint8_t> bytes;
  } cases[] = {{"huge.wav", SoundObject::kFormatWave, MakeWave(Tone(4410), 1, kRate, 0x7FFFFF00)},
               {"huge.ogg", SoundObject::kFormatOgg, EncodeOgg(Tone(4410), 1)}};
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.Write(c.name, c.bytes);
    ASSERT_EQ(Add()->Create(0, path.c_str(), c.format, false, false), S_OK) << c.name;
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(huge)), 0) << c.name;
    SoundObject* sound = Add();
    const size_t mark = LogMark();
    EXPECT_EQ(sound->Create(0, path.c_str(), c.format, false, false), E_FAIL) << c.name;
    EXPECT_EQ(sound->GetBuffer(), nullptr) << c.name;
    const std::string log = LogSince(mark);
    EXPECT_TRUE(Contains(log, path + " has " + std::to_string(huge) +
                                  " bytes, more than the 536870912 any sound of the program can have; it is not read\n"))
        << c.name << ": " << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }
}

TEST_F(SoundObjectTest, VolumeRangeAndMute) {
  SoundObject* sound = MakeTone(4410, false);
  ASSERT_EQ(sound->PlayBuffer(true), S_OK);
  const double full = Rms(Measure(4410), 0);
  ASSERT_GT(full, 0.1);

  struct Case {
    DWORD minimum, maximum, percent;
    LONG millibels;
  };
  const Case cases[] = {{0, 100, 50, -1505}, {0, 50, 100, -1505}, {0, 40, 50, PercentToMillibels(20)},
                        {20, 60, 50, PercentToMillibels(40)}, {0, 100, 0, -10000}};
  for (const Case& c : cases) {
    sound->SetVolumeRange(c.minimum, c.maximum);
    ASSERT_EQ(sound->SetVolume(c.percent), DS_OK);
    LONG sent = 1;
    ASSERT_EQ(sound->GetBuffer()->GetVolume(&sent), DS_OK);
    EXPECT_EQ(sent, c.millibels) << c.minimum << ".." << c.maximum << " at " << c.percent;
    const double expected = c.millibels == -10000 ? 0.0 : std::pow(10.0, c.millibels / 2000.0);
    EXPECT_NEAR(Rms(Measure(4410), 0) / full, expected, 1e-3);
  }
  sound->SetVolumeRange(0, 100);
  sound->SetVolume(100);
  sound->SetHalfVolumeRange();
  EXPECT_EQ(sound->GetVolume(), 50u);

  // Muted: requests are kept and sent on unmute.
  sound->SetVolumeRange(0, 100);
  sound->ToggleMute();
  EXPECT_TRUE(sound->IsMuted());
  EXPECT_EQ(sound->SetVolume(30), E_FAIL);
  EXPECT_EQ(Rms(Measure(4410), 0), 0.0);
  sound->ToggleMute();
  EXPECT_EQ(sound->GetVolume(), 30u);
  EXPECT_NEAR(Rms(Measure(4410), 0) / full, std::pow(10.0, PercentToMillibels(30) / 2000.0), 1e-3);

  // Every sound at once.
  SoundObject* other = MakeTone(4410, false, "other");
  ASSERT_EQ(other->PlayBuffer(true), S_OK);
  ASSERT_GT(Rms(Measure(4410), 0), 0.1);
  ToggleMuteAllSounds();
  EXPECT_EQ(Rms(Measure(4410), 0), 0.0);
  ToggleMuteAllSounds();
  EXPECT_GT(Rms(Measure(4410), 0), 0.1);
  EXPECT_FALSE(sound->IsMuted());
  EXPECT_FALSE(other->IsMuted());
}

TEST_F(SoundObjectTest, DistanceGivesInverseRatios) {
  SoundObject* sound = MakeTone(4410, true);
  ASSERT_EQ(sound->PlayBuffer(true), S_OK);
  auto level = [&](float d) {
    EXPECT_EQ(sound->SetObjectProperties(1.0f, D3DVECTOR{0, 0, d}, D3DVECTOR{0, 0, 0}, 1e9f), DS_OK);
    return Rms(Measure(4410), 0);
  };
  const double atOne = level(1.0f);
  ASSERT_GT(atOne, 0.05);
  for (float d : {2.0f, 4.0f, 8.0f}) EXPECT_NEAR(level(d) / atOne, 1.0 / d, 0.002) << d;

  // Engine axes in, y and z swapped for DirectSound, swapped back on reading.
  sound->SetPosition(D3DVECTOR{1, 2, 3});
  D3DVECTOR p = sound->GetPosition3D();
  EXPECT_EQ((std::vector<float>{p.x, p.y, p.z}), (std::vector<float>{1, 2, 3}));
  DS3DBUFFER raw = {};
  ASSERT_EQ(sound->GetObjectProperties(&raw), DS_OK);
  EXPECT_EQ((std::vector<float>{raw.vPosition.x, raw.vPosition.y, raw.vPosition.z}), (std::vector<float>{1, 3, 2}));
  ASSERT_EQ(sound->SetVelocity(4, 5, 6), DS_OK);
  D3DVECTOR v = sound->GetVelocity();
  EXPECT_EQ((std::vector<float>{v.x, v.y, v.z}), (std::vector<float>{4, 5, 6}));

  // A minimum distance of 0 becomes the float epsilon; distances keep the
  // position.
  ASSERT_EQ(sound->SetDistances(0.0f, 50.0f), DS_OK);
  ASSERT_EQ(sound->GetObjectProperties(&raw), DS_OK);
  EXPECT_EQ(raw.flMinDistance, FLT_EPSILON);
  EXPECT_EQ(raw.flMaxDistance, 50.0f);
  EXPECT_EQ(raw.vPosition.y, 3.0f);
  float lo = 0, hi = 0;
  sound->GetDistances(&lo, &hi);
  EXPECT_EQ(lo, FLT_EPSILON);
  EXPECT_EQ(hi, 50.0f);

  SoundObject* flat = MakeTone(100, false, "flat");
  EXPECT_EQ(flat->SetObjectProperties(1.0f, D3DVECTOR{0, 0, 2}, D3DVECTOR{0, 0, 0}, 10.0f), E_FAIL);
  EXPECT_EQ(flat->GetPlayPosition(), -1.0f);
  p = flat->GetPosition3D();
  EXPECT_EQ((std::vector<float>{p.x, p.y, p.z}), (std::vector<float>{0, 0, 0}));
}

TEST_F(SoundObjectTest, FollowsAMovingObject) {
  SoundObject* sound = MakeTone(4410, true);
  ASSERT_EQ(sound->SetObjectProperties(1.0f, D3DVECTOR{0, 0, 0}, D3DVECTOR{0, 0, 0}, 1e9f), DS_OK);
  ASSERT_EQ(sound->PlayBuffer(true), S_OK);
  FakeSceneObject object(4, 0, 0);
  FakeSceneObject elsewhere;
  sound->AttachToObject(&object);
  sound->AttachToObject(nullptr);  // ignored
  EXPECT_EQ(sound->GetAttachedObject(), &object);
  EXPECT_EQ(FindSoundForObject(&object), sound);
  EXPECT_EQ(FindSoundForObject(&elsewhere), nullptr);

  auto out = Measure(4410);
  EXPECT_GT(Rms(out, 1), 2 * Rms(out, 0)) << "on the right";
  object.MoveTo(-4, 0, 0);
  UpdateAllSounds();
  out = Measure(4410);
  EXPECT_GT(Rms(out, 0), 2 * Rms(out, 1)) << "on the left";
  // Engine y (up) is DirectSound's z, straight ahead of the listener: equal
  // on both sides, and attenuated by distance.
  object.MoveTo(0, 2, 0);
  UpdateAllSounds();
  const double atTwo = Rms(Measure(4410), 0);
  object.MoveTo(0, 8, 0);
  UpdateAllSounds();
  out = Measure(4410);
  EXPECT_NEAR(Rms(out, 0), Rms(out, 1), 1e-3);
  EXPECT_NEAR(Rms(out, 0) / atTwo, 0.25, 0.002);
  D3DVECTOR p = sound->GetPosition3D();
  EXPECT_EQ((std::vector<float>{p.x, p.y, p.z}), (std::vector<float>{0, 8, 0}));

  sound->DetachObject();
  object.MoveTo(5, 5, 5);
  UpdateAllSounds();
  EXPECT_EQ(sound->GetPosition3D().x, 0.0f);
  EXPECT_EQ(FindSoundForObject(&object), nullptr);
}

TEST_F(SoundObjectTest, PlaysOnceNTimesOrInALoop) {
  constexpr size_t kFrames = 4410;  // 0.1 s
  constexpr size_t kBlock = 400;    // one frame of the program: sounds are updated after each
  SoundObject* sound = MakeTone(kFrames, false);

  ASSERT_EQ(sound->PlayBuffer(false), S_OK);
  auto stretches = SoundStretches(RenderFrames(30, kBlock));
  ASSERT_EQ(stretches.size(), 1u);
  EXPECT_NEAR(double(stretches[0]), kFrames, 2);
  EXPECT_FALSE(sound->IsPlaying());

  ASSERT_EQ(sound->PlayBufferTimes(3), S_OK);
  stretches = SoundStretches(RenderFrames(60, kBlock));
  ASSERT_EQ(stretches.size(), 3u);
  for (size_t s : stretches) EXPECT_NEAR(double(s), kFrames, 2);
  EXPECT_FALSE(sound->IsPlaying());

  ASSERT_EQ(sound->PlayBuffer(true), S_OK);
  stretches = SoundStretches(RenderFrames(60, kBlock));
  ASSERT_EQ(stretches.size(), 1u);
  EXPECT_EQ(stretches[0] + 2 > 60 * kBlock, true) << stretches[0];
  EXPECT_TRUE(sound->IsPlaying());
  ASSERT_EQ(sound->Stop(), DS_OK);
  EXPECT_FALSE(sound->IsPlaying());
  EXPECT_EQ(Rms(RenderFrames(5, kBlock), 0), 0.0);

  // A stopped sound owes no more plays.
  ASSERT_EQ(sound->PlayBufferTimes(3), S_OK);
  RenderFrames(2, kBlock);
  ASSERT_EQ(sound->Stop(), DS_OK);
  EXPECT_EQ(Rms(RenderFrames(40, kBlock), 0), 0.0);

  // A 2-D sound that is already playing is not rewound by another play.
  ASSERT_EQ(sound->PlayBuffer(false), S_OK);
  platform::dsound::RenderLoopback(1000);
  ASSERT_EQ(sound->PlayBuffer(false), S_OK);
  DWORD cursor = 0;
  ASSERT_EQ(sound->GetBuffer()->GetCurrentPosition(&cursor, nullptr), DS_OK);
  EXPECT_EQ(cursor, 1000u * 2);
}

TEST_F(SoundObjectTest, LostBufferIsRestoredAndAudibleAgain) {
  SoundObject* sound = MakeTone(4410, false);
  ASSERT_EQ(sound->PlayBuffer(true), S_OK);
  const double full = Rms(Measure(4410), 0);
  ASSERT_TRUE(platform::dsound::LoseBuffer(sound->GetBuffer(), 3));
  EXPECT_EQ(Rms(Measure(4410), 0), 0.0);
  EXPECT_FALSE(sound->IsPlaying());

  ASSERT_EQ(sound->PlayBuffer(true), S_OK);
  EXPECT_NEAR(Rms(Measure(4410), 0), full, 1e-4);

  // A buffer that will not come back: the play gives up with a log line
  // (the waits between tries run on the test clock).
  ASSERT_TRUE(platform::dsound::LoseBuffer(sound->GetBuffer(), 1000000));
  const size_t mark = LogMark();
  EXPECT_EQ(sound->PlayBuffer(true), DSERR_BUFFERLOST);
  EXPECT_TRUE(Contains(LogSince(mark), "  SoundObject::RestoreBuffers error: Restore for tone returned DSERR_BUFFERLOST\n"));
}

TEST_F(SoundObjectTest, AttenuationSilencesAndResumesWhereTheSoundWouldBe) {
  constexpr size_t kFrames = 22050;  // 0.5 s
  FakeAttenuation attenuation;
  SetDefaultDistanceAttenuation(&attenuation);
  SoundObject* sound = MakeTone(kFrames, true);
  ASSERT_EQ(sound->SetObjectProperties(2.0f, D3DVECTOR{0, 0, 3}, D3DVECTOR{0, 0, 0}, 40.0f), DS_OK);
  // DirectSound is kept from attenuating on its own; the object keeps the
  // distances asked for and hands them to the attenuation.
  DS3DBUFFER raw = {};
  raw.dwSize = sizeof(raw);
  IDirectSound3DBuffer* b3 = nullptr;
  ASSERT_EQ(sound->GetBuffer()->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3)), S_OK);
  ASSERT_EQ(b3->GetAllParameters(&raw), DS_OK);
  b3->Release();
  EXPECT_EQ(raw.flMinDistance, FLT_MAX);
  EXPECT_EQ(raw.flMaxDistance, FLT_MAX);
  ASSERT_EQ(sound->GetObjectProperties(&raw), DS_OK);
  EXPECT_EQ(raw.flMinDistance, 2.0f);
  EXPECT_EQ(raw.flMaxDistance, 40.0f);

  struct Case {
    bool loop;
    int unheardMs;
    float resumeAt;  // seconds; < 0: the one-shot is over
  };
  const Case cases[] = {{true, 250, 0.35f}, {true, 600, 0.2f}, {false, 250, 0.35f}, {false, 450, -1.0f}};
  for (const Case& c : cases) {
    attenuation.gain = 0.5f;
    ASSERT_EQ(sound->PlayBuffer(c.loop), S_OK);
    UpdateAllSounds();
    EXPECT_FLOAT_EQ(attenuation.lastDistance, 3.0f);
    EXPECT_EQ(attenuation.lastMin, 2.0f);
    LONG sent = 0;
    ASSERT_EQ(sound->GetBuffer()->GetVolume(&sent), DS_OK);
    EXPECT_EQ(sent, PercentToMillibels(50));  // the volume times the gain
    platform::dsound::RenderLoopback(kFrames / 5);  // 0.1 s heard

    attenuation.gain = 0.0f;
    UpdateAllSounds();
    EXPECT_TRUE(sound->IsPlaying()) << "a silenced sound counts as playing";
    EXPECT_EQ(Rms(Measure(2000), 0), 0.0);
    m_clock->clock().AdvanceMilliseconds(c.unheardMs);

    attenuation.gain = 1.0f;
    UpdateAllSounds();
    if (c.resumeAt < 0) {
      EXPECT_FALSE(sound->IsPlaying());
      EXPECT_EQ(Rms(Measure(4000), 0), 0.0);
    } else {
      EXPECT_NEAR(sound->GetPlayPosition(), c.resumeAt, 1e-4) << c.loop << " " << c.unheardMs;
      EXPECT_TRUE(sound->IsPlaying());
      EXPECT_GT(Rms(Measure(2000), 0), 0.01);
    }
    ASSERT_EQ(sound->Stop(), DS_OK);
  }

  // An ended one-shot does not come back when it is heard again.
  attenuation.gain = 1.0f;
  ASSERT_EQ(sound->PlayBuffer(false), S_OK);
  platform::dsound::RenderLoopback(kFrames + 1000);
  attenuation.gain = 0.0f;
  UpdateAllSounds();
  attenuation.gain = 1.0f;
  UpdateAllSounds();
  EXPECT_FALSE(sound->IsPlaying());
  EXPECT_EQ(Rms(Measure(4000), 0), 0.0);
}

TEST_F(SoundObjectTest, DestroyedSoundsLeaveTheList) {
  const size_t before = GetSoundObjects().size();
  SoundObject* first = MakeTone(100, true, "first");
  auto middle = std::make_unique<SoundObject>();
  SoundObject* last = MakeTone(100, true, "last");
  FakeSceneObject object(1, 2, 3);
  middle->AttachToObject(&object);
  ASSERT_EQ(GetSoundObjects().size(), before + 3);
  middle.reset();
  ASSERT_EQ(GetSoundObjects().size(), before + 2);
  EXPECT_EQ(GetSoundObjects()[before], first);
  EXPECT_EQ(GetSoundObjects()[before + 1], last);
  EXPECT_EQ(FindSoundForObject(&object), nullptr);
  UpdateAllSounds();
  ToggleMuteAllSounds();
  ToggleMuteAllSounds();

  // Positions are sent again unscaled; the scale is for the caller.
  first->SetPosition(D3DVECTOR{1, 2, 3});
  SetSoundPositionScale(2.0f);
  const D3DVECTOR p = first->GetPosition3D();
  EXPECT_EQ((std::vector<float>{p.x, p.y, p.z}), (std::vector<float>{1, 2, 3}));
  const D3DVECTOR scaled = ScaleBySoundPositionScale(D3DVECTOR{1, 2, 3});
  EXPECT_EQ((std::vector<float>{scaled.x, scaled.y, scaled.z}), (std::vector<float>{2, 4, 6}));
  SetSoundPositionScale(1.0f);
}

TEST_F(SoundObjectTest, FrequencyIsClampedToTheDevice) {
  SetResourceBytes(kWaveResourceId, MakeWave(Tone(4410), 1));
  SoundObject* sound = Add();
  ASSERT_EQ(sound->Create(kWaveResourceId, "pitch", SoundObject::kFormatWave, false, true), S_OK);
  struct Case {
    DWORD asked, set;
  };
  for (const Case& c : {Case{22050, 22050}, Case{10, 100}, Case{1000000, 200000}}) {
    ASSERT_EQ(sound->SetFrequency(c.asked), DS_OK);
    EXPECT_EQ(sound->GetFrequency(), c.set);
  }
  EXPECT_EQ(sound->GetInitialFrequency(), 44100u);
  EXPECT_EQ(MakeTone(100, false, "fixed")->SetFrequency(22050), DSERR_CONTROLUNAVAIL);
  DSBCAPS caps = {};
  sound->GetBufferCaps(&caps);
  EXPECT_EQ(caps.dwBufferBytes, 4410u * 2);
  EXPECT_TRUE(caps.dwFlags & DSBCAPS_CTRLFREQUENCY);
  EXPECT_TRUE(caps.dwFlags & DSBCAPS_GLOBALFOCUS);
}

}  // namespace
