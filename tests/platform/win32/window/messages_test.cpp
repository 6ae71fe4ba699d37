// Message queues: retrieval order, SendMessage within and across threads,
// timers on the test clock, and messages to windows that are gone.

#include <atomic>
#include <thread>

#include "window_test_support.h"

namespace {

using wintest::ClearRecords;
using wintest::MakeWindow;
using wintest::MessagesOf;

class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    wintest::Drain();
    ClearRecords();
  }
  void TearDown() override {
    for (HWND h : windows) DestroyWindow(h);
    wintest::Drain();
  }
  HWND Make(DWORD style = WS_POPUP | WS_VISIBLE) {
    HWND h = MakeWindow(style);
    windows.push_back(h);
    return h;
  }
  std::vector<HWND> windows;
};

SYSTEMTIME Noon() {
  SYSTEMTIME t{};
  t.wYear = 2024;
  t.wMonth = 3;
  t.wDay = 1;
  t.wHour = 12;
  return t;
}

TEST_F(Messages, RetrievalOrderIsSentPostedQuitPaintTimer) {
  platform::ScopedTestClock clock(Noon());
  HWND hwnd = Make();
  wintest::Drain();
  SetTimer(hwnd, 5, 100, nullptr);
  clock->AdvanceMilliseconds(100);
  InvalidateRect(hwnd, nullptr, FALSE);
  PostQuitMessage(3);
  PostMessageA(hwnd, WM_USER + 1, 0, 0);
  PostMessageA(hwnd, WM_USER + 2, 0, 0);

  std::vector<UINT> order;
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    order.push_back(msg.message);
    if (msg.message == WM_QUIT) {
      EXPECT_EQ(msg.wParam, 3u);
    }
    if (msg.message == WM_TIMER) {
      EXPECT_EQ(msg.hwnd, hwnd);
      EXPECT_EQ(msg.wParam, 5u);
      KillTimer(hwnd, 5);
    }
    DispatchMessageA(&msg);  // WM_PAINT is validated by the default procedure
  }
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_QUIT, WM_PAINT, WM_TIMER}));
}

TEST_F(Messages, PeekFiltersAndNoRemove) {
  HWND a = Make();
  HWND b = Make();
  wintest::Drain();
  PostMessageA(a, WM_USER + 1, 0, 0);
  PostMessageA(b, WM_USER + 2, 0, 0);
  PostThreadMessageA(GetCurrentThreadId(), WM_APP, 0, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, b, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_USER + 2u);
  ASSERT_TRUE(PeekMessageA(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));  // thread messages only
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP));
  EXPECT_EQ(msg.hwnd, nullptr);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, b);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 1u);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

// A procedure that sends a second message to itself while handling the first.
LRESULT CALLBACK NestingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER) {
    LRESULT inner = SendMessageA(hwnd, WM_USER + 1, wParam + 1, 0);
    return inner * 10;
  }
  if (msg == WM_USER + 1) return static_cast<LRESULT>(wParam);
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(Messages, SendOnTheSameThreadCallsTheProcedureDirectlyAndNests) {
  HWND hwnd = Make();
  wintest::Drain();
  SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(NestingProc));
  EXPECT_EQ(SendMessageA(hwnd, WM_USER, 4, 0), 50);
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));  // nothing went through the queue
}

// Two threads that each own a window; a message sent from the main thread is
// answered by the worker, whose procedure first sends back to the main
// thread's window: that nested send is served while the main thread waits.
std::atomic<HWND> g_mainWindow{nullptr};

LRESULT CALLBACK WorkerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER) {
    LRESULT fromMain = SendMessageA(g_mainWindow.load(), WM_USER + 5, wParam, 0);
    return fromMain + 1;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK MainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER + 5) return static_cast<LRESULT>(wParam * 2);
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(Messages, SendAcrossThreadsWaitsAndServesNestedSends) {
  HWND mainWindow = Make(WS_POPUP);
  SetWindowLongPtrA(mainWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(MainProc));
  g_mainWindow = mainWindow;

  std::atomic<HWND> worker{nullptr};
  std::atomic<bool> stop{false};
  std::thread t([&] {
    HWND h = MakeWindow(WS_POPUP);
    SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WorkerProc));
    worker = h;
    MSG msg;
    while (!stop) {
      if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT) == WAIT_OBJECT_0) {
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      }
    }
    DestroyWindow(h);
  });
  while (!worker) std::this_thread::yield();

  EXPECT_EQ(SendMessageA(worker, WM_USER, 21, 0), 43);
  DWORD_PTR result = 0;
  EXPECT_TRUE(SendMessageTimeoutA(worker, WM_USER, 1, 0, SMTO_NORMAL, 5000, &result));
  EXPECT_EQ(result, 3u);
  stop = true;
  t.join();
  // The worker thread has ended: its window went with it, and sending to it
  // fails at once instead of waiting.
  EXPECT_FALSE(IsWindow(worker));
  SetLastError(0);
  EXPECT_EQ(SendMessageA(worker, WM_USER, 1, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Messages, SendToAThreadThatDoesNotAnswerTimesOut) {
  std::atomic<HWND> worker{nullptr};
  std::atomic<bool> stop{false};
  std::thread t([&] {
    worker = MakeWindow(WS_POPUP);
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // never pumps
  });
  while (!worker) std::this_thread::yield();
  DWORD_PTR result = 99;
  SetLastError(0);
  EXPECT_FALSE(SendMessageTimeoutA(worker, WM_USER, 0, 0, SMTO_NORMAL, 30, &result));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(result, 0u);
  stop = true;
  t.join();
}

TEST_F(Messages, PostedMessagesFromOtherThreadsKeepTheirOrder) {
  HWND hwnd = Make(WS_POPUP);
  std::thread t([&] {
    for (UINT i = 0; i < 200; ++i) PostMessageA(hwnd, WM_USER, i, 0);
  });
  t.join();
  MSG msg;
  for (UINT i = 0; i < 200; ++i) {
    ASSERT_TRUE(GetMessageA(&msg, hwnd, 0, 0));
    ASSERT_EQ(msg.wParam, i);
  }
}

std::vector<UINT_PTR> g_callbacks;
void CALLBACK OnTimer(HWND, UINT msg, UINT_PTR id, DWORD) {
  EXPECT_EQ(msg, static_cast<UINT>(WM_TIMER));
  g_callbacks.push_back(id);
}

TEST_F(Messages, TimersFollowTheTestClock) {
  platform::ScopedTestClock clock(Noon());
  HWND hwnd = Make();
  wintest::Drain();
  g_callbacks.clear();
  ClearRecords();
  UINT_PTR threadTimer = SetTimer(nullptr, 0, 20, OnTimer);
  ASSERT_NE(threadTimer, 0u);
  ASSERT_EQ(SetTimer(hwnd, 7, 50, nullptr), 7u);

  clock->AdvanceMilliseconds(19);
  wintest::Drain();
  EXPECT_TRUE(g_callbacks.empty());
  clock->AdvanceMilliseconds(1);
  wintest::Drain();
  EXPECT_EQ(g_callbacks, std::vector<UINT_PTR>{threadTimer});
  // A timer that fell behind fires once, not once per missed period.
  clock->AdvanceMilliseconds(100);
  wintest::Drain();
  EXPECT_EQ(g_callbacks.size(), 2u);
  EXPECT_EQ(MessagesOf(hwnd, {WM_TIMER}).size(), 1u);

  EXPECT_TRUE(KillTimer(hwnd, 7));
  EXPECT_FALSE(KillTimer(hwnd, 7));
  EXPECT_TRUE(KillTimer(nullptr, threadTimer));
  clock->AdvanceMilliseconds(1000);
  wintest::Drain();
  EXPECT_EQ(g_callbacks.size(), 2u);
  EXPECT_EQ(MessagesOf(hwnd, {WM_TIMER}).size(), 1u);
}

TEST_F(Messages, ForgedTimerMessageDoesNotCallAnything) {
  g_callbacks.clear();
  MSG msg{nullptr, WM_TIMER, 1, reinterpret_cast<LPARAM>(OnTimer), 0, {}};
  DispatchMessageA(&msg);  // no such timer: the address is not called
  EXPECT_TRUE(g_callbacks.empty());
}

TEST_F(Messages, WindowsThatAreGoneRefuseMessages) {
  HWND hwnd = Make();
  PostMessageA(hwnd, WM_USER, 0, 0);
  ASSERT_TRUE(DestroyWindow(hwnd));
  windows.clear();
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_REMOVE));  // its posted message left with it
  struct Case {
    const char* what;
    bool ok;
  };
  RECT rc;
  const Case cases[] = {
      {"PostMessage", PostMessageA(hwnd, WM_USER, 0, 0) != FALSE},
      {"SendNotifyMessage", SendNotifyMessageA(hwnd, WM_USER, 0, 0) != FALSE},
      {"GetWindowRect", GetWindowRect(hwnd, &rc) != FALSE},
      {"ShowWindow", ShowWindow(hwnd, SW_SHOW) != FALSE},
      {"DestroyWindow", DestroyWindow(hwnd) != FALSE},
      {"SetTimer", SetTimer(hwnd, 1, 10, nullptr) != 0},
      {"IsWindow", IsWindow(hwnd) != FALSE},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.ok) << c.what;
  SetLastError(0);
  EXPECT_EQ(SendMessageA(hwnd, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(GetMessageA(&msg, hwnd, 0, 0), -1);  // a filter on a dead window fails, never blocks
}

TEST_F(Messages, QueueHasALimit) {
  HWND hwnd = Make(WS_POPUP);
  int accepted = 0;
  for (int i = 0; i < 10005; ++i) accepted += PostMessageA(hwnd, WM_USER, 0, 0) ? 1 : 0;
  EXPECT_EQ(accepted, 10000);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
  wintest::Drain();
}

TEST(RegisteredMessages, StableCaseInsensitiveNumbers) {
  UINT a = RegisterWindowMessageA("TorvellineReloadRegInfoMessage");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessageA("torvellinereloadreginfomessage"), a);
  EXPECT_NE(RegisterWindowMessageA("TaskbarCreated"), a);
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);
  EXPECT_EQ(RegisterWindowMessageA(nullptr), 0u);
}

}  // namespace
