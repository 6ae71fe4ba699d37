// The error-report mail: whole messages as an SMTP responder on 127.0.0.1
// receives them, dialog 199 driven without a display, the relay rule, and a
// report process that always ends with exit code 1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "CrashHandler.h"
#include "CrashReportMail.h"
#include "loopback_servers.h"
#include "reporting_fixture.h"
#include "ui/dialog_template.h"

using bqtest::CLoopbackServer;
using bqtest::CountReportSent;
using bqtest::g_reportsSent;

namespace {

// The part separator as the message prints it: "==" on both sides of the mail class's token, both
// in the Content-Type boundary parameter and after each "--" line.
const std::string kBoundary = std::string("==") + CCrashReportMail::kBoundaryToken + "==";
const std::string k54 = "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB";  // 54 x "A"

// The lines of one attachment part (without a boundary line).
std::string Part(const std::string& name, const std::vector<std::string>& base64Lines) {
  // Each part has three header lines and a blank line, then one CRLF-ended base64 line per entry,
  // then two more CRLFs before the next boundary line. An empty list, as for an empty file, leaves
  // the blank line followed directly by the closing CRLFs.
  std::string text = "Content-Type: application/x-msdownload; name=\"" + name + "\"\r\n" +
                     "Content-Transfer-Encoding: base64\r\n" +
                     "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n";
  for (const std::string& line : base64Lines) text += line + "\r\n";
  return text + "\r\n\r\n";
}

// Adds a count of sent reports to the shared reporting fixture: SetUp zeroes g_reportsSent and
// hooks ReportSentCallback to CountReportSent.
class CrashReportMailTest : public bqtest::CReportingTest {
 protected:
  void SetUp() override {
    CReportingTest::SetUp();
    g_reportsSent = 0;
    ReportSentCallback = CountReportSent;
  }
  // Undoes every hook SetUp or a test installs (send callback, dialog driver, mail timeouts), so
  // no later test or case inherits them.
  void TearDown() override {
    ReportSentCallback = nullptr;
    platform::ui::SetDialogDriver(nullptr);
    SetCrashMailTimeouts(0, 0);
    CReportingTest::TearDown();
  }

  // The three maker settings a report needs; WithoutAUsableRelayNothingIsAsked shows that an empty
  // or malformed one keeps the dialog from appearing.
  void Configure(uint16_t port) {
    SetMakerValue("CrashReportRelay", "127.0.0.1:" + std::to_string(port));
    SetMakerValue("CrashReportMailbox", "support@maker.test");
    SetMakerValue("CrashReportMailDomain", "reports.maker.test");
  }

  std::string MakeFile(const std::string& name, const std::string& bytes) {
    std::string path = (m_dir / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // The user presses "Send Error Report"; also checks where the dialog stands.
  static void AnswerSend() {
    // The driver gets the live dialog and checks that it is centred: for a 1024-pixel-wide screen
    // and a 400-pixel-wide dialog, left must be 512 - 200 = 312.
    platform::ui::SetDialogDriver([](HWND dialog, LPCSTR) {
      RECT rect{};
      GetWindowRect(dialog, &rect);
      EXPECT_EQ(rect.left, GetSystemMetrics(SM_CXSCREEN) / 2 - (rect.right - rect.left) / 2);
      EXPECT_EQ(rect.top, GetSystemMetrics(SM_CYSCREEN) / 2 - (rect.bottom - rect.top) / 2);
      char caption[32] = "";
      GetWindowTextA(dialog, caption, sizeof(caption));
      EXPECT_STREQ(caption, "Error");
      platform::ui::ClickButton(GetDlgItem(dialog, IDC_CRASH_SEND));
    });
  }
};

TEST_F(CrashReportMailTest, ReportsArriveAsWholeMessages) {
  struct SCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // written before the report
    std::vector<std::string> paths;                           // in the folder of the test
    std::string sender;
    std::string expected;
  };
  // From is built from the sender. Across the cases, CR and LF are dropped from the display name.
  // In the mailbox part, blanks become "_" and ":" and "@" are dropped, so "John Smith" gives
  // "John_Smith". An empty sender gives "anonymous".
  const std::string head = "To: <support@maker.test>\r\nFrom: John Smith <John_Smith@reports.maker.test>\r\n"
                           "Subject: Crash report data\r\n";
  // A file named ".log" is attached as ".txt", but "notes.logx" keeps its name. A missing file is
  // left out. With a single attachment the message is not multipart and the part follows the
  // headers directly. 54 bytes fill exactly one 72-character base64 line, while 55 spill one byte
  // into a padded second line.
  const SCase cases[] = {
      {"LogAndDump",
       {{"Brasmore Quellin.log", "log line\n"}, {"minidump.dmp", std::string(54, 'A')}},
       {"Brasmore Quellin.log", "minidump.dmp"},
       "John Smith",
       head + "Content-Type: multipart/mixed; boundary=\"" + kBoundary + "\"\r\n\r\n" + "--" + kBoundary + "\r\n" +
           Part("Brasmore Quellin.txt", {"bG9nIGxpbmUK"}) + "--" + kBoundary + "\r\n" + Part("minidump.dmp", {k54}) +
           "--" + kBoundary + "--\r\n"},
      {"DumpMissing",
       {{"Brasmore Quellin.log", "log line\n"}},
       {"Brasmore Quellin.log", "minidump.dmp"},
       "John Smith",
       head + Part("Brasmore Quellin.txt", {"bG9nIGxpbmUK"})},
      {"EmptyLogAnd55Bytes",
       {{"run.log", ""}, {"data.bin", std::string(55, 'A')}},
       {"run.log", "data.bin"},
       "John Smith",
       head + "Content-Type: multipart/mixed; boundary=\"" + kBoundary + "\"\r\n\r\n" + "--" + kBoundary + "\r\n" +
           Part("run.txt", {}) + "--" + kBoundary + "\r\n" + Part("data.bin", {k54, "QQ=="}) + "--" + kBoundary +
           "--\r\n"},
      {"NamesWithoutLogEnding",
       {{"notes.logx", "x"}, {"README", "y"}},
       {"notes.logx", "README"},
       "John Smith",
       head + "Content-Type: multipart/mixed; boundary=\"" + kBoundary + "\"\r\n\r\n" + "--" + kBoundary + "\r\n" +
           Part("notes.logx", {"eA=="}) + "--" + kBoundary + "\r\n" + Part("README", {"eQ=="}) + "--" + kBoundary +
           "--\r\n"},
      {"SenderWithLineBreak",
       {},
       {},
       "Eve\r\nBcc: victim@example.org",
       "To: <support@maker.test>\r\nFrom: EveBcc: victim@example.org <EveBcc_victimexample.org@reports.maker.test>\r\n"
       "Subject: Crash report data\r\n"},
      {"EmptySender", {}, {}, "", "To: <support@maker.test>\r\nFrom:  <anonymous@reports.maker.test>\r\nSubject: Crash report data\r\n"},
  };
  // One server serves every case, so its mail list grows and mails counts the total so far.
  CLoopbackServer server(CLoopbackServer::EProtocol::Smtp);
  size_t mails = 0;
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Rerunning TearDown and SetUp between cases resets the send counter, callback and dialog
    // driver, so each case must send exactly one report.
    TearDown();
    SetUp();
    Configure(server.Port());
    for (const auto& [name, bytes] : c.files) MakeFile(name, bytes);
    std::vector<std::string> paths;
    for (const std::string& name : c.paths) paths.push_back((m_dir / name).string());
    AnswerSend();

    // The report run returns 1 even after a successful send.
    EXPECT_EQ(RunCrashReport(paths, c.sender), 1);
    EXPECT_EQ(g_reportsSent, 1);
    ASSERT_TRUE(server.WaitForMails(++mails));
    bqtest::SMail mail = server.Mails().back();
    // The envelope sender is the configured mailbox, not the user's name from the From header.
    EXPECT_EQ(mail.from, "<support@maker.test>");
    EXPECT_EQ(mail.recipients, std::vector<std::string>{"<support@maker.test>"});
    EXPECT_EQ(mail.data, c.expected);
  }
}

TEST_F(CrashReportMailTest, DecliningSendsNothing) {
  struct SCase {
    const char* name;
    void (*act)(HWND dialog);
  };
  const SCase cases[] = {
      {"DontSend", [](HWND d) { platform::ui::ClickButton(GetDlgItem(d, IDC_CRASH_DONT_SEND)); }},
      {"CloseBox", [](HWND d) { SendMessageA(d, WM_CLOSE, 0, 0); }},
      {"Escape", [](HWND d) { PostMessageA(d, WM_KEYDOWN, VK_ESCAPE, 0); }},
  };
  CLoopbackServer server(CLoopbackServer::EProtocol::Smtp);
  Configure(server.Port());
  std::string log = MakeFile("Brasmore Quellin.log", "log");
  RegisterCrashDialogTemplate();
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The driver lambda captures nothing, so the case's action reaches it through this static.
    static void (*s_act)(HWND);
    s_act = c.act;
    platform::ui::SetDialogDriver([](HWND dialog, LPCSTR) { s_act(dialog); });
    // Every way of leaving the dialog without pressing Send ends it with the Don't Send id.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_CRASH_REPORT), nullptr, CrashDialogProc, 0),
              IDC_CRASH_DONT_SEND);
    // The full report run, declined by the same action, still returns 1.
    EXPECT_EQ(RunCrashReport({log}, "John"), 1);
  }
  EXPECT_EQ(g_reportsSent, 0);
  // Declining must not even open a connection to the relay.
  EXPECT_EQ(server.Connections(), 0);
}

TEST_F(CrashReportMailTest, WithoutAUsableRelayNothingIsAsked) {
  struct SCase {
    const char* relay;
    const char* mailbox;
    const char* domain;
  };
  // Each case spoils one setting: an empty relay, mailbox or domain; a relay with an http scheme;
  // a mailbox holding CR LF and a further header; a domain with a blank.
  const SCase cases[] = {
      {"", "support@maker.test", "reports.maker.test"},
      {"127.0.0.1:2525", "", "reports.maker.test"},
      {"127.0.0.1:2525", "support@maker.test", ""},
      {"http://127.0.0.1:2525", "support@maker.test", "reports.maker.test"},
      {"127.0.0.1:2525", "support@maker.test>\r\nBcc: x@y", "reports.maker.test"},
      {"127.0.0.1:2525", "support@maker.test", "reports maker"},
  };
  bool asked = false;
  static bool* s_asked;
  s_asked = &asked;
  // The driver would press Send, so a report would go out if the dialog ever appeared; asked
  // records whether it did.
  platform::ui::SetDialogDriver([](HWND dialog, LPCSTR) {
    *s_asked = true;
    EndDialog(dialog, IDC_CRASH_SEND);
  });
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::string(c.relay) + " " + c.mailbox + " " + c.domain);
    SetMakerValue("CrashReportRelay", c.relay);
    SetMakerValue("CrashReportMailbox", c.mailbox);
    SetMakerValue("CrashReportMailDomain", c.domain);
    EXPECT_EQ(RunCrashReport({}, "John"), 1);
  }
  EXPECT_FALSE(asked);
  EXPECT_EQ(g_reportsSent, 0);
}

TEST_F(CrashReportMailTest, ARelayThatNeverAnswersDoesNotHoldTheExit) {
  // The Silent server accepts the connection but never answers, so only the timeouts set below end
  // the attempt.
  CLoopbackServer server(CLoopbackServer::EProtocol::Smtp, CLoopbackServer::EMode::Silent);
  Configure(server.Port());
  SetCrashMailTimeouts(500, 1000);
  AnswerSend();
  EXPECT_EQ(RunCrashReport({MakeFile("a.log", "x")}, "John"), 1);
  // Exactly one connection shows the send was attempted and then abandoned.
  EXPECT_EQ(server.Connections(), 1);
}

TEST_F(CrashReportMailTest, TheReportProcessEndsWithExitCode1) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child makes no exit call of its own: SendCrashReport has to end the process, and the
  // parent checks for a normal exit with code 1.
  if (child == 0) {
    SendCrashReport({"/nonexistent/Brasmore Quellin.log"}, "John");  // nothing configured: nothing asked
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(CrashReportMailTest, LongLinesContinueInTheNextRead) {
  CCrashReportMail mail;
  mail.SetTo("support@maker.test");
  mail.SetFrom(std::string(300, 'n'), "n@reports.maker.test");
  mail.SetSubject("Crash report data");
  // An empty second argument keeps the file's own name; a file that cannot be read returns false
  // and is not counted.
  ASSERT_TRUE(mail.AddAttachment(MakeFile("a.bin", std::string(100, '\x01')), ""));
  ASSERT_TRUE(mail.AddAttachment(MakeFile("b.log", "b"), "b.txt"));
  EXPECT_FALSE(mail.AddAttachment((m_dir / "missing").string(), ""));
  EXPECT_EQ(mail.GetAttachmentCount(), 2u);

  std::string read;
  char buffer[7];
  size_t n;
  while ((n = CCrashReportMail::ReadMailLine(buffer, 1, sizeof(buffer), &mail)) > 0) read.append(buffer, n);
  EXPECT_EQ(CCrashReportMail::ReadMailLine(buffer, 0, sizeof(buffer), &mail), 0u);
  EXPECT_EQ(read, mail.GetMessageText());
  EXPECT_NE(read.find("name=\"a.bin\""), std::string::npos);
  EXPECT_NE(read.find("name=\"b.txt\""), std::string::npos);
  EXPECT_NE(read.find("From: " + std::string(300, 'n') + " <n@reports.maker.test>\r\n"), std::string::npos);
}

TEST_F(CrashReportMailTest, FileNamesCannotBreakTheirParameter) {
  CCrashReportMail mail;
  // Quote, backslash, CR and LF are all removed from the given name before it goes into the quoted
  // parameter.
  ASSERT_TRUE(mail.AddAttachment(MakeFile("x", "1"), "a\"b\\c\r\nd.log"));
  EXPECT_NE(mail.GetMessageText().find("name=\"abcd.log\"\r\n"), std::string::npos);
}

TEST(CrashReportRelay, Rule) {
  struct SCase {
    const char* setting;
    bool allowed;
    const char* url;
    bool requireTls;
  };
  const SCase cases[] = {
      {"127.0.0.1:2525", true, "smtp://127.0.0.1:2525", false},
      {"localhost", true, "smtp://localhost:25", false},
      {"smtp://[::1]:2525", true, "smtp://[::1]:2525", false},
      {"mail.maker.test", true, "smtp://mail.maker.test:25", true},
      {"SMTP://mail.maker.test:587", true, "smtp://mail.maker.test:587", true},
      {"smtps://mail.maker.test", true, "smtps://mail.maker.test:465", false},
      {"smtps://127.0.0.1:4650", true, "smtps://127.0.0.1:4650", false},
      {"127.0.0.2", true, "smtp://127.0.0.2:25", true},
      {"http://mail.maker.test", false, "", true},
      {"mail.maker.test/x", false, "", true},
      {"user:pw@mail.maker.test", false, "", true},
      {"mail.maker.test:0", false, "", true},
      {"mail.maker.test:99999", false, "", true},
      {"[::1", false, "", true},
      {"", false, "", true},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.setting);
    SMailRelay relay;
    EXPECT_EQ(ResolveSmtpRelay(c.setting, relay), c.allowed);
    EXPECT_EQ(relay.strUrl, c.url);
    EXPECT_EQ(relay.bRequireTls, c.requireTls);
  }
}

TEST(CrashReportBase64, StandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xFF\xFE\x00", 3), "//4A"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(in.data()), in.size()), out) << in;
  }
}

}  // namespace
