#include "BitmapFont.h"

#include <d3dx9tex.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "DeviceObject.h"
#include "DeviceStateManager.h"
#include "Utils/Log.h"
#include "Utils/Storage.h"

namespace {

uint8_t PackChannel(float c) {
  if (c >= 1.0f) return 255;
  if (!(c > 0.0f)) return 0;  // also NaN
  return static_cast<uint8_t>(c * 255.0f + 0.5f);
}

int32_t ReadInt32(const uint8_t* p) {
  const uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(u);
}

uint16_t ReadUInt16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// One UTF-16 unit to one byte of the ANSI code page; units the code page
// lacks become its default character and set *lacking.
uint8_t UnitToAnsiByte(uint16_t unit, bool* lacking = nullptr) {
  const WCHAR wide = static_cast<WCHAR>(unit);
  char out = '?';
  BOOL usedDefault = FALSE;
  if (WideCharToMultiByte(CP_ACP, 0, &wide, 1, &out, 1, nullptr, &usedDefault) != 1) {
    out = '?';
    usedDefault = TRUE;
  }
  if (lacking) *lacking = usedDefault != FALSE;
  return static_cast<uint8_t>(out);
}

struct GlyphRecord {
  uint8_t character;
  int32_t xOffset, yOffset, x, y, width, height, advance;
};

}  // namespace

D3DCOLOR ColorToD3DColor(float red, float green, float blue, float alpha) {
  return static_cast<D3DCOLOR>(PackChannel(alpha)) << 24 | static_cast<D3DCOLOR>(PackChannel(red)) << 16 |
         static_cast<D3DCOLOR>(PackChannel(green)) << 8 | static_cast<D3DCOLOR>(PackChannel(blue));
}

D3DCOLOR ColorToD3DColor(const float* rgba) { return ColorToD3DColor(rgba[0], rgba[1], rgba[2], rgba[3]); }

BitmapFont::BitmapFont() : m_Glyphs(kSlotCount) {}

BitmapFont::~BitmapFont() {
  if (m_pTexture) m_pTexture->Release();
}

void BitmapFont::Release() {
  if (m_pTexture) {
    m_pTexture->Release();
    m_pTexture = nullptr;
  }
  m_Glyphs.assign(kSlotCount, BitmapGlyph());
  m_Kerning.clear();
}

bool BitmapFont::LoadFromMemory(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (!bytes || size < kHeaderSize || std::memcmp(bytes, "fnt0", 4) != 0) {
    LogMessage(GetProgramLog(), "Error: not a bitmap font (%zu bytes)\n", bytes ? size : 0);
    return false;
  }
  const int version = bytes[4] - '0';
  const int32_t lineHeight = ReadInt32(bytes + 8);
  const int32_t textureWidth = ReadInt32(bytes + 12);
  const int32_t textureHeight = ReadInt32(bytes + 16);
  const int32_t imageSize = ReadInt32(bytes + 20);
  const int32_t glyphCount = ReadInt32(bytes + 24);
  const int32_t kerningCount = ReadInt32(bytes + 28);

  // Every count is checked against the data before anything is read or
  // changed: a short or lying file is refused whole.
  if (glyphCount < 0 || kerningCount < 0 || imageSize < 0) {
    LogMessage(GetProgramLog(), "Error: bitmap font with negative counts (glyphs %d, kerning %d, image %d)\n",
               glyphCount, kerningCount, imageSize);
    return false;
  }
  const uint64_t glyphBytes = static_cast<uint64_t>(glyphCount) * kGlyphRecordSize;
  const uint64_t kerningBytes = static_cast<uint64_t>(kerningCount) * kKerningRecordSize;
  const uint64_t needed = kHeaderSize + glyphBytes + kerningBytes + static_cast<uint64_t>(imageSize);
  if (needed > size) {
    LogMessage(GetProgramLog(),
               "Error: bitmap font is truncated: %zu bytes, its header asks for %llu (glyphs %d, kerning %d, "
               "image %d)\n",
               size, static_cast<unsigned long long>(needed), glyphCount, kerningCount, imageSize);
    return false;
  }
  if (glyphCount > 0 && (textureWidth <= 0 || textureHeight <= 0)) {
    LogMessage(GetProgramLog(), "Error: bitmap font with texture size %d x %d\n", textureWidth, textureHeight);
    return false;
  }

  m_nLineHeight = lineHeight;

  const uint8_t* p = bytes + kHeaderSize;
  std::vector<GlyphRecord> records(static_cast<size_t>(glyphCount));
  for (GlyphRecord& r : records) {
    r.character = version == 1 ? UnitToAnsiByte(ReadUInt16(p)) : p[0];
    r.xOffset = ReadInt32(p + 4);
    r.yOffset = ReadInt32(p + 8);
    r.x = ReadInt32(p + 12);
    r.y = ReadInt32(p + 16);
    r.width = ReadInt32(p + 20);
    r.height = ReadInt32(p + 24);
    r.advance = ReadInt32(p + 28);
    p += kGlyphRecordSize;
  }

  m_Glyphs.resize(kSlotCount);
  const float tw = static_cast<float>(textureWidth);
  const float th = static_cast<float>(textureHeight);
  for (const GlyphRecord& r : records) {
    BitmapGlyph& g = m_Glyphs[r.character];
    g.width = static_cast<float>(r.width);
    g.height = static_cast<float>(r.height);
    g.xOffset = static_cast<float>(r.xOffset);
    g.yOffset = static_cast<float>(r.yOffset);
    g.advance = static_cast<float>(r.advance);
    g.uvWidth = g.width / tw;
    g.uvHeight = g.height / th;
    const float left = static_cast<float>(r.x) / tw;
    const float top = static_cast<float>(r.y) / th;
    g.corners.push_back({left, top});
    g.corners.push_back({left + g.uvWidth, top});
    g.corners.push_back({left + g.uvWidth, top + g.uvHeight});
    g.corners.push_back({left, top + g.uvHeight});
    g.defined = true;
  }

  const size_t kerningStart = m_Kerning.size();
  for (int32_t i = 0; i < kerningCount; ++i) {
    m_Kerning.push_back({ReadUInt16(p), ReadUInt16(p + 2), ReadInt32(p + 4)});
    p += kKerningRecordSize;
  }
  // A pair naming a character the code page lacks is left out: filed under
  // the default character it would give '?' kerning it never had.
  size_t lacking = 0;
  for (size_t i = kerningStart; i < m_Kerning.size(); ++i) {
    const BitmapFontKerning& k = m_Kerning[i];
    bool lackFirst = false, lackSecond = false;
    const uint8_t first = UnitToAnsiByte(k.first, &lackFirst);
    const uint8_t second = UnitToAnsiByte(k.second, &lackSecond);
    if (lackFirst || lackSecond) {
      ++lacking;
      continue;
    }
    m_Glyphs[first].kerning[second] = k.amount;
  }
  if (lacking)
    LogMessage(GetProgramLog(), "Warning: %zu kerning pairs of a bitmap font name characters outside the code page\n",
               lacking);

  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  IDirect3DDevice9* device = cache->GetDevice();
  if (!device) {
    LogMessage(GetProgramLog(), "Error: bitmap font loaded without a device; no glyph texture\n");
    return false;
  }
  IDirect3DTexture9* texture = nullptr;
  const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
      device, p, static_cast<UINT>(imageSize), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
      D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, D3DX_FILTER_BOX, 0, nullptr, nullptr, &texture);
  if (FAILED(hr) || !texture) {
    LogMessage(GetProgramLog(), "Error: the glyph image of a bitmap font could not be read (%d bytes, 0x%08X)\n",
               imageSize, static_cast<unsigned>(hr));
    return false;
  }
  // A second load into the same font replaces the texture rather than
  // leaking the first one.
  if (m_pTexture) m_pTexture->Release();
  m_pTexture = texture;
  cache->AddLoadedTextureBytes(GetTextureByteSize(texture));
  return true;
}

bool BitmapFont::LoadFromFile(const char* path) {
  if (!path) return false;
  // Through the layer: backslash separators and names spelt in another letter
  // case still find the file.
  FILE* file = platform::OpenFile(path, "rb");
  if (!file) {
    LogMessage(GetProgramLog(), "Error: cannot open the font file %s\n", path);
    return false;
  }
  // A file far larger than any font (its page image included) is refused
  // before it is read.
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0 ||
      !Storage::IsWithinSizeLimit(path, static_cast<uint64_t>(size), Storage::kMaxDiskFileBytes, "font file")) {
    std::fclose(file);
    if (size < 0) LogMessage(GetProgramLog(), "Error: cannot read the font file %s\n", path);
    return false;
  }
  std::vector<uint8_t> data;
  data.reserve(static_cast<size_t>(size));
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) data.insert(data.end(), chunk, chunk + got);
  const bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (readError) {
    LogMessage(GetProgramLog(), "Error: cannot read the font file %s\n", path);
    return false;
  }
  return LoadFromMemory(data.data(), data.size());
}

bool BitmapFont::LoadFromResource(const char* name) {
  if (!name) return false;
  HRSRC info = FindResourceA(nullptr, name, RT_RCDATA);
  if (!info) return false;
  HGLOBAL handle = LoadResource(nullptr, info);
  const void* data = handle ? LockResource(handle) : nullptr;
  if (!data) return false;
  LoadFromMemory(data, SizeofResource(nullptr, info));
  return true;
}
