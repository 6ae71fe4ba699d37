// Waiting in tests: a wait ends as soon as what it waits for has happened,
// within a limit generous enough for a busy machine (several test programs
// at once, a sanitizer build), never after a fixed sleep that guesses how
// long it takes.
#pragma once

#include <windows.h>

#include <chrono>
#include <thread>

namespace bqtest {

// How long a test waits for a started program to load the room and draw: a
// sanitizer build on a machine running several test programs at once can take
// a minute. The waits end as soon as the condition holds.
inline constexpr std::chrono::seconds kLoadLimit{120};

// Whether pred() holds within the limit (asked every 10 ms, and once more at
// the end).
template <typename Pred>
bool Within(std::chrono::milliseconds limit, Pred pred) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// Dispatches the messages waiting for this thread.
inline void PumpMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Pumps this thread's messages until pred() holds, within the limit.
template <typename Pred>
bool PumpUntil(Pred pred, std::chrono::milliseconds limit = kLoadLimit) {
  return Within(limit, [&] {
    PumpMessages();
    return pred();
  });
}

}  // namespace bqtest
