// The debug overlay.
//
//   SimpleMesh             buffers, upload, draw
//   overlay states         the shared state block, console arithmetic
//   CDebugInfo             construction, primitives, shapes, texts, graphs,
//                          console, Render, Clear
//   the process-wide overlay
#include "DebugInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Graphics/D3DHelpers.h"
#include "Graphics/DeviceStateManager.h"
#include "Utils/Log.h"

// ---------------------------------------------------------------------------
// SimpleMesh
// ---------------------------------------------------------------------------

template <class TVertex, D3DPRIMITIVETYPE Primitive>
uint32_t SimpleMesh<TVertex, Primitive>::AddVertex(const TVertex& vertex) {
  // The returned index is the vertex's position in m_Vertices, so callers pass it straight to
  // AddIndex; the first vertex after a Clear gets index 0.
  m_Vertices.push_back(vertex);
  return static_cast<uint32_t>(m_Vertices.size() - 1);
}

template <class TVertex, D3DPRIMITIVETYPE Primitive>
void SimpleMesh<TVertex, Primitive>::Clear() {
  // Only the CPU-side lists are emptied: the device buffers and both capacities stay, so the next
  // frame's Reserve normally finds room and creates nothing.
  m_Vertices.clear();
  m_Indices.clear();
}

namespace {

// Capacity for a growing buffer: need times 1.2, truncated, never below need; for example 10 gives
// 12 and 1 gives 1 (1.2 truncates back to 1).
uint32_t GrownCapacity(uint32_t need) {
  const double grown = static_cast<double>(need) * 1.2;
  // When need times 1.2 reaches the 32-bit limit (need 4000000000 gives 4.8e9), need itself is
  // used, so the cast to uint32_t never receives a value out of range.
  return grown >= 4294967295.0 ? need : std::max(need, static_cast<uint32_t>(grown));
}

}  // namespace

template <class TVertex, D3DPRIMITIVETYPE Primitive>
void SimpleMesh<TVertex, Primitive>::Reserve(uint32_t vertices, uint32_t indices) {
  // Pieces of a buffer manager that was released and made anew no longer
  // reach the device: they are requested again at the same size.
  const bool vertexGone = !m_pVertexBuffer || !m_pVertexBuffer->LockBufferInfo();
  // The vertex capacity only ever grows; when only the buffer is gone, it is requested again at
  // the old capacity.
  if (m_nVertexCapacity < vertices || vertexGone) {
    if (m_nVertexCapacity < vertices) m_nVertexCapacity = GrownCapacity(vertices);
    m_pVertexBuffer = CVertexBufferManager::GetInstance()->CreateBuffer(
        m_nVertexCapacity * static_cast<UINT>(sizeof(TVertex)), TVertex::kFVF, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
        D3DPOOL_DEFAULT, true, "SimpleMesh");
  }
  const bool indexGone = !m_pIndexBuffer || !m_pIndexBuffer->LockBufferInfo();
  if (m_nIndexCapacity < indices || indexGone) {
    // The index buffer follows the same rule as the vertex buffer, sized in 4-byte entries to
    // match D3DFMT_INDEX32.
    if (m_nIndexCapacity < indices) m_nIndexCapacity = GrownCapacity(indices);
    m_pIndexBuffer = CIndexBufferManager::GetInstance()->CreateBuffer(
        m_nIndexCapacity * static_cast<UINT>(sizeof(uint32_t)), D3DFMT_INDEX32, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
        D3DPOOL_DEFAULT, false, "SimpleMesh");
  }
}

template <class TVertex, D3DPRIMITIVETYPE Primitive>
void SimpleMesh<TVertex, Primitive>::Upload() {
  // The exact list sizes go to Reserve, which adds the 1.2 margin only when a buffer must grow.
  Reserve(static_cast<uint32_t>(m_Vertices.size()), static_cast<uint32_t>(m_Indices.size()));
  // The copy is skipped when the buffer is missing or shorter than the list, so a failed or short
  // allocation never receives more bytes than it holds.
  if (m_pVertexBuffer && m_pVertexBuffer->GetDataLength() >= m_Vertices.size() * sizeof(TVertex))
    std::memcpy(m_pVertexBuffer->GetData(true), m_Vertices.data(), m_Vertices.size() * sizeof(TVertex));
  if (m_pIndexBuffer && m_pIndexBuffer->GetDataLength() >= m_Indices.size() * sizeof(uint32_t))
    std::memcpy(m_pIndexBuffer->GetData(true), m_Indices.data(), m_Indices.size() * sizeof(uint32_t));
}

template <class TVertex, D3DPRIMITIVETYPE Primitive>
void SimpleMesh<TVertex, Primitive>::Draw() {
  // An empty mesh returns before touching the device or the buffers.
  if (m_Vertices.empty() || m_Indices.empty()) return;
  // The device is read from the state cache at every draw: a pointer kept
  // from an earlier draw would outlive a device that was made anew.
  IDirect3DDevice9* device = DeviceStateManager::GetInstance()->GetDevice();
  if (!device) return;
  // Upload runs on every draw, so everything added since the last Clear reaches the buffers before
  // the draw call.
  Upload();
  if (!m_pVertexBuffer || !m_pIndexBuffer) return;
  IDirect3DVertexBuffer9* vb = m_pVertexBuffer->GetBuffer();
  IDirect3DIndexBuffer9* ib = m_pIndexBuffer->GetBuffer();
  if (!vb || !ib) return;
  const UINT count = static_cast<UINT>(m_Indices.size());
  // The primitive count comes from the index count: a line list uses 2 indices per line and a
  // triangle list 3 per triangle; 7 triangle indices give 2 triangles, and the seventh index is
  // not drawn.
  const UINT primitives = Primitive == D3DPT_LINELIST ? count / 2 : count / 3;
  if (primitives == 0) return;
  // The vertex buffer's offset inside its managed buffer is given here in bytes, which is why the
  // draw call below passes base vertex 0.
  device->SetStreamSource(0, vb, m_pVertexBuffer->GetOffset(), sizeof(TVertex));
  device->SetIndices(ib);
  // Drawing by FVF needs the fixed-function vertex pipeline, so any vertex shader left on the
  // device is unbound first.
  device->SetVertexShader(nullptr);
  device->SetFVF(TVertex::kFVF);
  // The start index is the index buffer's byte offset divided by 4, the size of one 32-bit index;
  // an offset of 64 bytes starts at index 16.
  device->DrawIndexedPrimitive(Primitive, 0, 0, static_cast<UINT>(m_Vertices.size()),
                               m_pIndexBuffer->GetOffset() / sizeof(uint32_t), primitives);
}

// The member bodies exist only in this file: these three instantiations match the extern
// declarations in the header, and another vertex or primitive pair would not link.
template class SimpleMesh<ColorVertex, D3DPT_LINELIST>;
template class SimpleMesh<ScreenColorVertex, D3DPT_LINELIST>;
template class SimpleMesh<ColorVertex, D3DPT_TRIANGLELIST>;

// ---------------------------------------------------------------------------
// Overlay states
// ---------------------------------------------------------------------------

namespace {

constexpr float kPi = 3.14159265358979323846f;

// The position is copied unchanged and paired with an already packed colour.
ColorVertex MakeVertex(const D3DXVECTOR3& p, D3DCOLOR color) { return {p.x, p.y, p.z, color}; }

// The overlay's common state block: colour straight from the vertices, no
// lighting, fog, texture or pixel shader.
void SetOverlayRenderStates(IDirect3DDevice9* device, DeviceStateManager* cache) {
  device->SetPixelShader(nullptr);
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  cache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  cache->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  cache->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
  cache->SetRenderState(D3DRS_LIGHTING, FALSE);
  // With LASTPIXEL on, each line's end pixel is drawn as well.
  cache->SetRenderState(D3DRS_LASTPIXEL, TRUE);
  cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  // Stage 0 outputs the vertex colour unchanged, and stage 1 is switched off so no later stage
  // alters it.
  cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  cache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  device->SetTexture(0, nullptr);
}

// Truncates toward zero: 3.9 gives 3 and -3.9 gives -3; NaN gives 0, and values beyond the int32
// range give its maximum or minimum.
int32_t TruncateToInt(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Console arithmetic on tuning values: sums beyond the integers stop at the
// ends instead of wrapping.
int32_t SaturatingAdd(int64_t a, int64_t b) {
  // Both arguments lie within int32 at every call here, so their 64-bit sum cannot overflow;
  // INT32_MAX plus 5 gives INT32_MAX.
  const int64_t sum = a + b;
  if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (sum < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(sum);
}

// Opaque white in RGBA order, the colour of every console message.
const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

}  // namespace

// ---------------------------------------------------------------------------
// CDebugInfo
// ---------------------------------------------------------------------------

CDebugInfo::CDebugInfo(CTimer* clock) : m_Timer(1.0f, 0.0f, clock) {
  // The second font file is tried only when the first fails to load.
  m_bFontLoaded = m_Font.LoadFromFile("SmallFont.fnt") || m_Font.LoadFromFile("NewFont.fnt");
  // Both constructors finish in Init, whether or not a font loaded.
  Init();
}

CDebugInfo::CDebugInfo(const char* fontFile, CTimer* clock) : m_Timer(1.0f, 0.0f, clock) {
  // A null fontFile makes no load attempt and leaves the overlay without a font.
  m_bFontLoaded = fontFile && m_Font.LoadFromFile(fontFile);
  Init();
}

void CDebugInfo::Init() {
  if (!m_bFontLoaded) {
    // A font that half loaded (glyphs without a texture) is emptied, so
    // that texts measure 0 and draw nothing.
    m_Font.Release();
    LogMessage(GetProgramLog(), "CDebugInfo: FAILED to find any fonts\n");
  }
  // All three text batches share the one font member and draw without smoothing.
  for (CachedText* batch : {&m_TextBatch, &m_ImmediateBatch, &m_LabelBatch}) {
    batch->SetFont(&m_Font);
    batch->DisableSmoothing();
  }
}

CDebugInfo::~CDebugInfo() {
  // The batches point at the font: they go first.
  m_TextBatch.Clear();
  // The immediate and label batches hold the same font pointer, so they are emptied as well.
  m_ImmediateBatch.Clear();
  m_LabelBatch.Clear();
}

// Each line adds two new vertices and two indices; vertices are never shared between lines.
void CDebugInfo::AddLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXCOLOR& color) {
  const D3DCOLOR c = ColorToD3DColor(color);
  m_Lines.AddIndex(m_Lines.AddVertex(MakeVertex(from, c)));
  m_Lines.AddIndex(m_Lines.AddVertex(MakeVertex(to, c)));
}

void CDebugInfo::AddLine2D(const D3DXVECTOR2& from, const D3DXVECTOR2& to, const D3DXCOLOR& color) {
  const D3DCOLOR c = ColorToD3DColor(color);
  // Screen-space points: x and y in pixels, z 0 and rhw 1.
  m_ScreenLines.AddIndex(m_ScreenLines.AddVertex({from.x, from.y, 0.0f, 1.0f, c}));
  m_ScreenLines.AddIndex(m_ScreenLines.AddVertex({to.x, to.y, 0.0f, 1.0f, c}));
}

void CDebugInfo::AddTriangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                             const D3DXCOLOR& color) {
  const D3DCOLOR packed = ColorToD3DColor(color);
  // Three fresh vertices per triangle, in the order a, b, c.
  for (const D3DXVECTOR3* p : {&a, &b, &c}) m_Triangles.AddIndex(m_Triangles.AddVertex(MakeVertex(*p, packed)));
}

// ---------------------------------------------------------------------------
// Shapes
// ---------------------------------------------------------------------------

void CDebugInfo::AddBox(const D3DXVECTOR3& centre, const D3DXVECTOR3& size, const D3DXMATRIX& rotation,
                        const D3DXCOLOR& color) {
  // Half extents; the corners lie at plus or minus these values around the origin before rotation.
  const float hx = size.x * 0.5f, hy = size.y * 0.5f, hz = size.z * 0.5f;
  // Corners 0 to 3 form the +z face and 4 to 7 the -z face, in the same order, so corner i and
  // corner i+4 are joined by an edge.
  const D3DXVECTOR3 local[8] = {{-hx, -hy, hz},  {-hx, hy, hz},  {hx, hy, hz},  {hx, -hy, hz},
                                {-hx, -hy, -hz}, {-hx, hy, -hz}, {hx, hy, -hz}, {hx, -hy, -hz}};
  D3DXVECTOR3 corners[8];
  for (int i = 0; i < 8; ++i) {
    // TransformNormal applies only the 3x3 part of the matrix, so any translation in rotation is
    // ignored; the position comes from centre alone.
    D3DXVec3TransformNormal(&corners[i], &local[i], &rotation);
    corners[i] += centre;
  }
  AddBoxFromCorners(corners, color);
}

void CDebugInfo::AddBoxFromCorners(const D3DXVECTOR3 corners[8], const D3DXCOLOR& color) {
  // Twelve edges: four around the +z face, four around the -z face, and four joining the faces.
  static constexpr int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                        {6, 7}, {7, 4}, {4, 0}, {5, 1}, {6, 2}, {7, 3}};
  for (const auto& e : kEdges) AddLine(corners[e[0]], corners[e[1]], color);
}

void CDebugInfo::AddAxisBox(const D3DXVECTOR3& centre, float sizeX, float sizeY, float sizeZ,
                            const D3DXCOLOR& color) {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  AddBox(centre, D3DXVECTOR3(sizeX, sizeY, sizeZ), identity, color);
}

void CDebugInfo::AddDiamond(const D3DXVECTOR3& centre, float size, const D3DXCOLOR& color) {
  const float h = size * 0.5f;
  // A square in the xy plane at centre.z, its corners h from the centre on both axes.
  const D3DXVECTOR3 square[4] = {centre + D3DXVECTOR3(-h, -h, 0), centre + D3DXVECTOR3(h, -h, 0),
                                 centre + D3DXVECTOR3(h, h, 0), centre + D3DXVECTOR3(-h, h, 0)};
  // The poles sit 1.5 h above and below the centre: size 2 gives square corners at plus or minus 1
  // and poles at plus or minus 1.5 on z.
  const D3DXVECTOR3 top = centre + D3DXVECTOR3(0, 0, 1.5f * h);
  const D3DXVECTOR3 bottom = centre - D3DXVECTOR3(0, 0, 1.5f * h);
  // Twelve lines in all: 4 square edges and 8 lines from the corners to the poles.
  for (int i = 0; i < 4; ++i) {
    AddLine(square[i], square[(i + 1) % 4], color);
    AddLine(square[i], top, color);
    AddLine(square[i], bottom, color);
  }
}

void CDebugInfo::AddGrid(const D3DXVECTOR3& centre, float width, float height, int32_t columns, int32_t rows,
                         const D3DXCOLOR& color) {
  // Zero or negative counts draw nothing, which also keeps the divisions below from dividing by
  // zero.
  if (columns < 1 || rows < 1) return;
  const float left = centre.x - width * 0.5f, top = centre.y - height * 0.5f;
  // columns + 1 vertical lines, ends included: width 4 with 2 columns puts lines at left, left + 2
  // and left + 4.
  for (int32_t i = 0; i <= columns; ++i) {
    const float x = left + width * static_cast<float>(i) / static_cast<float>(columns);
    AddLine(D3DXVECTOR3(x, top, centre.z), D3DXVECTOR3(x, top + height, centre.z), color);
  }
  for (int32_t j = 0; j <= rows; ++j) {
    const float y = top + height * static_cast<float>(j) / static_cast<float>(rows);
    AddLine(D3DXVECTOR3(left, y, centre.z), D3DXVECTOR3(left + width, y, centre.z), color);
  }
}

void CDebugInfo::AddCircle(const D3DXVECTOR3& centre, const D3DXVECTOR3& axis, float radius,
                           const D3DXCOLOR& color) {
  D3DXVECTOR3 v1, v2;
  // The helper vector is picked so that it is not near the axis, keeping the cross product away
  // from zero; with the axis (1,0,0) the plane vectors come out as (0,-1,0) and (0,0,-1).
  const D3DXVECTOR3 other = axis.z > 0.9f ? D3DXVECTOR3(0, 1, 0) : D3DXVECTOR3(0, 0, 1);
  D3DXVec3Cross(&v1, &axis, &other);
  D3DXVec3Cross(&v2, &axis, &v1);
  const float step = 2.0f * kPi / 40.0f;
  auto point = [&](float a) { return centre + (v1 * std::cos(a) + v2 * std::sin(a)) * radius; };
  // 40 segments of 9 degrees each; every segment computes both of its end points, so the last
  // segment ends where the first began.
  for (int i = 0; i < 40; ++i) {
    const float a = step * static_cast<float>(i);
    AddLine(point(a), point(a + step), color);
  }
}

void CDebugInfo::AddSphere(const D3DXVECTOR3& centre, float radius, const D3DXCOLOR& color) {
  // Three circles about the x, y and z axes.
  AddCircle(centre, D3DXVECTOR3(1, 0, 0), radius, color);
  AddCircle(centre, D3DXVECTOR3(0, 1, 0), radius, color);
  AddCircle(centre, D3DXVECTOR3(0, 0, 1), radius, color);
}

namespace {

// Two unit vectors across a direction (the circle plane of cones and
// cylinders).
void CrossAxes(const D3DXVECTOR3& direction, D3DXVECTOR3* u, D3DXVECTOR3* v) {
  D3DXVECTOR3 d;
  D3DXVec3Normalize(&d, &direction);
  // The same helper choice as AddCircle, but on the normalised direction and on the absolute z, so
  // directions pointing down are handled too.
  const D3DXVECTOR3 other = std::fabs(d.z) > 0.9f ? D3DXVECTOR3(0, 1, 0) : D3DXVECTOR3(0, 0, 1);
  D3DXVec3Cross(u, &d, &other);
  D3DXVec3Normalize(u, u);
  // d and u are unit length and at right angles, so v is unit length without normalising.
  D3DXVec3Cross(v, &d, u);
}

}  // namespace

void CDebugInfo::AddCone(const D3DXVECTOR3& baseCentre, const D3DXVECTOR3& direction, float length, float radius,
                         const D3DXCOLOR& color) {
  D3DXVECTOR3 u, v;
  CrossAxes(direction, &u, &v);
  // The apex uses the raw direction, so length is measured in multiples of direction's own length.
  const D3DXVECTOR3 apex = baseCentre + direction * length;
  const float step = kPi / 10.0f;
  D3DXVECTOR3 previous;
  // 21 points from 0 to 2 pi close the rim with 20 segments; the first and last points coincide,
  // so that spoke to the apex is drawn twice.
  for (int i = 0; i <= 20; ++i) {
    const float a = step * static_cast<float>(i);
    const D3DXVECTOR3 p = baseCentre + (u * std::cos(a) + v * std::sin(a)) * radius;
    if (i > 0) AddLine(previous, p, color);
    AddLine(p, apex, color);
    previous = p;
  }
}

void CDebugInfo::AddCylinder(const D3DXVECTOR3& base, const D3DXVECTOR3& axis, float length, bool baseSpokes,
                             bool topSpokes, const D3DXCOLOR& color, float startAngle) {
  D3DXVECTOR3 u, v, d;
  CrossAxes(axis, &u, &v);
  // Here the axis is normalised, so length is a true distance; the radius is always 1 because the
  // offsets are unit vectors.
  D3DXVec3Normalize(&d, &axis);
  const D3DXVECTOR3 top = base + d * length;
  const float step = 2.0f * kPi / 80.0f;
  auto offset = [&](float a) { return u * std::cos(a) + v * std::sin(a); };
  // 80 steps of 4.5 degrees, each adding a segment on both rims and a side line, plus a spoke for
  // each capped end: up to 400 lines.
  for (int i = 0; i < 80; ++i) {
    const float a = startAngle + step * static_cast<float>(i);
    const D3DXVECTOR3 o0 = offset(a), o1 = offset(a + step);
    AddLine(base + o0, base + o1, color);
    AddLine(top + o0, top + o1, color);
    AddLine(base + o0, top + o0, color);
    if (baseSpokes) AddLine(base, base + o0, color);
    if (topSpokes) AddLine(top, top + o0, color);
  }
}

// The third argument is ignored.
void CDebugInfo::AddArrow(const D3DXVECTOR3& from, const D3DXVECTOR3& to, float, const D3DXCOLOR& color) {
  D3DXVECTOR3 d = to - from, side, up;
  D3DXVec3Normalize(&d, &d);
  // The helper axis switches to y only when d points almost straight along +z, so the cross
  // product stays non-zero.
  const D3DXVECTOR3 other = d.z < 0.99f ? D3DXVECTOR3(0, 0, 1) : D3DXVECTOR3(0, 1, 0);
  D3DXVec3Cross(&side, &d, &other);
  D3DXVec3Normalize(&side, &side);
  D3DXVec3Cross(&up, &d, &side);
  D3DXVec3Normalize(&up, &up);
  // The head reaches one unit past `to` and is one unit wide; the shaft is 0.2 units wide.
  const D3DXVECTOR3 tip = to + d;
  AddTriangle(to - side * 0.5f, to + side * 0.5f, tip, color);
  AddTriangle(to - up * 0.5f, to + up * 0.5f, tip, color);
  const D3DXVECTOR3 s = side * 0.1f, u = up * 0.1f;
  // Each shaft quad is two triangles; the second quad lies at right angles to the first.
  AddTriangle(from - s, from + s, to + s, color);
  AddTriangle(to + s, to - s, from - s, color);
  AddTriangle(from - u, from + u, to + u, color);
  AddTriangle(to + u, to - u, from - u, color);
}

// ---------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------

void CDebugInfo::AddText(uint32_t x, uint32_t y, std::string_view text, const D3DXCOLOR& color, bool,
                         bool immediate) {
  if (!immediate) {
    m_TextBatch.AddText(text, static_cast<float>(x), static_cast<float>(y), color, 1.0f);
    return;
  }
  // The immediate batch is emptied first so only this text is drawn, with whatever device state is
  // set at the time of the call.
  m_ImmediateBatch.Clear();
  m_ImmediateBatch.AddText(text, static_cast<float>(x), static_cast<float>(y), color, 1.0f);
  m_ImmediateBatch.Draw();
}

void CDebugInfo::AddAlignedText(uint32_t x, uint32_t y, float alignX, float alignY, std::string_view text,
                                const D3DXCOLOR& color, bool, bool immediate) {
  // The same choice as AddText: the immediate batch is cleared, filled and drawn at once,
  // otherwise the text waits in the frame batch.
  CachedText& batch = immediate ? m_ImmediateBatch : m_TextBatch;
  if (immediate) batch.Clear();
  batch.AddTextAligned(text, static_cast<float>(x), static_cast<float>(y), alignX, alignY, color, 1.0f);
  if (immediate) batch.Draw();
}

int32_t CDebugInfo::GetTextWidth(std::string_view text) const {
  // Measured at scale 1; this is 0 when the font was emptied by Init.
  return static_cast<int32_t>(m_TextBatch.MeasureText(text, 1.0f));
}

void CDebugInfo::AddLabel3D(const D3DXVECTOR3& position, std::string_view text, const D3DXCOLOR& color,
                            float scale) {
  // The text is copied, so the caller's view need not outlive the call.
  m_Labels.push_back({position, std::string(text), color, scale});
}

// ---------------------------------------------------------------------------
// Graphs
// ---------------------------------------------------------------------------

void CDebugInfo::AddGraphValue(const std::string& name, float value) { m_Graphs[name].push_back(value); }

void CDebugInfo::DrawGraph(int32_t x, int32_t y, int32_t width, int32_t height, const std::string& name, float scale,
                           const D3DXCOLOR& barColor, const D3DXCOLOR& frameColor) {
  // The name is queued (not immediate) one pixel inside the frame.
  AddText(static_cast<uint32_t>(SaturatingAdd(x, 1)), static_cast<uint32_t>(SaturatingAdd(y, 1)), name, barColor);
  // An unknown name gets an empty history here, which draws no bars; histories persist across
  // frames because Clear leaves m_Graphs alone.
  const std::vector<float>& history = m_Graphs[name];
  // The baseline sits halfway down the inside of the frame: y 100 and height 50 give (48 / 2) +
  // 101 = 125.
  const float mid = static_cast<float>((int64_t{height} - 2) / 2 + y + 1);
  // Only the newest width - 2 values fit: width 50 with 100 values shows the last 48.
  const int64_t bars = std::min<int64_t>(static_cast<int64_t>(width) - 2, static_cast<int64_t>(history.size()));
  for (int64_t i = 0; i < bars; ++i) {
    // The newest value sits at x + width - 2 and older values step left one pixel each.
    const float bx = static_cast<float>(int64_t{x} + width - 2 - i);
    const float value = history[history.size() - 1 - static_cast<size_t>(i)];
    // Screen y grows downward, so a positive value rises above the baseline by scale times the
    // value.
    AddLine2D(D3DXVECTOR2(bx, mid), D3DXVECTOR2(bx, mid - scale * value), barColor);
  }
  const float l = static_cast<float>(x), t = static_cast<float>(y);
  const float r = static_cast<float>(int64_t{x} + width), b = static_cast<float>(int64_t{y} + height);
  AddLine2D(D3DXVECTOR2(l, t), D3DXVECTOR2(r, t), frameColor);
  AddLine2D(D3DXVECTOR2(r, t), D3DXVECTOR2(r, b), frameColor);
  AddLine2D(D3DXVECTOR2(r, b), D3DXVECTOR2(l, b), frameColor);
  AddLine2D(D3DXVECTOR2(l, b), D3DXVECTOR2(l, t), frameColor);
}

// ---------------------------------------------------------------------------
// Console, log lines
// ---------------------------------------------------------------------------

void CDebugInfo::SetConsole(int32_t x, int32_t y, int32_t lineHeight) {
  m_nConsoleX = x;
  m_nConsoleY = y;
  m_nLineHeight = lineHeight;
  // Moving the console also resets the cursor to its top line.
  m_nCursorY = y;
}

void CDebugInfo::SetConsoleFromTuning(float x, float y, float lineHeight) {
  // A tuning value beyond the integers (or not a number) is clamped rather
  // than converted into undefined behaviour.
  SetConsole(TruncateToInt(x), TruncateToInt(y), TruncateToInt(lineHeight));
}

void CDebugInfo::AddConsoleMessage(float seconds, const char* format, ...) {
  char buffer[2048];
  // A null format stores an empty message that still lasts its seconds.
  buffer[0] = 0;
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, 2047, format, args);
    va_end(args);
  }
  m_ConsoleMessages.push_back({seconds, buffer});
}

void CDebugInfo::AddLogLine(const char* format, ...) {
  // The buffer outlives the call so that RepeatLogLine can add the same text again.
  std::memset(m_LogBuffer, 0, sizeof m_LogBuffer);
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(m_LogBuffer, 2047, format, args);
    va_end(args);
  }
  m_LogLines.emplace_back(m_LogBuffer);
}

// This adds the last formatted line once more; before any AddLogLine it adds an empty line.
void CDebugInfo::RepeatLogLine() { m_LogLines.emplace_back(m_LogBuffer); }

// ---------------------------------------------------------------------------
// The frame
// ---------------------------------------------------------------------------

void CDebugInfo::RenderConsole() {
  const float frameTime = static_cast<float>(m_Timer.GetFrameTime());
  for (auto it = m_ConsoleMessages.begin(); it != m_ConsoleMessages.end();) {
    // Each message is aged before it is drawn, including on its first frame: 2 seconds at
    // 0.5-second frames shows on three frames (1.5, 1.0, 0.5) and is removed on the fourth, at 0.
    it->remaining -= frameTime;
    if (it->remaining <= 0.0f) {
      it = m_ConsoleMessages.erase(it);
      continue;
    }
    m_TextBatch.AddText(it->text, static_cast<float>(m_nConsoleX), static_cast<float>(m_nCursorY), kWhite, 1.0f);
    // The cursor moves down one line height per message shown; Render compares it with the console
    // top to decide whether to draw the box.
    m_nCursorY = SaturatingAdd(m_nCursorY, m_nLineHeight);
    // The width only ever grows, because Clear does not reset it, so the box keeps the widest
    // message seen.
    m_nMaxWidth = std::max(m_nMaxWidth, GetTextWidth(it->text));
    ++it;
  }
}

void CDebugInfo::RenderLabels() {
  // Labels are drawn at once in this call rather than queued, so the label batch is emptied first.
  m_LabelBatch.Clear();
  if (!DeviceStateManager::GetInstance()->GetDevice()) return;
  for (const Label3D& label : m_Labels) {
    const D3DXVECTOR3 screen = ProjectToScreen(label.position);
    // Points with a z that is not above 0 are skipped; the negated form also skips NaN.
    if (!(screen.z > 0.0f)) continue;
    // Flooring puts each label on whole pixels.
    const float sx = std::floor(screen.x), sy = std::floor(screen.y);
    size_t start = 0;
    // Each newline-separated line goes one console line height lower: "a\nb" with line height 12
    // at y 100 puts b at 112; a trailing newline adds an empty line.
    for (int k = 0;; ++k) {
      const size_t end = label.text.find('\n', start);
      const std::string_view line(label.text.data() + start,
                                  (end == std::string::npos ? label.text.size() : end) - start);
      m_LabelBatch.AddText(line, sx, sy + static_cast<float>(k) * static_cast<float>(m_nLineHeight), label.color,
                           label.scale);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  m_LabelBatch.Draw();
}

void CDebugInfo::Render() {
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  IDirect3DDevice9* device = cache->GetDevice();
  if (!device) return;

  // Every state change below lies between this push and the pop at the end, so the scene's states
  // come back after the overlay.
  cache->PushStateLevel();
  SetOverlayRenderStates(device, cache);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // An identity world matrix means the line and triangle vertices are world coordinates.
  cache->SetTransform(D3DTS_WORLD, &identity);
  // Depth testing hides 3-D lines behind scene geometry.
  cache->SetRenderState(D3DRS_ZENABLE, TRUE);
  m_Lines.Draw();
  // Screen lines are pre-transformed, so the world matrix and the view do not move them.
  m_ScreenLines.Draw();

  device->SetPixelShader(nullptr);
  // The triangles are blended, taking colour and alpha from the vertex colour, and culling is off
  // so both faces of the arrow's crossed quads show.
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  cache->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  cache->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
  cache->SetRenderState(D3DRS_LIGHTING, FALSE);
  cache->SetRenderState(D3DRS_LASTPIXEL, TRUE);
  cache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  cache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  device->SetTexture(0, nullptr);
  device->SetTexture(1, nullptr);
  m_Triangles.Draw();

  // Console text is queued before the box is drawn, so the cursor and width are current, and the
  // text batch drawn last lands on top of the box.
  RenderConsole();
  RenderLabels();

  // The box is drawn only when at least one message was shown this frame.
  if (m_nCursorY != m_nConsoleY) {
    // The console's backing box: no texture, colour 0, blending off.
    const RECT box = {SaturatingAdd(m_nConsoleX, -5), SaturatingAdd(m_nConsoleY, -5),
                      SaturatingAdd(int64_t{m_nConsoleX} + m_nMaxWidth, 5), SaturatingAdd(m_nCursorY, 3)};
    DrawTexturedQuadAlpha(device, box, nullptr, 255, false, 0);
  }

  // Queued texts, console lines included, are drawn last, over everything else.
  m_TextBatch.Draw();
  cache->PopStateLevel();
}

void CDebugInfo::Clear() {
  // Graph histories, console messages, the console width and the immediate and label batches are
  // kept; messages leave only when their time runs out.
  m_Lines.Clear();
  m_ScreenLines.Clear();
  m_Triangles.Clear();
  m_TextBatch.Clear();
  m_Labels.clear();
  m_nCursorY = m_nConsoleY;
  m_LogLines.clear();
}

// Clear runs even when Render returned early without a device, so the collections never build up.
void CDebugInfo::RenderAndClear() {
  Render();
  Clear();
}

// ---------------------------------------------------------------------------
// The process-wide overlay
// ---------------------------------------------------------------------------

namespace {

std::unique_ptr<CDebugInfo>& Instance() {
  // Function-local static: created empty on first use and destroyed at program exit if still set.
  static std::unique_ptr<CDebugInfo> instance;
  return instance;
}

}  // namespace

CDebugInfo* GetDebugInfo() {
  std::unique_ptr<CDebugInfo>& instance = Instance();
  // Created lazily with the default constructor, which loads its font from the current folder.
  if (!instance) instance = std::make_unique<CDebugInfo>();
  return instance.get();
}

CDebugInfo* PeekDebugInfo() { return Instance().get(); }

// Releasing an overlay that does not exist does nothing.
void ReleaseDebugInfo() { Instance().reset(); }

void DrawDebugOverlay() {
  // Nothing is drawn when no code has asked for the overlay.
  if (CDebugInfo* info = PeekDebugInfo()) info->RenderAndClear();
}
