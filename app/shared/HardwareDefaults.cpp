#include "HardwareDefaults.h"

namespace {

// A display mode of the given size in format 22 (X8R8G8B8).
void SetMode(Node& settings, int width, int height) {
  settings["ModeWidth"] = width;
  settings["ModeHeight"] = height;
  settings["ModeFormat"] = 22;
}

}  // namespace

HardwareFacts HardwareFactsFrom(uint64_t videoMemoryBytes, const D3DCAPS9& caps, DWORD vendorId) {
  HardwareFacts f;
  f.videoMemoryMiB = videoMemoryBytes >> 20;
  const DWORD ps = caps.PixelShaderVersion;
  f.shaderLevel = static_cast<int>(((ps >> 8) & 0xFF) * 10 + (ps & 0xFF));
  f.textureCount = caps.MaxSimultaneousTextures;
  f.vendorId = vendorId;
  f.textureCaps = caps.TextureCaps;
  return f;
}

void ApplyHardwareDefaults(Node& settings, const HardwareFacts& f) {
  settings["HighQualityTextures"] = (f.videoMemoryMiB > 64 && f.textureCount >= 4) ? 1 : 0;
  settings["EnableAirRefraction"] = 0;
  settings["EnableShaders"] = 0;
  enum class Tier { Low, Middle, Top } tier;
  if (f.vendorId == 0x10DE || f.vendorId == 0x1002)
    tier = f.shaderLevel >= 11 ? Tier::Top : Tier::Low;
  else
    tier = f.shaderLevel >= 30 ? Tier::Top : f.shaderLevel <= 10 ? Tier::Low : Tier::Middle;
  switch (tier) {
    case Tier::Top:
      if (f.textureCount >= 4) {
        settings["EnableShaders"] = 1;
        settings["EnableAirRefraction"] = 1;
      }
      SetMode(settings, 800, 600);
      if (f.textureCount >= 8) settings["UseDesktopRes"] = 1;
      break;
    case Tier::Middle:
      SetMode(settings, 1024, 768);
      settings["UseDesktopRes"] = 0;
      break;
    case Tier::Low:
      SetMode(settings, 800, 600);
      settings["UseDesktopRes"] = 0;
      break;
  }
  settings["EnableTicking"] = 1;
  settings["EnableChimes"] = 1;
  settings["MusicVolumePercentage"] = 80;
  settings["SoundsVolumePercentage"] = 100;
  if ((f.textureCaps & D3DPTEXTURECAPS_POW2) && !(f.textureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL))
    settings["EnableAirRefraction"] = 0;
  settings["DisableMusic"] = 1;
}
