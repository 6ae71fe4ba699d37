// D3DX textures and surfaces on the real headless device: every file format
// loaded, DDS mip chains, cube faces and compressed blocks kept, conversion,
// filters, saving, and a loaded texture drawn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/log.h"

#include "device_fixture.h"
#include "test_images.h"

using namespace d3dxtest;
using d3dx::RgbaImage;

namespace {

void ExpectQuadrantsAt(const RgbaImage& img, bool alpha, float tol, const std::string& what) {
  for (int q = 0; q < 4; ++q) {
    float want[4];
    std::memcpy(want, kQuadrantColours[q], sizeof want);
    if (!alpha) want[3] = 1;
    ExpectPixel(img, img.width / 4 + (q % 2) * img.width / 2, img.height / 4 + (q / 2) * img.height / 2, want, tol,
                what);
  }
}

using Textures = DeviceTest;

struct FileFormatCase {
  const char* name;
  D3DXIMAGE_FILEFORMAT file;
  bool alpha;
  D3DFORMAT textureFormat;
  float tolerance;
};

const FileFormatCase kLoadCases[] = {FileFormatCase{"bmp", D3DXIFF_BMP, false, D3DFMT_R8G8B8, 1 / 255.0f},
                                     FileFormatCase{"png", D3DXIFF_PNG, true, D3DFMT_A8R8G8B8, 1 / 255.0f},
                                     FileFormatCase{"tga", D3DXIFF_TGA, true, D3DFMT_A8R8G8B8, 1 / 255.0f},
                                     FileFormatCase{"jpg", D3DXIFF_JPG, false, D3DFMT_X8R8G8B8, 12 / 255.0f},
                                     FileFormatCase{"dds", D3DXIFF_DDS, true, D3DFMT_A8R8G8B8, 1 / 255.0f}};

TEST_F(Textures, EachFileFormatLoadsIntoATexture) {
  for (const auto& c : kLoadCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    const RgbaImage src = Quadrants(32, 16);
    if (c.file == D3DXIFF_DDS) {
      bytes = DdsHeader(32, 16, 1, 0, kArgbPf);
      std::vector<uint8_t> px(32 * 16 * 4);
      d3dx::WriteSurface(src, D3DFMT_A8R8G8B8, px.data(), 32 * 4, false);
      bytes.insert(bytes.end(), px.begin(), px.end());
    } else {
      bytes = Encode(c.file, src, c.alpha);
    }
    D3DXIMAGE_INFO info{};
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device_, bytes.data(), static_cast<UINT>(bytes.size()), D3DX_DEFAULT,
                                                  D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                  D3DX_DEFAULT, 0, &info, nullptr, &tex),
              D3D_OK);
    EXPECT_EQ(info.ImageFileFormat, c.file);
    EXPECT_EQ(info.Width, 32u);
    EXPECT_EQ(info.Height, 16u);
    D3DSURFACE_DESC d{};
    tex->GetLevelDesc(0, &d);
    EXPECT_EQ(d.Width, 32u);
    EXPECT_EQ(d.Height, 16u);
    EXPECT_EQ(d.Format, c.textureFormat);
    EXPECT_EQ(tex->GetLevelCount(), 1u);
    ExpectQuadrantsAt(ReadLevel(tex, 0), c.alpha, c.tolerance, c.name);
    tex->Release();
  }
}

TEST_F(Textures, DefaultsGiveAFullMipChainOfAverages) {
  RgbaImage img = Solid(4, 4, 0, 0, 0, 1);
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 4; ++x) img.At(x, y)[0] = ((x + y) % 2) ? 1.0f : 0.0f;  // red checker
  const auto bytes = Encode(D3DXIFF_PNG, img, false);
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileInMemory(device_, bytes.data(), static_cast<UINT>(bytes.size()), &tex), D3D_OK);
  ASSERT_EQ(tex->GetLevelCount(), 3u);
  const float half[4] = {0.5f, 0, 0, 1};
  ExpectPixel(ReadLevel(tex, 1), 1, 1, half, 2 / 255.0f, "level 1");
  ExpectPixel(ReadLevel(tex, 2), 0, 0, half, 2 / 255.0f, "level 2");
  tex->Release();
}

TEST_F(Textures, ResizesAndConvertsOnRequest) {
  const auto bytes = Encode(D3DXIFF_PNG, Quadrants(16, 16), true);
  struct Case {
    D3DFORMAT format;
    UINT size;
    DWORD filter;
    float tolerance;
  } cases[] = {{D3DFMT_A4R4G4B4, 8, D3DX_FILTER_POINT, 1 / 15.0f},
               {D3DFMT_R5G6B5, 32, D3DX_FILTER_LINEAR, 1 / 31.0f},
               {D3DFMT_A8R8G8B8, 4, D3DX_FILTER_BOX, 1 / 255.0f}};
  for (const auto& c : cases) {
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device_, bytes.data(), static_cast<UINT>(bytes.size()), c.size,
                                                  c.size, 1, 0, c.format, D3DPOOL_MANAGED, c.filter, D3DX_DEFAULT, 0,
                                                  nullptr, nullptr, &tex),
              D3D_OK);
    D3DSURFACE_DESC d{};
    tex->GetLevelDesc(0, &d);
    EXPECT_EQ(d.Format, c.format);
    EXPECT_EQ(d.Width, c.size);
    ExpectQuadrantsAt(ReadLevel(tex, 0), d3dx::HasAlpha(c.format), c.tolerance, d3dx::FormatName(c.format));
    tex->Release();
  }
}

TEST_F(Textures, ColourKeyBecomesTransparentBlack) {
  const auto bytes = Encode(D3DXIFF_PNG, Quadrants(8, 8), false);
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device_, bytes.data(), static_cast<UINT>(bytes.size()), 0, 0, 1, 0,
                                                D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT,
                                                0xFF00FF00, nullptr, nullptr, &tex),
            D3D_OK);
  const RgbaImage px = ReadLevel(tex, 0);
  const float clear[4] = {0, 0, 0, 0}, red[4] = {1, 0, 0, 1};
  ExpectPixel(px, 6, 1, clear, 0, "keyed green quadrant");
  ExpectPixel(px, 1, 1, red, 0, "red quadrant");
  tex->Release();
}

// DXT1 blocks of a DDS file reach the texture unchanged, mip levels included.
TEST_F(Textures, CompressedDdsStaysCompressed) {
  std::vector<uint8_t> f = DdsHeader(8, 8, 2, 0, {0x4, FourCC("DXT1"), 0, 0, 0, 0, 0});
  std::vector<uint8_t> blocks;
  for (int b = 0; b < 5; ++b) {  // four blocks at level 0, one at level 1
    const uint16_t c = b < 4 ? 0xF800 : 0x001F;
    blocks.insert(blocks.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 8), uint8_t(b), 0, 0, 0});
  }
  f.insert(f.end(), blocks.begin(), blocks.end());
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device_, f.data(), static_cast<UINT>(f.size()), D3DX_DEFAULT,
                                                D3DX_DEFAULT, D3DX_FROM_FILE, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &tex),
            D3D_OK);
  ASSERT_EQ(tex->GetLevelCount(), 2u);
  D3DSURFACE_DESC d{};
  tex->GetLevelDesc(0, &d);
  EXPECT_EQ(d.Format, D3DFMT_DXT1);
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  for (int row = 0; row < 2; ++row)
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(lr.pBits) + lr.Pitch * row, &blocks[row * 16], 16), 0)
        << "block row " << row;
  tex->UnlockRect(0);
  const float blue[4] = {0, 0, 1, 1};
  ExpectPixel(ReadLevel(tex, 1), 1, 1, blue, 0, "level 1 from the file");
  tex->Release();
}

TEST_F(Textures, DdsMipLevelsAreUsedAsTheyAre) {
  std::vector<uint8_t> f = DdsHeader(4, 4, 3, 0, kArgbPf);
  const uint32_t colours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  const UINT texels[3] = {16, 4, 1};
  for (int l = 0; l < 3; ++l)
    for (UINT i = 0; i < texels[l]; ++i) Put32(f, colours[l]);
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileInMemory(device_, f.data(), static_cast<UINT>(f.size()), &tex), D3D_OK);
  ASSERT_EQ(tex->GetLevelCount(), 3u);
  const float want[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  for (UINT l = 0; l < 3; ++l) ExpectPixel(ReadLevel(tex, l), 0, 0, want[l], 0, "level " + std::to_string(l));
  tex->Release();
}

TEST_F(Textures, CubeDdsFillsEveryFace) {
  std::vector<uint8_t> f = DdsHeader(4, 4, 2, 0x200 | 0xFC00, kArgbPf);
  for (uint32_t face = 0; face < 6; ++face)
    for (int i = 0; i < 16 + 4; ++i) Put32(f, 0xFF000000 | (face * 40) << 8);
  IDirect3DCubeTexture9* cube = nullptr;
  D3DXIMAGE_INFO info{};
  ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemoryEx(device_, f.data(), static_cast<UINT>(f.size()), D3DX_DEFAULT,
                                                    D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                    D3DX_DEFAULT, 0, &info, nullptr, &cube),
            D3D_OK);
  EXPECT_EQ(info.ResourceType, D3DRTYPE_CUBETEXTURE);
  ASSERT_EQ(cube->GetLevelCount(), 3u);  // full chain: the last level is generated
  for (UINT face = 0; face < 6; ++face)
    for (UINT l = 0; l < 3; ++l) {
      const float want[4] = {0, face * 40 / 255.0f, 0, 1};
      ExpectPixel(ReadLevel(cube, l, face), 0, 0, want, 1 / 255.0f, "face " + std::to_string(face));
    }
  cube->Release();
}

TEST_F(Textures, ImageLoadsIntoOneCubeFace) {
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(D3DXCreateCubeTexture(device_, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube), D3D_OK);
  const auto bytes = Encode(D3DXIFF_JPG, Solid(16, 16, 0, 0, 1, 1), false);
  IDirect3DSurface9* face = nullptr;
  ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Y, 0, &face), D3D_OK);
  ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(face, nullptr, nullptr, bytes.data(), static_cast<UINT>(bytes.size()),
                                            nullptr, D3DX_DEFAULT, 0, nullptr),
            D3D_OK);
  face->Release();
  const float blue[4] = {0, 0, 1, 1};
  ExpectPixel(ReadLevel(cube, 0, D3DCUBEMAP_FACE_NEGATIVE_Y), 4, 4, blue, 4 / 255.0f, "-Y face");
  cube->Release();
}

TEST_F(Textures, BrokenFilesFailCleanly) {
  const auto good = Encode(D3DXIFF_PNG, Quadrants(8, 8), true);
  const std::vector<uint8_t> cut(good.begin(), good.begin() + good.size() / 2);
  const std::vector<uint8_t> noise = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (const auto* bytes : {&cut, &noise}) {
    IDirect3DTexture9* tex = reinterpret_cast<IDirect3DTexture9*>(1);
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device_, bytes->data(), static_cast<UINT>(bytes->size()), &tex),
              D3DXERR_INVALIDDATA);
    EXPECT_EQ(tex, nullptr);
    IDirect3DCubeTexture9* cube = nullptr;
    EXPECT_EQ(D3DXCreateCubeTextureFromFileInMemory(device_, bytes->data(), static_cast<UINT>(bytes->size()), &cube),
              D3DXERR_INVALIDDATA);
  }
  // The header of the cut file is whole: its information can still be read.
  D3DXIMAGE_INFO info{};
  EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(noise.data(), static_cast<UINT>(noise.size()), &info),
            D3DXERR_INVALIDDATA);
  EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(cut.data(), static_cast<UINT>(cut.size()), &info), D3D_OK);
  ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(good.data(), static_cast<UINT>(good.size()), &info), D3D_OK);
  EXPECT_EQ(info.Width, 8u);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_PNG);
}

TEST_F(Textures, RequirementsAdjustSizesLevelsAndFormats) {
  struct Case {
    UINT w, h, levels;
    D3DFORMAT fmt;
    UINT ew, eh, elevels;
    D3DFORMAT efmt;
  } cases[] = {
      {0, 0, 0, D3DFMT_UNKNOWN, 256, 256, 9, D3DFMT_A8R8G8B8},
      {6, 10, 1, D3DFMT_DXT5, 8, 12, 1, D3DFMT_DXT5},
      {100, D3DX_DEFAULT, D3DX_DEFAULT, D3DFMT_X8R8G8B8, 100, 100, 7, D3DFMT_X8R8G8B8},
      {16, 8, 20, D3DFMT_P8, 16, 8, 5, D3DFMT_A8R8G8B8},
      {100000, 4, 1, D3DFMT_A8R8G8B8, 8192, 4, 1, D3DFMT_A8R8G8B8},
  };
  for (const auto& c : cases) {
    UINT w = c.w, h = c.h, levels = c.levels;
    D3DFORMAT fmt = c.fmt;
    ASSERT_EQ(D3DXCheckTextureRequirements(device_, &w, &h, &levels, 0, &fmt, D3DPOOL_MANAGED), D3D_OK);
    EXPECT_EQ(w, c.ew);
    EXPECT_EQ(h, c.eh);
    EXPECT_EQ(levels, c.elevels);
    EXPECT_EQ(fmt, c.efmt);
  }
  IDirect3DTexture9* rt = nullptr;
  ASSERT_EQ(D3DXCreateTexture(device_, 30, 20, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rt),
            D3D_OK);
  D3DSURFACE_DESC d{};
  rt->GetLevelDesc(0, &d);
  EXPECT_EQ(d.Usage & D3DUSAGE_RENDERTARGET, static_cast<DWORD>(D3DUSAGE_RENDERTARGET));
  rt->Release();
}

TEST_F(Textures, FilterTextureAveragesEachLevelFromTheOneAbove) {
  RgbaImage img = Solid(4, 4, 0, 0, 0, 1);
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 4; ++x) img.At(x, y)[1] = x < 2 ? 1.0f : 0.0f;  // green left half
  IDirect3DTexture9* tex = MakeTexture(img, D3DFMT_A8R8G8B8, 3);
  ASSERT_NE(tex, nullptr);
  ASSERT_EQ(D3DXFilterTexture(tex, nullptr, 0, D3DX_FILTER_BOX), D3D_OK);
  const float green[4] = {0, 1, 0, 1}, black[4] = {0, 0, 0, 1}, half[4] = {0, 0.5f, 0, 1};
  const RgbaImage l1 = ReadLevel(tex, 1);
  ExpectPixel(l1, 0, 1, green, 1 / 255.0f, "level 1 left");
  ExpectPixel(l1, 1, 0, black, 1 / 255.0f, "level 1 right");
  ExpectPixel(ReadLevel(tex, 2), 0, 0, half, 1 / 255.0f, "level 2");
  EXPECT_EQ(D3DXFilterTexture(tex, nullptr, 5, D3DX_DEFAULT), D3DERR_INVALIDCALL);
  tex->Release();
}

TEST_F(Textures, LoadSurfaceFromSurfaceAndMemoryWithRects) {
  IDirect3DTexture9* src = MakeTexture(Quadrants(8, 8), D3DFMT_A8R8G8B8);
  IDirect3DTexture9* dst = MakeTexture(Solid(8, 8, 0, 0, 0, 0), D3DFMT_A8R8G8B8);
  ASSERT_TRUE(src && dst);
  IDirect3DSurface9 *s = nullptr, *d = nullptr;
  src->GetSurfaceLevel(0, &s);
  dst->GetSurfaceLevel(0, &d);
  // The blue quadrant of the source stretched over the right half of the destination.
  const RECT from{0, 4, 4, 8}, to{4, 0, 8, 8};
  ASSERT_EQ(D3DXLoadSurfaceFromSurface(d, nullptr, &to, s, nullptr, &from, D3DX_FILTER_POINT, 0), D3D_OK);
  RgbaImage px = ReadLevel(dst, 0);
  const float blue[4] = {0, 0, 1, 0.25f}, clear[4] = {0, 0, 0, 0};
  ExpectPixel(px, 6, 1, blue, 1 / 255.0f, "stretched quadrant");
  ExpectPixel(px, 1, 1, clear, 0, "left half untouched");
  // From memory in another format: one R5G6B5 white texel into the top-left corner.
  const uint16_t white = 0xFFFF;
  const RECT one{0, 0, 1, 1}, corner{0, 0, 2, 2};
  ASSERT_EQ(
      D3DXLoadSurfaceFromMemory(d, nullptr, &corner, &white, D3DFMT_R5G6B5, 2, nullptr, &one, D3DX_FILTER_POINT, 0),
      D3D_OK);
  const float opaqueWhite[4] = {1, 1, 1, 1};
  ExpectPixel(ReadLevel(dst, 0), 1, 1, opaqueWhite, 0, "corner");
  const RECT outside{4, 4, 12, 12};
  EXPECT_EQ(D3DXLoadSurfaceFromSurface(d, nullptr, &outside, s, nullptr, nullptr, D3DX_DEFAULT, 0), D3DERR_INVALIDCALL);
  s->Release();
  d->Release();
  src->Release();
  dst->Release();
}

// Screenshots: the back buffer cannot be locked, so saving goes through a copy.
TEST_F(Textures, SavesTheRenderTargetInEveryScreenshotFormat) {
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF3366CC, 1.0f, 0), D3D_OK);
  IDirect3DSurface9* bb = nullptr;
  ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  const float want[4] = {0x33 / 255.0f, 0x66 / 255.0f, 0xCC / 255.0f, 1};
  for (D3DXIMAGE_FILEFORMAT ff : {D3DXIFF_BMP, D3DXIFF_JPG, D3DXIFF_PNG, D3DXIFF_TGA, D3DXIFF_DDS}) {
    ID3DXBuffer* buf = nullptr;
    ASSERT_EQ(D3DXSaveSurfaceToFileInMemory(&buf, ff, bb, nullptr, nullptr), D3D_OK) << ff;
    d3dx::ImageFile img;
    std::string why;
    ASSERT_EQ(d3dx::DecodeImage(buf->GetBufferPointer(), buf->GetBufferSize(), false, &img, &why), S_OK) << ff << why;
    EXPECT_EQ(img.info.ImageFileFormat, ff);
    EXPECT_EQ(img.info.Width, kSize);
    RgbaImage px;
    ASSERT_TRUE(d3dx::SurfaceToRgba(img, 0, 0, &px));
    ExpectPixel(px, kSize / 2, kSize / 2, want, (ff == D3DXIFF_JPG ? 4 : 1) / 255.0f, "format " + std::to_string(ff));
    buf->Release();
  }
  // And to a real file, in a folder of its own.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("bq_d3dx_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "shot.jpg").string();
  EXPECT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_JPG, bb, nullptr, nullptr), D3D_OK);
  D3DXIMAGE_INFO info{};
  EXPECT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &info), D3D_OK);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);
  EXPECT_NE(D3DXSaveSurfaceToFileA((dir / "missing" / "x.bmp").string().c_str(), D3DXIFF_BMP, bb, nullptr, nullptr),
            D3D_OK);
  std::filesystem::remove_all(dir);
  bb->Release();
}

namespace {
std::vector<std::string> g_d3dxLog;
void KeepD3dxLine(const char* line) { g_d3dxLog.emplace_back(line); }
}  // namespace

// A file of several GiB at an image's name is refused by its size before
// anything is read (read first, it filled 2 GiB of memory on the way).
TEST_F(Textures, FileFarLargerThanAnyImageIsRefusedUnread) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("bq_d3dx_big_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "Brick01.jpg").string();
  { std::ofstream(path, std::ios::binary) << "\xFF\xD8\xFF"; }
  std::filesystem::resize_file(path, uint64_t{3} << 30);  // sparse: no disk space taken
  g_d3dxLog.clear();
  const platform::LogSink previous = platform::SetLogSink(KeepD3dxLine);
  D3DXIMAGE_INFO info{};
  EXPECT_NE(D3DXGetImageInfoFromFileA(path.c_str(), &info), D3D_OK);
  IDirect3DTexture9* texture = nullptr;
  EXPECT_NE(D3DXCreateTextureFromFileA(device_, path.c_str(), &texture), D3D_OK);
  EXPECT_EQ(texture, nullptr);
  platform::SetLogSink(previous);
  std::filesystem::remove_all(dir);
  int named = 0;
  for (const std::string& line : g_d3dxLog) named += line.find("Brick01.jpg") != std::string::npos &&
                                                     line.find("3221225472") != std::string::npos;
  EXPECT_GE(named, 1) << "no line names the file and its size";
}

TEST_F(Textures, SavedDdsKeepsLevelsAndFaces) {
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device_->CreateCubeTexture(4, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  for (UINT f = 0; f < 6; ++f)
    for (UINT l = 0; l < 2; ++l) {
      D3DLOCKED_RECT lr{};
      ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(f), l, &lr, nullptr, 0), D3D_OK);
      const RgbaImage img = Solid(4 >> l, 4 >> l, f / 5.0f, l, 0, 1);
      d3dx::WriteSurface(img, D3DFMT_A8R8G8B8, static_cast<uint8_t*>(lr.pBits), lr.Pitch, false);
      cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), l);
    }
  ID3DXBuffer* buf = nullptr;
  ASSERT_EQ(D3DXSaveTextureToFileInMemory(&buf, D3DXIFF_DDS, cube, nullptr), D3D_OK);
  cube->Release();
  IDirect3DCubeTexture9* again = nullptr;
  ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemoryEx(device_, buf->GetBufferPointer(), buf->GetBufferSize(),
                                                    D3DX_DEFAULT, D3DX_FROM_FILE, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                    D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &again),
            D3D_OK);
  buf->Release();
  ASSERT_EQ(again->GetLevelCount(), 2u);
  for (UINT f = 0; f < 6; ++f)
    for (UINT l = 0; l < 2; ++l) {
      const float want[4] = {f / 5.0f, static_cast<float>(l), 0, 1};
      ExpectPixel(ReadLevel(again, l, f), 0, 0, want, 1 / 255.0f,
                  "face " + std::to_string(f) + " level " + std::to_string(l));
    }
  again->Release();
}

// End to end: a PNG loaded by D3DX and drawn by the fixed-function pipeline.
TEST_F(Textures, LoadedTextureDraws) {
  const auto bytes = Encode(D3DXIFF_PNG, Quadrants(16, 16), false);
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileInMemory(device_, bytes.data(), static_cast<UINT>(bytes.size()), &tex), D3D_OK);
  struct V {
    float x, y, z, rhw, u, v;
  };
  const float e = kSize - 0.5f;
  const V quad[4] = {
      {-0.5f, -0.5f, 0.5f, 1, 0, 0}, {e, -0.5f, 0.5f, 1, 1, 0}, {-0.5f, e, 0.5f, 1, 0, 1}, {e, e, 0.5f, 1, 1, 1}};
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  device_->BeginScene();
  device_->SetTexture(0, tex);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
  device_->EndScene();
  device_->SetTexture(0, nullptr);
  tex->Release();
  ExpectQuadrantsAt(ReadTarget(), false, 1 / 255.0f, "drawn");
}

}  // namespace

namespace {

TEST_F(Textures, LoadsProgramResourcesByNameAndId) {
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromResourceA(device_, nullptr, "logo.png", &tex), D3D_OK);  // names ignore case
  ExpectQuadrantsAt(ReadLevel(tex, 0), true, 1 / 255.0f, "logo.png");
  tex->Release();
  D3DXIMAGE_INFO info{};
  ASSERT_EQ(D3DXCreateTextureFromResourceExA(device_, nullptr, MAKEINTRESOURCEA(103), 0, 0, 1, 0, D3DFMT_UNKNOWN,
                                             D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr, &tex),
            D3D_OK);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);
  const float blue[4] = {0, 0, 1, 1};
  ExpectPixel(ReadLevel(tex, 0), 8, 8, blue, 4 / 255.0f, "resource 103");
  tex->Release();
  tex = reinterpret_cast<IDirect3DTexture9*>(1);
  EXPECT_EQ(D3DXCreateTextureFromResourceA(device_, nullptr, "NONE.PNG", &tex), D3DXERR_INVALIDDATA);
  EXPECT_EQ(tex, nullptr);
}

}  // namespace
