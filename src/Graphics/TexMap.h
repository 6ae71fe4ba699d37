// Texture maps: one texture channel of a material — its frames, how they
// advance, its coordinate addressing and transform, and its coordinate set.
//
// Frames are not owned by the map: textures the loader creates belong to the
// scene's texture cache; textures passed to AddTexture stay their caller's.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <string>
#include <vector>

#include "SceneSeams.h"
#include "Utils/Timer.h"

namespace ScenePack {
class TextureMap;
}
class DiffuseMap;

struct UVAnimation {
  float rotationSpeed = 0;  // radians per second
  float centerU = 0, centerV = 0;
  float scrollU = 0, scrollV = 0;  // units per second
  float scaleU = 1, scaleV = 1;
};

// A copy of animation whose rotation speed and both scroll speeds are
// multiplied by factor.
UVAnimation ScaleUVAnimation(const UVAnimation& animation, float factor);

// Stored with the map and not applied.
struct UVNoise {
  float amplitudeU = 0, amplitudeV = 0;
  float frequencyU = 0, frequencyV = 0;
  float phase1[3] = {0, 0, 0};
  float phase2[3] = {0, 0, 0};
  uint32_t reserved = 0;
};
static_assert(sizeof(UVNoise) == 44);

// A request for one image of a map.
struct TextureLoadDesc {
  uint32_t width = 0, height = 0;  // 0 = the image's own size
  std::string name;
  uint32_t frameCount = 0;
  uint32_t frameIndex = 0;
  int32_t skipLevels = 0;
};

// A whole image file in memory.
struct TextureImageBytes {
  const void* data = nullptr;
  size_t size = 0;
};

class Map {
 public:
  // Shrinks the size a texture is about to be loaded at.
  class CTextureSizeModifier {
   public:
    virtual void ModifyTextureSize(const std::string& name, unsigned& width, unsigned& height) = 0;

   protected:
    ~CTextureSizeModifier() = default;
  };

  explicit Map(CTimer* clock = GetGlobalTimer());
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;
  virtual ~Map();

  virtual void Update();
  // Callers that pass (device, stage) get the same update.
  void Update(IDirect3DDevice9*, DWORD) { Update(); }
  virtual IDirect3DTexture9* Load(IDirect3DDevice9* device, const TextureImageBytes& image,
                                  const TextureLoadDesc& desc) = 0;
  virtual int GetMapType() const = 0;
  virtual int GetCurrentFrame();
  virtual void SetFrameRate(float fps);
  virtual void SetAnimationDelay(float seconds);
  virtual void SetUVAnimation(const UVAnimation& animation, float startTime);
  virtual UVAnimation GetUVAnimation() const { return uvAnimation_; }
  virtual void SetUVNoise(const UVNoise& noise);
  // The noise wobble of the texture coordinates (the same record).
  void SetUVTransform(const UVNoise& noise) { SetUVNoise(noise); }
  const UVNoise& GetUVNoise() const { return uvNoise_; }
  virtual void AddTexture(IDirect3DTexture9* texture);
  virtual DWORD GetTexCoordIndex() const { return texCoordIndex_; }
  virtual DWORD GetTextureTransformFlags() const;
  virtual IDirect3DBaseTexture9* GetTexture();

  void ChangeFrameRate(float fps);
  void SetFixedFrame(int index) { fixedFrame_ = index; }
  void SetAddressModes(DWORD u, DWORD v);
  void SetTexCoordIndex(uint16_t index);
  void SetUVOffset(float u, float v) { baseOffset_[0] = u, baseOffset_[1] = v; }
  void SetUVScale(float u, float v) { baseScale_[0] = u, baseScale_[1] = v; }
  const D3DXMATRIX& GetTextureMatrix() const { return textureMatrix_; }
  DWORD GetAddressU() const { return addressU_; }
  DWORD GetAddressV() const { return addressV_; }
  uint16_t GetFlags() const { return flags_; }
  const std::string& GetName() const { return name_; }
  IDirect3DTexture9* GetFirstTexture() const { return frames_.empty() ? nullptr : frames_.front(); }
  size_t GetFrameCount() const { return frames_.size(); }
  float GetFrameRate() const { return frameRate_; }
  void ClearTextures();
  bool HasChanged();
  bool WasLoadedHere() const { return loadedHere_ != 0; }
  // Copies every member but the class identity (frames without references).
  virtual void Assign(const Map& other);

  // Flags taken from a record's addressModes value.
  void SetFlags(uint16_t flags);

  // ---- loading (TexMapLoad.cpp)
  // Fills the map from a scene-pack texture-map record: each texture name is
  // looked up in the scene's cache, then among the pack's images, then in the
  // main storage. namePrefix goes in front of the names for the map name and
  // the cache keys. Created textures are owned by the scene's cache.
  void FindAndLoadTexture(const ScenePack::TextureMap& record, const SceneImageIndex& images,
                          const SceneLoadContext& scene, const std::string& namePrefix);
  // With a companion: loads under the companion's name as prefix and, when
  // this map created its textures itself, copies the companion's colours in.
  void LoadTextures(const ScenePack::TextureMap& record, const SceneImageIndex& images, const SceneLoadContext& scene,
                    DiffuseMap* companion);
  // Copies the colour of each of source's frames into the same frame of this
  // map, keeping this map's alpha. Mismatches are logged.
  void CombineTextures(Map* source);
  // Creates one texture with D3DX on the state cache's device (managed pool,
  // the load filter); DXT top levels are dropped when desc asks to skip, and
  // a failed load of 2048 or more is retried once at half size.
  static IDirect3DTexture9* LoadTexture(const TextureImageBytes& image, const TextureLoadDesc& desc, UINT mipLevels,
                                        D3DFORMAT format);

  // Process-wide loading settings, read at load time.
  static void SetTextureSizeModifier(CTextureSizeModifier* modifier);
  static CTextureSizeModifier* GetTextureSizeModifier();
  static DWORD SetLoadFilter(DWORD filter);  // returns the previous filter
  static DWORD GetLoadFilter();
  // Mip levels per kind (1 = no chain), written by the application.
  static inline UINT s_nDiffuseMipLevels = 1;
  static inline UINT s_nDiffuseAlphaMipLevels = 1;
  static inline UINT s_nAlphaMipLevels = 1;
  static inline UINT s_nLightMipLevels = 1;

 protected:
  std::string name_;
  uint16_t texCoordIndex_ = 0;
  std::vector<IDirect3DTexture9*> frames_;
  CLocalTimer frameTimer_;
  float frameRate_ = 0;
  uint16_t flags_ = 0;
  DWORD addressU_ = D3DTADDRESS_WRAP, addressV_ = D3DTADDRESS_WRAP;
  CLocalTimer uvTimer_;
  uint8_t uvAnimationOn_ = 0;
  uint8_t uvNoisePresent_ = 0;
  UVAnimation uvAnimation_;
  UVNoise uvNoise_;
  UVAnimation uvCurrent_;
  float baseOffset_[2] = {0, 0};
  float baseScale_[2] = {1, 1};
  D3DXMATRIX textureMatrix_;
  uint8_t loadedHere_ = 0;
  uint8_t changed_ = 0;
  float frameOffset_ = 0;
  int fixedFrame_ = -1;
};

class DiffuseMap : public Map {
 public:
  using Map::Map;
  IDirect3DTexture9* Load(IDirect3DDevice9* device, const TextureImageBytes& image,
                          const TextureLoadDesc& desc) override;
  int GetMapType() const override { return 0; }
  virtual void SetAlpha(uint8_t alpha) { alpha_ = alpha; }
  virtual uint8_t GetAlpha() const { return alpha_; }
  void Assign(const Map& other) override;

 protected:
  uint8_t alpha_ = 255;
};

class DiffuseAlphaMap : public DiffuseMap {
 public:
  using DiffuseMap::DiffuseMap;
  IDirect3DTexture9* Load(IDirect3DDevice9* device, const TextureImageBytes& image,
                          const TextureLoadDesc& desc) override;
  int GetMapType() const override { return 7; }
};

class LightMap : public Map {
 public:
  using Map::Map;
  IDirect3DTexture9* Load(IDirect3DDevice9* device, const TextureImageBytes& image,
                          const TextureLoadDesc& desc) override;
  int GetMapType() const override { return 6; }
};

class AlphaMap : public Map {
 public:
  explicit AlphaMap(CTimer* clock = GetGlobalTimer(), int type = 5) : Map(clock), type_(type) {}
  IDirect3DTexture9* Load(IDirect3DDevice9* device, const TextureImageBytes& image,
                          const TextureLoadDesc& desc) override;
  int GetMapType() const override { return type_; }
  void SetMapType(int type) { type_ = type; }
  void Assign(const Map& other) override;

 private:
  int type_;
};

class EnvironmentMap : public Map {
 public:
  using Map::Map;
  ~EnvironmentMap() override;
  void Update() override;
  IDirect3DTexture9* Load(IDirect3DDevice9* device, const TextureImageBytes& image,
                          const TextureLoadDesc& desc) override;
  int GetMapType() const override { return 4; }
  DWORD GetTexCoordIndex() const override;
  DWORD GetTextureTransformFlags() const override;
  IDirect3DBaseTexture9* GetTexture() override;
  IDirect3DCubeTexture9* GetCubeTexture() const { return cube_; }
  // Holds cube (one reference taken; null lets go of the one held) as a
  // complete cube, as the loader does with a cube it found or built.
  void SetCubeTexture(IDirect3DCubeTexture9* cube);
  bool IsCubeComplete() const { return cubeComplete_ != 0; }
  void Assign(const Map& other) override;

 protected:
  // Takes one reference (none when it already holds this very cube).
  void TakeCube(IDirect3DCubeTexture9* cube);

  IDirect3DCubeTexture9* cube_ = nullptr;
  uint8_t cubeComplete_ = 0;
  uint8_t cubeFaceFailed_ = 0;  // a face of the six-image cube did not load
  friend class Map;
};

class ProjectionMap : public DiffuseMap {
 public:
  using DiffuseMap::DiffuseMap;
  void Update() override;
  int GetMapType() const override { return 9; }
  void SetExtent(float width, float height) { extent_[0] = width, extent_[1] = height; }
  void Assign(const Map& other) override;

 private:
  float extent_[2] = {1024, 768};
};
