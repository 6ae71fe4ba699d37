// The worker thread of the HTTP layer and the libcurl side of a request.
//
// Sections: the layer and its worker start/stop, transfer set-up, error
// mapping, the worker loop (start, cancel, completion, status callbacks).
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/signal_stack.h"
#include "net_internal.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/termination.h"
#include "win32/errors.h"

namespace platform::net {
namespace {

constexpr long kDefaultConnectTimeoutMs = 30000;
constexpr long kDefaultTotalTimeoutMs = 60000;
constexpr size_t kMaxResponseBody = 4u * 1024u * 1024u;
constexpr long kExitWaitMs = 2000;
// At exit, requests already sent get this long to complete (a session's last
// usage hit is sent just before the program ends).
constexpr long kExitDrainMs = 3000;
// After a termination request (a host that stops the program expects it gone
// within a second) they get only this long, and the worker as long again.
constexpr long kTerminationDrainMs = 250;

void WorkerMain();

// At exit: let the worker finish the requests already sent, for at most
// kExitDrainMs (kTerminationDrainMs after a termination request), then stop
// it and wait a bounded time for it; a worker stuck in a user callback is
// left behind rather than holding up the exit.
void StopWorkerAtExit() {
  CNetLayer& layer = Layer();
  std::unique_lock<std::mutex> lock(layer.m_mutex);
  if (!layer.m_workerStarted || layer.m_stopping || layer.m_draining) return;
  const bool terminating = platform::TerminationRequested();
  const long drainMs = terminating ? kTerminationDrainMs : kExitDrainMs;
  const long waitMs = terminating ? kTerminationDrainMs : kExitWaitMs;
  layer.m_draining = true;
  layer.m_drainDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(drainMs);
  if (layer.m_multi) curl_multi_wakeup(layer.m_multi);
  if (std::this_thread::get_id() == layer.m_workerId) {
    // exit() called from a status callback: the worker is this thread.
    lock.unlock();
    layer.m_worker.detach();
    return;
  }
  bool ended = layer.m_changed.wait_for(lock, std::chrono::milliseconds(drainMs + waitMs),
                                        [&] { return layer.m_workerEnded; });
  layer.m_stopping = true;
  if (layer.m_multi) curl_multi_wakeup(layer.m_multi);
  lock.unlock();
  if (ended) {
    layer.m_worker.join();
  } else {
    layer.m_worker.detach();
  }
}

bool IsLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// WinINet's bypass list is separated by ';' or blanks, curl's by ','.
std::string BypassListForCurl(const std::string& list) {
  std::string out;
  std::string item;
  auto flush = [&] {
    if (!item.empty() && item != "<local>") {
      if (!out.empty()) out += ',';
      out += item;
    }
    item.clear();
  };
  for (char c : list) {
    if (c == ';' || c == ' ' || c == ',' || c == '\t') {
      flush();
    } else {
      item += c;
    }
  }
  flush();
  return out;
}

bool HasHeader(const std::vector<std::string>& lines, const char* name) {
  size_t n = std::strlen(name);
  for (const std::string& line : lines) {
    if (line.size() > n && line[n] == ':' && strncasecmp(line.c_str(), name, n) == 0) return true;
  }
  return false;
}

// Splits the caller's header block at CR and LF; blank lines are dropped,
// lines without a name are dropped with a log line.
std::vector<std::string> SplitHeaderLines(const std::string& block) {
  std::vector<std::string> lines;
  std::string line;
  auto flush = [&] {
    size_t end = line.find_last_not_of(" \t");
    if (end == std::string::npos) {
      line.clear();
      return;
    }
    line.resize(end + 1);
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
      platform::LogOnce("net-bad-header", "net: request header line without a name dropped: \"%s\"",
                        line.c_str());
    } else {
      lines.push_back(line);
    }
    line.clear();
  };
  for (char c : block) {
    if (c == '\r' || c == '\n') {
      flush();
    } else if (c != '\0') {
      line += c;
    }
  }
  flush();
  return lines;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* request = static_cast<CNetObject*>(user);
  size_t n = size * count;
  // A new status line starts a new response (an interim 100 or a redirect).
  if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) request->m_responseHeaders.clear();
  if (request->m_responseHeaders.size() + n <= kMaxResponseBody) request->m_responseHeaders.append(data, n);
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* request = static_cast<CNetObject*>(user);
  size_t n = size * count;
  if (request->m_responseBody.size() + n > kMaxResponseBody) {
    request->m_bodyTooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  request->m_responseBody.append(data, n);
  return n;
}

// Calls the status callback of an object, if it has one and a context.
// After a close only INTERNET_STATUS_HANDLE_CLOSING is delivered.
void Notify(const NetObjectPtr& object, DWORD status, LPVOID info, DWORD length) {
  INTERNET_STATUS_CALLBACK callback;
  {
    std::lock_guard<std::mutex> lock(Layer().m_mutex);
    if (object->m_closed && status != INTERNET_STATUS_HANDLE_CLOSING) return;
    callback = object->m_callback;
  }
  if (!callback || callback == INTERNET_INVALID_STATUS_CALLBACK || object->m_context == 0) return;
  callback(object->m_handle, object->m_context, status, info, length);
}

void ReleaseTransfer(CNetObject& request) {
  if (request.m_easy) curl_easy_cleanup(request.m_easy);
  request.m_easy = nullptr;
  curl_slist_free_all(request.m_headerList);
  request.m_headerList = nullptr;
}

void CompleteRequest(const NetObjectPtr& request, CURLcode code) {
  long status = 0;
  curl_easy_getinfo(request->m_easy, CURLINFO_RESPONSE_CODE, &status);
  DWORD error = 0;
  if (request->m_bodyTooLarge) {
    platform::LogOnce("net-body-too-large", "net: response body over %zu bytes, transfer dropped",
                      kMaxResponseBody);
    error = ERROR_INTERNET_INTERNAL_ERROR;
  } else if (code != CURLE_OK) {
    error = MapTransferError(code, request->m_easy);
    std::string key = "net-transfer-" + std::to_string(error);
    platform::LogOnce(key.c_str(), "net: %s to %s failed: %s (error %lu)", request->m_verb.c_str(),
                      request->m_parent->m_host.c_str(),
                      request->m_curlError[0] ? request->m_curlError : curl_easy_strerror(code),
                      static_cast<unsigned long>(error));
  }
  ReleaseTransfer(*request);
  {
    std::lock_guard<std::mutex> lock(Layer().m_mutex);
    request->m_statusCode = status;
    request->m_error = error;
    request->m_state = ERequestState::Done;
  }
  Layer().m_changed.notify_all();

  if (error == 0) {
    DWORD received = static_cast<DWORD>(request->m_responseBody.size());
    Notify(request, INTERNET_STATUS_RESPONSE_RECEIVED, &received, sizeof(received));
  }
  if (request->m_async) {
    INTERNET_ASYNC_RESULT result = {error == 0 ? static_cast<DWORD_PTR>(TRUE) : 0, error};
    SetLastError(error);
    Notify(request, INTERNET_STATUS_REQUEST_COMPLETE, &result, sizeof(result));
  }
}

void WorkerMain() {
  platform::EnsureSignalStack();
  CNetLayer& layer = Layer();
  std::unordered_map<CURL*, NetObjectPtr> running;
  for (;;) {
    std::deque<CNetCommand> commands;
    {
      std::lock_guard<std::mutex> lock(layer.m_mutex);
      if (layer.m_stopping) break;
      if (layer.m_draining && ((layer.m_queue.empty() && running.empty()) ||
                               std::chrono::steady_clock::now() >= layer.m_drainDeadline))
        break;
      commands.swap(layer.m_queue);
    }
    for (CNetCommand& command : commands) {
      const NetObjectPtr& object = command.m_object;
      if (command.m_type == CNetCommand::Start) {
        bool closed;
        {
          std::lock_guard<std::mutex> lock(layer.m_mutex);
          closed = object->m_closed;
        }
        if (closed) continue;  // its Close command follows and releases it
        if (curl_multi_add_handle(layer.m_multi, object->m_easy) != CURLM_OK) {
          CompleteRequest(object, CURLE_OUT_OF_MEMORY);
          continue;
        }
        running[object->m_easy] = object;
        Notify(object, INTERNET_STATUS_SENDING_REQUEST, nullptr, 0);
      } else {
        if (object->m_easy) {
          if (running.erase(object->m_easy)) curl_multi_remove_handle(layer.m_multi, object->m_easy);
          ReleaseTransfer(*object);
        }
        {
          std::lock_guard<std::mutex> lock(layer.m_mutex);
          if (object->m_state == ERequestState::Running) {
            object->m_state = ERequestState::Done;
            object->m_error = ERROR_INTERNET_OPERATION_CANCELLED;
          }
        }
        layer.m_changed.notify_all();
        HINTERNET handle = object->m_handle;
        Notify(object, INTERNET_STATUS_HANDLE_CLOSING, &handle, sizeof(handle));
      }
    }

    int active = 0;
    curl_multi_perform(layer.m_multi, &active);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(layer.m_multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto it = running.find(message->easy_handle);
      if (it == running.end()) continue;
      NetObjectPtr request = it->second;
      CURLcode code = message->data.result;
      running.erase(it);
      curl_multi_remove_handle(layer.m_multi, request->m_easy);
      CompleteRequest(request, code);
    }
    bool draining;
    {
      std::lock_guard<std::mutex> lock(layer.m_mutex);
      draining = layer.m_draining;
    }
    curl_multi_poll(layer.m_multi, nullptr, 0, draining ? 20 : 1000, nullptr);
  }

  // Shutting down: drop the transfers still running, without callbacks.
  if (!running.empty())
    platform::Log("net: %zu requests still running at exit were cancelled", running.size());
  for (auto& entry : running) curl_multi_remove_handle(layer.m_multi, entry.first);
  running.clear();
  {
    std::lock_guard<std::mutex> lock(layer.m_mutex);
    layer.m_workerEnded = true;
  }
  layer.m_changed.notify_all();
}

}  // namespace

CNetLayer& Layer() {
  static CNetLayer* layer = new CNetLayer();
  return *layer;
}

bool EnsureWorkerLocked() {
  CNetLayer& layer = Layer();
  if (layer.m_stopping) return false;
  if (layer.m_workerStarted) return true;
  static bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!curlReady) {
    platform::LogOnce("net-curl-init", "net: libcurl could not be initialised");
    return false;
  }
  layer.m_multi = curl_multi_init();
  if (!layer.m_multi) {
    platform::LogOnce("net-multi-init", "net: libcurl multi handle could not be created");
    return false;
  }
  try {
    layer.m_worker = std::thread(WorkerMain);
  } catch (const std::exception& e) {
    platform::LogOnce("net-thread", "net: worker thread could not start: %s", e.what());
    curl_multi_cleanup(layer.m_multi);
    layer.m_multi = nullptr;
    return false;
  }
  layer.m_workerId = layer.m_worker.get_id();
  layer.m_workerStarted = true;
  std::atexit(StopWorkerAtExit);
  return true;
}

void PostLocked(CNetCommand command) {
  CNetLayer& layer = Layer();
  layer.m_queue.push_back(std::move(command));
  if (layer.m_multi) curl_multi_wakeup(layer.m_multi);
}

bool PrepareTransferLocked(CNetObject& request, const std::string& headers, const void* body,
                           size_t bodyLength, bool hasBody, DWORD* error) {
  CNetLayer& layer = Layer();
  const CNetObject& connection = *request.m_parent;
  const CNetObject& session = *connection.m_parent;
  bool secure = (request.m_flags & INTERNET_FLAG_SECURE) != 0;

  INTERNET_PORT port = connection.m_port;
  if (port == INTERNET_INVALID_PORT_NUMBER) port = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  std::string host = connection.m_host;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string url = std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(port) + request.m_path;

  CURL* easy = curl_easy_init();
  if (!easy) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  curl_slist* list = nullptr;
  bool ok = true;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next) {
      list = next;
    } else {
      ok = false;
    }
  };

  std::vector<std::string> lines = SplitHeaderLines(headers);
  for (const std::string& line : lines) add(line);
  // Only what the caller asked for goes out: no default Accept, form
  // content type or Expect line of libcurl's own.
  if (!HasHeader(lines, "Accept")) add(request.m_accept.empty() ? "Accept:" : "Accept: " + request.m_accept);
  if (!HasHeader(lines, "Content-Type")) add("Content-Type:");
  if (!HasHeader(lines, "Expect")) add("Expect:");

  long connectMs = layer.m_connectTimeoutMs > 0 ? layer.m_connectTimeoutMs : kDefaultConnectTimeoutMs;
  long totalMs = layer.m_totalTimeoutMs > 0 ? layer.m_totalTimeoutMs : kDefaultTotalTimeoutMs;

  request.m_body.clear();
  if (hasBody && body && bodyLength) request.m_body.assign(static_cast<const char*>(body), bodyLength);

  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, (request.m_flags & INTERNET_FLAG_NO_AUTO_REDIRECT) ? 0L : 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  // Peers are always verified against the system's CA store.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, totalMs);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, request.m_curlError);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &request);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &request);
  if (!session.m_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, session.m_agent.c_str());
  if (!request.m_referrer.empty()) curl_easy_setopt(easy, CURLOPT_REFERER, request.m_referrer.c_str());
  if (!connection.m_user.empty()) curl_easy_setopt(easy, CURLOPT_USERNAME, connection.m_user.c_str());
  if (!connection.m_password.empty()) curl_easy_setopt(easy, CURLOPT_PASSWORD, connection.m_password.c_str());

  // Loopback is never sent through a proxy.
  if (IsLoopbackHost(connection.m_host) || session.m_accessType == INTERNET_OPEN_TYPE_DIRECT) {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  } else if (session.m_accessType == INTERNET_OPEN_TYPE_PROXY) {
    curl_easy_setopt(easy, CURLOPT_PROXY, session.m_proxy.c_str());
    std::string bypass = BypassListForCurl(session.m_proxyBypass);
    if (!bypass.empty()) curl_easy_setopt(easy, CURLOPT_NOPROXY, bypass.c_str());
  }

  const std::string& verb = request.m_verb;
  if (verb == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (hasBody || verb == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.m_body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.m_body.data());
    if (verb != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
  } else if (verb != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

  if (!ok) {
    curl_easy_cleanup(easy);
    curl_slist_free_all(list);
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  request.m_easy = easy;
  request.m_headerList = list;
  request.m_responseHeaders.clear();
  request.m_responseBody.clear();
  request.m_bodyTooLarge = false;
  request.m_curlError[0] = '\0';
  return true;
}

DWORD MapTransferError(CURLcode code, CURL* easy) {
  switch (code) {
    case CURLE_OK:
      return 0;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_TOO_MANY_REDIRECTS:
      return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_WEIRD_SERVER_REPLY:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_ABORTED_BY_CALLBACK:
      return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_OUT_OF_MEMORY:
      return ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_SSL_CONNECT_ERROR:
      return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_PEER_FAILED_VERIFICATION: {
      long verify = 0;
      if (easy) curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
      switch (verify) {
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
          return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
          return ERROR_INTERNET_SEC_CERT_CN_INVALID;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_CERT_UNTRUSTED:
          return ERROR_INTERNET_INVALID_CA;
        default:
          return ERROR_INTERNET_SEC_INVALID_CERT;
      }
    }
    case CURLE_SSL_CACERT_BADFILE:
      return ERROR_INTERNET_INVALID_CA;
    default:
      return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

void SetTransferTimeouts(long connectMs, long totalMs) {
  CNetLayer& layer = Layer();
  std::lock_guard<std::mutex> lock(layer.m_mutex);
  layer.m_connectTimeoutMs = connectMs > 0 ? connectMs : 0;
  layer.m_totalTimeoutMs = totalMs > 0 ? totalMs : 0;
}

}  // namespace platform::net
