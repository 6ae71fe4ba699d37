// The sound device and listener on the loopback output: set-up with its log,
// failures of each step, the listener record and the volume scale.
#include <gtest/gtest.h>
#include <platform/audio.h>

#include <string>

#include "SoundDevice.h"
#include "SoundObject.h"
#include "TestSounds.h"

using namespace soundtest;

namespace {

// Each case is checked both ways: percent to millibels, then those millibels back to percent. 0
// and 1 percent both give -10000, which comes back as 0, so 1 does not survive the round trip.
// Percentages above 100 give 0 mB and come back as 100.
TEST(VolumeScale, PercentAndMillibelsBothWays) {
  struct Case {
    DWORD percent;
    LONG millibels;
    DWORD back;
  };
  const Case cases[] = {{0, -10000, 0}, {1, -10000, 0}, {2, -8495, 2},   {50, -1505, 50},
                        {100, 0, 100},  {101, 0, 100},  {250, 0, 100}};  // above 100 is full volume
  for (const Case& c : cases) {
    EXPECT_EQ(PercentToMillibels(c.percent), c.millibels) << c.percent;
    EXPECT_EQ(MillibelsToPercent(c.millibels), c.back) << c.millibels;
  }
  // Values below -10000 mB still come back as 0 percent rather than going out of range.
  EXPECT_EQ(MillibelsToPercent(-20000), 0u);
}

using SoundDeviceTest = LoopbackSoundTest;

// Init on the loopback device must log the device name, its capabilities and the speaker text with
// no error line. It must also leave a 44.1 kHz, 16-bit stereo primary format.
TEST_F(SoundDeviceTest, InitLogsTheDeviceAndSetsThePrimaryFormat) {
  const size_t mark = LogMark();
  ASSERT_EQ(InitDirectSound(nullptr), S_OK);
  ASSERT_NE(g_pDS, nullptr);
  ASSERT_NE(g_pDSBPrimary, nullptr);
  ASSERT_NE(g_pDSListener, nullptr);
  EXPECT_EQ(GetDirectSound(), g_pDS);
  // Reading the log from the mark keeps earlier output from satisfying or breaking these checks.
  const std::string log = LogSince(mark);
  for (const char* line : {" Sound device: Primary Sound Driver\n", " Sound device parameters:\n",
                           "  supports primary sound buffers with 16-bit samples\n",
                           "  supports stereo primary buffers\n", "  supports sample rates from 100 Hz to 200000 Hz\n",
                           "  maximum number of static 3-D buffers 0\n",
                           "The audio is played through stereo speakers.\n"}) {
    EXPECT_TRUE(Contains(log, line)) << line;
  }
  EXPECT_FALSE(Contains(log, "error"));
  WAVEFORMATEX f = {};
  ASSERT_EQ(g_pDSBPrimary->GetFormat(&f, sizeof(f), nullptr), DS_OK);
  EXPECT_EQ(f.nChannels, 2);
  EXPECT_EQ(f.nSamplesPerSec, 44100u);
  EXPECT_EQ(f.wBitsPerSample, 16);
  EXPECT_EQ(GetSoundDeviceCaps().dwMaxSecondarySampleRate, 200000u);

  // Release logs its three lines every time, and only releases what exists.
  for (int round = 0; round < 2; ++round) {
    const size_t before = LogMark();
    EXPECT_EQ(ReleaseDirectSound(), 0);
    const std::string log = LogSince(before);
    const size_t primary = log.find(" Release g_pDSBPrimary\n");
    const size_t listener = log.find(" Release g_pDSListener\n");
    const size_t device = log.find(" Release g_pDS\n");
    // npos is the largest size_t, so the chained "<" comparisons fail whenever an earlier line is
    // missing. Together with the device check, this requires all three lines in the order primary,
    // listener, device.
    EXPECT_TRUE(primary < listener && listener < device && device != std::string::npos) << log;
    EXPECT_EQ(g_pDS, nullptr);
    EXPECT_EQ(g_pDSBPrimary, nullptr);
    EXPECT_EQ(g_pDSListener, nullptr);
  }
  // After two releases the loopback output must be closed, so release also ends the platform
  // device.
  EXPECT_FALSE(platform::dsound::IsLoopbackOpen());
}

// Each case injects a failure into one platform operation and checks what InitDirectSound returns.
// It also checks that the log line ends with the name DXGetErrorStringA gives that error.
TEST_F(SoundDeviceTest, EachFailingStepIsLoggedAndReturned) {
  struct Case {
    const char* operation;
    int times;
    HRESULT expected;  // what InitDirectSound returns
    const char* line;  // followed by the error name
  };
  const HRESULT kFault = DSERR_ALLOCATED;
  // CreateSoundBuffer is failed for two calls, while every other operation is failed for one.
  const Case cases[] = {
      {"DirectSoundCreate8", 1, kFault, "  InitDirectSound error: DirectSoundCreate8 returned "},
      {"SetCooperativeLevel", 1, kFault, "  InitDirectSound error: SetCooperativeLevel returned "},
      {"CreateSoundBuffer", 2, kFault, "  InitDirectSound error: CreateSoundBuffer returned "},
      {"QueryInterface", 1, kFault, "  InitDirectSound error: QueryInterface( IID_IDirectSound3DListener8 ) returned "},
      {"SetFormat", 1, kFault, "  InitDirectSound error: SetFormat returned "},
      // Only logged: the device works without them.
      {"GetCaps", 1, S_OK, "  GetSoundDeviceBufferCaps error: GetCaps returned "},
      {"GetSpeakerConfig", 1, S_OK, "  GetSoundDeviceSpeakerConfig error: GetSpeakerConfig returned "},
  };
  for (const Case& c : cases) {
    platform::dsound::InjectFailure(c.operation, kFault, c.times);
    const size_t mark = LogMark();
    EXPECT_EQ(InitDirectSound(nullptr), c.expected) << c.operation;
    const std::string log = LogSince(mark);
    EXPECT_TRUE(Contains(log, std::string(c.line) + DXGetErrorStringA(kFault) + "\n")) << c.operation << ":\n" << log;
    // Only the speaker-configuration failure also logs the text used when no configuration is
    // known.
    if (std::string(c.operation) == "GetSpeakerConfig") {
      EXPECT_TRUE(Contains(log, "unknown speaker config\n"));
    }
    // Releasing and clearing after each case keeps an injected failure from reaching the next
    // case. The loopback must be closed even after a failed init.
    ReleaseDirectSound();
    platform::dsound::ClearInjectedFailures();
    EXPECT_FALSE(platform::dsound::IsLoopbackOpen()) << c.operation;
  }
}

// A primary buffer refused with DSERR_CONTROLUNAVAIL when volume control is asked for is logged
// once, and init still succeeds with a listener. The general CreateSoundBuffer error line must not
// appear.
TEST_F(SoundDeviceTest, PrimaryBufferWithoutVolumeControlIsRetriedOnce) {
  platform::dsound::InjectFailure("CreatePrimaryBufferWithVolume", DSERR_CONTROLUNAVAIL);
  const size_t mark = LogMark();
  ASSERT_EQ(InitDirectSound(nullptr), S_OK);
  const std::string log = LogSince(mark);
  EXPECT_TRUE(Contains(log, "  InitDirectSound error: CreateSoundBuffer with DSBCAPS_CTRLVOLUME returned "
                            "DSERR_CONTROLUNAVAIL\n"));
  EXPECT_FALSE(Contains(log, "  InitDirectSound error: CreateSoundBuffer returned"));
  ASSERT_NE(g_pDSListener, nullptr);
  ToggleMutePrimaryBuffer();  // no volume control: nothing happens, nothing breaks
  ToggleMutePrimaryBuffer();
}

// Stereo adds an arc line only at the geometry minimum (5 degrees) and maximum (180 degrees); 90
// degrees adds none. 7.1 surround gets the unknown text.
TEST_F(SoundDeviceTest, SpeakerConfigurationTexts) {
  ASSERT_EQ(InitDirectSound(nullptr), S_OK);
  struct Case {
    DWORD config;
    const char* text;
  };
  const Case cases[] = {
      {DSSPEAKER_DIRECTOUT, "The audio is passed through directly, without being configured for speakers."},
      {DSSPEAKER_HEADPHONE, "The audio is played through headphones."},
      {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_MAX),
       "The audio is played through stereo speakers.\nThe speakers are directed over an arc of 180 degrees."},
      {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_MIN),
       "The audio is played through stereo speakers.\nThe speakers are directed over an arc of 5 degrees."},
      {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 90), "The audio is played through stereo speakers.\n"},
      {DSSPEAKER_5POINT1,
       "The audio is played through a speaker arrangement of five surround speakers with a subwoofer."},
      {DSSPEAKER_7POINT1_SURROUND, "unknown speaker config"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(g_pDS->SetSpeakerConfig(c.config), DS_OK);
    EXPECT_EQ(GetSoundDeviceSpeakerConfig(), c.text) << std::hex << c.config;
  }
  ReleaseDirectSound();
  // With the device released there is nothing to ask, so the unknown text is returned.
  EXPECT_EQ(GetSoundDeviceSpeakerConfig(), "unknown speaker config");
}

TEST_F(SoundDeviceTest, ListenerRecordSwapsAxesAndKeepsTheFactors) {
  // Before init there is no listener: setters return E_FAIL and the distance factor reads 0.
  EXPECT_EQ(SetRolloffFactor(2.0f), E_FAIL);  // no listener yet
  EXPECT_EQ(GetDistanceFactor(), 0.0f);
  EXPECT_EQ(SetListenerParameters(D3DVECTOR{0, 0, 1}, D3DVECTOR{0, 1, 0}, 1.0f), E_FAIL);
  ASSERT_EQ(InitDirectSound(nullptr), S_OK);

  ASSERT_EQ(SetRolloffFactor(2.0f), DS_OK);
  ASSERT_EQ(SetDistanceFactor(0.5f), DS_OK);
  EXPECT_EQ(GetDistanceFactor(), 0.5f);
  g_vListenerPosition = D3DVECTOR{1, 2, 3};
  g_vListenerVelocity = D3DVECTOR{4, 5, 6};
  const D3DVECTOR front{0.0f, 0.6f, 0.8f};
  const D3DVECTOR top{0.0f, 0.8f, -0.6f};
  // The same vectors twice give the same orientation twice.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(SetListenerParameters(front, top, 1.5f), DS_OK);
    DS3DLISTENER l = {};
    l.dwSize = sizeof(l);
    ASSERT_EQ(g_pDSListener->GetAllParameters(&l), DS_OK);
    // Engine vectors reach the listener with y and z swapped: position (1,2,3) arrives as (1,3,2),
    // front (0,0.6,0.8) as (0,0.8,0.6) and top (0,0.8,-0.6) as (0,-0.6,0.8).
    EXPECT_EQ((std::vector<float>{l.vPosition.x, l.vPosition.y, l.vPosition.z}), (std::vector<float>{1, 3, 2}));
    EXPECT_EQ((std::vector<float>{l.vVelocity.x, l.vVelocity.y, l.vVelocity.z}), (std::vector<float>{4, 6, 5}));
    EXPECT_EQ((std::vector<float>{l.vOrientFront.x, l.vOrientFront.y, l.vOrientFront.z}),
              (std::vector<float>{0.0f, 0.8f, 0.6f}))
        << "round " << round;
    EXPECT_EQ((std::vector<float>{l.vOrientTop.x, l.vOrientTop.y, l.vOrientTop.z}),
              (std::vector<float>{0.0f, -0.6f, 0.8f}));
    EXPECT_EQ(l.flDopplerFactor, 1.5f);
    EXPECT_EQ(l.flRolloffFactor, 2.0f);
    EXPECT_EQ(l.flDistanceFactor, 0.5f);
  }
  // The swap is applied only to what is sent; g_vListenerPosition keeps engine order.
  EXPECT_EQ(g_vListenerPosition.y, 2.0f);  // the inputs are left as written
  EXPECT_EQ(GetListenerPosition().z, 3.0f);
  // Zeroing the globals keeps later tests from starting with this listener.
  g_vListenerPosition = D3DVECTOR{0, 0, 0};
  g_vListenerVelocity = D3DVECTOR{0, 0, 0};
}

TEST_F(SoundDeviceTest, MutingThePrimaryBufferSilencesEverySound) {
  ASSERT_EQ(InitDirectSound(nullptr), S_OK);
  // A one-frame wave of 4410 frames is 0.1 s; it plays looped, so every Measure call hears it.
  SetResourceBytes(kWaveResourceId, MakeWave(Tone(4410), 1));
  {
    SoundObject sound;
    ASSERT_EQ(sound.Create(kWaveResourceId, "tone", SoundObject::kFormatWave, false, false), S_OK);
    ASSERT_EQ(sound.PlayBuffer(true), S_OK);
    // An RMS above 0.1 on channel 0 confirms the tone is audible before muting.
    const double full = Rms(Measure(4410), 0);
    ASSERT_GT(full, 0.1);
    ToggleMutePrimaryBuffer();
    EXPECT_EQ(Rms(Measure(4410), 0), 0.0);
    ToggleMutePrimaryBuffer();
    // Unmuting must bring back the same level within 1e-4, so muting does not change the sound's
    // own volume.
    EXPECT_NEAR(Rms(Measure(4410), 0), full, 1e-4);
    // Released while muted, the primary volume is put back first.
    ToggleMutePrimaryBuffer();
  }
  // The scope has ended, so the sound object is destroyed before the device is released.
  const size_t mark = LogMark();
  ReleaseDirectSound();
  EXPECT_TRUE(Contains(LogSince(mark), " Release g_pDS\n"));
}

}  // namespace
