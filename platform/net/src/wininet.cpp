// The WinINet entry points: the handle table, argument checks, and the
// hand-over of requests to the worker thread (net_worker.cpp).
//
// Sections: handle table helpers, sessions and connections, requests,
// response queries, closing.
#include "wininet.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "net_internal.h"
#include "platform/log.h"
#include "win32/errors.h"

namespace platform::net {
namespace {

std::string Text(LPCSTR s) { return s ? std::string(s) : std::string(); }

HINTERNET Fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

BOOL FailBool(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Looks a handle up; sets the last error and returns null when it is not a
// live handle of the wanted kind. Call with the lock held.
NetObjectPtr FindLocked(HINTERNET handle, EKind kind) {
  CNetLayer& layer = Layer();
  auto it = layer.m_handles.find(reinterpret_cast<uintptr_t>(handle));
  if (it == layer.m_handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (it->second->m_kind != kind) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return it->second;
}

// Enters a new object into the table as a child of parent (inheriting its
// status callback). Call with the lock held.
HINTERNET AddLocked(const NetObjectPtr& object, const NetObjectPtr& parent) {
  CNetLayer& layer = Layer();
  uintptr_t id = layer.m_nextHandle;
  layer.m_nextHandle += 4;
  object->m_handle = reinterpret_cast<HINTERNET>(id);
  if (parent) {
    object->m_parent = parent;
    object->m_callback = parent->m_callback;
    auto& children = parent->m_children;
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [](const std::weak_ptr<CNetObject>& c) { return c.expired(); }),
                   children.end());
    children.push_back(object);
  }
  layer.m_handles[id] = object;
  return object->m_handle;
}

// Host names and address literals only: anything that would change what
// the request URL means is refused.
bool IsValidHost(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  for (unsigned char c : host) {
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != ':') return false;
  }
  return true;
}

bool IsValidVerb(const std::string& verb) {
  if (verb.empty() || verb.size() > 32) return false;
  for (unsigned char c : verb) {
    if (!std::isalpha(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// Object paths are sent as given (the caller encodes them); blanks and
// control characters would break the request line, so they are refused.
bool IsValidPath(const std::string& path) {
  for (unsigned char c : path) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace
}  // namespace platform::net

using namespace platform::net;

// ---------------------------------------------------------------------------
// Sessions and connections
// ---------------------------------------------------------------------------

HINTERNET InternetOpenA(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR lpszProxy, LPCSTR lpszProxyBypass,
                        DWORD dwFlags) {
  if (dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG && dwAccessType != INTERNET_OPEN_TYPE_DIRECT &&
      dwAccessType != INTERNET_OPEN_TYPE_PROXY && dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (dwAccessType == INTERNET_OPEN_TYPE_PROXY && (!lpszProxy || !*lpszProxy)) return Fail(ERROR_INVALID_PARAMETER);
  auto session = std::make_shared<CNetObject>();
  session->m_kind = EKind::Session;
  session->m_agent = Text(lpszAgent);
  session->m_accessType = dwAccessType;
  session->m_proxy = Text(lpszProxy);
  session->m_proxyBypass = Text(lpszProxyBypass);
  session->m_flags = dwFlags;
  CNetLayer& layer = Layer();
  std::lock_guard<std::mutex> lock(layer.m_mutex);
  if (!EnsureWorkerLocked()) return Fail(ERROR_INTERNET_SHUTDOWN);
  HINTERNET handle = AddLocked(session, nullptr);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET hInternet, INTERNET_STATUS_CALLBACK lpfnInternetCallback) {
  CNetLayer& layer = Layer();
  std::lock_guard<std::mutex> lock(layer.m_mutex);
  auto it = layer.m_handles.find(reinterpret_cast<uintptr_t>(hInternet));
  if (it == layer.m_handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INTERNET_INVALID_STATUS_CALLBACK;
  }
  INTERNET_STATUS_CALLBACK previous = it->second->m_callback;
  it->second->m_callback = lpfnInternetCallback;
  return previous;
}

HINTERNET InternetConnectA(HINTERNET hInternet, LPCSTR lpszServerName, INTERNET_PORT nServerPort,
                           LPCSTR lpszUserName, LPCSTR lpszPassword, DWORD dwService, DWORD dwFlags,
                           DWORD_PTR dwContext) {
  if (dwService != INTERNET_SERVICE_HTTP) {
    platform::LogOnce("net-service", "net: only the HTTP service is available (service %u asked)",
                      static_cast<unsigned>(dwService));
    return Fail(ERROR_NOT_SUPPORTED);
  }
  std::string host = Text(lpszServerName);
  if (!IsValidHost(host)) {
    platform::LogOnce("net-bad-host", "net: server name refused: \"%s\"", host.c_str());
    return Fail(ERROR_INTERNET_INVALID_URL);
  }
  CNetLayer& layer = Layer();
  std::lock_guard<std::mutex> lock(layer.m_mutex);
  NetObjectPtr session = FindLocked(hInternet, EKind::Session);
  if (!session) return nullptr;
  auto connection = std::make_shared<CNetObject>();
  connection->m_kind = EKind::Connection;
  connection->m_host = host;
  connection->m_port = nServerPort;
  connection->m_user = Text(lpszUserName);
  connection->m_password = Text(lpszPassword);
  connection->m_flags = dwFlags;
  connection->m_context = dwContext;
  HINTERNET handle = AddLocked(connection, session);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

HINTERNET HttpOpenRequestA(HINTERNET hConnect, LPCSTR lpszVerb, LPCSTR lpszObjectName, LPCSTR lpszVersion,
                           LPCSTR lpszReferrer, LPCSTR* lplpszAcceptTypes, DWORD dwFlags, DWORD_PTR dwContext) {
  (void)lpszVersion;  // libcurl speaks HTTP/1.1
  std::string verb = lpszVerb && *lpszVerb ? std::string(lpszVerb) : std::string("GET");
  if (!IsValidVerb(verb)) return Fail(ERROR_INVALID_PARAMETER);
  std::string path = lpszObjectName && *lpszObjectName ? std::string(lpszObjectName) : std::string("/");
  if (path[0] != '/') path.insert(path.begin(), '/');
  if (!IsValidPath(path)) return Fail(ERROR_INTERNET_INVALID_URL);
  std::string accept;
  for (LPCSTR* type = lplpszAcceptTypes; type && *type; ++type) {
    std::string item(*type);
    if (item.find_first_of("\r\n") != std::string::npos || item.empty()) continue;
    if (!accept.empty()) accept += ", ";
    accept += item;
  }
  if (dwFlags & (INTERNET_FLAG_IGNORE_CERT_CN_INVALID | INTERNET_FLAG_IGNORE_CERT_DATE_INVALID)) {
    platform::LogOnce("net-ignore-cert",
                      "net: a request asked to skip certificate checks; peers are always verified");
  }

  CNetLayer& layer = Layer();
  std::lock_guard<std::mutex> lock(layer.m_mutex);
  NetObjectPtr connection = FindLocked(hConnect, EKind::Connection);
  if (!connection) return nullptr;
  auto request = std::make_shared<CNetObject>();
  request->m_kind = EKind::Request;
  request->m_verb = verb;
  request->m_path = path;
  request->m_referrer = Text(lpszReferrer);
  request->m_accept = accept;
  request->m_flags = dwFlags;
  request->m_context = dwContext;
  request->m_async = (connection->m_parent->m_flags & INTERNET_FLAG_ASYNC) != 0;
  HINTERNET handle = AddLocked(request, connection);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL HttpSendRequestA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength, LPVOID lpOptional,
                      DWORD dwOptionalLength) {
  std::string headers;
  if (lpszHeaders) {
    if (dwHeadersLength == static_cast<DWORD>(-1)) {
      headers = lpszHeaders;
    } else {
      headers.assign(lpszHeaders, strnlen(lpszHeaders, dwHeadersLength));
    }
  }
  if (!lpOptional && dwOptionalLength) return FailBool(ERROR_INVALID_PARAMETER);

  CNetLayer& layer = Layer();
  std::unique_lock<std::mutex> lock(layer.m_mutex);
  NetObjectPtr request = FindLocked(hRequest, EKind::Request);
  if (!request) return FALSE;
  if (request->m_state != ERequestState::Opened) return FailBool(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  if (!request->m_async && std::this_thread::get_id() == layer.m_workerId) {
    // A blocking send from a status callback would wait for itself.
    return FailBool(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  }
  if (!EnsureWorkerLocked()) return FailBool(ERROR_INTERNET_SHUTDOWN);
  DWORD error = 0;
  if (!PrepareTransferLocked(*request, headers, lpOptional, dwOptionalLength, lpOptional != nullptr, &error)) {
    return FailBool(error);
  }
  request->m_state = ERequestState::Running;
  PostLocked({CNetCommand::Start, request});

  if (request->m_async) return FailBool(ERROR_IO_PENDING);
  layer.m_changed.wait(lock, [&] { return request->m_state == ERequestState::Done || layer.m_workerEnded; });
  if (request->m_state != ERequestState::Done) return FailBool(ERROR_INTERNET_SHUTDOWN);
  if (request->m_error) return FailBool(request->m_error);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Response queries
// ---------------------------------------------------------------------------

namespace {

// Value of a header of the response block (first match, case-insensitive).
bool FindResponseHeader(const std::string& block, const char* name, std::string* value) {
  size_t n = std::strlen(name);
  size_t pos = 0;
  while (pos < block.size()) {
    size_t end = block.find('\n', pos);
    if (end == std::string::npos) end = block.size();
    std::string line = block.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > n && line[n] == ':' && strncasecmp(line.c_str(), name, n) == 0) {
      size_t start = line.find_first_not_of(" \t", n + 1);
      *value = start == std::string::npos ? std::string() : line.substr(start);
      return true;
    }
    pos = end + 1;
  }
  return false;
}

std::string StatusText(const std::string& block) {
  // "HTTP/1.1 200 OK": the text after the code.
  size_t end = block.find_first_of("\r\n");
  std::string line = block.substr(0, end);
  size_t first = line.find(' ');
  if (first == std::string::npos) return std::string();
  size_t second = line.find(' ', first + 1);
  return second == std::string::npos ? std::string() : line.substr(second + 1);
}

BOOL CopyText(const std::string& text, LPVOID buffer, LPDWORD length) {
  DWORD need = static_cast<DWORD>(text.size() + 1);
  if (!buffer || *length < need) {
    *length = need;
    return FailBool(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text.c_str(), need);
  *length = need - 1;
  return TRUE;
}

}  // namespace

BOOL HttpQueryInfoA(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer, LPDWORD lpdwBufferLength,
                    LPDWORD lpdwIndex) {
  if (!lpdwBufferLength) return FailBool(ERROR_INVALID_PARAMETER);
  if (lpdwIndex && *lpdwIndex != 0) return FailBool(ERROR_HTTP_HEADER_NOT_FOUND);
  std::string text;
  long status;
  {
    CNetLayer& layer = Layer();
    std::lock_guard<std::mutex> lock(layer.m_mutex);
    NetObjectPtr request = FindLocked(hRequest, EKind::Request);
    if (!request) return FALSE;
    if (request->m_state != ERequestState::Done || request->m_error != 0) {
      return FailBool(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    }
    status = request->m_statusCode;
    switch (dwInfoLevel & HTTP_QUERY_HEADER_MASK) {
      case HTTP_QUERY_STATUS_CODE:
        text = std::to_string(status);
        break;
      case HTTP_QUERY_STATUS_TEXT:
        text = StatusText(request->m_responseHeaders);
        break;
      case HTTP_QUERY_RAW_HEADERS_CRLF:
        text = request->m_responseHeaders;
        break;
      case HTTP_QUERY_CONTENT_TYPE:
        if (!FindResponseHeader(request->m_responseHeaders, "Content-Type", &text)) {
          return FailBool(ERROR_HTTP_HEADER_NOT_FOUND);
        }
        break;
      case HTTP_QUERY_CONTENT_LENGTH:
        if (!FindResponseHeader(request->m_responseHeaders, "Content-Length", &text)) {
          return FailBool(ERROR_HTTP_HEADER_NOT_FOUND);
        }
        break;
      default:
        platform::LogOnce("net-query-level", "net: HttpQueryInfo level %u is not available",
                          static_cast<unsigned>(dwInfoLevel & HTTP_QUERY_HEADER_MASK));
        return FailBool(ERROR_HTTP_INVALID_QUERY_REQUEST);
    }
  }
  if (dwInfoLevel & HTTP_QUERY_FLAG_NUMBER) {
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || (end && *end)) return FailBool(ERROR_HTTP_INVALID_QUERY_REQUEST);
    if (!lpBuffer || *lpdwBufferLength < sizeof(DWORD)) {
      *lpdwBufferLength = sizeof(DWORD);
      return FailBool(ERROR_INSUFFICIENT_BUFFER);
    }
    DWORD number = static_cast<DWORD>(value);
    std::memcpy(lpBuffer, &number, sizeof(number));
    *lpdwBufferLength = sizeof(DWORD);
    return TRUE;
  }
  return CopyText(text, lpBuffer, lpdwBufferLength);
}

BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead, LPDWORD lpdwNumberOfBytesRead) {
  if (!lpdwNumberOfBytesRead || (!lpBuffer && dwNumberOfBytesToRead)) return FailBool(ERROR_INVALID_PARAMETER);
  *lpdwNumberOfBytesRead = 0;
  CNetLayer& layer = Layer();
  std::lock_guard<std::mutex> lock(layer.m_mutex);
  NetObjectPtr request = FindLocked(hFile, EKind::Request);
  if (!request) return FALSE;
  if (request->m_state != ERequestState::Done || request->m_error != 0) {
    return FailBool(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  }
  const std::string& body = request->m_responseBody;
  size_t n = std::min<size_t>(dwNumberOfBytesToRead, body.size() - request->m_readPos);
  if (n) std::memcpy(lpBuffer, body.data() + request->m_readPos, n);
  request->m_readPos += n;
  *lpdwNumberOfBytesRead = static_cast<DWORD>(n);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Closing
// ---------------------------------------------------------------------------

BOOL InternetCloseHandle(HINTERNET hInternet) {
  CNetLayer& layer = Layer();
  std::lock_guard<std::mutex> lock(layer.m_mutex);
  auto it = layer.m_handles.find(reinterpret_cast<uintptr_t>(hInternet));
  if (it == layer.m_handles.end()) return FailBool(ERROR_INVALID_HANDLE);

  // Children close before their parent, each with its own last callback.
  std::vector<NetObjectPtr> order;
  std::vector<NetObjectPtr> pending{it->second};
  while (!pending.empty()) {
    NetObjectPtr object = pending.back();
    pending.pop_back();
    if (object->m_closed) continue;
    object->m_closed = true;
    order.push_back(object);
    for (auto& weak : object->m_children) {
      if (NetObjectPtr child = weak.lock()) pending.push_back(child);
    }
  }
  for (auto r = order.rbegin(); r != order.rend(); ++r) {
    layer.m_handles.erase(reinterpret_cast<uintptr_t>((*r)->m_handle));
    if (layer.m_workerStarted && !layer.m_stopping) PostLocked({CNetCommand::Close, *r});
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
