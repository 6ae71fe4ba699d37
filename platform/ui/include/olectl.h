// Picture loading: a stream over global memory and the picture object that
// decodes an image from it (JPEG, PNG, BMP, GIF) and draws it into a device
// context. Sizes are in HIMETRIC units (hundredths of a millimetre at 96
// pixels per inch), as the platform gives them.
#pragma once

#include "win32/com.h"
#include "win32/gdi.h"
#include "win32/sysinfo.h"

typedef LONG OLE_XPOS_HIMETRIC;
typedef LONG OLE_YPOS_HIMETRIC;
typedef LONG OLE_XSIZE_HIMETRIC;
typedef LONG OLE_YSIZE_HIMETRIC;
typedef UINT OLE_HANDLE;

#define STREAM_SEEK_SET 0
#define STREAM_SEEK_CUR 1
#define STREAM_SEEK_END 2

#ifndef CTL_E_INVALIDPICTURE
#define CTL_E_INVALIDPICTURE ((HRESULT)0x800A01E1L)
#endif
#ifndef STG_E_INVALIDFUNCTION
#define STG_E_INVALIDFUNCTION ((HRESULT)0x80030001L)
#endif

BQ_DEFINE_GUID(IID_ISequentialStream, 0x0C733A30, 0x2A1C, 0x11CE, 0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D);
BQ_DEFINE_GUID(IID_IStream, 0x0000000C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
BQ_DEFINE_GUID(IID_IPicture, 0x7BF80980, 0xBF32, 0x101A, 0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB);

// The subset of a stream the picture loader reads.
struct IStream : public IUnknown {
  STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) PURE;
  STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) PURE;
  // dwOrigin: STREAM_SEEK_*; the new position in *plibNewPosition when given.
  STDMETHOD(Seek)(LONGLONG dlibMove, DWORD dwOrigin, ULONGLONG* plibNewPosition) PURE;
};
typedef IStream* LPSTREAM;

struct IPicture : public IUnknown {
  STDMETHOD(get_Handle)(OLE_HANDLE* pHandle) PURE;
  STDMETHOD(get_Type)(SHORT* pType) PURE;
  STDMETHOD(get_Width)(OLE_XSIZE_HIMETRIC* pWidth) PURE;
  STDMETHOD(get_Height)(OLE_YSIZE_HIMETRIC* pHeight) PURE;
  // Draws the source rectangle (HIMETRIC, y measured upwards from the
  // picture's bottom: (0, height, width, -height) is the whole picture
  // upright) stretched into the destination rectangle (pixels).
  STDMETHOD(Render)(HDC hDC, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                    OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, const RECT* pRcWBounds) PURE;
};
typedef IPicture* LPPICTURE;

#define PICTYPE_UNINITIALIZED (-1)
#define PICTYPE_NONE 0
#define PICTYPE_BITMAP 1

// A stream over the global memory block; the block is freed with the stream
// when fDeleteOnRelease is set. A null block gets a new one.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);

// Decodes lSize bytes (0: the rest of the stream) into a picture.
// CTL_E_INVALIDPICTURE when the bytes are no image this layer can decode.
HRESULT OleLoadPicture(LPSTREAM lpstream, LONG lSize, BOOL fRunmode, REFIID riid, LPVOID* lplpvObj);
