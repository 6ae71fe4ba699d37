// Vertex declarations, shaders, queries, state blocks and the swap chain.
#include "d3d9_objects.h"

#include <algorithm>
#include <set>

#include "d3d9_device.h"

namespace bqd3d9 {

namespace {
std::atomic<uint64_t> g_childSerial{1ull << 40};

// Shared QueryInterface body. It answers IUnknown and the object's own interface by adding a
// reference and handing out the Iface base pointer. Any other IID gets a null pointer and
// E_NOINTERFACE. Iface picks the base because each class inherits both a COM interface and
// CDeviceChild.
template <class Iface, class Self>
HRESULT QueryChild(Self* self, REFIID riid, const IID& own, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == own) {
    self->AddRef();
    *ppv = static_cast<Iface*>(self);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}
}  // namespace

// ---------------------------------------------------------------------------
// Device children
// ---------------------------------------------------------------------------

CDeviceChild::CDeviceChild(CDevice* device, ULONG initialRefs)
    : CRefCounted(initialRefs), m_pDevice(device), m_serial(g_childSerial++) {
  // A child made with public references holds the device from the start. One made with zero
  // references (an internal object) leaves the device reference to OnFirstPublicRef.
  if (initialRefs > 0) m_pDevice->AddRef();
  // Registration happens whatever the reference count, so the device also reaches internal
  // children. The destructor undoes it.
  m_pDevice->RegisterResource(this);
}

CDeviceChild::~CDeviceChild() {
  // Once Orphan has cleared m_pDevice there is no device left to unregister from.
  if (m_pDevice) m_pDevice->UnregisterResource(this);
}

// The device reference follows public references only: taken with the first, dropped with the
// last. An object held only internally therefore keeps no device reference.
void CDeviceChild::OnFirstPublicRef() { m_pDevice->AddRef(); }
void CDeviceChild::OnLastPublicRef() { m_pDevice->Release(); }

// The returned pointer carries a new reference the caller must release.
HRESULT CDeviceChild::DoGetDevice(IDirect3DDevice9** ppDevice) {
  if (!ppDevice) return D3DERR_INVALIDCALL;
  m_pDevice->AddRef();
  *ppDevice = m_pDevice;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Vertex declarations
// ---------------------------------------------------------------------------

CVertexDeclaration::CVertexDeclaration(CDevice* device, std::vector<D3DVERTEXELEMENT9> elements, DWORD fvf,
                                       ULONG initialRefs)
    : CDeviceChild(device, initialRefs), m_elements(std::move(elements)), m_fvf(fvf) {
  // Elements are converted in order, so index i of m_inputs is index i of the locations vector
  // passed to Vao.
  for (const D3DVERTEXELEMENT9& e : m_elements) {
    InputElement in;
    in.stream = static_cast<BYTE>(e.Stream);
    in.offset = e.Offset;
    in.type = e.Type;
    in.usage = e.Usage;
    in.usageIndex = e.UsageIndex;
    m_inputs.push_back(in);
  }
}

CVertexDeclaration::~CVertexDeclaration() { ReleaseGl(); }

void CVertexDeclaration::ReleaseGl() {
  // GL names can be deleted only with the device's context current. Without a device or a current
  // context, the names are dropped from the map without deleting them.
  if (!m_vaos.empty() && m_pDevice && m_pDevice->MakeCurrent()) {
    for (auto& [key, vao] : m_vaos) {
      m_pDevice->ForgetVao(vao);
      glDeleteVertexArrays(1, &vao);
    }
  }
  // The map is emptied in every case, so a later Vao call builds fresh objects.
  m_vaos.clear();
}

HRESULT CVertexDeclaration::QueryInterface(REFIID riid, void** ppv) {
  return QueryChild<IDirect3DVertexDeclaration9>(this, riid, IID_IDirect3DVertexDeclaration9, ppv);
}

// With a null pElement only the count is returned: the stored elements plus the end marker, e.g. 3
// elements give 4. A non-null array must hold that many entries.
HRESULT CVertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) {
  if (!pNumElements) return D3DERR_INVALIDCALL;
  const UINT count = static_cast<UINT>(m_elements.size()) + 1;
  if (pElement) {
    std::copy(m_elements.begin(), m_elements.end(), pElement);
    // The end marker is written here because m_elements stores the list without it.
    pElement[count - 1] = D3DVERTEXELEMENT9 D3DDECL_END();
  }
  *pNumElements = count;
  return D3D_OK;
}

bool CVertexDeclaration::Has(BYTE usage, BYTE index) const { return Find(usage, index) != nullptr; }

// Linear scan returning the first match. Parse rejects duplicate usage/index pairs, so such
// declarations have at most one.
const InputElement* CVertexDeclaration::Find(BYTE usage, BYTE index) const {
  for (const InputElement& e : m_inputs) {
    if (e.usage == usage && e.usageIndex == index) return &e;
  }
  return nullptr;
}

// The count comes from the element's type. For example, a FLOAT2 texture coordinate gives 2 and an
// absent set gives 0. Any type not listed, such as FLOAT4, D3DCOLOR or UBYTE4, counts as 4.
int CVertexDeclaration::TexCoordDims(BYTE index) const {
  const InputElement* e = Find(D3DDECLUSAGE_TEXCOORD, index);
  if (!e) return 0;
  switch (e->type) {
    case D3DDECLTYPE_FLOAT1: return 1;
    case D3DDECLTYPE_FLOAT2: case D3DDECLTYPE_SHORT2: case D3DDECLTYPE_SHORT2N: case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_FLOAT16_2: return 2;
    case D3DDECLTYPE_FLOAT3: case D3DDECLTYPE_UDEC3: case D3DDECLTYPE_DEC3N: return 3;
    default: return 4;
  }
}

// Maps a declaration type to a vertex-array format at the element's offset. Normalised types pass
// GL_TRUE. The packed 2_10_10_10 types need size 4 in GL. A type not listed leaves the attribute's
// format as it was.
static void AttribFormat(GLuint vao, GLuint loc, BYTE type, GLuint offset) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: glVertexArrayAttribFormat(vao, loc, 1, GL_FLOAT, GL_FALSE, offset); break;
    case D3DDECLTYPE_FLOAT2: glVertexArrayAttribFormat(vao, loc, 2, GL_FLOAT, GL_FALSE, offset); break;
    case D3DDECLTYPE_FLOAT3: glVertexArrayAttribFormat(vao, loc, 3, GL_FLOAT, GL_FALSE, offset); break;
    case D3DDECLTYPE_FLOAT4: glVertexArrayAttribFormat(vao, loc, 4, GL_FLOAT, GL_FALSE, offset); break;
    // D3DCOLOR is stored B, G, R, A.
    case D3DDECLTYPE_D3DCOLOR: glVertexArrayAttribFormat(vao, loc, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, offset); break;
    case D3DDECLTYPE_UBYTE4: glVertexArrayAttribFormat(vao, loc, 4, GL_UNSIGNED_BYTE, GL_FALSE, offset); break;
    case D3DDECLTYPE_SHORT2: glVertexArrayAttribFormat(vao, loc, 2, GL_SHORT, GL_FALSE, offset); break;
    case D3DDECLTYPE_SHORT4: glVertexArrayAttribFormat(vao, loc, 4, GL_SHORT, GL_FALSE, offset); break;
    case D3DDECLTYPE_UBYTE4N: glVertexArrayAttribFormat(vao, loc, 4, GL_UNSIGNED_BYTE, GL_TRUE, offset); break;
    case D3DDECLTYPE_SHORT2N: glVertexArrayAttribFormat(vao, loc, 2, GL_SHORT, GL_TRUE, offset); break;
    case D3DDECLTYPE_SHORT4N: glVertexArrayAttribFormat(vao, loc, 4, GL_SHORT, GL_TRUE, offset); break;
    case D3DDECLTYPE_USHORT2N: glVertexArrayAttribFormat(vao, loc, 2, GL_UNSIGNED_SHORT, GL_TRUE, offset); break;
    case D3DDECLTYPE_USHORT4N: glVertexArrayAttribFormat(vao, loc, 4, GL_UNSIGNED_SHORT, GL_TRUE, offset); break;
    case D3DDECLTYPE_UDEC3:
      glVertexArrayAttribFormat(vao, loc, 4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE, offset);
      break;
    case D3DDECLTYPE_DEC3N: glVertexArrayAttribFormat(vao, loc, 4, GL_INT_2_10_10_10_REV, GL_TRUE, offset); break;
    case D3DDECLTYPE_FLOAT16_2: glVertexArrayAttribFormat(vao, loc, 2, GL_HALF_FLOAT, GL_FALSE, offset); break;
    case D3DDECLTYPE_FLOAT16_4: glVertexArrayAttribFormat(vao, loc, 4, GL_HALF_FLOAT, GL_FALSE, offset); break;
    default: break;
  }
}

// One VAO is cached per distinct location vector. Only formats, enables and bindings are set here;
// the buffers are attached to the binding points elsewhere. GL calls here need the device's
// context current.
GLuint CVertexDeclaration::Vao(const std::vector<int8_t>& locations) {
  auto it = m_vaos.find(locations);
  if (it != m_vaos.end()) return it->second;
  GLuint vao = 0;
  glCreateVertexArrays(1, &vao);
  // Elements past the end of locations, and those mapped to -1, are left out. The stream number is
  // the binding index, so stream n's buffer must sit at binding n.
  for (size_t i = 0; i < m_inputs.size() && i < locations.size(); ++i) {
    if (locations[i] < 0) continue;
    const GLuint loc = static_cast<GLuint>(locations[i]);
    glEnableVertexArrayAttrib(vao, loc);
    AttribFormat(vao, loc, m_inputs[i].type, m_inputs[i].offset);
    glVertexArrayAttribBinding(vao, loc, m_inputs[i].stream);
  }
  m_vaos.emplace(locations, vao);
  return vao;
}

// Returns true only when the end marker follows at least one valid element, so an empty
// declaration fails. On failure, out may hold the elements accepted before the bad one.
bool CVertexDeclaration::Parse(const D3DVERTEXELEMENT9* elements, std::vector<D3DVERTEXELEMENT9>& out) {
  out.clear();
  if (!elements) return false;
  std::set<std::pair<BYTE, BYTE>> seen;
  for (int i = 0; i < MAXD3DDECLLENGTH; ++i) {
    const D3DVERTEXELEMENT9& e = elements[i];
    // Only the stream field is compared to recognise the end marker.
    if (e.Stream == 0xFF) return !out.empty();
    if (e.Stream >= kMaxStreams || e.Type >= D3DDECLTYPE_UNUSED || e.Method > MAXD3DDECLMETHOD ||
        e.Usage > MAXD3DDECLUSAGE || e.UsageIndex > MAXD3DDECLUSAGEINDEX) {
      return false;
    }
    // A repeated usage/index pair, e.g. two POSITION 0 elements, fails the whole declaration. This
    // keeps Find unambiguous.
    if (!seen.insert({e.Usage, e.UsageIndex}).second) return false;
    out.push_back(e);
  }
  return false;  // no end marker within the longest declaration
}

// Elements go to stream 0 in FVF order with offsets accumulating. For example, XYZ | DIFFUSE |
// TEX1 gives position at 0 (12 bytes), colour at 12, and texture set 0 as FLOAT2 at 16, for a
// 24-byte vertex.
bool CVertexDeclaration::FromFvf(DWORD fvf, std::vector<D3DVERTEXELEMENT9>& out) {
  out.clear();
  WORD offset = 0;
  auto add = [&](BYTE type, BYTE usage, BYTE index, WORD size) {
    out.push_back(D3DVERTEXELEMENT9{0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
    offset = static_cast<WORD>(offset + size);
  };
  // A position field of 0 means no position element. Any value not listed makes the FVF invalid.
  const DWORD position = fvf & D3DFVF_POSITION_MASK;
  int betas = 0;
  switch (position) {
    case 0: break;
    case D3DFVF_XYZ: add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12); break;
    case D3DFVF_XYZRHW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0, 16); break;
    case D3DFVF_XYZW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0, 16); break;
    case D3DFVF_XYZB1: case D3DFVF_XYZB2: case D3DFVF_XYZB3: case D3DFVF_XYZB4: case D3DFVF_XYZB5:
      add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
      // The XYZB codes step by 2, so this yields 1 to 5 betas. For example, XYZB3 gives (XYZB3 -
      // XYZB1) / 2 + 1 = 3.
      betas = static_cast<int>((position - D3DFVF_XYZB1) / 2 + 1);
      break;
    default:
      return false;
  }
  if (betas > 0) {
    // With either last-beta flag, the last beta holds packed blend indices rather than a weight.
    // For example, XYZB4 with LASTBETA_UBYTE4 gives FLOAT3 weights (12 bytes) followed by UBYTE4
    // indices (4 bytes).
    const bool lastIndices = (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
    const int weights = lastIndices ? betas - 1 : betas;
    static const BYTE kFloatN[] = {0, D3DDECLTYPE_FLOAT1, D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4};
    // Five weights arise only from XYZB5 without a last-beta flag, and no float type has five
    // components. Entry 0 of kFloatN is never used, since zero weights add nothing.
    if (weights > 4) return false;
    if (weights > 0) add(kFloatN[weights], D3DDECLUSAGE_BLENDWEIGHT, 0, static_cast<WORD>(4 * weights));
    if (lastIndices) {
      add((fvf & D3DFVF_LASTBETA_D3DCOLOR) ? D3DDECLTYPE_D3DCOLOR : D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0,
          4);
    }
  }
  if (fvf & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
  if (fvf & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0, 4);
  if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
  if (fvf & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
  // More than 8 texture sets make the FVF invalid.
  const DWORD texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  if (texCount > 8) return false;
  for (DWORD i = 0; i < texCount; ++i) {
    // Set i's 2-bit format code sits at bit 16 + 2i and indexes the two tables below. For example,
    // code 3 for set 1 (bits 18 and 19) gives FLOAT1, 4 bytes.
    const DWORD code = (fvf >> (16 + 2 * i)) & 3u;
    static const BYTE kType[] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4, D3DDECLTYPE_FLOAT1};
    static const WORD kSize[] = {8, 12, 16, 4};
    add(kType[code], D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(i), kSize[code]);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Shaders
// ---------------------------------------------------------------------------

const d3d9shader::GlslShader& CShaderBase::Translation(const d3d9shader::SamplerKinds& kinds) {
  // Each sampler-kind combination is translated once and then served from the cache. The returned
  // reference stays valid because std::map nodes do not move on later insertions.
  auto it = m_variants.find(kinds);
  if (it != m_variants.end()) return it->second;
  auto result = d3d9shader::TranslateToGlsl(m_tokens.data(), m_tokens.size(), kinds);
  return m_variants.emplace(kinds, std::move(result)).first->second;
}

// A null pData returns the size in bytes, token count times 4. A smaller buffer is refused without
// writing to it.
HRESULT CShaderBase::DoGetFunction(void* pData, UINT* pSizeOfData) {
  if (!pSizeOfData) return D3DERR_INVALIDCALL;
  const UINT bytes = static_cast<UINT>(m_tokens.size() * sizeof(DWORD));
  if (!pData) {
    *pSizeOfData = bytes;
    return D3D_OK;
  }
  if (*pSizeOfData < bytes) return D3DERR_INVALIDCALL;
  std::memcpy(pData, m_tokens.data(), bytes);
  *pSizeOfData = bytes;
  return D3D_OK;
}

HRESULT CVertexShader::QueryInterface(REFIID riid, void** ppv) {
  return QueryChild<IDirect3DVertexShader9>(this, riid, IID_IDirect3DVertexShader9, ppv);
}

HRESULT CPixelShader::QueryInterface(REFIID riid, void** ppv) {
  return QueryChild<IDirect3DPixelShader9>(this, riid, IID_IDirect3DPixelShader9, ppv);
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

bool CQuery::Supported(D3DQUERYTYPE type) { return type == D3DQUERYTYPE_EVENT || type == D3DQUERYTYPE_OCCLUSION; }

CQuery::CQuery(CDevice* device, D3DQUERYTYPE type) : CDeviceChild(device), m_type(type) {
  // Only occlusion queries own a GL query object; events make a fence at each Issue. If the
  // context cannot be made current, m_query stays 0.
  if (type == D3DQUERYTYPE_OCCLUSION && m_pDevice->MakeCurrent()) glCreateQueries(GL_SAMPLES_PASSED, 1, &m_query);
}

CQuery::~CQuery() { ReleaseGl(); }

void CQuery::ReleaseGl() {
  // Without a current context nothing is released or reset. Otherwise an open occlusion query is
  // ended before deletion, and the state becomes Signaled.
  if (!m_pDevice || !m_pDevice->MakeCurrent()) return;
  if (m_state == State::Building) glEndQuery(GL_SAMPLES_PASSED);
  m_state = State::Signaled;
  if (m_query) glDeleteQueries(1, &m_query);
  if (m_sync) glDeleteSync(m_sync);
  m_query = 0;
  m_sync = nullptr;
}

HRESULT CQuery::QueryInterface(REFIID riid, void** ppv) {
  return QueryChild<IDirect3DQuery9>(this, riid, IID_IDirect3DQuery9, ppv);
}

// The occlusion count is a DWORD and the event answer a BOOL; both are 32-bit Windows types, which
// GetData's fixed copy relies on.
DWORD CQuery::GetDataSize() { return m_type == D3DQUERYTYPE_OCCLUSION ? sizeof(DWORD) : sizeof(BOOL); }

HRESULT CQuery::Issue(DWORD flags) {
  if (!m_pDevice->MakeCurrent()) return D3DERR_INVALIDCALL;
  if (m_type == D3DQUERYTYPE_EVENT) {
    if (flags != D3DISSUE_END) return Fail("Query::Issue", D3DERR_INVALIDCALL, "events only take D3DISSUE_END");
    // The fence hands the rasteriser the work queued so far.
    m_pDevice->ShowFrameBeforeNewWork();
    // Each issue replaces the fence, so an event tracks only its latest Issue.
    if (m_sync) glDeleteSync(m_sync);
    m_sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    m_state = State::Issued;
    // Clearing the pending flag makes the next GetData a first poll, which answers without
    // waiting.
    m_pendingPoll = false;
    m_everIssued = true;
    return D3D_OK;
  }
  if (flags == D3DISSUE_BEGIN) {
    // GL refuses to begin a query on an active target, so a repeated BEGIN ends the open one. The
    // count restarts from this begin.
    if (m_state == State::Building) glEndQuery(GL_SAMPLES_PASSED);
    glBeginQuery(GL_SAMPLES_PASSED, m_query);
    m_state = State::Building;
    return D3D_OK;
  }
  if (flags == D3DISSUE_END) {
    if (m_state != State::Building) {
      // An end without a begin counts nothing.
      glBeginQuery(GL_SAMPLES_PASSED, m_query);
    }
    glEndQuery(GL_SAMPLES_PASSED);
    m_state = State::Issued;
    m_everIssued = true;
    return D3D_OK;
  }
  return D3DERR_INVALIDCALL;
}

HRESULT CQuery::GetData(void* pData, DWORD dwSize, DWORD flags) {
  // The size check applies only when data is requested; a null or zero-sized buffer just polls.
  if (pData && dwSize && dwSize < GetDataSize()) return D3DERR_INVALIDCALL;
  if (m_state == State::Building) return D3DERR_INVALIDCALL;
  // A never-issued event reports signalled at once. A never-issued occlusion query is an invalid
  // call.
  if (!m_everIssued) {
    if (m_type == D3DQUERYTYPE_EVENT && pData && dwSize) *static_cast<BOOL*>(pData) = TRUE;
    return m_type == D3DQUERYTYPE_EVENT ? S_OK : D3DERR_INVALIDCALL;
  }
  if (!m_pDevice->MakeCurrent()) return D3DERR_DEVICELOST;
  bool available = false;
  DWORD value = TRUE;
  if (m_type == D3DQUERYTYPE_EVENT) {
    // A caller that polls again with a flush and has drawn nothing since its
    // last poll found the event pending is waiting for it: it waits in the
    // driver (a few milliseconds at most) instead of spinning on the
    // processors the renderer needs (with a software renderer, the same
    // ones). A first poll answers at once.
    constexpr GLuint64 kWaitingPollNs = 4'000'000;
    const bool flush = (flags & D3DGETDATA_FLUSH) != 0;
    // The wait happens only when the call flushes, the previous poll found the event pending, and
    // the device's work count is unchanged. For example, poll 1 with flush waits 0 ns and finds
    // the event pending. Poll 2 with flush and no work in between waits up to 4 ms.
    const bool waiting = flush && m_pendingPoll && m_pendingPollWork == m_pDevice->WorkCount();
    const GLenum r = glClientWaitSync(m_sync, flush ? GL_SYNC_FLUSH_COMMANDS_BIT : 0, waiting ? kWaitingPollNs : 0);
    available = r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED;
    // The pending flag and work count taken here decide whether the next poll may wait.
    m_pendingPoll = !available;
    m_pendingPollWork = m_pDevice->WorkCount();
  } else {
    GLuint ready = 0;
    // The availability check does not block. The result is read only once available, and a
    // requested flush pushes an unfinished query on.
    glGetQueryObjectuiv(m_query, GL_QUERY_RESULT_AVAILABLE, &ready);
    if (!ready && (flags & D3DGETDATA_FLUSH)) glFlush();
    available = ready != 0;
    if (available) {
      GLuint samples = 0;
      glGetQueryObjectuiv(m_query, GL_QUERY_RESULT, &samples);
      value = samples;
    }
  }
  // S_FALSE leaves pData untouched and the state Issued, so the caller keeps polling.
  if (!available) return S_FALSE;
  m_state = State::Signaled;
  // sizeof(DWORD) bytes are copied for both types; an event's value stays TRUE.
  if (pData && dwSize) std::memcpy(pData, &value, sizeof value);
  return S_OK;
}

// ---------------------------------------------------------------------------
// State blocks
// ---------------------------------------------------------------------------

void StateSnapshot::ReleaseObjects() {
  // Drops every object reference the snapshot holds: textures, stream buffers, index buffer,
  // declaration and both shaders.
  for (auto*& t : textures) SAFE_RELEASE(t);
  for (auto*& s : streams) SAFE_RELEASE(s);
  SAFE_RELEASE(indices);
  SAFE_RELEASE(decl);
  SAFE_RELEASE(vs);
  SAFE_RELEASE(ps);
}

CStateBlock::CStateBlock(CDevice* device, D3DSTATEBLOCKTYPE type)
    : CDeviceChild(device), m_state(std::make_unique<StateSnapshot>()) {
  // The snapshot starts empty apart from its type; Capture fills it from the device.
  m_state->type = type;
}

CStateBlock::~CStateBlock() { m_state->ReleaseObjects(); }

HRESULT CStateBlock::QueryInterface(REFIID riid, void** ppv) {
  return QueryChild<IDirect3DStateBlock9>(this, riid, IID_IDirect3DStateBlock9, ppv);
}

HRESULT CStateBlock::Capture() {
  // While the device is recording a state block, Capture and Apply are refused.
  if (m_pDevice->Recording()) return D3DERR_INVALIDCALL;
  m_pDevice->CaptureState(*m_state);
  return D3D_OK;
}

HRESULT CStateBlock::Apply() {
  if (m_pDevice->Recording()) return D3DERR_INVALIDCALL;
  m_pDevice->ApplyState(*m_state);
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Swap chain (its counts are the device's)
// ---------------------------------------------------------------------------

HRESULT CSwapChain::QueryInterface(REFIID riid, void** ppv) {
  return QueryChild<IDirect3DSwapChain9>(this, riid, IID_IDirect3DSwapChain9, ppv);
}

// Swap chain 0 has no count of its own. A reference to it is a device reference, so releasing the
// last one can destroy the device.
ULONG CSwapChain::AddRef() { return m_pDevice->AddRef(); }
ULONG CSwapChain::Release() { return m_pDevice->Release(); }

HRESULT CSwapChain::Present(const RECT* src, const RECT* dst, HWND, const RGNDATA*, DWORD flags) {
  (void)flags;
  // The window override and dirty region are ignored. allHeads is false, so only this chain's
  // frame is shown, unlike the device's Present, which shows every head.
  return m_pDevice->PresentImpl(src, dst, false);
}

HRESULT CSwapChain::GetFrontBufferData(IDirect3DSurface9* pDestSurface) {
  // Swap chain 0 forwards to the device's methods with index 0.
  return m_pDevice->GetFrontBufferData(0, pDestSurface);
}

HRESULT CSwapChain::GetBackBuffer(UINT i, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** pp) {
  return m_pDevice->GetBackBuffer(0, i, type, pp);
}

HRESULT CSwapChain::GetRasterStatus(D3DRASTER_STATUS* p) { return m_pDevice->GetRasterStatus(0, p); }
HRESULT CSwapChain::GetDisplayMode(D3DDISPLAYMODE* p) { return m_pDevice->GetDisplayMode(0, p); }

HRESULT CSwapChain::GetDevice(IDirect3DDevice9** ppDevice) {
  // Same contract as DoGetDevice, repeated here because CSwapChain is no CDeviceChild.
  if (!ppDevice) return D3DERR_INVALIDCALL;
  m_pDevice->AddRef();
  *ppDevice = m_pDevice;
  return D3D_OK;
}

HRESULT CSwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = m_pDevice->m_pp;
  return D3D_OK;
}

}  // namespace bqd3d9
