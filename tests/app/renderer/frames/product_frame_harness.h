// The product's room on a real headless device, for the frame tests and the
// frame benchmark: the fixed-step clock and a fixed random seed (so every
// frame is the same on every run), the device with the framework's managers,
// the product's application class prepared as the renderer prepares it, the
// frame read back, and the picture files the references are kept in.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BrasmoreQuellinApp.h"
#include "Node.h"

namespace productframe {

// The settings that set a frame's cost: the bump and environment maps of
// the material passes ("EnableShaders") and the heat haze
// ("EnableAirRefraction").
struct Tier {
  const char* name;
  int shaders;
  int haze;
};
// "low" (both off), "shaders" (shaders on, haze off), "top" (both on).
extern const Tier kTiers[3];

// The product's application class on a given device, without a window: the
// settings of a tier, the scene aspect of the back buffer, and one frame of
// the renderer (clock step, per-frame step, cleared target, scene).
class FrameApp : public CBrasmoreQuellinApp {
 public:
  FrameApp() : CBrasmoreQuellinApp("/s") {}
  // `sceneAspect` 0: the back buffer's. `fullSizeTextures`: the textures at
  // their full size ("HighQualityTextures"), as a user on the top quality
  // has them.
  void Prepare(IDirect3DDevice9* device, UINT width, UINT height, int shaders, int haze, int sound,
               float sceneAspect = 0.0f, bool fullSizeTextures = false);
  void Release();
  void DrawFrame();
  // The smoke columns' clock run on by `seconds` in frame steps (the
  // emitters' moves and fades, the particles), without drawing.
  void AdvanceSmoke(float seconds);
  Scene* GetScene() const { return m_pMainScene; }
  Node& Settings() { return m_Settings; }
  using CBrasmoreQuellinApp::m_nLoadedSteps;
  using CBrasmoreQuellinApp::m_nTotalSteps;
  using CBrasmoreQuellinApp::m_pEmitter1;
  using CBrasmoreQuellinApp::m_pSmoke1;
  using CBrasmoreQuellinApp::m_pSmoke2;
};

// A frame read back: width x height pixels of D3DCOLOR (0xAARRGGBB).
struct Frame {
  UINT width = 0, height = 0;
  std::vector<D3DCOLOR> pixels;
  D3DCOLOR at(UINT x, UINT y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  bool empty() const { return pixels.empty(); }
};

// The headless device of one size with the framework's managers, under the
// fixed-step clock, on a display in the mode of that size (as the renderer
// has it full screen). One at a time.
class HeadlessRoom {
 public:
  HeadlessRoom(UINT width, UINT height);
  ~HeadlessRoom();
  HeadlessRoom(const HeadlessRoom&) = delete;
  HeadlessRoom& operator=(const HeadlessRoom&) = delete;

  bool ok() const { return device_ != nullptr; }
  IDirect3DDevice9* device() const { return device_; }
  UINT width() const { return width_; }
  UINT height() const { return height_; }

  // The room loaded for these settings (the one before it released), the
  // clock at 0 running 25 frames a second and the random generator seeded
  // with 1; null when the scene did not load.
  FrameApp* Load(int shaders, int haze, float sceneAspect = 0.0f, bool fullSizeTextures = false);
  FrameApp* Load(const Tier& tier, bool fullSizeTextures = true) {
    return Load(tier.shaders, tier.haze, 0.0f, fullSizeTextures);
  }
  FrameApp* app() const { return app_.get(); }
  // The render target as it is now (empty when it cannot be read).
  Frame Read() const;
  // Waits until the device has drawn everything asked of it so far.
  void Finish() const;

 private:
  UINT width_, height_;
  std::string savedMonitors_;
  bool hadMonitors_ = false;
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<FrameApp> app_;
};

// An 8-bit RGB picture.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};
Image ToImage(const Frame& frame);
// Each factor x factor block of pixels averaged into one (the picture's size
// a multiple of factor).
Image Downscale(const Image& image, int factor);
// PNG files; false (with the reason in `error`) when it cannot be done.
bool WritePng(const std::string& path, const Image& image, std::string* error = nullptr);
bool ReadPng(const std::string& path, Image* image, std::string* error = nullptr);

// How far two pictures of one size are apart: the pixels with a channel
// more than `threshold` away, their share of the picture, the largest
// channel difference, and the mean absolute channel difference.
struct Difference {
  int pixelsOff = 0;
  double fractionOff = 0.0;
  int largest = 0;
  double mean = 0.0;
};
Difference Compare(const Image& a, const Image& b, int threshold);

// The reference pictures of the tiers: the room loaded for the tier at
// kReferenceWidth x kReferenceHeight, kSettleFrames frames drawn, the frame
// reduced by kReferenceFactor in each direction and kept as
// <folder>/<tier>.png. A frame matches its reference when at most
// kMaxFractionOff of its pixels have a channel more than kThreshold away.
constexpr UINT kReferenceWidth = 1280, kReferenceHeight = 720;
constexpr int kReferenceFactor = 4;
constexpr int kSettleFrames = 8;
constexpr int kThreshold = 12;
constexpr double kMaxFractionOff = 0.002;
std::string ReferencePath(const std::string& folder, const Tier& tier);
// The tier's frame at the reference moment, reduced as its reference is
// (empty when no device or room could be had).
Image ReferenceMoment(const Tier& tier);

}  // namespace productframe
