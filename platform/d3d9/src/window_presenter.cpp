// The presenting thread of a software rasteriser's window (see
// window_presenter.h).
#include "window_presenter.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "x11_window_image.h"

namespace bqd3d9 {
namespace {

class ThreadPresenter;

// The presenters of the process.
std::mutex g_presentersMutex;
// A presenter is registered only after its thread has started, and it is removed first in its
// destructor. Because WaitForAll holds g_presentersMutex while it waits, that removal blocks until
// WaitForAll is done.
std::vector<ThreadPresenter*> g_presenters;

class ThreadPresenter final : public WindowPresenter {
 public:
  // Unregistering, then setting the stop flag, then joining: Run shows a picture still in flight
  // before it exits, so the destructor also waits for it.
  ~ThreadPresenter() override {
    {
      std::lock_guard<std::mutex> lock(g_presentersMutex);
      g_presenters.erase(std::remove(g_presenters.begin(), g_presenters.end(), this), g_presenters.end());
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
      m_changed.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
  }

  // Thread creation throws std::system_error when no thread can be started. The presenter is then
  // neither registered nor usable.
  bool Start() {
    try {
      m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;
    }
    std::lock_guard<std::mutex> lock(g_presentersMutex);
    g_presenters.push_back(this);
    return true;
  }

  // The wait keeps at most one picture in flight: a second Queue blocks until Run has shown the
  // first one.
  void Queue(X11WindowImage* image) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_image; });
    m_image = image;
    m_changed.notify_all();
  }

  void Wait() override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_image; });
  }

 private:
  // The mutex is released around Show so that Queue and Wait callers can block on the condition
  // meanwhile. m_image stays set until Show returns, so they wait for the picture to reach its
  // window. notify_all wakes both kinds of waiter.
  void Run() {
    // Named so that its processor time can be told from the rasteriser's.
    pthread_setname_np(pthread_self(), "bq-present");
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      // A picture handed over before the end is still shown.
      m_changed.wait(lock, [this] { return m_stop || m_image; });
      // Reached only once m_stop is set and no picture is pending.
      if (!m_image) break;
      X11WindowImage* image = m_image;
      lock.unlock();
      image->Show();
      lock.lock();
      m_image = nullptr;
      m_changed.notify_all();
    }
  }

  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stop = false;
  // The picture in flight (none while null).
  X11WindowImage* m_image = nullptr;
};

}  // namespace

std::unique_ptr<WindowPresenter> WindowPresenter::Create() {
  auto presenter = std::make_unique<ThreadPresenter>();
  if (!presenter->Start()) {
    platform::LogOnce("d3d9-presenter", "Direct3D: no presenting thread; frames are put into the window in Present");
    return nullptr;
  }
  return presenter;
}

// Waits on each presenter in turn while holding the registry mutex.
void WindowPresenter::WaitForAll() {
  std::lock_guard<std::mutex> lock(g_presentersMutex);
  for (ThreadPresenter* presenter : g_presenters) presenter->Wait();
}

}  // namespace bqd3d9
