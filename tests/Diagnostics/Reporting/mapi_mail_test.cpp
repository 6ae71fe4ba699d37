// The note report through the desktop's mail client: a stand-in `xdg-email`
// on PATH records the argument vector it is started with.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CrashHandler.h"
#include "CrashReportMail.h"
#include "MapiMail.h"
#include "reporting_fixture.h"
#include "ui/dialog_template.h"

using bqtest::CountReportSent;
using bqtest::g_reportsSent;

namespace {

class MapiMailTest : public bqtest::CReportingTest {
 protected:
  void SetUp() override {
    CReportingTest::SetUp();
    m_tools = m_dir / "bin";
    std::filesystem::create_directories(m_tools);
    m_record = m_dir / "arguments";
    // Records each argument NUL-terminated; a shell would have run the
    // command substitution in the file name below instead.
    const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + m_record.string() +
                               "'\nexit ${MAIL_STANDIN_STATUS:-0}\n";
    std::ofstream(m_tools / "xdg-email") << script;
    chmod((m_tools / "xdg-email").c_str(), 0755);
    const char* path = std::getenv("PATH");
    m_previousPath = path ? path : "";
    setenv("PATH", (m_tools.string() + ":/usr/bin:/bin").c_str(), 1);
    SetMakerValue("CrashReportMailbox", "support@maker.test");
    g_reportsSent = 0;
    ReportSentCallback = CountReportSent;
  }
  void TearDown() override {
    ReportSentCallback = nullptr;
    platform::ui::SetDialogDriver(nullptr);
    setenv("PATH", m_previousPath.c_str(), 1);
    CReportingTest::TearDown();
  }

  // The recorded argument vector without the program; empty when the tool
  // did not run.
  std::vector<std::string> Recorded() {
    std::ifstream in(m_record, std::ios::binary);
    std::vector<std::string> out;
    std::string item;
    while (std::getline(in, item, '\0')) out.push_back(item);
    return out;
  }

  std::filesystem::path m_tools, m_record;
  std::string m_previousPath;
};

TEST_F(MapiMailTest, MessageReachesTheMailClientAsOneArgumentVector) {
  EXPECT_TRUE(IsMapiAvailable());
  const std::string attachment = (m_dir / "Brasmore Quellin;$(touch injected).log").string();
  std::ofstream(attachment) << "log";
  CMapiMail mail;
  EXPECT_EQ(mail.TakeError(), CMapiMail::kNoError);
  ASSERT_TRUE(mail.AddSupportRecipient());
  mail.AddCcRecipient("copy@maker.test");
  mail.AddAttachment(attachment, "log.txt");
  mail.SetSubject();
  mail.SetNoteText("It crashed.\nTwice.");
  EXPECT_EQ(mail.Send(), ULONG(SUCCESS_SUCCESS));
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"--utf8", "--subject", "Error report", "--body", "It crashed.\nTwice. ",
                                                  "--cc", "copy@maker.test", "--attach", attachment,
                                                  "support@maker.test"}));
  EXPECT_FALSE(std::filesystem::exists(m_dir / "injected"));
  EXPECT_FALSE(std::filesystem::exists("injected"));

  // Recipients and attachments went with the message; a failing client is reported.
  setenv("MAIL_STANDIN_STATUS", "3", 1);
  mail.SetNoteText("again");
  EXPECT_EQ(mail.Send(), ULONG(MAPI_E_FAILURE));
  unsetenv("MAIL_STANDIN_STATUS");
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"--utf8", "--subject", "Error report", "--body", "again"}));
}

// Texts that could be taken for options of the tool, or files that are not
// there, fail the call before anything is started.
TEST_F(MapiMailTest, UnsafeRecipientsAndMissingFilesStartNothing) {
  struct Case {
    const char* name;
    std::string cc;
    std::string file;
    ULONG result;
  };
  const Case cases[] = {
      {"option as a recipient", "--attach=/etc/shadow", "", MAPI_E_UNKNOWN_RECIPIENT},
      {"two recipients in one", "a@b.test c@d.test", "", MAPI_E_UNKNOWN_RECIPIENT},
      {"header in a recipient", "a@b.test\r\nBcc: c@d.test", "", MAPI_E_UNKNOWN_RECIPIENT},
      {"missing file", "", (m_dir / "missing.dmp").string(), MAPI_E_ATTACHMENT_NOT_FOUND},
      {"folder as a file", "", m_dir.string(), MAPI_E_ATTACHMENT_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMapiMail mail;
    mail.AddSupportRecipient();
    if (!c.cc.empty()) mail.AddCcRecipient(c.cc);
    if (!c.file.empty()) mail.AddAttachment(c.file);
    EXPECT_EQ(mail.Send(), c.result);
    EXPECT_TRUE(Recorded().empty());
  }
}

TEST_F(MapiMailTest, NoteReportAsksFirstAndAlwaysEndsWithExitCode1) {
  platform::ui::SetDialogDriver(
      [](HWND dialog, LPCSTR) { platform::ui::ClickButton(GetDlgItem(dialog, IDC_CRASH_DONT_SEND)); });
  EXPECT_EQ(RunCrashReportMapi("note"), 1);
  EXPECT_TRUE(Recorded().empty());
  EXPECT_EQ(g_reportsSent, 0);

  platform::ui::SetDialogDriver([](HWND dialog, LPCSTR) { platform::ui::ClickButton(GetDlgItem(dialog, IDC_CRASH_SEND)); });
  EXPECT_EQ(RunCrashReportMapi("The renderer stopped."), 1);
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"--utf8", "--subject", "Error report", "--body",
                                                  "The renderer stopped.", "support@maker.test"}));
  EXPECT_EQ(g_reportsSent, 1);

  // Without a support mailbox nothing is asked and nothing handed over.
  std::filesystem::remove(m_record);
  SetMakerValue("CrashReportMailbox", "");
  platform::ui::SetDialogDriver([](HWND, LPCSTR) { ADD_FAILURE() << "asked without a mailbox"; });
  EXPECT_EQ(RunCrashReportMapi("note"), 1);
  EXPECT_TRUE(Recorded().empty());

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) SendCrashReportMapi("note");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// Without the tool on PATH. The answer is kept for the life of the process,
// so a fresh copy of this program is asked.
TEST_F(MapiMailTest, WithoutAMailClientMapiIsNotAvailable) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string empty = (m_dir / "empty").string();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("PATH", empty.c_str(), 1);
    setenv("BQ_MAPI_CHILD", "1", 1);
    execl(self.c_str(), self.c_str(), "--gtest_filter=MapiMailChild.*", nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(MapiMailChild, NothingIsAvailableWithoutAMailClient) {
  if (!std::getenv("BQ_MAPI_CHILD")) GTEST_SKIP() << "run by WithoutAMailClientMapiIsNotAvailable";
  EXPECT_FALSE(IsMapiAvailable());
  CMapiMail mail;
  EXPECT_EQ(mail.TakeError(), CMapiMail::kNoError);
  mail.AddCcRecipient("copy@maker.test");
  EXPECT_EQ(mail.Send(), ULONG(MAPI_E_LOGIN_FAILURE));
  platform::ui::SetDialogDriver([](HWND, LPCSTR) { ADD_FAILURE() << "asked without a mail client"; });
  EXPECT_EQ(RunCrashReportMapi("note"), 1);
  platform::ui::SetDialogDriver(nullptr);
}

}  // namespace
