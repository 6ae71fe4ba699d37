// The program log: stamping, the message budget, the file and the in-memory
// text, the log file's place, concurrent callers and the crash path.
#include "Log.h"

#include "platform/log.h"
#include "platform/shared_log_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <optional>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// 12:03:09 and 45 ms: the stamp reads "12:03:09:0045 - ".
constexpr SYSTEMTIME kNoon = {2024, 10, 5, 18, 12, 3, 9, 45};
const std::string S = "12:03:09:0045 - ";

// "hh:mm:ss:mmmm - " at the start of line; returns the rest, or nullopt.
std::optional<std::string> AfterStamp(const std::string& line) {
  static const char shape[] = "00:00:00:0000 - ";
  const size_t n = sizeof shape - 1;
  if (line.size() < n) return std::nullopt;
  for (size_t i = 0; i < n; ++i) {
    bool ok = shape[i] == '0' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
    if (!ok) return std::nullopt;
  }
  return line.substr(n);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/bq_log_test_XXXXXX";
    m_path = mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

TEST(InsertLogTimestamps, StampsLineStarts) {
  struct {
    const char* message;
    bool atLineStart;
    std::string expected;
    bool newFlag;
  } cases[] = {
      {"x\n", true, S + "x\n", true},
      {"\n", true, S + "\n", true},                  // a lone line break is a stamped empty line
      {"", true, S, false},                          // a lone stamp; the line stays open
      {"", false, "", false},
      {"x\n\ny\n", true, S + "x\n" + S + "\n" + S + "y\n", true},
      {"a", false, "a", false},                      // continues the open line
      {"a\nb", false, "a\n" + S + "b", false},
      {"\n\n", true, S + "\n" + S + "\n", true},
  };
  for (const auto& c : cases) {
    std::string text = c.message;
    EXPECT_EQ(InsertLogTimestamps(text, kNoon, c.atLineStart), c.newFlag) << c.message;
    EXPECT_EQ(text, c.expected) << c.message;
  }
  SYSTEMTIME late = {2024, 12, 2, 31, 23, 59, 58, 999};
  std::string text = "z\n";
  InsertLogTimestamps(text, late, true);
  EXPECT_EQ(text, "23:59:58:0999 - z\n");
}

class LogWithClock : public ::testing::Test {
 protected:
  platform::ScopedTestClock clock{kNoon};
  CLogFile log;
};

TEST_F(LogWithClock, MessagesJoinUntilALineBreak) {
  LogMessage(&log, "a");
  LogMessage(&log, "%c\n", 'b');
  LogMessage(&log, "%s\n", "c");
  EXPECT_EQ(log.GetText(), S + "ab\n" + S + "c\n");
  EXPECT_TRUE(log.IsAtLineStart());
}

TEST_F(LogWithClock, LongMessagesAreKeptWhole) {
  std::string big(40000, 'q');
  LogMessage(&log, "%s\n%s\n", big.c_str(), big.c_str());
  EXPECT_EQ(log.GetText(), S + big + "\n" + S + big + "\n");
}

TEST_F(LogWithClock, BudgetHoldsTheLastTenAndReleasesThemInOrder) {
  TempDir dir;
  fs::path file = dir.path() / "budget.log";
  ASSERT_TRUE(log.Open(file.c_str()));
  log.SetMaxLines(2);
  for (int i = 1; i <= 14; ++i) LogMessage(&log, "m%d\n", i);

  std::string expected = S + "m1\n" + S + "m2\n" + CLogFile::kBudgetWarning;
  EXPECT_EQ(log.GetText(), expected);
  EXPECT_EQ(ReadFile(file), expected);

  log.SetMaxLines(-1);
  for (int i = 5; i <= 14; ++i) expected += S + "m" + std::to_string(i) + "\n";
  EXPECT_EQ(log.GetText(), expected);
  EXPECT_EQ(ReadFile(file), expected);

  // The budget counts messages, not lines, and direct writes count too.
  log.SetMaxLines(1);
  log.Write("one\ntwo\n");
  log.Write("held\n");
  log.SetMaxLines(5);  // any other count keeps the held message held
  log.Write("after\n");
  expected += std::string("one\ntwo\n") + CLogFile::kBudgetWarning + "after\n";
  EXPECT_EQ(log.GetText(), expected);
  log.SetMaxLines(-1);
  EXPECT_EQ(log.GetText(), expected + "held\n");
}

TEST_F(LogWithClock, FileGetsOnlyWhatIsLoggedWhileOpen) {
  TempDir dir;
  fs::path file = dir.path() / "open.log";
  LogMessage(&log, "before\n");
  EXPECT_EQ(log.GetName(), "");
  ASSERT_TRUE(log.Open(file.c_str()));
  EXPECT_EQ(log.GetName(), file.string());
  LogMessage(&log, "during\n");
  log.Close();
  LogMessage(&log, "after\n");
  EXPECT_EQ(ReadFile(file), S + "during\n");
  EXPECT_EQ(log.GetText(), S + "before\n" + S + "during\n" + S + "after\n");

  // Opening again appends.
  ASSERT_TRUE(log.Open(file.c_str()));
  LogMessage(&log, "again\n");
  EXPECT_EQ(ReadFile(file), S + "during\n" + S + "again\n");
}

// Two logs on one file (two programs of the user sharing it): every message
// lands whole at the end, and neither start loses the other's lines.
TEST_F(LogWithClock, TwoLogsOnOneFileKeepEachOthersLines) {
  TempDir dir;
  const fs::path file = dir.path() / "shared.log";
  CLogFile first, second;
  ASSERT_TRUE(first.Open(file.c_str()));
  WriteLogHeader(&first, "First", "1.1", "Oct 18 2024", "12:49:20", "");
  LogMessage(&first, "first 1\n");
  ASSERT_TRUE(second.Open(file.c_str()));
  WriteLogHeader(&second, "Second", "1.1", "Oct 18 2024", "12:49:20", "");
  LogMessage(&first, "first 2\n");
  LogMessage(&second, "second 1\n");
  std::string big(20000, 'b');
  LogMessage(&first, "%s\n", big.c_str());
  // A line logged in parts reaches the file whole, after lines the other
  // program finished meanwhile.
  LogMessage(&first, "creating... ");
  LogMessage(&second, "second 2\n");
  LogMessage(&first, "done\n");
  const std::string header = std::string("1.1 (Oct 18 2024 12:49:20)\n") + S + "Architecture: " +
                             GetBuildArchitecture() + "\n" + S + "Build Hash: \n";
  EXPECT_EQ(ReadFile(file), S + "First " + header + S + "first 1\n" + S + "Second " + header + S + "first 2\n" + S +
                                "second 1\n" + S + big + "\n" + S + "second 2\n" + S + "creating... done\n");
  // What is left of a line when the log closes is written then.
  LogMessage(&second, "unfinished");
  second.Close();
  EXPECT_EQ(ReadFile(file).substr(ReadFile(file).size() - 10), "unfinished");
}

// What stands at the log's place and is not a regular file is refused: a
// symbolic link (its target stays as it was) and a pipe (the start does not
// block on it).
TEST_F(LogWithClock, LinkOrPipeAtTheLogsPlaceIsRefused) {
  TempDir dir;
  const fs::path target = dir.path() / "precious.txt";
  std::ofstream(target) << "keep me\n";
  const fs::path link = dir.path() / "link.log";
  fs::create_symlink(target, link);
  const fs::path dangling = dir.path() / "dangling.log";
  fs::create_symlink(dir.path() / "made-through-the-link.txt", dangling);
  const fs::path pipe = dir.path() / "pipe.log";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const fs::path& path : {link, dangling, pipe}) {
    CLogFile refused;
    EXPECT_FALSE(refused.Open(path.c_str())) << path;
    EXPECT_FALSE(refused.IsOpen()) << path;
    LogMessage(&refused, "not in the file\n");
    EXPECT_EQ(refused.GetText(), S + "not in the file\n");
  }
  EXPECT_EQ(ReadFile(target), "keep me\n");
  EXPECT_FALSE(fs::exists(dir.path() / "made-through-the-link.txt"));
}

// The crash path's copy of the run: from where this log's lines began,
// with another program's lines written meanwhile; after another program
// started the grown file anew, this log's lines from before (in the old
// file) until its next line, which goes to the new file.
TEST_F(LogWithClock, CrashCopyHoldsThisRunOnly) {
  TempDir dir;
  const fs::path file = dir.path() / "shared.log";
  const fs::path copy = dir.path() / "copy.log";
  std::ofstream(file) << "an earlier run\n";
  CLogFile other, third;
  ASSERT_TRUE(log.Open(file.c_str()));
  LogMessage(&log, "mine 1\n");
  ASSERT_TRUE(other.Open(file.c_str()));
  LogMessage(&other, "theirs 1\n");
  LogMessage(&log, "mine 2\n");
  ASSERT_TRUE(log.CopyRunSignalSafe(copy.c_str()));
  const std::string run = S + "mine 1\n" + S + "theirs 1\n" + S + "mine 2\n";
  EXPECT_EQ(ReadFile(copy), run);

  const std::string big(CLogFile::kStartAnewSize, 'x');
  LogMessage(&other, "%s\n", big.c_str());
  ASSERT_TRUE(third.Open(file.c_str()));
  LogMessage(&third, "third 1\n");
  ASSERT_TRUE(log.CopyRunSignalSafe(copy.c_str()));
  EXPECT_EQ(ReadFile(copy), run + S + big + "\n");

  LogMessage(&log, "mine 3\n");
  LogMessage(&other, "theirs 2\n");
  EXPECT_EQ(ReadFile(file), S + "third 1\n" + S + "mine 3\n" + S + "theirs 2\n");
  ASSERT_TRUE(log.CopyRunSignalSafe(copy.c_str()));
  EXPECT_EQ(ReadFile(copy), ReadFile(file));
  // Never the log itself.
  EXPECT_FALSE(log.CopyRunSignalSafe(file.c_str()));
  EXPECT_EQ(ReadFile(file), S + "third 1\n" + S + "mine 3\n" + S + "theirs 2\n");
}

// A crash after the log was closed still copies this run's lines (from the
// closed file) over an earlier crash's copy; a copy that cannot be made
// takes away what lay at its place, never the log itself, so that an
// earlier copy is never taken for this run's.
TEST_F(LogWithClock, CrashCopyAfterCloseIsThisRunOrNothing) {
  TempDir dir;
  const fs::path file = dir.path() / "shared.log";
  const fs::path copy = dir.path() / "copy.log";
  const fs::path older = dir.path() / "older.log";
  std::ofstream(file) << "an earlier run\n";
  ASSERT_TRUE(log.Open(file.c_str()));
  LogMessage(&log, "mine 1\n");
  log.Close();
  LogMessage(&log, "after the close\n");
  std::ofstream(copy) << "an earlier crash's copy\n";
  ASSERT_TRUE(log.CopyRunSignalSafe(copy.c_str()));
  EXPECT_EQ(ReadFile(copy), S + "mine 1\n");

  // Places the copy cannot be made at: each is taken away.
  struct {
    const char* what;
    std::function<void()> make;
  } refused[] = {
      {"a symbolic link to an earlier copy",
       [&] {
         std::ofstream(older) << "an earlier crash's copy\n";
         fs::create_symlink(older, copy);
       }},
      {"a pipe", [&] { ASSERT_EQ(mkfifo(copy.c_str(), 0600), 0); }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    fs::remove(copy);
    c.make();
    EXPECT_FALSE(log.CopyRunSignalSafe(copy.c_str()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy)));
  }
  EXPECT_EQ(ReadFile(older), "an earlier crash's copy\n");
  // Never the log itself, closed or open.
  EXPECT_FALSE(log.CopyRunSignalSafe(file.c_str()));
  EXPECT_EQ(ReadFile(file), "an earlier run\n" + S + "mine 1\n");
  // Opened again, the copy is of the new run.
  ASSERT_TRUE(log.Open(file.c_str()));
  LogMessage(&log, "mine 2\n");
  ASSERT_TRUE(log.CopyRunSignalSafe(copy.c_str()));
  EXPECT_EQ(ReadFile(copy), S + "mine 2\n");
}

TEST_F(LogWithClock, UnopenableFileLeavesTheLogInMemory) {
  TempDir dir;
  fs::path file = dir.path() / "missing" / "x.log";
  EXPECT_FALSE(log.Open(file.c_str()));
  EXPECT_FALSE(log.IsOpen());
  LogMessage(&log, "still here\n");
  EXPECT_EQ(log.GetText(), S + "still here\n");
  EXPECT_FALSE(fs::exists(file));
}

TEST(LogFilePath, DisableLoggingAndLogsRootDir) {
  const std::string sys = "/home/u/.local/state/torvelline";
  struct {
    const char* disable;
    const char* root;
    std::string expected;
  } cases[] = {
      {"1", "", ""},                                            // exactly "1": no file
      {"1", "/var/logs", ""},
      {"1 ", "", sys + "/Brasmore Quellin.log"},                // anything else keeps the file
      {"01", "", sys + "/Brasmore Quellin.log"},
      {"true", "", sys + "/Brasmore Quellin.log"},
      {"", "", sys + "/Brasmore Quellin.log"},
      {"", "/var/logs", "/var/logs/Brasmore Quellin.log"},       // the root wins when set
      {"0", "/var/logs/", "/var/logs/Brasmore Quellin.log"},     // with or without separator
      {"", "D:\\logs", "D:\\logs/Brasmore Quellin.log"},
      {"", "D:\\logs\\", "D:\\logs\\Brasmore Quellin.log"},
  };
  EXPECT_EQ(GetLogFilePath("", "", "", "Brasmore Quellin"), "");  // no folder at all: no file
  for (const auto& c : cases)
    EXPECT_EQ(GetLogFilePath(c.disable, c.root, sys, "Brasmore Quellin"), c.expected) << c.disable << "|" << c.root;
}

TEST_F(LogWithClock, RootDirWithOrWithoutSeparatorOpensTheSameFile) {
  TempDir dir;
  for (std::string root : {dir.path().string(), dir.path().string() + "/", dir.path().string() + "\\"}) {
    CLogFile fresh;
    std::string path = GetLogFilePath("", root, "/nonexistent", "Brasmore Quellin");
    ASSERT_TRUE(fresh.Open(path.c_str())) << root;
    LogMessage(&fresh, "%s\n", root.c_str());
    fresh.Close();
    EXPECT_EQ(ReadFile(dir.path() / "Brasmore Quellin.log"), S + root + "\n") << root;
    fs::remove(dir.path() / "Brasmore Quellin.log");
  }
}

TEST_F(LogWithClock, HeaderLines) {
  WriteLogHeader(&log, "Brasmore Quellin 3D Screensaver", "1.1", "Oct 18 2024", "12:49:20", "brasmore_32");
  EXPECT_EQ(log.GetText(), S + "Brasmore Quellin 3D Screensaver 1.1 (Oct 18 2024 12:49:20)\n" + S + "Architecture: " +
                               GetBuildArchitecture() + "\n" + S + "Build Hash: brasmore_32\n");
#if defined(__x86_64__)
  EXPECT_STREQ(GetBuildArchitecture(), "x86_64");
#endif
}

TEST(ProgramLog, PlatformLinesArriveStamped) {
  platform::Log("layer line %d", 7);
  std::istringstream lines(GetProgramLog()->GetText());
  std::string line;
  bool found = false;
  while (std::getline(lines, line)) found = found || AfterStamp(line) == "layer line 7";
  EXPECT_TRUE(found) << GetProgramLog()->GetText();
  EXPECT_EQ(GetExternLog()->GetText(), "");
  GetExternLog()->Message(0, __FILE__, __LINE__, "100% forwarded\n");
  EXPECT_NE(GetProgramLog()->GetText().find(" - 100% forwarded\n"), std::string::npos);
}

// A thousand starts of programs sharing one log (each a child process that
// opens the log, writes its header and about 11 KB of lines, as a renderer's
// start does), while a wallpaper (another child) keeps writing: the file
// stays under 1 MiB, every line in it is whole, every run in it is there
// whole (the last one too), and every wallpaper line since the file was
// last started anew is there, up to its last.
TEST(LogSharedOverManyStarts, StaysBoundedAndLosesNoLineOfTheRunsGoingOn) {
  TempDir dir;
  const fs::path file = dir.path() / "shared.log";
  constexpr int kStarts = 1000, kLinesPerStart = 100;
  const std::string filler(80, 'f');
  int tokens[2], ready[2];
  ASSERT_EQ(pipe(tokens), 0);
  ASSERT_EQ(pipe(ready), 0);
  const pid_t wallpaper = fork();
  ASSERT_GE(wallpaper, 0);
  if (wallpaper == 0) {
    // Three lines for every start, written while the start runs.
    close(tokens[1]);
    close(ready[0]);
    CLogFile log;
    if (!log.Open(file.c_str())) _exit(2);
    int line = 0;
    LogMessage(&log, "wallpaper line %d\n", line++);
    if (write(ready[1], "r", 1) != 1) _exit(3);
    char token;
    while (read(tokens[0], &token, 1) == 1) {
      for (int i = 0; i < 3; ++i) LogMessage(&log, "wallpaper line %d\n", line++);
    }
    LogMessage(&log, "wallpaper line %d last\n", line);
    _exit(0);
  }
  close(tokens[0]);
  close(ready[1]);
  char token;
  ASSERT_EQ(read(ready[0], &token, 1), 1);
  close(ready[0]);
  for (int run = 0; run < kStarts; ++run) {
    ASSERT_EQ(write(tokens[1], "t", 1), 1);
    const pid_t start = fork();
    ASSERT_GE(start, 0);
    if (start == 0) {
      CLogFile log;
      if (!log.Open(file.c_str())) _exit(2);
      WriteLogHeader(&log, "Start", "1.1", "Oct 18 2024", "12:49:20", std::to_string(run).c_str());
      for (int i = 0; i < kLinesPerStart; ++i) LogMessage(&log, "start %d line %d %s\n", run, i, filler.c_str());
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(start, &status, 0), start);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run;
  }
  close(tokens[1]);
  int status = 0;
  ASSERT_EQ(waitpid(wallpaper, &status, 0), wallpaper);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::string text = ReadFile(file);
  EXPECT_LT(text.size(), 1024u * 1024u);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::string header = "Start 1.1 (Oct 18 2024 12:49:20)";
  const std::string architecture = std::string("Architecture: ") + GetBuildArchitecture();
  std::vector<int> runs;              // in the order their headers come
  std::vector<int> linesOfRun;        // per run in runs: the next line due (-3: the header's second line ...)
  int nextWallpaperLine = -1, wallpaperLines = 0;
  bool wallpaperEnded = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::optional<std::string> rest = AfterStamp(line);
    ASSERT_TRUE(rest) << "a torn line: " << line;
    int run = -1, number = -1;
    char tail[128] = "";
    if (*rest == header) {
      runs.push_back(-1);
      linesOfRun.push_back(-2);
    } else if (*rest == architecture) {
      ASSERT_TRUE(!linesOfRun.empty() && linesOfRun.back() == -2) << line;
      linesOfRun.back() = -1;
    } else if (std::sscanf(rest->c_str(), "Build Hash: %d", &run) == 1) {
      ASSERT_TRUE(!linesOfRun.empty() && linesOfRun.back() == -1) << line;
      runs.back() = run;
      linesOfRun.back() = 0;
    } else if (std::sscanf(rest->c_str(), "start %d line %d %127s", &run, &number, tail) == 3) {
      ASSERT_EQ(*rest, "start " + std::to_string(run) + " line " + std::to_string(number) + " " + filler) << line;
      const auto at = std::find(runs.begin(), runs.end(), run);
      ASSERT_NE(at, runs.end()) << "a run without its header: " << line;
      int& due = linesOfRun[at - runs.begin()];
      ASSERT_EQ(number, due) << "a line of run " << run << " lost";
      ++due;
    } else if (std::sscanf(rest->c_str(), "wallpaper line %d", &number) == 1) {
      ASSERT_FALSE(wallpaperEnded) << line;
      const std::string plain = "wallpaper line " + std::to_string(number);
      ASSERT_TRUE(*rest == plain || *rest == plain + " last") << line;
      if (nextWallpaperLine >= 0) {
        ASSERT_EQ(number, nextWallpaperLine) << "a wallpaper line lost";
      }
      nextWallpaperLine = number + 1;
      ++wallpaperLines;
      wallpaperEnded = *rest != plain;
    } else {
      ADD_FAILURE() << "a torn line: " << line;
    }
  }
  // The runs since the file was last started anew, each whole, the last one
  // last; the wallpaper's lines of that time, up to its last.
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back(), kStarts - 1);
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i], runs.front() + static_cast<int>(i));
    EXPECT_EQ(linesOfRun[i], kLinesPerStart) << "run " << runs[i];
  }
  EXPECT_TRUE(wallpaperEnded) << "the wallpaper's last lines are lost";
  EXPECT_GE(wallpaperLines, 3 * static_cast<int>(runs.size()) - 3);
}

// Programs starting at once on a grown file: it is started anew once, and
// every program keeps the line it wrote at once after opening it.
TEST(LogSharedOverManyStarts, StartsAtOnceStartTheGrownFileAnewOnce) {
  TempDir dir;
  const fs::path file = dir.path() / "shared.log";
  constexpr int kPrograms = 8, kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    {
      std::ofstream old(file, std::ios::trunc);
      for (uint64_t written = 0; written <= CLogFile::kStartAnewSize; written += 12) old << "earlier run\n";
    }
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> programs;
    for (int i = 0; i < kPrograms; ++i) {
      const pid_t program = fork();
      ASSERT_GE(program, 0);
      if (program == 0) {
        close(gate[1]);
        char token;
        if (read(gate[0], &token, 1) != 0) _exit(3);
        CLogFile log;
        if (!log.Open(file.c_str())) _exit(2);
        LogMessage(&log, "program %d\n", i);
        _exit(0);
      }
      programs.push_back(program);
    }
    close(gate[0]);
    close(gate[1]);  // lets them all go at once
    for (pid_t program : programs) {
      int status = 0;
      ASSERT_EQ(waitpid(program, &status, 0), program);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string text = ReadFile(file);
    EXPECT_EQ(text.find("earlier run"), std::string::npos) << "round " << round;
    for (int i = 0; i < kPrograms; ++i)
      EXPECT_NE(text.find(" - program " + std::to_string(i) + "\n"), std::string::npos)
          << "round " << round << ": the line of program " << i << " is lost\n" << text;
  }
}

// A program writing as fast as it can while this one keeps starting the
// grown file anew: it never writes into a file after that file was started
// anew (no program would see the line), and every line it wrote is in the
// file of its time, in order.
TEST(LogSharedOverManyStarts, AWriterAtTheMomentOfTheStartAnewLosesNoLine) {
  TempDir dir;
  const fs::path file = dir.path() / "shared.log";
  constexpr int kLines = 100000;
  const std::string filler(90, 'w');
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    CLogFile log;
    if (!log.Open(file.c_str())) _exit(2);
    for (int i = 0; i < kLines; ++i) LogMessage(&log, "writer line %d %s\n", i, filler.c_str());
    _exit(0);
  }
  // Each file this loop started anew, held open (its lines stay readable),
  // with its size when it was started anew.
  struct SStartedAnew {
    int fd;
    uint64_t size;
  };
  std::vector<SStartedAnew> startedAnew;
  int status = 0;
  while (waitpid(writer, &status, WNOHANG) == 0) {
    const int witness = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const platform::SharedLogFile opened = platform::OpenSharedLogFile(file.c_str(), CLogFile::kStartAnewSize);
    ASSERT_GE(opened.fd, 0) << opened.error;
    close(opened.fd);
    struct stat st {};
    if (witness >= 0 && opened.startedAnewAt > 0 && fstat(witness, &st) == 0 && st.st_nlink == 0) {
      startedAnew.push_back({witness, opened.startedAnewAt});
    } else if (witness >= 0) {
      close(witness);
    }
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GE(startedAnew.size(), 2u);
  std::string lines;
  for (const SStartedAnew& old : startedAnew) {
    struct stat st {};
    ASSERT_EQ(fstat(old.fd, &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), old.size) << "lines written into a file after it was started anew";
    std::string text(static_cast<size_t>(st.st_size), '\0');
    EXPECT_EQ(pread(old.fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    lines += text;
    close(old.fd);
  }
  lines += ReadFile(file);
  std::istringstream in(lines);
  int next = 0;
  for (std::string line; std::getline(in, line);) {
    const std::optional<std::string> rest = AfterStamp(line);
    ASSERT_TRUE(rest) << "a torn line: " << line;
    ASSERT_EQ(*rest, "writer line " + std::to_string(next) + " " + filler);
    ++next;
  }
  EXPECT_EQ(next, kLines);
}

TEST(ProgramLog, ConcurrentCallersNeverInterleave) {
  CLogFile log;
  constexpr int kThreads = 4, kMessages = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kMessages; ++i) {
        LogMessage(&log, "thread %d message %d\nsecond line %d/%d\n", t, i, t, i);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream lines(log.GetText());
  std::string line;
  int count = 0;
  std::vector<int> next(kThreads, 0);  // per thread: the message whose first line is due
  while (std::getline(lines, line)) {
    ++count;
    std::optional<std::string> rest = AfterStamp(line);
    ASSERT_TRUE(rest) << line;
    int t = -1, i = -1;
    if (std::sscanf(rest->c_str(), "thread %d message %d", &t, &i) == 2) {
      ASSERT_TRUE(t >= 0 && t < kThreads && i == next[t]) << line;
      ASSERT_TRUE(std::getline(lines, line));  // its second line follows at once
      ++count;
      EXPECT_EQ(AfterStamp(line), "second line " + std::to_string(t) + "/" + std::to_string(i));
      ++next[t];
    } else {
      ADD_FAILURE() << line;
    }
  }
  EXPECT_EQ(count, kThreads * kMessages * 2);
}

// A log whose Write waits until the test lets it go: it holds the log lock
// for as long as the test wants.
struct BlockingLog : CLog {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  bool Write(const char*) override {
    std::unique_lock<std::mutex> lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [this] { return release; });
    return true;
  }
};

TEST(ProgramLog, CrashModeOnlyTriesTheLock) {
  BlockingLog blocking;
  std::thread holder([&] { LogMessage(&blocking, "holding\n"); });
  {
    std::unique_lock<std::mutex> lock(blocking.m);
    blocking.cv.wait(lock, [&] { return blocking.entered; });
  }
  CLogFile other;
  LogSetCrashMode(true);
  // Without the lock these return at once instead of waiting for the holder.
  EXPECT_FALSE(LogMessage(&other, "from the faulting thread\n"));
  EXPECT_FALSE(other.Write("direct\n"));
  LogSetCrashMode(false);
  {
    std::lock_guard<std::mutex> lock(blocking.m);
    blocking.release = true;
  }
  blocking.cv.notify_all();
  holder.join();
  EXPECT_TRUE(LogMessage(&other, "normal again\n"));
  EXPECT_NE(other.GetText().find("normal again"), std::string::npos);
}

TEST(ProgramLog, CrashModeMessagesReachTheLogWhenTheLockIsFree) {
  CLogFile log;
  LogSetCrashMode(true);
  bool written = LogMessage(&log, "after the fault %d\n", 7);
  LogSetCrashMode(false);
  EXPECT_TRUE(written);
  EXPECT_NE(log.GetText().find("after the fault 7"), std::string::npos);
}

TEST(FormatMessageRing, TenRotatingBuffers) {
  char* first = FormatMessageRing("%d", 1);
  for (int i = 2; i <= 10; ++i) EXPECT_NE(FormatMessageRing("%d", i), first);
  char* eleventh = FormatMessageRing("%s", "again");
  EXPECT_EQ(eleventh, first);
  EXPECT_STREQ(first, "again");
  EXPECT_EQ(std::strlen(FormatMessageRing("%s", std::string(20000, 'r').c_str())), 14996u);
}

}  // namespace
