// Pictures decoded from a stream over global memory and drawn stretched into
// device contexts; the pixels a window painted handed to the presenter.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <vector>

#include <olectl.h>
#include <windows.h>

#include "platform/window_host.h"

namespace {

// A 64 x 32 JPEG: red left half over green, blue right half over white
// (top row first).
std::vector<uint8_t> QuadrantJpeg() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 32);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) {
      guchar* p = pixels + y * stride + x * 3;
      bool left = x < 32, top = y < 16;
      uint32_t rgb = top ? (left ? 0xFF0000 : 0x0000FF) : (left ? 0x00FF00 : 0xFFFFFF);
      p[0] = static_cast<guchar>(rgb >> 16);
      p[1] = static_cast<guchar>(rgb >> 8);
      p[2] = static_cast<guchar>(rgb);
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "95", nullptr));
  std::vector<uint8_t> bytes(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

IPicture* Load(const std::vector<uint8_t>& bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  IStream* stream = nullptr;
  EXPECT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
  IPicture* picture = nullptr;
  HRESULT hr = OleLoadPicture(stream, static_cast<LONG>(bytes.size()), FALSE, IID_IPicture,
                              reinterpret_cast<void**>(&picture));
  stream->Release();  // frees the block
  return SUCCEEDED(hr) ? picture : nullptr;
}

bool Near(COLORREF got, COLORREF want) {
  auto d = [](int a, int b) { return a > b ? a - b : b - a; };
  return d(GetRValue(got), GetRValue(want)) < 24 && d(GetGValue(got), GetGValue(want)) < 24 &&
         d(GetBValue(got), GetBValue(want)) < 24;
}

TEST(Picture, DecodesAndDrawsUprightAndStretched) {
  IPicture* picture = Load(QuadrantJpeg());
  ASSERT_NE(picture, nullptr);
  OLE_XSIZE_HIMETRIC width = 0;
  OLE_YSIZE_HIMETRIC height = 0;
  picture->get_Width(&width);
  picture->get_Height(&height);
  EXPECT_EQ(width, 1693);  // 64 px at 96 dpi
  EXPECT_EQ(height, 847);  // 32 px
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 200, 100);
  SelectObject(dc, bitmap);
  // The whole picture, source given bottom-up as the platform expects.
  ASSERT_EQ(picture->Render(dc, 0, 0, 200, 100, 0, height, width, -height, nullptr), S_OK);
  EXPECT_TRUE(Near(GetPixel(dc, 50, 25), RGB(255, 0, 0)));
  EXPECT_TRUE(Near(GetPixel(dc, 150, 25), RGB(0, 0, 255)));
  EXPECT_TRUE(Near(GetPixel(dc, 50, 75), RGB(0, 255, 0)));
  EXPECT_TRUE(Near(GetPixel(dc, 150, 75), RGB(255, 255, 255)));
  // The lower right quarter alone (bottom-up source from its top edge).
  ASSERT_EQ(picture->Render(dc, 0, 0, 200, 100, width / 2, height / 2, width / 2, -height / 2, nullptr), S_OK);
  EXPECT_TRUE(Near(GetPixel(dc, 100, 50), RGB(255, 255, 255)));
  picture->Release();
  DeleteDC(dc);
  DeleteObject(bitmap);
}

TEST(Picture, BytesThatAreNoPictureAreRefused) {
  std::vector<uint8_t> bytes = QuadrantJpeg();
  bytes.resize(40);
  EXPECT_EQ(Load(bytes), nullptr);
  EXPECT_EQ(Load(std::vector<uint8_t>{'n', 'o', 'p', 'e'}), nullptr);
}

std::vector<std::pair<HWND, COLORREF>> g_presented;
void Present(HWND hwnd, const void* bits, int width, int height, size_t stride) {
  const auto* p = static_cast<const uint8_t*>(bits) + static_cast<size_t>(height / 2) * stride + static_cast<size_t>(width / 2) * 4;
  g_presented.push_back({hwnd, RGB(p[2], p[1], p[0])});
}

LRESULT CALLBACK Painter(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    HBRUSH brush = CreateSolidBrush(RGB(10, 200, 30));
    FillRect(dc, &ps.rcPaint, brush);
    DeleteObject(brush);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST(Picture, PaintedPixelsReachThePresenter) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Painter;
  wc.lpszClassName = "PresenterTest";
  ASSERT_TRUE(RegisterClassA(&wc));
  HWND hwnd = CreateWindowExA(0, "PresenterTest", "", WS_POPUP | WS_VISIBLE, 0, 0, 40, 30, nullptr, nullptr, nullptr,
                              nullptr);
  auto old = platform::SetPaintPresenter(Present);
  InvalidateRect(hwnd, nullptr, TRUE);
  UpdateWindow(hwnd);
  platform::SetPaintPresenter(old);
  ASSERT_EQ(g_presented.size(), 1u);
  EXPECT_EQ(g_presented[0].first, hwnd);
  EXPECT_EQ(g_presented[0].second, RGB(10, 200, 30));
  DestroyWindow(hwnd);
}

}  // namespace
