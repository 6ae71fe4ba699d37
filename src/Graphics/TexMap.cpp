#include "TexMap.h"

#include <cmath>
#include <cstdlib>

#include "Utils/Utils.h"

Map::Map(CTimer* clock) : frameTimer_(1.0f, 0.0f, clock), uvTimer_(1.0f, 0.0f, clock) {
  D3DXMatrixIdentity(&textureMatrix_);
  // Every map draws its six noise phases when it is built.
  // Phases in 0..1000 from the 15-bit draw the formula was written for.
  for (float& p : uvNoise_.phase1) p = static_cast<float>(Rand15()) / 32767.0f * 1000.0f;
  for (float& p : uvNoise_.phase2) p = static_cast<float>(Rand15()) / 32767.0f * 1000.0f;
}

Map::~Map() = default;

UVAnimation ScaleUVAnimation(const UVAnimation& animation, float factor) {
  UVAnimation scaled = animation;
  scaled.rotationSpeed *= factor;
  scaled.scrollU *= factor;
  scaled.scrollV *= factor;
  return scaled;
}

void Map::SetFlags(uint16_t flags) {
  flags_ = flags;
  addressU_ = ((flags >> 2) & 3) + 1;
  addressV_ = ((flags >> 4) & 3) + 1;
}

void Map::Update() {
  if (frames_.empty() || !uvAnimationOn_) return;
  const float t = static_cast<float>(uvTimer_.GetTime());
  const UVAnimation& a = uvAnimation_;
  uvCurrent_ = {t * a.rotationSpeed, a.centerU, a.centerV, t * a.scrollU, t * a.scrollV, a.scaleU, a.scaleV};
  const float theta = t * a.rotationSpeed;
  const D3DXVECTOR3 scaling(baseScale_[0] * a.scaleU, baseScale_[1] * a.scaleV, 0.0f);
  const D3DXVECTOR3 center(a.centerU, a.centerV, 0.0f);
  const D3DXQUATERNION rotation(0.0f, 0.0f, std::sin(theta / 2), std::cos(theta / 2));
  const D3DXVECTOR3 translation(baseOffset_[0] + t * a.scrollU, baseOffset_[1] + t * a.scrollV, 0.0f);
  D3DXMatrixTransformation(&textureMatrix_, nullptr, nullptr, &scaling, &center, &rotation, &translation);
  // Two-component coordinates are transformed as (u, v, 1).
  textureMatrix_._31 = textureMatrix_._41;
  textureMatrix_._32 = textureMatrix_._42;
  changed_ = 1;
}

int Map::GetCurrentFrame() {
  if (fixedFrame_ >= 0) return fixedFrame_;
  if (frameRate_ > 0 && !frames_.empty()) {
    const double f = static_cast<double>(frameRate_) * frameTimer_.GetTime() + frameOffset_;
    // Truncated toward zero; a negative value wraps as its 32-bit pattern.
    const auto n = static_cast<uint32_t>(static_cast<int32_t>(f));
    return static_cast<int>(n % static_cast<uint32_t>(frames_.size()));
  }
  return 0;
}

void Map::SetFrameRate(float fps) {
  frameOffset_ = 0;
  frameTimer_.SetTime(0);
  frameRate_ = fps;
}

void Map::ChangeFrameRate(float fps) {
  frameOffset_ += static_cast<float>(frameRate_ * frameTimer_.GetTime());
  frameTimer_.SetTime(0);
  frameRate_ = fps;
}

void Map::SetAnimationDelay(float seconds) { frameTimer_.SetTime(-seconds); }

void Map::SetUVAnimation(const UVAnimation& animation, float startTime) {
  uvAnimationOn_ = 1;
  uvTimer_.SetTime(startTime);
  uvAnimation_ = animation;
  uvCurrent_ = UVAnimation{};
  D3DXMatrixIdentity(&textureMatrix_);
  changed_ = 1;
}

void Map::SetUVNoise(const UVNoise& noise) {
  uvNoise_ = noise;
  uvNoisePresent_ = 1;
}

void Map::AddTexture(IDirect3DTexture9* texture) {
  frames_.push_back(texture);
  changed_ = 1;
}

DWORD Map::GetTextureTransformFlags() const {
  return (!frames_.empty() && uvAnimationOn_) ? D3DTTFF_COUNT2 : D3DTTFF_DISABLE;
}

IDirect3DBaseTexture9* Map::GetTexture() {
  const int i = GetCurrentFrame();
  if (i < 0 || static_cast<size_t>(i) >= frames_.size()) return nullptr;
  return frames_[i];
}

void Map::SetAddressModes(DWORD u, DWORD v) {
  addressU_ = u;
  addressV_ = v;
  changed_ = 1;
}

void Map::SetTexCoordIndex(uint16_t index) {
  texCoordIndex_ = index;
  changed_ = 1;
}

void Map::ClearTextures() {
  frames_.clear();
  changed_ = 1;
}

bool Map::HasChanged() {
  if ((frameRate_ > 0 || fixedFrame_ >= 0) && !frames_.empty()) return true;
  const bool c = changed_ != 0;
  changed_ = 0;
  return c;
}

void Map::Assign(const Map& o) {
  if (&o == this) return;
  name_ = o.name_;
  texCoordIndex_ = o.texCoordIndex_;
  frames_ = o.frames_;
  frameTimer_ = o.frameTimer_;
  frameRate_ = o.frameRate_;
  flags_ = o.flags_;
  addressU_ = o.addressU_;
  addressV_ = o.addressV_;
  uvTimer_ = o.uvTimer_;
  uvAnimationOn_ = o.uvAnimationOn_;
  uvNoisePresent_ = o.uvNoisePresent_;
  uvAnimation_ = o.uvAnimation_;
  uvNoise_ = o.uvNoise_;
  uvCurrent_ = o.uvCurrent_;
  baseOffset_[0] = o.baseOffset_[0], baseOffset_[1] = o.baseOffset_[1];
  baseScale_[0] = o.baseScale_[0], baseScale_[1] = o.baseScale_[1];
  textureMatrix_ = o.textureMatrix_;
  loadedHere_ = o.loadedHere_;
  changed_ = o.changed_;
  frameOffset_ = o.frameOffset_;
  fixedFrame_ = o.fixedFrame_;
}

void DiffuseMap::Assign(const Map& other) {
  Map::Assign(other);
  if (auto* d = dynamic_cast<const DiffuseMap*>(&other)) alpha_ = d->alpha_;
}

void AlphaMap::Assign(const Map& other) {
  Map::Assign(other);
  if (auto* a = dynamic_cast<const AlphaMap*>(&other)) type_ = a->type_;
}

void ProjectionMap::Assign(const Map& other) {
  DiffuseMap::Assign(other);
  if (auto* p = dynamic_cast<const ProjectionMap*>(&other)) extent_[0] = p->extent_[0], extent_[1] = p->extent_[1];
}

EnvironmentMap::~EnvironmentMap() {
  if (cube_) cube_->Release();
}

void EnvironmentMap::TakeCube(IDirect3DCubeTexture9* cube) {
  if (cube == cube_) return;
  if (cube) cube->AddRef();
  if (cube_) cube_->Release();
  cube_ = cube;
}

void EnvironmentMap::SetCubeTexture(IDirect3DCubeTexture9* cube) {
  TakeCube(cube);
  cubeComplete_ = cube ? 1 : 0;
  cubeFaceFailed_ = 0;
}

void EnvironmentMap::Assign(const Map& other) {
  Map::Assign(other);
  if (auto* e = dynamic_cast<const EnvironmentMap*>(&other)) {
    TakeCube(e->cube_);
    cubeComplete_ = e->cubeComplete_;
  }
}

DWORD EnvironmentMap::GetTexCoordIndex() const {
  return cube_ ? D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR : D3DTSS_TCI_CAMERASPACENORMAL;
}

DWORD EnvironmentMap::GetTextureTransformFlags() const { return cube_ ? D3DTTFF_COUNT3 : D3DTTFF_COUNT2; }

IDirect3DBaseTexture9* EnvironmentMap::GetTexture() {
  if (cube_) return cube_;
  return GetFirstTexture();
}

void EnvironmentMap::Update() {
  Map::Update();
  if (cube_) {
    SceneCameraView* camera = GetCurrentCamera();
    if (!camera) return;
    static const D3DXMATRIX r = [] {
      D3DXMATRIX rx, s, out;
      D3DXMatrixRotationX(&rx, -D3DX_PI / 2);
      D3DXMatrixScaling(&s, 1, 1, -1);
      D3DXMatrixMultiply(&out, &rx, &s);
      return out;
    }();
    D3DXMATRIX v;
    if (!D3DXMatrixInverse(&v, nullptr, &camera->GetViewMatrix())) return;
    v._41 = v._42 = v._43 = 0;
    D3DXMatrixMultiply(&textureMatrix_, &v, &r);
  } else {
    D3DXMatrixIdentity(&textureMatrix_);
  }
  changed_ = 1;
}

void ProjectionMap::Update() {
  Map::Update();
  SceneCameraView* projector = GetProjectorCamera();
  SceneCameraView* camera = GetCurrentCamera();
  if (!projector || !camera) return;
  projector->UpdateView();
  camera->UpdateView();
  D3DXMATRIX inv;
  if (!D3DXMatrixInverse(&inv, nullptr, &camera->GetViewMatrix())) return;
  D3DXMATRIX t;
  D3DXMatrixIdentity(&t);
  t._11 = 0.5f / extent_[0];
  t._22 = -0.5f / extent_[1];
  t._41 = 0.5f + textureMatrix_._31;
  t._42 = 0.5f + textureMatrix_._32;
  t._44 = 1;
  D3DXMATRIX a;
  D3DXMatrixMultiply(&a, &inv, &projector->GetViewMatrix());
  D3DXMatrixMultiply(&textureMatrix_, &a, &t);
  changed_ = 1;
}
