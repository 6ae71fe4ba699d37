// MAPISendMail through the built-in module, over a stand-in mail client on
// PATH that records its argument vector.
#include <mapi.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/software_rasteriser.h"

namespace {

namespace fs = std::filesystem;

class MapiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bq-mapi-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    std::ofstream(m_dir / "xdg-email") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '"
                                       << (m_dir / "args").string() << "'\n"
                                       << "printf '%s %s' \"${LP_NUM_THREADS-unset}\" "
                                          "\"${BQ_LP_NUM_THREADS_CHOSEN-unset}\" > '"
                                       << (m_dir / "environment").string() << "'\n";
    chmod((m_dir / "xdg-email").c_str(), 0755);
    const char* path = getenv("PATH");
    m_path = path ? path : "";
    setenv("PATH", ("relative:" + m_dir.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", m_path.c_str(), 1);
    fs::remove_all(m_dir);
  }
  std::vector<std::string> Recorded() {
    std::ifstream in(m_dir / "args", std::ios::binary);
    std::vector<std::string> out;
    for (std::string item; std::getline(in, item, '\0');) out.push_back(item);
    return out;
  }
  fs::path m_dir;
  std::string m_path;
};

TEST_F(MapiTest, SendMailStartsTheClientWithEveryPartOfTheMessage) {
  EXPECT_EQ(platform::mapi::MailClientPath(), (m_dir / "xdg-email").string());
  HMODULE module = LoadLibraryA("mapi32");
  ASSERT_NE(module, nullptr);
  auto send = reinterpret_cast<LPMAPISENDMAIL>(GetProcAddress(module, "MAPISendMail"));
  ASSERT_NE(send, nullptr);
  std::ofstream(m_dir / "dump.dmp") << "x";
  char subject[] = "Subject", note[] = "Note  ", to[] = "SMTP:to@maker.test", name[] = "Support",
       bcc[] = "hidden@maker.test", file[] = "dump.dmp";
  std::string dump = (m_dir / "DUMP.DMP").string();
  MapiRecipDesc recipients[] = {{0, MAPI_TO, name, to, 0, nullptr}, {0, MAPI_BCC, nullptr, bcc, 0, nullptr}};
  MapiFileDesc files[] = {{0, 0, 4, dump.data(), file, nullptr}};
  MapiMessage message{0, subject, note, nullptr, nullptr, nullptr, 0, nullptr, 2, recipients, 1, files};
  EXPECT_EQ(send(0, 0, &message, MAPI_LOGON_UI, 0), ULONG(SUCCESS_SUCCESS));
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"--utf8", "--subject", "Subject", "--body", "Note  ", "--bcc",
                                                  "hidden@maker.test", "--attach", (m_dir / "dump.dmp").string(),
                                                  "to@maker.test"}));
  // An unknown kind of recipient fails.
  recipients[1].ulRecipClass = 7;
  EXPECT_EQ(send(0, 0, &message, 0, 0), ULONG(MAPI_E_BAD_RECIPTYPE));
  FreeLibrary(module);

  // No client on PATH.
  setenv("PATH", ".", 1);  // the working folder holds a client, but is never searched
  ASSERT_EQ(chdir(m_dir.c_str()), 0);
  EXPECT_EQ(platform::mapi::MailClientPath(), "");
  EXPECT_EQ(MAPISendMail(0, 0, &message, 0, 0), ULONG(MAPI_E_LOGIN_FAILURE));
  ASSERT_EQ(chdir("/"), 0);
}

// The software rasteriser's thread count that the layer chose for this
// process's pictures is not the mail client's: it gets the variables as the
// user gave them (here: neither).
TEST_F(MapiTest, TheMailClientGetsTheUsersEnvironment) {
  unsetenv("LP_NUM_THREADS");
  unsetenv("BQ_LP_NUM_THREADS_CHOSEN");
  platform::ChooseSoftwareRasteriserThreads(1280 * 720);
  ASSERT_NE(getenv("LP_NUM_THREADS"), nullptr);
  char subject[] = "Subject", to[] = "to@maker.test";
  MapiRecipDesc recipients[] = {{0, MAPI_TO, nullptr, to, 0, nullptr}};
  MapiMessage message{0, subject, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 1, recipients, 0, nullptr};
  ASSERT_EQ(MAPISendMail(0, 0, &message, 0, 0), ULONG(SUCCESS_SUCCESS));
  std::ifstream in(m_dir / "environment");
  std::string seen;
  std::getline(in, seen);
  EXPECT_EQ(seen, "unset unset");
}

}  // namespace
