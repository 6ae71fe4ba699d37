// GDI over pixel buffers: objects (bitmaps, DIB sections, brushes), device
// contexts, blits and DIB transfers, painting, system colours, icon bitmaps.
//
// Sections: object table, pixels, objects, DIB transfers, device contexts,
// drawing, painting, system colours, icon bitmaps.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "platform/log.h"
#include "user_internal.h"
#include "win32/errors.h"
#include "win32/gdi.h"
#include "platform/window_host.h"

namespace {

// ---------------------------------------------------------------------------
// Object table
// ---------------------------------------------------------------------------

// Pixels of a bitmap. Ordinary bitmaps are top-down; DIB sections keep the
// layout the caller asked for, since the caller writes into them directly.
struct Bitmap {
  int width = 0;
  int height = 0;
  int bpp = 32;  // 1, 24 or 32
  bool bottomUp = false;
  // Bytes per row including padding, set by MakeBitmap: rows are WORD-aligned for 1 bit and 4-byte
  // aligned for 24 and 32 bits, and bits holds stride * height bytes.
  size_t stride = 0;
  std::vector<uint8_t> bits;
};

// A solid-colour brush. A null brush makes FillRect report success without drawing; stock is set
// only on brushes made by Stock.
struct Brush {
  COLORREF color = 0;
  bool null = false;
  bool stock = false;
};

// A device context. selected names the bitmap that drawing calls write into; defaultBitmap is made
// with the DC and erased when the DC is deleted or released.
struct Dc {
  HBITMAP selected = nullptr;
  HBITMAP defaultBitmap = nullptr;  // 1 x 1 monochrome, as a new memory DC has
  HWND window = nullptr;
  // Only owned DCs accept bitmaps in SelectObject, and ReleaseDC refuses them.
  bool owned = false;  // from CreateCompatibleDC
  // Only SetStretchBltMode reads and writes this.
  int stretchMode = COLORONCOLOR;
};

using GdiObject = std::variant<std::shared_ptr<Bitmap>, Brush>;

// Process-wide state. Entries that touch the maps take mutex first; it is recursive because
// FillRect calls GetSysColor while already holding it.
struct Gdi {
  std::recursive_mutex mutex;
  // Bitmaps and brushes keyed by handle value; DCs live in their own map but take handles from the
  // same counter.
  std::map<uintptr_t, GdiObject> objects;
  std::map<uintptr_t, Dc> dcs;
  // One buffer per window, with the null key used for the desktop; GetDC reuses it while the size
  // matches and EndPaint reads it.
  std::map<HWND, HBITMAP> windowBitmaps;
  // Handles advance by 2 from this base, so they never fall in 1..31, the range FillRect reads as
  // system-colour indices.
  uintptr_t next = 0x00D10000;
  // Stock objects made on first request, indexed by the GetStockObject index 0..17.
  HGDIOBJ stock[18] = {};
  COLORREF sysColors[31] = {};
};

// The state is allocated on the first call and never deleted, and the initialiser copies in the 31
// default system colours.
Gdi& G() {
  static Gdi* g = [] {
    auto* gdi = new Gdi();
    const COLORREF defaults[31] = {
        RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219), RGB(240, 240, 240),
        RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),
        RGB(180, 180, 180), RGB(244, 247, 252), RGB(171, 171, 171), RGB(0, 120, 215),   RGB(255, 255, 255),
        RGB(240, 240, 240), RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(0, 0, 0),
        RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),       RGB(255, 255, 225),
        RGB(0, 0, 0),       RGB(0, 102, 204),   RGB(185, 209, 234), RGB(215, 228, 242), RGB(0, 120, 215),
        RGB(240, 240, 240)};
    std::memcpy(gdi->sysColors, defaults, sizeof(defaults));
    return gdi;
  }();
  return *g;
}

// The counter is not atomic, so callers hold the mutex. The first call returns 0x00D10000 and the
// next returns 0x00D10002.
uintptr_t NewHandle() {
  Gdi& g = G();
  uintptr_t h = g.next;
  g.next += 2;
  return h;
}

// Returns a shared owner, so a bitmap erased from the table stays alive while a caller still holds
// it. Returns null for unknown handles and for brushes.
std::shared_ptr<Bitmap> BitmapOf(HGDIOBJ h) {
  auto it = G().objects.find(reinterpret_cast<uintptr_t>(h));
  if (it == G().objects.end()) return nullptr;
  auto* b = std::get_if<std::shared_ptr<Bitmap>>(&it->second);
  return b ? *b : nullptr;
}

// The pointer refers into the map and is invalid once the entry is erased, so it is used only
// under the lock.
const Brush* BrushOf(HGDIOBJ h) {
  auto it = G().objects.find(reinterpret_cast<uintptr_t>(h));
  return it == G().objects.end() ? nullptr : std::get_if<Brush>(&it->second);
}

Dc* DcOf(HDC hdc) {
  auto it = G().dcs.find(reinterpret_cast<uintptr_t>(hdc));
  return it == G().dcs.end() ? nullptr : &it->second;
}

// A null bm still gets a handle and an entry holding an empty pointer, and BitmapOf then returns
// null for that handle.
HBITMAP AddBitmap(std::shared_ptr<Bitmap> bm) {
  uintptr_t h = NewHandle();
  G().objects[h] = GdiObject(std::move(bm));
  return reinterpret_cast<HBITMAP>(h);
}

// Sizes are bounded so that a bad size cannot ask for gigabytes.
constexpr int kMaxSide = 16384;

// Returns null for sides outside 1..16384 or a depth other than 1, 24 or 32. For w=10, 1 bit gives
// (10+15)/16*2 = 2 bytes per row, 24 bits gives (30+3)&~3 = 32 bytes, and 32 bits gives 40 bytes.
// Pixels start zeroed, which is black.
std::shared_ptr<Bitmap> MakeBitmap(int w, int h, int bpp, bool bottomUp) {
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || (bpp != 1 && bpp != 24 && bpp != 32)) return nullptr;
  auto bm = std::make_shared<Bitmap>();
  bm->width = w;
  bm->height = h;
  bm->bpp = bpp;
  bm->bottomUp = bottomUp;
  if (bpp == 1)
    bm->stride = static_cast<size_t>((w + 15) / 16) * 2;  // WORD-aligned rows
  else
    bm->stride = (static_cast<size_t>(w) * static_cast<size_t>(bpp / 8) + 3) & ~size_t{3};
  bm->bits.assign(bm->stride * static_cast<size_t>(h), 0);
  return bm;
}

// ---------------------------------------------------------------------------
// Pixels (0x00RRGGBB)
// ---------------------------------------------------------------------------

uint8_t* Row(Bitmap& bm, int y) {
  // Maps logical row y (0 is the top) to a storage row. There is no bounds check, so callers keep
  // 0 <= y < height.
  int row = bm.bottomUp ? bm.height - 1 - y : y;
  return bm.bits.data() + bm.stride * static_cast<size_t>(row);
}

uint32_t GetPx(Bitmap& bm, int x, int y) {
  const uint8_t* r = Row(bm, y);
  // 1-bit pixels are packed with the most significant bit first: x=9 reads byte 1 with mask 0x40.
  // A set bit reads as white and a clear bit as black.
  if (bm.bpp == 1) return (r[x / 8] & (0x80 >> (x % 8))) ? 0x00FFFFFFu : 0u;
  const uint8_t* p = r + static_cast<size_t>(x) * static_cast<size_t>(bm.bpp / 8);
  // Storage is in B, G, R order, and the result is 0x00RRGGBB; the fourth byte of a 32-bit pixel
  // is ignored.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
}

void SetPx(Bitmap& bm, int x, int y, uint32_t rgb) {
  uint8_t* r = Row(bm, y);
  if (bm.bpp == 1) {
    // The bit is set (white) when the channel sum reaches 384, i.e. an average of at least 128.
    // 0x808080 sums to 384 and becomes white; 0x7F7F7F sums to 381 and becomes black.
    uint32_t lum = ((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF);
    uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
    if (lum >= 3 * 128)
      r[x / 8] |= bit;
    else
      r[x / 8] &= static_cast<uint8_t>(~bit);
    return;
  }
  uint8_t* p = r + static_cast<size_t>(x) * static_cast<size_t>(bm.bpp / 8);
  p[0] = static_cast<uint8_t>(rgb);
  p[1] = static_cast<uint8_t>(rgb >> 8);
  p[2] = static_cast<uint8_t>(rgb >> 16);
  if (bm.bpp == 32) p[3] = 0;
}

// COLORREF keeps red in the low byte, so the channels are swapped: RGB(1,2,3) is 0x030201 and
// becomes 0x010203.
uint32_t FromColorRef(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
COLORREF ToColorRef(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// The bitmap a DC draws into (a window DC's buffer follows the window size).
std::shared_ptr<Bitmap> Target(HDC hdc) {
  // Null for an unknown DC, or when the selected handle no longer names a bitmap in the table.
  Dc* dc = DcOf(hdc);
  if (!dc) return nullptr;
  return BitmapOf(dc->selected);
}

// A DIB described by a BITMAPINFO, read in place.
struct DibView {
  // Points at caller memory without copying it. Get reads at the coordinates it is given, so
  // callers keep them within width x height.
  int width = 0, height = 0, bpp = 0;
  bool bottomUp = true;
  size_t stride = 0;
  const uint8_t* bits = nullptr;
  const RGBQUAD* palette = nullptr;
  bool Valid() const { return bits && width > 0 && height > 0 && (bpp == 1 || bpp == 24 || bpp == 32); }
  uint32_t Get(int x, int y) const {
    const uint8_t* r = bits + stride * static_cast<size_t>(bottomUp ? height - 1 - y : y);
    if (bpp == 1) {
      int index = (r[x / 8] & (0x80 >> (x % 8))) ? 1 : 0;
      // For 1-bit DIBs the pixel is an index into the two palette entries.
      if (palette) return (palette[index].rgbRed << 16) | (palette[index].rgbGreen << 8) | palette[index].rgbBlue;
      return index ? 0x00FFFFFFu : 0u;
    }
    const uint8_t* p = r + static_cast<size_t>(x) * static_cast<size_t>(bpp / 8);
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
  }
};

bool ReadDibHeader(const BITMAPINFO* bmi, DibView& v) {
  // Accepts only BI_RGB headers. A positive biHeight means bottom-up and a negative one top-down.
  // Rows round up to 32 bits: width 10 at 24 bpp gives (240+31)/32*4 = 32 bytes. bits stays null
  // for the caller to attach.
  if (!bmi || bmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) return false;
  const BITMAPINFOHEADER& h = bmi->bmiHeader;
  if (h.biCompression != BI_RGB || h.biWidth <= 0 || h.biWidth > kMaxSide || h.biHeight == 0 ||
      h.biHeight > kMaxSide || h.biHeight < -kMaxSide)
    return false;
  v.width = h.biWidth;
  v.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  v.bottomUp = h.biHeight > 0;
  v.bpp = h.biBitCount;
  v.stride = ((static_cast<size_t>(v.width) * static_cast<size_t>(v.bpp) + 31) / 32) * 4;
  // The palette for 1-bit DIBs follows the header at bmiColors.
  if (v.bpp == 1) v.palette = bmi->bmiColors;
  return v.bpp == 1 || v.bpp == 24 || v.bpp == 32;
}

// Nearest-neighbour scaling: destination step j reads source row ys + j*hs/ah, computed in 64
// bits. With wd=4, ws=2 and xs=0 the source columns are 0, 0, 1, 1. A negative wd or hd walks left
// or up from xd or yd, which mirrors the image. Pixels outside either bitmap are skipped, not
// clamped.
void Stretch(Bitmap& dst, int xd, int yd, int wd, int hd, const std::function<uint32_t(int, int)>& src, int xs, int ys,
             int ws, int hs, int srcW, int srcH) {
  if (wd == 0 || hd == 0 || ws == 0 || hs == 0) return;
  int aw = wd < 0 ? -wd : wd, ah = hd < 0 ? -hd : hd;
  for (int j = 0; j < ah; ++j) {
    int y = yd + (hd < 0 ? -j : j);
    if (y < 0 || y >= dst.height) continue;
    int sy = ys + static_cast<int>((static_cast<long long>(j) * hs) / ah);
    if (sy < 0 || sy >= srcH) continue;
    for (int i = 0; i < aw; ++i) {
      int x = xd + (wd < 0 ? -i : i);
      if (x < 0 || x >= dst.width) continue;
      int sx = xs + static_cast<int>((static_cast<long long>(i) * ws) / aw);
      if (sx < 0 || sx >= srcW) continue;
      SetPx(dst, x, y, src(sx, sy));
    }
  }
}

// Caller holds the mutex and has checked 0 <= i < 18. Each index is created once and cached, so
// repeated calls return the same handle.
HGDIOBJ Stock(int i) {
  Gdi& g = G();
  if (!g.stock[i]) {
    uintptr_t h = NewHandle();
    Brush b;
    b.stock = true;
    switch (i) {
      case WHITE_BRUSH: b.color = RGB(255, 255, 255); break;
      case LTGRAY_BRUSH: b.color = RGB(192, 192, 192); break;
      case GRAY_BRUSH: b.color = RGB(128, 128, 128); break;
      case DKGRAY_BRUSH: b.color = RGB(64, 64, 64); break;
      case BLACK_BRUSH: b.color = RGB(0, 0, 0); break;
      case NULL_BRUSH: b.null = true; break;
      default: break;  // pens and fonts: a handle without drawing behaviour
    }
    g.objects[h] = GdiObject(b);
    g.stock[i] = reinterpret_cast<HGDIOBJ>(h);
  }
  return g.stock[i];
}

bool IsStock(HGDIOBJ h) {
  for (HGDIOBJ s : G().stock) {
    // Empty slots are skipped, so a null handle never matches.
    if (s && s == h) return true;
  }
  return false;
}

// Caller holds the lock. Each DC gets its own 1x1 1-bit bitmap selected at first, so drawing on a
// fresh memory DC lands there.
HDC NewDc(HWND window, bool owned) {
  uintptr_t h = NewHandle();
  Dc dc;
  dc.window = window;
  dc.owned = owned;
  dc.defaultBitmap = AddBitmap(MakeBitmap(1, 1, 1, false));
  dc.selected = dc.defaultBitmap;
  G().dcs[h] = dc;
  return reinterpret_cast<HDC>(h);
}

}  // namespace

// ---------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------

HGDIOBJ GetStockObject(int i) {
  if (i < 0 || i >= 18) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  return Stock(i);
}

HBRUSH CreateSolidBrush(COLORREF color) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  uintptr_t h = NewHandle();
  Brush b;
  // Only the RGB bytes are kept; the high byte is dropped.
  b.color = color & 0x00FFFFFF;
  G().objects[h] = GdiObject(b);
  return reinterpret_cast<HBRUSH>(h);
}

HBRUSH GetSysColorBrush(int nIndex) {
  if (nIndex < 0 || nIndex >= 31) return nullptr;
  // Each call makes a new brush with the colour current at that moment; a later SetSysColors does
  // not change it.
  return CreateSolidBrush(GetSysColor(nIndex));
}

BOOL DeleteObject(HGDIOBJ ho) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  // Stock objects report success and stay in the table.
  if (IsStock(ho)) return TRUE;
  for (const auto& [h, dc] : G().dcs) {
    // Deletion fails while any DC has the handle selected, unless it is that DC's own default
    // bitmap.
    if (dc.selected == ho && dc.selected != dc.defaultBitmap) return FALSE;  // still selected
  }
  // DC handles and unknown handles are not in objects, so nothing is erased and the call returns
  // FALSE.
  return G().objects.erase(reinterpret_cast<uintptr_t>(ho)) ? TRUE : FALSE;
}

int GetObjectA(HANDLE h, int c, LPVOID pv) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  if (auto bm = BitmapOf(h)) {
    // A null pv asks for the size needed; a buffer smaller than the structure makes the call
    // return 0.
    if (!pv) return sizeof(BITMAP);
    if (c < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP out{};
    out.bmWidth = bm->width;
    out.bmHeight = bm->height;
    // Reports the padded row width, not width * bytes per pixel.
    out.bmWidthBytes = static_cast<LONG>(bm->stride);
    out.bmPlanes = 1;
    out.bmBitsPixel = static_cast<WORD>(bm->bpp);
    std::memcpy(pv, &out, sizeof(out));
    return sizeof(BITMAP);
  }
  if (const Brush* b = BrushOf(h)) {
    if (!pv) return sizeof(LOGBRUSH);
    if (c < static_cast<int>(sizeof(LOGBRUSH))) return 0;
    LOGBRUSH out{b->null ? static_cast<UINT>(BS_NULL) : static_cast<UINT>(BS_SOLID), b->color, 0};
    std::memcpy(pv, &out, sizeof(out));
    return sizeof(LOGBRUSH);
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits) {
  // 24-bit requests are turned away here, although MakeBitmap can make them.
  if (nPlanes != 1 || (nBitCount != 1 && nBitCount != 32)) {
    platform::LogOnce("gdi-bitmap-format", "gdi: only 1- and 32-bit bitmaps are made");
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  auto bm = MakeBitmap(nWidth, nHeight, static_cast<int>(nBitCount), false);
  if (!bm) return nullptr;
  // lpBits must supply stride * height bytes, top row first, in the padding MakeBitmap uses.
  if (lpBits) std::memcpy(bm->bits.data(), lpBits, bm->bits.size());
  return AddBitmap(bm);
}

HBITMAP CreateCompatibleBitmap(HDC, int cx, int cy) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  // The DC is ignored; the bitmap is always 32-bit.
  auto bm = MakeBitmap(cx, cy, 32, false);
  return bm ? AddBitmap(bm) : nullptr;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection, DWORD) {
  // The output pointer is cleared first so it is null on every failure.
  if (ppvBits) *ppvBits = nullptr;
  DibView v;
  if (usage != DIB_RGB_COLORS || hSection || !ReadDibHeader(pbmi, v) || v.bpp == 1) {
    platform::LogOnce("gdi-dib-section", "gdi: only 24- and 32-bit DIB sections in memory are made");
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  auto bm = MakeBitmap(v.width, v.height, v.bpp, v.bottomUp);
  if (!bm) return nullptr;
  // The pointer aims into the bitmap's own vector, which is never resized, so it stays valid while
  // the bitmap lives.
  if (ppvBits) *ppvBits = bm->bits.data();
  return AddBitmap(bm);
}

int GetDIBits(HDC, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi, UINT usage) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  auto bm = BitmapOf(hbm);
  if (!bm || !lpbmi || lpbmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS) return 0;
  BITMAPINFOHEADER& h = lpbmi->bmiHeader;
  // Query mode: with no buffer and biBitCount 0, only the header is filled in.
  if (!lpvBits && h.biBitCount == 0) {
    h.biWidth = bm->width;
    h.biHeight = bm->height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bm->bpp == 1 ? 1 : 32);
    h.biCompression = BI_RGB;
    // For width 10 at 32 bits a row is (320+31)/32*4 = 40 bytes, and that is multiplied by the
    // height.
    h.biSizeImage = static_cast<DWORD>(((static_cast<size_t>(bm->width) * h.biBitCount + 31) / 32) * 4 *
                                       static_cast<size_t>(bm->height));
    return bm->height;
  }
  // The copy mode needs a 24- or 32-bit BI_RGB header whose width equals the bitmap's.
  if (h.biCompression != BI_RGB || (h.biBitCount != 32 && h.biBitCount != 24) || h.biWidth != bm->width) return 0;
  if (!lpvBits) return 0;
  bool bottomUp = h.biHeight > 0;
  size_t stride = ((static_cast<size_t>(bm->width) * h.biBitCount + 31) / 32) * 4;
  auto* out = static_cast<uint8_t*>(lpvBits);
  UINT copied = 0;
  // DIB row i counts from the bottom for a bottom-up DIB.
  for (UINT i = start; i < start + cLines && i < static_cast<UINT>(bm->height); ++i) {
    // For height 4 and a bottom-up DIB, i=0 reads bitmap row 3, the bottom row.
    int y = bottomUp ? bm->height - 1 - static_cast<int>(i) : static_cast<int>(i);
    // Output rows start at the buffer base, so the first requested line is written first.
    uint8_t* row = out + stride * (i - start);
    for (int x = 0; x < bm->width; ++x) {
      uint32_t px = GetPx(*bm, x, y);
      uint8_t* p = row + static_cast<size_t>(x) * (h.biBitCount / 8);
      p[0] = static_cast<uint8_t>(px);
      p[1] = static_cast<uint8_t>(px >> 8);
      p[2] = static_cast<uint8_t>(px >> 16);
      if (h.biBitCount == 32) p[3] = 0;
    }
    ++copied;
  }
  return static_cast<int>(copied);
}

int SetDIBits(HDC, HBITMAP hbm, UINT start, UINT cLines, const void* lpBits, const BITMAPINFO* lpbmi, UINT ColorUse) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  auto bm = BitmapOf(hbm);
  DibView v;
  if (!bm || !lpBits || ColorUse != DIB_RGB_COLORS || !ReadDibHeader(lpbmi, v) || v.width != bm->width) return 0;
  v.bits = static_cast<const uint8_t*>(lpBits);
  UINT copied = 0;
  // Stops at the shorter of the DIB height and the bitmap height.
  for (UINT i = start; i < start + cLines && i < static_cast<UINT>(std::min(v.height, bm->height)); ++i) {
    // Row i of the caller's lines, counted as the DIB counts them.
    int dibRow = static_cast<int>(i - start);
    int y = v.bottomUp ? bm->height - 1 - static_cast<int>(i) : static_cast<int>(i);
    // A one-row view makes Get read row dibRow directly, without applying the DIB's own bottom-up
    // flip a second time.
    DibView line = v;
    line.height = 1;
    line.bottomUp = false;
    line.bits = v.bits + v.stride * static_cast<size_t>(dibRow);
    // SetPx converts the depth, so writing into a 1-bit bitmap applies the brightness threshold.
    for (int x = 0; x < bm->width; ++x) SetPx(*bm, x, y, line.Get(x, 0));
    ++copied;
  }
  return static_cast<int>(copied);
}

// ---------------------------------------------------------------------------
// Device contexts
// ---------------------------------------------------------------------------

HDC CreateCompatibleDC(HDC) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  return NewDc(nullptr, true);
}

BOOL DeleteDC(HDC hdc) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  Dc* dc = DcOf(hdc);
  if (!dc) return FALSE;
  // Only the DC's own default bitmap is erased; a bitmap selected into it stays in the table.
  G().objects.erase(reinterpret_cast<uintptr_t>(dc->defaultBitmap));
  G().dcs.erase(reinterpret_cast<uintptr_t>(hdc));
  return TRUE;
}

HDC GetDC(HWND hWnd) {
  RECT rc{0, 0, 0, 0};
  if (hWnd) {
    if (!GetClientRect(hWnd, &rc)) return nullptr;
  } else {
    // With no window, the buffer takes the size of the desktop window's rectangle.
    GetWindowRect(GetDesktopWindow(), &rc);
  }
  // An empty or inverted rectangle still yields a 1x1 buffer.
  int w = std::max<int>(1, rc.right - rc.left), h = std::max<int>(1, rc.bottom - rc.top);
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  HDC hdc = NewDc(hWnd, false);
  // The window's buffer lives as long as the window's size stays the same.
  HBITMAP& buffer = G().windowBitmaps[hWnd];
  // operator[] adds an empty entry on first use, so a new window starts with no buffer.
  auto bm = BitmapOf(buffer);
  if (!bm || bm->width != w || bm->height != h) {
    // The old buffer leaves the table, so any DC still holding its handle resolves to no target.
    if (buffer) G().objects.erase(reinterpret_cast<uintptr_t>(buffer));
    buffer = AddBitmap(MakeBitmap(w, h, 32, false));
  }
  // Every DC of a window selects the same buffer, so they all draw into one bitmap.
  DcOf(hdc)->selected = buffer;
  if (hWnd) platform::LogOnce("gdi-window-dc", "gdi: drawing on windows stays in memory; it is not shown");
  return hdc;
}

HDC GetWindowDC(HWND hWnd) { return GetDC(hWnd); }

int ReleaseDC(HWND, HDC hDC) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  Dc* dc = DcOf(hDC);
  // Memory DCs are refused here and are removed only by DeleteDC.
  if (!dc || dc->owned) return 0;
  G().objects.erase(reinterpret_cast<uintptr_t>(dc->defaultBitmap));
  G().dcs.erase(reinterpret_cast<uintptr_t>(hDC));
  return 1;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  Dc* dc = DcOf(hdc);
  if (!dc) return nullptr;
  if (BitmapOf(h)) {
    if (!dc->owned) return HGDI_ERROR;  // only memory DCs take bitmaps
    HGDIOBJ old = dc->selected;
    // Returns the previous selection, which may be the DC's default bitmap.
    dc->selected = static_cast<HBITMAP>(h);
    return old;
  }
  // Brushes are not stored in the DC; the caller gets a stock brush back as the old object.
  if (BrushOf(h)) return Stock(WHITE_BRUSH);  // brushes are passed to FillRect instead
  return h ? Stock(BLACK_PEN) : nullptr;
}

int GetDeviceCaps(HDC, int index) {
  RECT rc{0, 0, 1024, 768};
  // The 1024 x 768 values remain only if GetWindowRect leaves rc unwritten.
  GetWindowRect(GetDesktopWindow(), &rc);
  switch (index) {
    case HORZRES: return rc.right - rc.left;
    case VERTRES: return rc.bottom - rc.top;
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case VREFRESH: return 60;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  auto bm = Target(hDC);
  uintptr_t value = reinterpret_cast<uintptr_t>(hbr);
  COLORREF color;
  if (value >= 1 && value <= 31) {
    color = GetSysColor(static_cast<int>(value - 1));  // COLOR_* + 1, as classes use it
  } else if (const Brush* b = BrushOf(hbr)) {
    // A null brush returns success before the DC is even checked.
    if (b->null) return 1;
    color = b->color;
  } else {
    return 0;
  }
  if (!bm || !lprc) return 0;
  uint32_t rgb = FromColorRef(color);
  // Clipped to the bitmap, with right and bottom exclusive: rect {-5,0,3,2} fills x 0..2 and y
  // 0..1.
  for (int y = std::max<int>(0, lprc->top); y < std::min<int>(bm->height, lprc->bottom); ++y)
    for (int x = std::max<int>(0, lprc->left); x < std::min<int>(bm->width, lprc->right); ++x) SetPx(*bm, x, y, rgb);
  return 1;
}

BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc, int wSrc,
                int hSrc, DWORD rop) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  auto dst = Target(hdcDest);
  if (!dst) return FALSE;
  if (rop == BLACKNESS || rop == WHITENESS) {
    uint32_t rgb = rop == BLACKNESS ? 0 : 0xFFFFFF;
    // A 1x1 source whose reader always returns the fill colour lets Stretch cover the destination
    // rectangle.
    Stretch(*dst, xDest, yDest, wDest, hDest, [&](int, int) { return rgb; }, 0, 0, 1, 1, 1, 1);
    return TRUE;
  }
  if (rop != SRCCOPY) {
    platform::LogOnce("gdi-rop", "gdi: only SRCCOPY, BLACKNESS and WHITENESS blits are done");
    return FALSE;
  }
  auto src = Target(hdcSrc);
  if (!src) return FALSE;
  Bitmap copy = *src;  // the source may be the destination
  Stretch(*dst, xDest, yDest, wDest, hDest, [&](int x, int y) { return GetPx(copy, x, y); }, xSrc, ySrc, wSrc, hSrc,
          copy.width, copy.height);
  return TRUE;
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  // Source and destination sizes match, so Stretch maps pixels one to one.
  return StretchBlt(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx, cy, rop);
}

int StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc, int ySrc, int SrcWidth,
                  int SrcHeight, const void* lpBits, const BITMAPINFO* lpbmi, UINT iUsage, DWORD rop) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  auto dst = Target(hdc);
  DibView v;
  if (!dst || !lpBits || iUsage != DIB_RGB_COLORS || rop != SRCCOPY || !ReadDibHeader(lpbmi, v)) return 0;
  v.bits = static_cast<const uint8_t*>(lpBits);
  // The source rectangle of a bottom-up DIB is measured from its bottom row.
  int top = v.bottomUp ? v.height - ySrc - SrcHeight : ySrc;
  Stretch(*dst, xDest, yDest, DestWidth, DestHeight, [&](int x, int y) { return v.Get(x, y); }, xSrc, top, SrcWidth,
          SrcHeight, v.width, v.height);
  // Reports SrcHeight whether or not any pixels fell inside the destination.
  return SrcHeight;
}

int SetStretchBltMode(HDC hdc, int mode) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  Dc* dc = DcOf(hdc);
  if (!dc) return 0;
  int old = dc->stretchMode;
  dc->stretchMode = mode;
  return old;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  auto bm = Target(hdc);
  if (!bm || x < 0 || y < 0 || x >= bm->width || y >= bm->height) return CLR_INVALID;
  return ToColorRef(GetPx(*bm, x, y));
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  auto bm = Target(hdc);
  if (!bm || x < 0 || y < 0 || x >= bm->width || y >= bm->height) return CLR_INVALID;
  SetPx(*bm, x, y, FromColorRef(color));
  // Returns the colour actually stored, so a 1-bit target reports black or white.
  return ToColorRef(GetPx(*bm, x, y));
}

// ---------------------------------------------------------------------------
// Painting
// ---------------------------------------------------------------------------

HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
  if (!lpPaint) return nullptr;
  std::memset(lpPaint, 0, sizeof(*lpPaint));
  RECT rc{};
  BOOL erase = FALSE;
  {
    platform::user::WindowPtr w = platform::user::Find(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    std::lock_guard<std::recursive_mutex> lock(platform::user::TableMutex());
    // The erase flag is read under the window table's own lock.
    erase = w->erase ? TRUE : FALSE;
  }
  GetClientRect(hWnd, &rc);
  HDC hdc = GetDC(hWnd);
  // The window is validated before WM_ERASEBKGND is sent.
  ValidateRect(hWnd, nullptr);
  // fErase is TRUE when the handler returned zero, i.e. the background still needs erasing.
  if (erase) lpPaint->fErase = SendMessageA(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0) ? FALSE : TRUE;
  lpPaint->hdc = hdc;
  // The paint rectangle is always the whole client area.
  lpPaint->rcPaint = rc;
  return hdc;
}

namespace {
// Atomic so that SetPaintPresenter can swap it while EndPaint is reading it.
std::atomic<platform::PaintPresenter> g_paintPresenter{nullptr};
}  // namespace

platform::PaintPresenter platform::SetPaintPresenter(PaintPresenter presenter) {
  return g_paintPresenter.exchange(presenter);
}

BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
  if (!lpPaint) return FALSE;
  // Only the DC is released; the window's buffer stays in windowBitmaps.
  ReleaseDC(hWnd, lpPaint->hdc);
  if (platform::PaintPresenter presenter = g_paintPresenter.load()) {
    // A copy, so that the presenter runs without the GDI lock.
    std::shared_ptr<Bitmap> copy;
    {
      std::lock_guard<std::recursive_mutex> lock(G().mutex);
      auto it = G().windowBitmaps.find(hWnd);
      auto bm = it == G().windowBitmaps.end() ? nullptr : BitmapOf(it->second);
      // Only 32-bit top-down buffers are passed on, which is the layout GetDC creates.
      if (bm && bm->bpp == 32 && !bm->bottomUp) copy = std::make_shared<Bitmap>(*bm);
    }
    if (copy) presenter(hWnd, copy->bits.data(), copy->width, copy->height, copy->stride);
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// System colours
// ---------------------------------------------------------------------------

DWORD GetSysColor(int nIndex) {
  if (nIndex < 0 || nIndex >= 31) return 0;
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  return G().sysColors[nIndex];
}

BOOL SetSysColors(int cElements, const INT* lpaElements, const COLORREF* lpaRgbValues) {
  if (cElements <= 0 || !lpaElements || !lpaRgbValues) return FALSE;
  {
    std::lock_guard<std::recursive_mutex> lock(G().mutex);
    for (int i = 0; i < cElements; ++i) {
      // Every index is checked before any is written, so one bad index leaves all colours
      // unchanged.
      if (lpaElements[i] < 0 || lpaElements[i] >= 31) return FALSE;
    }
    for (int i = 0; i < cElements; ++i) G().sysColors[lpaElements[i]] = lpaRgbValues[i] & 0x00FFFFFF;
  }
  // Notifications go out after the GDI lock is released.
  for (HWND h : platform::user::TopLevelWindows()) platform::user::SendNotify(h, WM_SYSCOLORCHANGE, 0, 0);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Icon bitmaps
// ---------------------------------------------------------------------------

BOOL GetIconInfo(HICON hIcon, PICONINFO info) {
  if (!info) return FALSE;
  bool cursor = false;
  if (!platform::user::IconHandleKind(hIcon, cursor)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> lock(G().mutex);
  std::memset(info, 0, sizeof(*info));
  info->fIcon = cursor ? FALSE : TRUE;
  if (cursor) {
    // The arrow: a monochrome 32 x 32 cursor, AND mask above the XOR mask.
    auto mask = MakeBitmap(32, 64, 1, false);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        // The head is a triangle: row 5 covers x 0..5, and it stops after row 12.
        bool head = y < 13 && x <= y;
        // The stem slants one column every two rows: row 13 covers x 3..5 and row 15 covers x
        // 4..6.
        bool stem = y >= 13 && y < 19 && x >= 3 + (y - 13) / 2 && x <= 5 + (y - 13) / 2;
        bool inside = head || stem;
        bool edge = inside && (x == 0 || (head && (x == y || y == 12)));
        SetPx(*mask, x, y, inside ? 0 : 0xFFFFFF);            // AND: 0 where the arrow is
        SetPx(*mask, x, y + 32, inside && !edge ? 0xFFFFFF : 0);  // XOR: white inside, black edge
      }
    info->xHotspot = 0;
    info->yHotspot = 0;
    // A cursor has only a mask; hbmColor stays null from the memset.
    info->hbmMask = AddBitmap(mask);
    return TRUE;
  }
  // An icon: an opaque 32 x 32 square in the window colour with a dark frame.
  auto color = MakeBitmap(32, 32, 32, false);
  auto mask = MakeBitmap(32, 32, 1, false);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      bool frame = x < 2 || y < 2 || x > 29 || y > 29;
      // Colours are in 0x00RRGGBB form.
      SetPx(*color, x, y, frame ? 0x202020 : 0xC06020);
      // A mask of all zeros makes every pixel opaque.
      SetPx(*mask, x, y, 0);
    }
  info->xHotspot = 16;
  info->yHotspot = 16;
  info->hbmColor = AddBitmap(color);
  info->hbmMask = AddBitmap(mask);
  return TRUE;
}
