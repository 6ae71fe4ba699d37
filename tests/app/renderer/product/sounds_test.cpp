// The application's sounds through the audio layer's loopback device (so they
// run on every machine, with or without a sound card): a failing sound
// device, sound effects off with the music on, the scene's metre markers,
// the first sound primed inaudibly, and the music play list read through the
// shared play-list rule.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BrasmoreQuellinApp.h"
#include "ProductTitle.h"
#include "Scene.h"
#include "SettingsRecord.h"
#include "SoundObject.h"
#include "Sound/MusicPlayer.h"
#include "Utils/Log.h"
#include "Utils/Node.h"
#include "Utils/Timer.h"
#include "graphics_fixture.h"
#include "platform/audio.h"
#include "scene_pack_fixture.h"

namespace {

class SoundApp : public CBrasmoreQuellinApp {
 public:
  SoundApp() : CBrasmoreQuellinApp("/s") {}
  void Use(IDirect3DDevice9* device) {
    m_pd3dDevice = device;
    m_fSceneAspect = 4.0f / 3.0f;
    m_PresentParams.BackBufferFormat = D3DFMT_X8R8G8B8;
  }
  void Release() {
    DeleteSounds();
    DeleteSceneResources();
    DeleteMainScene();
    m_pd3dDevice = nullptr;
  }
  Node& Settings() { return m_Settings; }
  using CBrasmoreQuellinApp::m_bMusicOn;
  using CBrasmoreQuellinApp::m_bSoundsOn;
  using CBrasmoreQuellinApp::m_pMusicPlayer;
  using CBrasmoreQuellinApp::m_Sounds;
};

class SoundsTest : public gfxtest::GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    SetClockMode(1);
    ASSERT_TRUE(platform::dsound::UseLoopbackDevice(44100));
    char folder[] = "/tmp/bq_product_sounds_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    setenv("BQ_REGISTRY_DIR", (folder_ / "registry").c_str(), 1);
    ScenePack::Scene pack = scenepack::BuildSmallPack();
    // The two metre markers, 2.5 units apart.
    scenepack::AddSquareObject(pack, "Dummy_meter01", "White", scenepack::Translation(0, 0, -5), 0.1f);
    scenepack::AddSquareObject(pack, "Dummy_meter02", "White", scenepack::Translation(2.5f, 0, -5), 0.1f);
    storage_.Add("brasmore.sss", pack);
    app_->Use(device_);
  }
  void TearDown() override {
    app_->Release();
    app_.reset();
    platform::dsound::ClearInjectedFailures();
    platform::dsound::UseDefaultDevice();
    unsetenv("BQ_REGISTRY_DIR");
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    SetClockMode(0);
    GraphicsTest::TearDown();
  }
  void Load(int disableSound, int disableMusic) {
    app_->Settings()["DisableSound"] = disableSound;
    app_->Settings()["DisableMusic"] = disableMusic;
    ASSERT_EQ(app_->LoadScene(), 0);
    app_->InitSounds();
  }

  std::filesystem::path folder_;
  scenepack::PackStorage storage_;
  std::unique_ptr<SoundApp> app_ = std::make_unique<SoundApp>();
};

TEST_F(SoundsTest, AFailingSoundDeviceTurnsSoundAndMusicOff) {
  platform::dsound::InjectFailure("DirectSoundCreate8", E_FAIL, 2);
  const size_t mark = GetProgramLog()->GetText().size();
  Load(0, 0);
  const std::string log = GetProgramLog()->GetText().substr(mark);
  EXPECT_FALSE(app_->m_bSoundsOn);
  EXPECT_FALSE(app_->m_bMusicOn);
  EXPECT_EQ(app_->Settings()["DisableSound"].GetInt(), 1);
  EXPECT_EQ(app_->Settings()["DisableMusic"].GetInt(), 1);
  size_t warnings = 0;
  for (size_t at = log.find("Warning: DirectSound init failed!\n"); at != std::string::npos;
       at = log.find("Warning: DirectSound init failed!\n", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 2u);
  EXPECT_TRUE(app_->m_Sounds.empty());
  EXPECT_NE(app_->m_pMusicPlayer, nullptr);  // made also when music is off
}

TEST_F(SoundsTest, MusicPlaysWithTheSoundEffectsOff) {
  Load(1, 0);
  EXPECT_FALSE(app_->m_bSoundsOn);
  EXPECT_TRUE(app_->m_bMusicOn);
  EXPECT_TRUE(app_->m_Sounds.empty());
}

TEST_F(SoundsTest, MarkersScaleTheWorldAndTheFirstSoundIsPrimedSilently) {
  app_->Settings()["SoundsVolumePercentage"] = 70;
  // The one play the priming makes fails here; a later play works.
  platform::dsound::InjectFailure("Play", DSERR_BUFFERLOST, 1);
  const size_t mark = GetProgramLog()->GetText().size();
  Load(0, 1);
  const std::string log = GetProgramLog()->GetText().substr(mark);
  ASSERT_TRUE(app_->m_bSoundsOn);
  EXPECT_NE(log.find(" SetDistanceFactor: 0.400000\n"), std::string::npos) << log;
  // The fire loop, the first sound: played once silently, stopped at its
  // start, and back at the sounds' volume.
  ASSERT_FALSE(app_->m_Sounds.empty());
  SoundObject* first = app_->m_Sounds.front();
  ASSERT_NE(first->GetBuffer(), nullptr);
  EXPECT_FALSE(first->IsPlaying());
  DWORD play = 1, write = 1;
  ASSERT_EQ(first->GetBuffer()->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(first->GetVolume(), 70u);
  first->PlayBuffer(false);
  EXPECT_TRUE(first->IsPlaying()) << "the first sound was not primed";
}

TEST_F(SoundsTest, ThePlayListFollowsTheSharedRule) {
  // An Ogg track named with '\', and a FIFO that must not be opened.
  const std::filesystem::path music = folder_ / "Music";
  std::filesystem::create_directories(music);
  std::filesystem::copy_file(std::string(BQ_CONTENT_DIR) + "/fire_loop01.ogg", music / "loop.ogg");
  const std::filesystem::path fifo = music / "pipe.mp3";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string windowsStyle = (music / "loop.ogg").string();
  for (char& c : windowsStyle)
    if (c == '/') c = '\\';
  const std::string list = "# music\n" + windowsStyle + "\n\n" + fifo.string() + "\n";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, settings::SettingsKey(kScreensaverTitle).c_str(), 0, nullptr, 0,
                            KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, "PlayList", 0, REG_SZ, reinterpret_cast<const BYTE*>(list.c_str()),
                 static_cast<DWORD>(list.size() + 1));
  RegCloseKey(key);
  const size_t mark = GetProgramLog()->GetText().size();
  Load(1, 0);
  const std::string log = GetProgramLog()->GetText().substr(mark);
  ASSERT_NE(app_->m_pMusicPlayer, nullptr);
  EXPECT_EQ(app_->m_pMusicPlayer->GetTrackCount(), 1);
  EXPECT_NE(log.find("Play list entry " + fifo.string() + " is not a regular file; it is skipped\n"),
            std::string::npos)
      << log;
}

// The process's open file descriptors.
size_t OpenDescriptors() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += !entry.path().empty();
  return n;
}

// A user's music library as the play list: 10,000 Ogg tracks are set up as
// cheaply as two (no track's file is opened, nothing is said of them), and
// the music plays them in turn, one open at a time.
TEST_F(SoundsTest, ALibraryOfTracksIsSetUpAsCheaplyAsTwo) {
  const std::filesystem::path music = folder_ / "Music";
  std::filesystem::create_directories(music);
  std::vector<std::string> tracks;
  for (int i = 0; i < 10000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "track%05d.ogg", i);
    tracks.push_back((music / name).string());
    if (i == 0) {
      std::filesystem::copy_file(std::string(BQ_CONTENT_DIR) + "/fire_loop01.ogg", tracks[0]);
    } else {
      std::filesystem::create_hard_link(tracks[0], tracks.back());
    }
  }
  auto load = [&](size_t count) {
    std::string list;
    for (size_t i = 0; i < count; ++i) list += tracks[i] + "\n";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, settings::SettingsKey(kScreensaverTitle).c_str(), 0, nullptr, 0,
                              KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "PlayList", 0, REG_SZ, reinterpret_cast<const BYTE*>(list.c_str()),
                   static_cast<DWORD>(list.size() + 1));
    RegCloseKey(key);
    app_->Release();
    app_ = std::make_unique<SoundApp>();
    app_->Use(device_);
    Load(1, 0);
    ASSERT_NE(app_->m_pMusicPlayer, nullptr);
    ASSERT_EQ(app_->m_pMusicPlayer->GetTrackCount(), static_cast<int>(count));
  };
  load(2);  // whatever the first set-up opens for good
  load(2);
  const size_t withTwo = OpenDescriptors();
  const size_t mark = GetProgramLog()->GetText().size();
  load(tracks.size());
  EXPECT_LE(OpenDescriptors(), withTwo);
  const std::string log = GetProgramLog()->GetText().substr(mark);
  EXPECT_EQ(log.find("CMusicPlayer"), std::string::npos) << log.substr(0, 2000);

  CMusicPlayer& player = *app_->m_pMusicPlayer;
  player.Play(false, false);
  EXPECT_TRUE(player.GetTrack(0)->IsPlaying());
  for (int i = 1; i < 300; ++i) {  // past the sources the output has
    player.Next(false, false);
    ASSERT_TRUE(player.GetTrack(i)->IsPlaying()) << i;
    ASSERT_FALSE(player.GetTrack(i - 1)->IsOpen()) << i;
  }
  EXPECT_LE(OpenDescriptors(), withTwo + 1);
}

}  // namespace
