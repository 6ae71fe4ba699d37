// Worker threads of the sound module: the Ogg decoder, the stream watcher
// and the media-file completion waiter.
//
//   CThreadT<1>         one worker thread with its control block: start on
//                       first Resume, park, wake, cooperative stop and join
//   CThreadImpl<T>      runs T::Run on the thread (T derives from it)
//
// Nothing stops a thread from outside. The worker paces itself with
// ThreadWait and parks itself with ThreadPark; both return false once a
// stop was asked, and Run then returns. Suspend only asks the worker to
// park at its next wait. StopThread asks it to stop, wakes it and joins it;
// owners call it in their destructor before their members go away.
#pragma once

#include <platform/signal_stack.h>

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

template <int t_nKind>
class CThreadT {
 public:
  CThreadT() = default;
  virtual ~CThreadT() { StopThread(); }
  CThreadT(const CThreadT&) = delete;
  CThreadT& operator=(const CThreadT&) = delete;

  // A number naming the thread while it exists (0 before the first Resume).
  DWORD GetHandle() const { return m_dwThreadId; }

  // Starts the thread on the first call; afterwards wakes a parked thread.
  // A thread whose Run has returned stays ended (see RestartThread).
  void Resume() {
    std::unique_lock lock(m_mutex);
    if (m_bStop) return;
    m_bSuspendAsked = false;
    m_bResumed = true;
    m_bParked = false;  // counts as running from now on
    if (!m_thread.joinable()) {
      m_thread = std::thread([this] { ThreadMain(); });
      m_dwThreadId = ++s_nextId;
    }
    m_cv.notify_all();
  }

  // Ends the thread for good: asks it to stop, wakes it and waits for Run to
  // return (a thread is never cut off in the middle of its work).
  void Terminate() { StopThread(); }

  // Asks the thread to park at its next wait; it stays there until Resume.
  void Suspend() {
    std::lock_guard lock(m_mutex);
    m_bSuspendAsked = true;
    m_cv.notify_all();
  }

  // Starts a new thread when the last one's Run has returned. True when a
  // thread runs afterwards.
  bool RestartThread() {
    {
      std::lock_guard lock(m_mutex);
      if (m_bStop) return false;
      if (m_thread.joinable() && !m_bEnded) return true;
    }
    if (m_thread.joinable()) m_thread.join();
    {
      std::lock_guard lock(m_mutex);
      m_bEnded = false;
      m_bParked = false;
      m_thread = std::thread();
    }
    Resume();
    return true;
  }

  // Asks the thread to stop, wakes it and joins it. Safe to call twice and
  // from the destructor; no thread runs afterwards.
  void StopThread() {
    {
      std::lock_guard lock(m_mutex);
      m_bStop = true;
      m_cv.notify_all();
    }
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
  }

  bool IsThreadEnded() {
    std::lock_guard lock(m_mutex);
    return m_bEnded;
  }

  // Wakes the thread from a timed wait at once (work is waiting).
  void WakeThread() {
    std::lock_guard lock(m_mutex);
    m_bWake = true;
    m_cv.notify_all();
  }

  // Returns once the thread has run one whole round of its loop that began
  // after this call, or when it is parked, ended or was never started. Lets
  // a caller (a test driving the output) see the worker catch up.
  void WaitForThreadPass() {
    std::unique_lock lock(m_mutex);
    if (!m_thread.joinable() || m_bEnded || m_bParked || m_bStop) return;
    const uint64_t target = m_nPasses + 2;
    auto done = [&] { return m_nPasses >= target || m_bEnded || m_bParked || m_bStop; };
    while (!done()) {
      // Each round of the worker consumes the wake; ask again until done.
      m_bWake = true;
      m_cv.notify_all();
      const uint64_t seen = m_nPasses;
      m_cv.wait(lock, [&] { return done() || m_nPasses != seen; });
    }
  }

 protected:
  // Run's pacing: waits up to ms (less when woken); false when the thread
  // must stop. Parks here first when Suspend was asked.
  bool ThreadWait(DWORD ms) {
    std::unique_lock lock(m_mutex);
    ++m_nPasses;
    m_cv.notify_all();
    if (m_bSuspendAsked && !ParkLocked(lock)) return false;
    if (!m_bWake) m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_bStop || m_bWake; });
    m_bWake = false;
    return !m_bStop;
  }

  // Run's self-suspension: waits for the next Resume; false when the thread
  // must stop.
  bool ThreadPark() {
    std::unique_lock lock(m_mutex);
    ++m_nPasses;
    m_cv.notify_all();
    // A Resume that came while the thread was deciding to park is kept as
    // a token, so it is never lost: the caller's loop looks again.
    if (m_bResumed && !m_bSuspendAsked) {
      m_bResumed = false;
      return !m_bStop;
    }
    return ParkLocked(lock);
  }

  bool IsStopAsked() {
    std::lock_guard lock(m_mutex);
    return m_bStop;
  }

  virtual DWORD RunThread() = 0;

 private:
  bool ParkLocked(std::unique_lock<std::mutex>& lock) {
    if (m_bSuspendAsked) m_bResumed = false;
    m_bParked = true;
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return m_bStop || m_bResumed; });
    m_bParked = false;
    m_bSuspendAsked = false;
    m_bResumed = false;
    return !m_bStop;
  }

  void ThreadMain() {
    platform::EnsureSignalStack();  // a crash here still reaches the crash handler
    {
      std::unique_lock lock(m_mutex);
      m_cv.wait(lock, [&] { return m_bStop || m_bResumed; });
      if (m_bStop) {
        m_bEnded = true;
        m_cv.notify_all();
        return;
      }
      m_bResumed = false;
    }
    RunThread();
    std::lock_guard lock(m_mutex);
    m_bEnded = true;
    m_cv.notify_all();
  }

  static inline std::atomic<DWORD> s_nextId{0};

  std::thread m_thread;
  DWORD m_dwThreadId = 0;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bStop = false;
  bool m_bResumed = false;
  bool m_bSuspendAsked = false;
  bool m_bParked = false;
  bool m_bEnded = false;
  bool m_bWake = false;
  uint64_t m_nPasses = 0;
};

// T derives from CThreadImpl<T> and provides `DWORD Run()`. T's destructor
// calls StopThread first, so Run never sees a half-destroyed object.
template <class T, class TBase = CThreadT<1>>
class CThreadImpl : public TBase {
 protected:
  DWORD RunThread() override { return static_cast<T*>(this)->Run(); }
};
