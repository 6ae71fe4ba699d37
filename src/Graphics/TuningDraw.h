// Drawing of the tuning panel: the header line, the tree's lines around the
// cursor line (through the node painter the tree calls) and their background
// rectangles.
//
// Texts go into the caller's CachedText batch, which its owner draws later;
// rectangles are filled at once. So a frame is: TuningControl::DrawPanel,
// then the batch's Draw, then its Clear. Render thread only.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <string>

#include "TuningControl.h"

namespace TuningDraw {

// Fills a screen rectangle with one colour (alpha blended) at once through
// Font::DrawRect. A null device stands for the state cache's device;
// nothing happens when there is none.
void FillRect(IDirect3DDevice9* device, int32_t left, int32_t top, int32_t right, int32_t bottom,
              const float colour[4]);

// The painter that draws tree nodes as panel lines. DrawPanel installs it
// when no painter is installed.
TuningControl::CNodePainter& GetPanelPainter();
void InstallPanelPainter();

}  // namespace TuningDraw

// Draws texture as a screen rectangle placed by tuning values under prefix
// ("." added unless it ends with one): nothing while prefix.Enable (created
// with 0) is 0; else X, Y, Width, Height and Alpha (created with 200, 10,
// 300, 300 and 255, truncated to integers) place it, alpha-blended over
// what is there with an opaque white diffuse colour, on the texture's
// device.
void DrawOverlayElement(IDirect3DBaseTexture9* texture, TuningControl& tuning, const std::string& prefix);

