// The preview window without a display: the picture drawn over the whole
// host area, and the end of the program when the host goes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "PreviewWnd.h"

namespace {

HWND MakeHost(int width, int height) {
  static bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "PreviewTestHost";
    return RegisterClassA(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  RECT rc{0, 0, width, height};
  return CreateWindowExA(0, "PreviewTestHost", "host", WS_POPUP | WS_VISIBLE, 0, 0, rc.right, rc.bottom, nullptr,
                         nullptr, nullptr, nullptr);
}

// The picture resource drawn by the picture object itself into a bitmap of
// the given size: what the window should show.
struct Expected {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  Expected(int width, int height) {
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateCompatibleBitmap(nullptr, width, height);
    SelectObject(dc, bitmap);
    CPreviewWnd loader;
    loader.LoadPicture();
    EXPECT_NE(loader.m_pPicture, nullptr);
    if (loader.m_pPicture) {
      loader.m_pPicture->Render(dc, 0, 0, width, height, 0, loader.m_nPictureHeight, loader.m_nPictureWidth,
                                -loader.m_nPictureHeight, nullptr);
    }
  }
  ~Expected() {
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
};

int Distance(COLORREF a, COLORREF b) {
  return std::abs(int(GetRValue(a)) - int(GetRValue(b))) + std::abs(int(GetGValue(a)) - int(GetGValue(b))) +
         std::abs(int(GetBValue(a)) - int(GetBValue(b)));
}

TEST(Preview, ThePictureFillsTheHostAreaAtItsOwnSizeAndStretched) {
  CPreviewWnd& preview = GetPreviewWnd();
  for (auto [width, height] : {std::pair{152, 112}, std::pair{400, 150}}) {
    HWND host = MakeHost(width, height);
    ASSERT_NE(preview.Create(host), nullptr);
    RECT rc{};
    GetClientRect(preview.m_hWnd, &rc);
    EXPECT_EQ(rc.right, width);
    EXPECT_EQ(rc.bottom, height);
    preview.LoadPicture();
    ASSERT_NE(preview.m_pPicture, nullptr);
    // 152 x 112 pixels in HIMETRIC at 96 dpi.
    EXPECT_EQ(preview.m_nPictureWidth, 4022);
    EXPECT_EQ(preview.m_nPictureHeight, 2963);
    InvalidateRect(preview.m_hWnd, nullptr, TRUE);
    UpdateWindow(preview.m_hWnd);
    Expected expected(width, height);
    HDC window = GetDC(preview.m_hWnd);
    int checked = 0, far = 0;
    for (int y = 4; y < height - 4; y += 9) {
      for (int x = 4; x < width - 4; x += 9) {
        ++checked;
        if (Distance(GetPixel(window, x, y), GetPixel(expected.dc, x, y)) > 6) ++far;
      }
    }
    ReleaseDC(preview.m_hWnd, window);
    EXPECT_GT(checked, 150);
    EXPECT_EQ(far, 0) << width << " x " << height;
    DestroyWindow(host);
  }
}

TEST(Preview, WithoutAPictureTheWindowShowsItsBackground) {
  CPreviewWnd& preview = GetPreviewWnd();
  HWND host = MakeHost(152, 112);
  ASSERT_NE(preview.Create(host), nullptr);
  if (preview.m_pPicture) preview.m_pPicture->Release();
  preview.m_pPicture = nullptr;
  InvalidateRect(preview.m_hWnd, nullptr, TRUE);
  UpdateWindow(preview.m_hWnd);
  HDC window = GetDC(preview.m_hWnd);
  EXPECT_EQ(GetPixel(window, 76, 56), GetSysColor(COLOR_WINDOW));
  ReleaseDC(preview.m_hWnd, window);
  DestroyWindow(host);
}

TEST(Preview, NoHostNoWindowAndTheHostsEndEndsTheLoop) {
  EXPECT_EQ(RunPreview(nullptr), 0);
  EXPECT_EQ(RunPreview(reinterpret_cast<HWND>(static_cast<uintptr_t>(5678))), 0);
  HWND host = MakeHost(152, 112);
  // The host closes while the preview runs: its child goes with it, and the
  // loop ends.
  PostMessageA(host, WM_CLOSE, 0, 0);
  EXPECT_EQ(RunPreview(host), 0);
  EXPECT_FALSE(IsWindow(host));
  EXPECT_FALSE(IsWindow(GetPreviewWnd().m_hWnd));
}

}  // namespace
