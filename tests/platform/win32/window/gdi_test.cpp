// GDI on real pixels: fills, blits and DIB transfers read back, icon and
// cursor bitmaps, system colours, painting.

#include "window_test_support.h"

namespace {

BITMAPINFO Info32(int w, int h) {
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = w;
  bmi.bmiHeader.biHeight = h;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  bmi.bmiHeader.biCompression = BI_RGB;
  return bmi;
}

// BGRA bytes of pixel (x, row) of a 32-bit DIB buffer.
uint32_t At(const std::vector<uint32_t>& dib, int w, int x, int row) { return dib[static_cast<size_t>(row * w + x)] & 0xFFFFFF; }

TEST(Gdi, FillBlitAndReadBackInBothRowOrders) {
  HDC a = CreateCompatibleDC(nullptr);
  HDC b = CreateCompatibleDC(nullptr);
  HBITMAP bmA = CreateCompatibleBitmap(a, 16, 16);
  HBITMAP bmB = CreateCompatibleBitmap(b, 16, 16);
  ASSERT_NE(bmA, nullptr);
  HGDIOBJ oldA = SelectObject(a, bmA);
  SelectObject(b, bmB);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  RECT top{0, 0, 16, 8}, bottom{0, 8, 16, 16};
  FillRect(a, &top, red);
  FillRect(a, &bottom, blue);
  EXPECT_EQ(GetPixel(a, 8, 4), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(a, 8, 12), RGB(0, 0, 255));
  ASSERT_TRUE(BitBlt(b, 0, 0, 16, 16, a, 0, 0, SRCCOPY));

  std::vector<uint32_t> pixels(16 * 16);
  BITMAPINFO bmi = Info32(16, 16);  // bottom-up: the first row is the bottom one
  ASSERT_EQ(GetDIBits(b, bmB, 0, 16, pixels.data(), &bmi, DIB_RGB_COLORS), 16);
  EXPECT_EQ(At(pixels, 16, 8, 2), 0x0000FFu);   // blue, BGRA read as little-endian
  EXPECT_EQ(At(pixels, 16, 8, 13), 0xFF0000u);  // red
  bmi = Info32(16, -16);                        // top-down
  ASSERT_EQ(GetDIBits(b, bmB, 0, 16, pixels.data(), &bmi, DIB_RGB_COLORS), 16);
  EXPECT_EQ(At(pixels, 16, 8, 2), 0xFF0000u);

  // The header-only query.
  BITMAPINFO query{};
  query.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  EXPECT_EQ(GetDIBits(b, bmB, 0, 0, nullptr, &query, DIB_RGB_COLORS), 16);
  EXPECT_EQ(query.bmiHeader.biWidth, 16);
  EXPECT_EQ(query.bmiHeader.biBitCount, 32);

  EXPECT_FALSE(DeleteObject(bmA));  // still selected
  SelectObject(a, oldA);
  EXPECT_TRUE(DeleteObject(bmA));
  EXPECT_FALSE(DeleteObject(bmA));
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
  DeleteObject(red);
  DeleteObject(blue);
  DeleteDC(a);
  DeleteDC(b);
}

TEST(Gdi, StretchDIBitsScalesABottomUpImage) {
  // 2 x 2, bottom-up: the bottom row first (green, white), then the top row (red, blue).
  const uint32_t image[4] = {0x0000FF00, 0x00FFFFFF, 0x00FF0000, 0x000000FF};
  BITMAPINFO bmi = Info32(2, 2);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP target = CreateCompatibleBitmap(dc, 40, 40);
  SelectObject(dc, target);
  ASSERT_EQ(StretchDIBits(dc, 0, 0, 40, 40, 0, 0, 2, 2, image, &bmi, DIB_RGB_COLORS, SRCCOPY), 2);
  struct Probe {
    int x, y;
    COLORREF color;
  };
  for (const Probe& p : {Probe{10, 10, RGB(255, 0, 0)}, Probe{30, 10, RGB(0, 0, 255)}, Probe{10, 30, RGB(0, 255, 0)},
                         Probe{30, 30, RGB(255, 255, 255)}}) {
    EXPECT_EQ(GetPixel(dc, p.x, p.y), p.color) << p.x << "," << p.y;
  }
  BITMAPINFO bad = Info32(0, 2);
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 40, 40, 0, 0, 2, 2, image, &bad, DIB_RGB_COLORS, SRCCOPY), 0);
  EXPECT_EQ(CreateCompatibleBitmap(dc, 1 << 20, 1 << 20), nullptr);  // absurd sizes are refused
  DeleteDC(dc);
  DeleteObject(target);
}

TEST(Gdi, CursorAndIconBitmaps) {
  ICONINFO info;
  ASSERT_TRUE(GetIconInfo(LoadCursorA(nullptr, IDC_ARROW), &info));
  EXPECT_FALSE(info.fIcon);
  EXPECT_EQ(info.hbmColor, nullptr);  // monochrome: AND and XOR masks in one bitmap
  BITMAP bm;
  ASSERT_EQ(GetObjectA(info.hbmMask, sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
  EXPECT_EQ(bm.bmWidth, 32);
  EXPECT_EQ(bm.bmHeight, 64);
  std::vector<uint32_t> mask(32 * 64);
  BITMAPINFO bmi = Info32(32, -64);
  HDC dc = GetDC(nullptr);
  ASSERT_EQ(GetDIBits(dc, info.hbmMask, 0, 64, mask.data(), &bmi, DIB_RGB_COLORS), 64);
  EXPECT_EQ(At(mask, 32, 3, 8), 0u);           // AND clear inside the arrow
  EXPECT_EQ(At(mask, 32, 28, 4), 0xFFFFFFu);   // transparent beside it
  EXPECT_EQ(At(mask, 32, 3, 8 + 32), 0xFFFFFFu);  // XOR: white inside
  ReleaseDC(nullptr, dc);
  DeleteObject(info.hbmMask);

  ASSERT_TRUE(GetIconInfo(LoadIconA(nullptr, IDI_APPLICATION), &info));
  EXPECT_TRUE(info.fIcon);
  ASSERT_NE(info.hbmColor, nullptr);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  EXPECT_FALSE(GetIconInfo(reinterpret_cast<HICON>(0x1234), &info));
}

TEST(Gdi, SystemColoursAreKeptAndAnnounced) {
  HWND hwnd = wintest::MakeWindow(WS_POPUP);
  wintest::ClearRecords();
  COLORREF old = GetSysColor(COLOR_BACKGROUND);
  INT which = COLOR_BACKGROUND;
  COLORREF key = RGB(16, 0, 16);
  ASSERT_TRUE(SetSysColors(1, &which, &key));
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), key);
  wintest::Drain();
  EXPECT_EQ(wintest::MessagesOf(hwnd, {WM_SYSCOLORCHANGE}).size(), 1u);
  INT bad = 99;
  EXPECT_FALSE(SetSysColors(1, &bad, &key));
  SetSysColors(1, &which, &old);
  DestroyWindow(hwnd);
}

TEST(Gdi, BeginPaintValidatesTheWindow) {
  HWND hwnd = wintest::MakeWindow(WS_POPUP | WS_VISIBLE);
  wintest::Drain();
  InvalidateRect(hwnd, nullptr, TRUE);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(ps.rcPaint.right, 320);
  RECT all{0, 0, 320, 240};
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  FillRect(dc, &all, brush);
  EXPECT_EQ(GetPixel(dc, 160, 120), RGB(1, 2, 3));
  EndPaint(hwnd, &ps);
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, hwnd, WM_PAINT, WM_PAINT, PM_NOREMOVE));
  DeleteObject(brush);
  DestroyWindow(hwnd);
}

}  // namespace
