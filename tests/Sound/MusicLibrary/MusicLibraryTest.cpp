// The music player over stand-ins of the optional music library: loading
// from the install folder only, the set-up's log lines and fallbacks, tracks
// offered to the library first, playing, volume and the one library mute.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "MusicPlayer.h"
#include "MusicTestUtil.h"

namespace {

namespace fs = std::filesystem;

struct ManualClock : CTimer {
  double GetTime() override { return time; }
  double time = 0.0;
};

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

const std::string& Install() {
  static const std::string folder = platform::InstallDir();
  return folder;
}
std::string LibraryFile() { return Install() + "/libbass.so"; }
const char* const kPlugins[] = {"libbasswma.so", "libbassmidi.so", "libbassflac.so", "libbass_aac.so"};

// Runs the scope in another working folder.
struct ScopedWorkingFolder {
  explicit ScopedWorkingFolder(const std::string& folder) : saved(fs::current_path()) { fs::current_path(folder); }
  ~ScopedWorkingFolder() { fs::current_path(saved); }
  fs::path saved;
};

class MusicLibraryTest : public musictest::MusicTest {
 protected:
  void SetUp() override {
    // The install folder's library file belongs to one test at a time, in
    // whichever process the test runs.
    m_lockFd = open((Install() + "/library.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(m_lockFd, 0);
    ASSERT_EQ(flock(m_lockFd, LOCK_EX), 0);
    RemoveInstalledFiles();
    MusicTest::SetUp();
  }
  void TearDown() override {
    MusicTest::TearDown();  // releases the player first
    if (m_control) FreeLibrary(m_control);
    RemoveInstalledFiles();
    if (m_lockFd >= 0) close(m_lockFd);
  }
  void ReleaseSounds() override { m_player.reset(); }

  static void RemoveInstalledFiles() {
    std::error_code ec;
    fs::remove(LibraryFile(), ec);
    for (const char* plugin : kPlugins) fs::remove(Install() + "/" + plugin, ec);
  }

  // Places a variant of the stand-in as the library and loads it for the
  // test's own control calls (the player gets the same module).
  void InstallLibrary(const char* variant) {
    const std::string temporary = LibraryFile() + ".new";
    fs::copy_file(std::string(BQ_STANDIN_DIR) + "/" + variant + "/libbass.so", temporary,
                  fs::copy_options::overwrite_existing);
    fs::rename(temporary, LibraryFile());  // never rewrite a file that may be mapped
    m_control = LoadLibraryA(LibraryFile().c_str());
    ASSERT_NE(m_control, nullptr);
    Control<void()>("StandIn_Reset")();
  }
  template <class F>
  F* Control(const char* name) {
    auto* f = reinterpret_cast<F*>(GetProcAddress(m_control, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  void Advance(double seconds) { Control<void(double)>("StandIn_Advance")(seconds); }
  DWORD LibraryVolume() { return g_MusicLibrary.BASS_GetConfig(BASS_CONFIG_GVOL_STREAM); }

  CMusicPlayer& MakePlayer() {
    m_player = std::make_unique<CMusicPlayer>(&m_clock);
    return *m_player;
  }
  std::string Tone(const std::string& name, double seconds) {
    return m_dir.Write(name, Bytes("TONE " + std::to_string(seconds)));
  }
  std::string Wav(const std::string& name, double seconds) {
    return m_dir.Write(name, soundtest::MakeWave(soundtest::Tone(size_t(seconds * 44100), 2, 1000.0, 0.5), 2));
  }

  int m_lockFd = -1;
  HMODULE m_control = nullptr;
  ManualClock m_clock;
  std::unique_ptr<CMusicPlayer> m_player;
};

TEST_F(MusicLibraryTest, LoadsFromTheInstallFolderWithItsPlugins) {
  InstallLibrary("full");
  std::ofstream(Install() + "/libbassflac.so").put('\0');
  const size_t mark = soundtest::LogMark();
  CMusicPlayer& player = MakePlayer();
  ASSERT_TRUE(player.IsMusicLibraryUsable());
  EXPECT_EQ(Control<int()>("StandIn_InitDevice")(), -1);
  EXPECT_EQ(Control<DWORD()>("StandIn_InitFrequency")(), 44100u);
  ASSERT_EQ(Control<int()>("StandIn_PluginCount")(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Control<const char*(int)>("StandIn_Plugin")(i), Install() + "/" + kPlugins[i]);
  const std::string log = soundtest::LogSince(mark);
  EXPECT_NE(log.find("Using bass library 2041100\n"), std::string::npos) << log;
  for (const char* missing : {"basswma.dll", "bassmidi.dll", "bass_aac.dll"}) {
    EXPECT_NE(log.find(std::string("Bass: FAILED to load ") + missing + " with error: 2!\n"), std::string::npos)
        << log;
  }
  EXPECT_EQ(log.find("bassflac.dll"), std::string::npos) << log;
  player.Release();
  EXPECT_EQ(Control<int()>("StandIn_IsInitialised")(), 0);
}

// A library anywhere but the install folder (here: the working folder) is
// never loaded; every track then plays through its own kind.
TEST_F(MusicLibraryTest, WithoutTheLibraryTracksUseTheirOwnKind) {
  ScopedWorkingFolder cwd(fs::path(Wav("a.wav", 0.2)).parent_path().string());
  fs::copy_file(std::string(BQ_STANDIN_DIR) + "/full/libbass.so", "libbass.so");
  fs::copy_file(std::string(BQ_STANDIN_DIR) + "/full/libbass.so", "bass.dll");
  const size_t mark = soundtest::LogMark();
  CMusicPlayer& player = MakePlayer();
  EXPECT_FALSE(player.IsMusicLibraryUsable());
  EXPECT_NE(soundtest::LogSince(mark).find("Loading bass library FAILED!\n"), std::string::npos);
  ASSERT_TRUE(player.AddTrack("a.wav", CMusicPlayer::kKindDirectShow, 0, 100));
  EXPECT_EQ(player.GetTrack(0)->GetBassStream(), 0u);
  player.Play(false, false);
  EXPECT_TRUE(player.GetTrack(0)->IsPlaying());
}

TEST_F(MusicLibraryTest, UnusableLibraryIsLoggedAndLeftAside) {
  struct Case {
    const char* variant;
    int initError;
    bool usable;
    const char* logged;
  };
  const Case cases[] = {
      {"no_length", 0, false, "Can't use bass library 2041100\n"},
      {"full", 8, false, "Bass init FAILED with error: 8!\n"},
      {"minimal", 0, true, "Bass: no BASS_PluginLoad function found!\n"},
  };
  const std::string wav = Wav("b.wav", 0.2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    InstallLibrary(c.variant);
    Control<void(int)>("StandIn_FailInit")(c.initError);
    const size_t mark = soundtest::LogMark();
    CMusicPlayer& player = MakePlayer();
    EXPECT_EQ(player.IsMusicLibraryUsable(), c.usable);
    EXPECT_NE(soundtest::LogSince(mark).find(c.logged), std::string::npos) << soundtest::LogSince(mark);
    // The file is not one the library takes: it plays through its own kind.
    ASSERT_TRUE(player.AddTrack(wav, CMusicPlayer::kKindDirectShow, 0, 100));
    player.Play(false, false);
    EXPECT_TRUE(player.GetTrack(0)->IsPlaying());
    EXPECT_EQ(player.GetTrack(0)->GetBassStream(), 0u);
    if (c.usable) {
      // Without the error entry point the error code reads as 0.
      EXPECT_NE(soundtest::LogSince(mark).find("BASS_StreamCreateFile FAILED with error: 0!\n"), std::string::npos);
    }
    m_player.reset();
    FreeLibrary(m_control);
    m_control = nullptr;
  }
}

// Each track is offered to the library when it is about to play.
TEST_F(MusicLibraryTest, TracksAreOfferedToTheLibraryFirst) {
  InstallLibrary("full");
  CMusicPlayer& player = MakePlayer();
  ASSERT_TRUE(player.IsMusicLibraryUsable());
  auto fromMemory = Control<int(DWORD)>("StandIn_FromMemory");
  const size_t mark = soundtest::LogMark();

  // A file the library plays, named the Windows way.
  const std::string tone = Tone("Evening.tone", 2.0);
  std::string windowsStyle = tone.substr(0, tone.rfind('/')) + "\\EVENING.TONE";
  ASSERT_TRUE(player.AddTrack(windowsStyle, CMusicPlayer::kKindDirectShow, 0, 100));
  // A file the library refuses falls back to its kind; a missing one is
  // left out before the library sees it.
  ASSERT_TRUE(player.AddTrack(Wav("c.wav", 0.2), CMusicPlayer::kKindDirectShow, 0, 100));
  const std::string missing = m_dir.Write("x", {}) + ".missing";
  EXPECT_FALSE(player.AddTrack(missing, CMusicPlayer::kKindDirectShow, 0, 100));
  // A resource by id streams from the program's memory.
  soundtest::SetResourceBytes(soundtest::kOggResourceId, Bytes("TONE 1.5"));
  ASSERT_TRUE(player.AddTrack("", soundtest::kOggResourceId, CMusicPlayer::kKindOgg, 0, 100));
  // A resource the library refuses is tried as a file of its name next.
  soundtest::SetResourceBytes(soundtest::kOggResourceName, Bytes("not a tone"));
  ScopedWorkingFolder cwd(fs::path(tone).parent_path().string());
  m_dir.Write(soundtest::kOggResourceName, Bytes("TONE 0.5"));
  ASSERT_TRUE(player.AddTrack(soundtest::kOggResourceName, CMusicPlayer::kKindOgg, 0, 100));
  ASSERT_EQ(player.GetTrackCount(), 4);
  // Nothing is opened before a track plays.
  EXPECT_EQ(Control<int()>("StandIn_LiveStreams")(), 0);

  player.Play(false, false);
  EXPECT_NE(player.GetTrack(0)->GetBassStream(), 0u);
  EXPECT_FALSE(fromMemory(player.GetTrack(0)->GetBassStream()));
  player.Next(false, false);
  EXPECT_TRUE(player.GetTrack(1)->IsPlaying());
  EXPECT_EQ(player.GetTrack(1)->GetBassStream(), 0u);
  player.Next(false, false);
  EXPECT_TRUE(fromMemory(player.GetTrack(2)->GetBassStream()));
  EXPECT_FLOAT_EQ(player.GetTrack(2)->GetDuration(), 1.5f);
  player.Next(false, false);
  EXPECT_NE(player.GetTrack(3)->GetBassStream(), 0u);
  EXPECT_FALSE(fromMemory(player.GetTrack(3)->GetBassStream()));
  EXPECT_FLOAT_EQ(player.GetTrack(3)->GetDuration(), 0.5f);
  // One stream at a time.
  EXPECT_EQ(Control<int()>("StandIn_LiveStreams")(), 1);
  const std::string log = soundtest::LogSince(mark);
  EXPECT_NE(log.find("BASS_StreamCreateFile FAILED with error: 41!\n"), std::string::npos) << log;
  EXPECT_NE(log.find("CMusicPlayer::AddTrack: " + missing + " can't be played, left out\n"), std::string::npos)
      << log;

  player.Release();
  EXPECT_EQ(Control<int()>("StandIn_LiveStreams")(), 0);
}

TEST_F(MusicLibraryTest, PlaysTheListInTurnAndLoops) {
  InstallLibrary("full");
  CMusicPlayer& player = MakePlayer();
  ASSERT_TRUE(player.AddTrack(Tone("a.tone", 1.0), CMusicPlayer::kKindDirectShow, 0, 100));
  ASSERT_TRUE(player.AddTrack(Tone("b.tone", 1.0), CMusicPlayer::kKindDirectShow, 0, 100));
  CMusicTrack* first = player.GetTrack(0);
  player.Play(false, false);
  EXPECT_EQ(player.GetPlayingIndex(), 0);
  EXPECT_TRUE(first->IsPlaying());
  Advance(0.5);
  EXPECT_FLOAT_EQ(first->GetPosition(), 0.5f);
  EXPECT_FLOAT_EQ(first->GetDuration(), 1.0f);
  player.Update();
  EXPECT_EQ(player.GetPlayingIndex(), 0);
  Advance(0.6);  // the first track has ended
  player.Update();
  player.Update();
  EXPECT_EQ(player.GetPlayingIndex(), 1);
  EXPECT_FALSE(first->IsPlaying());
  EXPECT_TRUE(player.GetTrack(1)->IsPlaying());
  EXPECT_FLOAT_EQ(player.GetTrack(1)->GetPosition(), 0.0f);  // started from its beginning

  // A looping track plays on past its end.
  player.Play(true, false);
  player.Update();
  Advance(2.5);
  player.Update();
  EXPECT_TRUE(player.GetTrack(1)->IsPlaying());
  EXPECT_NEAR(player.GetTrack(1)->GetPosition(), 0.5, 1e-3);
}

// The library's volume is one setting for all its streams: one mute for the
// whole player, which two library tracks must not undo between them.
TEST_F(MusicLibraryTest, VolumeMapsIntoTheRangeAndOneMuteHoldsForTheLibrary) {
  InstallLibrary("full");
  CMusicPlayer& player = MakePlayer();
  ASSERT_TRUE(player.AddTrack(Tone("a.tone", 5.0), CMusicPlayer::kKindDirectShow, 20, 80));
  ASSERT_TRUE(player.AddTrack(Tone("b.tone", 5.0), CMusicPlayer::kKindDirectShow, 20, 80));
  ASSERT_TRUE(player.AddTrack(Wav("c.wav", 1.0), CMusicPlayer::kKindDirectShow, 0, 100));
  player.Play(false, false);
  EXPECT_EQ(LibraryVolume(), 8000u);  // volume B 100 in the range 20..80
  player.SetVolume(50);
  EXPECT_EQ(LibraryVolume(), 5000u);
  player.ToggleMute();
  EXPECT_EQ(LibraryVolume(), 0u);
  EXPECT_TRUE(player.GetMusicLibraryMute().muted);
  player.SetVolume(100);  // kept for later while muted
  EXPECT_EQ(LibraryVolume(), 0u);
  player.ToggleMute();
  EXPECT_EQ(LibraryVolume(), 8000u);
  EXPECT_FALSE(player.GetMusicLibraryMute().muted);
}

}  // namespace
