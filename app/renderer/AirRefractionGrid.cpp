/*
 * Builds a flat a x b vertex sheet between two corner objects and draws it with a texture whose
 * coordinates are pushed about by noise. The constructor reads per-vertex weights from a 91 x 71
 * shape mesh and fills the vertex and index buffers once. Update then rewrites only u and v each
 * frame: each vertex's cached screen place plus Perlin noise scaled by its weight. Set the camera
 * before Update so the places use its view-projection, and call Update before Draw or GetTexCoord.
 */
#include "AirRefractionGrid.h"

#include <algorithm>
#include <cstring>

#include "Camera.h"
#include "DeviceStateManager.h"
#include "Mesh.h"
#include "Object.h"
#include "Utils/Log.h"
#include "Utils/Utils.h"

namespace {
// The layout must match kGridFvf, a position followed by one 2-D texture coordinate. Its 20-byte
// size is the stride used by CopyVertices and SetStreamSource.
struct GridVertex {
  float x, y, z, u, v;
};
static_assert(sizeof(GridVertex) == 20);
constexpr DWORD kGridFvf = D3DFVF_XYZ | D3DFVF_TEX1;
constexpr int kShapeColumns = 91, kShapeRows = 71;
}  // namespace

std::unique_ptr<AirRefractionGrid> AirRefractionGrid::Build(DeviceStateManager* stateManager, uint16_t a, uint16_t b,
                                                            Object* corner1, Object* corner2, const Mesh* shape) {
  return std::make_unique<AirRefractionGrid>(stateManager, a, b, corner1, corner2, shape);
}

AirRefractionGrid::AirRefractionGrid(DeviceStateManager* stateManager, uint16_t a, uint16_t b, Object* corner1,
                                     Object* corner2, const Mesh* shape)
    : m_pStateManager(stateManager), m_nA(a), m_nB(b) {
  m_nVertexCount = static_cast<uint32_t>(a) * b;
  // Each of the (a-1)(b-1) cells needs two triangles, so six indices. For a=3 and b=2 that is 6 *
  // 1 * 2 = 12.
  m_nIndexCount = (a < 2 || b < 2) ? 0 : (static_cast<uint32_t>(b) * 6 - 6) * (a - 1u);
  m_Weights.assign(a, std::vector<float>(b, 0.0f));
  m_Positions.assign(a, std::vector<D3DXVECTOR3>(b, D3DXVECTOR3(0, 0, 0)));
  // A sheet needs two rows and columns, its corners and a shape of the full
  // 91 x 71 grid; without them there is no haze.
  if (a < 2 || b < 2 || !corner1 || !corner2 || !shape || shape->GetVertexCount() < kShapeColumns * kShapeRows) {
    LogMessage(GetProgramLog(), "Heat haze: no grid (%ux%u, corners %s, shape of %u vertices)\n", a, b,
               corner1 && corner2 ? "found" : "missing", shape ? shape->GetVertexCount() : 0u);
    return;
  }

  // Weights: the lower the shape under a vertex, the stronger its haze.
  std::vector<GridVertex> scratch(shape->GetVertexCount());
  shape->CopyVertices(scratch.data(), static_cast<uint32_t>(scratch.size() * sizeof(GridVertex)), kGridFvf);
  float lowest = 1e10f, highest = -1e10f;
  for (int i = 0; i < b; ++i)
    for (int j = 0; j < a; ++j) {
      // This scales the grid column onto the shape's 91 columns, truncating, so x stays below 91.
      // For a=10 and j=9 it gives 81.
      const int x = static_cast<int>(static_cast<float>(j) / a * kShapeColumns);
      const int y = static_cast<int>(static_cast<float>(i) / b * kShapeRows);
      // The shape's rows run the other way, so grid row 0 reads shape row 70.
      const float w = scratch[static_cast<size_t>((kShapeRows - 1 - y) * kShapeColumns + x)].y;
      m_Weights[j][i] = w;
      lowest = std::min(lowest, w);
      highest = std::max(highest, w);
    }
  // A flat shape gives every vertex the full strength.
  const float range = highest - lowest;
  for (auto& column : m_Weights)
    for (float& w : column) w = range > 0.0f ? (w - highest) / range : -1.0f;

  m_pVertices = CVertexBufferManager::GetInstance()->CreateBuffer(m_nVertexCount * sizeof(GridVertex), kGridFvf,
                                                                   D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                                   D3DPOOL_DEFAULT, false, "AirRefraction");
  // With 65536 or more indices they are stored as 32-bit, otherwise as 16-bit. Draw repeats this
  // exact test to find the index size, so the two must stay in step.
  const bool wide = m_nIndexCount >= 0x10000;
  m_pIndices = CIndexBufferManager::GetInstance()->CreateBuffer(m_nIndexCount * (wide ? 4u : 2u),
                                                                wide ? D3DFMT_INDEX32 : D3DFMT_INDEX16,
                                                                D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
                                                                "AirRefraction");

  const D3DXMATRIX& w1 = corner1->GetWorldMatrix();
  const D3DXMATRIX& w2 = corner2->GetWorldMatrix();
  m_fHeight = w1._42;
  // Dividing by a-1, which is at least 1 after the early return, makes the last column land on
  // corner2's x.
  m_fStepX = (w2._41 - w1._41) / static_cast<float>(a - 1);
  m_fStepZ = (w2._43 - w1._43) / static_cast<float>(b - 1);
  if (m_pVertices) {
    auto* v = reinterpret_cast<GridVertex*>(m_pVertices->GetData(true));
    for (int i = 0; i < b; ++i)
      for (int j = 0; j < a; ++j) {
        const D3DXVECTOR3 p(w1._41 + static_cast<float>(j) * m_fStepX, w1._42, w1._43 + static_cast<float>(i) * m_fStepZ);
        m_Positions[j][i] = p;
        // u runs from 0 to (a-1)/a and never reaches 1. These values are only initial, since
        // Update overwrites them.
        v[i * a + j] = {p.x, p.y, p.z, static_cast<float>(j) / a, static_cast<float>(i) / b};
      }
  }
  if (m_pIndices) {
    BYTE* data = m_pIndices->GetData(true);
    uint32_t k = 0, n = 0;
    auto put = [&](uint32_t index) {
      if (wide)
        reinterpret_cast<uint32_t*>(data)[n++] = index;
      else
        reinterpret_cast<uint16_t*>(data)[n++] = static_cast<uint16_t>(index);
    };
    // k is the buffer index of a cell's top-left vertex. The triangles are (k, k+1, k+a) and (k+1,
    // k+a+1, k+a).
    for (int i = 0; i < b - 1; ++i) {
      for (int j = 0; j < a - 1; ++j, ++k) {
        put(k), put(k + 1), put(k + a);
        put(k + 1), put(k + a + 1), put(k + a);
      }
      // This skips the last vertex of the row, so the next row starts at k = (i+1) * a.
      ++k;
    }
  }
}

AirRefractionGrid::~AirRefractionGrid() = default;

void AirRefractionGrid::Update(float dt, float scale, float frequency, float amplitude, float moveSpeed) {
  // Time advances even when there is no buffer, so the noise phase keeps going.
  m_fTime += dt;
  if (!m_pVertices) return;
  auto* v = reinterpret_cast<GridVertex*>(m_pVertices->GetData(true));
  if (!v) return;
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  if (m_pCamera) {
    m_pCamera->UpdateView();
    D3DXMatrixMultiply(&m, &m_pCamera->GetViewMatrix(), &m_pCamera->GetProjectionMatrix());
  }
  // The places move only with the camera: projected again when its matrix
  // changed.
  if (!m_bScreenPlacesValid || std::memcmp(&m, &m_Projected, sizeof m) != 0) {
    m_ScreenPlaces.resize(m_nVertexCount);
    for (int i = 0; i < m_nB; ++i)
      for (int j = 0; j < m_nA; ++j) {
        D3DXVECTOR4 c;
        D3DXVec3Transform(&c, &m_Positions[j][i], &m);
        // This maps from clip space to texture space, with x going from -1..1 to 0..1 and y
        // flipped. Clip values x/w = 0.5 and y/w = 0.5 give (0.75, 0.25).
        m_ScreenPlaces[i * m_nA + j] = D3DXVECTOR2((c.x / c.w + 1.0f) * 0.5f, (1.0f - c.y / c.w) * 0.5f);
      }
    m_Projected = m;
    m_bScreenPlacesValid = true;
  }
  const float noiseZ = frequency * m_fTime;
  for (int i = 0; i < m_nB; ++i)
    for (int j = 0; j < m_nA; ++j) {
      const D3DXVECTOR3& p = m_Positions[j][i];
      const float w = m_Weights[j][i];
      const D3DXVECTOR2& place = m_ScreenPlaces[i * m_nA + j];
      GridVertex& out = v[i * m_nA + j];
      // A vertex of weight 0 does not move: its noise would be multiplied away.
      if (w == 0.0f) {
        out.u = place.x;
        out.v = place.y;
        continue;
      }
      // d scrolls the noise along z over time. Passing the arguments in swapped order gives u and
      // v different noise from the same three inputs.
      const float d = p.z * scale - m_fTime * moveSpeed;
      out.u = PerlinNoise3(d, p.x * scale, noiseZ) * w * amplitude + place.x;
      out.v = PerlinNoise3(p.x * scale, d, noiseZ) * w * amplitude + place.y;
    }
}

D3DXVECTOR2 AirRefractionGrid::GetTexCoord(int column, int row) {
  if (!m_pVertices) return D3DXVECTOR2(0, 0);
  const auto* v = reinterpret_cast<const GridVertex*>(m_pVertices->GetData(false));
  // The buffer is row-major, with row * m_nA + column as in the constructor.
  const GridVertex& g = v[row * m_nA + column];
  return D3DXVECTOR2(g.u, g.v);
}

void AirRefractionGrid::Draw(IDirect3DTexture9* texture) {
  // Drawing needs both buffers. A grid that failed to build draws nothing.
  if (!IsReady() || !m_pStateManager) return;
  IDirect3DDevice9* device = m_pStateManager->GetDevice();
  IDirect3DVertexBuffer9* vb = m_pVertices->GetBuffer();
  IDirect3DIndexBuffer9* ib = m_pIndices->GetBuffer();
  if (!device || !vb || !ib) return;
  DeviceStateManager* dsm = m_pStateManager;
  // The push and pop bracket the state changes, so the states set here do not leak into later
  // draws.
  dsm->PushStateLevel();
  dsm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  dsm->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  dsm->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  dsm->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetTexture(0, texture);
  device->SetTexture(1, nullptr);
  device->SetTexture(2, nullptr);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  device->SetTransform(D3DTS_WORLD, &identity);
  dsm->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  dsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  dsm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  dsm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  dsm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  const UINT vbOffset = m_pVertices->GetOffset();
  const UINT ibOffset = m_pIndices->GetOffset();
  device->SetStreamSource(0, vb, vbOffset, sizeof(GridVertex));
  device->SetIndices(ib);
  device->SetFVF(kGridFvf);
  device->SetVertexShader(nullptr);
  const UINT indexSize = m_nIndexCount >= 0x10000 ? 4 : 2;
  // ibOffset is in bytes, so dividing by the index size gives the first index. The triangle count
  // is the index count / 3.
  device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_nVertexCount, ibOffset / indexSize, m_nIndexCount / 3);
  dsm->PopStateLevel();
}
