// FVF sizes and declarations, and vertex-cache reordering of triangles.
#include "d3dx9mesh.h"

#include <algorithm>
#include <vector>

#include "d3d9_objects.h"

namespace {

// Byte size of a declaration element type. Types not listed here, such as the unused type, count
// as 0 bytes, so they add nothing to a stride computed from them.
UINT TypeSize(BYTE type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: case D3DDECLTYPE_D3DCOLOR: case D3DDECLTYPE_UBYTE4: case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_UBYTE4N: case D3DDECLTYPE_SHORT2N: case D3DDECLTYPE_USHORT2N: case D3DDECLTYPE_UDEC3:
    case D3DDECLTYPE_DEC3N: case D3DDECLTYPE_FLOAT16_2:
      return 4;
    case D3DDECLTYPE_FLOAT2: case D3DDECLTYPE_SHORT4: case D3DDECLTYPE_SHORT4N: case D3DDECLTYPE_USHORT4N:
    case D3DDECLTYPE_FLOAT16_4:
      return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    case D3DDECLTYPE_FLOAT4: return 16;
    default: return 0;
  }
}

// Reads entry i of an index buffer as 32-bit when `wide` is set, else as 16-bit. Nothing here
// bounds i, so callers keep it below faces * 3.
UINT IndexAt(const void* indices, bool wide, size_t i) {
  return wide ? static_cast<const uint32_t*>(indices)[i] : static_cast<const uint16_t*>(indices)[i];
}

}  // namespace

UINT D3DXGetFVFVertexSize(DWORD fvf) {
  std::vector<D3DVERTEXELEMENT9> elements;
  // The stride is the furthest byte any element reaches, not a sum of sizes: FLOAT3 at offset 0
  // and FLOAT2 at offset 12 give max(12, 20) = 20. An FVF that FromFvf rejects yields 0.
  if (!bqd3d9::CVertexDeclaration::FromFvf(fvf, elements)) return 0;
  UINT size = 0;
  for (const D3DVERTEXELEMENT9& e : elements) size = std::max<UINT>(size, e.Offset + TypeSize(e.Type));
  return size;
}

HRESULT D3DXDeclaratorFromFVF(DWORD fvf, D3DVERTEXELEMENT9 out[MAX_FVF_DECL_SIZE]) {
  if (!out) return D3DERR_INVALIDCALL;
  std::vector<D3DVERTEXELEMENT9> elements;
  // The `>=` keeps one slot of `out` free for the D3DDECL_END terminator written after the copied
  // elements.
  if (!bqd3d9::CVertexDeclaration::FromFvf(fvf, elements) || elements.size() >= MAX_FVF_DECL_SIZE)
    return D3DERR_INVALIDCALL;
  std::copy(elements.begin(), elements.end(), out);
  out[elements.size()] = D3DVERTEXELEMENT9 D3DDECL_END();
  return D3D_OK;
}

HRESULT D3DXFVFFromDeclarator(const D3DVERTEXELEMENT9* decl, DWORD* pFVF) {
  if (!decl || !pFVF) return D3DERR_INVALIDCALL;
  // Candidate FVFs are built from the elements found, then checked by
  // converting back: the declaration must match exactly.
  DWORD fvf = 0;
  DWORD texCount = 0;
  DWORD texSizes = 0;
  // A Stream of 0xFF marks the end element; the scan also stops after MAXD3DDECLLENGTH entries
  // when none is found.
  for (UINT i = 0; i < MAXD3DDECLLENGTH && decl[i].Stream != 0xFF; ++i) {
    const D3DVERTEXELEMENT9& e = decl[i];
    switch (e.Usage) {
      case D3DDECLUSAGE_POSITION: fvf |= e.Type == D3DDECLTYPE_FLOAT4 ? D3DFVF_XYZW : D3DFVF_XYZ; break;
      case D3DDECLUSAGE_POSITIONT: fvf |= D3DFVF_XYZRHW; break;
      case D3DDECLUSAGE_NORMAL: fvf |= D3DFVF_NORMAL; break;
      case D3DDECLUSAGE_PSIZE: fvf |= D3DFVF_PSIZE; break;
      case D3DDECLUSAGE_COLOR: fvf |= e.UsageIndex == 0 ? D3DFVF_DIFFUSE : D3DFVF_SPECULAR; break;
      case D3DDECLUSAGE_TEXCOORD: {
        static const DWORD kCode[] = {D3DFVF_TEXTUREFORMAT1, D3DFVF_TEXTUREFORMAT2, D3DFVF_TEXTUREFORMAT3,
                                      D3DFVF_TEXTUREFORMAT4};
        // Only FLOAT1 to FLOAT4 texture coordinates map to an FVF size, because the type value
        // indexes kCode directly.
        if (e.Type > D3DDECLTYPE_FLOAT4) return D3DERR_INVALIDCALL;
        // Each coordinate set owns two bits starting at bit 16, so set 1 declared as FLOAT2 puts
        // kCode[1] at bit 18.
        texSizes |= kCode[e.Type] << (16 + 2 * e.UsageIndex);
        // The count is the highest set index plus one, so sets 0 and 2 give a count of 3; the
        // round trip below then decides whether such a declaration is accepted.
        texCount = std::max<DWORD>(texCount, e.UsageIndex + 1u);
        break;
      }
      default:
        return D3DERR_INVALIDCALL;
    }
  }
  fvf |= (texCount << D3DFVF_TEXCOUNT_SHIFT) | texSizes;
  std::vector<D3DVERTEXELEMENT9> back;
  if (!bqd3d9::CVertexDeclaration::FromFvf(fvf, back)) return D3DERR_INVALIDCALL;
  // The declaration must equal FromFvf's own element for element, in order, stream, offset, type
  // and usage, so reordered or padded layouts are rejected.
  for (size_t i = 0; i < back.size(); ++i) {
    const D3DVERTEXELEMENT9& a = back[i];
    const D3DVERTEXELEMENT9& b = decl[i];
    // A terminator met early means the declaration is shorter than the one the FVF produces.
    if (b.Stream == 0xFF || a.Stream != b.Stream || a.Offset != b.Offset || a.Type != b.Type || a.Usage != b.Usage ||
        a.UsageIndex != b.UsageIndex)
      return D3DERR_INVALIDCALL;
  }
  // The declaration must also end right after the last matched element.
  if (decl[back.size()].Stream != 0xFF) return D3DERR_INVALIDCALL;
  *pFVF = fvf;
  return D3D_OK;
}

UINT D3DXGetDeclVertexSize(const D3DVERTEXELEMENT9* decl, DWORD stream) {
  if (!decl) return 0;
  UINT size = 0;
  for (UINT i = 0; i < MAXD3DDECLLENGTH && decl[i].Stream != 0xFF; ++i) {
    // Only elements of the requested stream count; a stream without elements gives 0.
    if (decl[i].Stream == stream) size = std::max<UINT>(size, decl[i].Offset + TypeSize(decl[i].Type));
  }
  return size;
}

UINT D3DXGetDeclLength(const D3DVERTEXELEMENT9* decl) {
  if (!decl) return 0;
  UINT n = 0;
  while (n < MAXD3DDECLLENGTH && decl[n].Stream != 0xFF) ++n;
  return n;
}

// Greedy ordering for a small FIFO cache: the next face is the unemitted one
// with the most vertices in the cache (found through the cached vertices'
// face lists), else the next unemitted face in the original order.
HRESULT D3DXOptimizeFaces(const void* indices, UINT faces, UINT vertices, BOOL wide, DWORD* remap) {
  if (!indices || !remap) return D3DERR_INVALIDCALL;
  // For each vertex, the faces that use it; a face that repeats a vertex is listed twice under it.
  std::vector<std::vector<UINT>> facesOf(vertices);
  for (UINT f = 0; f < faces; ++f) {
    for (int k = 0; k < 3; ++k) {
      const UINT v = IndexAt(indices, wide != FALSE, f * 3 + k);
      // Out-of-range indices fail before anything is written to remap.
      if (v >= vertices) return D3DERR_INVALIDCALL;
      facesOf[v].push_back(f);
    }
  }
  constexpr size_t kCache = 16;
  std::vector<UINT> cache;
  std::vector<bool> inCache(vertices, false);  // the cache's vertices, for quick look-ups
  std::vector<bool> done(faces, false);
  // First face in original order not yet emitted; all faces below it are done, so it only moves
  // forward.
  UINT next = 0;
  for (UINT out = 0; out < faces; ++out) {
    // `faces` is the sentinel for no candidate among the faces touching the cache.
    UINT best = faces;
    int bestScore = -1;
    for (UINT v : cache) {
      for (UINT f : facesOf[v]) {
        if (done[f]) continue;
        int score = 0;
        // The score is how many corners are cached, 0 to 3, and ties go to the lower face index.
        // Example: faces 0 (0,1,2), 1 (2,1,3), 2 (4,5,6): face 0 comes first by fallback, face 1
        // next with score 2, face 2 by fallback, so remap is 0, 1, 2.
        for (int k = 0; k < 3; ++k) {
          if (inCache[IndexAt(indices, wide != FALSE, f * 3 + k)]) ++score;
        }
        if (score > bestScore || (score == bestScore && f < best)) {
          bestScore = score;
          best = f;
        }
      }
    }
    if (best == faces) {
      while (done[next]) ++next;
      best = next;
    }
    done[best] = true;
    // remap maps each new position to the original face index.
    remap[out] = best;
    for (int k = 0; k < 3; ++k) {
      const UINT v = IndexAt(indices, wide != FALSE, best * 3 + k);
      // Only newly seen vertices enter the cache, and a hit does not move a vertex, so once more
      // than kCache are held the eviction is strictly by order of entry.
      if (!inCache[v]) {
        cache.push_back(v);
        inCache[v] = true;
        if (cache.size() > kCache) {
          inCache[cache.front()] = false;
          cache.erase(cache.begin());
        }
      }
    }
  }
  return D3D_OK;
}

HRESULT D3DXOptimizeVertices(const void* indices, UINT faces, UINT vertices, BOOL wide, DWORD* remap) {
  if (!indices || !remap) return D3DERR_INVALIDCALL;
  std::vector<bool> placed(vertices, false);
  UINT out = 0;
  // Vertices take new slots in order of first use in the index stream, with remap[new] = old.
  // Indices 2, 0, 2 with 4 vertices give remap 2, 0, 1, 3.
  for (size_t i = 0; i < static_cast<size_t>(faces) * 3; ++i) {
    const UINT v = IndexAt(indices, wide != FALSE, i);
    if (v >= vertices) return D3DERR_INVALIDCALL;
    if (!placed[v]) {
      placed[v] = true;
      remap[out++] = v;
    }
  }
  // Vertices no face uses follow in their original order, so every one of the `vertices` entries
  // of remap is filled.
  for (UINT v = 0; v < vertices; ++v) {
    if (!placed[v]) remap[out++] = v;
  }
  return D3D_OK;
}
