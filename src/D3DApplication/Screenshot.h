// Screenshots: the front buffer of the device saved as a JPEG picture, by
// default into the user's pictures folder under the first free name of the
// form "<prefix> Screenshot NN.jpg".
#pragma once

#include <d3d9.h>

#include <stdexcept>
#include <string>

// The error every failure of Screenshot is reported with; its message
// begins "Function \"Screenshot\": ".
class ScreenshotError : public std::runtime_error {
 public:
  explicit ScreenshotError(const std::string& message) : std::runtime_error(message) {}
};

// Saves the front buffer of the swap chain numbered adapter (when
// useAdapterAsSwapChain) or 0 at the size of the adapter's display mode.
// path wins when given (not null or empty); otherwise the name comes from
// FindFreeScreenshotName(prefix). Returns 0; throws ScreenshotError.
HRESULT Screenshot(UINT adapter, bool useAdapterAsSwapChain, IDirect3DDevice9* device, const char* prefix,
                   const char* path);

// The first path folder + prefix + " Screenshot %02i.jpg" (1 to 999) whose
// file does not exist; the name with 999 when all exist. The folder is the
// pictures folder (the home folder when there is none), followed by '/'.
std::string FindFreeScreenshotName(const char* prefix);

// The same over a given folder (with its trailing separator).
std::string FindFreeScreenshotNameIn(const std::string& folder, const char* prefix);
