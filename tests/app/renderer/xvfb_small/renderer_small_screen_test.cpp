// The real renderer program on an X screen of 320 x 240, smaller than any
// display mode it lists (640 x 480 and up): full screen it draws the room
// over the whole screen, and inside a screen-saver host's small preview
// window (300 x 200, 160 x 120) it draws the room there; each ends cleanly on
// SIGTERM.
#include <gtest/gtest.h>

#include <windows.h>

#include "renderer_on_a_desktop.h"
#include "source_tree.h"

namespace {

using namespace rendererdesktop;
using xvfbtest::g_display;
using xvfbtest::Pixel;
using xvfbtest::WaitExit;

constexpr int kScreenW = 320, kScreenH = 240;

const bool kSmallScreen = [] {
  xvfbtest::ServerScreenArguments() = {"-screen", "0",
                                       std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24"};
  return true;
}();
const bool kManaged = xvfbtest::UseWindowManager();

const int kChildLeakRules = (InheritLeakRules(), 0);

// Room pixels at the centre and near each corner of the rectangle.
bool RoomFills(Window window, int width, int height, unsigned long background) {
  const int inset = 3;
  const int points[5][2] = {{width / 2, height / 2},
                            {inset, inset},
                            {width - 1 - inset, inset},
                            {inset, height - 1 - inset},
                            {width - 1 - inset, height - 1 - inset}};
  int room = 0;
  for (const auto& p : points) room += RoomPixel(Pixel(window, p[0], p[1]), background) ? 1 : 0;
  // The centre shows the fireplace; the corners the room around it (the
  // darkest corner may be near black).
  return RoomPixel(Pixel(window, width / 2, height / 2), background) && room >= 3;
}

TEST_F(RendererOnADesktop, FullScreenOnAScreenBelow640x480DrawsTheRoom) {
  ASSERT_TRUE(kSmallScreen && kManaged && kChildLeakRules == 0);
  pid_t pid = Start({"/s"});
  ASSERT_TRUE(Within(kLoadLimit, [&] { return LogHas(kFramesRun) || WaitExit(pid, 0) != -1; }))
      << Log();
  EXPECT_TRUE(LogHas("lists no display mode of 640 x 480 or more; it draws in windows only")) << Log();
  const Window root = DefaultRootWindow(g_display);
  EXPECT_TRUE(Within(kLoadLimit, [&] { return RoomFills(root, kScreenW, kScreenH, 0x000000); }))
      << std::hex << Pixel(root, kScreenW / 2, kScreenH / 2);
  EndWithSigterm(pid);
}

TEST_F(RendererOnADesktop, APreviewHostsSmallWindowShowsTheRoom) {
  const unsigned long magenta = 0xFF00FF;
  for (const auto& size : {std::pair{300, 200}, std::pair{160, 120}}) {
    const int width = size.first, height = size.second;
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    fs::remove_all(m_folder / "state");
    Window host = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 10, 10, width, height, 0, 0, magenta);
    XStoreName(g_display, host, "Preview host");
    XMapWindow(g_display, host);
    XSync(g_display, False);
    ASSERT_TRUE(Within(kLoadLimit, [&] { return xvfbtest::FindWindowNamed("Preview host"); }));
    char id[32];
    std::snprintf(id, sizeof(id), "0x%lx", host);
    pid_t pid = Start({"-window-id", id});
    ASSERT_TRUE(Within(kLoadLimit, [&] { return LogHas(kFramesRun) || WaitExit(pid, 0) != -1; }))
        << Log();
    EXPECT_TRUE(Within(kLoadLimit, [&] { return RoomFills(host, width, height, magenta); }))
        << std::hex << Pixel(host, width / 2, height / 2) << " " << Pixel(host, 3, 3);
    EndWithSigterm(pid);
    XDestroyWindow(g_display, host);
    XSync(g_display, False);
  }
}

}  // namespace
