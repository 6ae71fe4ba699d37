// The present parameters of the tests' devices.
#pragma once

#include <d3d9.h>

namespace bqtest {

// A device of width x height pixels in X8R8G8B8 with one back buffer,
// discarded, windowed and shown at once; with a depth-stencil buffer of the
// format depth (none with D3DFMT_UNKNOWN). window is the device window; the
// headless device (null) has none, its frames are only read back. A test
// changes the fields its case is about.
inline D3DPRESENT_PARAMETERS PresentParameters(UINT width, UINT height, D3DFORMAT depth = D3DFMT_UNKNOWN,
                                               HWND window = nullptr) {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = depth != D3DFMT_UNKNOWN;
  pp.AutoDepthStencilFormat = depth;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  return pp;
}

}  // namespace bqtest
