// The texture quality setting ("HighQualityTextures") on the product's own
// room: off, the room's textures load at half their size (each map of the
// room states its image's size), so the textures take about a quarter of the
// memory, and the picture is still the room.
#include <gtest/gtest.h>

#include <d3d9.h>

#include <string>

#include "DeviceStateManager.h"
#include "Effects/Material.h"
#include "Scene.h"
#include "product_frame_harness.h"

namespace texturequality {
namespace {

using namespace productframe;

struct Loaded {
  UINT brickWidth = 0, brickHeight = 0, floorWidth = 0, flameWidth = 0;
  uint32_t textureBytes = 0;
  Image picture;
};

UINT Width(IDirect3DTexture9* texture, UINT* height = nullptr) {
  D3DSURFACE_DESC desc{};
  if (!texture || FAILED(texture->GetLevelDesc(0, &desc))) return 0;
  if (height) *height = desc.Height;
  return desc.Width;
}

Loaded LoadAt(bool fullSize) {
  Loaded out;
  HeadlessRoom room(kReferenceWidth, kReferenceHeight);
  if (!room.ok()) return out;
  FrameApp* app = room.Load(kTiers[0], fullSize);
  if (!app) return out;
  Scene* scene = app->GetScene();
  auto first = [&](const char* material) -> IDirect3DTexture9* {
    Material* m = scene->FindMaterial(material);
    return m ? m->GetDiffuseMap().GetFirstTexture() : nullptr;
  };
  out.brickWidth = Width(first("Brick 01"), &out.brickHeight);
  out.floorWidth = Width(first("Floor 01"));
  Material* flame = scene->FindMaterial("Flamebig 01");
  out.flameWidth = flame ? Width(flame->GetDiffuseAlphaMap().GetFirstTexture()) : 0;
  out.textureBytes = DeviceStateManager::GetInstance()->GetLoadedTextureBytes();
  for (int i = 0; i < kSettleFrames; ++i) app->DrawFrame();
  out.picture = Downscale(ToImage(room.Read()), kReferenceFactor);
  return out;
}

TEST(TextureQuality, TheLowerQualityLoadsTheRoomsTexturesAtHalfSize) {
  const Loaded full = LoadAt(true), half = LoadAt(false);
  ASSERT_EQ(full.picture.width, static_cast<int>(kReferenceWidth) / kReferenceFactor) << "no frame was drawn";
  ASSERT_EQ(half.picture.width, full.picture.width) << "no frame was drawn";
  // Sizes as the device holds them: the generated images' own, and half.
  EXPECT_EQ(full.brickWidth, 512u);
  EXPECT_EQ(full.brickHeight, 512u);
  EXPECT_EQ(half.brickWidth, 256u);
  EXPECT_EQ(half.brickHeight, 256u);
  EXPECT_EQ(full.floorWidth, 1024u);
  EXPECT_EQ(half.floorWidth, 512u);
  EXPECT_EQ(full.flameWidth, 128u);
  EXPECT_EQ(half.flameWidth, 64u);
  // Texture memory: well under half (a quarter for the room's own maps; the
  // particles' and the picture's textures keep their size).
  EXPECT_LT(half.textureBytes, full.textureBytes / 2)
      << "texture bytes at the lower quality " << half.textureBytes << ", at the full " << full.textureBytes;
  // The same room, only softer: few pixels far from the full quality's.
  const Difference d = Compare(half.picture, full.picture, 40);
  EXPECT_LT(d.mean, 6.0);
  EXPECT_LT(d.fractionOff, 0.03) << d.pixelsOff << " pixels more than 40 away";
}

}  // namespace
}  // namespace texturequality
