// The usage statistics against an HTTP server on 127.0.0.1: the query
// fields of every hit in their order, the headers, the session set-up's
// registry effects, the endpoint settings, and the loop's keep-alive rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../decimal_comma_locale.h"
#include "AnalyticsSession.h"
#include "GoogleAnalytics4.h"
#include "HttpClient.h"
#include "loopback_servers.h"
#include "reporting_fixture.h"

using bqtest::CLoopbackServer;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The query fields of a request head, in their order (values still encoded).
Fields QueryFields(const std::string& head) {
  // Only the request line is parsed: cutting the head at its first CRLF keeps header lines from
  // adding fields. For "POST /g/collect?v=2&tid=X HTTP/1.1" the query taken below is "v=2&tid=X".
  std::string line = head.substr(0, head.find("\r\n"));
  size_t start = line.find("/g/collect?");
  size_t end = line.rfind(" HTTP/");
  Fields fields;
  if (start == std::string::npos || end == std::string::npos) return fields;
  // 11 is the length of "/g/collect?", so the query starts just after the '?' and stops before the
  // " HTTP/" found from the end of the line.
  std::string query = line.substr(start + 11, end - start - 11);
  size_t at = 0;
  // The loop runs while at <= size, so an empty query gives one field ("", "") and a trailing '&'
  // adds an empty last field. "a=1&" gives ("a","1") and then ("","").
  while (at <= query.size()) {
    size_t amp = query.find('&', at);
    std::string item = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    size_t eq = item.find('=');
    // The split is at the first '=', so "a=b=c" becomes ("a","b=c"). An item without '=' gets an
    // empty value. Values stay percent-encoded, which is why expectations below use forms like
    // "%2F".
    fields.emplace_back(item.substr(0, eq), eq == std::string::npos ? std::string() : item.substr(eq + 1));
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return fields;
}

// The first field with the name wins. "<absent>" tells a missing field from one that is present
// but empty, which the tests on "_fv" and "ep.empty" rely on.
std::string Field(const Fields& fields, const std::string& name) {
  for (const auto& [n, v] : fields) {
    if (n == name) return v;
  }
  return "<absent>";
}

// Names in their order, so a test can check the field order without checking the values.
std::vector<std::string> Names(const Fields& fields) {
  std::vector<std::string> names;
  for (const auto& f : fields) names.push_back(f.first);
  return names;
}

// The hits the server got, ordered by their hit number (they travel on
// connections of their own and may arrive in any order).
std::vector<Fields> Hits(CLoopbackServer& server) {
  // Every hit must carry a numeric "_s". Otherwise stoi gets "<absent>" and throws, which ends the
  // test. The sort compares numbers, so hit 10 comes after hit 9.
  std::vector<Fields> hits;
  for (const std::string& head : server.Requests()) hits.push_back(QueryFields(head));
  std::sort(hits.begin(), hits.end(),
            [](const Fields& a, const Fields& b) { return std::stoi(Field(a, "_s")) < std::stoi(Field(b, "_s")); });
  return hits;
}

// Text that matches a pattern where '#' is any upper-case hexadecimal digit,
// '9' any decimal digit, '*' one or more decimal digits; other characters
// stand for themselves.
bool Matches(const std::string& text, const std::string& pattern) {
  // t is the read position in text; '*' consumes digits greedily and needs at least one. Tracing
  // "10.0.19045" against "*.*.*": digits, '.', digits, '.', digits, then t equals the size, so it
  // matches.
  size_t t = 0;
  for (char p : pattern) {
    if (p == '*') {
      size_t start = t;
      while (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t]))) ++t;
      if (t == start) return false;
      continue;
    }
    if (t >= text.size()) return false;
    char c = text[t++];
    // '#' takes only upper-case A to F, so a lower-case GUID fails the format check in the first
    // test.
    bool ok = p == '#'   ? (std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))
              : p == '9' ? std::isdigit(static_cast<unsigned char>(c)) != 0
                         : c == p;
    if (!ok) return false;
  }
  // Text left over fails: "12a" does not match "*".
  return t == text.size();
}

// Fixed answers for everything the session set-up asks of the application. Tests change the public
// fields before StartAnalyticsSession to steer the hits.
class CFakeApplication : public IAnalyticsApplication {
 public:
  // In the first test the part after the underscore becomes the version's third part: "1.1" and
  // "32" give "1.1.32". A build text without an underscore is appended whole, as the wallpaper
  // test shows.
  std::string strBuild = "brasmore_32";
  std::string strLanguage = "de";
  UINT nWidth = 1920, nHeight = 1080;
  bool bWallpaper = false;
  std::vector<RECT> Monitors{{0, 0, 1920, 1080}};
  // Seconds: 2.5 becomes the timing hit's value 2500 (milliseconds) and the stored last-hit time
  // 2.5.
  double dTime = 2.5;
  // Handed out by reference, so the session's client, screen name and last time land here.
  // Resetting pAnalytics ends the client, and that sends "end".
  SAnalyticsSessionState State;

  std::string GetProductName() override { return "Brasmore Quellin"; }
  std::string GetVersion() override { return "1.1"; }
  std::string GetLanguage() override { return strLanguage; }
  std::string GetBuildHash() override { return strBuild; }
  void GetBackBufferSize(UINT& width, UINT& height) override {
    width = nWidth;
    height = nHeight;
  }
  bool IsWallpaperMode() override { return bWallpaper; }
  std::vector<RECT> GetMonitorRects() override { return Monitors; }
  double GetAppTime() override { return dTime; }
  SAnalyticsSessionState& GetAnalyticsState() override { return State; }
};

class AnalyticsTest : public bqtest::CReportingTest {
 protected:
  // Writes the loopback server's address into the setting that StartAnalyticsSession reads. Plain
  // http is accepted there only for loopback hosts.
  void PointAt(const CLoopbackServer& server) {
    SetMakerValue("AnalyticsHost", "http://127.0.0.1:" + std::to_string(server.Port()));
  }
  // Parses the address directly, without the stored settings. EXPECT_TRUE reports a parse failure
  // but still returns the config.
  static SAnalyticsConfig ConfigFor(const CLoopbackServer& server) {
    SAnalyticsConfig config;
    EXPECT_TRUE(ParseAnalyticsHost("http://127.0.0.1:" + std::to_string(server.Port()), config));
    return config;
  }

  // A clock under test control for the fixture's lifetime. AdvanceMilliseconds moves it, so
  // elapsed-time fields such as "_et" come out exact.
  platform::ScopedTestClock m_clock{SYSTEMTIME{2024, 3, 5, 14, 10, 30, 0, 0}};
};

// A locale of the user for the "country" and "os_language" properties.
class CScopedLocale {
 public:
  // Saves LC_ALL and LANGUAGE (nullopt when unset), sets LC_ALL and clears LANGUAGE, so only
  // LC_ALL decides. "de_AT.UTF-8" is expected to give country "AT" and os_language "de".
  explicit CScopedLocale(const char* name) {
    for (const char* variable : {"LC_ALL", "LANGUAGE"}) {
      const char* old = std::getenv(variable);
      m_saved.emplace_back(variable, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("LC_ALL", name, 1);
    unsetenv("LANGUAGE");
  }
  // Puts back each variable exactly as it was: set again if it had a value, unset if it had none.
  ~CScopedLocale() {
    for (const auto& [variable, value] : m_saved) {
      if (value) {
        setenv(variable, value->c_str(), 1);
      } else {
        unsetenv(variable);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

// A first run on an empty registry creates the client id, stores count 1 and sends three hits.
// Ending the client sends a fourth. A second run then reuses the id.
TEST_F(AnalyticsTest, FirstRunOfAnInstallationThenTheNextRun) {
  CLoopbackServer server(CLoopbackServer::EProtocol::Http);
  PointAt(server);
  SetMakerValue("AnalyticsOrigin", "https://www.maker.test");
  CScopedLocale locale("de_AT.UTF-8");
  CFakeApplication app;

  StartAnalyticsSession(app);

  const std::string guid = MakerValue("ClientGuid");
  // Version-4 UUID shape in upper case: the '4' is fixed at index 14. The check below requires
  // index 19 to be 8, 9, A or B.
  EXPECT_TRUE(Matches(guid, "########-####-4###-####-############")) << guid;
  EXPECT_NE(std::string("89AB").find(guid[19]), std::string::npos) << guid;
  EXPECT_EQ(MakerValue("SessionCount"), "1");
  ASSERT_NE(app.State.pAnalytics, nullptr);
  EXPECT_EQ(app.State.strScreenName, "Brasmore_Quellin/Screensaver");
  EXPECT_FLOAT_EQ(app.State.fLastAnalyticsTime, 2.5f);

  // Start-up timing, then the screen view's two hits.
  ASSERT_TRUE(server.WaitForRequests(3));
  std::vector<Fields> hits = Hits(server);
  // The session id and OS version differ by run and machine. They are read from the first hit and
  // then required to match everywhere.
  const std::string sid = Field(hits[0], "sid");
  const std::string osVersion = Field(hits[0], "up.os_version");
  // The fixed head of every query, checked byte for byte against each request line further down.
  const std::string prefix = "v=2&tid=G-KW3RNP5VZA&cid=" + guid + "&seg=1&sr=1920x1080&ul=de";
  const Fields userProperties = {{"up.app_name", "Brasmore_Quellin"}, {"up.app_version", "1.1.32"},
                                 {"up.country", "AT"},                {"up.is_wallpaper", "False"},
                                 {"up.language", "de"},               {"up.os_language", "de"},
                                 {"up.os_version", osVersion},        {"up.screen_size", "1920x1080"},
                                 {"upn.screen_count", "1"}};
  // A hit is the six fixed fields, then the hit's own fields, then the user properties. The whole
  // list is compared, so order and completeness both count.
  auto expected = [&](Fields head) {
    Fields all = {{"v", "2"}, {"tid", "G-KW3RNP5VZA"}, {"cid", guid}, {"seg", "1"}, {"sr", "1920x1080"}, {"ul", "de"}};
    all.insert(all.end(), head.begin(), head.end());
    all.insert(all.end(), userProperties.begin(), userProperties.end());
    return all;
  };
  // The random number is only checked for its range.
  for (Fields& hit : hits) {
    // "_p" is random: its range is checked, then its value is replaced by "*" so the whole-hit
    // comparisons ignore it.
    int p = std::stoi(Field(hit, "_p"));
    EXPECT_GE(p, 0);
    EXPECT_LE(p, 32767);
    for (auto& f : hit) {
      if (f.first == "_p") f.second = "*";
    }
  }
  EXPECT_TRUE(Matches(osVersion, "*.*.*")) << osVersion;
  // The session id is one to five decimal digits.
  EXPECT_TRUE(Matches(sid, "*") && sid.size() <= 5) << sid;

  // The start-up timing hit alone carries "_fv" (first visit) and "_ss" (session start).
  // "epn.value" 2500 is dTime 2.5 s in milliseconds.
  EXPECT_EQ(hits[0], expected({{"_et", "0"}, {"_fv", "1"}, {"_p", "*"}, {"_s", "1"}, {"_ss", "1"}, {"en", "timing"},
                               {"epn.value", "2500"}, {"sct", "1"}, {"sid", sid}}));
  // The page_view of a screen view carries neither "_et" nor "sid", unlike the ScreenView hit
  // after it.
  EXPECT_EQ(hits[1], expected({{"_p", "*"}, {"_s", "2"}, {"dl", "Brasmore_Quellin%2FScreensaver"},
                               {"dt", "Brasmore_Quellin%2FScreensaver"}, {"en", "page_view"}, {"sct", "1"}}));
  EXPECT_EQ(hits[2], expected({{"_et", "0"}, {"_p", "*"}, {"_s", "3"}, {"dl", "Brasmore_Quellin%2FScreensaver"},
                               {"dt", "Brasmore_Quellin%2FScreensaver"}, {"en", "ScreenView"},
                               {"ep.page_location", "Brasmore_Quellin%2FScreensaver"},
                               {"ep.page_title", "Brasmore_Quellin%2FScreensaver"}, {"sct", "1"}, {"sid", sid}}));

  // Every hit carries the same header block.
  for (const std::string& head : server.Requests()) {
    // Each hit is a POST whose whole payload is in the query, which is why "Content-Length: 0" is
    // required.
    const std::string start = "POST /g/collect?" + prefix + "&";
    EXPECT_EQ(head.substr(0, start.size()), start) << head;
    for (const char* line : {"Content-Length: 0", "Content-Type: text/plain; charset=utf-8",
                             "Origin: https://www.maker.test", "sec-fetch-site: cross-site", "sec-fetch-mode: no-cors",
                             "sec-fetch-dest: empty", "Connection: close", "Referer: Application"}) {
      EXPECT_NE(head.find(std::string("\r\n") + line + "\r\n"), std::string::npos) << line << "\n" << head;
    }
    EXPECT_NE(head.find("\r\nUser-Agent: torvelline-http/"), std::string::npos) << head;
  }

  // The client's end sends "end", measured from the previous hit.
  m_clock->AdvanceMilliseconds(4200);
  // Dropping the only owner ends the client. Its "end" hit has "_et" 4200, the clock advance since
  // the previous hit, and "_s" 4, one past the last hit.
  app.State.pAnalytics.reset();
  ASSERT_TRUE(server.WaitForRequests(4));
  Fields end = Hits(server)[3];
  EXPECT_EQ(Field(end, "en"), "end");
  EXPECT_EQ(Field(end, "_et"), "4200");
  EXPECT_EQ(Field(end, "_s"), "4");
  EXPECT_EQ(Field(end, "dl"), "Brasmore_Quellin%2FScreensaver");
  EXPECT_EQ(Field(end, "sid"), sid);

  // The next run keeps the id, counts on and is no first visit.
  CFakeApplication next;
  // A second session in the same registry: the id stays, the count goes to 2, and no hit may carry
  // "_fv".
  StartAnalyticsSession(next);
  EXPECT_EQ(MakerValue("ClientGuid"), guid);
  EXPECT_EQ(MakerValue("SessionCount"), "2");
  ASSERT_TRUE(server.WaitForRequests(7));
  std::vector<std::string> heads = server.Requests();
  int firstHits = 0;
  // Requests at index 4 and later belong to the second run. They are not sorted, so the single hit
  // number 1 is counted instead of being found by position.
  for (size_t i = 4; i < heads.size(); ++i) {
    Fields hit = QueryFields(heads[i]);
    EXPECT_EQ(Field(hit, "_fv"), "<absent>");
    EXPECT_EQ(Field(hit, "sct"), "2");
    if (Field(hit, "_s") == "1") ++firstHits;
  }
  EXPECT_EQ(firstHits, 1);
  next.State.pAnalytics.reset();
}

TEST_F(AnalyticsTest, SessionCountRules) {
  struct SCase {
    const char* stored;  // nullptr: missing
    int session;
  };
  // Only plain decimal digits are read; leading zeros are allowed, so "007" gives 8. Empty,
  // signed, spaced, mixed, or beyond int range restarts at 1. 2147483646 gives 2147483647, but
  // 2147483647 has no next value and also restarts at 1. The new value is always written back.
  const SCase cases[] = {{nullptr, 1}, {"7", 8},  {"", 1},          {"7a", 1}, {"-1", 1},
                         {" 7", 1},    {"007", 8}, {"2147483646", 2147483647}, {"2147483647", 1},
                         {"99999999999999999999", 1}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "<missing>");
    // TearDown and SetUp give each case a fresh registry, so a missing value really is missing.
    TearDown();
    SetUp();
    if (c.stored) SetMakerValue("SessionCount", c.stored);
    EXPECT_EQ(IncrementSessionCount(), c.session);
    EXPECT_EQ(MakerValue("SessionCount"), std::to_string(c.session));
  }
}

// Only a text value switches statistics off, whatever it says ("" and "0" both do). A DWORD of 1
// does not.
TEST_F(AnalyticsTest, OnlyAStoredTextSwitchesStatisticsOff) {
  EXPECT_FALSE(IsAnalyticsDisabled());
  SetMakerDword("DisableAnalytics", 1);
  EXPECT_FALSE(IsAnalyticsDisabled());
  SetMakerValue("DisableAnalytics", "");
  EXPECT_TRUE(IsAnalyticsDisabled());
  SetMakerValue("DisableAnalytics", "0");
  EXPECT_TRUE(IsAnalyticsDisabled());
}

// A stored empty client id means no client. Neither the id nor the count is touched: 7 stays 7.
TEST_F(AnalyticsTest, AnEmptyStoredClientIdMeansNoStatistics) {
  CLoopbackServer server(CLoopbackServer::EProtocol::Http);
  PointAt(server);
  SetMakerValue("ClientGuid", "");
  SetMakerValue("SessionCount", "7");
  CFakeApplication app;
  StartAnalyticsSession(app);
  EXPECT_EQ(app.State.pAnalytics, nullptr);
  EXPECT_EQ(MakerValue("SessionCount"), "7");
  EXPECT_EQ(MakerValue("ClientGuid"), "");
}

TEST_F(AnalyticsTest, WithoutACollectionHostNothingIsSentOrStored) {
  // A missing host, an empty one and a non-loopback plain http host all leave no client and store
  // neither id nor count.
  for (const char* host : {static_cast<const char*>(nullptr), "", "http://collect.maker.test"}) {
    SCOPED_TRACE(host ? host : "<missing>");
    TearDown();
    SetUp();
    if (host) SetMakerValue("AnalyticsHost", host);
    CFakeApplication app;
    StartAnalyticsSession(app);
    EXPECT_EQ(app.State.pAnalytics, nullptr);
    EXPECT_EQ(MakerValue("ClientGuid"), "<missing>");
    EXPECT_EQ(MakerValue("SessionCount"), "<missing>");
  }
}

TEST_F(AnalyticsTest, HostSettingRule) {
  struct SCase {
    const char* text;
    bool allowed;
    const char* host;
    INTERNET_PORT port;
    bool secure;
  };
  const SCase cases[] = {
      {"collect.maker.test", true, "collect.maker.test", 0, true},
      {"https://collect.maker.test:8443/", true, "collect.maker.test", 8443, true},
      {"HTTPS://collect.maker.test", true, "collect.maker.test", 0, true},
      {"collect.maker.test:8080", true, "collect.maker.test", 8080, true},
      {"http://127.0.0.1:8080", true, "127.0.0.1", 8080, false},
      {"http://localhost", true, "localhost", 0, false},
      {"http://[::1]:81", true, "::1", 81, false},
      {"http://collect.maker.test", false, "", 0, true},
      {"http://127.0.0.2", false, "", 0, true},
      {"ftp://collect.maker.test", false, "", 0, true},
      {"collect.maker.test/path", false, "", 0, true},
      {"collect maker", false, "", 0, true},
      {"user@collect.maker.test", false, "", 0, true},
      {"collect.maker.test:0", false, "", 0, true},
      {"collect.maker.test:65536", false, "", 0, true},
      {"collect.maker.test:", false, "", 0, true},
      {"", false, "", 0, true},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.text);
    SAnalyticsConfig config;
    EXPECT_EQ(ParseAnalyticsHost(c.text, config), c.allowed);
    EXPECT_EQ(config.bEnabled, c.allowed);
    EXPECT_EQ(config.strHost, c.host);
    EXPECT_EQ(config.nPort, c.port);
    EXPECT_EQ(config.bSecure, c.secure);
  }

  // The measurement id goes into the query unencoded: only a plain one is taken.
  SetMakerValue("AnalyticsMeasurementId", "G-TEST123");
  EXPECT_EQ(ReadAnalyticsConfig().strMeasurementId, "G-TEST123");
  // "G-X&cid=other" would add a field to the query. Ids like it are refused and the default is
  // used.
  SetMakerValue("AnalyticsMeasurementId", "G-X&cid=other");
  EXPECT_EQ(ReadAnalyticsConfig().strMeasurementId, SAnalyticsConfig::kDefaultMeasurementId);
}

TEST_F(AnalyticsTest, MonitorsWallpaperAndABuildTextWithoutUnderscore) {
  CLoopbackServer server(CLoopbackServer::EProtocol::Http);
  PointAt(server);
  CFakeApplication app;
  // The second rectangle spans 3200-1920 by 1080-56, giving "screen_size2" 1280x1024.
  // "screen_size" stays the first monitor's 1920x1080.
  app.Monitors = {{0, 0, 1920, 1080}, {1920, 56, 3200, 1080}};
  app.bWallpaper = true;
  app.strBuild = "build77";
  StartAnalyticsSession(app);
  EXPECT_EQ(app.State.strScreenName, "Brasmore_Quellin/Wallpaper");
  ASSERT_TRUE(server.WaitForRequests(1));
  Fields hit = QueryFields(server.Requests()[0]);
  EXPECT_EQ(Field(hit, "upn.screen_count"), "2");
  EXPECT_EQ(Field(hit, "up.screen_size"), "1920x1080");
  EXPECT_EQ(Field(hit, "up.screen_size2"), "1280x1024");
  EXPECT_EQ(Field(hit, "up.is_wallpaper"), "True");
  EXPECT_EQ(Field(hit, "up.app_version"), "1.1.build77");
  app.State.pAnalytics.reset();
}

TEST_F(AnalyticsTest, HitFieldsFollowParametersAndProperties) {
  CLoopbackServer server(CLoopbackServer::EProtocol::Http);
  // The first argument comes back as "sct" 5 in every hit of this client.
  auto client = std::make_unique<GoogleAnalytics4>(5, false, "cid-1", ConfigFor(server));
  // The whole-number value "12" is sent as "upn.count". Text is sent under "up." and
  // percent-encoded as UTF-8 bytes: "é" becomes %C3%A9. An empty value is still sent.
  client->SetUserProperty("app_name", "A B/é");
  client->SetUserProperty("blank", "");
  client->SetUserProperty("count", "12");

  m_clock->AdvanceMilliseconds(1500);
  // Parameters go out sorted by name. Only the unsigned whole number "42" becomes "epn."; "-1" and
  // "4.2" stay text. "debug_mode" is sent as "_dbg" rather than "ep.debug_mode".
  client->SendAnalyticsEvent("custom", {{"value", "42"},
                                        {"ratio", "4.2"},
                                        {"neg", "-1"},
                                        {"empty", ""},
                                        {"debug_mode", "0"},
                                        {"text", "a&b=c"}});
  m_clock->AdvanceMilliseconds(250);
  // No screen is known yet, so this goes out as a page_view without "dl" or "dt".
  client->SendSimpleEvent("supportSession");  // no page known yet
  client->SendScreenView("Screen A");
  // After the screen view (hits 3 and 4), the same event repeats the page's "dl" and "dt" and is
  // hit number 5.
  client->SendSimpleEvent("supportSession");  // repeats the page
  ASSERT_TRUE(server.WaitForRequests(5));
  std::vector<Fields> hits = Hits(server);

  const std::vector<std::string> properties = {"up.app_name", "up.blank", "upn.count"};
  auto names = [&](std::vector<std::string> head) {
    std::vector<std::string> all = {"v", "tid", "cid", "seg"};
    all.insert(all.end(), head.begin(), head.end());
    all.insert(all.end(), properties.begin(), properties.end());
    return all;
  };
  EXPECT_EQ(Names(hits[0]), names({"_dbg", "_et", "_p", "_s", "_ss", "en", "ep.empty", "ep.neg", "ep.ratio", "ep.text",
                                   "epn.value", "sct", "sid"}));
  // 1500 is the clock advance between the client's creation and this first hit.
  EXPECT_EQ(Field(hits[0], "_et"), "1500");
  EXPECT_EQ(Field(hits[0], "_dbg"), "1");
  EXPECT_EQ(Field(hits[0], "ep.empty"), "");
  EXPECT_EQ(Field(hits[0], "ep.neg"), "-1");
  EXPECT_EQ(Field(hits[0], "ep.ratio"), "4.2");
  EXPECT_EQ(Field(hits[0], "ep.text"), "a%26b%3Dc");
  EXPECT_EQ(Field(hits[0], "epn.value"), "42");
  EXPECT_EQ(Field(hits[0], "sct"), "5");
  EXPECT_EQ(Field(hits[0], "up.app_name"), "A%20B%2F%C3%A9");
  EXPECT_EQ(Field(hits[0], "upn.count"), "12");

  EXPECT_EQ(Names(hits[1]), names({"_p", "_s", "en", "sct"}));
  EXPECT_EQ(Field(hits[1], "en"), "page_view");
  EXPECT_EQ(Names(hits[2]), names({"_p", "_s", "dl", "dt", "en", "sct"}));
  EXPECT_EQ(Field(hits[2], "dl"), "Screen%20A");
  EXPECT_EQ(Field(hits[3], "en"), "ScreenView");
  EXPECT_EQ(Field(hits[3], "_et"), "0");
  EXPECT_EQ(Names(hits[4]), names({"_p", "_s", "dl", "dt", "en", "sct"}));
  EXPECT_EQ(Field(hits[4], "dt"), "Screen%20A");
  EXPECT_EQ(Field(hits[4], "_s"), "5");
  client.reset();
}

// The client's own random numbers (session id, hit numbers) leave the C
// library's generator alone: the scene's animation draws from it, and the
// testing mode's runs must draw the same fire with the statistics on or off.
TEST_F(AnalyticsTest, TheClientLeavesTheSharedRandomGeneratorAlone) {
  // The three numbers the generator gives after seed 9 must still come in order after the client's
  // session and two hits. That can only hold if the client never calls rand.
  CLoopbackServer server(CLoopbackServer::EProtocol::Http);
  std::srand(9);
  const int expected[3] = {std::rand(), std::rand(), std::rand()};
  std::srand(9);
  {
    auto client = std::make_unique<GoogleAnalytics4>(1, true, "cid-1", ConfigFor(server));
    client->SendSimpleEvent("supportSession");
    client->SendScreenView("Screen A");
    ASSERT_TRUE(server.WaitForRequests(2));
  }
  for (int value : expected) EXPECT_EQ(std::rand(), value);
}

TEST_F(AnalyticsTest, UrlEncodeKeepsOnlyUnreservedCharacters) {
  struct SCase {
    std::string in, out;
  };
  const SCase cases[] = {{"", ""},
                         {"AZaz09-_.~", "AZaz09-_.~"},
                         {"a b", "a%20b"},
                         {"1/2", "1%2F2"},
                         {"\xE9", "%E9"},
                         {std::string("\0\x7F+", 3), "%00%7F%2B"},
                         {"%&=?#", "%25%26%3D%3F%23"}};
  for (const SCase& c : cases) EXPECT_EQ(UrlEncode(c.in), c.out) << c.in;
}

TEST_F(AnalyticsTest, KeepAliveRule) {
  CLoopbackServer server(CLoopbackServer::EProtocol::Http);
  SAnalyticsSessionState state;
  state.pAnalytics = std::make_shared<GoogleAnalytics4>(1, false, "cid", ConfigFor(server));
  state.strScreenName = "Brasmore_Quellin/Screensaver";
  state.fLastAnalyticsTime = 100.0f;

  struct SStep {
    double now;
    std::vector<std::string> events;  // sent by this step
    float lastAfter;
  };
  // The rule, from the last hit time: 300 s or less sends nothing. More, up to 1800 s inclusive,
  // sends a page_view. Beyond that it sends page_view and ScreenView. Trace: 400-100=300 none,
  // 401-100=301 keep-alive, 2201-401=1800 keep-alive, 4001.5-2201=1800.5 a new screen view.
  const SStep steps[] = {
      {400.0, {}, 100.0f},                              // exactly 300 s: not yet
      {401.0, {"page_view"}, 401.0f},                   // a keep-alive
      {2201.0, {"page_view"}, 2201.0f},                 // exactly 1800 s: still a keep-alive
      {4001.5, {"page_view", "ScreenView"}, 4001.5f},   // more than 1800 s: a new screen view
  };
  size_t sent = 0;
  for (const SStep& step : steps) {
    SCOPED_TRACE(step.now);
    AnalyticsKeepAlive(state, step.now);
    EXPECT_FLOAT_EQ(state.fLastAnalyticsTime, step.lastAfter);
    sent += step.events.size();
    // Hits accumulate across steps. After sorting by "_s", this step's events are the last
    // events.size() hits.
    ASSERT_TRUE(server.WaitForRequests(sent));
    std::vector<Fields> hits = Hits(server);
    for (size_t i = 0; i < step.events.size(); ++i) {
      EXPECT_EQ(Field(hits[sent - step.events.size() + i], "en"), step.events[i]);
    }
  }
  EXPECT_EQ(server.Requests().size(), sent);
  state.pAnalytics.reset();

  SAnalyticsSessionState none;
  // A state without a client is left alone; the last time stays at its initial 0.
  AnalyticsKeepAlive(none, 1e6);  // no client: nothing happens
  EXPECT_FLOAT_EQ(none.fLastAnalyticsTime, 0.0f);
}

TEST_F(AnalyticsTest, UnreachableEndpointsHoldNothingUp) {
  CLoopbackServer silent(CLoopbackServer::EProtocol::Http, CLoopbackServer::EMode::Silent);
  // A closed port refuses the connection, and the silent server accepts but never answers. In both
  // cases reset must return without waiting for the last hit. The silent one must still have been
  // reached.
  const uint16_t ports[] = {bqtest::ClosedLoopbackPort(), silent.Port()};
  for (uint16_t port : ports) {
    SCOPED_TRACE(port);
    SAnalyticsConfig config;
    ASSERT_TRUE(ParseAnalyticsHost("http://127.0.0.1:" + std::to_string(port), config));
    auto client = std::make_unique<GoogleAnalytics4>(1, true, "cid", config);
    client->SendTiming(10);
    client->SendScreenView("x");
    client.reset();  // the last hit is started, never awaited
  }
  EXPECT_TRUE(silent.WaitForConnections(1));
}

// ---------------------------------------------------------------------------
// The last hit of a program that exits
// ---------------------------------------------------------------------------

// Run only as the child of the test below: starts a session, ends it and
// leaves the program at once, as the renderer does on its way out.
TEST(AnalyticsExitChild, EndsTheSessionAndExits) {
  // Runs only when the parent passes the registry folder through this variable; in a normal test
  // run it skips.
  const char* registry = std::getenv("BQ_ANALYTICS_EXIT_CHILD");
  if (!registry) GTEST_SKIP() << "run by AnalyticsTest.TheEndHitOutlivesTheProgramsExit";
  setenv("BQ_REGISTRY_DIR", registry, 1);  // the parent's, with its server's address
  CFakeApplication app;
  StartAnalyticsSession(app);
  app.State.pAnalytics.reset();  // sends "end"
  std::exit(0);
}

// The program's last hit reaches the server although the program exits right
// after sending it: at exit the transport waits a bounded time for requests
// already sent.
TEST_F(AnalyticsTest, TheEndHitOutlivesTheProgramsExit) {
  CLoopbackServer server(CLoopbackServer::EProtocol::Http);
  PointAt(server);
  // The child is this executable run again with a filter for the child test. The variable is set
  // only around posix_spawn, which hands environ to the child, so the parent's later tests do not
  // see it.
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  std::string filter = "--gtest_filter=AnalyticsExitChild.EndsTheSessionAndExits";
  char* argv[] = {self, filter.data(), nullptr};
  setenv("BQ_ANALYTICS_EXIT_CHILD", std::getenv("BQ_REGISTRY_DIR"), 1);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, self, nullptr, nullptr, argv, environ);
  unsetenv("BQ_ANALYTICS_EXIT_CHILD");
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Everything the child sent arrived before it was gone.
  std::vector<std::string> heads = server.Requests();
  // Timing, page_view, ScreenView and "end": all four had to arrive before the child had exited.
  ASSERT_EQ(heads.size(), 4u);
  std::vector<Fields> hits = Hits(server);
  EXPECT_EQ(Field(hits.back(), "en"), "end");
  EXPECT_EQ(Field(hits.back(), "_s"), "4");
}

// Numbers of a hit are written the same under a decimal-comma locale.
TEST_F(AnalyticsTest, HitNumbersIgnoreTheProcessLocale) {
  CLoopbackServer server(CLoopbackServer::EProtocol::Http);
  PointAt(server);
  // 1233 stored gives session 1234 and "sct" 1234. dTime 1234.5678 s is 1234567.8 ms, written as
  // "1234567". No value may contain a decimal comma.
  SetMakerValue("SessionCount", "1233");
  DecimalCommaLocale german;
  ASSERT_TRUE(german.Active()) << "no decimal-comma locale could be made";
  CFakeApplication app;
  app.dTime = 1234.5678;
  StartAnalyticsSession(app);
  EXPECT_EQ(MakerValue("SessionCount"), "1234");
  ASSERT_TRUE(server.WaitForRequests(3));
  std::vector<Fields> hits = Hits(server);
  EXPECT_EQ(Field(hits[0], "epn.value"), "1234567");
  EXPECT_EQ(Field(hits[0], "sct"), "1234");
  for (const Fields& hit : hits)
    for (const auto& [name, value] : hit) EXPECT_EQ(value.find(','), std::string::npos) << name << "=" << value;
  app.State.pAnalytics.reset();
}

}  // namespace
