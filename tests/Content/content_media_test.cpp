// The rest of the built content through the engine's readers: every texture
// and picture decodes (D3DX on the headless device), the overlay shader
// assembles and converts to YUV, every sound decodes (Ogg reader) with its
// shape and level, the language table holds every key in four languages, and
// the renderer's resources stay within their budget.
#include <gtest/gtest.h>

#include <d3d9.h>
#include <d3dx9shader.h>
#include <d3dx9tex.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ContentPack.h"
#include "LanguageTable.h"
#include "MakerAddresses.h"
#include "OggSoundRead.h"
#include "present_parameters.h"
#include "Storage.h"

namespace {

using namespace contenttest;

// ---------------------------------------------------------------------------
// The headless device
// ---------------------------------------------------------------------------

class ContentDevice : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so every ContentDevice test decodes and draws on this
  // one shared device. The overlay test's quad covers the 64 by 64 back buffer, and the test reads
  // back the buffer's centre texel.
  static void SetUpTestSuite() {
    s_d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(s_d3d, nullptr);
    D3DPRESENT_PARAMETERS pp = bqtest::PresentParameters(64, 64);
    ASSERT_EQ(s_d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                  &s_device),
              D3D_OK);
  }
  // Each texture, surface and shader holds a reference to the device. Release returning zero
  // therefore shows that every one the tests created was unbound and released. The device goes
  // before the Direct3D object that made it.
  static void TearDownTestSuite() {
    if (s_device) {
      EXPECT_EQ(s_device->Release(), 0u);
    }
    if (s_d3d) s_d3d->Release();
    s_device = nullptr;
    s_d3d = nullptr;
  }

  // Decodes an image file as the texture loader does (full mip chain) and
  // returns the top level as A8R8G8B8 texels; empty on failure.
  static std::vector<D3DCOLOR> Decode(const std::string& what, const void* data, size_t size, D3DXIMAGE_INFO* info) {
    IDirect3DTexture9* texture = nullptr;
    // D3DX_DEFAULT for width, height and mip levels lets D3DX size the texture and build the full
    // chain. The fixed A8R8G8B8 format makes every texel four bytes, which the copy below relies
    // on. info receives the source image's own width and height.
    const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
        s_device, data, static_cast<UINT>(size), D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_A8R8G8B8,
        D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, info, nullptr, &texture);
    EXPECT_EQ(hr, D3D_OK) << what;
    if (FAILED(hr) || !texture) return {};
    // For a 1 by 1 image the bound is zero, so any level count passes; any larger image must come
    // with at least two levels.
    EXPECT_GT(texture->GetLevelCount(), info->Width > 1 || info->Height > 1 ? 1u : 0u) << what << ": no mip levels";
    std::vector<D3DCOLOR> texels;
    D3DLOCKED_RECT rect{};
    // Only the top-left Width by Height block of level 0 is copied, row by row. The result
    // therefore holds exactly Width times Height texels, or is empty when the lock fails.
    if (SUCCEEDED(texture->LockRect(0, &rect, nullptr, D3DLOCK_READONLY))) {
      for (UINT y = 0; y < info->Height; ++y) {
        // Pitch is in bytes and may be wider than Width times four, so each row is found by a byte
        // offset before the cast to D3DCOLOR.
        const auto* row = reinterpret_cast<const D3DCOLOR*>(static_cast<const uint8_t*>(rect.pBits) + y * rect.Pitch);
        texels.insert(texels.end(), row, row + info->Width);
      }
      texture->UnlockRect(0);
    }
    texture->Release();
    return texels;
  }

  static IDirect3D9* s_d3d;
  static IDirect3DDevice9* s_device;
};
IDirect3D9* ContentDevice::s_d3d = nullptr;
IDirect3DDevice9* ContentDevice::s_device = nullptr;

// Clearing the lowest set bit leaves zero only for powers of two: 256 & 255 is 0, while 480 & 479
// is 448. Zero itself is rejected by the first test.
bool PowerOfTwo(UINT v) { return v && !(v & (v - 1)); }
// The mean of red, green and blue, with alpha ignored, scaled to 0..1. Pure red 0xFFFF0000 gives
// 255 / 765, about 0.33, and white gives 1.
float Brightness(D3DCOLOR c) { return (((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255)) / (3 * 255.0f); }

// A resource of the test program, as the product embeds it.
std::pair<const void*, size_t> Resource(LPCSTR name, LPCSTR type) {
  // The null module handle searches the test executable itself. A missing resource yields a null
  // pointer and size zero, which callers assert against.
  HRSRC info = FindResourceA(nullptr, name, type);
  if (!info) return {nullptr, 0};
  HGLOBAL loaded = LoadResource(nullptr, info);
  return {LockResource(loaded), SizeofResource(nullptr, info)};
}

// Each image in the pack is decoded in full through Decode. Both sides must be powers of two, and
// neither may exceed 1024.
TEST_F(ContentDevice, EveryPackImageDecodesAtAPowerOfTwoSize) {
  ASSERT_GT(Pack().textureimage_size(), 0);
  for (const auto& image : Pack().textureimage()) {
    D3DXIMAGE_INFO info{};
    const std::vector<D3DCOLOR> texels = Decode(image.name(), image.data().data(), image.data().size(), &info);
    ASSERT_FALSE(texels.empty()) << image.name();
    EXPECT_TRUE(PowerOfTwo(info.Width) && PowerOfTwo(info.Height)) << image.name();
    EXPECT_LE(std::max(info.Width, info.Height), 1024u) << image.name();
  }
}

TEST_F(ContentDevice, FlameFramesAreBrightInTheCoreAndDarkAtTheEdges) {
  // The flame maps take their alpha from brightness: the card's rim must be
  // black (transparent) and the tongue bright.
  int frames = 0;
  for (const auto& image : Pack().textureimage()) {
    // rfind from position 0 can only match at the start, so this is a prefix test on the image
    // name.
    if (image.name().rfind("Flame", 0) != 0) continue;
    ++frames;
    D3DXIMAGE_INFO info{};
    const std::vector<D3DCOLOR> t = Decode(image.name(), image.data().data(), image.data().size(), &info);
    // Checking the size first keeps the indexing below inside the vector; a failed decode returns
    // empty and stops here.
    ASSERT_EQ(t.size(), static_cast<size_t>(info.Width) * info.Height) << image.name();
    float rim = 0, core = 0;
    // rim takes the brightest texel of the left and right columns over every row. core looks only
    // at the centre column in the lower half, rows past Height / 2.
    for (UINT y = 0; y < info.Height; ++y) {
      rim = std::max({rim, Brightness(t[y * info.Width]), Brightness(t[y * info.Width + info.Width - 1])});
      if (y > info.Height / 2) core = std::max(core, Brightness(t[y * info.Width + info.Width / 2]));
    }
    // Row 0, the top edge, is added to the rim; the bottom row is not checked.
    for (UINT x = 0; x < info.Width; ++x) rim = std::max(rim, Brightness(t[x]));
    EXPECT_LT(rim, 0.05f) << image.name();
    EXPECT_GT(core, 0.6f) << image.name();
  }
  // At least 60 flame images must be found, so the test cannot pass by matching none.
  EXPECT_GE(frames, 60);
}

TEST_F(ContentDevice, TexturesAndPicturesLoadedByName) {
  // Each case reads its bytes either from the main storage by file name or, when a type is given,
  // from a resource of this executable. A width of zero skips the size check.
  struct Case {
    const char* name;  // through the main storage unless a type is given
    LPCSTR type;
    UINT width, height;
  } cases[] = {{"Baby01.tga", nullptr, 256, 256},  {"Baby01_bump.tga", nullptr, 256, 256},
               {"Fireparticle.jpg", nullptr, 0, 0}, {"Smoke.jpg", nullptr, 0, 0},
               {MAKEINTRESOURCEA(103), RT_RCDATA, 480, 480}, {MAKEINTRESOURCEA(150), "JPEGFILE", 152, 112}};
  for (const auto& c : cases) {
    // Integer resource ids are not strings, so they are printed as their number, e.g.
    // MAKEINTRESOURCEA(103) becomes "103".
    const std::string what = IS_INTRESOURCE(c.name) ? std::to_string(reinterpret_cast<uintptr_t>(c.name)) : c.name;
    std::vector<uint8_t> bytes;
    if (c.type) {
      auto [data, size] = Resource(c.name, c.type);
      ASSERT_NE(data, nullptr) << what;
      bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    } else {
      Storage::IStorageFile* file = GetMainStorage()->OpenFile(c.name);
      ASSERT_NE(file, nullptr) << what;
      // The whole file is read in one call sized by GetSize, then handed back to the storage once
      // copied.
      bytes.resize(file->GetSize());
      file->Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
      GetMainStorage()->CloseFile(file);
    }
    D3DXIMAGE_INFO info{};
    // Only the header is read here; the decode below checks the pixels.
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(bytes.data(), static_cast<UINT>(bytes.size()), &info), D3D_OK) << what;
    if (c.width) {
      EXPECT_EQ(info.Width, c.width) << what;
      EXPECT_EQ(info.Height, c.height) << what;
    }
    // The IS_INTRESOURCE test keeps an integer type such as RT_RCDATA from being read as a string
    // pointer, so only a named type is compared.
    if (c.type && !IS_INTRESOURCE(c.type) && std::string(c.type) == "JPEGFILE") {
      EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);
      continue;  // not a texture: the settings program draws it as a picture
    }
    const std::vector<D3DCOLOR> texels = Decode(what, bytes.data(), bytes.size(), &info);
    ASSERT_FALSE(texels.empty()) << what;
    float sum = 0;
    for (D3DCOLOR t : texels) sum += Brightness(t);
    // An average brightness above 0.02 rules out an image that decodes to all black; a 256 by 256
    // image needs a sum above about 1311.
    EXPECT_GT(sum / texels.size(), 0.02f) << what << " is black";
  }
  // The icon: one .ico file with its directory.
  auto [icon, iconSize] = Resource(MAKEINTRESOURCEA(100), RT_GROUP_ICON);
  // The group-icon data starts with a six-byte directory header, and the extra 16 bytes ensure an
  // entry follows it.
  ASSERT_NE(icon, nullptr);
  ASSERT_GE(iconSize, 6u + 16u);
  const auto* b = static_cast<const uint8_t*>(icon);
  // Bytes 2-3 and 4-5 are little-endian 16-bit fields. Type 1 marks an icon, and the count must
  // show at least two image sizes.
  EXPECT_EQ(b[2] | b[3] << 8, 1) << "icon type";
  EXPECT_GE(b[4] | b[5] << 8, 2) << "icon sizes";
}

TEST_F(ContentDevice, OverlayShaderConvertsToStudioRangeYuv) {
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  // The null module loads the shader text from this executable's resources. On failure, any error
  // text from the assembler is streamed into the message.
  ASSERT_EQ(D3DXAssembleShaderFromResourceA(nullptr, "Overlay.psh", nullptr, nullptr, 0, &code, &errors), D3D_OK)
      << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
  IDirect3DPixelShader9* shader = nullptr;
  ASSERT_EQ(s_device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader), D3D_OK);
  code->Release();
  if (errors) errors->Release();

  // Each case feeds one colour through the shader and reads back Y, V and U from the red, green
  // and blue bytes, within a tolerance of 3. White and black must land on 235 and 16, the ends of
  // studio-range luma, with both chroma bytes at the neutral 128.
  struct Case {
    D3DCOLOR rgb;
    int y, v, u;  // expected bytes: red, green, blue of the target
  } cases[] = {{0xFFFFFFFF, 235, 128, 128}, {0xFF000000, 16, 128, 128}, {0xFFFF0000, 81, 240, 90},
               {0xFF0000FF, 41, 110, 240}};
  for (const auto& c : cases) {
    IDirect3DTexture9* texture = nullptr;
    // A 1 by 1 texture returns the same colour at every texture coordinate, so filtering and
    // addressing cannot change what the shader samples.
    ASSERT_EQ(s_device->CreateTexture(1, 1, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT rect{};
    ASSERT_EQ(texture->LockRect(0, &rect, nullptr, 0), D3D_OK);
    *static_cast<D3DCOLOR*>(rect.pBits) = c.rgb;
    texture->UnlockRect(0);
    // The pre-transformed quad has its edges at -0.5 and 63.5, so its two triangles cover the 64
    // by 64 target pixel for pixel, with texture coordinates running 0 to 1 across it.
    struct Vertex {
      float x, y, z, rhw, u, v;
    } quad[4] = {{-0.5f, -0.5f, 0, 1, 0, 0}, {63.5f, -0.5f, 0, 1, 1, 0}, {-0.5f, 63.5f, 0, 1, 0, 1},
                 {63.5f, 63.5f, 0, 1, 1, 1}};
    // Clearing to 0x30 in each channel means a pixel the quad misses reads back as 48, not as the
    // previous case's result.
    s_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF303030, 1, 0);
    s_device->BeginScene();
    s_device->SetRenderState(D3DRS_ZENABLE, FALSE);
    s_device->SetRenderState(D3DRS_LIGHTING, FALSE);
    s_device->SetTexture(0, texture);
    s_device->SetPixelShader(shader);
    s_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    s_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
    s_device->EndScene();
    // Unbinding the shader and texture drops the device's references to them, so the texture's
    // Release frees it now and the teardown's zero count can hold.
    s_device->SetPixelShader(nullptr);
    s_device->SetTexture(0, nullptr);
    texture->Release();

    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(s_device->GetRenderTarget(0, &target), D3D_OK);
    // The render target cannot be locked directly, so its contents are first copied into a 64 by
    // 64 system-memory surface.
    ASSERT_EQ(s_device->CreateOffscreenPlainSurface(64, 64, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
    ASSERT_EQ(s_device->GetRenderTargetData(target, copy), D3D_OK);
    ASSERT_EQ(copy->LockRect(&rect, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Pitch divided by four is the row length in D3DCOLOR units, so this reads column 32 of row
    // 32, the middle of the quad.
    const D3DCOLOR got = static_cast<const D3DCOLOR*>(rect.pBits)[32 * rect.Pitch / 4 + 32];
    copy->UnlockRect();
    copy->Release();
    target->Release();
    EXPECT_NEAR(static_cast<int>((got >> 16) & 255), c.y, 3) << std::hex << c.rgb;
    EXPECT_NEAR(static_cast<int>((got >> 8) & 255), c.v, 3) << std::hex << c.rgb;
    EXPECT_NEAR(static_cast<int>(got & 255), c.u, 3) << std::hex << c.rgb;
  }
  shader->Release();
}

// ---------------------------------------------------------------------------
// Sounds
// ---------------------------------------------------------------------------

struct Decoded {
  // Filled by DecodeSound; channels stays zero when the sound fails to open.
  int channels = 0, rate = 0;
  std::vector<float> samples;  // interleaved
  // Frames divided by the sample rate: 882000 stereo samples at 44100 Hz give 10 seconds. Zero
  // channels gives zero instead of dividing by zero.
  float Seconds() const { return channels ? static_cast<float>(samples.size()) / channels / rate : 0; }
  float Peak() const {
    float p = 0;
    // The largest absolute sample over every channel, as a fraction of full scale.
    for (float s : samples) p = std::max(p, std::fabs(s));
    return p;
  }
};

// Decodes the whole sound with the Ogg reader, 64 KiB at a time, until a read fails or returns no
// bytes.
Decoded DecodeSound(DWORD id) {
  Decoded d;
  COggSoundRead reader;
  // A sound that fails to open returns an empty Decoded, which the test's non-empty assertion
  // reports.
  if (FAILED(reader.Open(id, nullptr))) return d;
  WAVEFORMATEX wfx{};
  reader.GetFormat(&wfx);
  d.channels = wfx.nChannels;
  d.rate = static_cast<int>(wfx.nSamplesPerSec);
  std::vector<BYTE> buffer(1 << 16);
  for (;;) {
    DWORD got = 0;
    if (FAILED(reader.Read(static_cast<DWORD>(buffer.size()), buffer.data(), &got)) || got == 0) break;
    // Each byte pair is read as a little-endian signed 16-bit sample and scaled by 1/32768, so
    // bytes 0x00, 0x40 give 16384 and thus 0.5. An odd trailing byte in a chunk is dropped.
    for (DWORD i = 0; i + 1 < got; i += 2) d.samples.push_back(static_cast<int16_t>(buffer[i] | buffer[i + 1] << 8) / 32768.0f);
  }
  reader.Close();
  return d;
}

// The largest step between neighbouring samples of one channel, over the
// body of the sound and across its loop point.
void Steps(const Decoded& d, float* body, float* seam) {
  // Needs at least one channel and two frames per channel; otherwise the percentile index below
  // has no element to read.
  std::vector<float> steps;
  const size_t frames = d.samples.size() / d.channels;
  *seam = 0;
  // The seam is the jump from each channel's last frame back to its first, which is what plays
  // when the sound loops.
  for (int c = 0; c < d.channels; ++c) {
    for (size_t i = 1; i < frames; ++i)
      steps.push_back(std::fabs(d.samples[i * d.channels + c] - d.samples[(i - 1) * d.channels + c]));
    *seam = std::max(*seam, std::fabs(d.samples[c] - d.samples[(frames - 1) * d.channels + c]));
  }
  // After sorting, the element at 999/1000 of the count is the 99.9th percentile. With 10000 steps
  // it is index 9990, so the nine largest are ignored.
  std::sort(steps.begin(), steps.end());
  *body = steps[steps.size() * 999 / 1000];  // all but the rarest transients
}

// Every case must decode at 44100 Hz, stay within its length and peak bounds, and differ sample
// for sample from every other sound. Looping sounds must also join without a click.
TEST(ContentSounds, EverySoundDecodesWithItsShapeAndLevel) {
  struct Case {
    DWORD id;
    bool mono;  // positional sounds are mono
    float minSeconds, maxSeconds;
    float minPeak, maxPeak;
    bool loop;
  } cases[] = {
      {200, false, 15, 30, 0.1f, 0.5f, true},    // the fire, well below full scale
      {213, true, 1.5f, 4, 0.2f, 0.9f, true},    // the clock
      {214, false, 10, 60, 0.05f, 0.5f, true},   // the quiet ambient loop
      {215, false, 6, 12, 0.55f, 0.95f, false},  // the hour chime, near -3 dBFS
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Sounds 204 to 212 share one shape: short, mono, and loud but under full scale.
  for (DWORD id = 204; id <= 212; ++id) all.push_back({id, true, 0.1f, 0.8f, 0.55f, 0.95f, false});
  all.push_back({216, true, 0.1f, 0.8f, 0.55f, 0.95f, false});  // the tenth crackle, not the clock
  // insert returns false when an identical sample vector is already held, which catches two ids
  // that decode to the same sound.
  std::set<std::vector<float>> distinct;
  for (const auto& c : all) {
    const Decoded d = DecodeSound(c.id);
    ASSERT_GT(d.samples.size(), 0u) << "sound " << c.id;
    // Only mono cases check the channel count; the others may decode with either count.
    if (c.mono) {
      EXPECT_EQ(d.channels, 1) << "sound " << c.id;
    }
    EXPECT_EQ(d.rate, 44100) << "sound " << c.id;
    EXPECT_GE(d.Seconds(), c.minSeconds) << "sound " << c.id;
    EXPECT_LE(d.Seconds(), c.maxSeconds) << "sound " << c.id;
    EXPECT_GE(d.Peak(), c.minPeak) << "sound " << c.id;
    EXPECT_LE(d.Peak(), c.maxPeak) << "sound " << c.id << " clips or is too loud";
    if (c.loop) {
      float body = 0, seam = 0;
      Steps(d, &body, &seam);
      // The seam may be as large as the body's 99.9th-percentile step, with a floor of 0.01, so a
      // very quiet loop with tiny steps is not held to a tighter bound.
      EXPECT_LE(seam, std::max(body, 0.01f)) << "sound " << c.id << " clicks at its loop point";
    }
    EXPECT_TRUE(distinct.insert(d.samples).second) << "sound " << c.id << " repeats another";
  }
}

// ---------------------------------------------------------------------------
// Language table
// ---------------------------------------------------------------------------

TEST(ContentLanguages, EveryKeyInEveryLanguage) {
  // The help page and support mail are spliced into the keys, and each translation of such a key
  // must still contain them verbatim.
  const std::string help = MakerAddresses::kHelpPage, mail = MakerAddresses::kSupportMail;
  // Keys are the English source strings, format specifiers included.
  const std::vector<std::string> renderer = {
      "This screensaver will now exit.", "Not enough memory.",
      "Could not find any compatible Direct3D devices.\nPlease refer to " + help,
      "No hardware-accelerated Direct3D devices were found.\nPlease refer to " + help,
      "Could not initialize wallpaper mode. Please write us at " + mail, "Not enough video memory for selected mode.",
      "- Help", "- Widescreen emulation", "- Show FPS", "- Mute", "- Take a screenshot to My Pictures",
      "- Open settings", "- Start/stop video recording", "Loading... %.1i%%", "Start", "Stop", "Restart",
      "Enable sounds", "Enable music", "Settings...", "Run at Windows startup", "Exit", "Wallpaper has been stopped.",
      "Can't find the resource file! Please reinstall screensaver.", "Error!"};
  const std::vector<std::string> settings = {
      "Video mode selection", "Use desktop settings", "Monitor selection", "Show a blank screen on all monitors", "OK",
      "Cancel", "Options", "High texture quality", "Exit on mouse move", "Widescreen emulation", "Gamma control: 1.0",
      "Monitor aspect ratio:", "Video options", "Advanced visual effects (using pixel shaders)",
      "Hot air streams simulation", "Sound options", "Enable sounds", "Sounds volume: 100%", "Enable music",
      "Music volume: 100%", "Edit Playlist...", "Products", "Please take a look at our web site for more great 3D screensavers",
      "Visit...", "Gamma control: %.2f", "Sounds volume: %.01i%%", "Music volume: %.01i%%", "%s %s Configuration",
      "Multi-monitor: %s master", "5:4 (most LCDs 17-19\")", "4:3 (CRT, most LCDs 15, 20-21\")",
      "16:9 (widescreen LCDs)", "16:10 (most widescreen LCDs)", "Autodetect", "Playlist", "Add...", "Remove",
      "All supported files", "Playlist Files", "Can't find the main file! Please reinstall screensaver.",
      "Can't start the screensaver! Error code: %u. Please try to restart your computer.",
      "Error writing to the system registry. Please NOTE: You need to have sufficient administrative rights to run "
      "this program successfully.",
      "Error!"};
  // One table serves all four languages. Each language, and then each block, is selected before
  // its keys are translated.
  LanguageTable table("", kRendererLanguageResource);
  for (const char* lang : {"en", "de", "fr", "ru"}) {
    ASSERT_TRUE(table.SelectLanguage(lang)) << lang;
    // Each block name is paired with the key list that must be found in it.
    for (const auto& [block, keys] : {std::pair{"Screensaver", &renderer}, std::pair{"Screensaver Settings Dialog", &settings}}) {
      ASSERT_TRUE(table.SelectTextBlock(block)) << block;
      for (const auto& key : *keys) {
        std::string out;
        EXPECT_TRUE(table.Translate(key, out)) << lang << ": " << key;
        // A translation that succeeds but comes back empty also fails.
        EXPECT_FALSE(out.empty()) << lang << ": " << key;
        if (key.find(help) != std::string::npos) {
          EXPECT_NE(out.find(help), std::string::npos) << lang << ": " << key;
        }
        if (key.find(mail) != std::string::npos) {
          EXPECT_NE(out.find(mail), std::string::npos) << lang << ": " << key;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Budget
// ---------------------------------------------------------------------------

// Every file the renderer embeds, from its manifest and the manifests it
// includes (files relative to the folder of the manifest naming them).
void AddManifestFiles(const std::filesystem::path& path, std::vector<std::filesystem::path>& files) {
  // Each line holds whitespace-separated fields: a type, a name and a file. Blank lines, lines
  // whose first field starts with '#' and lines with fewer than two fields are skipped. A manifest
  // that cannot be opened adds nothing.
  std::ifstream manifest(path);
  const std::filesystem::path folder = path.parent_path();
  std::string line;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string type, name, file;
    if (!(fields >> type) || type[0] == '#' || !(fields >> name)) continue;
    // An INCLUDE line names another manifest, relative to this one's folder, whose files are added
    // in place before reading continues.
    if (type == "INCLUDE") {
      AddManifestFiles(folder / name, files);
      continue;
    }
    // A line with a type and name but no file adds nothing.
    if (!(fields >> file)) continue;
    // Only the first occurrence of each variable in the file field is replaced, with the source or
    // binary folder the build defines.
    for (const auto& [var, value] : {std::pair<std::string, std::string>{"${SOURCE_DIR}", BQ_RENDERER_SOURCE_DIR},
                                     std::pair<std::string, std::string>{"${BINARY_DIR}", BQ_RENDERER_BINARY_DIR}}) {
      const size_t at = file.find(var);
      if (at != std::string::npos) file.replace(at, var.size(), value);
    }
    std::filesystem::path p(file);
    // A relative result is taken from this manifest's folder: a line "T n sub/a.ogg" in folder r
    // adds r/sub/a.ogg.
    files.push_back(p.is_absolute() ? p : folder / p);
  }
}

std::vector<std::filesystem::path> RendererResourceFiles() {
  std::vector<std::filesystem::path> files;
  // Collection starts at resources.txt in the renderer's source folder and follows its includes.
  AddManifestFiles(std::filesystem::path(BQ_RENDERER_SOURCE_DIR) / "resources.txt", files);
  return files;
}

// Only files present on disk add to the total, but every listed file's name counts for the
// membership check below. Names are compared without their folder.
TEST(ContentBudget, RendererResourcesStayUnder40MB) {
  uintmax_t total = 0;
  std::set<std::string> names;
  for (const auto& f : RendererResourceFiles()) {
    names.insert(f.filename().string());
    if (std::filesystem::exists(f)) total += std::filesystem::file_size(f);
  }
  // The renderer carries the content this check reads.
  for (const char* n : {"brasmore.sss", "Baby01.tga", "Baby01_bump.tga", "Fireparticle.jpg", "Smoke.jpg", "logo.jpg",
                        "Overlay.psh", "icon.ico", "fire_loop01.ogg", "clocks01.ogg", "quellin-8_01.ogg",
                        "quellin-1_01.ogg", "crackles-0_01.ogg", "crackles-9_01.ogg", "BasicDiffuse.xml", "BumpPS.lua"})
    EXPECT_TRUE(names.count(n)) << n << " is not in the renderer's resources";
  std::printf("renderer resources: %.2f MB\n", total / 1048576.0);
  // 40 MiB is 41943040 bytes; the printed size uses the same 1048576-byte megabyte.
  EXPECT_LT(total, 40u * 1024 * 1024);
}

}  // namespace
