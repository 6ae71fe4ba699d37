// Play-list files: line rule, folder preference, line limit, CR LF, writing.
#include "Playlist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "TestSounds.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

class PlaylistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_track = m_dir.Write("a.ogg", {1});
    m_folder = FolderOf(m_track);
    m_other = m_dir.Write("b.wav", {1});
  }
  soundtest::TempDir m_dir;
  std::string m_track, m_other, m_folder;
};

TEST_F(PlaylistTest, KeepsExistingEntriesInOrderFromTheListFolderFirst) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"tags, bare name, absolute path", "#EXTM3U\n#EXTINF:1,x\na.ogg\n" + m_other + "\n", {m_track, m_other}},
      {"CR LF lines", "#EXTM3U\r\na.ogg\r\n" + m_other + "\r\n", {m_track, m_other}},
      {"missing entries dropped", "missing.ogg\r\na.ogg\r\n\r\n/no/such/file.mp3\r\n", {m_track}},
      {"last line without a break", "a.ogg\nb.wav", {m_track, m_other}},
      {"spaces stay part of the path", " a.ogg\na.ogg \n", {}},
      {"only comments", "#a.ogg\n#\n", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string list = m_dir.Write("list.m3u", Bytes(c.text));
    PlayList out{"kept"};
    EXPECT_EQ(ReadPlaylistFile(out, list), !c.expected.empty());
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(out, expected);
  }
}

TEST_F(PlaylistTest, ListFolderWinsOverTheCurrentFolder) {
  // The same relative name exists next to the list and in the working folder.
  soundtest::TempDir cwd;
  const std::string cwdTrack = cwd.Write("a.ogg", {2});
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(FolderOf(cwdTrack).c_str()), 0);
  PlayList fromList, fromText;
  EXPECT_TRUE(ReadPlaylistFile(fromList, m_dir.Write("list.m3u", Bytes("a.ogg\n"))));
  EXPECT_TRUE(SplitPlaylistText(fromText, "", "a.ogg\r\n"));
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(fromList, PlayList{m_track});
  EXPECT_EQ(fromText, PlayList{"a.ogg"});
}

TEST_F(PlaylistTest, OverlongLineEndsTheReading) {
  // "././/a.ogg" names a.ogg next to the list at any length.
  std::string exact;
  while (exact.size() < kMaxPlaylistLine - 6) exact += "./";
  exact += "/a.ogg";
  const std::string longer = "./" + exact.substr(1);
  ASSERT_EQ(exact.size(), kMaxPlaylistLine);
  ASSERT_EQ(longer.size(), kMaxPlaylistLine + 1);
  for (const char* ending : {"\n", "\r\n"}) {
    SCOPED_TRACE(ending[0] == '\r' ? "CR LF" : "LF");
    PlayList out;
    EXPECT_TRUE(ReadPlaylistFile(out, m_dir.Write("list.m3u", Bytes(exact + ending + "b.wav" + ending + longer +
                                                                      ending + "b.wav" + ending))));
    EXPECT_EQ(out, (PlayList{m_folder + exact, m_other}));
  }
}

TEST_F(PlaylistTest, WrittenListReadsBack) {
  const PlayList list{m_track, m_other, m_track};
  const std::string path = FolderOf(m_track) + "out.m3u";
  ASSERT_TRUE(WritePlaylistFile(list, path));
  PlayList back;
  EXPECT_TRUE(ReadPlaylistFile(back, path));
  EXPECT_EQ(back, list);
  EXPECT_FALSE(WritePlaylistFile(list, FolderOf(m_track) + "no/such/folder/out.m3u"));
}

std::string Backslashed(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

// Lists and their entries written the Windows way: backslashes, and letter
// case that differs from the disk.
TEST_F(PlaylistTest, ListAndEntriesFollowTheFileLayersPathRules) {
  m_dir.Write("Music/Sub/Track.wav", {1});
  m_dir.Write("Music/Evening.m3u", Bytes("SUB\\track.WAV\r\n"));
  const std::string asWritten = Backslashed(m_folder) + "music\\evening.M3U";
  PlayList out;
  ASSERT_TRUE(ReadPlaylistFile(out, asWritten));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], Backslashed(m_folder) + "music\\SUB\\track.WAV");
  // What the list gives names the file for the file layer too.
  EXPECT_EQ(GetFileAttributesA(out[0].c_str()), DWORD(FILE_ATTRIBUTE_NORMAL));
}

// A FIFO or a device would block the reader (or never end): as the list or
// as an entry it is left out with a log line, at once.
TEST_F(PlaylistTest, FifosAndDevicesAreSkippedWithoutBlocking) {
  const std::string fifo = m_folder + "pipe.m3u";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string entries = "pipe.m3u\n/dev/null\na.ogg\n";
  const std::string list = m_dir.Write("list.m3u", Bytes(entries));
  const size_t mark = soundtest::LogMark();
  auto read = [](std::string name) {
    PlayList out;
    const bool added = ReadPlaylistFile(out, name);
    return std::make_pair(added, out);
  };
  auto fromFifo = std::async(std::launch::async, read, fifo);
  auto fromList = std::async(std::launch::async, read, list);
  const auto limit = std::chrono::seconds(10);
  if (fromFifo.wait_for(limit) != std::future_status::ready) {
    // Unblock the reader so that the test can end, then fail.
    FILE* writer = fopen(fifo.c_str(), "w");
    if (writer) fclose(writer);
    FAIL() << "reading a FIFO as a play list blocked";
  }
  ASSERT_EQ(fromList.wait_for(limit), std::future_status::ready);
  EXPECT_FALSE(fromFifo.get().first);
  const auto [added, out] = fromList.get();
  EXPECT_TRUE(added);
  EXPECT_EQ(out, (PlayList{m_track}));
  const std::string log = soundtest::LogSince(mark);
  EXPECT_NE(log.find("Play list " + fifo + " is not a regular file"), std::string::npos) << log;
  EXPECT_NE(log.find("Play list entry " + fifo + " is not a regular file"), std::string::npos) << log;
  EXPECT_NE(log.find("Play list entry /dev/null is not a regular file"), std::string::npos) << log;
}

// A list the size of a music library is read whole, from a file and from
// the registry's text alike: 100,000 lines of about 100 bytes (10 MB),
// relative entries and absolute ones, every entry kept in order and nothing
// logged.
TEST_F(PlaylistTest, ALibrarySizedListIsReadWhole) {
  const std::string relative = std::string(96, 'L') + "/a.ogg";
  const std::string absolute = m_dir.Write(std::string(76, 'A') + "/b.wav", {1});
  m_dir.Write(relative, {1});
  std::string text = "#EXTM3U\n";
  PlayList expected;
  for (int i = 0; i < 100000; ++i) {
    text += (i % 2 ? absolute : relative) + "\r\n";
    expected.push_back(i % 2 ? absolute : m_folder + relative);
  }
  ASSERT_GT(text.size(), 10000000u);
  const size_t mark = soundtest::LogMark();
  PlayList fromFile{"kept"};
  EPlaylistFile outcome = EPlaylistFile::Unreadable;
  EXPECT_TRUE(ReadPlaylistFile(fromFile, m_dir.Write("library.m3u", Bytes(text)), &outcome));
  EXPECT_EQ(outcome, EPlaylistFile::Read);
  ASSERT_EQ(fromFile.size(), expected.size() + 1);
  EXPECT_EQ(fromFile.front(), "kept");
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), fromFile.begin() + 1));
  PlayList fromText;
  EXPECT_TRUE(SplitPlaylistText(fromText, m_folder, text));
  EXPECT_TRUE(fromText == expected) << fromText.size() << " entries";
  const std::string log = soundtest::LogSince(mark);
  EXPECT_EQ(log.find("Play list"), std::string::npos) << log.substr(0, 300);
}

// Entries written the Windows way and missing entries are looked for in
// their folders' listings: what they resolve to is what each look-up alone
// finds, and a file added to a folder after its list was read is found by
// the next list.
TEST_F(PlaylistTest, LettersInAnotherCaseResolveAsAlone) {
  m_dir.Write("Music/Evening.wav", {1});
  m_dir.Write("Music/evening.WAV", {1});  // two matches: the first in byte order
  m_dir.Write("Music/Night.wav", {1});
  const std::string music = Backslashed(m_folder) + "MUSIC\\";
  const std::string text = music + "EVENING.wav\n" + music + "night.WAV\n" + music + "missing.wav\n" + music +
                           "NIGHT.wav\n";
  PlayList together;
  ASSERT_TRUE(SplitPlaylistText(together, "", text));
  PlayList alone;
  for (const char* name : {"EVENING.wav", "night.WAV", "missing.wav", "NIGHT.wav"}) {
    if (GetFileAttributesA((music + name).c_str()) != INVALID_FILE_ATTRIBUTES) alone.push_back(music + name);
  }
  EXPECT_EQ(together, alone);
  EXPECT_EQ(together, (PlayList{music + "EVENING.wav", music + "night.WAV", music + "NIGHT.wav"}));
  // The same file as a look-up alone, inside a run of look-ups and out.
  {
    platform::FolderListingScope listings;
    EXPECT_EQ(platform::ResolvePath(together[0].c_str()), m_folder + "Music/Evening.wav");
  }
  EXPECT_EQ(platform::ResolvePath(together[0].c_str()), m_folder + "Music/Evening.wav");
  m_dir.Write("Music/Missing.wav", {1});
  PlayList later;
  ASSERT_TRUE(SplitPlaylistText(later, "", text));
  EXPECT_EQ(later.size(), 4u);
}

TEST_F(PlaylistTest, MissingListFileAddsNothing) {
  PlayList out;
  EXPECT_FALSE(ReadPlaylistFile(out, m_folder + "absent.m3u"));
  EXPECT_TRUE(out.empty());
}

}  // namespace
