// Streams over global memory and pictures decoded by GdkPixbuf (no display
// needed), drawn into device contexts through StretchDIBits.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "olectl.h"
#include "platform/log.h"

namespace {

// An IStream that reads and seeks over one global memory block; the size is taken with GlobalSize
// on each Read and Seek rather than stored. It starts with one reference, owned by its creator,
// and its destructor is private so only Release ends it, freeing the block when deleteOnRelease
// was set.
class CGlobalStream : public IStream {
 public:
  CGlobalStream(HGLOBAL block, bool deleteOnRelease) : m_hBlock(block), m_bDelete(deleteOnRelease) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IStream || riid == IID_ISequentialStream) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nRef; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --m_nRef;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return E_POINTER;
    size_t size = GlobalSize(m_hBlock);
    // A position at or past the end reads nothing. For a 100-byte block at position 90, a 20-byte
    // read copies 10 bytes and returns S_FALSE for the short count.
    size_t n = m_nPosition >= size ? 0 : std::min<size_t>(cb, size - m_nPosition);
    if (n) {
      auto* data = static_cast<const uint8_t*>(GlobalLock(m_hBlock));
      if (!data) return E_FAIL;
      std::memcpy(pv, data + m_nPosition, n);
      GlobalUnlock(m_hBlock);
      m_nPosition += n;
    }
    if (pcbRead) *pcbRead = static_cast<ULONG>(n);
    return n == cb ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    return STG_E_INVALIDFUNCTION;  // the loader only reads
  }
  HRESULT STDMETHODCALLTYPE Seek(LONGLONG move, DWORD origin, ULONGLONG* newPosition) override {
    // An unknown origin or a result before the start is refused; a position past the end is kept,
    // and reads there return nothing.
    LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                    : origin == STREAM_SEEK_CUR ? static_cast<LONGLONG>(m_nPosition)
                    : origin == STREAM_SEEK_END ? static_cast<LONGLONG>(GlobalSize(m_hBlock))
                                                : -1;
    if (base < 0 || base + move < 0) return STG_E_INVALIDFUNCTION;
    m_nPosition = static_cast<size_t>(base + move);
    if (newPosition) *newPosition = m_nPosition;
    return S_OK;
  }

 private:
  ~CGlobalStream() override {
    if (m_bDelete && m_hBlock) GlobalFree(m_hBlock);
  }
  std::atomic<ULONG> m_nRef{1};
  HGLOBAL m_hBlock;
  bool m_bDelete;
  size_t m_nPosition = 0;
};

// HIMETRIC per pixel at 96 pixels per inch: 2540 / 96.
LONG PixelsToHimetric(int pixels) { return static_cast<LONG>((static_cast<long long>(pixels) * 2540 + 48) / 96); }

// An IPicture over decoded pixels held as 32-bit BGRA rows, top row first; sizes are reported in
// HIMETRIC from the pixel counts at 96 per inch, and drawing goes through StretchDIBits. Like the
// stream, it starts with one reference and only Release deletes it.
class CPicture : public IPicture {
 public:
  CPicture(int width, int height, std::vector<uint8_t> bgra)
      : m_nWidth(width), m_nHeight(height), m_Pixels(std::move(bgra)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPicture) {
      *ppv = static_cast<IPicture*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nRef; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --m_nRef;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE get_Handle(OLE_HANDLE* pHandle) override {
    if (!pHandle) return E_POINTER;
    *pHandle = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Type(SHORT* pType) override {
    if (!pType) return E_POINTER;
    *pType = PICTYPE_BITMAP;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Width(OLE_XSIZE_HIMETRIC* pWidth) override {
    if (!pWidth) return E_POINTER;
    *pWidth = PixelsToHimetric(m_nWidth);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Height(OLE_YSIZE_HIMETRIC* pHeight) override {
    if (!pHeight) return E_POINTER;
    *pHeight = PixelsToHimetric(m_nHeight);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Render(HDC hDC, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc,
                                   OLE_YPOS_HIMETRIC ySrc, OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc,
                                   const RECT*) override {
    if (!hDC || cx == 0 || cy == 0 || cxSrc == 0 || cySrc == 0) return E_INVALIDARG;
    // Source coordinates are HIMETRIC with y counted from the bottom; column and row turn them
    // into pixels with rounding. For a 100 by 100 picture (2646 HIMETRIC each way), the usual ySrc
    // 2646 with cySrc -2646 gives top row(2646)=0 and bottom row(0)=100, drawing the picture
    // upright.
    LONG himetricWidth = PixelsToHimetric(m_nWidth), himetricHeight = PixelsToHimetric(m_nHeight);
    auto column = [&](LONG h) { return static_cast<int>((static_cast<long long>(h) * m_nWidth + himetricWidth / 2) / himetricWidth); };
    // y counts upwards from the bottom row.
    auto row = [&](LONG h) {
      return m_nHeight - static_cast<int>((static_cast<long long>(h) * m_nHeight + himetricHeight / 2) / himetricHeight);
    };
    int left = column(xSrc), right = column(xSrc + cxSrc);
    int top = row(ySrc), bottom = row(ySrc + cySrc);
    // A source running the other way mirrors the picture.
    if (right < left) {
      std::swap(left, right);
      x += cx;
      cx = -cx;
    }
    if (bottom < top) {
      std::swap(top, bottom);
      y += cy;
      cy = -cy;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = m_nWidth;
    info.bmiHeader.biHeight = -m_nHeight;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // StretchDIBits returns the number of lines drawn; 0 is taken as failure.
    int lines = StretchDIBits(hDC, x, y, cx, cy, left, top, right - left, bottom - top, m_Pixels.data(), &info,
                              DIB_RGB_COLORS, SRCCOPY);
    return lines ? S_OK : E_FAIL;
  }

 private:
  ~CPicture() override = default;
  std::atomic<ULONG> m_nRef{1};
  int m_nWidth, m_nHeight;
  std::vector<uint8_t> m_Pixels;  // BGRA, top-down
};

}  // namespace

// A null block is replaced by a new empty movable block, so the stream starts with nothing to
// read; a given block is used in place by the stream.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) {
  if (!ppstm) return E_INVALIDARG;
  *ppstm = nullptr;
  if (!hGlobal) {
    hGlobal = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (!hGlobal) return E_OUTOFMEMORY;
  }
  *ppstm = new CGlobalStream(hGlobal, fDeleteOnRelease != FALSE);
  return S_OK;
}

HRESULT OleLoadPicture(LPSTREAM lpstream, LONG lSize, BOOL, REFIID riid, LPVOID* lplpvObj) {
  if (!lplpvObj) return E_POINTER;
  *lplpvObj = nullptr;
  if (!lpstream) return E_POINTER;
  if (riid != IID_IPicture && riid != IID_IUnknown) return E_NOINTERFACE;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  // The stream is read in 64 KiB chunks until a read fails or returns nothing; a positive lSize
  // caps the total, so with lSize 100000 the reads ask for 65536, then 34464, then stop.
  for (;;) {
    ULONG want = sizeof(chunk);
    if (lSize > 0) want = static_cast<ULONG>(std::min<size_t>(want, static_cast<size_t>(lSize) - bytes.size()));
    if (want == 0) break;
    ULONG got = 0;
    if (FAILED(lpstream->Read(chunk, want, &got)) || got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // The loader is closed even after a failed write, so it always finishes before being released;
  // an empty stream counts as undecodable.
  bool written = !bytes.empty() && gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
  bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // Only 8-bit RGB pictures are taken, which the conversion below relies on; the pixbuf belongs to
  // the loader.
  if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    g_object_unref(loader);
    platform::Log("ui: a picture of %zu bytes could not be decoded", bytes.size());
    return CTL_E_INVALIDPICTURE;
  }
  int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<uint8_t> bgra(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  // Each pixel turns from RGB or RGBA into BGRA, and three-channel pictures get alpha 255. Source
  // rows are addressed through the row stride, which can exceed width times channels, while output
  // rows are packed at width times 4 bytes.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = src + static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x) * static_cast<size_t>(channels);
      uint8_t* q = &bgra[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      q[3] = channels == 4 ? p[3] : 255;
    }
  }
  // The loader, and with it the pixbuf, is released only after the copy; the new picture's single
  // reference passes to the caller, also when IUnknown was asked for.
  g_object_unref(loader);
  *lplpvObj = static_cast<IPicture*>(new CPicture(width, height, std::move(bgra)));
  return S_OK;
}
