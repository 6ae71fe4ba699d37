// Image files without a device: each format written and read back, DDS
// layouts, and files that are broken, truncated or lie about their size.
#include "image_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <zlib.h>

#include "filter.h"
#include "pixel_formats.h"
#include "test_images.h"

using namespace d3dx;
using namespace d3dxtest;

namespace {

void ExpectQuadrants(const RgbaImage& img, bool alpha, float tol) {
  const auto& colours = kQuadrantColours;
  for (int q = 0; q < 4; ++q) {
    const UINT x = img.width / 4 + (q % 2) * img.width / 2, y = img.height / 4 + (q / 2) * img.height / 2;
    for (int k = 0; k < (alpha ? 4 : 3); ++k)
      EXPECT_NEAR(img.At(x, y)[k], colours[q][k], tol) << "quadrant " << q << " channel " << k;
  }
}

struct FileCase {
  D3DXIMAGE_FILEFORMAT format;
  bool alpha;
  float tolerance;
  D3DFORMAT reported;
};

const FileCase kFileCases[] = {FileCase{D3DXIFF_BMP, false, 1 / 255.0f, D3DFMT_R8G8B8},
                               FileCase{D3DXIFF_BMP, true, 1 / 255.0f, D3DFMT_A8R8G8B8},
                               FileCase{D3DXIFF_PNG, false, 1 / 255.0f, D3DFMT_X8R8G8B8},
                               FileCase{D3DXIFF_PNG, true, 1 / 255.0f, D3DFMT_A8R8G8B8},
                               FileCase{D3DXIFF_TGA, true, 1 / 255.0f, D3DFMT_A8R8G8B8},
                               FileCase{D3DXIFF_TGA, false, 1 / 255.0f, D3DFMT_X8R8G8B8},
                               FileCase{D3DXIFF_JPG, false, 12 / 255.0f, D3DFMT_X8R8G8B8}};

TEST(Images, EachFileFormatWritesAndReadsBack) {
  for (const auto& c : kFileCases) {
    SCOPED_TRACE(c.format);
    const RgbaImage src = Quadrants(24, 16);
    std::vector<uint8_t> bytes;
    std::string why;
    ASSERT_TRUE(EncodeImage(c.format, src, c.alpha, &bytes, &why)) << why;
    ImageFile img;
    ASSERT_EQ(DecodeImage(bytes.data(), bytes.size(), false, &img, &why), S_OK) << why;
    EXPECT_EQ(img.info.ImageFileFormat, c.format);
    EXPECT_EQ(img.info.Width, 24u);
    EXPECT_EQ(img.info.Height, 16u);
    EXPECT_EQ(img.info.Format, c.reported);
    RgbaImage back;
    ASSERT_TRUE(SurfaceToRgba(img, 0, 0, &back));
    ExpectQuadrants(back, c.alpha, c.tolerance);
    // The header alone gives the same information.
    ImageFile head;
    ASSERT_EQ(DecodeImage(bytes.data(), bytes.size(), true, &head, &why), S_OK) << why;
    EXPECT_EQ(head.info.Width, 24u);
    EXPECT_EQ(head.info.Format, c.reported);
    EXPECT_TRUE(head.surfaces.empty());
  }
}

// ---------------------------------------------------------------------------
// DDS
// ---------------------------------------------------------------------------

TEST(Dds, MipChainOfArgbLevels) {
  std::vector<uint8_t> f = DdsHeader(4, 2, 3, 0, kArgbPf);
  const uint32_t levels[3] = {0xFF102030, 0x80405060, 0x00708090};
  const UINT texels[3] = {8, 2, 1};
  for (int l = 0; l < 3; ++l)
    for (UINT i = 0; i < texels[l]; ++i) Put32(f, levels[l]);
  ImageFile img;
  std::string why;
  ASSERT_EQ(DecodeImage(f.data(), f.size(), false, &img, &why), S_OK) << why;
  EXPECT_EQ(img.info.MipLevels, 3u);
  EXPECT_EQ(img.info.Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(img.info.ResourceType, D3DRTYPE_TEXTURE);
  for (UINT l = 0; l < 3; ++l) {
    RgbaImage px;
    ASSERT_TRUE(SurfaceToRgba(img, 0, l, &px));
    EXPECT_EQ(px.width, l == 0 ? 4u : (l == 1 ? 2u : 1u));
    EXPECT_NEAR(px.At(0, 0)[0], ((levels[l] >> 16) & 0xFF) / 255.0f, 1e-6);
    EXPECT_NEAR(px.At(0, 0)[3], (levels[l] >> 24) / 255.0f, 1e-6);
  }
}

// DXT blocks with both end colours equal decode to that colour everywhere.
TEST(Dds, CompressedBlocksDecode) {
  struct Case {
    const char* fourcc;
    std::vector<uint8_t> block;
    float rgba[4];
  } cases[] = {
      {"DXT1", {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0}, {1, 0, 0, 1}},
      {"DXT1", {0x00, 0x00, 0x1F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}},  // c0 <= c1: index 3 is transparent
      {"DXT3",
       {0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0xE0, 0x07, 0xE0, 0x07, 0, 0, 0, 0},
       {0, 1, 0, 8 / 15.0f}},
      {"DXT5", {0x80, 0x80, 0, 0, 0, 0, 0, 0, 0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0}, {0, 0, 1, 128 / 255.0f}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> f = DdsHeader(4, 4, 1, 0, {0x4, FourCC(c.fourcc), 0, 0, 0, 0, 0});
    f.insert(f.end(), c.block.begin(), c.block.end());
    ImageFile img;
    std::string why;
    ASSERT_EQ(DecodeImage(f.data(), f.size(), false, &img, &why), S_OK) << c.fourcc << why;
    EXPECT_TRUE(IsCompressed(img.dataFormat));
    RgbaImage px;
    ASSERT_TRUE(SurfaceToRgba(img, 0, 0, &px));
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(px.At(2, 3)[k], c.rgba[k], 1e-3) << c.fourcc << " channel " << k;
  }
}

TEST(Dds, CubeFacesInOrder) {
  std::vector<uint8_t> f = DdsHeader(2, 2, 1, 0x200 | 0xFC00, kArgbPf);
  for (uint32_t face = 0; face < 6; ++face)
    for (int i = 0; i < 4; ++i) Put32(f, 0xFF000000 | (face * 40));
  ImageFile img;
  std::string why;
  ASSERT_EQ(DecodeImage(f.data(), f.size(), false, &img, &why), S_OK) << why;
  EXPECT_EQ(img.info.ResourceType, D3DRTYPE_CUBETEXTURE);
  ASSERT_EQ(img.faces, 6u);
  for (UINT face = 0; face < 6; ++face) {
    RgbaImage px;
    ASSERT_TRUE(SurfaceToRgba(img, face, 0, &px));
    EXPECT_NEAR(px.At(1, 1)[2], face * 40 / 255.0f, 1e-6);
  }
  // Written back as DDS, the same faces come out.
  std::vector<uint8_t> again;
  ASSERT_TRUE(EncodeDds(img, &again, &why)) << why;
  ImageFile back;
  ASSERT_EQ(DecodeImage(again.data(), again.size(), false, &back, &why), S_OK) << why;
  EXPECT_EQ(back.info.ResourceType, D3DRTYPE_CUBETEXTURE);
  EXPECT_EQ(std::vector<uint8_t>(again.begin() + 128, again.end()), std::vector<uint8_t>(f.begin() + 128, f.end()));
}

struct BadFile {
  const char* what;
  std::vector<uint8_t> bytes;
};

std::vector<BadFile> BadFiles() {
  std::vector<BadFile> v;
  std::vector<uint8_t> png, jpg, bmp;
  std::string why;
  const RgbaImage img = Quadrants(16, 16);
  EncodeImage(D3DXIFF_PNG, img, true, &png, &why);
  EncodeImage(D3DXIFF_JPG, img, false, &jpg, &why);
  EncodeImage(D3DXIFF_BMP, img, false, &bmp, &why);
  v.push_back({"empty", {}});
  v.push_back({"random bytes", {0x13, 0x37, 0x42, 0x99, 0x01, 0x02, 0x03}});
  v.push_back({"PNG cut in the middle", std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2)});
  v.push_back({"PNG signature only", std::vector<uint8_t>(png.begin(), png.begin() + 8)});
  v.push_back({"JPEG header only", std::vector<uint8_t>(jpg.begin(), jpg.begin() + 20)});
  v.push_back({"BMP cut in the pixels", std::vector<uint8_t>(bmp.begin(), bmp.begin() + 80)});
  std::vector<uint8_t> huge = bmp;
  huge[18] = 0xFF, huge[19] = 0xFF, huge[20] = 0xFF, huge[21] = 0x00;  // width 16 M
  v.push_back({"BMP claiming 16M pixels wide", huge});
  std::vector<uint8_t> pngWide = png;
  pngWide[16] = 0x00, pngWide[17] = 0x10;  // IHDR width 1 M (CRC now wrong too)
  v.push_back({"PNG claiming 1M pixels wide", pngWide});
  // Well-formed headers whose sizes the small files cannot hold: refused
  // before the decoder sets aside memory for them.
  std::vector<uint8_t> pngHuge = png;
  pngHuge[16] = 0x00, pngHuge[17] = 0x00, pngHuge[18] = 0x20, pngHuge[19] = 0x00;  // width 8192
  pngHuge[20] = 0x00, pngHuge[21] = 0x00, pngHuge[22] = 0x20, pngHuge[23] = 0x00;  // height 8192
  const uLong crc = crc32(0, pngHuge.data() + 12, 17);                               // "IHDR" and its data
  for (int i = 0; i < 4; ++i) pngHuge[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  v.push_back({"PNG of 8192 x 8192 in a few hundred bytes", pngHuge});
  std::vector<uint8_t> jpgHuge = jpg;
  for (size_t i = 2; i + 8 < jpgHuge.size(); ++i)
    if (jpgHuge[i] == 0xFF && jpgHuge[i + 1] == 0xC0) {  // start of frame: height, width
      jpgHuge[i + 5] = 0x1F, jpgHuge[i + 6] = 0x40, jpgHuge[i + 7] = 0x1F, jpgHuge[i + 8] = 0x40;
      break;
    }
  v.push_back({"JPEG of 8000 x 8000 in a few hundred bytes", jpgHuge});
  std::vector<uint8_t> cut = DdsHeader(4, 4, 1, 0, kArgbPf);
  cut.resize(60);
  v.push_back({"DDS header cut", cut});
  v.push_back({"DDS data missing", DdsHeader(4, 4, 1, 0, kArgbPf)});
  std::vector<uint8_t> short1 = DdsHeader(4, 4, 3, 0, kArgbPf);
  short1.resize(short1.size() + 16 * 4, 0);  // level 0 only
  v.push_back({"DDS mip levels missing", short1});
  std::vector<uint8_t> mips = DdsHeader(4, 4, 40, 0, kArgbPf);
  mips.resize(mips.size() + 4096, 0);
  v.push_back({"DDS with 40 mip levels for 4 x 4", mips});
  std::vector<uint8_t> wide = DdsHeader(0x7FFFFFFF, 4, 1, 0, kArgbPf);
  wide.resize(wide.size() + 64, 0);
  v.push_back({"DDS 2^31 pixels wide", wide});
  std::vector<uint8_t> zero = DdsHeader(0, 4, 1, 0, kArgbPf);
  zero.resize(zero.size() + 64, 0);
  v.push_back({"DDS zero wide", zero});
  std::vector<uint8_t> cube = DdsHeader(4, 4, 1, 0x200 | 0x0400, kArgbPf);
  cube.resize(cube.size() + 64 * 6, 0);
  v.push_back({"DDS cube with one face", cube});
  std::vector<uint8_t> odd = DdsHeader(4, 4, 1, 0, {0x40, 0, 32, 0x123, 0x456, 0x789, 0});
  odd.resize(odd.size() + 64, 0);
  v.push_back({"DDS with unknown masks", odd});
  std::vector<uint8_t> dx10 = DdsHeader(4, 4, 1, 0, {0x4, FourCC("DX10"), 0, 0, 0, 0, 0});
  dx10.resize(dx10.size() + 200, 0);
  v.push_back({"DDS DX10 extension", dx10});
  return v;
}

// Copied into an exact-size buffer so that the address sanitizer sees any
// read past the end.
const auto kBadFiles = BadFiles();

TEST(Images, MalformedFilesAreRefusedWithAReason) {
  for (const auto& c : kBadFiles) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size() + 1]);
    if (!c.bytes.empty()) std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    for (bool headerOnly : {true, false}) {
      ImageFile img;
      std::string why;
      const HRESULT hr = DecodeImage(c.bytes.empty() ? nullptr : exact.get(), c.bytes.size(), headerOnly, &img, &why);
      if (headerOnly && hr == S_OK) continue;  // some faults only show in the data
      EXPECT_EQ(hr, D3DXERR_INVALIDDATA) << c.what;
      EXPECT_FALSE(why.empty()) << c.what;
    }
  }
}

// ---------------------------------------------------------------------------
// Formats and filters
// ---------------------------------------------------------------------------

struct FormatCase {
  D3DFORMAT format;
  float rgba[4];    // written
  float expect[4];  // read back
  float tolerance;
};

const FormatCase kFormatCases[] = {
    FormatCase{D3DFMT_A8R8G8B8, {0.2f, 0.4f, 0.6f, 0.8f}, {0.2f, 0.4f, 0.6f, 0.8f}, 1.0f / 255},
    FormatCase{D3DFMT_X8R8G8B8, {0.2f, 0.4f, 0.6f, 0.8f}, {0.2f, 0.4f, 0.6f, 1}, 1.0f / 255},
    FormatCase{D3DFMT_R8G8B8, {0.2f, 0.4f, 0.6f, 0.8f}, {0.2f, 0.4f, 0.6f, 1}, 1.0f / 255},
    FormatCase{D3DFMT_A8B8G8R8, {0.2f, 0.4f, 0.6f, 0.8f}, {0.2f, 0.4f, 0.6f, 0.8f}, 1.0f / 255},
    FormatCase{D3DFMT_R5G6B5, {1, 0.5f, 0.25f, 0.3f}, {1, 0.5f, 0.25f, 1}, 0.5f / 31},
    FormatCase{D3DFMT_A1R5G5B5, {0, 1, 0.5f, 0.8f}, {0, 1, 0.5f, 1}, 0.5f / 31},
    FormatCase{D3DFMT_X1R5G5B5, {0, 1, 0.5f, 0.2f}, {0, 1, 0.5f, 1}, 0.5f / 31},
    FormatCase{D3DFMT_A4R4G4B4, {0.2f, 0.4f, 0.6f, 0.8f}, {0.2f, 0.4f, 0.6f, 0.8f}, 0.5f / 15},
    FormatCase{D3DFMT_A8, {0.2f, 0.4f, 0.6f, 0.8f}, {0, 0, 0, 0.8f}, 1.0f / 255},
    FormatCase{D3DFMT_L8, {0.5f, 0.5f, 0.5f, 0.3f}, {0.5f, 0.5f, 0.5f, 1}, 1.0f / 255},
    FormatCase{D3DFMT_A8L8, {0.25f, 0.25f, 0.25f, 0.5f}, {0.25f, 0.25f, 0.25f, 0.5f}, 1.0f / 255},
    FormatCase{D3DFMT_V8U8, {-0.5f, 0.75f, 0, 0}, {-0.5f, 0.75f, 1, 1}, 0.5f / 127},
    FormatCase{D3DFMT_Q8W8V8U8, {-1, 1, 0.5f, -0.25f}, {-1, 1, 0.5f, -0.25f}, 0.5f / 127},
    FormatCase{D3DFMT_A2R10G10B10, {0.2f, 0.4f, 0.6f, 1}, {0.2f, 0.4f, 0.6f, 1}, 0.5f / 1023},
    FormatCase{D3DFMT_G16R16, {0.2f, 0.4f, 0.6f, 0.8f}, {0.2f, 0.4f, 1, 1}, 1e-4f},
    FormatCase{D3DFMT_R16F, {-2.5f, 0.4f, 0.6f, 0.8f}, {-2.5f, 1, 1, 1}, 1e-3f},
    FormatCase{D3DFMT_A16B16G16R16F, {100, -0.25f, 0.001f, 2}, {100, -0.25f, 0.001f, 2}, 1e-3f},
    FormatCase{D3DFMT_A32B32G32R32F, {1e6f, -3, 0.1f, 0}, {1e6f, -3, 0.1f, 0}, 0},
    FormatCase{D3DFMT_DXT1, {1, 0, 0, 1}, {1, 0, 0, 1}, 0},
    FormatCase{D3DFMT_DXT3, {0, 1, 0, 0.6f}, {0, 1, 0, 0.6f}, 0.5f / 15},
    FormatCase{D3DFMT_DXT5, {0, 0, 1, 0.4f}, {0, 0, 1, 0.4f}, 1.0f / 255}};

TEST(Formats, EachFormatKeepsTheChannelsItHas) {
  for (const auto& c : kFormatCases) {
    SCOPED_TRACE(d3dx::FormatName(c.format));
    RgbaImage img;
    img.Resize(5, 6);  // not a multiple of the block size
    for (UINT y = 0; y < 6; ++y)
      for (UINT x = 0; x < 5; ++x) std::memcpy(img.At(x, y), c.rgba, sizeof c.rgba);
    std::vector<uint8_t> mem(SurfaceBytes(c.format, 5, 6));
    ASSERT_FALSE(mem.empty());
    ASSERT_TRUE(WriteSurface(img, c.format, mem.data(), RowPitch(c.format, 5), false));
    RgbaImage back;
    ASSERT_TRUE(ReadSurface(mem.data(), RowPitch(c.format, 5), c.format, 5, 6, nullptr, &back));
    for (UINT y : {0u, 5u})
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(back.At(4, y)[k], c.expect[k], c.tolerance) << "channel " << k;
  }
}

// A float image's NaN channels become 0 in every integer format instead of
// an undefined conversion.
TEST(Formats, NotANumberIsStoredAsZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  RgbaImage img;
  img.Resize(4, 4);
  for (float& v : img.px) v = nan;
  for (D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_Q8W8V8U8, D3DFMT_DXT5}) {
    SCOPED_TRACE(d3dx::FormatName(format));
    std::vector<uint8_t> mem(SurfaceBytes(format, 4, 4), 0xAB);
    ASSERT_TRUE(WriteSurface(img, format, mem.data(), RowPitch(format, 4), format == D3DFMT_R5G6B5));
    RgbaImage back;
    ASSERT_TRUE(ReadSurface(mem.data(), RowPitch(format, 4), format, 4, 4, nullptr, &back));
    EXPECT_EQ(back.At(1, 1)[0], 0.0f);
  }
}

TEST(Filters, TableOfResamplings) {
  // A 4 x 1 row 0, 0.25, 0.5, 1 (red channel), resampled to 2 x 1.
  RgbaImage src;
  src.Resize(4, 1);
  const float row[4] = {0, 0.25f, 0.5f, 1};
  for (UINT x = 0; x < 4; ++x) src.At(x, 0)[0] = row[x];
  struct Case {
    DWORD filter;
    float expect[2];
  } cases[] = {
      {D3DX_FILTER_BOX, {0.125f, 0.75f}},
      {D3DX_FILTER_POINT, {0.25f, 1}},
      {D3DX_FILTER_NONE, {0, 0.25f}},
      {D3DX_FILTER_TRIANGLE | D3DX_FILTER_MIRROR,
       {(0 * 3 + 0.25f * 3 + 0.5f * 1 + 0 * 1) / 8, (0.25f + 0.5f * 3 + 1 * 3 + 1) / 8}},
  };
  for (const auto& c : cases) {
    RgbaImage dst;
    dst.Resize(2, 1);
    Resample(src, RECT{0, 0, 4, 1}, &dst, c.filter);
    EXPECT_NEAR(dst.At(0, 0)[0], c.expect[0], 1e-5) << "filter " << c.filter;
    EXPECT_NEAR(dst.At(1, 0)[0], c.expect[1], 1e-5) << "filter " << c.filter;
  }
}

TEST(Filters, ColourKeyMakesMatchingPixelsTransparentBlack) {
  RgbaImage img;
  img.Resize(2, 1);
  const float magenta[4] = {1, 0, 1, 1}, grey[4] = {0.5f, 0.5f, 0.5f, 1};
  std::memcpy(img.At(0, 0), magenta, sizeof magenta);
  std::memcpy(img.At(1, 0), grey, sizeof grey);
  ApplyColorKey(&img, 0xFFFF00FF);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(img.At(0, 0)[k], 0.0f);
  EXPECT_EQ(img.At(1, 0)[3], 1.0f);
}

}  // namespace
