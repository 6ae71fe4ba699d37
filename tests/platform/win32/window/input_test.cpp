// Keyboard and mouse input: injected input reaches the window procedure with
// the platform's codes; the SDL key map gives the codes the engine expects.

#include <SDL.h>

#include "platform/window_host.h"
#include "window_test_support.h"

namespace {

using wintest::ClearRecords;
using wintest::RecordsOf;

class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    hwnd = wintest::MakeWindow(WS_POPUP | WS_VISIBLE, RECT{100, 100, 420, 340});
    ASSERT_NE(hwnd, nullptr);
    wintest::Drain();
    ClearRecords();
  }
  void TearDown() override {
    DestroyWindow(hwnd);
    wintest::Drain();
  }
  void Tap(UINT vk) {
    platform::InjectKey(vk, true);
    platform::InjectKey(vk, false);
  }
  HWND hwnd = nullptr;
};

TEST_F(Input, KeysArriveAsKeyMessagesWithTheirVirtualKeys) {
  EXPECT_EQ(GetFocus(), hwnd);
  const UINT keys[] = {VK_BACK, VK_TAB, VK_RETURN, VK_DELETE, '0', '9', 'A', 'Z', VK_NUMPAD1, VK_NUMPAD9,
                       VK_ADD, VK_SUBTRACT, VK_F1, VK_F5, VK_F6, VK_F11, VK_OEM_MINUS, VK_OEM_PERIOD, VK_ESCAPE,
                       VK_SNAPSHOT};
  for (UINT vk : keys) Tap(vk);
  wintest::Drain();
  auto downs = RecordsOf(hwnd, WM_KEYDOWN);
  auto ups = RecordsOf(hwnd, WM_KEYUP);
  ASSERT_EQ(downs.size(), std::size(keys));
  ASSERT_EQ(ups.size(), std::size(keys));
  for (size_t i = 0; i < std::size(keys); ++i) {
    EXPECT_EQ(downs[i].wParam, keys[i]) << i;
    EXPECT_EQ(downs[i].lParam & 0xFFFF, 1) << "repeat count";
    EXPECT_EQ((static_cast<DWORD>(ups[i].lParam) >> 30) & 3u, 3u) << "key-up transition bits";
  }
}

TEST_F(Input, ModifiersAndKeyState) {
  platform::InjectKey(VK_LCONTROL, true);
  // The asynchronous state moves at once; GetKeyState follows the messages
  // the thread has taken from its queue.
  EXPECT_LT(GetAsyncKeyState(VK_CONTROL), 0);
  EXPECT_GE(GetKeyState(VK_CONTROL), 0);
  wintest::Drain();
  EXPECT_LT(GetKeyState(VK_CONTROL), 0);
  EXPECT_LT(GetKeyState(VK_LCONTROL), 0);
  EXPECT_GE(GetKeyState(VK_RCONTROL), 0);
  Tap('S');
  platform::InjectKey(VK_LCONTROL, false);
  EXPECT_GE(GetAsyncKeyState(VK_CONTROL), 0);
  wintest::Drain();
  EXPECT_GE(GetKeyState(VK_CONTROL), 0);
  auto downs = RecordsOf(hwnd, WM_KEYDOWN);
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[0].wParam, static_cast<WPARAM>(VK_CONTROL));  // the generic code, as the platform sends it
  EXPECT_EQ(downs[1].wParam, static_cast<WPARAM>('S'));

  // Held keys repeat with the "previous state" bit; Alt makes system keys.
  platform::InjectKey('W', true);
  platform::InjectKey('W', true);
  platform::InjectKey('W', false);
  platform::InjectKey(VK_MENU, true);
  Tap(VK_F4);
  platform::InjectKey(VK_MENU, false);
  ClearRecords();
  MSG msg;
  std::vector<MSG> got;
  while (PeekMessageA(&msg, hwnd, 0, 0, PM_REMOVE)) got.push_back(msg);
  ASSERT_GE(got.size(), 6u);
  EXPECT_EQ(got[0].message, static_cast<UINT>(WM_KEYDOWN));
  EXPECT_EQ((got[0].lParam >> 30) & 1, 0);
  EXPECT_EQ((got[1].lParam >> 30) & 1, 1);
  EXPECT_EQ(got[3].message, static_cast<UINT>(WM_SYSKEYDOWN));
  EXPECT_EQ(got[3].wParam, static_cast<WPARAM>(VK_MENU));
  EXPECT_EQ(got[4].message, static_cast<UINT>(WM_SYSKEYDOWN));
  EXPECT_EQ(got[4].wParam, static_cast<WPARAM>(VK_F4));
  EXPECT_NE(got[4].lParam & (1 << 29), 0) << "context bit: Alt held";
  // Dispatching Alt+F4 closes the window through the default procedure.
  DispatchMessageA(&got[4]);
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(Input, TranslateMessageMakesCharacters) {
  struct Case {
    std::vector<UINT> held;
    UINT vk;
    WPARAM ch;
  };
  const Case cases[] = {
      {{}, 'A', 'a'},          {{VK_SHIFT}, 'A', 'A'},         {{}, '1', '1'},
      {{VK_SHIFT}, '1', '!'},  {{}, VK_NUMPAD7, '7'},          {{}, VK_OEM_MINUS, '-'},
      {{}, VK_OEM_PERIOD, '.'}, {{VK_CONTROL}, 'C', 3},        {{}, VK_RETURN, '\r'},
      {{}, VK_SPACE, ' '},
  };
  for (const Case& c : cases) {
    ClearRecords();
    for (UINT k : c.held) platform::InjectKey(k, true);
    Tap(c.vk);
    for (UINT k : c.held) platform::InjectKey(k, false);
    wintest::Drain();
    auto chars = RecordsOf(hwnd, WM_CHAR);
    ASSERT_EQ(chars.size(), 1u) << c.vk;
    EXPECT_EQ(chars[0].wParam, c.ch) << c.vk;
  }
  ClearRecords();
  Tap(VK_F5);
  wintest::Drain();
  EXPECT_TRUE(RecordsOf(hwnd, WM_CHAR).empty());
}

TEST_F(Input, UnknownKeysAreDropped) {
  platform::InjectKey(0, true);
  platform::InjectKey(0x1FF, true);
  wintest::Drain();
  EXPECT_TRUE(RecordsOf(hwnd, WM_KEYDOWN).empty());
}

TEST_F(Input, MouseMessagesCarryClientCoordinatesAndButtons) {
  platform::InjectMouseMove(110, 130);  // client (10, 30)
  platform::InjectMouseButton(0, true);
  platform::InjectMouseMove(150, 120);
  platform::InjectMouseButton(0, false);
  platform::InjectMouseButton(1, true);
  platform::InjectMouseButton(1, false);
  platform::InjectMouseWheel(-120);
  platform::InjectMouseMove(150, 120);  // no movement, no message
  platform::InjectMouseMove(5000, 5000);  // outside every window
  wintest::Drain();

  auto moves = RecordsOf(hwnd, WM_MOUSEMOVE);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(GET_X_LPARAM(moves[0].lParam), 10);
  EXPECT_EQ(GET_Y_LPARAM(moves[0].lParam), 30);
  EXPECT_EQ(moves[0].wParam, 0u);
  EXPECT_EQ(GET_X_LPARAM(moves[1].lParam), 50);
  EXPECT_EQ(moves[1].wParam, static_cast<WPARAM>(MK_LBUTTON));  // dragging

  auto down = RecordsOf(hwnd, WM_LBUTTONDOWN);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0].wParam & MK_LBUTTON, static_cast<WPARAM>(MK_LBUTTON));
  EXPECT_EQ(GET_Y_LPARAM(down[0].lParam), 30);
  EXPECT_EQ(RecordsOf(hwnd, WM_LBUTTONUP).size(), 1u);
  EXPECT_EQ(RecordsOf(hwnd, WM_RBUTTONDOWN).size(), 1u);
  EXPECT_EQ(RecordsOf(hwnd, WM_RBUTTONUP).size(), 1u);
  auto wheel = RecordsOf(hwnd, WM_MOUSEWHEEL);
  ASSERT_EQ(wheel.size(), 1u);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheel[0].wParam), -120);
  // Every mouse message was preceded by WM_SETCURSOR for the client area.
  auto cursors = RecordsOf(hwnd, WM_SETCURSOR);
  ASSERT_FALSE(cursors.empty());
  EXPECT_EQ(LOWORD(cursors[0].lParam), HTCLIENT);
  POINT pt;
  ASSERT_TRUE(GetCursorPos(&pt));
  EXPECT_EQ(pt.x, 5000);
}

TEST_F(Input, ActivationFollowsShowAndHide) {
  HWND other = wintest::MakeWindow(WS_POPUP | WS_VISIBLE, RECT{500, 100, 600, 200});
  wintest::Drain();
  EXPECT_EQ(GetActiveWindow(), other);
  EXPECT_EQ(GetFocus(), other);
  auto deactivated = RecordsOf(hwnd, WM_ACTIVATE);
  ASSERT_FALSE(deactivated.empty());
  EXPECT_EQ(LOWORD(deactivated.back().wParam), WA_INACTIVE);
  ClearRecords();
  DestroyWindow(other);
  EXPECT_EQ(GetActiveWindow(), hwnd);
  ShowWindow(hwnd, SW_HIDE);
  wintest::Drain();
  EXPECT_EQ(GetActiveWindow(), nullptr);
  auto app = RecordsOf(hwnd, WM_ACTIVATEAPP);
  ASSERT_FALSE(app.empty());
  EXPECT_EQ(app.back().wParam, static_cast<WPARAM>(FALSE));
}

TEST(SdlKeyMap, GivesTheEngineCodes) {
  struct Case {
    int scancode;
    int keycode;
    UINT vk;
  };
  const Case cases[] = {
      {SDL_SCANCODE_A, SDLK_a, 'A'},
      {SDL_SCANCODE_Q, SDLK_a, 'A'},  // a French layout: the letter wins
      {SDL_SCANCODE_1, '&', '1'},     // top row digits by position
      {SDL_SCANCODE_0, SDLK_0, '0'},
      {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, VK_BACK},
      {SDL_SCANCODE_TAB, SDLK_TAB, VK_TAB},
      {SDL_SCANCODE_RETURN, SDLK_RETURN, VK_RETURN},
      {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, VK_RETURN},
      {SDL_SCANCODE_DELETE, SDLK_DELETE, VK_DELETE},
      {SDL_SCANCODE_KP_1, SDLK_KP_1, VK_NUMPAD1},
      {SDL_SCANCODE_KP_9, SDLK_KP_9, VK_NUMPAD9},
      {SDL_SCANCODE_KP_0, SDLK_KP_0, VK_NUMPAD0},
      {SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, VK_ADD},
      {SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, VK_SUBTRACT},
      {SDL_SCANCODE_F1, SDLK_F1, VK_F1},
      {SDL_SCANCODE_F5, SDLK_F5, VK_F5},
      {SDL_SCANCODE_F11, SDLK_F11, VK_F11},
      {SDL_SCANCODE_MINUS, SDLK_MINUS, VK_OEM_MINUS},
      {SDL_SCANCODE_PERIOD, SDLK_PERIOD, VK_OEM_PERIOD},
      {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, VK_ESCAPE},
      {SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN, VK_SNAPSHOT},
      {SDL_SCANCODE_LCTRL, SDLK_LCTRL, VK_LCONTROL},
      {SDL_SCANCODE_RCTRL, SDLK_RCTRL, VK_RCONTROL},
      {SDL_SCANCODE_UNKNOWN, SDLK_UNKNOWN, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::VirtualKeyFromSdl(c.scancode, c.keycode), c.vk) << c.scancode;
    if (c.vk && c.scancode != SDL_SCANCODE_Q && c.scancode != SDL_SCANCODE_KP_ENTER) {
      EXPECT_EQ(platform::SdlScancodeFromVirtualKey(c.vk), c.scancode) << c.vk;
    }
  }
}

}  // namespace
