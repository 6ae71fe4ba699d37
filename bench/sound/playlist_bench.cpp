// Play lists the size of a music library: reading a list file of 10,000 and
// 100,000 lines (about 100 bytes a line, 10 MB at the most) whose entries
// exist, written as they are on disk and written the Windows way (another
// letter case, '\' as separator); the time per line stays the same. The
// music player filled with 2 and with 10,000 tracks: the heap it holds per
// track and the descriptors it holds open.
#include "MusicPlayer.h"
#include "Playlist.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kMostTracks = 100000;

// The track of number i, about 100 bytes with its folder.
std::string TrackName(int i) {
  char name[96];
  std::snprintf(name, sizeof name, "Track %06d - An Artist of the Library - A Title of Some Length.ogg", i);
  return name;
}

// A folder of kMostTracks empty track files (made once).
const std::string& Library() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/bq-bench-playlist-XXXXXX";
    std::string dir = mkdtemp(pattern);
    for (int i = 0; i < kMostTracks; ++i) std::ofstream(dir + "/" + TrackName(i));
    std::atexit([] { std::filesystem::remove_all(Library()); });
    return dir;
  }();
  return folder;
}

std::string WindowsStyle(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
    else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return path;
}

// A list file of the first `lines` tracks by full path.
std::string ListFile(int lines, bool windowsStyle) {
  const std::string name = Library() + (windowsStyle ? "/windows-" : "/list-") + std::to_string(lines) + ".m3u";
  if (!std::filesystem::exists(name)) {
    std::ofstream out(name, std::ios::binary);
    out << "#EXTM3U\n";
    for (int i = 0; i < lines; ++i) {
      const std::string path = Library() + "/" + TrackName(i);
      out << (windowsStyle ? WindowsStyle(path) : path) << "\r\n";
    }
  }
  return name;
}

void ReadList(benchmark::State& state, bool windowsStyle) {
  const int lines = static_cast<int>(state.range(0));
  const std::string list = ListFile(lines, windowsStyle);
  size_t entries = 0;
  for (auto _ : state) {
    PlayList out;
    ReadPlaylistFile(out, list);
    entries = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  if (entries != static_cast<size_t>(lines)) state.SkipWithError("not every entry was read");
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(list));
  state.counters["per_line"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_ReadPlaylistFile(benchmark::State& state) { ReadList(state, false); }
BENCHMARK(BM_ReadPlaylistFile)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ReadPlaylistFileWindowsStyle(benchmark::State& state) { ReadList(state, true); }
BENCHMARK(BM_ReadPlaylistFileWindowsStyle)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

size_t OpenDescriptors() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += !entry.path().empty();
  return n;
}

void BM_AddTracks(benchmark::State& state) {
  const int tracks = static_cast<int>(state.range(0));
  std::vector<std::string> paths;
  for (int i = 0; i < tracks; ++i) paths.push_back(Library() + "/" + TrackName(i));
  auto fill = [&](CMusicPlayer& player) {
    for (const std::string& path : paths) player.AddTrack(path, CMusicPlayer::kKindOgg, 0, 100);
  };
  // What a filled player holds, measured the first time only: blocks that
  // the allocator keeps for reuse after a round would hide the next round's.
  static std::map<int, std::pair<double, double>> measured;
  if (!measured.count(tracks)) {
    const size_t heapBefore = mallinfo2().uordblks, descriptorsBefore = OpenDescriptors();
    CMusicPlayer player;
    fill(player);
    if (player.GetTrackCount() != tracks) state.SkipWithError("a track was left out");
    measured[tracks] = {static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heapBefore),
                        static_cast<double>(OpenDescriptors()) - static_cast<double>(descriptorsBefore)};
  }
  state.counters["heap_bytes"] = measured[tracks].first;
  state.counters["heap_per_track"] = measured[tracks].first / tracks;
  state.counters["descriptors_held"] = measured[tracks].second;
  for (auto _ : state) {
    CMusicPlayer player;
    fill(player);
  }
}
BENCHMARK(BM_AddTracks)->Arg(2)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
