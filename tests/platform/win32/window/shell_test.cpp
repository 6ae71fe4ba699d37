// Shell: documents and addresses open through xdg-open with the target as one
// argument (a stand-in xdg-open records what it got); tray icons are kept.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/shell_host.h"
#include "waiting.h"
#include "window_test_support.h"

namespace {

class ShellExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/bq-shell-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    folder = dir;
    record = folder + "/args.txt";
    std::string script = folder + "/xdg-open";
    std::ofstream(script) << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"" << record
                          << ".tmp\"\nmv \"" << record << ".tmp\" \"" << record << "\"\n";
    chmod(script.c_str(), 0700);
    oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (folder + ":" + oldPath).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    std::system(("rm -rf '" + folder + "'").c_str());
  }
  // The arguments the stand-in received (waits for it up to 10 s).
  std::vector<std::string> Received() {
    if (!bqtest::Within(std::chrono::seconds(10), [&] { return std::ifstream(record).good(); })) return {};
    std::ifstream in(record);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    // Deleting the record means the next Received waits for a file written by the next launch, not
    // this one.
    std::remove(record.c_str());
    return lines;
  }
  std::string folder, record, oldPath;
};

TEST_F(ShellExecuteTest, TargetIsOneArgumentAndNeverAShellCommand) {
  // If the target ever reached a shell, the $(touch pwned) part would create a file named pwned in
  // the working directory. The last check of this test looks for that file.
  const char* url = "https://example.invalid/a?b=1&c=$(touch pwned);x 'y'";
  HINSTANCE r = ShellExecuteA(nullptr, nullptr, url, nullptr, nullptr, SW_SHOWNORMAL);
  EXPECT_GT(reinterpret_cast<INT_PTR>(r), 32);
  // The expected list is "1" followed by the target unchanged, so the whole string arrived as a
  // single argument.
  EXPECT_EQ(Received(), (std::vector<std::string>{"1", url}));
  EXPECT_NE(access("pwned", F_OK), 0);

  // A file whose name looks like an option is passed as an absolute path.
  std::ofstream(folder + "/-n page.html") << "x";
  // A relative name with a directory is joined onto that directory. The absolute result starts
  // with "/", so it cannot be read as an option.
  r = ShellExecuteA(nullptr, "open", "-n page.html", nullptr, folder.c_str(), SW_SHOWNORMAL);
  EXPECT_GT(reinterpret_cast<INT_PTR>(r), 32);
  EXPECT_EQ(Received(), (std::vector<std::string>{"1", folder + "/-n page.html"}));
}

TEST_F(ShellExecuteTest, RefusedTargets) {
  struct Case {
    const char* verb;
    const char* file;
    INT_PTR expected;
  };
  // A missing file and an empty name give SE_ERR_FNF. An unsupported verb and a javascript: target
  // give SE_ERR_NOASSOC.
  const Case cases[] = {
      {nullptr, "/no/such/file.html", SE_ERR_FNF},
      {nullptr, "", SE_ERR_FNF},
      {"print", "https://example.invalid/", SE_ERR_NOASSOC},
      {nullptr, "javascript:alert(1)", SE_ERR_NOASSOC},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, c.verb, c.file, nullptr, nullptr, SW_SHOWNORMAL)),
              c.expected)
        << c.file;
  }
  EXPECT_EQ(access(record.c_str(), F_OK), -1);  // nothing was started
}

std::vector<std::string> g_trayCalls;

TEST(Tray, IconsAreKeptAndShownThroughThePresenter) {
  static const platform::TrayPresenter recorder = {
      [](const platform::TrayIcon& i) { g_trayCalls.push_back("show " + std::to_string(i.id) + " " + i.tip); },
      [](HWND, UINT id) { g_trayCalls.push_back("remove " + std::to_string(id)); },
      [](const platform::TrayIcon&, const std::string& title, const std::string& text) {
        g_trayCalls.push_back("balloon " + title + ": " + text);
      }};
  platform::SetTrayPresenter(&recorder);
  HWND owner = wintest::MakeWindow(WS_POPUP);
  NOTIFYICONDATAA nid{};
  nid.cbSize = sizeof(nid);
  nid.hWnd = owner;
  nid.uID = 15;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = 2024;
  std::strcpy(nid.szTip, "Brasmore");
  EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &nid));
  // A second add with the same window and id is refused and makes no presenter call.
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &nid));  // already there
  nid.uFlags = NIF_INFO;
  std::strcpy(nid.szInfoTitle, "Wallpaper");
  std::strcpy(nid.szInfo, "Paused");
  EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &nid));
  platform::TrayIcon icon;
  // Index 0 is the only icon kept. Its tip is still "Brasmore" because the modify set only
  // NIF_INFO.
  ASSERT_TRUE(platform::GetTrayIcon(0, icon));
  EXPECT_EQ(icon.callbackMessage, 2024u);
  EXPECT_EQ(icon.tip, "Brasmore");
  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &nid));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &nid));
  nid.uID = 16;
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &nid));  // never added
  // A cbSize smaller than the structure is refused.
  nid.cbSize = 8;
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &nid));  // not a record
  // There are two shows: one from the add and one from the successful modify, which also raises
  // the balloon. Each refused call adds nothing.
  EXPECT_EQ(g_trayCalls, (std::vector<std::string>{"show 15 Brasmore", "show 15 Brasmore", "balloon Wallpaper: Paused",
                                                   "remove 15"}));
  EXPECT_EQ(platform::TrayIconCount(), 0u);
  platform::SetTrayPresenter(nullptr);
  DestroyWindow(owner);
}

}  // namespace
