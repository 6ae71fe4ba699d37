// Window classes and windows: the creation and destruction sequences,
// window longs and extra bytes, hierarchy, geometry, text and lookups.

#include "window_test_support.h"

namespace {

using wintest::ClearRecords;
using wintest::MakeWindow;
using wintest::MessagesOf;

// SetUp dispatches leftovers from earlier tests before clearing the records, so they never appear
// in this test's records.
class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    wintest::Drain();
    ClearRecords();
  }
  void TearDown() override { wintest::Drain(); }
};

TEST_F(Windows, CreationAndDestructionSequences) {
  HWND hwnd = MakeWindow(WS_POPUP | WS_VISIBLE);
  ASSERT_NE(hwnd, nullptr);
  HWND child = MakeWindow(WS_CHILD | WS_VISIBLE, RECT{10, 10, 50, 50}, hwnd);
  ASSERT_NE(child, nullptr);
  // Only these messages are compared, so other traffic during creation does not affect the
  // expected order.
  const std::vector<UINT> interesting = {WM_NCCREATE, WM_CREATE,   WM_SIZE,      WM_MOVE,
                                         WM_SHOWWINDOW, WM_ACTIVATEAPP, WM_ACTIVATE, WM_SETFOCUS,
                                         WM_DESTROY,  WM_NCDESTROY};
  // The visible top-level window gets the activation and focus messages. Its child, checked next,
  // does not.
  EXPECT_EQ(MessagesOf(hwnd, interesting),
            (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW, WM_ACTIVATEAPP, WM_ACTIVATE,
                               WM_SETFOCUS}));
  EXPECT_EQ(MessagesOf(child, interesting), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW}));
  // Clearing here leaves only what DestroyWindow itself sends.
  ClearRecords();
  ASSERT_TRUE(DestroyWindow(hwnd));
  {
    // Records is shared with RecordingProc, so it is read under the same mutex.
    std::lock_guard<std::mutex> lock(wintest::RecordMutex());
    std::vector<std::pair<HWND, UINT>> order;
    for (const auto& r : wintest::Records()) {
      if (r.msg == WM_DESTROY || r.msg == WM_NCDESTROY) order.emplace_back(r.hwnd, r.msg);
    }
    // Parent's WM_DESTROY first, then the child is destroyed, the parent's
    // WM_NCDESTROY last.
    EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{
                         {hwnd, WM_DESTROY}, {child, WM_DESTROY}, {child, WM_NCDESTROY}, {hwnd, WM_NCDESTROY}}));
  }
  EXPECT_FALSE(IsWindow(child));
}

// Returning -1 from WM_CREATE makes CreateWindowExA fail and return null, as the first check below
// expects.
LRESULT CALLBACK RefusingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) return -1;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(Windows, CreationFailuresAreReported) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = RefusingProc;
  wc.lpszClassName = "BQ Refusing Window";
  ASSERT_NE(RegisterClassA(&wc), 0);
  EXPECT_EQ(RegisterClassA(&wc), 0);  // twice
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

  EXPECT_EQ(CreateWindowExA(0, "BQ Refusing Window", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(CreateWindowExA(0, "No Such Class", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateWindowExA(0, wintest::RecordingClass(), "", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
            nullptr);  // a child needs a parent
  // A handle that names no window is refused just like a missing parent.
  EXPECT_EQ(CreateWindowExA(0, wintest::RecordingClass(), "", WS_CHILD, 0, 0, 1, 1, reinterpret_cast<HWND>(0x7777),
                            nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_TRUE(UnregisterClassA("BQ Refusing Window", nullptr));
}

// WM_USER is answered here. Every other message goes to the procedure saved under the window
// property.
LRESULT CALLBACK SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER) return 1234;
  auto old = reinterpret_cast<WNDPROC>(GetPropA(hwnd, "old proc"));
  return CallWindowProcA(old, hwnd, msg, wParam, lParam);
}

TEST_F(Windows, LongsExtraBytesAndSubclassing) {
  HWND hwnd = MakeWindow(WS_POPUP);
  EXPECT_EQ(GetWindowLongA(hwnd, GWL_STYLE) & WS_POPUP, WS_POPUP);
  // SetWindowLongPtrA returns the previous value, and the user data starts at 0.
  EXPECT_EQ(SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0x1234), 0);
  EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_USERDATA), 0x1234);
  // 16 extra bytes: two pointer-sized slots, nothing beyond.
  SetWindowLongPtrA(hwnd, 0, 11);
  SetWindowLongPtrA(hwnd, 8, 22);
  EXPECT_EQ(GetWindowLongPtrA(hwnd, 0), 11);
  EXPECT_EQ(GetWindowLongPtrA(hwnd, 8), 22);
  // Clearing the error first makes sure the check below sees the error set by this call.
  SetLastError(0);
  // Index 9 would cover bytes 9 to 16, past the 16 extra bytes. The call fails and leaves the slot
  // at 8 unchanged.
  EXPECT_EQ(SetWindowLongPtrA(hwnd, 9, 33), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  EXPECT_EQ(GetWindowLongPtrA(hwnd, 8), 22);

  // The returned value is the previous procedure, RecordingProc. It is saved before any message
  // reaches SubclassProc.
  auto old = SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc));
  SetPropA(hwnd, "Old Proc", reinterpret_cast<HANDLE>(old));
  EXPECT_EQ(SendMessageA(hwnd, WM_USER, 0, 0), 1234);
  ClearRecords();
  // WM_USER+1 is passed on through CallWindowProcA and recorded. That is why it is the only record
  // after the clear.
  SendMessageA(hwnd, WM_USER + 1, 0, 0);  // passed on to the recording procedure
  EXPECT_EQ(MessagesOf(hwnd), std::vector<UINT>{WM_USER + 1});
  DestroyWindow(hwnd);
}

TEST_F(Windows, TextGeometryAndHierarchy) {
  HWND top = MakeWindow(WS_POPUP, RECT{100, 50, 500, 350}, nullptr, "First");
  HWND a = MakeWindow(WS_CHILD | WS_VISIBLE, RECT{10, 20, 110, 70}, top, "a");
  HWND b = MakeWindow(WS_CHILD | WS_VISIBLE, RECT{0, 0, 5, 5}, a, "b");
  SetWindowLongPtrA(a, GWLP_ID, 1001);

  char text[16];
  EXPECT_EQ(GetWindowTextA(top, text, sizeof(text)), 5);
  EXPECT_STREQ(text, "First");
  EXPECT_TRUE(SetWindowTextA(top, "A longer title here"));
  // A buffer of 6 holds 5 characters plus the terminator. The return value counts only the copied
  // characters.
  EXPECT_EQ(GetWindowTextA(top, text, 6), 5);  // cut to the buffer
  EXPECT_STREQ(text, "A lon");
  EXPECT_EQ(GetWindowTextLengthA(top), 19);

  RECT rc;
  // A child is placed at (10,20) in top's client area, which starts at (100,50), giving a screen
  // position of (110,70). Child b sits at a's origin, so it is also at (110,70).
  ASSERT_TRUE(GetWindowRect(b, &rc));
  EXPECT_EQ(rc.left, 110);
  EXPECT_EQ(rc.top, 70);
  ASSERT_TRUE(GetClientRect(a, &rc));
  EXPECT_EQ(rc.right, 100);
  EXPECT_EQ(rc.bottom, 50);
  POINT pt{0, 0};
  ClientToScreen(a, &pt);
  EXPECT_EQ(pt.x, 110);
  EXPECT_EQ(pt.y, 70);
  // top was created without WS_VISIBLE, so hit-testing skips it and its children even though they
  // are visible. After SW_SHOWNA the deepest window at that point is b.
  EXPECT_EQ(WindowFromPoint(POINT{112, 72}), nullptr);  // top is not visible
  ShowWindow(top, SW_SHOWNA);
  EXPECT_EQ(WindowFromPoint(POINT{112, 72}), b);

  EXPECT_EQ(GetParent(b), a);
  EXPECT_EQ(GetWindow(top, GW_CHILD), a);
  EXPECT_TRUE(IsChild(top, b));
  EXPECT_EQ(GetAncestor(b, GA_ROOT), top);
  EXPECT_EQ(GetDlgCtrlID(a), 1001);

  std::vector<HWND> all;
  // The capture-free lambda converts to the callback type, and the vector travels in the LPARAM.
  // Seeing a then b shows that grandchildren are listed too.
  EnumChildWindows(
      top, [](HWND h, LPARAM p) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  EXPECT_EQ(all, (std::vector<HWND>{a, b}));

  // Moving a to (30,40) in top's client area puts it at screen x 130. Its size becomes 60 by 70.
  ASSERT_TRUE(SetWindowPos(a, nullptr, 30, 40, 60, 70, SWP_NOZORDER | SWP_NOACTIVATE));
  GetWindowRect(a, &rc);
  EXPECT_EQ(rc.left, 130);
  EXPECT_EQ(rc.right - rc.left, 60);
  // Creation also sent WM_SIZE, so the last record is the one from SetWindowPos. Its lParam holds
  // the width in the low word and the height in the high word.
  auto sizes = wintest::RecordsOf(a, WM_SIZE);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(LOWORD(sizes.back().lParam), 60);
  EXPECT_EQ(HIWORD(sizes.back().lParam), 70);
  DestroyWindow(top);
}

TEST_F(Windows, FindWindowByClassAndTitle) {
  HWND one = MakeWindow(WS_POPUP, RECT{0, 0, 10, 10}, nullptr, "Direct3D Window Test");
  HWND two = MakeWindow(WS_POPUP, RECT{0, 0, 10, 10}, nullptr, "Other");
  struct Case {
    const char* cls;
    const char* title;
    HWND expected;
  };
  // A null class matches any class. An unknown class with a null title finds nothing.
  const Case cases[] = {
      {wintest::RecordingClass(), "Other", two},
      {"bq recording window", "direct3d window test", one},  // neither compares case
      {nullptr, "Other", two},
      {wintest::RecordingClass(), "Missing", nullptr},
      {"Missing Class", nullptr, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(FindWindowA(c.cls, c.title), c.expected) << (c.title ? c.title : "");
  DestroyWindow(one);
  // A destroyed window is no longer found by its title.
  EXPECT_EQ(FindWindowA(nullptr, "Direct3D Window Test"), nullptr);
  DestroyWindow(two);
}

TEST_F(Windows, CloseDestroysThroughTheDefaultProcedure) {
  HWND hwnd = MakeWindow(WS_POPUP | WS_VISIBLE);
  // RecordingProc passes WM_CLOSE to DefWindowProcA, which destroys the window once Drain
  // dispatches the posted message.
  PostMessageA(hwnd, WM_CLOSE, 0, 0);
  wintest::Drain();
  EXPECT_FALSE(IsWindow(hwnd));
}

}  // namespace
