// Change notification of registry keys (RegNotifyChangeKeyValue).
//
// A watch remembers the watched parts of its key as text. One background
// thread compares them with the hive whenever this process commits a change
// and, for changes made by other processes, a few times a second while any
// watch is armed. A change sets the watch's event once and ends the watch,
// as on the platform. The thread reads hive files directly (no lock of the
// store), and a forked child starts with no watches and no thread.

#include "platform/signal_stack.h"
#include "registry_store.h"

#include "platform/log.h"
#include "win32/registry.h"
#include "win32/thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <pthread.h>

namespace platform::registry {
namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(250);

void PutBytes(std::string& out, std::string_view bytes) {
  uint64_t n = bytes.size();
  out.append(reinterpret_cast<const char*>(&n), sizeof(n));
  out.append(bytes);
}

void AppendOwnState(std::string& out, const Key& k, DWORD filter) {
  if (filter & REG_NOTIFY_CHANGE_LAST_SET) {
    PutBytes(out, "values");
    for (const auto& v : k.values) {
      PutBytes(out, v.name);
      PutBytes(out, std::string_view(reinterpret_cast<const char*>(&v.type), sizeof(v.type)));
      PutBytes(out, std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size()));
    }
  }
  if (filter & REG_NOTIFY_CHANGE_NAME) {
    PutBytes(out, "keys");
    for (const auto& sub : k.subkeys) PutBytes(out, sub->name);
  }
}

// The key's state, then with subtree each sub-key's name and state, depth
// first, with an explicit stack rather than recursion.
void AppendState(std::string& out, const Key& k, bool subtree, DWORD filter) {
  AppendOwnState(out, k, filter);
  if (!subtree) return;
  std::vector<std::pair<const Key*, size_t>> stack{{&k, 0}};
  while (!stack.empty()) {
    auto& [key, next] = stack.back();
    if (next == key->subkeys.size()) {
      stack.pop_back();
      continue;
    }
    const Key& sub = *key->subkeys[next++];
    PutBytes(out, "sub");
    PutBytes(out, sub.name);
    AppendOwnState(out, sub, filter);
    stack.emplace_back(&sub, 0);
  }
}

// The watched parts of the key in root, or nothing when the key is gone.
std::optional<std::string> StateOf(const Key& root, const Watch& w) {
  const Key* k = FindPath(root, w.path);
  if (!k) return std::nullopt;
  std::string s;
  AppendState(s, *k, w.subtree, w.filter);
  return s;
}

struct Armed {
  uint64_t id = 0;
  Watch watch;
  std::string folder;
  std::optional<std::string> state;
};

// Process-wide state; replaced (never destroyed) in a forked child, whose
// copy of the mutex may have been held by the parent's thread.
struct Watcher {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<Armed> armed;
  uint64_t nextId = 1;
  uint64_t commits = 0;
  bool threadRunning = false;
};

std::atomic<Watcher*> g_watcher{nullptr};
std::atomic<WatcherPassHook> g_passHook{nullptr};
std::once_flag g_watcherOnce;

void ForkChild() {
  g_watcher = new Watcher();  // the parent's copy is left as it was
}

Watcher& TheWatcher() {
  std::call_once(g_watcherOnce, [] {
    g_watcher = new Watcher();
    pthread_atfork(nullptr, nullptr, &ForkChild);
  });
  return *g_watcher;
}

std::shared_ptr<const Key> ReadHive(const std::string& folder, Hive hive) { return ReadUncached(folder, hive); }

void SignalAll(const std::vector<HANDLE>& events) {
  for (HANDLE e : events) SetEvent(e);
}

void Loop() {
  platform::EnsureSignalStack();
  for (;;) {
    Watcher& w = TheWatcher();
    std::vector<Armed> check;
    {
      std::unique_lock<std::mutex> lock(w.mutex);
      w.wake.wait(lock, [&] { return !w.armed.empty(); });
      uint64_t seen = w.commits;
      w.wake.wait_for(lock, kPollPeriod, [&] { return w.commits != seen || w.armed.empty(); });
      check = w.armed;
    }
    if (auto hook = g_passHook.load()) hook(true);
    std::vector<uint64_t> fired;
    for (const auto& a : check) {
      auto root = ReadHive(a.folder, a.watch.hive);
      if (!root) continue;  // unreadable just now: look again later
      if (StateOf(*root, a.watch) != a.state) fired.push_back(a.id);
    }
    if (fired.empty()) {
      if (auto hook = g_passHook.load()) hook(false);
      continue;
    }
    // Only the watches still armed are signalled: one this process's own
    // commit or a close ended meanwhile has had its signal already.
    std::vector<HANDLE> events;
    {
      std::lock_guard<std::mutex> lock(w.mutex);
      std::erase_if(w.armed, [&](const Armed& a) {
        if (std::find(fired.begin(), fired.end(), a.id) == fired.end()) return false;
        events.push_back(a.watch.event);
        return true;
      });
    }
    SignalAll(events);
    if (auto hook = g_passHook.load()) hook(false);
  }
}

}  // namespace

void SetWatcherPassHook(WatcherPassHook hook) { g_passHook = hook; }

LONG AddWatch(const Watch& watch) {
  Armed a;
  a.watch = watch;
  a.folder = RegistryFolder();
  auto root = ReadHive(a.folder, watch.hive);
  if (!root) root = Snapshot(watch.hive);  // damaged: the store moves it aside
  a.state = StateOf(*root, watch);
  if (!a.state) return ERROR_KEY_DELETED;
  Watcher& w = TheWatcher();
  std::lock_guard<std::mutex> lock(w.mutex);
  a.id = w.nextId++;
  w.armed.push_back(std::move(a));
  if (!w.threadRunning) {
    try {
      std::thread(&Loop).detach();
      w.threadRunning = true;
    } catch (const std::system_error& e) {
      w.armed.pop_back();
      platform::LogOnce("registry-notify-thread", "Registry: cannot start the change watcher: %s", e.what());
      return ERROR_NOT_ENOUGH_MEMORY;
    }
  }
  w.wake.notify_all();
  return ERROR_SUCCESS;
}

LONG WaitForChange(const Watch& watch) {
  std::string folder = RegistryFolder();
  auto root = ReadHive(folder, watch.hive);
  if (!root) root = Snapshot(watch.hive);
  auto state = StateOf(*root, watch);
  if (!state) return ERROR_KEY_DELETED;
  Watcher& w = TheWatcher();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(w.mutex);
      uint64_t seen = w.commits;
      w.wake.wait_for(lock, kPollPeriod, [&] { return w.commits != seen; });
    }
    root = ReadHive(folder, watch.hive);
    if (root && StateOf(*root, watch) != state) return ERROR_SUCCESS;
  }
}

void EndWatches(uintptr_t handle) {
  if (!g_watcher) return;
  Watcher& w = TheWatcher();
  std::vector<HANDLE> events;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    std::erase_if(w.armed, [&](const Armed& a) {
      if (a.watch.handle != handle) return false;
      events.push_back(a.watch.event);
      return true;
    });
  }
  SignalAll(events);
}

void Committed(const std::string& folder, Hive hive, const Key& root) {
  if (!g_watcher) return;  // nothing was ever armed in this process
  Watcher& w = TheWatcher();
  std::vector<HANDLE> events;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    ++w.commits;
    std::erase_if(w.armed, [&](const Armed& a) {
      if (a.watch.hive != hive || a.folder != folder || StateOf(root, a.watch) == a.state) return false;
      events.push_back(a.watch.event);
      return true;
    });
  }
  w.wake.notify_all();
  SignalAll(events);
}

}  // namespace platform::registry
