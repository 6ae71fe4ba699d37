// The product's hardware-dependent settings defaults, which the renderer and
// the settings program both apply over the base defaults before the stored
// record is loaded, so that both see the same record on a machine.
//
//   HardwareFacts           what the defaults are chosen from
//   HardwareFactsFrom       those facts from the adapter's caps and identity
//   ApplyHardwareDefaults   texture size, shader effects, heat haze, display
//                           mode, sounds and music
#pragma once

#include <d3d9.h>

#include <cstdint>

#include "Node.h"

struct HardwareFacts {
  uint64_t videoMemoryMiB = 0;  // M
  int shaderLevel = 0;          // K: major x 10 + minor of the pixel-shader version
  DWORD textureCount = 0;       // N: simultaneous textures
  DWORD vendorId = 0;           // V
  DWORD textureCaps = 0;        // T
};

// Video memory in bytes, the caps of adapter 0's hardware device and the
// vendor of adapter 0.
HardwareFacts HardwareFactsFrom(uint64_t videoMemoryBytes, const D3DCAPS9& caps, DWORD vendorId);

// Stores the product's defaults for that hardware (integers) in settings.
void ApplyHardwareDefaults(Node& settings, const HardwareFacts& facts);
