// Threads, critical sections, events and mutexes.
#include "platform/signal_stack.h"
#include "win32/thread.h"

#include "kernel_named.h"
#include "kernel_object.h"
#include "platform/log.h"
#include "win32/errors.h"

#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <map>
#include <new>

namespace platform::kernel {
namespace {

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

class ThreadObject final : public Object {
 public:
  // A thread object counts as signaled once its routine has returned, and it stays signaled from
  // then on, so every later wait on its handle returns at once.
  Kind GetKind() const override { return Kind::Thread; }
  bool IsWaitable() const override { return true; }
  // Waiters read this flag under WaitLock, which is also where ThreadMain sets it after recording
  // the exit code.
  bool IsSignaled(DWORD) override { return finished; }

  // Guarded by WaitLock.
  DWORD tid = 0;
  bool finished = false;
  // ThreadMain waits on WaitCondition until this is true. ResumeThread sets it and wakes the
  // thread.
  bool released = true;  // false while created suspended
  // Holds STILL_ACTIVE until the routine returns, so GetExitCodeThread on a running thread reports
  // STILL_ACTIVE.
  DWORD exitCode = STILL_ACTIVE;
  // Only stored here and read back by GetThreadPriority; nothing in this file passes it on to the
  // scheduler.
  int priority = THREAD_PRIORITY_NORMAL;

  LPTHREAD_START_ROUTINE routine = nullptr;
  LPVOID parameter = nullptr;
};

// Each thread's own reference to its object. ThreadMain sets it for threads started by
// CreateThread; CurrentThreadObject fills it lazily for any other thread.
thread_local std::shared_ptr<ThreadObject> t_self;

// The kernel thread id is fetched once per thread and cached in a thread_local, so later calls
// make no system call.
DWORD CurrentTid() {
  thread_local const DWORD tid = static_cast<DWORD>(gettid());
  return tid;
}

void* ThreadMain(void* arg) {
  // The heap-boxed shared_ptr from CreateThread is copied before the box is deleted, so the object
  // stays alive for as long as the thread runs.
  std::shared_ptr<ThreadObject> self(*static_cast<std::shared_ptr<ThreadObject>*>(arg));
  delete static_cast<std::shared_ptr<ThreadObject>*>(arg);
  platform::EnsureSignalStack();
  t_self = self;
  {
    std::unique_lock<std::mutex> lock(WaitLock());
    // Publishing the tid and notifying lets CreateThread return. This happens before the wait on
    // released, so a thread created suspended still lets its creator go on.
    self->tid = CurrentTid();
    NotifyWaitersLocked();
    WaitCondition().wait(lock, [&] { return self->released; });
  }
  // The routine runs without WaitLock held, so it is free to use handles, events and mutexes that
  // take that lock.
  DWORD code = self->routine(self->parameter);
  {
    std::lock_guard<std::mutex> lock(WaitLock());
    // The exit code and finished are set together under WaitLock, and waiters are notified, so a
    // wait that sees the thread signaled also sees its final exit code.
    self->exitCode = code;
    self->finished = true;
    NotifyWaitersLocked();
  }
  // This drops only the thread's own reference. Open handles keep the object and its exit code
  // alive.
  t_self.reset();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

class EventObject final : public Object {
 public:
  // An unnamed event keeps its state in m_signaled. m_manual picks manual reset, where a signal
  // survives each waiter, or auto reset, where one successful acquire clears it.
  EventObject(bool manual, bool initial) : m_manual(manual), m_signaled(initial) {}
  explicit EventObject(std::shared_ptr<NamedEvent> named) : m_named(std::move(named)) {}
  Kind GetKind() const override { return Kind::Event; }
  bool IsWaitable() const override { return true; }
  // Only named events need polling; their state lives in NamedEvent rather than in this object.
  bool NeedsPolling() const override { return m_named != nullptr; }
  bool IsSignaled(DWORD) override { return m_named ? m_named->IsSignaled() : m_signaled; }
  // For an auto-reset event, a successful acquire consumes the signal, so only one waiter gets
  // through per Set. A manual-reset event stays set.
  bool TryAcquire(DWORD) override {
    if (m_named) return m_named->TryConsume();
    if (!m_signaled) return false;
    if (!m_manual) m_signaled = false;
    return true;
  }
  // Gives back a signal that TryAcquire consumed. A manual-reset event was never cleared, so
  // nothing is restored for it.
  void Unacquire(DWORD) override {
    if (m_named) {
      if (!m_named->ManualReset()) m_named->Set();
    } else if (!m_manual) {
      m_signaled = true;
    }
  }
  // With WaitLock held.
  void Set() {
    if (m_named) m_named->Set();
    else m_signaled = true;
  }
  void Reset() {
    if (m_named) m_named->Reset();
    else m_signaled = false;
  }

 private:
  bool m_manual = false;
  bool m_signaled = false;
  std::shared_ptr<NamedEvent> m_named;
};

// ---------------------------------------------------------------------------
// Mutexes
// ---------------------------------------------------------------------------

class MutexObject final : public Object {
 public:
  MutexObject() = default;
  explicit MutexObject(std::shared_ptr<NamedMutex> named) : m_named(std::move(named)) {}
  Kind GetKind() const override { return Kind::Mutex; }
  bool IsWaitable() const override { return true; }
  bool NeedsPolling() const override { return m_named != nullptr; }
  // The owning thread always sees the mutex as signaled, because re-entry is allowed. For a named
  // mutex with no owner in this process, the process-wide lock is probed by taking it and then
  // releasing it at once.
  bool IsSignaled(DWORD tid) override {
    if (m_owner == tid) return true;
    if (m_owner != 0) return false;
    if (!m_named) return true;
    if (!m_named->TryLockProcess()) return false;
    m_named->UnlockProcess();
    return true;
  }
  // Acquisition is recursive. For example, with thread 7: TryAcquire(7) gives count 1, a second
  // TryAcquire(7) gives count 2, and Release(7) twice brings it back to unowned. A named mutex
  // also has to win its process-wide lock first.
  bool TryAcquire(DWORD tid) override {
    if (m_owner == tid) {
      ++m_count;
      return true;
    }
    // m_owner 0 means unowned, so this relies on no thread id being 0.
    if (m_owner != 0) return false;
    if (m_named && !m_named->TryLockProcess()) return false;
    m_owner = tid;
    m_count = 1;
    return true;
  }
  void Unacquire(DWORD tid) override { Release(tid); }
  // With WaitLock held. False when tid is not the owner.
  bool Release(DWORD tid) {
    // This fails for a thread that is not the owner, and for a mutex that is not held. Only the
    // last release clears the owner and lets go of the process-wide lock.
    if (m_owner != tid || m_count == 0) return false;
    if (--m_count == 0) {
      m_owner = 0;
      if (m_named) m_named->UnlockProcess();
    }
    return true;
  }

 private:
  DWORD m_owner = 0;
  DWORD m_count = 0;
  std::shared_ptr<NamedMutex> m_named;
};

// One object per name in this process, so that every handle of a name shares
// ownership and state. Guarded by g_namesMutex.
std::mutex g_namesMutex;
// The maps hold weak_ptrs, so they never keep an object alive. An entry whose object has died
// counts as absent and is overwritten. The map is allocated on the heap and never destroyed.
std::map<std::string, std::weak_ptr<EventObject>>& EventNames() {
  static auto* names = new std::map<std::string, std::weak_ptr<EventObject>>();
  return *names;
}
std::map<std::string, std::weak_ptr<MutexObject>>& MutexNames() {
  static auto* names = new std::map<std::string, std::weak_ptr<MutexObject>>();
  return *names;
}

}  // namespace

// A thread not started by CreateThread, such as the main thread, gets its object on first use. Its
// exitCode stays STILL_ACTIVE, because nothing here records when such a thread ends.
std::shared_ptr<Object> CurrentThreadObject() {
  if (!t_self) {
    t_self = std::make_shared<ThreadObject>();
    t_self->tid = CurrentTid();
  }
  return t_self;
}

}  // namespace platform::kernel

using namespace platform::kernel;

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
  // Without a start routine there is nothing for ThreadMain to call, so this fails before any
  // thread or object is created.
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<ThreadObject>();
  object->routine = lpStartAddress;
  object->parameter = lpParameter;
  // With CREATE_SUSPENDED, released starts false and the new thread waits in ThreadMain until
  // ResumeThread.
  object->released = (dwCreationFlags & CREATE_SUSPENDED) == 0;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The pthread is detached and never joined. Its end is seen only through finished and exitCode
  // on the object.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // A stack size of 0 keeps the pthread default. A smaller nonzero request is raised to
  // PTHREAD_STACK_MIN; for example, 4096 becomes PTHREAD_STACK_MIN whenever that value is larger.
  if (dwStackSize > 0) {
    const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    size_t size = dwStackSize < minimum ? minimum : dwStackSize;
    pthread_attr_setstacksize(&attr, size);
  }
  // The boxed shared_ptr carries a reference across pthread_create; ThreadMain frees the box. If
  // creation fails, ThreadMain never runs, so the box is freed here.
  auto* arg = new std::shared_ptr<ThreadObject>(object);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &ThreadMain, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    platform::Log("CreateThread failed: error %d", rc);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    // The id is known once the thread has run its first lines.
    std::unique_lock<std::mutex> lock(WaitLock());
    // This waits until ThreadMain has stored the tid, so *lpThreadId is always the real id, even
    // for a suspended thread.
    WaitCondition().wait(lock, [&] { return object->tid != 0; });
  }
  if (lpThreadId) *lpThreadId = object->tid;
  return Insert(object);
}

// Returns 1 when it released a suspended thread, 0 when the thread was already running, and
// (DWORD)-1 for a bad handle. Only one level of suspension is tracked.
DWORD ResumeThread(HANDLE hThread) {
  auto thread = LookupAs<ThreadObject>(hThread, Kind::Thread);
  if (!thread) return static_cast<DWORD>(-1);
  std::lock_guard<std::mutex> lock(WaitLock());
  if (thread->released) return 0;
  thread->released = true;
  // Wakes the new thread, which waits on WaitCondition in ThreadMain.
  NotifyWaitersLocked();
  return 1;
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<ThreadObject> thread;
  // The pseudo handle is not in the handle table, so it is resolved to the calling thread's own
  // object.
  if (hThread == CurrentThreadPseudoHandle()) {
    thread = std::static_pointer_cast<ThreadObject>(CurrentThreadObject());
  } else {
    thread = LookupAs<ThreadObject>(hThread, Kind::Thread);
  }
  if (!thread) return FALSE;
  std::lock_guard<std::mutex> lock(WaitLock());
  *lpExitCode = thread->exitCode;
  return TRUE;
}

DWORD GetCurrentThreadId() { return CurrentTid(); }

HANDLE GetCurrentThread() { return CurrentThreadPseudoHandle(); }

DWORD GetThreadId(HANDLE Thread) {
  // The pseudo handle takes the cached id, avoiding a handle lookup and WaitLock.
  if (Thread == CurrentThreadPseudoHandle()) return GetCurrentThreadId();
  auto thread = LookupAs<ThreadObject>(Thread, Kind::Thread);
  if (!thread) return 0;
  std::lock_guard<std::mutex> lock(WaitLock());
  return thread->tid;
}

// Any int is accepted and only recorded; the value comes back from GetThreadPriority.
BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
  std::shared_ptr<ThreadObject> thread =
      hThread == CurrentThreadPseudoHandle() ? std::static_pointer_cast<ThreadObject>(CurrentThreadObject())
                                             : LookupAs<ThreadObject>(hThread, Kind::Thread);
  if (!thread) return FALSE;
  std::lock_guard<std::mutex> lock(WaitLock());
  thread->priority = nPriority;
  return TRUE;
}

int GetThreadPriority(HANDLE hThread) {
  std::shared_ptr<ThreadObject> thread =
      hThread == CurrentThreadPseudoHandle() ? std::static_pointer_cast<ThreadObject>(CurrentThreadObject())
                                             : LookupAs<ThreadObject>(hThread, Kind::Thread);
  // A bad handle gives THREAD_PRIORITY_ERROR_RETURN rather than a priority value.
  if (!thread) return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard<std::mutex> lock(WaitLock());
  return thread->priority;
}

// This is TRUE whenever sched_yield succeeds, whether or not another thread actually ran.
BOOL SwitchToThread() { return sched_yield() == 0; }

// ---------------------------------------------------------------------------
// Critical sections
// ---------------------------------------------------------------------------

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::Opaque), "critical section storage too small");

// The pthread mutex was constructed with placement new inside Opaque, so std::launder is needed to
// reach that object through the raw storage.
static pthread_mutex_t* CsMutex(LPCRITICAL_SECTION cs) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(cs->Opaque));
}

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (!lpCriticalSection) return;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // A recursive mutex lets the thread that holds the section enter it again without deadlock. Each
  // Enter needs a matching Leave.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_t* mutex = new (lpCriticalSection->Opaque) pthread_mutex_t;
  pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

// The spin count is ignored. FALSE comes back only for a null section.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD) {
  InitializeCriticalSection(lpCriticalSection);
  return lpCriticalSection != nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (lpCriticalSection) pthread_mutex_lock(CsMutex(lpCriticalSection));
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // Returns TRUE only if the lock was taken without blocking; a recursive re-entry by the holder
  // also succeeds.
  return lpCriticalSection && pthread_mutex_trylock(CsMutex(lpCriticalSection)) == 0;
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (lpCriticalSection) pthread_mutex_unlock(CsMutex(lpCriticalSection));
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  if (!lpCriticalSection) return;
  pthread_mutex_destroy(CsMutex(lpCriticalSection));
  // The storage is zeroed after the mutex is destroyed, so no stale mutex state stays in the
  // struct.
  std::memset(lpCriticalSection->Opaque, 0, sizeof(lpCriticalSection->Opaque));
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  if (!lpName) {
    // An unnamed event is a new private object on every call and is never registered by name.
    HANDLE handle = Insert(std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE));
    SetLastError(ERROR_SUCCESS);
    return handle;
  }
  std::string stem;
  // When the name cannot be turned into a stem, this returns null without setting an error of its
  // own.
  if (!NamedObjectStem(lpName, stem)) return nullptr;
  std::lock_guard<std::mutex> names(g_namesMutex);
  // Events and mutexes share one namespace: a name held by a live mutex in this process makes
  // event creation fail with ERROR_INVALID_HANDLE.
  if (MutexNames().count(stem) && !MutexNames()[stem].expired()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // operator[] inserts an empty weak_ptr when the stem is new; lock() then returns null and the
  // code falls through to create. For an existing event, the requested reset mode and initial
  // state are ignored.
  if (auto existing = EventNames()[stem].lock()) {
    HANDLE handle = Insert(existing);
    SetLastError(ERROR_ALREADY_EXISTS);
    return handle;
  }
  bool existed = false;
  // The true argument allows creating the event; existed reports whether it was already there
  // outside this process, which decides the last error below.
  auto named = NamedEvent::Open(stem, true, bManualReset != FALSE, bInitialState != FALSE, existed);
  if (!named) return nullptr;
  auto object = std::make_shared<EventObject>(std::move(named));
  // Registering the object makes later Create or Open calls in this process share this one object
  // instead of opening the name again.
  EventNames()[stem] = object;
  HANDLE handle = Insert(object);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR lpName) {
  std::string stem;
  if (!lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!NamedObjectStem(lpName, stem)) return nullptr;
  std::lock_guard<std::mutex> names(g_namesMutex);
  if (auto existing = EventNames()[stem].lock()) return Insert(existing);
  bool existed = false;
  // Unlike CreateEventA, this passes false for creation and does not check the mutex names. On
  // success it leaves the last error untouched.
  auto named = NamedEvent::Open(stem, false, false, false, existed);
  if (!named) return nullptr;
  auto object = std::make_shared<EventObject>(std::move(named));
  EventNames()[stem] = object;
  return Insert(object);
}

BOOL SetEvent(HANDLE hEvent) {
  auto event = LookupAs<EventObject>(hEvent, Kind::Event);
  if (!event) return FALSE;
  std::lock_guard<std::mutex> lock(WaitLock());
  event->Set();
  // Waiters are woken so blocked waits re-check IsSignaled and TryAcquire.
  NotifyWaitersLocked();
  return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
  auto event = LookupAs<EventObject>(hEvent, Kind::Event);
  if (!event) return FALSE;
  std::lock_guard<std::mutex> lock(WaitLock());
  // No notify is needed, because clearing an event cannot let any waiter proceed.
  event->Reset();
  return TRUE;
}

// ---------------------------------------------------------------------------
// Mutexes
// ---------------------------------------------------------------------------

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
  const DWORD tid = GetCurrentThreadId();
  if (!lpName) {
    auto object = std::make_shared<MutexObject>();
    // Taking ownership under WaitLock makes the creating thread the owner with count 1 before any
    // other thread can see the handle.
    if (bInitialOwner) {
      std::lock_guard<std::mutex> lock(WaitLock());
      object->TryAcquire(tid);
    }
    HANDLE handle = Insert(object);
    SetLastError(ERROR_SUCCESS);
    return handle;
  }
  std::string stem;
  if (!NamedObjectStem(lpName, stem)) return nullptr;
  std::lock_guard<std::mutex> names(g_namesMutex);
  if (EventNames().count(stem) && !EventNames()[stem].expired()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (auto existing = MutexNames()[stem].lock()) {
    HANDLE handle = Insert(existing);
    SetLastError(ERROR_ALREADY_EXISTS);
    return handle;
  }
  bool existed = false;
  auto named = NamedMutex::Open(stem, true, existed);
  if (!named) return nullptr;
  auto object = std::make_shared<MutexObject>(std::move(named));
  // Initial ownership is taken only when the name was newly created. A mutex that already existed,
  // here or in another process, is returned unowned.
  if (bInitialOwner && !existed) {
    std::lock_guard<std::mutex> lock(WaitLock());
    object->TryAcquire(tid);
  }
  MutexNames()[stem] = object;
  HANDLE handle = Insert(object);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR lpName) {
  std::string stem;
  if (!lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!NamedObjectStem(lpName, stem)) return nullptr;
  std::lock_guard<std::mutex> names(g_namesMutex);
  // This reuses the object already live in this process, so every handle of a name shares one
  // owner and one count.
  if (auto existing = MutexNames()[stem].lock()) return Insert(existing);
  bool existed = false;
  auto named = NamedMutex::Open(stem, false, existed);
  if (!named) return nullptr;
  auto object = std::make_shared<MutexObject>(std::move(named));
  MutexNames()[stem] = object;
  return Insert(object);
}

BOOL ReleaseMutex(HANDLE hMutex) {
  auto mutex = LookupAs<MutexObject>(hMutex, Kind::Mutex);
  if (!mutex) return FALSE;
  std::lock_guard<std::mutex> lock(WaitLock());
  // Ownership is per thread: only the owning thread can release, and every other caller gets
  // ERROR_NOT_OWNER.
  if (!mutex->Release(GetCurrentThreadId())) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  // Waiters are woken so one of them can now acquire the mutex.
  NotifyWaitersLocked();
  return TRUE;
}
