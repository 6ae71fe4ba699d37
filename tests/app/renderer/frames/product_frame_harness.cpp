#include "product_frame_harness.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BufferManager.h"
#include "DeviceStateManager.h"
#include "EffectManager.h"
#include "MaterialEffect.h"
#include "ResourceManager.h"
#include "Smoke.h"
#include "TexMap.h"
#include "platform/window_host.h"
#include "present_parameters.h"
#include "Utils/Timer.h"

namespace productframe {

const Tier kTiers[3] = {{"low", 0, 0}, {"shaders", 1, 0}, {"top", 1, 1}};

void FrameApp::Prepare(IDirect3DDevice9* device, UINT width, UINT height, int shaders, int haze, int sound,
                       float sceneAspect, bool fullSizeTextures) {
  m_pd3dDevice = device;
  m_pStateManager = DeviceStateManager::GetInstance();
  m_fSceneAspect = sceneAspect > 0.0f ? sceneAspect : static_cast<float>(width) / static_cast<float>(height);
  m_PresentParams.BackBufferWidth = width;
  m_PresentParams.BackBufferHeight = height;
  m_PresentParams.BackBufferFormat = D3DFMT_X8R8G8B8;
  m_Tuning.LoadFromResource();
  // The tuning the renderer's device set-up binds, among it the depth bias
  // that lets the per-light passes of the bump-mapped materials draw over
  // their own surface.
  BindDebugTuning();
  m_Settings["EnableShaders"] = shaders;
  m_Settings["EnableAirRefraction"] = haze;
  m_Settings["DisableSound"] = sound ? 0 : 1;
  m_Settings["DisableMusic"] = 1;
  // 4:3 (1), or 16:9 (2) for a scene wider than 16:10, as the settings
  // program records it for such a monitor.
  m_Settings["MonitorAspectRatio"] = m_fSceneAspect > 1.6000001f ? 2 : 1;
  if (fullSizeTextures) m_Settings["HighQualityTextures"] = 1;
  // As the renderer's device set-up: the application decides the size each
  // texture is loaded at (half unless "HighQualityTextures").
  Map::SetTextureSizeModifier(this);
  // The framework's default device states, as the renderer sets them.
  ApplyTextureQuality();
  // The depth bias bound above, set as such as well: the tuning tree outlives
  // a room, and a later room must not read back what an earlier one left.
  SetMultipassDepthBias(-0.00001f);
}

void FrameApp::Release() {
  Map::SetTextureSizeModifier(nullptr);
  DeleteSounds();
  DeleteSceneResources();
  DeleteMainScene();
  // As the renderer's device teardown: the effect catalogue goes with the
  // device (its effects keep shaders and expanded text made for it; a room
  // loaded later on another device must not draw with them).
  DestroyEffectManager();
  m_pd3dDevice = nullptr;
}

void FrameApp::DrawFrame() {
  GetGlobalTimer()->Update();
  FrameMove();
  // As the framework's frame: the whole target cleared, then the scene
  // drawn without writing alpha.
  m_pd3dDevice->BeginScene();
  m_pStateManager->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  m_pStateManager->SetRenderState(D3DRS_COLORWRITEENABLE, 0x7);
  UpdateScene();
  m_pd3dDevice->EndScene();
}

void FrameApp::AdvanceSmoke(float seconds) {
  if (!m_pSmoke1 || !m_pSmoke2) return;
  for (float left = seconds; left > 0.02f; left -= 0.04f) {
    UpdateSmokeEmitters(0.04f);
    m_pSmoke1->Update(0.04f);
    m_pSmoke2->Update(0.04f);
  }
}

HeadlessRoom::HeadlessRoom(UINT width, UINT height) : width_(width), height_(height) {
  SetClockMode(1);
  // The display in the room's mode, as the renderer full screen has it (the
  // product sizes the heat haze's capture by the display mode).
  if (const char* monitors = std::getenv("BQ_VIRTUAL_MONITORS")) savedMonitors_ = monitors;
  hadMonitors_ = std::getenv("BQ_VIRTUAL_MONITORS") != nullptr;
  setenv("BQ_VIRTUAL_MONITORS", (std::to_string(width) + "x" + std::to_string(height)).c_str(), 1);
  platform::NotifyDisplayConfigChanged();
  d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d_) return;
  D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(width, height, D3DFMT_D24S8);
  if (FAILED(d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                &device_))) {
    device_ = nullptr;
    return;
  }
  DeviceStateManager::SetInstance(new DeviceStateManager());
  SetResourceManager(new CResourceManager());
  DeviceStateManager::GetInstance()->SetDeviceAndDefaults(device_);
}

HeadlessRoom::~HeadlessRoom() {
  if (app_) app_->Release();
  app_.reset();
  CBufferManager<IDirect3DVertexBuffer9>::ReleaseInstance();
  CBufferManager<IDirect3DIndexBuffer9>::ReleaseInstance();
  DeviceStateManager::ReleaseCubeTexture256();
  // The effect catalogue and the normalization cube hold objects of this
  // device: the next room builds its own.
  DestroyEffectManager();
  ReleaseNormalizationCubeMap();
  DeviceStateManager::SetInstance(nullptr);
  if (device_) device_->Release();
  if (d3d_) d3d_->Release();
  if (hadMonitors_)
    setenv("BQ_VIRTUAL_MONITORS", savedMonitors_.c_str(), 1);
  else
    unsetenv("BQ_VIRTUAL_MONITORS");
  platform::NotifyDisplayConfigChanged();
  SetClockMode(0);
}

FrameApp* HeadlessRoom::Load(int shaders, int haze, float sceneAspect, bool fullSizeTextures) {
  if (app_) {
    app_->Release();
    app_.reset();
  }
  if (!device_) return nullptr;
  std::srand(1);
  GetGlobalTimer()->SetSpeed(0.04f);  // 25 frames a second
  GetGlobalTimer()->SetTime(0.0f);
  app_ = std::make_unique<FrameApp>();
  // The sound setting on, as the renderer has it by default; no sound is
  // loaded here.
  app_->Prepare(device_, width_, height_, shaders, haze, 1, sceneAspect, fullSizeTextures);
  if (app_->LoadScene() != 0) return nullptr;
  return app_.get();
}

Frame HeadlessRoom::Read() const {
  Frame out;
  IDirect3DSurface9* target = nullptr;
  IDirect3DSurface9* copy = nullptr;
  if (!device_ || FAILED(device_->GetRenderTarget(0, &target))) return out;
  device_->CreateOffscreenPlainSurface(width_, height_, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  if (copy && SUCCEEDED(device_->GetRenderTargetData(target, copy))) {
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
      out.width = width_;
      out.height = height_;
      out.pixels.resize(static_cast<size_t>(width_) * height_);
      for (UINT y = 0; y < height_; ++y)
        std::memcpy(&out.pixels[static_cast<size_t>(y) * width_],
                    static_cast<const uint8_t*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch, width_ * 4);
      copy->UnlockRect();
    }
  }
  if (copy) copy->Release();
  target->Release();
  return out;
}

void HeadlessRoom::Finish() const {
  IDirect3DQuery9* query = nullptr;
  if (!device_ || FAILED(device_->CreateQuery(D3DQUERYTYPE_EVENT, &query)) || !query) return;
  query->Issue(D3DISSUE_END);
  BOOL done = FALSE;
  while (query->GetData(&done, sizeof done, D3DGETDATA_FLUSH) == S_FALSE) {
  }
  query->Release();
}

Image ToImage(const Frame& frame) {
  Image image;
  image.width = static_cast<int>(frame.width);
  image.height = static_cast<int>(frame.height);
  image.rgb.resize(frame.pixels.size() * 3);
  for (size_t i = 0; i < frame.pixels.size(); ++i) {
    const D3DCOLOR c = frame.pixels[i];
    image.rgb[i * 3 + 0] = static_cast<uint8_t>(c >> 16);
    image.rgb[i * 3 + 1] = static_cast<uint8_t>(c >> 8);
    image.rgb[i * 3 + 2] = static_cast<uint8_t>(c);
  }
  return image;
}

Image Downscale(const Image& image, int factor) {
  Image out;
  if (factor < 1 || image.width % factor || image.height % factor) return out;
  out.width = image.width / factor;
  out.height = image.height / factor;
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  const int area = factor * factor;
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = 0; dy < factor; ++dy)
          for (int dx = 0; dx < factor; ++dx)
            sum += image.rgb[(static_cast<size_t>(y * factor + dy) * image.width + x * factor + dx) * 3 + c];
        out.rgb[(static_cast<size_t>(y) * out.width + x) * 3 + c] = static_cast<uint8_t>((sum + area / 2) / area);
      }
  return out;
}

bool WritePng(const std::string& path, const Image& image, std::string* error) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr)) {
    if (error) *error = path + ": " + png.message;
    return false;
  }
  return true;
}

bool ReadPng(const std::string& path, Image* image, std::string* error) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    if (error) *error = path + ": " + png.message;
    return false;
  }
  png.format = PNG_FORMAT_RGB;
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->rgb.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image->rgb.data(), 0, nullptr)) {
    if (error) *error = path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  return true;
}

Difference Compare(const Image& a, const Image& b, int threshold) {
  Difference d;
  if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty()) {
    d.fractionOff = 1.0;
    d.largest = 255;
    d.mean = 255.0;
    return d;
  }
  int64_t total = 0;
  const size_t pixels = a.rgb.size() / 3;
  for (size_t i = 0; i < pixels; ++i) {
    int largest = 0;
    for (int c = 0; c < 3; ++c) {
      const int diff = std::abs(static_cast<int>(a.rgb[i * 3 + c]) - static_cast<int>(b.rgb[i * 3 + c]));
      total += diff;
      largest = std::max(largest, diff);
    }
    if (largest > threshold) ++d.pixelsOff;
    d.largest = std::max(d.largest, largest);
  }
  d.fractionOff = static_cast<double>(d.pixelsOff) / static_cast<double>(pixels);
  d.mean = static_cast<double>(total) / static_cast<double>(a.rgb.size());
  return d;
}

std::string ReferencePath(const std::string& folder, const Tier& tier) {
  return folder + "/" + tier.name + ".png";
}

Image ReferenceMoment(const Tier& tier) {
  HeadlessRoom room(kReferenceWidth, kReferenceHeight);
  if (!room.ok()) return {};
  FrameApp* app = room.Load(tier);
  if (!app) return {};
  for (int i = 0; i < kSettleFrames; ++i) app->DrawFrame();
  return Downscale(ToImage(room.Read()), kReferenceFactor);
}

}  // namespace productframe
