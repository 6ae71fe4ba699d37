// The real renderer with a content file of several GiB (a sparse file) in its
// working folder, where it looks for the scene pack and for the images the
// pack names but does not hold: the file is not read. The renderer draws its
// first frame, its peak memory stays that of the same run without the file,
// and the log names the file and its size once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <windows.h>

#include "ScenePack/Scene.pb.h"
#include "renderer_on_a_desktop.h"
#include "source_tree.h"

namespace {

using namespace rendererdesktop;
using xvfbtest::WaitExit;

const bool kManaged = xvfbtest::UseWindowManager();

const int kChildLeakRules = (InheritLeakRules(), 0);

constexpr uint64_t kHugeFileBytes = uint64_t{3} << 30;
// Peak memory above the run without the file that still counts as the same:
// far below the file's size, far above the run-to-run spread.
constexpr long kPeakToleranceKiB = 256 * 1024;

// VmHWM of a process in KiB (0 when it cannot be read).
long PeakMemoryKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Lines of text holding every one of the parts.
int LinesWith(const std::string& text, const std::string& a, const std::string& b) {
  std::istringstream in(text);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) ++count;
  }
  return count;
}

class OversizedContent : public RendererOnADesktop {
 protected:
  struct Run {
    bool drew = false;
    long peakKiB = 0;
    double firstFrameSeconds = 0;
    std::string log;
  };

  // The built pack without the image of the brick wall: the renderer looks
  // for it in the pack's folder.
  void WritePackWithoutTheBricks(const fs::path& folder) {
    std::ifstream in(fs::path(BQ_CONTENT_DIR) / "brasmore.sss", std::ios::binary);
    ScenePack::Scene pack;
    ASSERT_TRUE(pack.ParseFromIstream(&in));
    auto* images = pack.mutable_textureimage();
    const int before = images->size();
    for (int i = images->size() - 1; i >= 0; --i) {
      if (images->Get(i).name() == "Brick01.jpg") images->DeleteSubrange(i, 1);
    }
    ASSERT_EQ(images->size(), before - 1);
    std::ofstream out(folder / "brasmore.sss", std::ios::binary);
    ASSERT_TRUE(pack.SerializeToOstream(&out));
  }

  // The renderer started full screen in folder until its first frame; its
  // peak memory then, and its log.
  Run RunToFirstFrame(const fs::path& folder) {
    fs::remove_all(m_folder / "state");
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = Start({"/s"});
    fs::current_path(previous);
    Run run;
    run.drew = Within(kLoadLimit, [&] { return LogHas(kFramesRun) || WaitExit(pid, 0) != -1; }) && LogHas(kFramesRun);
    run.firstFrameSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKiB = PeakMemoryKiB(pid);
    EndWithSigterm(pid);
    run.log = Log();
    return run;
  }
};

// A sparse file of 3 GiB as an image the pack names, and as the pack itself
// (the built-in pack is then used).
TEST_F(OversizedContent, AFileOfSeveralGibIsNotReadAndTheRoomIsDrawn) {
  const fs::path folder = m_folder / "work";
  fs::create_directories(folder);
  WritePackWithoutTheBricks(folder);
  ASSERT_FALSE(HasFatalFailure());
  const Run plain = RunToFirstFrame(folder);
  ASSERT_TRUE(plain.drew) << plain.log;
  ASSERT_GT(plain.peakKiB, 0);
  std::printf("without a large file: first frame after %.1f s, peak memory %ld MiB\n", plain.firstFrameSeconds,
              plain.peakKiB / 1024);

  fs::copy_file(folder / "brasmore.sss", m_folder / "pack");
  for (const char* name : {"Brick01.jpg", "brasmore.sss"}) {
    SCOPED_TRACE(name);
    const fs::path huge = folder / name;
    { std::ofstream(huge, std::ios::binary | std::ios::trunc); }
    ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(kHugeFileBytes)), 0);

    const Run run = RunToFirstFrame(folder);
    std::printf("%s of %llu bytes: first frame after %.1f s, peak memory %ld MiB\n", name,
                static_cast<unsigned long long>(kHugeFileBytes), run.firstFrameSeconds, run.peakKiB / 1024);
    EXPECT_TRUE(run.drew) << run.log;
    EXPECT_LE(run.peakKiB, plain.peakKiB + kPeakToleranceKiB) << "without the file: " << plain.peakKiB << " KiB";
    EXPECT_EQ(LinesWith(run.log, name, std::to_string(kHugeFileBytes)), 1) << run.log;

    fs::remove(huge);
    fs::copy_file(m_folder / "pack", folder / "brasmore.sss", fs::copy_options::overwrite_existing);
  }
}

}  // namespace
