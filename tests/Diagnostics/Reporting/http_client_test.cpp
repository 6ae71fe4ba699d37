// The HTTP transport against a server on 127.0.0.1: what arrives, handles
// kept across requests, and the completion line of every request, also of
// one that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "HttpClient.h"
#include "loopback_servers.h"

using bqtest::CLoopbackServer;

namespace {

// Collects the status lines the callback writes.
struct SStatusLines {
  // Guards lines, which the sink may append from the transport's thread while the test reads them.
  std::mutex mutex;
  // Notified on every appended line so WaitForStatusLines can wake.
  std::condition_variable changed;
  std::vector<std::string> lines;
};
SStatusLines g_status;

void RecordStatus(const char* line) {
  std::lock_guard<std::mutex> lock(g_status.mutex);
  g_status.lines.push_back(line);
  g_status.changed.notify_all();
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> lock(g_status.mutex);
    g_status.lines.clear();
    // The previous sink is kept and put back in TearDown, so other tests get their own sink again.
    m_previousSink = SetHttpStatusSink(RecordStatus);
  }
  void TearDown() override { SetHttpStatusSink(m_previousSink); }

  static bool WaitForStatusLines(size_t n) {
    std::unique_lock<std::mutex> lock(g_status.mutex);
    // Waits at most 20 seconds for at least n lines and returns false on timeout.
    return g_status.changed.wait_for(lock, std::chrono::seconds(20), [&] { return g_status.lines.size() >= n; });
  }
  static std::vector<std::string> StatusLines() {
    std::lock_guard<std::mutex> lock(g_status.mutex);
    return g_status.lines;
  }

  // A client of plain HTTP to the server on 127.0.0.1.
  static void PointAt(CHttpClient& client, const char* host, uint16_t port) {
    client.SetSecure(false);
    client.SetHost(host);
    client.SetPort(port);
  }

  HttpStatusSink m_previousSink = nullptr;
};

// The CRLF on both sides keeps the request line from matching, and a header from matching a longer
// one it is a prefix of.
bool Has(const std::string& head, const std::string& line) { return head.find("\r\n" + line + "\r\n") != std::string::npos; }

TEST_F(HttpClientTest, FirstRequestOpensSessionAndConnectionLaterOnesReuseThem) {
  CLoopbackServer server(CLoopbackServer::EProtocol::Http);
  CHttpClient client("test-agent/1.0");
  PointAt(client, "127.0.0.1", server.Port());

  // Asynchronous: a started request is pending, which reads as false.
  EXPECT_FALSE(client.Post("/g/collect?a=1&b=%20"));
  // A started request is reported through ERROR_IO_PENDING rather than success.
  EXPECT_EQ(client.GetLastErrorCode(), static_cast<DWORD>(ERROR_IO_PENDING));
  HINTERNET session = client.GetSession();
  HINTERNET connection = client.GetConnection();
  HINTERNET first = client.GetRequest();
  ASSERT_NE(session, nullptr);
  ASSERT_NE(connection, nullptr);
  ASSERT_NE(first, nullptr);

  // The second request reuses the session and connection handles but gets a request handle of its
  // own.
  EXPECT_FALSE(client.Post("/second"));
  EXPECT_EQ(client.GetSession(), session);
  EXPECT_EQ(client.GetConnection(), connection);
  EXPECT_NE(client.GetRequest(), first);

  ASSERT_TRUE(server.WaitForRequests(2));
  std::vector<std::string> requests = server.Requests();
  std::vector<std::string> firstLines;
  for (const std::string& head : requests) firstLines.push_back(head.substr(0, head.find("\r\n")));
  // Sorted because the two requests may reach the server in either order.
  std::sort(firstLines.begin(), firstLines.end());
  EXPECT_EQ(firstLines, (std::vector<std::string>{"POST /g/collect?a=1&b=%20 HTTP/1.1", "POST /second HTTP/1.1"}));
  for (const std::string& head : requests) {
    EXPECT_TRUE(Has(head, "Referer: Application")) << head;
    EXPECT_TRUE(Has(head, "User-Agent: test-agent/1.0")) << head;
    EXPECT_TRUE(Has(head, "Content-Type: text/plain; charset=UTF-8")) << head;
    // Both spellings are accepted, with or without a blank after the colon.
    EXPECT_TRUE(Has(head, "Accept-Encoding:gzip, deflate") || Has(head, "Accept-Encoding: gzip, deflate")) << head;
    EXPECT_TRUE(Has(head, "Host: 127.0.0.1:" + std::to_string(server.Port()))) << head;
  }
  // The empty body of a POST prints as an empty text.
  ASSERT_TRUE(WaitForStatusLines(2));
  EXPECT_EQ(StatusLines(), (std::vector<std::string>(2, "Status: Request complete: \n")));
}

TEST_F(HttpClientTest, RequestsWithoutBodyCompleteWithAnEmptyText) {
  CLoopbackServer server(CLoopbackServer::EProtocol::Http);
  struct SCase {
    const char* verb;
    bool (*send)(CHttpClient&);
  };
  const SCase cases[] = {
      {"GET", [](CHttpClient& c) { return c.Get("/page", "Caller"); }},
      {"HEAD", [](CHttpClient& c) { return c.Head("/page", "Caller"); }},
  };
  // The server is shared, so this counts requests across both cases.
  size_t sent = 0;
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.verb);
    CHttpClient client("agent");
    PointAt(client, "127.0.0.1", server.Port());
    c.send(client);
    ++sent;
    ASSERT_TRUE(server.WaitForRequests(sent));
    std::string head = server.Requests().back();
    EXPECT_EQ(head.substr(0, head.find("\r\n")), std::string(c.verb) + " /page HTTP/1.1");
    EXPECT_TRUE(Has(head, "Referer: Caller"));
    ASSERT_TRUE(WaitForStatusLines(sent));
    EXPECT_EQ(StatusLines().back(), "Status: Request complete: \n");
  }
}

TEST_F(HttpClientTest, NoHostMeansLocalhost) {
  CLoopbackServer server(CLoopbackServer::EProtocol::Http);
  CHttpClient client("agent");
  // A null host makes the client address localhost, which shows in the Host header.
  PointAt(client, nullptr, server.Port());
  client.Get("/", nullptr);
  ASSERT_TRUE(server.WaitForRequests(1));
  EXPECT_TRUE(Has(server.Requests()[0], "Host: localhost:" + std::to_string(server.Port())));
  // Its completion line, so that it cannot arrive during the next case.
  ASSERT_TRUE(WaitForStatusLines(1));
}

TEST_F(HttpClientTest, RefusedConnectionStillCompletesAndClosesItsRequest) {
  CHttpClient client("agent");
  PointAt(client, "127.0.0.1", bqtest::ClosedLoopbackPort());
  EXPECT_FALSE(client.Post("/g/collect?x=1"));
  EXPECT_EQ(client.GetLastErrorCode(), static_cast<DWORD>(ERROR_IO_PENDING));
  // The completion line still arrives for a connection that was refused.
  ASSERT_TRUE(WaitForStatusLines(1));
  // The callback closed the request before it wrote the line.
  EXPECT_FALSE(InternetCloseHandle(client.GetRequest()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(HttpClientTest, ARequestRefusedAtOnceLeavesNoRequest) {
  CHttpClient client("agent");
  PointAt(client, "127.0.0.1", 80);
  // A blank breaks the request line, so the layer refuses the path at once.
  EXPECT_FALSE(client.Post("/g/collect?a b"));
  // The request is rejected before it is created, so no request handle is left, while the
  // connection stays open.
  EXPECT_EQ(client.GetRequest(), nullptr);
  EXPECT_EQ(client.GetLastErrorCode(), static_cast<DWORD>(ERROR_INTERNET_INVALID_URL));
  EXPECT_NE(client.GetConnection(), nullptr);
}

}  // namespace
