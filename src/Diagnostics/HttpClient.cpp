// The asynchronous HTTP transport: request start on the caller's thread,
// completion on the HTTP layer's thread.
//
// Sections: status output, request context and status callback, the client.
#include "HttpClient.h"

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

// ---------------------------------------------------------------------------
// Status output
// ---------------------------------------------------------------------------

std::atomic<HttpStatusSink> g_statusSink{nullptr};

void WriteStatusLine(const std::string& line) {
  if (HttpStatusSink sink = g_statusSink.load()) {
    sink(line.c_str());
    return;
  }
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// Request context and status callback
// ---------------------------------------------------------------------------

// One per request: created with the request and destroyed by the status
// callback with the request handle's last status (INTERNET_STATUS_HANDLE_CLOSING),
// whether the request completed, failed to start or was closed while running.
struct SRequestContext {
  HINTERNET hRequest = nullptr;
  std::optional<std::string> body;  // the copy of the body text; none for GET and HEAD
};

// One callback for every request of every client. Only request handles carry
// a context (the session and the connection have none), so every callback
// made is about a request.
void CALLBACK HttpStatusCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD infoLength) {
  auto* request = reinterpret_cast<SRequestContext*>(context);
  if (!request) return;
  switch (status) {
    case INTERNET_STATUS_REQUEST_COMPLETE: {
      // A request without a body prints an empty text. The line is made
      // before the close: the closing notice may free the request.
      const std::string line = "Status: Request complete: " + request->body.value_or(std::string()) + "\n";
      InternetCloseHandle(request->hRequest);
      WriteStatusLine(line);
      return;
    }
    case INTERNET_STATUS_HANDLE_CLOSING:
      delete request;
      return;
    case INTERNET_STATUS_COOKIE_HISTORY: {
      if (!info || infoLength < sizeof(InternetCookieHistory)) return;
      const auto* history = static_cast<const InternetCookieHistory*>(info);
      if (history->fAccepted) WriteStatusLine("Cookie Accepted\n");
      if (history->fLeashed) WriteStatusLine("Cookie Leashed\n");
      if (history->fDowngraded) WriteStatusLine("Cookie Downgraded\n");
      if (history->fRejected) WriteStatusLine("Cookie Rejected\n");
      return;
    }
    default:
      return;
  }
}

}  // namespace

HttpStatusSink SetHttpStatusSink(HttpStatusSink sink) { return g_statusSink.exchange(sink); }

// ---------------------------------------------------------------------------
// The client
// ---------------------------------------------------------------------------

CHttpClient::CHttpClient(const std::string& agent) : m_Headers(std::string(kDefaultHeaders)), m_strAgent(agent) {}

bool CHttpClient::CheckResult(bool result) {
  if (!result) m_dwLastError = GetLastError();
  return result;
}

bool CHttpClient::Open() {
  if (!m_hSession) {
    m_hSession = InternetOpenA(m_strAgent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr,
                               INTERNET_FLAG_ASYNC);
  }
  if (m_hSession) InternetSetStatusCallback(m_hSession, HttpStatusCallback);
  return CheckResult(m_hSession != nullptr);
}

bool CHttpClient::Connect() {
  if (!Open()) return false;
  if (!m_hConnection) {
    INTERNET_PORT port = m_nPort ? m_nPort
                                 : static_cast<INTERNET_PORT>(m_bSecure ? INTERNET_DEFAULT_HTTPS_PORT
                                                                        : INTERNET_DEFAULT_HTTP_PORT);
    // No context: the connection's statuses are of no interest, and the
    // connection may outlive this client.
    m_hConnection = InternetConnectA(m_hSession, m_Host ? m_Host->c_str() : "localhost", port, nullptr, nullptr,
                                     INTERNET_SERVICE_HTTP, 0, 0);
  }
  return CheckResult(m_hConnection != nullptr);
}

bool CHttpClient::HttpRequest(const char* verb, const char* objectPath, const char* body, const char* referrer) {
  if (!Connect()) return false;

  auto context = std::make_unique<SRequestContext>();
  if (body) context->body = std::string(body);

  // Certificates and host names of HTTPS peers are always checked: no flag
  // that would relax that is asked for.
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES;
  if (m_bSecure) flags |= INTERNET_FLAG_SECURE;
  LPCSTR acceptTypes[] = {nullptr};
  HINTERNET request = HttpOpenRequestA(m_hConnection, verb, objectPath, nullptr, referrer, acceptTypes, flags,
                                       reinterpret_cast<DWORD_PTR>(context.get()));
  m_hRequest = request;
  if (!request) return CheckResult(false);
  // From here the handle's last status callback frees the context.
  SRequestContext* owned = context.release();
  owned->hRequest = request;

  const std::string* bodyCopy = owned->body ? &*owned->body : nullptr;
  LPVOID bodyData = bodyCopy ? const_cast<char*>(bodyCopy->c_str()) : nullptr;
  DWORD bodyLength = bodyCopy ? static_cast<DWORD>(bodyCopy->size()) : 0;
  if (!HttpSendRequestA(request, m_Headers ? m_Headers->c_str() : nullptr, static_cast<DWORD>(-1), bodyData,
                        bodyLength)) {
    m_dwLastError = GetLastError();
    if (m_dwLastError == ERROR_IO_PENDING) return false;
    // Failed at once: no completion will come; closing frees the context.
    InternetCloseHandle(request);
    m_hRequest = nullptr;
    return false;
  }
  return CheckResult(m_hRequest != nullptr);
}

void CHttpClient::CloseRequest() {
  if (m_hRequest) InternetCloseHandle(m_hRequest);
  m_hRequest = nullptr;
}

void CHttpClient::CloseConnection() {
  CloseRequest();
  if (m_hConnection) InternetCloseHandle(m_hConnection);
  m_hConnection = nullptr;
}

void CHttpClient::Close() {
  CloseConnection();
  if (m_hSession) InternetCloseHandle(m_hSession);
  m_hSession = nullptr;
}

void CHttpClient::SetHost(const char* host) {
  if (host) {
    m_Host = std::string(host);
  } else {
    m_Host.reset();
  }
}

void CHttpClient::SetHeaders(const char* headers) {
  if (headers) {
    m_Headers = std::string(headers);
  } else {
    m_Headers.reset();
  }
}
