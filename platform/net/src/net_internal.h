// Internal state of the HTTP layer: handle objects, the handle table and the
// worker thread that drives libcurl's multi handle.
//
// Locking: one mutex (CNetLayer::m_mutex) guards the handle table, the
// command queue and every field of CNetObject marked "locked". Fields marked
// "worker" belong to the worker thread once the request was queued. Status
// callbacks are always called without the lock held.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "wininet.h"

namespace platform::net {

enum class EKind { Session, Connection, Request };
enum class ERequestState { Opened, Running, Done };

struct CNetObject {
  EKind m_kind = EKind::Session;
  HINTERNET m_handle = nullptr;
  std::shared_ptr<CNetObject> m_parent;
  std::vector<std::weak_ptr<CNetObject>> m_children;  // locked
  DWORD_PTR m_context = 0;
  INTERNET_STATUS_CALLBACK m_callback = nullptr;  // locked
  bool m_closed = false;                          // locked
  DWORD m_flags = 0;

  // Session.
  std::string m_agent;
  DWORD m_accessType = INTERNET_OPEN_TYPE_PRECONFIG;
  std::string m_proxy;
  std::string m_proxyBypass;

  // Connection.
  std::string m_host;
  INTERNET_PORT m_port = 0;
  std::string m_user;
  std::string m_password;

  // Request.
  std::string m_verb;
  std::string m_path;
  std::string m_referrer;
  std::string m_accept;
  ERequestState m_state = ERequestState::Opened;  // locked
  bool m_async = true;
  CURL* m_easy = nullptr;            // worker
  curl_slist* m_headerList = nullptr;  // worker
  std::string m_body;                // request body sent (worker)
  std::string m_responseHeaders;     // header block of the last response (worker until Done)
  std::string m_responseBody;        // worker until Done
  bool m_bodyTooLarge = false;       // worker
  char m_curlError[CURL_ERROR_SIZE] = {};
  size_t m_readPos = 0;              // locked, after Done
  long m_statusCode = 0;             // locked, after Done
  DWORD m_error = 0;                 // locked, after Done
};

using NetObjectPtr = std::shared_ptr<CNetObject>;

struct CNetCommand {
  enum EType { Start, Close } m_type;
  NetObjectPtr m_object;
};

struct CNetLayer {
  std::mutex m_mutex;
  std::condition_variable m_changed;  // a request finished, or the worker ended
  std::unordered_map<uintptr_t, NetObjectPtr> m_handles;
  uintptr_t m_nextHandle = 0x1000;
  std::deque<CNetCommand> m_queue;
  CURLM* m_multi = nullptr;
  std::thread m_worker;
  std::thread::id m_workerId;
  bool m_workerStarted = false;
  bool m_stopping = false;
  // At exit: the worker finishes what was already asked for until the
  // deadline, then cancels the rest and ends.
  bool m_draining = false;
  std::chrono::steady_clock::time_point m_drainDeadline{};
  bool m_workerEnded = false;
  long m_connectTimeoutMs = 0;
  long m_totalTimeoutMs = 0;
};

// The process-wide layer (never destroyed, so that a worker still running at
// exit never touches freed memory).
CNetLayer& Layer();

// Starts the worker thread on first use; false when the layer is shut down
// or the thread or multi handle could not be made. Call with the lock held.
bool EnsureWorkerLocked();

// Queues a command and wakes the worker. Call with the lock held.
void PostLocked(CNetCommand command);

// Builds the libcurl transfer of a request; false with a Win32/WinINet error
// in *error when the request cannot be expressed. Call with the lock held.
bool PrepareTransferLocked(CNetObject& request, const std::string& headers, const void* body,
                           size_t bodyLength, bool hasBody, DWORD* error);

// The WinINet error for a failed transfer.
DWORD MapTransferError(CURLcode code, CURL* easy);

}  // namespace platform::net
