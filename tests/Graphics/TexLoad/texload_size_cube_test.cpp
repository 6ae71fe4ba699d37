// Size rules (the size modifier, DDS top-level skipping, the half-size
// retry) and environment cubes.
#include <gtest/gtest.h>

#include <cstring>

#include "CubeTextureCache.h"
#include "DeviceObject.h"
#include "DeviceStateManager.h"
#include "TexMapLoad.h"
#include "texload_fixture.h"

namespace texload {
namespace {

uint32_t HeaderField(const std::vector<uint8_t>& dds, size_t offset) {
  uint32_t v;
  std::memcpy(&v, dds.data() + offset, 4);
  return v;
}

class Halving : public Map::CTextureSizeModifier {
 public:
  void ModifyTextureSize(const std::string& name, unsigned& width, unsigned& height) override {
    seen += name + " " + std::to_string(width) + "x" + std::to_string(height) + ";";
    width >>= 1;
    height >>= 1;
  }
  std::string seen;
};

TEST(TexLoadSizes, SkipLevelsAreTheWholeLog2OfTheReduction) {
  struct Case {
    uint32_t record, wanted;
    int32_t skip;
  } cases[] = {{1024, 512, 1}, {1000, 500, 1}, {1000, 512, 0}, {1024, 256, 2}, {1024, 1024, 0},
               {1024, 0, 0},   {0, 512, 0},    {4096, 8, 9},   {1024, 341, 1}};
  for (const auto& c : cases) EXPECT_EQ(TextureSkipLevels(c.record, c.wanted), c.skip) << c.record << "/" << c.wanted;
}

TEST(TexLoadSizes, DdsTopLevelsAreDroppedFromDxtFilesOnly) {
  std::vector<uint16_t> eleven(11);
  for (size_t i = 0; i < eleven.size(); ++i) eleven[i] = static_cast<uint16_t>(0x1000 + i);
  const std::string big = Dxt1Dds(1024, 1024, eleven);
  const std::string dxt5One = DxtHeader("DXT5", 16, 16, 1) + std::string(256, '\0');
  const std::string dxt5Three = DxtHeader("DXT5", 16, 16, 3) + std::string(256 + 64 + 16, '\0');
  const std::string dxt1Three = Dxt1Dds(16, 16, {1, 2, 3});
  const std::string cube = DxtHeader("DXT1", 16, 16, 2, 0xFE00) + std::string(6 * (128 + 32), '\0');
  const std::string uncompressed = "DDS " + std::string(124, '\0') + std::string(64, '\x7F');
  struct Case {
    const char* what;
    const std::string& data;
    int32_t levels;
    bool changed;
    uint32_t dropped, width, mips;
  } cases[] = {
      {"DXT1 1024 by one level", big, 1, true, 524288, 512, 10},
      {"DXT5 by one level", dxt5Three, 1, true, 256, 8, 2},
      {"DXT1 asked for more levels than it has", dxt1Three, 5, true, 128 + 32, 4, 1},
      {"DXT5 with a single level", dxt5One, 1, false, 0, 0, 0},
      {"no levels asked", big, 0, false, 0, 0, 0},
      {"cube", cube, 1, false, 0, 0, 0},
      {"not compressed", uncompressed, 1, false, 0, 0, 0},
      {"shorter than a header", big.substr(0, 100), 1, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out;
    EXPECT_EQ(ApplyTextureSizeModifier(c.data.data(), c.data.size(), c.levels, out), c.changed);
    if (!c.changed) continue;
    ASSERT_EQ(out.size(), c.data.size() - c.dropped);
    EXPECT_EQ(HeaderField(out, 16), c.width);
    EXPECT_EQ(HeaderField(out, 12), c.width);
    EXPECT_EQ(HeaderField(out, 28), c.mips);
    EXPECT_EQ(HeaderField(out, 20), HeaderField({c.data.begin(), c.data.end()}, 20));  // left as it was
    EXPECT_EQ(0, std::memcmp(out.data() + 128, c.data.data() + 128 + c.dropped, out.size() - 128));
  }
}

TEST_F(TexLoadTest, SizeModifierShrinksEveryTexture) {
  Halving halving;
  Map::SetTextureSizeModifier(&halving);
  const uint16_t levelColours[] = {Rgb565(255, 0, 0), Rgb565(0, 255, 0), Rgb565(0, 0, 255), Rgb565(255, 255, 0),
                                   Rgb565(0, 255, 255)};
  AddPackImage("m.dds", Dxt1Dds(16, 16, {std::begin(levelColours), std::end(levelColours)}));
  AddPackImage("p.png", Solid(D3DXIFF_PNG, 0xFF20A040, 32));

  DiffuseMap dxt;
  dxt.FindAndLoadTexture(Record({"m.dds"}, 0, 0, 16, 16), images_, Scene(), "");
  ASSERT_EQ(dxt.GetFrameCount(), 1u);
  auto* t = static_cast<IDirect3DTexture9*>(dxt.GetTexture());
  EXPECT_EQ(LevelWidth(t), 8u);
  EXPECT_EQ(LevelFormat(t), D3DFMT_DXT1);
  // The top level now is the file's second level, taken as it was.
  EXPECT_EQ(Texel(t, 0, 0), levelColours[1] | (uint32_t(levelColours[1]) << 16));

  // Other files are resampled by D3DX, with the kind's mip levels.
  Map::s_nDiffuseMipLevels = 3;
  DiffuseMap resampled;
  resampled.FindAndLoadTexture(Record({"p.png"}, 0, 0, 32, 32), images_, Scene(), "");
  Map::s_nDiffuseMipLevels = 1;
  ASSERT_EQ(resampled.GetFrameCount(), 1u);
  t = static_cast<IDirect3DTexture9*>(resampled.GetTexture());
  EXPECT_EQ(LevelWidth(t), 16u);
  EXPECT_EQ(t->GetLevelCount(), 3u);
  EXPECT_COLOR(Texel(t, 8, 8), 0xFF20A040, 2);
  EXPECT_EQ(halving.seen, "m.dds 16x16;p.png 32x32;");
}

// A record asking for more than the device's largest texture is damaged:
// the image is loaded at its own size instead of being resampled up to the
// largest texture, with a line naming the map and the image.
TEST_F(TexLoadTest, ASizeBeyondTheLargestTextureFallsBackToTheImagesOwnSize) {
  D3DCAPS9 caps{};
  ASSERT_EQ(device_->GetDeviceCaps(&caps), D3D_OK);
  const int maxWidth = static_cast<int>(caps.MaxTextureWidth), maxHeight = static_cast<int>(caps.MaxTextureHeight);
  AddPackImage("small.png", Solid(D3DXIFF_PNG, 0xFF405060, 4));
  Halving halving;
  struct Case {
    int width, height;
    bool halved;
    UINT loadedWidth, loadedHeight;
    bool logged;
  } cases[] = {
      {maxWidth + 1, 4, false, 4, 4, true},
      {4, maxHeight + 1, false, 4, 4, true},
      {2000000000, 2000000000, true, 4, 4, true},
      {2 * maxWidth, 8, true, static_cast<UINT>(maxWidth), 4, false},  // halved, it fits
      {maxWidth, 2, false, static_cast<UINT>(maxWidth), 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Map::SetTextureSizeModifier(c.halved ? &halving : nullptr);
    cache_.Clear();
    const size_t mark = NewLog().size();
    DiffuseMap map;
    map.FindAndLoadTexture(Record({"small.png"}, 0, 0, c.width, c.height), images_, Scene(), "Walls ");
    Map::SetTextureSizeModifier(nullptr);
    ASSERT_EQ(map.GetFrameCount(), 1u);
    D3DSURFACE_DESC level{};
    static_cast<IDirect3DTexture9*>(map.GetTexture())->GetLevelDesc(0, &level);
    EXPECT_EQ(level.Width, c.loadedWidth);
    EXPECT_EQ(level.Height, c.loadedHeight);
    const std::string log = NewLog().substr(mark);
    const bool logged = log.find("Texture map Walls small.png: the size ") != std::string::npos &&
                        log.find(" asked for small.png is beyond the device's largest texture (" +
                                 std::to_string(maxWidth) + " x " + std::to_string(maxHeight) +
                                 "); the image's own size is used\n") != std::string::npos;
    EXPECT_EQ(logged, c.logged) << log;
  }
}

TEST_F(TexLoadTest, FailedLoadsOf2048OrMoreAreRetriedAtHalfSize) {
  const std::string png = Solid(D3DXIFF_PNG, 0xFF405060, 4);
  struct Case {
    UINT width, height;
    int failures;
    UINT loadedWidth;  // 0: no texture
    const char* retryLog;
    const char* errorLog;
  } cases[] = {
      {2048, 1024, 1, 1024, "Trying to load half sized texture: SUCCEEDED\n", nullptr},
      {1024, 2048, 2, 0, "Trying to load half sized texture: FAILED\n", "Error: D3DERR_OUTOFVIDEOMEMORY\n"},
      {1024, 1024, 1, 0, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const size_t mark = NewLog().size();
    device_->FailNext("CreateTexture", D3DERR_OUTOFVIDEOMEMORY, c.failures);
    TextureLoadDesc desc;
    desc.width = c.width;
    desc.height = c.height;
    desc.name = "big.png";
    IDirect3DTexture9* t = Map::LoadTexture({png.data(), png.size()}, desc, 1, D3DFMT_A8R8G8B8);
    const std::string log = NewLog().substr(mark);
    EXPECT_NE(log.find("Error loading texture big.png: D3DERR_OUTOFVIDEOMEMORY\n"), std::string::npos) << log;
    if (c.retryLog) {
      EXPECT_NE(log.find(c.retryLog), std::string::npos) << log;
      if (c.errorLog) {
        EXPECT_NE(log.find(c.errorLog), std::string::npos) << log;
      }
    } else {
      EXPECT_EQ(log.find("half sized"), std::string::npos) << log;
    }
    EXPECT_EQ(t != nullptr, c.loadedWidth != 0);
    if (t) {
      EXPECT_EQ(LevelWidth(t), c.loadedWidth);
      EXPECT_COLOR(Texel(t, 100, 100), 0xFF405060, 2);
      t->Release();
    }
    device_->FailNext("CreateTexture", S_OK, 0);
  }
}

TEST_F(TexLoadTest, CubeFromSixOrSevenImagesIsBuiltOnceAndShared) {
  const D3DCOLOR colours[7] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF, 0xFF808080};
  std::vector<std::string> six, seven;
  for (int i = 0; i < 7; ++i) {
    AddPackImage("e" + std::to_string(i) + ".bmp", Solid(D3DXIFF_BMP, colours[i]));
    AddPackImage("g" + std::to_string(i) + ".bmp", Solid(D3DXIFF_BMP, colours[i]));
    if (i < 6) six.push_back("e" + std::to_string(i) + ".bmp");
    seven.push_back("g" + std::to_string(i) + ".bmp");
  }

  EnvironmentMap first;
  first.FindAndLoadTexture(Record(six, 0, 0, 8, 8), images_, Scene(), "");
  IDirect3DCubeTexture9* cube = first.GetCubeTexture();
  ASSERT_NE(cube, nullptr);
  EXPECT_TRUE(first.IsCubeComplete());
  ASSERT_EQ(first.GetFrameCount(), 1u);  // image 0 is also the 2-D frame
  EXPECT_EQ(first.GetTexture(), cube);
  EXPECT_EQ(first.GetTexCoordIndex(), static_cast<DWORD>(D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR));
  EXPECT_EQ(first.GetTextureTransformFlags(), static_cast<DWORD>(D3DTTFF_COUNT3));
  for (UINT face = 0; face < 6; ++face)
    EXPECT_EQ(CubeTexel(cube, face, 4, 4) & 0xFFFFFF, colours[face] & 0xFFFFFF) << "face " << face;
  EXPECT_EQ(FindCachedCubeTexture("e0.bmp"), cube);

  // A second material naming the same images reuses the cube, loads no face.
  const size_t cubes = device_->Count("CreateCubeTexture");
  const size_t textures = device_->Count("CreateTexture");
  EnvironmentMap second;
  second.FindAndLoadTexture(Record(six, 0, 0, 8, 8), images_, Scene(), "");
  EXPECT_EQ(second.GetCubeTexture(), cube);
  EXPECT_EQ(second.GetFrameCount(), 1u);
  EXPECT_EQ(device_->Count("CreateCubeTexture"), cubes);
  EXPECT_EQ(device_->Count("CreateTexture"), textures);
  EXPECT_EQ(GetCubeTextureCache().Size(), 1u);

  // With seven images the first is only the 2-D frame; the next six are faces.
  EnvironmentMap withFrame;
  withFrame.FindAndLoadTexture(Record(seven, 0, 0, 8, 8), images_, Scene(), "");
  ASSERT_NE(withFrame.GetCubeTexture(), nullptr);
  ASSERT_EQ(withFrame.GetFrameCount(), 1u);
  EXPECT_EQ(Texel(withFrame.GetFirstTexture(), 4, 4) & 0xFFFFFF, colours[0] & 0xFFFFFF);
  for (UINT face = 0; face < 6; ++face)
    EXPECT_EQ(CubeTexel(withFrame.GetCubeTexture(), face, 4, 4) & 0xFFFFFF, colours[face + 1] & 0xFFFFFF)
        << "face " << face;
  EXPECT_EQ(GetCubeTextureCache().Size(), 2u);
}

TEST_F(TexLoadTest, CubeFromDdsIsDecodedOnceAndShared) {
  const std::vector<D3DCOLOR> colours = {0xFF112233, 0xFF445566, 0xFF778899, 0xFFAABBCC, 0xFFDDEEFF, 0xFF102030};
  AddPackImage("sky.dds", CubeDds(colours));
  DeviceStateManager* states = DeviceStateManager::GetInstance();
  const uint32_t before = states->GetLoadedTextureBytes();

  EnvironmentMap first;
  first.FindAndLoadTexture(Record({"sky.dds"}), images_, Scene(), "");
  IDirect3DCubeTexture9* cube = first.GetCubeTexture();
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(first.GetFrameCount(), 0u);  // the file only feeds the cube
  EXPECT_EQ(first.GetTexture(), cube);
  for (UINT face = 0; face < 6; ++face)
    EXPECT_EQ(CubeTexel(cube, face, 4, 4) & 0xFFFFFF, colours[face] & 0xFFFFFF) << "face " << face;
  EXPECT_EQ(states->GetLoadedTextureBytes() - before, GetCubeTextureByteSize(cube));
  EXPECT_EQ(FindCachedCubeTexture("sky.dds"), cube);

  const size_t cubes = device_->Count("CreateCubeTexture");
  EnvironmentMap second;
  second.FindAndLoadTexture(Record({"sky.dds"}), images_, Scene(), "");
  EXPECT_EQ(second.GetCubeTexture(), cube);
  EXPECT_EQ(device_->Count("CreateCubeTexture"), cubes);
  EXPECT_EQ(states->GetLoadedTextureBytes() - before, GetCubeTextureByteSize(cube));
  EXPECT_EQ(GetCubeTextureCache().Size(), 1u);
}

}  // namespace
}  // namespace texload
