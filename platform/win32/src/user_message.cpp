// Per-thread message queues: posted and sent messages, retrieval order,
// timers, quit, paint, and the default window procedure.
//
// Sections: queue registry, sent messages, retrieval, Win32 queue calls,
// posting and sending, timers, default window procedure.
//
// Retrieval order as on the platform: sent messages are processed first
// (inside GetMessage/PeekMessage), then posted messages (input included, in
// arrival order), then WM_QUIT, then WM_PAINT, then WM_TIMER.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unistd.h>

#include "platform/log.h"
#include "platform/window_host.h"
#include "user_internal.h"
#include "win32/errors.h"
#include "win32/gdi.h"
#include "win32/thread.h"
#include "win32/time.h"

namespace platform::user {
namespace {

constexpr size_t kMaxPosted = 10000;

// ---------------------------------------------------------------------------
// Queue registry
// ---------------------------------------------------------------------------

std::mutex& RegistryMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

std::map<DWORD, QueuePtr>& Registry() {
  static auto* r = new std::map<DWORD, QueuePtr>();
  return *r;
}

std::atomic<int> g_msgWaiters{0};
std::atomic<uint64_t> g_generation{0};

void CompleteSent(const std::shared_ptr<SentMessage>& rec, LRESULT result) {
  if (!rec->sender) return;
  {
    std::lock_guard<std::mutex> lock(rec->sender->mutex);
    rec->result = result;
    rec->done = true;
  }
  rec->sender->Notify();
}

// Ends a thread's queue: pending senders are released and the thread's
// windows leave the table (their procedures are not called any more).
struct QueueHolder {
  QueuePtr queue;
  ~QueueHolder() {
    if (!queue) return;
    std::deque<std::shared_ptr<SentMessage>> pending;
    {
      std::lock_guard<std::mutex> lock(queue->mutex);
      queue->alive = false;
      pending.swap(queue->sent);
      queue->posted.clear();
      queue->timers.clear();
    }
    for (auto& rec : pending) CompleteSent(rec, 0);
    {
      std::lock_guard<std::mutex> lock(RegistryMutex());
      Registry().erase(queue->threadId);
    }
    DropWindowsOfThread(queue->threadId);
  }
};

thread_local QueueHolder t_holder;

// ---------------------------------------------------------------------------
// Sent messages
// ---------------------------------------------------------------------------

void ProcessSentMessages(const QueuePtr& q) {
  for (;;) {
    std::shared_ptr<SentMessage> rec;
    {
      std::lock_guard<std::mutex> lock(q->mutex);
      if (q->sent.empty()) return;
      rec = q->sent.front();
      q->sent.pop_front();
    }
    LRESULT result = 0;
    WindowPtr w = Find(rec->hwnd);
    if (w && w->threadId == q->threadId) {
      q->inSend++;
      result = CallProc(rec->hwnd, rec->msg, rec->wParam, rec->lParam);
      q->inSend--;
    }
    CompleteSent(rec, result);
  }
}

// ---------------------------------------------------------------------------
// Retrieval
// ---------------------------------------------------------------------------

bool PassesFilter(HWND msgHwnd, UINT message, HWND filter, UINT min, UINT max) {
  if (min || max) {
    if (message < min || message > max) return false;
  }
  if (!filter) return true;
  if (filter == reinterpret_cast<HWND>(-1)) return msgHwnd == nullptr;
  return msgHwnd == filter || IsChild(filter, msgHwnd);
}

bool TryRetrieve(const QueuePtr& q, MSG& out, HWND filter, UINT min, UINT max, bool remove) {
  // Posted messages, input included.
  bool input = false;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(q->mutex);
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
      if (!PassesFilter(it->msg.hwnd, it->msg.message, filter, min, max)) continue;
      out = it->msg;
      input = it->input;
      if (remove) q->posted.erase(it);
      found = true;
      break;
    }
    if (!found && q->quit && PassesFilter(nullptr, WM_QUIT, nullptr, min, max)) {
      out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, GetTickCount(), LastCursorPos()};
      if (remove) q->quit = false;
      return true;
    }
  }
  if (found) {
    if (remove && input) NoteRetrievedInput(out);
    if (remove && input && out.message >= WM_MOUSEFIRST && out.message <= WM_MOUSELAST) SendSetCursor(out);
    if (remove) {
      q->lastTime = out.time;
      q->lastPoint = out.pt;
    }
    return true;
  }
  // Paint.
  for (HWND h : WindowsOfThread(q->threadId)) {
    WindowPtr w = Find(h);
    if (!w || !PassesFilter(h, WM_PAINT, filter, min, max)) continue;
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    if (w->invalid && IsWindowVisible(h)) {
      out = MSG{h, WM_PAINT, 0, 0, GetTickCount(), LastCursorPos()};
      return true;
    }
  }
  // Timers: the earliest due one.
  uint64_t now = GetTickCount64();
  std::lock_guard<std::mutex> lock(q->mutex);
  Timer* best = nullptr;
  for (Timer& t : q->timers) {
    if (t.due > now || !PassesFilter(t.hwnd, WM_TIMER, filter, min, max)) continue;
    if (!best || t.due < best->due) best = &t;
  }
  if (!best) return false;
  out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), static_cast<DWORD>(now),
            LastCursorPos()};
  if (remove) best->due = now + best->elapse;
  return true;
}

// How long a blocked GetMessage may sleep before looking again: until the
// next timer, and briefly while SDL events have to be pumped or a test clock
// may move.
std::chrono::milliseconds WaitSlice(const QueuePtr& q) {
  uint64_t limit = platform::IsVideoThread() ? 5 : 50;
  uint64_t now = GetTickCount64();
  std::lock_guard<std::mutex> lock(q->mutex);
  for (const Timer& t : q->timers) limit = std::min<uint64_t>(limit, t.due > now ? t.due - now : 0);
  return std::chrono::milliseconds(limit);
}

bool HasInput(const QueuePtr& q, DWORD mask) {
  if (mask & QS_SENDMESSAGE) {
    std::lock_guard<std::mutex> lock(q->mutex);
    if (!q->sent.empty()) return true;
  }
  if (mask & (QS_POSTMESSAGE | QS_INPUT)) {
    std::lock_guard<std::mutex> lock(q->mutex);
    for (const auto& m : q->posted) {
      if (!m.input && (mask & QS_POSTMESSAGE)) return true;
      if (m.input && (mask & QS_INPUT)) return true;
    }
    if (q->quit && (mask & QS_POSTMESSAGE)) return true;
  }
  if (mask & QS_TIMER) {
    uint64_t now = GetTickCount64();
    std::lock_guard<std::mutex> lock(q->mutex);
    for (const Timer& t : q->timers) {
      if (t.due <= now) return true;
    }
  }
  if (mask & QS_PAINT) {
    for (HWND h : WindowsOfThread(q->threadId)) {
      WindowPtr w = Find(h);
      if (w && w->invalid && IsWindowVisible(h)) return true;
    }
  }
  return false;
}

}  // namespace

void Queue::Notify() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    g_generation.fetch_add(1);
  }
  wake.notify_all();
  if (g_msgWaiters.load() > 0) platform::NotifyKernelWaiters();
}

QueuePtr CurrentQueue() {
  if (!t_holder.queue) {
    auto q = std::make_shared<Queue>();
    q->threadId = GetCurrentThreadId();
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry()[q->threadId] = q;
    t_holder.queue = q;
  }
  return t_holder.queue;
}

QueuePtr QueueOf(DWORD threadId) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Registry().find(threadId);
  return it == Registry().end() ? nullptr : it->second;
}

bool PostToQueue(const QueuePtr& q, const MSG& msg, bool input) {
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(q->mutex);
    if (!q->alive) {
      SetLastError(ERROR_INVALID_THREAD_ID);
      return false;
    }
    if (q->posted.size() >= kMaxPosted) {
      platform::LogOnce("window-queue-full", "window: a message queue is full (%zu messages); messages are dropped",
                        kMaxPosted);
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return false;
    }
    QueuedMessage m;
    m.msg = msg;
    m.input = input;
    q->posted.push_back(m);
  }
  q->Notify();
  return true;
}

void ForgetWindow(HWND hwnd, DWORD threadId) {
  QueuePtr q = QueueOf(threadId);
  if (!q) return;
  std::lock_guard<std::mutex> lock(q->mutex);
  q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(),
                                 [&](const QueuedMessage& m) { return m.msg.hwnd == hwnd; }),
                  q->posted.end());
  q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
                  q->timers.end());
}

void SendNotify(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { SendNotifyMessageA(hwnd, msg, wParam, lParam); }

void WakeAllQueues() {
  std::vector<QueuePtr> all;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    for (auto& [id, q] : Registry()) all.push_back(q);
  }
  for (auto& q : all) q->Notify();
}

// Sends to a window of another thread and waits (processing messages sent
// to this thread meanwhile, so two threads sending to each other do not
// lock up). False on timeout or when the target thread is gone.
static bool SendAcross(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam, DWORD timeoutMs, LRESULT& result) {
  QueuePtr target = QueueOf(w->threadId);
  QueuePtr me = CurrentQueue();
  auto rec = std::make_shared<SentMessage>();
  rec->hwnd = w->hwnd;
  rec->msg = msg;
  rec->wParam = wParam;
  rec->lParam = lParam;
  rec->sender = me;
  {
    if (!target) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    std::lock_guard<std::mutex> lock(target->mutex);
    if (!target->alive) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    target->sent.push_back(rec);
  }
  target->Notify();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    ProcessSentMessages(me);
    std::unique_lock<std::mutex> lock(me->mutex);
    if (rec->done) {
      result = rec->result;
      return true;
    }
    if (!me->sent.empty()) continue;
    auto slice = std::chrono::milliseconds(50);
    if (timeoutMs != INFINITE) {
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        SetLastError(ERROR_TIMEOUT);
        return false;
      }
      slice = std::min(slice, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                  std::chrono::milliseconds(1));
    }
    me->wake.wait_for(lock, slice);
  }
}

}  // namespace platform::user

using namespace platform::user;

// ---------------------------------------------------------------------------
// Win32 queue calls
// ---------------------------------------------------------------------------

static bool FilterWindowValid(HWND filter) {
  return !filter || filter == reinterpret_cast<HWND>(-1) || Find(filter) != nullptr;
}

BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT min, UINT max, UINT remove) {
  if (!lpMsg) return FALSE;
  if (!FilterWindowValid(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  QueuePtr q = CurrentQueue();
  if (platform::IsVideoThread()) PumpSdlEvents();
  RunWaitWork(0);
  ProcessSentMessages(q);
  return TryRetrieve(q, *lpMsg, hWnd, min, max, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT min, UINT max) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!FilterWindowValid(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  QueuePtr q = CurrentQueue();
  for (;;) {
    uint64_t generation = g_generation.load();
    if (platform::IsVideoThread()) PumpSdlEvents();
    RunWaitWork(0);
    ProcessSentMessages(q);
    if (TryRetrieve(q, *lpMsg, hWnd, min, max, true)) return lpMsg->message == WM_QUIT ? FALSE : TRUE;
    if (hWnd && !Find(hWnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
    auto slice = WaitSlice(q);
    RunWaitWork(static_cast<DWORD>(slice.count()));
    std::unique_lock<std::mutex> lock(q->mutex);
    if (g_generation.load() != generation || !q->sent.empty()) continue;
    q->wake.wait_for(lock, slice);
  }
}

BOOL WaitMessage(void) {
  QueuePtr q = CurrentQueue();
  for (;;) {
    uint64_t generation = g_generation.load();
    if (platform::IsVideoThread()) PumpSdlEvents();
    RunWaitWork(0);
    ProcessSentMessages(q);
    if (HasInput(q, QS_ALLEVENTS)) return TRUE;
    auto slice = WaitSlice(q);
    RunWaitWork(static_cast<DWORD>(slice.count()));
    std::unique_lock<std::mutex> lock(q->mutex);
    if (g_generation.load() != generation || !q->sent.empty()) continue;
    q->wake.wait_for(lock, slice);
  }
}

namespace {
struct MsgWaitContext {
  QueuePtr queue;
  DWORD mask;
};
bool QueueReady(void* context) {
  auto* c = static_cast<MsgWaitContext*>(context);
  return HasInput(c->queue, c->mask);
}
}  // namespace

DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask) {
  if (fWaitAll) {
    platform::LogOnce("window-msgwait-all", "window: MsgWaitForMultipleObjects waits for any object, not all");
  }
  QueuePtr q = CurrentQueue();
  MsgWaitContext context{q, dwWakeMask | QS_SENDMESSAGE};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
  g_msgWaiters.fetch_add(1);
  DWORD result;
  for (;;) {
    if (platform::IsVideoThread()) PumpSdlEvents();
    RunWaitWork(0);
    DWORD slice = dwMilliseconds;
    if (platform::IsVideoThread()) {
      slice = 5;
      if (dwMilliseconds != INFINITE) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        slice = static_cast<DWORD>(std::clamp<int64_t>(left.count(), 0, 5));
      }
    }
    // Timers due later: wake up for them.
    {
      uint64_t now = GetTickCount64();
      std::lock_guard<std::mutex> lock(q->mutex);
      if (dwWakeMask & QS_TIMER) {
        for (const Timer& t : q->timers) slice = std::min<DWORD>(slice, static_cast<DWORD>(t.due > now ? t.due - now : 0) + 1);
      }
    }
    result = platform::WaitForObjectsOrCondition(nCount, pHandles, slice, QueueReady, &context);
    if (result != WAIT_TIMEOUT) break;
    if (dwMilliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline) break;
  }
  g_msgWaiters.fetch_sub(1);
  return result;
}

DWORD GetQueueStatus(UINT flags) {
  QueuePtr q = CurrentQueue();
  DWORD status = 0;
  const DWORD bits[] = {QS_KEY | QS_MOUSE, QS_POSTMESSAGE, QS_SENDMESSAGE, QS_TIMER, QS_PAINT};
  for (DWORD b : bits) {
    if ((flags & b) && HasInput(q, b)) status |= b;
  }
  return MAKELONG(status, status);
}

BOOL InSendMessage(void) { return CurrentQueue()->inSend > 0; }

BOOL ReplyMessage(LRESULT) { return FALSE; }

LONG GetMessageTime(void) { return static_cast<LONG>(CurrentQueue()->lastTime); }

DWORD GetMessagePos(void) {
  POINT pt = CurrentQueue()->lastPoint;
  return static_cast<DWORD>(MAKELONG(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
}

void PostQuitMessage(int nExitCode) {
  QueuePtr q = CurrentQueue();
  {
    std::lock_guard<std::mutex> lock(q->mutex);
    q->quit = true;
    q->quitCode = nExitCode;
  }
  q->Notify();
}

// ---------------------------------------------------------------------------
// Posting and sending
// ---------------------------------------------------------------------------

static MSG MakeMsg(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return MSG{hwnd, msg, wParam, lParam, GetTickCount(), LastCursorPos()};
}

BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  QueuePtr q = idThread == GetCurrentThreadId() ? CurrentQueue() : QueueOf(idThread);
  return PostToQueue(q, MakeMsg(nullptr, Msg, wParam, lParam), false) ? TRUE : FALSE;
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (!hWnd) return PostThreadMessageA(GetCurrentThreadId(), Msg, wParam, lParam);
  if (hWnd == HWND_BROADCAST) {
    for (HWND h : TopLevelWindows()) PostMessageA(h, Msg, wParam, lParam);
    BroadcastRemote(Msg, wParam, lParam);
    return TRUE;
  }
  WindowPtr w = Find(hWnd, true);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->kind == WindowKind::Remote) {
    if (PostRemote(w, Msg, wParam, lParam)) return TRUE;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->kind == WindowKind::Desktop) return TRUE;
  return PostToQueue(QueueOf(w->threadId), MakeMsg(hWnd, Msg, wParam, lParam), false) ? TRUE : FALSE;
}

static LRESULT SendOne(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, DWORD timeout, bool& ok) {
  ok = false;
  WindowPtr w = Find(hWnd, true);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (w->kind == WindowKind::Remote) {
    // Across processes only the posted form exists: no pointers travel.
    ok = PostRemote(w, Msg, wParam, lParam);
    if (!ok) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (w->kind == WindowKind::Desktop) {
    ok = true;
    return 0;
  }
  if (w->threadId == GetCurrentThreadId()) {
    ok = true;
    return CallProc(hWnd, Msg, wParam, lParam);
  }
  LRESULT result = 0;
  ok = SendAcross(w, Msg, wParam, lParam, timeout, result);
  return result;
}

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  bool ok;
  if (hWnd == HWND_BROADCAST) {
    for (HWND h : TopLevelWindows()) SendNotifyMessageA(h, Msg, wParam, lParam);
    BroadcastRemote(Msg, wParam, lParam);
    return 0;
  }
  return SendOne(hWnd, Msg, wParam, lParam, INFINITE, ok);
}

LRESULT SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT, UINT uTimeout,
                            DWORD_PTR* lpdwResult) {
  if (lpdwResult) *lpdwResult = 0;
  if (hWnd == HWND_BROADCAST) {
    for (HWND h : TopLevelWindows()) {
      bool ok;
      SendOne(h, Msg, wParam, lParam, uTimeout, ok);
    }
    BroadcastRemote(Msg, wParam, lParam);
    return TRUE;
  }
  bool ok;
  LRESULT r = SendOne(hWnd, Msg, wParam, lParam, uTimeout, ok);
  if (ok && lpdwResult) *lpdwResult = static_cast<DWORD_PTR>(r);
  return ok ? TRUE : FALSE;
}

BOOL SendNotifyMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (hWnd == HWND_BROADCAST) {
    for (HWND h : TopLevelWindows()) SendNotifyMessageA(h, Msg, wParam, lParam);
    BroadcastRemote(Msg, wParam, lParam);
    return TRUE;
  }
  WindowPtr w = Find(hWnd, true);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->kind != WindowKind::Local || w->threadId == GetCurrentThreadId()) {
    bool ok;
    SendOne(hWnd, Msg, wParam, lParam, INFINITE, ok);
    return ok;
  }
  QueuePtr target = QueueOf(w->threadId);
  if (!target) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto rec = std::make_shared<SentMessage>();
  rec->hwnd = hWnd;
  rec->msg = Msg;
  rec->wParam = wParam;
  rec->lParam = lParam;
  rec->waited = false;
  {
    std::lock_guard<std::mutex> lock(target->mutex);
    if (!target->alive) return FALSE;
    target->sent.push_back(rec);
  }
  target->Notify();
  return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    // Only a callback of a live timer is called: a posted WM_TIMER with a
    // made-up address must not run anything.
    TIMERPROC proc = nullptr;
    QueuePtr q = CurrentQueue();
    {
      std::lock_guard<std::mutex> lock(q->mutex);
      for (const Timer& t : q->timers) {
        if (t.hwnd == msg->hwnd && t.id == msg->wParam && reinterpret_cast<LPARAM>(t.proc) == msg->lParam) proc = t.proc;
      }
    }
    if (proc) proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (!msg->hwnd) return 0;
  WindowPtr w = Find(msg->hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (w->threadId != GetCurrentThreadId()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return 0;
  }
  LRESULT r = CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  if (msg->message == WM_PAINT) ValidateRect(msg->hwnd, nullptr);  // no endless WM_PAINT
  return r;
}

// ---------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC proc) {
  static std::atomic<UINT_PTR> nextId{1};
  QueuePtr q;
  if (hWnd) {
    WindowPtr w = Find(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    q = w->threadId == GetCurrentThreadId() ? CurrentQueue() : QueueOf(w->threadId);
  } else {
    q = CurrentQueue();
  }
  if (!q) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  uElapse = std::clamp<UINT>(uElapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  UINT_PTR id;
  {
    std::lock_guard<std::mutex> lock(q->mutex);
    Timer* existing = nullptr;
    for (Timer& t : q->timers) {
      if (t.hwnd == hWnd && t.id == nIDEvent && (hWnd || nIDEvent)) existing = &t;
    }
    if (existing) {
      existing->elapse = uElapse;
      existing->proc = proc;
      existing->due = GetTickCount64() + uElapse;
      id = existing->id;
    } else {
      Timer t;
      t.hwnd = hWnd;
      t.id = hWnd ? nIDEvent : nextId.fetch_add(1);
      t.elapse = uElapse;
      t.proc = proc;
      t.due = GetTickCount64() + uElapse;
      q->timers.push_back(t);
      id = t.id;
    }
  }
  q->Notify();
  return hWnd && id == 0 ? 1 : id;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  QueuePtr q;
  if (hWnd) {
    WindowPtr w = Find(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    q = QueueOf(w->threadId);
  } else {
    q = CurrentQueue();
  }
  if (!q) return FALSE;
  std::lock_guard<std::mutex> lock(q->mutex);
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const Timer& t) { return t.hwnd == hWnd && t.id == uIDEvent; });
  if (it == q->timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  q->timers.erase(it);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Default window procedure
// ---------------------------------------------------------------------------

static LRESULT CopyTitle(const WindowPtr& w, WPARAM size, LPSTR buffer) {
  if (!buffer || size == 0) return 0;
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  size_t n = std::min(static_cast<size_t>(size - 1), w->title.size());
  std::memcpy(buffer, w->title.data(), n);
  buffer[n] = 0;
  return static_cast<LRESULT>(n);
}

static void SetTitle(const WindowPtr& w, const char* text) {
  SDL_Window* sdl;
  bool topLevel;
  {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    w->title = text ? text : "";
    sdl = w->sdl;
    topLevel = !w->parent && !w->messageOnly;
  }
  if (sdl) SdlSetTitle(sdl, w->title);
  if (topLevel) PublishWindows();
}

LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  WindowPtr w = Find(hWnd);
  if (!w) return 0;
  switch (Msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) SetTitle(w, cs->lpszName);
      return TRUE;
    }
    case WM_SETTEXT:
      SetTitle(w, reinterpret_cast<const char*>(lParam));
      return TRUE;
    case WM_GETTEXT:
      return CopyTitle(w, wParam, reinterpret_cast<LPSTR>(lParam));
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::recursive_mutex> lock(TableMutex());
      return static_cast<LRESULT>(w->title.size());
    }
    case WM_CLOSE:
      DestroyWindow(hWnd);
      return 0;
    case WM_PAINT:
      ValidateRect(hWnd, nullptr);
      return 0;
    case WM_ERASEBKGND: {
      // The class background, when the class has one.
      HBRUSH background = reinterpret_cast<HBRUSH>(GetClassLongPtrA(hWnd, GCLP_HBRBACKGROUND));
      if (!background || !wParam) return 1;
      RECT rc{};
      GetClientRect(hWnd, &rc);
      FillRect(reinterpret_cast<HDC>(wParam), &rc, background);
      return 1;
    }
    case WM_WINDOWPOSCHANGED: {
      auto* wp = reinterpret_cast<WINDOWPOS*>(lParam);
      if (!wp) return 0;
      if (!(wp->flags & SWP_NOSIZE)) {
        WPARAM kind = IsIconic(hWnd) ? SIZE_MINIMIZED : (IsZoomed(hWnd) ? SIZE_MAXIMIZED : SIZE_RESTORED);
        SendMessageA(hWnd, WM_SIZE, kind, MAKELPARAM(wp->cx, wp->cy));
      }
      if (!(wp->flags & SWP_NOMOVE)) SendMessageA(hWnd, WM_MOVE, 0, MAKELPARAM(wp->x, wp->y));
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE && !IsIconic(hWnd)) SetFocus(hWnd);
      return 0;
    case WM_MOUSEACTIVATE: {
      HWND parent = GetParent(hWnd);
      if (parent && (GetWindowLongA(hWnd, GWL_STYLE) & WS_CHILD)) {
        LRESULT r = SendMessageA(parent, WM_MOUSEACTIVATE, wParam, lParam);
        if (r) return r;
      }
      return MA_ACTIVATE;
    }
    case WM_SETCURSOR: {
      if (GetWindowLongA(hWnd, GWL_STYLE) & WS_CHILD) {
        HWND parent = GetParent(hWnd);
        if (parent && SendMessageA(parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
      }
      if (LOWORD(lParam) == HTCLIENT) {
        HCURSOR cursor;
        {
          std::lock_guard<std::recursive_mutex> lock(TableMutex());
          cursor = w->cls->cursor;
        }
        if (cursor) {
          SetCursor(cursor);
          return TRUE;
        }
      }
      return FALSE;
    }
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_NCACTIVATE:
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessageA(hWnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hWnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hWnd, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(hWnd, SW_RESTORE); break;
        default: break;
      }
      return 0;
    case WM_SYSKEYDOWN:
      if (wParam == VK_F4 && (lParam & (1 << 29))) SendMessageA(hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SETICON: {
      std::lock_guard<std::recursive_mutex> lock(TableMutex());
      HICON& slot = wParam == ICON_BIG ? w->iconBig : w->iconSmall;
      HICON old = slot;
      slot = reinterpret_cast<HICON>(lParam);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: {
      std::lock_guard<std::recursive_mutex> lock(TableMutex());
      return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? w->iconBig : w->iconSmall);
    }
    default:
      return 0;
  }
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (!proc) return 0;
  return proc(hWnd, Msg, wParam, lParam);
}
