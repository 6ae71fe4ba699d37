// Registered messages between two processes of the user: a window found by
// class and title in another process, a message posted or broadcast to it,
// and a peer that has gone away.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "waiting.h"
#include "window_test_support.h"

extern char** environ;

namespace {

constexpr const char* kMessageName = "TorvellineReloadRegInfoMessage";

// The peer process, with its standard output on a pipe.
class Peer {
 public:
  Peer(const std::string& cls, const std::string& title, const char* parentClass = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string path = BQ_WINDOW_PEER;
    std::vector<char*> argv = {path.data(), const_cast<char*>(cls.c_str()), const_cast<char*>(title.c_str()),
                               const_cast<char*>(kMessageName)};
    if (parentClass) argv.push_back(const_cast<char*>(parentClass));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  // Waits for the "ready" line (up to 10 s).
  bool WaitReady() {
    std::string text;
    for (int i = 0; i < 100 && text.find("ready") == std::string::npos; ++i) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[64];
        ssize_t n = read(out_, buf, sizeof(buf));
        if (n <= 0) return false;
        text.append(buf, static_cast<size_t>(n));
      }
    }
    return text.find("ready") != std::string::npos;
  }
  // The exit code, or -1 when it did not end within 10 s.
  int Wait() {
    int status = 0;
    if (!bqtest::Within(std::chrono::seconds(10), [&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(CrossProcess, RegisteredMessageReachesAWindowFoundByClassAndTitle) {
  Peer peer("Direct3D Window", "Peer One");
  ASSERT_GT(peer.pid(), 0);
  ASSERT_TRUE(peer.WaitReady());
  HWND remote = FindWindowA("Direct3D Window", "Peer One");
  ASSERT_NE(remote, nullptr);
  EXPECT_TRUE(IsWindow(remote));
  DWORD pid = 0;
  GetWindowThreadProcessId(remote, &pid);
  EXPECT_EQ(pid, static_cast<DWORD>(peer.pid()));
  char cls[64];
  EXPECT_GT(GetClassNameA(remote, cls, sizeof(cls)), 0);
  EXPECT_STREQ(cls, "Direct3D Window");
  EXPECT_EQ(FindWindowA("Direct3D Window", "Someone Else"), nullptr);

  ASSERT_TRUE(PostMessageA(remote, RegisterWindowMessageA(kMessageName), 7, 9));
  EXPECT_EQ(peer.Wait(), 0);

  // The peer is gone: its window with it, and posting fails.
  EXPECT_FALSE(IsWindow(remote));
  EXPECT_FALSE(PostMessageA(remote, RegisterWindowMessageA(kMessageName), 7, 9));
  EXPECT_EQ(FindWindowA("Direct3D Window", "Peer One"), nullptr);
}

// A child window of another process: found among its parent's descendants
// (not among the top-level windows), and a message posted to it arrives.
TEST(CrossProcess, AChildWindowOfAnotherProcessIsFoundAndReached) {
  Peer peer("Direct3D Window", "Peer Child", "WorkerW");
  ASSERT_GT(peer.pid(), 0);
  ASSERT_TRUE(peer.WaitReady());
  EXPECT_EQ(FindWindowA("Direct3D Window", "Peer Child"), nullptr);
  HWND parent = FindWindowA("WorkerW", nullptr);
  ASSERT_NE(parent, nullptr);
  struct SFound {
    HWND child = nullptr;
    int count = 0;
  } found;
  EnumChildWindows(
      parent,
      [](HWND hwnd, LPARAM lParam) -> BOOL {
        auto* f = reinterpret_cast<SFound*>(lParam);
        ++f->count;
        char cls[64] = {};
        GetClassNameA(hwnd, cls, sizeof(cls));
        if (std::string(cls) == "Direct3D Window") f->child = hwnd;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  EXPECT_EQ(found.count, 1);
  ASSERT_NE(found.child, nullptr);
  DWORD pid = 0;
  GetWindowThreadProcessId(found.child, &pid);
  EXPECT_EQ(pid, static_cast<DWORD>(peer.pid()));
  EXPECT_TRUE(PostMessageA(found.child, RegisterWindowMessageA(kMessageName), 7, 9));
  EXPECT_EQ(peer.Wait(), 0);
}

TEST(CrossProcess, BroadcastReachesOtherProcesses) {
  Peer peer("Some Class", "Peer Two");
  ASSERT_GT(peer.pid(), 0);
  ASSERT_TRUE(peer.WaitReady());
  ASSERT_TRUE(PostMessageA(HWND_BROADCAST, RegisterWindowMessageA(kMessageName), 7, 9));
  EXPECT_EQ(peer.Wait(), 0);
}

TEST(CrossProcess, ADeadPeerIsForgotten) {
  Peer peer("Direct3D Window", "Peer Three");
  ASSERT_GT(peer.pid(), 0);
  ASSERT_TRUE(peer.WaitReady());
  HWND remote = FindWindowA("Direct3D Window", "Peer Three");
  ASSERT_NE(remote, nullptr);
  kill(peer.pid(), SIGKILL);  // no chance to clean up
  EXPECT_EQ(peer.Wait(), 128);
  EXPECT_FALSE(PostMessageA(remote, WM_USER, 0, 0));
  EXPECT_EQ(FindWindowA("Direct3D Window", "Peer Three"), nullptr);
  EXPECT_TRUE(PostMessageA(HWND_BROADCAST, WM_USER, 0, 0));  // no one left: still fine
  wintest::Drain();
}

// A process killed after it had closed its windows leaves its socket but no
// list: the next look at the other processes removes it.
TEST(CrossProcess, ASocketLeftByADeadProcessIsRemoved) {
  Peer peer("Some Class", "Peer Four");
  ASSERT_GT(peer.pid(), 0);
  ASSERT_TRUE(peer.WaitReady());
  const std::string windows = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/torvelline/windows/";
  const std::string list = windows + std::to_string(peer.pid()) + ".windows";
  const std::string socket = windows + std::to_string(peer.pid()) + ".sock";
  kill(peer.pid(), SIGKILL);
  EXPECT_EQ(peer.Wait(), 128);
  ASSERT_EQ(unlink(list.c_str()), 0);
  ASSERT_EQ(access(socket.c_str(), F_OK), 0);
  EXPECT_EQ(FindWindowA("Some Class", "Peer Four"), nullptr);
  EXPECT_NE(access(socket.c_str(), F_OK), 0) << socket;
}

}  // namespace
