// The music player over real back ends on the loopback output: tracks in
// order with wrap, fades on a manual clock, mute, interrupting commands,
// play lists with bad entries, release with every thread joined.
#include "MusicPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "MusicTestUtil.h"

namespace {

struct ManualClock : CTimer {
  double GetTime() override { return time; }
  double time = 0.0;
};

class MusicPlayerTest : public musictest::MusicTest {
 protected:
  void ReleaseSounds() override { m_player.reset(); }

  std::string Wav(const std::string& name, double seconds) {
    return m_dir.Write(name, soundtest::MakeWave(soundtest::Tone(size_t(seconds * 44100), 2, 1000.0, 0.5), 2));
  }
  std::string Ogg(const std::string& name, double seconds, int channels = 2, int rate = 44100) {
    return musictest::WriteOggTrack(m_dir, name, seconds, channels, rate);
  }
  // Renders `seconds` of output, stepping the player after every chunk.
  musictest::Rendered Step(double seconds, const std::function<bool()>& done = [] { return false; }) {
    CMusicPlayer& p = *m_player;
    return musictest::RenderWhile(
        [&] {
          p.WaitForWorkers();
          p.Update();
        },
        done, seconds);
  }

  ManualClock m_clock;
  std::unique_ptr<CMusicPlayer> m_player = std::make_unique<CMusicPlayer>(&m_clock);
};

TEST_F(MusicPlayerTest, TracksPlayInTurnAndWrap) {
  // A stream, a media file and a low-rate mono stream.
  ASSERT_TRUE(m_player->AddTrack(Ogg("a.ogg", 0.4), CMusicPlayer::kKindOgg, 0, 100));
  ASSERT_TRUE(m_player->AddTrack(Wav("b.wav", 0.4), CMusicPlayer::kKindDirectShow, 0, 100));
  ASSERT_TRUE(m_player->AddTrack(Ogg("c.ogg", 0.4, 1, 11025), CMusicPlayer::kKindOgg, 0, 100));
  m_player->Play(false, false);
  std::vector<int> order{m_player->GetPlayingIndex()};
  Step(4.0, [&] {
    const int now = m_player->GetPlayingIndex();
    if (now != -1 && now != order.back()) order.push_back(now);
    return order.size() >= 4;
  });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 0}));
}

TEST_F(MusicPlayerTest, FadesInAndOutOnTheClock) {
  ASSERT_TRUE(m_player->AddTrack(Wav("long.wav", 4.0), CMusicPlayer::kKindDirectShow, 0, 100));
  CMusicTrack* track = m_player->GetTrack(0);
  m_player->Play(false, true);
  EXPECT_TRUE(track->IsPlaying());
  EXPECT_EQ(track->GetVolume(), 0);
  m_clock.time = 0.5;
  m_player->Update();
  EXPECT_EQ(track->GetVolume(), 50);
  m_clock.time = 1.0;
  m_player->Update();  // the fade-in has ended
  m_player->Update();
  EXPECT_EQ(track->GetVolume(), 100);
  EXPECT_EQ(m_player->GetState(), CMusicPlayer::kWaitForEnd);
  // The fade-out starts 2 s before the end of the track.
  Step(3.0, [&] { return m_player->GetState() == CMusicPlayer::kFadeOut; });
  EXPECT_NEAR(track->GetPosition(), 2.0, 0.1);
  m_clock.time += 1.0;
  m_player->Update();
  EXPECT_EQ(track->GetVolume(), 50);
  m_clock.time += 1.0;
  m_player->Update();  // fade-out ended: volume A, stop, next (the same, again)
  m_player->Update();
  EXPECT_EQ(m_player->GetPlayingIndex(), 0);
  EXPECT_EQ(track->GetVolume(), 0);
  EXPECT_EQ(m_player->GetState(), CMusicPlayer::kFadeIn);
}

TEST_F(MusicPlayerTest, PlayDuringAFadeStartsTheSequenceAgain) {
  ASSERT_TRUE(m_player->AddTrack(Wav("a.wav", 3.0), CMusicPlayer::kKindDirectShow, 0, 100));
  CMusicTrack* track = m_player->GetTrack(0);
  m_player->Play(false, true);
  m_clock.time = 0.6;
  m_player->Update();
  EXPECT_EQ(track->GetVolume(), 60);
  m_player->Play(false, true);
  EXPECT_EQ(track->GetVolume(), 0);
  EXPECT_EQ(m_player->GetState(), CMusicPlayer::kFadeIn);
  m_clock.time = 0.9;
  m_player->Update();
  EXPECT_EQ(track->GetVolume(), 30);
}

TEST_F(MusicPlayerTest, StopAndNext) {
  ASSERT_TRUE(m_player->AddTrack(Ogg("a.ogg", 2.0), CMusicPlayer::kKindOgg, 0, 100));
  ASSERT_TRUE(m_player->AddTrack(Wav("b.wav", 2.0), CMusicPlayer::kKindDirectShow, 0, 100));
  // A looping track without fades leaves the player idle: Stop does nothing.
  m_player->Play(true, false);
  EXPECT_EQ(m_player->GetState(), CMusicPlayer::kIdle);
  m_player->Stop(false);
  EXPECT_TRUE(m_player->GetTrack(0)->IsPlaying());

  m_player->Next(false, false);
  EXPECT_EQ(m_player->GetPlayingIndex(), 1);
  EXPECT_FALSE(m_player->GetTrack(0)->IsPlaying());
  EXPECT_TRUE(m_player->GetTrack(1)->IsPlaying());
  m_player->Next(false, false);  // wraps
  EXPECT_EQ(m_player->GetPlayingIndex(), 0);
  EXPECT_FALSE(m_player->GetTrack(1)->IsPlaying());

  m_player->Stop(false);
  EXPECT_EQ(m_player->GetPlayingIndex(), -1);
  EXPECT_FALSE(m_player->GetTrack(0)->IsPlaying());
}

TEST_F(MusicPlayerTest, VolumeAndMuteAreHeard) {
  ASSERT_TRUE(m_player->AddTrack(Ogg("a.ogg", 3.0), CMusicPlayer::kKindOgg, 0, 100));
  m_player->Play(true, false);
  auto level = [&] { return Step(0.2).chunkRms.back(); };
  const double full = level();
  ASSERT_GT(full, 0.1);
  m_player->SetVolume(50);
  EXPECT_NEAR(level(), full * 0.177, full * 0.05);
  m_player->ToggleMute();
  EXPECT_LT(level(), 0.001);
  m_player->SetVolume(100);
  EXPECT_LT(level(), 0.001);
  m_player->ToggleMute();
  EXPECT_NEAR(level(), full, full * 0.05);
}

// A track opens with the player's mute and volume: muted on one track, the
// next one (a stream, then a media file) plays muted until unmuted, at the
// music volume.
TEST_F(MusicPlayerTest, TheNextTrackOpensMuted) {
  ASSERT_TRUE(m_player->AddTrack(Ogg("a.ogg", 3.0), CMusicPlayer::kKindOgg, 0, 100));
  ASSERT_TRUE(m_player->AddTrack(Ogg("b.ogg", 3.0), CMusicPlayer::kKindOgg, 0, 100));
  ASSERT_TRUE(m_player->AddTrack(Wav("c.wav", 3.0), CMusicPlayer::kKindDirectShow, 0, 100));
  auto level = [&] { return Step(0.2).chunkRms.back(); };
  m_player->SetVolume(50);
  m_player->Play(false, false);
  const double half = level();
  ASSERT_GT(half, 0.01);
  m_player->ToggleMute();
  for (int next : {1, 2}) {
    SCOPED_TRACE(next);
    m_player->Next(false, false);
    ASSERT_EQ(m_player->GetPlayingIndex(), next);
    EXPECT_TRUE(m_player->GetTrack(next)->IsPlaying());
    EXPECT_LT(level(), 0.001);
  }
  m_player->ToggleMute();
  EXPECT_NEAR(level(), half, half * 0.1);
}

TEST_F(MusicPlayerTest, TrackVolumeMapsIntoItsRange) {
  struct Case {
    int minimum, maximum, percent, expected;
  };
  for (const Case& c : {Case{0, 100, 37, 37}, Case{20, 80, 50, 50}, Case{20, 80, 0, 20}, Case{20, 80, 100, 80},
                        Case{0, 50, 33, 16}}) {
    CMusicTrack track;
    track.SetVolumeRange(c.minimum, c.maximum);
    track.SetVolume(c.percent);
    EXPECT_EQ(track.GetVolume(), c.expected) << c.minimum << ".." << c.maximum << " at " << c.percent;
  }
}

TEST_F(MusicPlayerTest, PlayListWithBadEntriesPlaysWhatItCan) {
  const std::string good1 = Ogg("one.ogg", 0.3);
  const std::string good2 = Wav("two.wav", 0.3);
  const std::string upper = m_dir.Write("three.OGG", soundtest::EncodeOgg(soundtest::Tone(13230, 2), 2));
  const std::string junk = m_dir.Write("junk.ogg", std::vector<uint8_t>(4000, 3));
  const std::string text = "#EXTM3U\r\n" + good1 + "\r\nmissing.ogg\r\n" + junk + "\r\n" + std::string(3000, 'x') +
                           "\r\n" + good2 + "\r\n";
  // The over-long line ends the list; entries after it are not read. The
  // missing entry is left out; the junk one is found out when it would play.
  const std::string list = m_dir.Write("list.m3u", std::vector<uint8_t>(text.begin(), text.end()));
  EXPECT_TRUE(m_player->AddPlaylistFile(list, 0, 100));
  EXPECT_EQ(m_player->GetTrackCount(), 2);

  const std::string text2 = good2 + "\r\n" + upper + "\r\n";
  EXPECT_TRUE(m_player->AddPlaylistFile(m_dir.Write("list2.m3u", {text2.begin(), text2.end()}), 0, 100));
  ASSERT_EQ(m_player->GetTrackCount(), 4);  // "OGG" in capitals plays as a media file
  EXPECT_FALSE(m_player->AddPlaylistFile(m_dir.Write("empty.m3u", {'#', '\n'}), 0, 100));

  // The junk track is skipped, and said so once, also on the second round.
  const size_t mark = soundtest::LogMark();
  m_player->Play(false, false);
  std::vector<int> order{m_player->GetPlayingIndex()};
  Step(5.0, [&] {
    const int now = m_player->GetPlayingIndex();
    if (now != -1 && now != order.back() && m_player->GetTrack(now)->IsPlaying()) order.push_back(now);
    return order.size() >= 7;
  });
  EXPECT_EQ(order, (std::vector<int>{0, 2, 3, 0, 2, 3, 0}));
  const std::string log = soundtest::LogSince(mark);
  const std::string skipped = "CMusicPlayer: " + junk + " can't be played, skipped\n";
  EXPECT_NE(log.find(skipped), std::string::npos) << log;
  EXPECT_EQ(log.find(skipped), log.rfind(skipped)) << log;
}

// The process's open file descriptors.
size_t OpenDescriptors() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += !entry.path().empty();
  return n;
}

// The stream's header pages and half of its first page of sound: an Ogg
// file cut short after its headers.
std::vector<uint8_t> CutAfterHeaders(const std::vector<uint8_t>& ogg) {
  size_t at = 0;
  while (at + 27 <= ogg.size()) {
    uint64_t granule = 0;  // 0 on the header pages
    std::memcpy(&granule, &ogg[at + 6], sizeof granule);
    size_t size = 27 + ogg[at + 26];
    for (size_t i = 0; i < ogg[at + 26]; ++i) size += ogg[at + 27 + i];
    if (granule != 0) return {ogg.begin(), ogg.begin() + std::ptrdiff_t(at + size / 2)};
    at += size;
  }
  return {};
}

// A list longer than the output has sources: adding it opens nothing, one
// track is open at a time, and every track plays in turn; the one that
// cannot be decoded is said once and passed over from then on.
TEST_F(MusicPlayerTest, ManyTracksPlayInTurnOneOpenAtATime) {
  const std::string good = Ogg("good.ogg", 0.2);
  const std::string cut = m_dir.Write("cut.ogg", CutAfterHeaders(soundtest::EncodeOgg(soundtest::Tone(44100, 2), 2)));
  constexpr int kTracks = 300, kCut = 3;
  const size_t descriptors = OpenDescriptors();
  for (int i = 0; i < kTracks; ++i) ASSERT_TRUE(m_player->AddTrack(i == kCut ? cut : good, CMusicPlayer::kKindOgg, 0, 100));
  EXPECT_EQ(OpenDescriptors(), descriptors);
  const size_t mark = soundtest::LogMark();
  m_player->Play(false, false);
  // A round of every track but the cut one, and the next round past it.
  std::vector<int> expected;
  for (int t = 0; t < kTracks; ++t)
    if (t != kCut) expected.push_back(t);
  expected.insert(expected.end(), {0, 1, 2, 4});
  std::vector<int> played;
  for (int step = 0; step < 2 * kTracks && played.size() < expected.size(); ++step) {
    const int index = m_player->GetPlayingIndex();
    int open = 0;
    for (int t = 0; t < kTracks; ++t) open += m_player->GetTrack(t)->IsOpen();
    ASSERT_LE(open, 1) << "at track " << index;
    if (index != -1 && m_player->GetTrack(index)->IsPlaying()) played.push_back(index);
    m_player->Next(false, false);
  }
  EXPECT_LE(OpenDescriptors(), descriptors + 1);
  EXPECT_EQ(played, expected);
  const std::string log = soundtest::LogSince(mark);
  const std::string skipped = "CMusicPlayer: " + cut + " can't be played, skipped\n";
  EXPECT_NE(log.find(skipped), std::string::npos) << log;
  EXPECT_EQ(log.find(skipped), log.rfind(skipped)) << log;
  EXPECT_NE(log.find(cut + ": the stream holds no sound\n"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

// With nothing but a track that cannot be decoded the music is silent, and
// quiet in the log after its one mention.
TEST_F(MusicPlayerTest, NoPlayableTrackStaysSilentAndQuiet) {
  const std::string cut = m_dir.Write("cut.ogg", CutAfterHeaders(soundtest::EncodeOgg(soundtest::Tone(44100, 2), 2)));
  ASSERT_TRUE(m_player->AddTrack(cut, CMusicPlayer::kKindOgg, 0, 100));
  const size_t mark = soundtest::LogMark();
  for (const bool fade : {false, true}) {
    SCOPED_TRACE(fade ? "with fades" : "without fades");
    m_player->Play(false, fade);
    CMusicPlayer& p = *m_player;
    const auto r = musictest::RenderWhile(
        [&] {
          m_clock.time += 0.1;
          p.Update();
        },
        [] { return false; }, 3.0);
    EXPECT_EQ(r.LoudChunks(0.001), 0u);
    EXPECT_EQ(m_player->GetPlayingIndex(), -1);
    EXPECT_EQ(m_player->GetState(), CMusicPlayer::kIdle);
  }
  const std::string log = soundtest::LogSince(mark);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

TEST_F(MusicPlayerTest, ReleaseWhilePlayingStopsEveryTrack) {
  ASSERT_TRUE(m_player->AddTrack(Ogg("a.ogg", 2.0), CMusicPlayer::kKindOgg, 0, 100));
  ASSERT_TRUE(m_player->AddTrack(Wav("b.wav", 2.0), CMusicPlayer::kKindDirectShow, 0, 100));
  m_player->Play(false, true);
  Step(0.3);
  m_player->Release();
  EXPECT_EQ(m_player->GetTrackCount(), 0);
  m_player->Update();  // nothing left to do
  m_player->Play(false, false);
  EXPECT_EQ(m_player->GetPlayingIndex(), -1);
}

}  // namespace
