// The HTTP layer against a real server on 127.0.0.1: what arrives on the
// wire, the status callbacks of an asynchronous request, failures that must
// complete with an error instead of hanging, and closing while a transfer
// runs.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "loopback_http_server.h"
#include "platform/net.h"
#include "platform/termination.h"
#include "urlmon.h"
#include "win32/errors.h"
#include "wininet.h"


using bqtest::CLoopbackHttpServer;
using namespace std::chrono_literals;

namespace {

constexpr auto kLimit = 20s;  // only reached when something is broken

struct SEvent {
  HINTERNET handle = nullptr;
  DWORD status = 0;
  DWORD_PTR result = 0;
  DWORD error = 0;
  DWORD queriedStatus = 0;  // HttpQueryInfo at completion
  std::string body;         // InternetReadFile at completion
};

// Records the callbacks of the handles whose context points at it. Like the
// statistics transport, it can close a request from its completion callback.
class CRecorder {
 public:
  bool m_closeOnComplete = false;

  static void CALLBACK Callback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* self = reinterpret_cast<CRecorder*>(context);
    SEvent event;
    event.handle = handle;
    event.status = status;
    if (status == INTERNET_STATUS_REQUEST_COMPLETE) {
      EXPECT_EQ(length, sizeof(INTERNET_ASYNC_RESULT));
      auto* result = static_cast<INTERNET_ASYNC_RESULT*>(info);
      event.result = result->dwResult;
      event.error = result->dwError;
      if (result->dwResult) {
        DWORD code = 0, size = sizeof(code);
        if (HttpQueryInfoA(handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr)) {
          event.queriedStatus = code;
        }
        char buffer[7];
        DWORD read = 0;
        while (InternetReadFile(handle, buffer, sizeof(buffer), &read) && read) event.body.append(buffer, read);
      }
      if (self->m_closeOnComplete) InternetCloseHandle(handle);
    }
    if (status == INTERNET_STATUS_HANDLE_CLOSING) {
      EXPECT_EQ(length, sizeof(HINTERNET));
      EXPECT_EQ(*static_cast<HINTERNET*>(info), handle);
    }
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_events.push_back(event);
    self->m_changed.notify_all();
  }

  // Waits for a status on a handle; the event, or nullopt after the limit.
  std::optional<SEvent> WaitFor(HINTERNET handle, DWORD status) {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::optional<SEvent> found;
    m_changed.wait_for(lock, kLimit, [&] {
      for (const SEvent& e : m_events) {
        if (e.handle == handle && e.status == status) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::vector<DWORD> Statuses(HINTERNET handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<DWORD> out;
    for (const SEvent& e : m_events) {
      if (e.handle == handle) out.push_back(e.status);
    }
    return out;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<SEvent> m_events;
};

class WinInetTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (m_session) {
      ASSERT_TRUE(InternetCloseHandle(m_session));
      // The connection closes after its requests; once its last callback
      // came, nothing refers to the recorder any more.
      if (m_connection) {
        EXPECT_TRUE(m_recorder.WaitFor(m_connection, INTERNET_STATUS_HANDLE_CLOSING));
      }
    }
    platform::net::SetTransferTimeouts(0, 0);
  }

  HINTERNET Connect(uint16_t port, DWORD sessionFlags = INTERNET_FLAG_ASYNC) {
    m_session = InternetOpenA("bq-test-agent/2.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, sessionFlags);
    EXPECT_NE(m_session, nullptr);
    EXPECT_EQ(InternetSetStatusCallback(m_session, &CRecorder::Callback), nullptr);
    m_connection = InternetConnectA(m_session, "127.0.0.1", port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0,
                                    reinterpret_cast<DWORD_PTR>(&m_recorder));
    EXPECT_NE(m_connection, nullptr);
    return m_connection;
  }

  HINTERNET Open(const char* verb, const char* path, DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_COOKIES,
                 const char* referrer = nullptr) {
    const char* noTypes[] = {nullptr};
    HINTERNET request = HttpOpenRequestA(m_connection, verb, path, nullptr, referrer, noTypes, flags,
                                         reinterpret_cast<DWORD_PTR>(&m_recorder));
    EXPECT_NE(request, nullptr);
    return request;
  }

  // Starts an asynchronous send, which must report ERROR_IO_PENDING.
  void SendPending(HINTERNET request, const char* headers, const void* body, DWORD length) {
    EXPECT_FALSE(HttpSendRequestA(request, headers, static_cast<DWORD>(-1), const_cast<void*>(body), length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  }

  CRecorder m_recorder;
  HINTERNET m_session = nullptr;
  HINTERNET m_connection = nullptr;
};

// Value of a request header line ("Name: value"), or nullopt.
std::optional<std::string> HeaderOf(const std::string& request, const std::string& name) {
  std::string head = request.substr(0, request.find("\r\n\r\n") + 2);
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    size_t end = head.find("\r\n", pos + 2);
    std::string line = head.substr(pos + 2, end - pos - 2);
    if (strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 && line[name.size()] == ':') {
      size_t start = line.find_first_not_of(' ', name.size() + 1);
      return start == std::string::npos ? std::string() : line.substr(start);
    }
    pos = end;
  }
  return std::nullopt;
}

std::string BodyOf(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

TEST_F(WinInetTest, PostArrivesByteForByteAndCompletesWithTheStatus) {
  CLoopbackHttpServer server(CLoopbackHttpServer::EMode::Answer);
  server.SetResponse(201, "created!");
  Connect(server.Port());
  m_recorder.m_closeOnComplete = true;
  HINTERNET request = Open("POST", "/g/collect?v=2&tid=X&en=page_view", INTERNET_FLAG_RELOAD |
                           INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES, "Application");
  const char headers[] = "Accept-Encoding:gzip, deflate\nContent-Type: text/plain; charset=UTF-8\nno name here\n";
  const char body[] = "line one\r\nline\0two";
  SendPending(request, headers, body, sizeof(body) - 1);

  std::optional<SEvent> done = m_recorder.WaitFor(request, INTERNET_STATUS_REQUEST_COMPLETE);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->result, static_cast<DWORD_PTR>(TRUE));
  EXPECT_EQ(done->error, 0u);
  EXPECT_EQ(done->queriedStatus, 201u);
  EXPECT_EQ(done->body, "created!");
  ASSERT_TRUE(m_recorder.WaitFor(request, INTERNET_STATUS_HANDLE_CLOSING));
  std::vector<DWORD> statuses = m_recorder.Statuses(request);
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses.front(), static_cast<DWORD>(INTERNET_STATUS_SENDING_REQUEST));
  EXPECT_EQ(statuses[statuses.size() - 2], static_cast<DWORD>(INTERNET_STATUS_REQUEST_COMPLETE));
  EXPECT_EQ(statuses.back(), static_cast<DWORD>(INTERNET_STATUS_HANDLE_CLOSING));

  ASSERT_EQ(server.Requests().size(), 1u);
  const std::string wire = server.Requests()[0];
  EXPECT_EQ(wire.substr(0, wire.find("\r\n")), "POST /g/collect?v=2&tid=X&en=page_view HTTP/1.1");
  EXPECT_EQ(BodyOf(wire), std::string(body, sizeof(body) - 1));
  EXPECT_EQ(HeaderOf(wire, "Content-Length"), std::to_string(sizeof(body) - 1));
  EXPECT_EQ(HeaderOf(wire, "Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(HeaderOf(wire, "Accept-Encoding"), "gzip, deflate");
  EXPECT_EQ(HeaderOf(wire, "Referer"), "Application");
  EXPECT_EQ(HeaderOf(wire, "User-Agent"), "bq-test-agent/2.0");
  EXPECT_EQ(HeaderOf(wire, "Accept"), std::nullopt);
  EXPECT_EQ(HeaderOf(wire, "Expect"), std::nullopt);
  EXPECT_EQ(wire.find("no name here"), std::string::npos);
}

struct SVerbCase {
  const char* name;
  const char* verb;
  const char* body;  // nullptr: no body argument
  const char* requestLine;
  std::optional<std::string> contentLength;
  bool responseBody;
};

void PrintTo(const SVerbCase& c, std::ostream* os) { *os << c.name; }

class WinInetVerbTest : public WinInetTest, public ::testing::WithParamInterface<SVerbCase> {};

TEST_P(WinInetVerbTest, RequestLineLengthAndResponse) {
  const SVerbCase& c = GetParam();
  CLoopbackHttpServer server(CLoopbackHttpServer::EMode::Answer);
  server.SetResponse(200, "pong");
  Connect(server.Port());
  HINTERNET request = Open(c.verb, "/x");
  SendPending(request, nullptr, c.body, c.body ? static_cast<DWORD>(std::strlen(c.body)) : 0);
  std::optional<SEvent> done = m_recorder.WaitFor(request, INTERNET_STATUS_REQUEST_COMPLETE);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->error, 0u);
  EXPECT_EQ(done->queriedStatus, 200u);
  EXPECT_EQ(done->body, c.responseBody ? "pong" : "");
  ASSERT_EQ(server.Requests().size(), 1u);
  const std::string wire = server.Requests()[0];
  EXPECT_EQ(wire.substr(0, wire.find("\r\n")), c.requestLine);
  EXPECT_EQ(HeaderOf(wire, "Content-Length"), c.contentLength);
  EXPECT_EQ(HeaderOf(wire, "Content-Type"), std::nullopt);
  EXPECT_EQ(BodyOf(wire), c.body ? c.body : "");
}

INSTANTIATE_TEST_SUITE_P(
    Verbs, WinInetVerbTest,
    ::testing::Values(SVerbCase{"Get", "GET", nullptr, "GET /x HTTP/1.1", std::nullopt, true},
                      SVerbCase{"NoVerbIsGet", nullptr, nullptr, "GET /x HTTP/1.1", std::nullopt, true},
                      SVerbCase{"Head", "HEAD", nullptr, "HEAD /x HTTP/1.1", std::nullopt, false},
                      SVerbCase{"PostEmptyBody", "POST", "", "POST /x HTTP/1.1", std::string("0"), true},
                      SVerbCase{"PostNoBody", "POST", nullptr, "POST /x HTTP/1.1", std::string("0"), true},
                      SVerbCase{"PutWithBody", "PUT", "abc", "PUT /x HTTP/1.1", std::string("3"), true}),
    [](const ::testing::TestParamInfo<SVerbCase>& info) { return std::string(info.param.name); });

TEST_F(WinInetTest, SynchronousSessionReturnsTheResult) {
  CLoopbackHttpServer server(CLoopbackHttpServer::EMode::Answer);
  server.SetResponse(404, "missing");
  Connect(server.Port(), 0);
  HINTERNET request = Open("GET", "/nothing");
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  char text[16];
  DWORD size = sizeof(text);
  ASSERT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE, text, &size, nullptr));
  EXPECT_STREQ(text, "404");
  EXPECT_EQ(size, 3u);
  EXPECT_TRUE(m_recorder.Statuses(request).size() >= 1);  // status callbacks, but no completion
  for (DWORD s : m_recorder.Statuses(request)) EXPECT_NE(s, static_cast<DWORD>(INTERNET_STATUS_REQUEST_COMPLETE));
}

struct SFailureCase {
  const char* name;
  CLoopbackHttpServer::EMode mode;  // ignored when refused
  bool refused;
  bool shortTimeouts;  // only where waiting out the limit is the point
  DWORD flags;
  DWORD expectedError;
};

void PrintTo(const SFailureCase& c, std::ostream* os) { *os << c.name; }

class WinInetFailureTest : public WinInetTest, public ::testing::WithParamInterface<SFailureCase> {};

// Each failure completes with an error, and nothing reaches a server that
// could not be trusted.
TEST_P(WinInetFailureTest, CompletesWithTheError) {
  const SFailureCase& c = GetParam();
  if (c.shortTimeouts) platform::net::SetTransferTimeouts(400, 800);
  std::unique_ptr<CLoopbackHttpServer> server;
  uint16_t port;
  if (c.refused) {
    port = bqtest::ClosedLoopbackPort();
  } else {
    server = std::make_unique<CLoopbackHttpServer>(c.mode);
    port = server->Port();
  }
  Connect(port);
  HINTERNET request = Open("POST", "/g/collect?v=2", c.flags);
  SendPending(request, "Content-Type: text/plain", "", 0);
  std::optional<SEvent> done = m_recorder.WaitFor(request, INTERNET_STATUS_REQUEST_COMPLETE);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->result, 0u);
  EXPECT_EQ(done->error, c.expectedError);
  DWORD code = 0, size = sizeof(code);
  EXPECT_FALSE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr));
  if (c.mode == CLoopbackHttpServer::EMode::SelfSignedTls && server) {
    EXPECT_GE(server->Connections(), 1);
    EXPECT_TRUE(server->Requests().empty());
  }
}

constexpr DWORD kSecureFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_SECURE | INTERNET_FLAG_KEEP_CONNECTION |
                               INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_IGNORE_CERT_CN_INVALID;

INSTANTIATE_TEST_SUITE_P(
    Failures, WinInetFailureTest,
    ::testing::Values(
        SFailureCase{"Refused", CLoopbackHttpServer::EMode::Answer, true, false, 0, ERROR_INTERNET_CANNOT_CONNECT},
        SFailureCase{"NeverAnswers", CLoopbackHttpServer::EMode::Silent, false, true, 0, ERROR_INTERNET_TIMEOUT},
        SFailureCase{"SelfSignedCertificate", CLoopbackHttpServer::EMode::SelfSignedTls, false, false, kSecureFlags,
                     ERROR_INTERNET_INVALID_CA}),
    [](const ::testing::TestParamInfo<SFailureCase>& info) { return std::string(info.param.name); });

TEST_F(WinInetTest, ClosingTheSessionCancelsARunningRequestAtOnce) {
  CLoopbackHttpServer server(CLoopbackHttpServer::EMode::Silent);
  Connect(server.Port());  // default time limits: only the close can end it
  HINTERNET request = Open("POST", "/slow");
  SendPending(request, nullptr, "x", 1);
  ASSERT_TRUE(server.WaitForRequests(1, kLimit));

  HINTERNET connection = m_connection;
  ASSERT_TRUE(InternetCloseHandle(m_session));
  m_session = nullptr;
  EXPECT_TRUE(m_recorder.WaitFor(request, INTERNET_STATUS_HANDLE_CLOSING));
  EXPECT_TRUE(m_recorder.WaitFor(connection, INTERNET_STATUS_HANDLE_CLOSING));
  std::vector<DWORD> statuses = m_recorder.Statuses(request);
  EXPECT_EQ(statuses.back(), static_cast<DWORD>(INTERNET_STATUS_HANDLE_CLOSING));
  for (DWORD s : statuses) EXPECT_NE(s, static_cast<DWORD>(INTERNET_STATUS_REQUEST_COMPLETE));

  EXPECT_FALSE(InternetCloseHandle(request));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  m_connection = nullptr;
}

// A transfer still waiting on a silent server does not hold up the exit.
TEST(WinInetExitTest, ExitIsNotHeldUpByARunningTransfer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        CLoopbackHttpServer server(CLoopbackHttpServer::EMode::Silent);
        HINTERNET session = InternetOpenA("a", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
        HINTERNET connection = InternetConnectA(session, "127.0.0.1", server.Port(), nullptr, nullptr,
                                                INTERNET_SERVICE_HTTP, 0, 1);
        HINTERNET request = HttpOpenRequestA(connection, "GET", "/", nullptr, nullptr, nullptr, 0, 1);
        HttpSendRequestA(request, nullptr, 0, nullptr, 0);
        server.WaitForRequests(1, kLimit);
        std::exit(server.Requests().size() == 1 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// After a termination request (SIGTERM, with the layer's grace time of two
// seconds running) the exit waits for a transfer only briefly: the program
// ends by its own exit (code 7), before the grace-time exit (code 0).
TEST(WinInetExitTest, ExitAfterATerminationRequestWaitsOnlyBriefly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::InstallTerminationHandler(2000);
        CLoopbackHttpServer server(CLoopbackHttpServer::EMode::Silent);
        HINTERNET session = InternetOpenA("a", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
        HINTERNET connection = InternetConnectA(session, "127.0.0.1", server.Port(), nullptr, nullptr,
                                                INTERNET_SERVICE_HTTP, 0, 1);
        HINTERNET request = HttpOpenRequestA(connection, "GET", "/", nullptr, nullptr, nullptr, 0, 1);
        HttpSendRequestA(request, nullptr, 0, nullptr, 0);
        server.WaitForRequests(1, kLimit);
        raise(SIGTERM);
        std::exit(server.Requests().size() == 1 ? 7 : 3);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(WinInetTest, RefusesBadArgumentsAndHandles) {
  CLoopbackHttpServer server(CLoopbackHttpServer::EMode::Answer);
  HINTERNET connection = Connect(server.Port());
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&m_recorder);
  struct SCase {
    const char* what;
    std::function<HINTERNET()> call;
    DWORD error;
  };
  const SCase cases[] = {
      {"host with a path",
       [&] { return InternetConnectA(m_session, "example.org/x?", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, context); },
       ERROR_INTERNET_INVALID_URL},
      {"empty host",
       [&] { return InternetConnectA(m_session, "", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, context); },
       ERROR_INTERNET_INVALID_URL},
      {"ftp service",
       [&] { return InternetConnectA(m_session, "127.0.0.1", 21, nullptr, nullptr, INTERNET_SERVICE_FTP, 0, context); },
       ERROR_NOT_SUPPORTED},
      {"connect on a connection",
       [&] { return InternetConnectA(connection, "127.0.0.1", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, context); },
       ERROR_INTERNET_INCORRECT_HANDLE_TYPE},
      {"verb with a line break",
       [&] { return HttpOpenRequestA(connection, "GET / HTTP/1.1\r\nX:", "/", nullptr, nullptr, nullptr, 0, context); },
       ERROR_INVALID_PARAMETER},
      {"path with a blank",
       [&] { return HttpOpenRequestA(connection, "GET", "/a b", nullptr, nullptr, nullptr, 0, context); },
       ERROR_INTERNET_INVALID_URL},
      {"request on a session",
       [&] { return HttpOpenRequestA(m_session, "GET", "/", nullptr, nullptr, nullptr, 0, context); },
       ERROR_INTERNET_INCORRECT_HANDLE_TYPE},
      {"unknown handle",
       [&] {
         return HttpOpenRequestA(reinterpret_cast<HINTERNET>(0x7777), "GET", "/", nullptr, nullptr, nullptr, 0, context);
       },
       ERROR_INVALID_HANDLE},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(c.call(), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error));
  }
  EXPECT_EQ(InternetSetStatusCallback(reinterpret_cast<HINTERNET>(0x7777), &CRecorder::Callback),
            INTERNET_INVALID_STATUS_CALLBACK);

  HINTERNET request = Open("GET", "/");
  DWORD code = 0, size = sizeof(code);
  EXPECT_FALSE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_STATE));
  EXPECT_FALSE(HttpSendRequestA(connection, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
  SendPending(request, nullptr, nullptr, 0);
  EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_STATE));
  ASSERT_TRUE(m_recorder.WaitFor(request, INTERNET_STATUS_REQUEST_COMPLETE));

  char tiny[2];
  size = sizeof(tiny);
  EXPECT_FALSE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_TEXT, tiny, &size, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, 5u);  // "Test" and its terminator
}

TEST(UrlmonTest, UserAgentFitsTheCallersBufferOrSaysHowBigItIs) {
  char buffer[1024];
  DWORD size = sizeof(buffer);
  ASSERT_EQ(ObtainUserAgentString(0, buffer, &size), S_OK);
  EXPECT_EQ(size, std::strlen(buffer) + 1);
  EXPECT_EQ(std::string(buffer).find("Mozilla"), std::string::npos);

  DWORD needed = size;
  char small[4] = "abc";
  size = sizeof(small);
  EXPECT_EQ(ObtainUserAgentString(0, small, &size), E_OUTOFMEMORY);
  EXPECT_EQ(size, needed);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(ObtainUserAgentString(0, nullptr, &size), E_INVALIDARG);
  EXPECT_EQ(ObtainUserAgentString(0, buffer, nullptr), E_INVALIDARG);
}

}  // namespace
