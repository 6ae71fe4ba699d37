/*
 * Loads a bitmap font, a page texture plus a text descriptor, from module resources or from files,
 * and draws strings as screen-space textured quads. Creation runs in a set order: the dynamic
 * vertex buffer and fixed index buffer are made first, then the page is loaded and the descriptor
 * parsed into a glyph table indexed by byte value, then the buffers are filled. Each draw
 * optionally fills a background rectangle through the shared colour quad. It then writes the
 * text's quads in chunks of kCharacterCapacity characters and draws each chunk inside a save level
 * of the process-wide DeviceStateManager.
 */
#include "Font.h"

#include <d3dx9tex.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "DeviceObject.h"
#include "DeviceStateManager.h"
#include "ScreenQuad.h"
#include "Utils/Log.h"

namespace {

// A pretransformed screen vertex with a diffuse colour: four floats (16 bytes) plus a DWORD (4)
// give the 20 bytes that kColourRectFVF describes.
struct ColourRectVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
};
constexpr DWORD kColourRectFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
static_assert(sizeof(ColourRectVertex) == 20);

// The rectangle fill's pieces, shared by every caller for the whole run.
CScreenQuadPieces g_ColourRectQuad(sizeof(ColourRectVertex), kColourRectFVF, false, "Font::DrawRect");

// Loaded-texture bytes only go up, so releasing or replacing a page never takes its bytes back off
// the counter.
void CountPage(IDirect3DTexture9* page) {
  DeviceStateManager::GetInstance()->AddLoadedTextureBytes(GetTextureByteSize(page));
}

}  // namespace

Font::Font() = default;

Font::~Font() { Release(); }

// When loading fails, the HRESULT is returned with the buffers created but not yet filled.
HRESULT Font::CreateFromResources(IDirect3DDevice9* device, const char* textureResource,
                                  const char* descriptorResource) {
  m_pDevice = device;
  CreateBuffers();
  const HRESULT hr = LoadFromResources(textureResource, descriptorResource);
  if (FAILED(hr)) return hr;
  InitBuffers();
  return S_OK;
}

HRESULT Font::CreateFromFiles(IDirect3DDevice9* device, const char* basePath) {
  m_pDevice = device;
  CreateBuffers();
  const HRESULT hr = LoadFromFiles(basePath);
  if (FAILED(hr)) return hr;
  InitBuffers();
  return S_OK;
}

// Any earlier page is released first. The page is loaded with one mip level into the managed pool.
// A missing descriptor resource returns E_FAIL with the new page still held and counted.
HRESULT Font::LoadFromResources(const char* textureResource, const char* descriptorResource) {
  if (m_pPage) {
    m_pPage->Release();
    m_pPage = nullptr;
  }
  HRESULT hr = D3DXCreateTextureFromResourceExA(m_pDevice, nullptr, textureResource, D3DX_DEFAULT, D3DX_DEFAULT, 1,
                                                0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                nullptr, nullptr, &m_pPage);
  if (FAILED(hr)) return hr;
  CountPage(m_pPage);
  HRSRC info = FindResourceA(nullptr, descriptorResource, RT_RCDATA);
  HGLOBAL handle = info ? LoadResource(nullptr, info) : nullptr;
  const char* data = handle ? static_cast<const char*>(LockResource(handle)) : nullptr;
  if (!data) return E_FAIL;
  // The resource is copied by its SizeofResource length, so parsing does not depend on a
  // terminator in the data.
  std::istringstream in(std::string(data, SizeofResource(nullptr, info)));
  ParseDescriptor(in);
  return S_OK;
}

// basePath has no extension: the page is basePath plus ".tga" and the descriptor is basePath plus
// ".fnt".
HRESULT Font::LoadFromFiles(const char* basePath) {
  if (!basePath) return E_FAIL;
  if (m_pPage) {
    m_pPage->Release();
    m_pPage = nullptr;
  }
  const std::string base(basePath);
  HRESULT hr = D3DXCreateTextureFromFileExA(m_pDevice, (base + ".tga").c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                                            D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                            nullptr, &m_pPage);
  if (FAILED(hr)) return hr;
  CountPage(m_pPage);
  std::string text;
  if (!platform::ReadTextFile((base + ".fnt").c_str(), text)) return E_FAIL;
  std::istringstream in(text);
  ParseDescriptor(in);
  return S_OK;
}

// Only the first four characters pick the line kind, and a line is used only when sscanf matches
// every field. Unknown lines are ignored. A char line needs an earlier common line with a nonzero
// page size, so line order in the descriptor matters.
void Font::ParseDescriptor(std::istream& in) {
  std::string line;
  unsigned lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (line.size() > kMaxLineLength) {
      LogMessage(GetProgramLog(), "Font: line %u of the descriptor is longer than %u characters, skipped\n",
                 lineNumber, static_cast<unsigned>(kMaxLineLength));
      continue;
    }
    if (line.compare(0, 4, "comm") == 0) {
      unsigned lineHeight = 0, base = 0, scaleW = 0, scaleH = 0;
      int pages = 0;
      if (std::sscanf(line.c_str(), "common lineHeight=%u base=%u scaleW=%u scaleH=%u pages=%i", &lineHeight, &base,
                      &scaleW, &scaleH, &pages) != 5)
        continue;
      m_nLineHeight = lineHeight;
      m_nScaleW = scaleW;
      m_nScaleH = scaleH;
      // The base is kept 6 pixels shorter; a smaller base becomes 0 rather
      // than wrapping around.
      if (base < 6) LogMessage(GetProgramLog(), "Font: descriptor base %u is below 6, taken as 0\n", base);
      // For example, base 26 gives m_nBase 20 and a default height of 20 pixels.
      m_nBase = base < 6 ? 0 : base - 6;
      m_fHeight = static_cast<float>(m_nBase);
    } else if (line.compare(0, 4, "char") == 0) {
      int id = 0, x = 0, y = 0, width = 0, height = 0, xoffset = 0, yoffset = 0, xadvance = 0, page = 0;
      if (std::sscanf(line.c_str(), "char id=%i x=%i y=%i width=%i height=%i xoffset=%i yoffset=%i xadvance=%i page=%i",
                      &id, &x, &y, &width, &height, &xoffset, &yoffset, &xadvance, &page) != 9)
        continue;
      // The unsigned cast turns negative ids into large values, so only ids 0 to 255 are kept.
      if (static_cast<unsigned>(id) > 255) continue;
      if (m_nScaleW == 0 || m_nScaleH == 0) {
        // Without a page size the rectangle cannot be normalised.
        LogMessage(GetProgramLog(), "Font: char line %u comes before a common line with a page size, skipped\n",
                   lineNumber);
        continue;
      }
      FontGlyph& g = m_Glyphs[id];
      // For example, x 64 on a 256-wide page gives u 0.25, and width 16 gives uvWidth 0.0625.
      g.u = static_cast<float>(x) / static_cast<float>(m_nScaleW);
      g.v = static_cast<float>(y) / static_cast<float>(m_nScaleH);
      g.uvWidth = static_cast<float>(width) / static_cast<float>(m_nScaleW);
      g.uvHeight = static_cast<float>(height) / static_cast<float>(m_nScaleH);
      g.width = static_cast<float>(width);
      g.height = static_cast<float>(height);
      g.xOffset = static_cast<float>(xoffset);
      // Each glyph is drawn 7 descriptor pixels higher than its yoffset (7 times the scale on
      // screen).
      g.yOffset = static_cast<float>(yoffset - 7);
      g.advance = static_cast<float>(xadvance);
    }
  }
}

// The vertex buffer holds kVertexCapacity vertices and the index buffer holds kIndexCapacity
// 16-bit indices, both in the default pool.
void Font::CreateBuffers() {
  m_pVertexBuffer = CVertexBufferManager::GetInstance()->CreateBuffer(
      kVertexCapacity * sizeof(Vertex), kFVF, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, "Font");
  m_pIndexBuffer = CIndexBufferManager::GetInstance()->CreateBuffer(
      kIndexCapacity * sizeof(uint16_t), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, "Font");
}

// Indices go two triangles per character over the vertex order top-left, top-right, bottom-left,
// bottom-right. Character 1 gives 4,5,6 and 5,7,6. 4*i is stored in 16 bits, so this relies on
// kCharacterCapacity staying at or below 16384.
void Font::InitBuffers() {
  if (!m_pVertexBuffer || !m_pIndexBuffer) return;
  auto* vertices = reinterpret_cast<Vertex*>(m_pVertexBuffer->GetData(true));
  const D3DCOLOR color = ColorToD3DColor(m_Color);
  for (UINT i = 0; i < kVertexCapacity; ++i) vertices[i] = {0, 0, 0, 1, color, 0, 0};
  auto* indices = reinterpret_cast<uint16_t*>(m_pIndexBuffer->GetData(true));
  for (UINT i = 0; i < kCharacterCapacity; ++i) {
    const auto b = static_cast<uint16_t>(4 * i);
    const uint16_t quad[6] = {b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2),
                              static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 3), static_cast<uint16_t>(b + 2)};
    std::copy(quad, quad + 6, indices + 6 * i);
  }
}

// Clearing the glyphs makes all text measure zero width. The descriptor's base, page size and
// scale are kept.
void Font::Release() {
  if (m_pPage) {
    m_pPage->Release();
    m_pPage = nullptr;
  }
  std::fill(std::begin(m_Glyphs), std::end(m_Glyphs), FontGlyph{});
  m_pVertexBuffer.reset();
  m_pIndexBuffer.reset();
}

// The colour is written into every vertex at each draw, so it applies to the next text drawn.
void Font::SetColor(float red, float green, float blue, float alpha) {
  m_Color[0] = red;
  m_Color[1] = green;
  m_Color[2] = blue;
  m_Color[3] = alpha;
}

// Unpacks an ARGB D3DCOLOR into RGBA floats: 0x80FF0000 gives (1, 0, 0, 128/255).
void Font::SetBackgroundColor(D3DCOLOR color) {
  m_BackgroundColor[0] = static_cast<float>((color >> 16) & 0xFF) / 255.0f;
  m_BackgroundColor[1] = static_cast<float>((color >> 8) & 0xFF) / 255.0f;
  m_BackgroundColor[2] = static_cast<float>(color & 0xFF) / 255.0f;
  m_BackgroundColor[3] = static_cast<float>((color >> 24) & 0xFF) / 255.0f;
}

// For example, a base of 20 and 30 pixels gives a scale of 1.5.
void Font::SetHeight(float pixels) {
  m_fHeight = pixels;
  // A font without a descriptor has no base to scale against.
  m_fScale = m_nBase > 0 ? pixels / static_cast<float>(m_nBase) : 1.0f;
}

// Advances are summed by byte value, scaled, then truncated. For example, advances 10 and 12 at
// scale 1.5 give 33. A total of zero or less gives 0.
UINT Font::GetTextWidth(std::string_view text) const {
  float width = 0.0f;
  for (char c : text) width += m_Glyphs[static_cast<unsigned char>(c)].advance;
  width *= m_fScale;
  return width > 0.0f ? static_cast<UINT>(width) : 0u;
}

// Clamping to INT32_MAX stops a large unsigned coordinate from turning negative in the int
// conversion.
void Font::DrawText(UINT x, UINT y, std::string_view text) {
  DrawTextAt(static_cast<int>(std::min<UINT>(x, INT32_MAX)), static_cast<int>(std::min<UINT>(y, INT32_MAX)), text);
}

// alignX and alignY are fractions of the text's width and height: 0 keeps the left or top edge at
// the point, 0.5 centres, 1 puts the right or bottom edge there. For example, x 400, width 100 and
// alignX 0.5 give 350.
void Font::DrawTextAligned(float x, float y, float alignX, float alignY, std::string_view text) {
  // Positions left of or above the screen stay negative (the text is cut by
  // the screen edge instead of wrapping to the far side).
  const float px = x - static_cast<float>(GetTextWidth(text)) * alignX;
  const float py = y - m_fHeight * alignY;
  DrawTextAt(static_cast<int>(std::clamp(px, -1e9f, 1e9f)), static_cast<int>(std::clamp(py, -1e9f, 1e9f)), text);
}

// The background runs 2 pixels past each side, 1 pixel above, and 1 pixel below the font height.
// It is drawn before the device and buffer checks, since DrawRect can fall back to the cache's
// device.
void Font::DrawTextAt(int x, int y, std::string_view text) {
  if (text.empty()) return;
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  if (m_BackgroundColor[3] > 0.000001f)
    DrawRect(m_pDevice, x - 2, y - 1, x + static_cast<int>(GetTextWidth(text)) + 2, static_cast<int>(fy + m_fHeight + 1),
             m_BackgroundColor[0], m_BackgroundColor[1], m_BackgroundColor[2], m_BackgroundColor[3]);
  if (!m_pDevice || !m_pVertexBuffer || !m_pIndexBuffer) return;
  if (!m_pVertexBuffer->LockBufferInfo() || !m_pIndexBuffer->LockBufferInfo()) {
    // The buffer managers were made anew: new pieces, filled again.
    CreateBuffers();
    InitBuffers();
  }

  const D3DCOLOR color = ColorToD3DColor(m_Color);
  const float s = m_fScale;
  float pen = fx;
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  // The buffers hold kCharacterCapacity characters; longer text is drawn in
  // parts, the pen running on.
  for (size_t first = 0; first < text.size(); first += kCharacterCapacity) {
    const size_t count = std::min<size_t>(kCharacterCapacity, text.size() - first);
    // Each chunk rewrites the buffer from its start. Only the pen position carries over between
    // chunks.
    auto* v = reinterpret_cast<Vertex*>(m_pVertexBuffer->GetData(true));
    for (size_t i = 0; i < count; ++i) {
      const FontGlyph& g = m_Glyphs[static_cast<unsigned char>(text[first + i])];
      // For example, pen 100, xOffset 1, width 8 and scale 2 give left 102 and right 118.
      const float left = pen + g.xOffset * s, right = pen + (g.width + g.xOffset) * s;
      const float top = fy + g.yOffset * s, bottom = fy + (g.yOffset + g.height) * s;
      Vertex* q = v + 4 * i;
      q[0] = {left, top, 0, 1, color, g.u, g.v};
      q[1] = {right, top, 0, 1, color, g.u + g.uvWidth, g.v};
      q[2] = {left, bottom, 0, 1, color, g.u, g.v + g.uvHeight};
      q[3] = {right, bottom, 0, 1, color, g.u + g.uvWidth, g.v + g.uvHeight};
      pen += g.advance * s;
    }
    IDirect3DVertexBuffer9* vb = m_pVertexBuffer->GetBuffer();
    IDirect3DIndexBuffer9* ib = m_pIndexBuffer->GetBuffer();
    // Returning here skips the push, so chunks already drawn stay drawn and the save level is left
    // unchanged.
    if (!vb || !ib) return;

    // The stream, indices, shader, FVF and textures set below go to the device directly, so the
    // pop does not restore them. The cached states make stage 0 modulate the texture with the
    // vertex colour and turn off stages 1 and 2. Alpha test against 0 drops fully transparent
    // texels. Source-alpha blending, no culling, no depth test and no fog finish the setup.
    cache->PushStateLevel();
    m_pDevice->SetStreamSource(0, vb, m_pVertexBuffer->GetOffset(), sizeof(Vertex));
    m_pDevice->SetIndices(ib);
    m_pDevice->SetVertexShader(nullptr);
    m_pDevice->SetFVF(kFVF);
    m_pDevice->SetTexture(0, m_pPage);
    m_pDevice->SetTexture(1, nullptr);
    m_pDevice->SetTexture(2, nullptr);
    cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    cache->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    cache->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    for (DWORD stage = 1; stage <= 2; ++stage) {
      cache->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
      cache->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    cache->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    cache->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    cache->SetRenderState(D3DRS_ALPHAREF, 0);
    cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    cache->SetRenderState(D3DRS_ZENABLE, FALSE);
    cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
    cache->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    // GetOffset is in bytes, so dividing by the index size gives the first index. The vertex
    // offset is already applied through SetStreamSource, which is why the base vertex is 0.
    const UINT startIndex = m_pIndexBuffer->GetOffset() / sizeof(uint16_t);
    m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(4 * count), startIndex,
                                    static_cast<UINT>(2 * count));
    cache->PopStateLevel();
  }
}

// Draws a filled, untextured rectangle in screen pixels, using the cache's device when none is
// passed. The four corners go into the shared quad pieces in the order top-left, top-right,
// bottom-left, bottom-right, and a failed upload draws nothing. Unlike text, it also turns off
// depth writes.
void Font::DrawRect(IDirect3DDevice9* device, int left, int top, int right, int bottom, float red, float green,
                    float blue, float alpha) {
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  if (!device) device = cache->GetDevice();
  if (!device) return;
  const D3DCOLOR color = ColorToD3DColor(red, green, blue, alpha);
  const float l = static_cast<float>(left), t = static_cast<float>(top);
  const float r = static_cast<float>(right), b = static_cast<float>(bottom);
  const ColourRectVertex vertices[4] = {{l, t, 0, 1, color}, {r, t, 0, 1, color}, {l, b, 0, 1, color}, {r, b, 0, 1, color}};
  if (!g_ColourRectQuad.Upload(vertices)) return;

  cache->PushStateLevel();
  g_ColourRectQuad.Bind(device);
  // Texture stages 0 to 2 are cleared on the device directly and stay cleared after the pop.
  for (DWORD stage = 0; stage <= 2; ++stage) device->SetTexture(stage, nullptr);
  cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  for (DWORD stage = 1; stage <= 2; ++stage) {
    cache->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    cache->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  cache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  cache->SetRenderState(D3DRS_ZENABLE, FALSE);
  cache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  cache->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  g_ColourRectQuad.Draw(device);
  cache->PopStateLevel();
}
