#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "PixelFormat.h"
#include "Utils/Log.h"
#include "graphics_fixture.h"

namespace {

struct ReadCase {
  D3DFORMAT format;
  std::vector<uint8_t> bytes;  // one texel, lowest address first
  PixelRGBA expected;
};

TEST(PixelFormat, ReadsEveryGroup) {
  const ReadCase cases[] = {
      {D3DFMT_A8R8G8B8, {0x33, 0x66, 0xFF, 0x80}, {1.0f, 0x66 / 255.f, 0x33 / 255.f, 0x80 / 255.f}},
      {D3DFMT_X8R8G8B8, {0x00, 0x00, 0x00, 0xFF}, {0, 0, 0, 1}},
      {D3DFMT_R8G8B8, {0x10, 0x20, 0x30}, {0x30 / 255.f, 0x20 / 255.f, 0x10 / 255.f, 0}},
      {D3DFMT_R5G6B5, {0x1F, 0xF8}, {1, 0, 1, 0}},
      {D3DFMT_R5G6B5, {0xE0, 0x07}, {0, 1, 0, 0}},
      {D3DFMT_A1R5G5B5, {0x00, 0xFC}, {1, 0, 0, 1}},
      {D3DFMT_X1R5G5B5, {0xE0, 0x03}, {0, 1, 0, 0}},
      {D3DFMT_A4R4G4B4, {0x4F, 0x82}, {2 / 15.f, 4 / 15.f, 1, 8 / 15.f}},
      {D3DFMT_X4R4G4B4, {0x00, 0xF0}, {0, 0, 0, 1}},
      {D3DFMT_A8R3G3B2, {0xE0, 0x80}, {1, 0, 0, 128 / 255.f}},
      {D3DFMT_A8R3G3B2, {0x1F, 0x00}, {0, 1, 1, 0}},
      {D3DFMT_V8U8, {0x80, 0xFF}, {128 / 255.f, 1, 0, 0}},
      {D3DFMT_L6V5U5, {0x1F, 0xFC}, {1, 0, 1, 0}},
      {D3DFMT_DXT1, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}},
      {D3DFMT_A16B16G16R16, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format));
    // The texel sits at index 1 behind a garbage texel so indexing is tested too.
    std::vector<uint8_t> row(c.bytes.size(), 0xAB);
    row.insert(row.end(), c.bytes.begin(), c.bytes.end());
    PixelRGBA p{9, 9, 9, 9};
    ReadPixel(row.data(), c.format, 1, p);
    EXPECT_FLOAT_EQ(p.r, c.expected.r);
    EXPECT_FLOAT_EQ(p.g, c.expected.g);
    EXPECT_FLOAT_EQ(p.b, c.expected.b);
    EXPECT_FLOAT_EQ(p.a, c.expected.a);
  }
}

struct WriteCase {
  D3DFORMAT format;
  uint32_t before;
  PixelRGBA color;
  uint32_t after;
};

TEST(PixelFormat, WritesColourAndKeepsAlphaBits) {
  const WriteCase cases[] = {
      {D3DFMT_A4R4G4B4, 0xF000, {0.5f, 0.5f, 0.5f, 0}, 0xF777},
      {D3DFMT_A8R8G8B8, 0x12000000, {1, 0.5f, 0, 1}, 0x12FF7F00},
      {D3DFMT_X8R8G8B8, 0xAB000000, {0, 0, 1, 0}, 0xAB0000FF},
      {D3DFMT_R8G8B8, 0x000000, {1, 0, 0.25f, 0}, 0xFF003F},
      {D3DFMT_R5G6B5, 0x0000, {1, 1, 16 / 31.f, 0}, 0xFFF0},
      {D3DFMT_A1R5G5B5, 0x8000, {0, 1, 0, 0}, 0x83E0},
      {D3DFMT_X1R5G5B5, 0x8000, {1, 0, 0, 0}, 0xFC00},
      {D3DFMT_A8R3G3B2, 0x5A00, {1, 1, 1, 0}, 0x5AFF},
      {D3DFMT_V8U8, 0x0000, {1, 0.5f, 1, 1}, 0x7FFF},
      {D3DFMT_L6V5U5, 0x0000, {1, 0, 1, 0}, 0xFC1F},
      // Not clamped: only the channel's own bits of the truncated value stay.
      {D3DFMT_A4R4G4B4, 0x0000, {2.0f, 0, 0, 0}, 0x0E00},
      // Formats outside the table are not written.
      {D3DFMT_DXT5, 0x1234, {1, 1, 1, 1}, 0x1234},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format));
    uint8_t row[8];
    std::memset(row, 0xCD, sizeof row);
    const unsigned bytes = PixelFormatBytes(c.format) ? PixelFormatBytes(c.format) : 2;
    for (unsigned i = 0; i < bytes; ++i) row[bytes + i] = static_cast<uint8_t>(c.before >> (8 * i));
    WritePixel(row, c.format, 1, c.color);
    uint32_t got = 0;
    for (unsigned i = 0; i < bytes; ++i) got |= static_cast<uint32_t>(row[bytes + i]) << (8 * i);
    EXPECT_EQ(got, c.after) << std::hex << got;
    for (unsigned i = 0; i < bytes; ++i) EXPECT_EQ(row[i], 0xCD) << "texel 0 was touched";
  }
}

class PixelTextureTest : public gfxtest::GraphicsTest {
 protected:
  IDirect3DTexture9* Make(UINT size, UINT levels, D3DFORMAT format, uint32_t fill) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device_->CreateTexture(size, size, levels, 0, format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    if (!t) return nullptr;
    const unsigned bytes = PixelFormatBytes(format);
    for (DWORD l = 0; l < t->GetLevelCount(); ++l) {
      D3DSURFACE_DESC d{};
      D3DLOCKED_RECT lr{};
      t->GetLevelDesc(l, &d);
      if (FAILED(t->LockRect(l, &lr, nullptr, 0))) continue;
      for (UINT y = 0; y < d.Height && bytes; ++y) {
        auto* row = static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch;
        for (UINT x = 0; x < d.Width; ++x)
          for (unsigned i = 0; i < bytes; ++i) row[x * bytes + i] = static_cast<uint8_t>(fill >> (8 * i));
      }
      t->UnlockRect(l);
    }
    return t;
  }
  uint32_t Texel(IDirect3DTexture9* t, UINT level, UINT x, UINT y) {
    D3DSURFACE_DESC d{};
    D3DLOCKED_RECT lr{};
    t->GetLevelDesc(level, &d);
    if (FAILED(t->LockRect(level, &lr, nullptr, D3DLOCK_READONLY))) return 0xDEADBEEF;
    const unsigned bytes = PixelFormatBytes(d.Format);
    const auto* p = static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch + x * bytes;
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    t->UnlockRect(level);
    return v;
  }
};

TEST_F(PixelTextureTest, LevelCopyConvertsColourAndKeepsDestinationAlpha) {
  struct Case {
    D3DFORMAT dst;
    uint32_t dstFill;
    D3DFORMAT src;
    uint32_t srcFill;
    uint32_t expected;
  } cases[] = {
      // red 31 -> 255, green 63 -> 255, blue 16 -> 131
      {D3DFMT_A8R8G8B8, 0x5A000000, D3DFMT_R5G6B5, 0xFFF0, 0x5AFFFF83},
      // red 0x80 -> 7
      {D3DFMT_A4R4G4B4, 0xC000, D3DFMT_A8R8G8B8, 0x00800000, 0xC700},
  };
  for (const auto& c : cases) {
    IDirect3DTexture9* dst = Make(8, 1, c.dst, c.dstFill);
    IDirect3DTexture9* src = Make(8, 1, c.src, c.srcFill);
    ASSERT_TRUE(dst && src);
    EXPECT_TRUE(CopyTextureLevels(dst, src));
    EXPECT_EQ(Texel(dst, 0, 3, 5), c.expected) << std::hex << Texel(dst, 0, 3, 5);
    dst->Release();
    src->Release();
  }
}

TEST_F(PixelTextureTest, LevelCountMismatchCopiesCommonLevelsAndReportsFalse) {
  IDirect3DTexture9* dst = Make(16, 4, D3DFMT_A8R8G8B8, 0x11000000);
  IDirect3DTexture9* src = Make(32, 6, D3DFMT_X8R8G8B8, 0x00FF00FF);
  ASSERT_TRUE(dst && src);
  EXPECT_FALSE(CopyTextureLevels(dst, src));
  EXPECT_EQ(Texel(dst, 0, 15, 15), 0x11FF00FFu);
  EXPECT_EQ(Texel(dst, 3, 1, 1), 0x11FF00FFu);
  dst->Release();
  src->Release();
}

TEST_F(PixelTextureTest, DxtSourceIsRefused) {
  IDirect3DTexture9* dst = Make(8, 1, D3DFMT_A8R8G8B8, 0x11223344);
  IDirect3DTexture9* src = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, &src, nullptr), D3D_OK);
  ASSERT_TRUE(dst);
  EXPECT_FALSE(CopyTextureLevels(dst, src));
  EXPECT_EQ(Texel(dst, 0, 2, 2), 0x11223344u);
  EXPECT_NE(NewLog().find("FAILED to read info from DXT texture!"), std::string::npos);
  dst->Release();
  src->Release();
}

TEST_F(PixelTextureTest, AlphaFromIntensity) {
  struct Case {
    D3DFORMAT format;
    uint32_t fill;
    uint32_t expected;
  } cases[] = {
      {D3DFMT_X8R8G8B8, 0x00FFFFFF, 0xFFFFFFFF},
      {D3DFMT_A8R8G8B8, 0x00FF0000, 0x55FF0000},
      {D3DFMT_A1R5G5B5, 0x7FFF, 0xFFFF},  // white: alpha bit set
      {D3DFMT_A1R5G5B5, 0xC210, 0x4210},  // grey: alpha bit cleared
      {D3DFMT_A4R4G4B4, 0x0F00, 0x5F00},
      {D3DFMT_R5G6B5, 0x1234, 0x1234},  // no alpha: unchanged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format));
    IDirect3DTexture9* t = Make(8, 2, c.format, c.fill);
    ASSERT_TRUE(t);
    SetTextureAlphaFromIntensity(t);
    EXPECT_EQ(Texel(t, 0, 1, 6), c.expected) << std::hex << Texel(t, 0, 1, 6);
    EXPECT_EQ(Texel(t, 1, 3, 3), c.expected) << "second level";
    t->Release();
  }
}

TEST_F(PixelTextureTest, SurfaceAlphaFromIntensityAndFillsWriteEveryTexel) {
  IDirect3DTexture9* t = Make(8, 3, D3DFMT_A8R8G8B8, 0x0000FF00);
  ASSERT_TRUE(t);
  IDirect3DSurface9* level1 = nullptr;
  ASSERT_EQ(t->GetSurfaceLevel(1, &level1), D3D_OK);
  SetSurfaceAlphaFromIntensity(level1);
  EXPECT_EQ(Texel(t, 1, 2, 2), 0x5500FF00u);
  EXPECT_EQ(Texel(t, 0, 2, 2), 0x0000FF00u);  // other levels stay

  // One colour, alpha included, truncated per channel.
  ASSERT_TRUE(FillSurfaceWithColor(level1, {0.5f, 1.0f, 0.25f, 0.75f}));
  EXPECT_EQ(Texel(t, 1, 0, 0), 0xBF7FFF3Fu);
  EXPECT_EQ(Texel(t, 1, 3, 3), 0xBF7FFF3Fu);
  level1->Release();

  // A table indexed by column, then row; alpha is the mean.
  std::vector<float> table(8 * 8 * 3, 0.0f);
  auto entry = [&](UINT x, UINT y) { return &table[(x * 8 + y) * 3]; };
  entry(5, 2)[0] = 1.0f;                        // red at column 5, row 2
  entry(2, 5)[1] = 1.0f, entry(2, 5)[2] = 1.0f;  // cyan at column 2, row 5
  ASSERT_TRUE(FillTextureFromArray(t, table.data(), 8, 8));
  EXPECT_EQ(Texel(t, 0, 5, 2), 0x55FF0000u);
  EXPECT_EQ(Texel(t, 0, 2, 5), 0xAA00FFFFu);
  EXPECT_EQ(Texel(t, 2, 1, 1), 0x00000000u);  // a small level reads the table's corner

  // A function of level and position.
  ASSERT_TRUE(FillTextureFromFunction(t, [](UINT level, UINT x, UINT y) {
    return std::array<float, 3>{level / 2.0f, x / 8.0f, y == 0 ? 1.0f : 0.0f};
  }));
  EXPECT_EQ(Texel(t, 0, 4, 0), 0x7F007FFFu);
  EXPECT_EQ(Texel(t, 2, 1, 1), 0x5FFF1F00u);
  t->Release();

  // Formats without alpha take only the colour; unsupported ones nothing.
  IDirect3DTexture9* rgb = Make(4, 1, D3DFMT_R5G6B5, 0x0000);
  ASSERT_TRUE(rgb);
  IDirect3DSurface9* s = nullptr;
  ASSERT_EQ(rgb->GetSurfaceLevel(0, &s), D3D_OK);
  ASSERT_TRUE(FillSurfaceWithColor(s, {1, 0, 1, 1}));
  EXPECT_EQ(Texel(rgb, 0, 1, 1), 0xF81Fu);
  s->Release();
  rgb->Release();
}

TEST(PixelFormat, ChannelLayoutsCompare) {
  EXPECT_TRUE(ChannelLayoutsEqual(D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8));
  EXPECT_TRUE(ChannelLayoutsEqual(D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8));  // X counts as alpha
  EXPECT_TRUE(ChannelLayoutsEqual(D3DFMT_A1R5G5B5, D3DFMT_X1R5G5B5));
  EXPECT_FALSE(ChannelLayoutsEqual(D3DFMT_R5G6B5, D3DFMT_X1R5G5B5));
  EXPECT_FALSE(ChannelLayoutsEqual(D3DFMT_A8R8G8B8, D3DFMT_R8G8B8));
  EXPECT_FALSE(ChannelLayoutsEqual(D3DFMT_DXT1, D3DFMT_DXT1));  // unsupported
}

TEST_F(PixelTextureTest, CombineTakesTheAlphaImagesAlphaOrIntensity) {
  IDirect3DTexture9* diffuse = Make(8, 2, D3DFMT_A8R8G8B8, 0x00123456);
  IDirect3DTexture9* withAlpha = Make(8, 2, D3DFMT_A8R8G8B8, 0x80FFFFFF);
  IDirect3DTexture9* grey = Make(8, 2, D3DFMT_R5G6B5, 0xFFFF);
  ASSERT_TRUE(diffuse && withAlpha && grey);
  EXPECT_TRUE(CombineDiffuseAndAlpha(diffuse, withAlpha));
  EXPECT_EQ(Texel(diffuse, 0, 3, 3), 0x80123456u);
  EXPECT_EQ(Texel(diffuse, 1, 1, 1), 0x80123456u);
  EXPECT_TRUE(CombineDiffuseAndAlpha(diffuse, grey));  // no alpha channel: its intensity
  EXPECT_EQ(Texel(diffuse, 0, 3, 3), 0xFF123456u);

  IDirect3DTexture9* smaller = Make(4, 1, D3DFMT_A8R8G8B8, 0x20000000);
  ASSERT_TRUE(smaller);
  EXPECT_FALSE(CombineDiffuseAndAlpha(diffuse, smaller));  // sizes and level counts differ
  EXPECT_EQ(Texel(diffuse, 0, 3, 3), 0x20123456u);          // the common area is combined
  EXPECT_EQ(Texel(diffuse, 0, 6, 6), 0xFF123456u);

  IDirect3DTexture9* noAlpha = Make(8, 2, D3DFMT_R5G6B5, 0x1234);
  ASSERT_TRUE(noAlpha);
  EXPECT_FALSE(CombineDiffuseAndAlpha(noAlpha, withAlpha));
  EXPECT_EQ(Texel(noAlpha, 0, 1, 1), 0x1234u);
  for (IDirect3DTexture9* t : {diffuse, withAlpha, grey, smaller, noAlpha}) t->Release();
}

}  // namespace
