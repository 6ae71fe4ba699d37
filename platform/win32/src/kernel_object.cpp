// The kernel handle table, CloseHandle and the wait loop.
#include "kernel_object.h"

#include "platform/log.h"
#include "win32/errors.h"
#include "win32/thread.h"
#include "wait_work.h"

#include <chrono>
#include <unordered_map>
#include <vector>

namespace platform::kernel {
namespace {

struct Table {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
  // Handle values advance by 4 and are never reused.
  uintptr_t next = 0x1000;
};

Table& GetTable() {
  // Never destroyed: handles may still be closed by threads during exit.
  static Table* table = new Table();
  return *table;
}

std::mutex g_waitMutex;
std::condition_variable g_waitCondition;
uint64_t g_generation = 0;  // guarded by g_waitMutex

class CurrentProcess final : public Object {
 public:
  Kind GetKind() const override { return Kind::Process; }
  bool IsWaitable() const override { return true; }
};

}  // namespace

HANDLE Insert(std::shared_ptr<Object> object) {
  Table& table = GetTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  uintptr_t value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<Object> Lookup(HANDLE handle) {
  Table& table = GetTable();
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it != table.objects.end()) return it->second;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

std::shared_ptr<Object> Lookup(HANDLE handle, Kind kind) {
  std::shared_ptr<Object> object = Lookup(handle);
  if (object && object->GetKind() != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

bool Remove(HANDLE handle) {
  std::shared_ptr<Object> removed;  // destroyed outside the table lock
  Table& table = GetTable();
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    removed = std::move(it->second);
    table.objects.erase(it);
  }
  return true;
}

std::mutex& WaitLock() { return g_waitMutex; }

std::condition_variable& WaitCondition() { return g_waitCondition; }

void NotifyWaitersLocked() {
  ++g_generation;
  g_waitCondition.notify_all();
}

void NotifyWaiters() {
  std::lock_guard<std::mutex> lock(g_waitMutex);
  NotifyWaitersLocked();
}

std::shared_ptr<Object> CurrentProcessObject() {
  static std::shared_ptr<Object>* self = new std::shared_ptr<Object>(std::make_shared<CurrentProcess>());
  return *self;
}

DWORD Wait(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, bool (*ready)(void*),
           void* context) {
  if (count > MAXIMUM_WAIT_OBJECTS || (count == 0 && !ready) || (count > 0 && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<Object>> objects(count);
  bool poll = false;
  for (DWORD i = 0; i < count; ++i) {
    if (handles[i] == CurrentProcessPseudoHandle()) {
      objects[i] = CurrentProcessObject();
    } else if (handles[i] == CurrentThreadPseudoHandle()) {
      objects[i] = CurrentThreadObject();
    } else {
      objects[i] = Lookup(handles[i]);
    }
    if (!objects[i] || !objects[i]->IsWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    poll = poll || objects[i]->NeedsPolling();
  }

  using Clock = std::chrono::steady_clock;
  const bool infinite = milliseconds == INFINITE;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : milliseconds);
  const DWORD tid = GetCurrentThreadId();

  std::unique_lock<std::mutex> lock(g_waitMutex);
  for (;;) {
    if (waitAll && count > 0) {
      bool all = true;
      for (auto& object : objects) all = all && object->IsSignaled(tid);
      if (all) {
        DWORD taken = 0;
        while (taken < count && objects[taken]->TryAcquire(tid)) ++taken;
        if (taken == count) return WAIT_OBJECT_0;
        while (taken > 0) objects[--taken]->Unacquire(tid);
      }
    } else {
      for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->TryAcquire(tid)) return WAIT_OBJECT_0 + i;
      }
    }
    const uint64_t generation = g_generation;
    if (ready) {
      lock.unlock();
      const bool isReady = ready(context);
      lock.lock();
      if (isReady) return WAIT_OBJECT_0 + count;
      if (generation != g_generation) continue;
    }
    if (milliseconds == 0) return WAIT_TIMEOUT;
    const Clock::time_point now = Clock::now();
    if (!infinite && now >= deadline) return WAIT_TIMEOUT;
    auto changed = [&] { return g_generation != generation; };
    if (poll) {
      Clock::time_point wake = now + std::chrono::milliseconds(kPollMilliseconds);
      if (!infinite && deadline < wake) wake = deadline;
      g_waitCondition.wait_until(lock, wake, changed);
    } else if (infinite) {
      g_waitCondition.wait(lock, changed);
    } else {
      g_waitCondition.wait_until(lock, deadline, changed);
    }
  }
}

}  // namespace platform::kernel

BOOL CloseHandle(HANDLE hObject) {
  using namespace platform::kernel;
  if (hObject == CurrentProcessPseudoHandle() || hObject == CurrentThreadPseudoHandle()) return TRUE;
  if (!Remove(hObject)) {
    platform::LogOnce("CloseHandle-invalid", "CloseHandle: unknown or already closed handle %p", hObject);
    return FALSE;
  }
  return TRUE;
}

namespace {

// A wait that may last: the thread's wait work (SetWaitWork) gets its time
// first, unless the wait is over at once, then the wait goes on for what
// is left of it.
DWORD WaitDoingWork(DWORD count, const HANDLE* handles, bool all, DWORD milliseconds, bool (*ready)(void*),
                    void* context) {
  if (milliseconds == 0 || !platform::user::HasWaitWork())
    return platform::kernel::Wait(count, handles, all, milliseconds, ready, context);
  const DWORD now = platform::kernel::Wait(count, handles, all, 0, ready, context);
  if (now != WAIT_TIMEOUT) return now;
  return platform::kernel::Wait(count, handles, all, platform::user::RunWaitWorkAndLeft(milliseconds), ready, context);
}

}  // namespace

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return WaitDoingWork(1, &hHandle, false, dwMilliseconds, nullptr, nullptr);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  return WaitDoingWork(nCount, lpHandles, bWaitAll != FALSE, dwMilliseconds, nullptr, nullptr);
}

namespace platform {

DWORD WaitForObjectsOrCondition(DWORD nCount, const HANDLE* lpHandles, DWORD dwMilliseconds,
                                bool (*ready)(void* context), void* context) {
  return WaitDoingWork(nCount, lpHandles, false, dwMilliseconds, ready, context);
}

void NotifyKernelWaiters() { kernel::NotifyWaiters(); }

}  // namespace platform
