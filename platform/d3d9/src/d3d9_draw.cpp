// Clear, the draw calls, and turning device state into GL state: the
// framebuffer, fixed state (blend, depth, stencil, raster), fixed-function
// keys and programs, uniforms, textures and samplers, and vertex input.
//
// Sections: GL enumerations - framebuffer - fixed state - keys and programs
// - uniforms - textures - vertex input - Clear - draws.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "d3d9_device.h"
#include "d3dx9math.h"

namespace bqd3d9 {

// ---------------------------------------------------------------------------
// GL enumerations
// ---------------------------------------------------------------------------

namespace {

// Direct3D compare values run from 1 (NEVER) to 8 (ALWAYS). Index 0 and any value above 8 map to
// GL_ALWAYS, so an unset or out-of-range value never rejects fragments.
GLenum CompareFunc(DWORD f) {
  static const GLenum kMap[] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL,
                                GL_GEQUAL, GL_ALWAYS};
  return f <= 8 ? kMap[f] : GL_ALWAYS;
}

// Direct3D stencil ops run from 1 (KEEP) to 8 (DECR); 0 and out-of-range values keep the buffer.
// The saturating INCRSAT and DECRSAT map to GL_INCR and GL_DECR, and the wrapping INCR and DECR
// map to the _WRAP forms.
GLenum StencilOp(DWORD op) {
  static const GLenum kMap[] = {GL_KEEP, GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP,
                                GL_DECR_WRAP};
  return op <= 8 ? kMap[op] : GL_KEEP;
}

// Unknown factors give GL_ONE. This includes the BOTH* modes when they arrive as the destination
// blend.
GLenum BlendFactor(DWORD b) {
  switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
  }
}

GLenum BlendOp(DWORD op) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}

// The BOTH* blend modes set both factors from the source blend.
void ResolveBlend(DWORD src, DWORD dst, GLenum& s, GLenum& d) {
  // BOTHSRCALPHA and BOTHINVSRCALPHA ignore dst. For example, src = BOTHINVSRCALPHA gives (1 - As,
  // As).
  if (src == D3DBLEND_BOTHSRCALPHA) {
    s = GL_SRC_ALPHA;
    d = GL_ONE_MINUS_SRC_ALPHA;
  } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
    s = GL_ONE_MINUS_SRC_ALPHA;
    d = GL_SRC_ALPHA;
  } else {
    s = BlendFactor(src);
    d = BlendFactor(dst);
  }
}

// WRAP and any unknown mode give GL_REPEAT.
GLenum AddressMode(DWORD a) {
  switch (a) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE: return GL_MIRROR_CLAMP_TO_EDGE;
    default: return GL_REPEAT;
  }
}

// GL_POINTS is 0, so unknown types give kNoMode.
constexpr GLenum kNoMode = 0xFFFFFFFFu;

GLenum PrimitiveMode(D3DPRIMITIVETYPE t) {
  switch (t) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLELIST: return GL_TRIANGLES;
    case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN: return GL_TRIANGLE_FAN;
    default: return kNoMode;
  }
}

// Vertices a primitive count needs; 0 for an unknown type.
UINT VertexCount(D3DPRIMITIVETYPE t, UINT prims) {
  switch (t) {
    case D3DPT_POINTLIST: return prims;
    case D3DPT_LINELIST: return prims * 2;
    case D3DPT_LINESTRIP: return prims + 1;
    // Ten triangles need 30 vertices as a list and 12 as a strip or fan.
    case D3DPT_TRIANGLELIST: return prims * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return prims + 2;
    default: return 0;
  }
}

// D3DCOLOR packs alpha, red, green and blue from the high byte down, and each byte is divided by
// 255. For example, 0x80FF0000 gives (1, 0, 0, 0.502).
void ColorToFloats(D3DCOLOR c, float out[4]) {
  out[0] = ((c >> 16) & 0xff) / 255.0f;
  out[1] = ((c >> 8) & 0xff) / 255.0f;
  out[2] = (c & 0xff) / 255.0f;
  out[3] = ((c >> 24) & 0xff) / 255.0f;
}

void CopyColor(const D3DCOLORVALUE& c, float out[4]) {
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
  out[3] = c.a;
}

// Fixed-function attribute location of a declaration element (-1: none).
int LocationForFfp(BYTE usage, BYTE index) {
  switch (usage) {
    case D3DDECLUSAGE_POSITION:
    case D3DDECLUSAGE_POSITIONT: return index == 0 ? kLocPosition : -1;
    case D3DDECLUSAGE_BLENDWEIGHT: return index == 0 ? kLocBlendWeight : -1;
    case D3DDECLUSAGE_BLENDINDICES: return index == 0 ? kLocBlendIndices : -1;
    case D3DDECLUSAGE_NORMAL: return index == 0 ? kLocNormal : -1;
    case D3DDECLUSAGE_PSIZE: return index == 0 ? kLocPointSize : -1;
    case D3DDECLUSAGE_COLOR: return index == 0 ? kLocColor0 : index == 1 ? kLocColor1 : -1;
    // Texture coordinate sets 0 to 7 get consecutive locations. Any other usage with an index past
    // 0, or past 1 for colours, gets no location and is not fed to the program.
    case D3DDECLUSAGE_TEXCOORD: return index < 8 ? kLocTexCoord0 + index : -1;
    default: return -1;
  }
}

// Only these two ops read a third argument. Other stages store arg0 as 0, so stages that differ
// only in an unused arg0 give equal keys in the program cache.
bool UsesArg0(DWORD op) { return op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP; }

// Points (1), lines or triangles (WrapGsKey's kLines and kTriangles).
int PrimitiveClass(D3DPRIMITIVETYPE t) {
  switch (t) {
    case D3DPT_LINELIST:
    case D3DPT_LINESTRIP: return WrapGsKey::kLines;
    case D3DPT_TRIANGLELIST:
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return WrapGsKey::kTriangles;
    default: return WrapGsKey::kNone;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Framebuffer
// ---------------------------------------------------------------------------

bool CDevice::BindFramebuffer() {
  // Attachments are redone only when the framebuffer is dirty. The completeness found then is
  // stored in m_fboComplete and returned on later calls, so an incomplete framebuffer keeps every
  // draw and clear skipped until the targets change again.
  if (m_dirty & kDirtyFramebuffer) {
    CSurface* rt = m_renderTargets[0].Get();
    CSurface* ds = m_depthStencil.Get();
    // A cube-map surface is attached as one face layer of its level; any other surface attaches
    // its whole level.
    if (rt && rt->GlTarget() == GL_TEXTURE_CUBE_MAP)
      glNamedFramebufferTextureLayer(m_fbo, GL_COLOR_ATTACHMENT0, rt->GlTexture(), rt->Level(), rt->Face());
    else
      glNamedFramebufferTexture(m_fbo, GL_COLOR_ATTACHMENT0, rt ? rt->GlTexture() : 0, rt ? rt->Level() : 0);
    // The combined attachment point is emptied first, which clears both the depth and stencil
    // points. A stencil-bearing buffer used before therefore cannot stay attached to the stencil
    // point when the new buffer is depth only.
    glNamedFramebufferTexture(m_fbo, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
    if (ds) {
      const GLenum att = (ds->Format().flags & kFmtStencil) ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
      glNamedFramebufferTexture(m_fbo, att, ds->GlTexture(), 0);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    const GLenum status = glCheckNamedFramebufferStatus(m_fbo, GL_DRAW_FRAMEBUFFER);
    m_fboComplete = status == GL_FRAMEBUFFER_COMPLETE;
    if (!m_fboComplete) platform::LogOnce("d3d9-fbo", "Direct3D: render target not drawable (GL status 0x%x)", status);
    m_dirty &= ~static_cast<uint64_t>(kDirtyFramebuffer);
  }
  return m_fboComplete;
}

// Counts the draw as work and marks the bound targets as written by the GPU.
void CDevice::MarkTargetsWritten() {
  ++m_workCount;
  // The frame presented last goes into the window once it is finished (its
  // front image is no target of the draw just queued).
  PollUnshownFrame();
  if (CSurface* rt = m_renderTargets[0].Get()) rt->MarkGpuWritten();
  if (CSurface* ds = m_depthStencil.Get()) {
    ds->MarkGpuWritten();
    // The stencil is noted as written only when the stencil test is on, since draws leave the
    // stencil untouched otherwise. This is what invalidates the uniform-stencil record that Clear
    // relies on.
    if (m_s.rs[D3DRS_STENCILENABLE]) ds->StencilWritten();
  }
}

// ---------------------------------------------------------------------------
// Fixed state
// ---------------------------------------------------------------------------

void CDevice::ApplyFixedState() {
  // The viewport, scissor, blend, depth/stencil, raster and colour mask state go to GL only for
  // the parts whose dirty bits are set.
  const DWORD* rs = m_s.rs;
  // Points: GL drops a point whose centre leaves the clip region, the
  // platform only one whose whole square lies outside. Points are drawn into
  // a GL viewport wider than the device's by half the largest point on every
  // side (the vertex stages scale positions to match, see PointGuardBand),
  // and the scissor keeps the pixels inside the device's viewport.
  if ((m_dirty & kDirtyViewport) && (m_pointGuard[0] || m_pointGuard[1])) m_dirty |= kDirtyScissor;
  if (m_dirty & kDirtyViewport) {
    const D3DVIEWPORT9& v = m_s.viewport;
    const GLint gx = m_pointGuard[0], gy = m_pointGuard[1];
    // A 640x480 viewport at (0,0) with a guard of 129 gives the GL viewport (-129, -129, 898,
    // 738).
    glViewport(static_cast<GLint>(v.X) - gx, static_cast<GLint>(v.Y) - gy, static_cast<GLsizei>(v.Width) + 2 * gx,
               static_cast<GLsizei>(v.Height) + 2 * gy);
    glDepthRange(v.MinZ, v.MaxZ);
  }
  if (m_dirty & kDirtyScissor) {
    RECT r = m_s.scissor;
    const bool scissor = rs[D3DRS_SCISSORTESTENABLE] != 0;
    const bool guard = m_pointGuard[0] != 0 || m_pointGuard[1] != 0;
    // With the guard on, the scissor becomes the device viewport, cut down to the application's
    // scissor when that test is on. For example, scissor (100,100)-(2000,2000) with a 640x480
    // viewport gives (100,100)-(640,480).
    if (guard) {
      const D3DVIEWPORT9& v = m_s.viewport;
      const RECT vr = {static_cast<LONG>(v.X), static_cast<LONG>(v.Y), static_cast<LONG>(v.X + v.Width),
                       static_cast<LONG>(v.Y + v.Height)};
      if (scissor) {
        r = {std::max(r.left, vr.left), std::max(r.top, vr.top), std::min(r.right, vr.right),
             std::min(r.bottom, vr.bottom)};
      } else {
        r = vr;
      }
    }
    if (scissor || guard) {
      glEnable(GL_SCISSOR_TEST);
      // Widths and heights are clamped at 0, so an empty intersection scissors everything away and
      // no negative size reaches GL.
      glScissor(r.left, r.top, std::max<LONG>(0, r.right - r.left), std::max<LONG>(0, r.bottom - r.top));
    } else {
      glDisable(GL_SCISSOR_TEST);
    }
  }
  if (m_dirty & kDirtyBlend) {
    if (rs[D3DRS_ALPHABLENDENABLE]) {
      glEnable(GL_BLEND);
      GLenum cs, cd, as, ad;
      ResolveBlend(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], cs, cd);
      // Without separate alpha blending, alpha uses the colour factors and the colour operation.
      GLenum cop = BlendOp(rs[D3DRS_BLENDOP]), aop = cop;
      if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
        ResolveBlend(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], as, ad);
        aop = BlendOp(rs[D3DRS_BLENDOPALPHA]);
      } else {
        as = cs;
        ad = cd;
      }
      // Only what changed goes to GL (nothing else sets these).
      const GlBlend want = {{cs, cd, as, ad}, {cop, aop}, rs[D3DRS_BLENDFACTOR]};
      // The stored m_glBlend survives glDisable. Turning blending back on with the same factors
      // therefore sends nothing, because GL keeps these values while blending is off.
      if (!m_glBlendValid || std::memcmp(want.func, m_glBlend.func, sizeof want.func) != 0)
        glBlendFuncSeparate(cs, cd, as, ad);
      if (!m_glBlendValid || want.eq[0] != m_glBlend.eq[0] || want.eq[1] != m_glBlend.eq[1])
        glBlendEquationSeparate(cop, aop);
      if (!m_glBlendValid || want.factor != m_glBlend.factor) {
        float f[4];
        ColorToFloats(rs[D3DRS_BLENDFACTOR], f);
        glBlendColor(f[0], f[1], f[2], f[3]);
      }
      m_glBlend = want;
      m_glBlendValid = true;
    } else {
      glDisable(GL_BLEND);
    }
  }
  if (m_dirty & kDirtyDepthStencil) {
    CSurface* ds = m_depthStencil.Get();
    // The depth test needs both a bound depth buffer and a ZENABLE other than FALSE. Without a
    // buffer, depth writes are masked as well.
    if (ds && rs[D3DRS_ZENABLE] != D3DZB_FALSE) {
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(CompareFunc(rs[D3DRS_ZFUNC]));
      glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    } else {
      glDisable(GL_DEPTH_TEST);
      glDepthMask(GL_FALSE);
    }
    // Stencil is used only when the bound buffer's format has stencil bits and STENCILENABLE is
    // set; otherwise the test is off.
    if (ds && (ds->Format().flags & kFmtStencil) && rs[D3DRS_STENCILENABLE]) {
      glEnable(GL_STENCIL_TEST);
      // The reference is cut to 8 bits. The masks are passed whole, and GL uses only as many bits
      // as the buffer has.
      const GLint ref = static_cast<GLint>(rs[D3DRS_STENCILREF] & 0xFF);
      const GLuint mask = rs[D3DRS_STENCILMASK];
      // Clockwise triangles are GL front faces; the CCW states apply to the others.
      glStencilFuncSeparate(GL_FRONT, CompareFunc(rs[D3DRS_STENCILFUNC]), ref, mask);
      glStencilOpSeparate(GL_FRONT, StencilOp(rs[D3DRS_STENCILFAIL]), StencilOp(rs[D3DRS_STENCILZFAIL]),
                          StencilOp(rs[D3DRS_STENCILPASS]));
      if (rs[D3DRS_TWOSIDEDSTENCILMODE]) {
        glStencilFuncSeparate(GL_BACK, CompareFunc(rs[D3DRS_CCW_STENCILFUNC]), ref, mask);
        glStencilOpSeparate(GL_BACK, StencilOp(rs[D3DRS_CCW_STENCILFAIL]), StencilOp(rs[D3DRS_CCW_STENCILZFAIL]),
                            StencilOp(rs[D3DRS_CCW_STENCILPASS]));
      } else {
        // Without two-sided mode, back faces get the same function and ops as front faces, so both
        // sides behave alike.
        glStencilFuncSeparate(GL_BACK, CompareFunc(rs[D3DRS_STENCILFUNC]), ref, mask);
        glStencilOpSeparate(GL_BACK, StencilOp(rs[D3DRS_STENCILFAIL]), StencilOp(rs[D3DRS_STENCILZFAIL]),
                            StencilOp(rs[D3DRS_STENCILPASS]));
      }
      glStencilMask(rs[D3DRS_STENCILWRITEMASK]);
    } else {
      glDisable(GL_STENCIL_TEST);
    }
  }
  if (m_dirty & kDirtyRaster) {
    // Since clockwise triangles are GL front faces, culling CW culls GL_FRONT, and culling CCW
    // culls GL_BACK.
    switch (rs[D3DRS_CULLMODE]) {
      case D3DCULL_CW:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT);
        break;
      case D3DCULL_CCW:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        break;
      default:
        glDisable(GL_CULL_FACE);
        break;
    }
    const DWORD fill = rs[D3DRS_FILLMODE];
    glPolygonMode(GL_FRONT_AND_BACK, fill == D3DFILL_POINT ? GL_POINT : fill == D3DFILL_WIREFRAME ? GL_LINE : GL_FILL);
    // These render states hold floats stored bit for bit in DWORDs; ReadAs reinterprets those
    // bits.
    const float bias = ReadAs<float>(rs[D3DRS_DEPTHBIAS]);
    const float slope = ReadAs<float>(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
    // A zero or non-finite bias or slope turns polygon offset off on all three fill modes.
    if ((bias != 0.0f || slope != 0.0f) && std::isfinite(bias) && std::isfinite(slope)) {
      // The platform's bias is in depth units; GL's in steps of the buffer.
      float steps = 16777215.0f;
      if (CSurface* ds = m_depthStencil.Get()) {
        const D3DFORMAT f = ds->Format().format;
        if (f == D3DFMT_D16 || f == D3DFMT_D16_LOCKABLE) steps = 65535.0f;
        // A D16 buffer with bias 0.0001 gives units of 0.0001 * 65535, about 6.55. Float depth
        // formats use 2^23 steps, and everything else uses 2^24 - 1.
        if (f == D3DFMT_D32F_LOCKABLE || f == D3DFMT_D24FS8) steps = 8388608.0f;
      }
      glEnable(GL_POLYGON_OFFSET_FILL);
      glEnable(GL_POLYGON_OFFSET_LINE);
      glEnable(GL_POLYGON_OFFSET_POINT);
      glPolygonOffset(slope, bias * steps);
    } else {
      glDisable(GL_POLYGON_OFFSET_FILL);
      glDisable(GL_POLYGON_OFFSET_LINE);
      glDisable(GL_POLYGON_OFFSET_POINT);
    }
  }
  if (m_dirty & kDirtyColorMask) {
    // Bits 0 to 3 enable writes to red, green, blue and alpha.
    const DWORD m = rs[D3DRS_COLORWRITEENABLE];
    glColorMask((m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0);
  }
  // Only the bits handled here are cleared; the key, uniform and vertex-input bits stay for the
  // later steps of PrepareDraw.
  m_dirty &= ~static_cast<uint64_t>(kDirtyViewport | kDirtyScissor | kDirtyBlend | kDirtyDepthStencil | kDirtyRaster |
                                    kDirtyColorMask);
}

// ---------------------------------------------------------------------------
// Keys and programs
// ---------------------------------------------------------------------------

bool CDevice::StreamAvailable(const InputElement& e, bool upDraw) const {
  // In a draw from user memory, stream 0 counts as available although its buffer was reset,
  // because the data comes from the caller. Other streams need a bound buffer, and stream numbers
  // at or past kMaxStreams never do.
  if (upDraw && e.stream == 0) return true;
  return e.stream < kMaxStreams && m_streams[e.stream].buffer.Get() != nullptr;
}

// Fills the fixed-function keys when no shader is bound, or the wrapper keys for the bound
// shaders. Every key is memset to zero first, so unused fields and padding compare equal when
// SelectProgram looks the key up in the program cache.
void CDevice::BuildKeys(D3DPRIMITIVETYPE type, bool upDraw) {
  const DWORD* rs = m_s.rs;
  CVertexDeclaration* decl = CurrentDecl();
  auto available = [&](BYTE usage, BYTE index) {
    const InputElement* e = decl ? decl->Find(usage, index) : nullptr;
    return e && StreamAvailable(*e, upDraw);
  };
  const bool flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
  const bool pointSprite = rs[D3DRS_POINTSPRITEENABLE] && type == D3DPT_POINTLIST;
  const bool fog = rs[D3DRS_FOGENABLE] != 0;
  // The table fog mode counts only while fog is on and the mode lies between NONE and LINEAR;
  // otherwise it is NONE.
  const DWORD tableFog = fog && rs[D3DRS_FOGTABLEMODE] <= D3DFOG_LINEAR ? rs[D3DRS_FOGTABLEMODE] : 0;
  // An alphaFunc of 0 means no alpha test, and ALWAYS is treated the same way. A value above
  // ALWAYS is clamped to ALWAYS.
  const DWORD alphaFunc = rs[D3DRS_ALPHATESTENABLE] && rs[D3DRS_ALPHAFUNC] != D3DCMP_ALWAYS
                              ? std::min<DWORD>(rs[D3DRS_ALPHAFUNC], D3DCMP_ALWAYS)
                              : 0;

  // Fragment side.
  std::memset(&m_psKey, 0, sizeof m_psKey);
  std::memset(&m_psWrap, 0, sizeof m_psWrap);
  int stageCount = kMaxStages;
  if (m_ps) {
    m_psWrap.flat = flat;
    m_psWrap.pointSprite = pointSprite;
    m_psWrap.fog = fog;
    m_psWrap.fogMode = static_cast<uint8_t>(tableFog);
    m_psWrap.alphaFunc = static_cast<uint8_t>(alphaFunc);
    // The sampler kind of each slot follows the bound texture, so the same pixel shader gets
    // separate translations for 2D and cube bindings. An empty slot counts as 2D.
    for (int i = 0; i < d3d9shader::kMaxSamplers; ++i) {
      CBaseTextureImpl* t = m_textures[i].Get();
      m_psKinds[i] = (t && t->ResourceType() == D3DRTYPE_CUBETEXTURE) ? d3d9shader::SamplerKind::Cube
                                                                      : d3d9shader::SamplerKind::Tex2D;
    }
  } else {
    std::memset(&m_psKinds, 0, sizeof m_psKinds);
    stageCount = 0;
    // Stages count up to the first stage whose colour op is DISABLE or out of range. For example,
    // stage 0 MODULATE and stage 1 DISABLE give one stage, and stage 2 is ignored even if it is
    // set.
    while (stageCount < kMaxStages && m_s.tss[stageCount][D3DTSS_COLOROP] != D3DTOP_DISABLE &&
           m_s.tss[stageCount][D3DTSS_COLOROP] >= D3DTOP_SELECTARG1 &&
           m_s.tss[stageCount][D3DTSS_COLOROP] <= D3DTOP_LERP) {
      ++stageCount;
    }
    m_psKey.stageCount = static_cast<uint8_t>(stageCount);
    for (int i = 0; i < stageCount; ++i) {
      const DWORD* t = m_s.tss[i];
      FfpPsKey::Stage& st = m_psKey.stage[i];
      st.colorOp = static_cast<uint8_t>(t[D3DTSS_COLOROP]);
      // The mask keeps the argument selector with its complement and alpha-replicate modifier
      // bits, and drops anything higher.
      st.colorArg1 = static_cast<uint8_t>(t[D3DTSS_COLORARG1] & 0x3F);
      st.colorArg2 = static_cast<uint8_t>(t[D3DTSS_COLORARG2] & 0x3F);
      st.colorArg0 = UsesArg0(t[D3DTSS_COLOROP]) ? static_cast<uint8_t>(t[D3DTSS_COLORARG0] & 0x3F) : 0;
      const DWORD aop = t[D3DTSS_ALPHAOP];
      // An alpha op that is DISABLE or out of range is stored as DISABLE, so the stage's alpha
      // arguments stay zero in the key.
      if (aop > D3DTOP_DISABLE && aop <= D3DTOP_LERP) {
        st.alphaOp = static_cast<uint8_t>(aop);
        st.alphaArg1 = static_cast<uint8_t>(t[D3DTSS_ALPHAARG1] & 0x3F);
        st.alphaArg2 = static_cast<uint8_t>(t[D3DTSS_ALPHAARG2] & 0x3F);
        st.alphaArg0 = UsesArg0(aop) ? static_cast<uint8_t>(t[D3DTSS_ALPHAARG0] & 0x3F) : 0;
      } else {
        st.alphaOp = D3DTOP_DISABLE;
      }
      st.resultTemp = t[D3DTSS_RESULTARG] == D3DTA_TEMP;
      CBaseTextureImpl* tex = m_textures[i].Get();
      // A slot with no texture, or with a texture that has no GL object yet, counts as no texture.
      st.texType = (!tex || !tex->GlTexture()) ? kTexNone
                   : tex->ResourceType() == D3DRTYPE_CUBETEXTURE ? kTexCube
                                                                  : kTex2D;
      const DWORD ttff = t[D3DTSS_TEXTURETRANSFORMFLAGS];
      if (ttff & D3DTTFF_PROJECTED) {
        st.projected = 1;
        // The low byte of the flags is the number of coordinates, and the last of them divides the
        // rest. A count of 0 falls back to the declaration's dimensions for the set; generated
        // coordinates count as 3. The result is capped at 4.
        DWORD count = ttff & 0xFF;
        if (count == 0) {
          const DWORD set = t[D3DTSS_TEXCOORDINDEX] & 0xFFFF;
          count = decl ? static_cast<DWORD>(decl->TexCoordDims(static_cast<BYTE>(set & 7))) : 0;
          if (t[D3DTSS_TEXCOORDINDEX] & 0xFFFF0000u) count = 3;
        }
        st.projDivisor = static_cast<uint8_t>(std::min<DWORD>(count, 4));
      }
    }
    m_psKey.specularAdd = rs[D3DRS_SPECULARENABLE] != 0;
    m_psKey.flat = flat;
    m_psKey.pointSprite = pointSprite;
    m_psKey.fog = fog;
    m_psKey.fogMode = static_cast<uint8_t>(tableFog);
    m_psKey.alphaFunc = static_cast<uint8_t>(alphaFunc);
  }

  // Vertex side.
  std::memset(&m_vsKey, 0, sizeof m_vsKey);
  std::memset(&m_vsWrap, 0, sizeof m_vsWrap);
  if (m_vs) {
    m_vsWrap.clipPlanes = static_cast<uint8_t>(rs[D3DRS_CLIPPLANEENABLE] & 0x3F);
    m_vsWrap.flat = flat;
  } else {
    FfpVsKey& k = m_vsKey;
    // Pre-transformed positions turn off lighting and user clip planes in this key.
    k.transformed = decl && decl->Has(D3DDECLUSAGE_POSITIONT, 0);
    k.hasNormal = available(D3DDECLUSAGE_NORMAL, 0);
    k.hasColor0 = available(D3DDECLUSAGE_COLOR, 0);
    k.hasColor1 = available(D3DDECLUSAGE_COLOR, 1);
    k.hasPointSize = available(D3DDECLUSAGE_PSIZE, 0);
    k.lighting = rs[D3DRS_LIGHTING] && !k.transformed;
    k.flat = flat;
    if (k.lighting) {
      k.normalize = rs[D3DRS_NORMALIZENORMALS] != 0;
      k.localViewer = rs[D3DRS_LOCALVIEWER] != 0;
      k.specular = rs[D3DRS_SPECULARENABLE] != 0;
      // A vertex colour is used only when COLORVERTEX is on and that colour is present in an
      // available stream. For example, a diffuse source of COLOR2 without a second colour falls
      // back to the material.
      auto source = [&](DWORD state) -> uint8_t {
        if (!rs[D3DRS_COLORVERTEX]) return kSrcMaterial;
        if (rs[state] == D3DMCS_COLOR1 && k.hasColor0) return kSrcColor0;
        if (rs[state] == D3DMCS_COLOR2 && k.hasColor1) return kSrcColor1;
        return kSrcMaterial;
      };
      k.diffuseSrc = source(D3DRS_DIFFUSEMATERIALSOURCE);
      k.ambientSrc = source(D3DRS_AMBIENTMATERIALSOURCE);
      k.specularSrc = source(D3DRS_SPECULARMATERIALSOURCE);
      k.emissiveSrc = source(D3DRS_EMISSIVEMATERIALSOURCE);
      // Lights follow the m_activeLights order, up to kMaxLights. UploadUniforms walks the same
      // list in the same order, so slot n of this key matches uniform slot n.
      for (DWORD index : m_activeLights) {
        if (k.lightCount >= kMaxLights) break;
        k.lightType[k.lightCount++] = static_cast<uint8_t>(m_lights[index].light.Type);
      }
    } else {
      k.localViewer = rs[D3DRS_LOCALVIEWER] != 0;
    }
    // Vertex fog applies only when table fog is NONE. An untransformed vertex takes its EXP to
    // LINEAR mode. Otherwise the mode is 4 when the declaration has a second colour, or 0, and
    // range fog is off in the 4 case.
    if (fog && tableFog == D3DFOG_NONE) {
      const DWORD vmode = rs[D3DRS_FOGVERTEXMODE];
      k.fogMode = (!k.transformed && vmode >= D3DFOG_EXP && vmode <= D3DFOG_LINEAR) ? static_cast<uint8_t>(vmode)
                  : k.hasColor1                                                      ? 4
                                                                                     : 0;
      k.rangeFog = k.fogMode != 4 && rs[D3DRS_RANGEFOGENABLE] != 0;
    }
    k.pointScale = rs[D3DRS_POINTSCALEENABLE] != 0;
    // Six clip-plane bits are kept; pre-transformed vertices use none.
    k.clipPlanes = k.transformed ? 0 : static_cast<uint8_t>(rs[D3DRS_CLIPPLANEENABLE] & 0x3F);
    // Texture coordinates for the stages the fragment side uses.
    k.stageCount = static_cast<uint8_t>(stageCount);
    for (int i = 0; i < stageCount; ++i) {
      const DWORD tci = m_s.tss[i][D3DTSS_TEXCOORDINDEX];
      FfpVsKey::Coord& c = k.coord[i];
      // The low 3 bits pick the coordinate set, 0 to 7. The high word picks the generation mode,
      // and values above 4 are treated as none.
      c.index = static_cast<uint8_t>(tci & 7);
      const DWORD gen = (tci >> 16) & 0xFFFF;
      c.gen = gen <= 4 ? static_cast<uint8_t>(gen) : 0;
      const DWORD count = m_s.tss[i][D3DTSS_TEXTURETRANSFORMFLAGS] & 0xFF;
      c.count = static_cast<uint8_t>(std::min<DWORD>(count, 4));
      // inDims is 0 when the set is missing from the declaration or from the available streams.
      c.inDims = available(D3DDECLUSAGE_TEXCOORD, c.index) && decl
                     ? static_cast<uint8_t>(decl->TexCoordDims(c.index))
                     : 0;
    }
  }
  // Geometry side: cylindrical wrapping of the interpolated coordinates. The
  // state of coordinate set n applies to what a vertex shader writes to
  // texture register n, and in fixed function to the set a stage reads.
  std::memset(&m_gsKey, 0, sizeof m_gsKey);
  const int primClass = PrimitiveClass(type);
  if (primClass != WrapGsKey::kNone) {
    bool any = false;
    // With a vertex shader, slot i is texture register i. In fixed function, only the stages in
    // use count, each read through its coordinate index; for example, stage 0 reading set 2 takes
    // WRAP2.
    for (int i = 0; i < 8; ++i) {
      int set = i;
      if (!m_vs) {
        if (i >= m_vsKey.stageCount) continue;
        set = static_cast<int>(m_s.tss[i][D3DTSS_TEXCOORDINDEX] & 7);
      }
      // Only the four coordinate wrap bits of the WRAPn state are kept.
      m_gsKey.wrap[i] = static_cast<uint8_t>(rs[D3DRS_WRAP0 + set] & 0xF);
      any = any || m_gsKey.wrap[i] != 0;
    }
    // With no wrapping anywhere, the whole key returns to zero, so no geometry stage is built.
    if (any) {
      m_gsKey.prim = static_cast<uint8_t>(primClass);
      m_gsKey.clipPlanes = m_vs ? m_vsWrap.clipPlanes : m_vsKey.clipPlanes;
      m_gsKey.flat = flat;
    } else {
      std::memset(&m_gsKey, 0, sizeof m_gsKey);
    }
  }
  // PrepareDraw compares these with the next draw's type and source to decide whether the keys
  // must be rebuilt.
  m_keyPrimitive = type;
  m_keyUp = upDraw;
}

// Programs are cached under the whole key, with shader serials telling shader objects apart.
// Failures are cached too, so a bad translation is logged once and later draws with the same key
// are skipped without another attempt.
bool CDevice::SelectProgram() {
  ProgramKey key;
  std::memset(&key, 0, sizeof key);
  key.vsSerial = m_vs ? m_vs->Serial() : 0;
  key.psSerial = m_ps ? m_ps->Serial() : 0;
  if (m_vs)
    key.vsWrap = m_vsWrap;
  else
    key.vs = m_vsKey;
  if (m_ps) {
    key.psWrap = m_psWrap;
    key.kinds = m_psKinds;
  } else {
    key.ps = m_psKey;
  }
  key.gs = m_gsKey;
  auto it = m_programs.find(key);
  if (it == m_programs.end()) {
    Program p;
    const d3d9shader::GlslShader* vsInfo = m_vs ? &m_vs->Info() : nullptr;
    // The pixel shader's translation depends on the sampler kinds gathered in BuildKeys.
    const d3d9shader::GlslShader* psInfo = m_ps ? &m_ps->Translation(m_psKinds) : nullptr;
    if (psInfo && !psInfo->ok) {
      platform::Log("Direct3D: pixel shader translation failed: %s", psInfo->error.c_str());
      p.failed = true;
    } else {
      // The same flag goes to all three generators, so the stages agree on how they connect when a
      // geometry stage is present.
      const bool located = m_gsKey.prim != WrapGsKey::kNone;
      const std::string vs = vsInfo ? WrapShaderVertex(*vsInfo, m_vsWrap, located) : GenerateFfpVertex(m_vsKey, located);
      const std::string fs = psInfo ? WrapShaderPixel(*psInfo, m_psWrap, located) : GenerateFfpFragment(m_psKey, located);
      const std::string gs = located ? GenerateWrapGeometry(m_gsKey) : std::string();
      p.name = CompileProgram(vs, fs, gs);
      // When this environment variable is set, the GLSL of each newly compiled program goes to the
      // log.
      if (std::getenv("BQ_D3D9_DUMP_GLSL"))
        platform::Log("--- vertex\n%s\n--- geometry\n%s\n--- fragment\n%s", vs.c_str(), gs.c_str(), fs.c_str());
      p.failed = p.name == 0;
    }
    if (p.name) {
      // Locations are looked up once per program. A uniform the program lacks gives -1, and
      // UploadShaderConstants skips it.
      p.vc = glGetUniformLocation(p.name, "bq_vc");
      p.vi = glGetUniformLocation(p.name, "bq_vi");
      p.vb = glGetUniformLocation(p.name, "bq_vb");
      p.pc = glGetUniformLocation(p.name, "bq_pc");
      p.pi = glGetUniformLocation(p.name, "bq_pi");
      p.pb = glGetUniformLocation(p.name, "bq_pb");
      p.bumpEnv = glGetUniformLocation(p.name, "bq_bumpenv");
      p.worldView = glGetUniformLocation(p.name, "bq_worldView");
      p.proj = glGetUniformLocation(p.name, "bq_proj");
      p.normalMat = glGetUniformLocation(p.name, "bq_normalMat");
      p.lumScale = glGetUniformLocation(p.name, "bq_lumscale");
      p.lumOffset = glGetUniformLocation(p.name, "bq_lumoffset");
      p.vsMaxF = vsInfo ? vsInfo->maxFloatConstant : -1;
      p.psMaxF = psInfo ? psInfo->maxFloatConstant : -1;
      if (psInfo) {
        // Each sampler uniform bq_sN is fixed to texture unit N, matching the unit-per-slot
        // binding in ApplyTextures.
        for (int i = 0; i < d3d9shader::kMaxSamplers; ++i) {
          const std::string name = "bq_s" + std::to_string(i);
          const GLint loc = glGetUniformLocation(p.name, name.c_str());
          if (loc >= 0) glProgramUniform1i(p.name, loc, i);
        }
      }
      if (vsInfo) {
        for (const d3d9shader::InputDecl& in : vsInfo->inputs) p.inputs.push_back(in);
      }
    }
    it = m_programs.emplace(key, std::move(p)).first;
  }
  Program* program = &it->second;
  // A different program may read different attribute registers, so the vertex input must be set up
  // again for it.
  if (program != m_program) {
    m_program = program;
    m_dirty |= kDirtyVertexInput;
  }
  if (program->failed || !program->name) return false;
  // glUseProgram is called only when the bound name changes.
  if (m_boundProgram != program->name) {
    glUseProgram(program->name);
    m_boundProgram = program->name;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Uniforms
// ---------------------------------------------------------------------------

void CDevice::UploadUniforms() {
  // Writes the common block at binding 0 and the fixed-function block at binding 2 through a ring
  // buffer. It also records which transforms changed, for UploadShaderConstants.
  const DWORD* rs = m_s.rs;
  const D3DXMATRIX view(m_s.transforms[0]);
  const D3DXMATRIX proj(m_s.transforms[1]);
  const bool shaderClip = m_vs.Get() != nullptr;
  // Clip planes are stored as given for shaders but converted to view space for fixed function, so
  // a switch between the two forces the common block to be rewritten.
  if (shaderClip != m_clipPlanesForShader) {
    m_clipPlanesForShader = shaderClip;
    m_dirty |= kDirtyClipPlanes;
  }

  // Blocks whose state changed go to a fresh range of the ring; a fresh
  // store (the ring full) starts empty, so then every block is written.
  bool writeCommon = (m_dirty & (kDirtyCommon | kDirtyViewport | kDirtyClipPlanes)) != 0;
  bool writeFfp = (m_dirty & (kDirtyLights | kDirtyMaterial | kDirtyFfpMisc | kDirtyTexMatrices)) != 0;
  // The worst case covers both blocks plus one alignment pad each. Without that much room left,
  // the ring is reset before either block is written.
  const GLsizeiptr worst =
      static_cast<GLsizeiptr>(sizeof m_common + sizeof m_ffp) + 2 * m_uniformAlign;
  if (!m_uniformRing || ((writeCommon || writeFfp) && m_uniformRingHead + worst > m_uniformRingSize)) {
    // Replacing the store gives fresh, empty storage without waiting for draws that still read the
    // old one. Both blocks must then be written again in full.
    if (m_uniformRing) glNamedBufferData(m_uniformRing, m_uniformRingSize, nullptr, GL_STREAM_DRAW);
    m_uniformRingHead = 0;
    writeCommon = writeFfp = true;
  }
  auto writeBlock = [&](GLuint binding, const void* data, GLsizeiptr size) {
    // Rounds the head up to the alignment that uniform buffer offsets need; head 300 with
    // alignment 256 becomes 512.
    m_uniformRingHead = (m_uniformRingHead + m_uniformAlign - 1) / m_uniformAlign * m_uniformAlign;
    const GLintptr offset = StreamUpload(m_uniformRing, m_uniformRingSize, m_uniformRingHead, data, size);
    glBindBufferRange(GL_UNIFORM_BUFFER, binding, m_uniformRing, offset, size);
  };

  if (writeCommon) {
    CommonBlock& c = m_common;
    const D3DVIEWPORT9& vp = m_s.viewport;
    // Width and height are at least 1, so the divisions below never divide by zero.
    const float w = static_cast<float>(std::max<DWORD>(vp.Width, 1)), h = static_cast<float>(std::max<DWORD>(vp.Height, 1));
    // A hair short of half a pixel, so that edges on pixel centres fall on the
    // platform's side of the fill rule.
    c.posFixup[0] = (63.0f / 64.0f) / w;
    c.posFixup[1] = -(63.0f / 64.0f) / h;
    // This is the point-guard scale; w = 640 with a guard of 129 gives 640 / 898, about 0.713.
    // Without a guard it is exactly 1.
    c.posFixup[2] = w / (w + 2.0f * static_cast<float>(m_pointGuard[0]));
    c.posFixup[3] = h / (h + 2.0f * static_cast<float>(m_pointGuard[1]));
    c.viewport[0] = static_cast<float>(vp.X);
    c.viewport[1] = static_cast<float>(vp.Y);
    c.viewport[2] = w;
    c.viewport[3] = h;
    c.depthRange[0] = vp.MinZ;
    c.depthRange[1] = vp.MaxZ;
    ColorToFloats(rs[D3DRS_FOGCOLOR], c.fogColor);
    c.fogParams[0] = ReadAs<float>(rs[D3DRS_FOGSTART]);
    c.fogParams[1] = ReadAs<float>(rs[D3DRS_FOGEND]);
    // When start equals end, end is nudged up, so the linear fog range (end - start) is never
    // zero.
    if (c.fogParams[1] == c.fogParams[0]) c.fogParams[1] = c.fogParams[0] + 1e-6f;
    c.fogParams[2] = ReadAs<float>(rs[D3DRS_FOGDENSITY]);
    // Table fog reads eye depth (w) under a perspective projection, else z.
    c.fogParams[3] = (proj._34 != 0.0f || proj._44 != 1.0f) ? 1.0f : 0.0f;
    // The alpha reference is kept as 0 to 255, not normalised.
    c.alphaRef[0] = static_cast<float>(rs[D3DRS_ALPHAREF] & 0xFF);
    c.pointParams[0] = ReadAs<float>(rs[D3DRS_POINTSIZE]);
    // The minimum size is at least 0 and the maximum at most the caps limit. If the maximum is
    // below the minimum, or NaN, it takes the minimum's value; min 4 with max 2 gives 4 for both.
    c.pointParams[1] = std::max(0.0f, ReadAs<float>(rs[D3DRS_POINTSIZE_MIN]));
    c.pointParams[2] = std::min(m_caps.MaxPointSize, ReadAs<float>(rs[D3DRS_POINTSIZE_MAX]));
    if (!(c.pointParams[2] >= c.pointParams[1])) c.pointParams[2] = c.pointParams[1];
    c.pointScale[0] = ReadAs<float>(rs[D3DRS_POINTSCALE_A]);
    c.pointScale[1] = ReadAs<float>(rs[D3DRS_POINTSCALE_B]);
    c.pointScale[2] = ReadAs<float>(rs[D3DRS_POINTSCALE_C]);
    // The fourth entry carries the viewport height for the point scale formula.
    c.pointScale[3] = h;
    for (int i = 0; i < kMaxClipPlanes; ++i) {
      const float* p = m_s.clipPlanes[i];
      if (shaderClip) {
        std::memcpy(c.clipPlane[i], p, sizeof(float) * 4);
      } else {
        // World-space plane to view space: dot(p_world, P) = dot(p_view, inverse(V) * P).
        D3DXMATRIX inv;
        // A view matrix that cannot be inverted is used as it is.
        if (!D3DXMatrixInverse(&inv, nullptr, &view)) inv = view;
        for (int r = 0; r < 4; ++r)
          c.clipPlane[i][r] = inv.m[r][0] * p[0] + inv.m[r][1] * p[1] + inv.m[r][2] * p[2] + inv.m[r][3] * p[3];
      }
    }
    writeBlock(0, &m_common, sizeof m_common);
  }

  if (m_dirty & kDirtyTransforms) {
    // The matrices go to each program when it next draws (see
    // UploadShaderConstants); here only what changed is noted.
    const D3DMATRIX& world = m_s.transforms[10];
    if (std::memcmp(&world, &m_ffpWorld, sizeof world) != 0 ||
        std::memcmp(&m_s.transforms[0], &m_ffpView, sizeof m_ffpView) != 0) {
      m_ffpWorld = world;
      m_ffpView = m_s.transforms[0];
      ++m_worldViewVersion;
    }
    if (std::memcmp(&m_s.transforms[1], m_ffpTransforms.proj, sizeof m_ffpTransforms.proj) != 0) {
      std::memcpy(m_ffpTransforms.proj, &m_s.transforms[1], sizeof m_ffpTransforms.proj);
      ++m_projVersion;
    }
  }

  if (writeFfp) {
    FfpBlock& f = m_ffp;
    // Only the dirty parts of m_ffp are refreshed, and the rest keep their earlier values. The
    // whole block is still written, because a fresh ring range must hold everything.
    if (m_dirty & kDirtyTexMatrices) {
      for (int i = 0; i < 8; ++i) std::memcpy(f.texMat[i], &m_s.transforms[2 + i], sizeof f.texMat[i]);
    }
    if (m_dirty & kDirtyMaterial) {
      CopyColor(m_s.material.Diffuse, f.matDiffuse);
      CopyColor(m_s.material.Ambient, f.matAmbient);
      CopyColor(m_s.material.Specular, f.matSpecular);
      CopyColor(m_s.material.Emissive, f.matEmissive);
      f.matPower[0] = m_s.material.Power;
      // The global ambient colour is refreshed under the material's dirty bit.
      ColorToFloats(rs[D3DRS_AMBIENT], f.globalAmbient);
    }
    if (m_dirty & kDirtyLights) {
      int n = 0;
      for (DWORD index : m_activeLights) {
        if (n >= kMaxLights) break;
        const D3DLIGHT9& L = m_lights[index].light;
        CopyColor(L.Diffuse, f.lightDiffuse[n]);
        CopyColor(L.Specular, f.lightSpecular[n]);
        CopyColor(L.Ambient, f.lightAmbient[n]);
        // Lights are given in world space and used in view space.
        D3DXVECTOR3 pos(L.Position.x, L.Position.y, L.Position.z), dir(L.Direction.x, L.Direction.y, L.Direction.z);
        D3DXVECTOR3 vpos, vdir;
        D3DXVec3TransformCoord(&vpos, &pos, &view);
        D3DXVec3TransformNormal(&vdir, &dir, &view);
        // The direction is normalised after the view transform.
        D3DXVec3Normalize(&vdir, &vdir);
        f.lightPosition[n][0] = vpos.x;
        f.lightPosition[n][1] = vpos.y;
        f.lightPosition[n][2] = vpos.z;
        f.lightPosition[n][3] = 1.0f;
        f.lightDirection[n][0] = vdir.x;
        f.lightDirection[n][1] = vdir.y;
        f.lightDirection[n][2] = vdir.z;
        f.lightDirection[n][3] = 0.0f;
        f.lightParams[n][0] = L.Range;
        f.lightParams[n][1] = L.Falloff;
        // Theta and Phi are full cone angles, so the cosine of half of each is stored.
        f.lightParams[n][2] = std::cos(L.Theta * 0.5f);
        f.lightParams[n][3] = std::cos(L.Phi * 0.5f);
        f.lightAtten[n][0] = L.Attenuation0;
        f.lightAtten[n][1] = L.Attenuation1;
        f.lightAtten[n][2] = L.Attenuation2;
        f.lightAtten[n][3] = 0.0f;
        ++n;
      }
    }
    if (m_dirty & kDirtyFfpMisc) {
      ColorToFloats(rs[D3DRS_TEXTUREFACTOR], f.tfactor);
      for (int i = 0; i < kMaxStages; ++i) {
        const DWORD* t = m_s.tss[i];
        ColorToFloats(t[D3DTSS_CONSTANT], f.stageConst[i]);
        f.bumpMat[i][0] = ReadAs<float>(t[D3DTSS_BUMPENVMAT00]);
        f.bumpMat[i][1] = ReadAs<float>(t[D3DTSS_BUMPENVMAT01]);
        f.bumpMat[i][2] = ReadAs<float>(t[D3DTSS_BUMPENVMAT10]);
        f.bumpMat[i][3] = ReadAs<float>(t[D3DTSS_BUMPENVMAT11]);
        f.bumpLum[i][0] = ReadAs<float>(t[D3DTSS_BUMPENVLSCALE]);
        f.bumpLum[i][1] = ReadAs<float>(t[D3DTSS_BUMPENVLOFFSET]);
      }
      // Raising the version makes UploadShaderConstants send the bump values to pixel-shader
      // programs again.
      m_bumpVersion++;
    }
    // The block is written whole even when only one part changed.
    writeBlock(2, &m_ffp, sizeof m_ffp);
  }
  m_dirty &= ~static_cast<uint64_t>(kDirtyCommon | kDirtyClipPlanes | kDirtyTransforms | kDirtyLights |
                                    kDirtyMaterial | kDirtyFfpMisc | kDirtyTexMatrices);
}

// Each program remembers which transform, constant and bump versions it last received. Switching
// among cached programs therefore uploads only what changed since that program last drew. The
// shared world-view and normal matrices are computed at most once per version.
void CDevice::UploadShaderConstants() {
  Program* p = m_program;
  if (!p || !p->name) return;
  // World-view (and the normal matrix from it) and projection, each only
  // when it changed since this program last drew.
  if (p->worldView >= 0 && p->worldViewVersion != m_worldViewVersion) {
    FfpTransformBlock& t = m_ffpTransforms;
    if (m_worldViewComputed != m_worldViewVersion) {
      // World times view, in the row-vector order of the D3DX matrices.
      const D3DXMATRIX wv = D3DXMATRIX(m_ffpWorld) * D3DXMATRIX(m_ffpView);
      std::memcpy(t.worldView, &wv, sizeof t.worldView);
      m_worldViewComputed = m_worldViewVersion;
    }
    glProgramUniformMatrix4fv(p->name, p->worldView, 1, GL_FALSE, t.worldView);
    if (p->normalMat >= 0) {
      if (m_normalComputed != m_worldViewVersion) {
        const D3DXMATRIX wv(t.worldView);
        D3DXMATRIX inv, normal;
        // The normal matrix is the inverse transpose of world-view; a matrix that cannot be
        // inverted is used as it is.
        if (!D3DXMatrixInverse(&inv, nullptr, &wv)) inv = wv;
        D3DXMatrixTranspose(&normal, &inv);
        std::memcpy(t.normalMat, &normal, sizeof t.normalMat);
        m_normalComputed = m_worldViewVersion;
      }
      glProgramUniformMatrix4fv(p->name, p->normalMat, 1, GL_FALSE, t.normalMat);
    }
    p->worldViewVersion = m_worldViewVersion;
  }
  if (p->proj >= 0 && p->projVersion != m_projVersion) {
    glProgramUniformMatrix4fv(p->name, p->proj, 1, GL_FALSE, m_ffpTransforms.proj);
    p->projVersion = m_projVersion;
  }
  if (m_vs && p->vsConstVersion != m_vsConstVersion) {
    if (p->vc >= 0) {
      // Float constants go up only to the highest register the shader uses; a maxFloatConstant of
      // 11 sends 12 vectors. A value of -1 sends all kVsConstF.
      const int count = p->vsMaxF < 0 ? kVsConstF : std::min(p->vsMaxF + 1, kVsConstF);
      glProgramUniform4fv(p->name, p->vc, count, &m_s.vsF[0][0]);
    }
    // Integer and boolean constants are always sent whole.
    if (p->vi >= 0) glProgramUniform4iv(p->name, p->vi, kVsConstI, &m_s.vsI[0][0]);
    if (p->vb >= 0) glProgramUniform1iv(p->name, p->vb, kVsConstB, m_s.vsB);
    p->vsConstVersion = m_vsConstVersion;
  }
  if (m_ps && p->psConstVersion != m_psConstVersion) {
    if (p->pc >= 0) {
      const int count = p->psMaxF < 0 ? kPsConstF : std::min(p->psMaxF + 1, kPsConstF);
      glProgramUniform4fv(p->name, p->pc, count, &m_s.psF[0][0]);
    }
    if (p->pi >= 0) glProgramUniform4iv(p->name, p->pi, kPsConstI, &m_s.psI[0][0]);
    if (p->pb >= 0) glProgramUniform1iv(p->name, p->pb, kPsConstB, m_s.psB);
    p->psConstVersion = m_psConstVersion;
  }
  // Bump values are copied from m_ffp, so they rely on UploadUniforms having refreshed them
  // earlier in the same PrepareDraw.
  if (m_ps && p->bumpVersion != m_bumpVersion && (p->bumpEnv >= 0 || p->lumScale >= 0)) {
    float mats[8][4], scale[8], offset[8];
    for (int i = 0; i < 8; ++i) {
      // mat2 columns: (M00, M01), (M10, M11).
      for (int j = 0; j < 4; ++j) mats[i][j] = m_ffp.bumpMat[i][j];
      scale[i] = m_ffp.bumpLum[i][0];
      offset[i] = m_ffp.bumpLum[i][1];
    }
    if (p->bumpEnv >= 0) glProgramUniformMatrix2fv(p->name, p->bumpEnv, 8, GL_FALSE, &mats[0][0]);
    if (p->lumScale >= 0) glProgramUniform1fv(p->name, p->lumScale, 8, scale);
    if (p->lumOffset >= 0) glProgramUniform1fv(p->name, p->lumOffset, 8, offset);
    p->bumpVersion = m_bumpVersion;
  }
}

// ---------------------------------------------------------------------------
// Textures and samplers
// ---------------------------------------------------------------------------

void CDevice::ApplySampler(int unit) {
  // Writes one stage's sampler states into the GL sampler object of that unit.
  const DWORD* v = m_s.samp[unit];
  const GLuint s = m_samplers[unit];
  glSamplerParameteri(s, GL_TEXTURE_WRAP_S, static_cast<GLint>(AddressMode(v[D3DSAMP_ADDRESSU])));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_T, static_cast<GLint>(AddressMode(v[D3DSAMP_ADDRESSV])));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_R, static_cast<GLint>(AddressMode(v[D3DSAMP_ADDRESSW])));
  // LINEAR and every higher filter, anisotropic included, count as linear.
  const bool magLinear = v[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR;
  const bool minLinear = v[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
  GLenum minFilter;
  // A mip filter of NONE, or any unknown value, gives a filter without mipmaps, so only the base
  // level is sampled.
  switch (v[D3DSAMP_MIPFILTER]) {
    case D3DTEXF_POINT: minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST; break;
    case D3DTEXF_LINEAR: minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR; break;
    default: minFilter = minLinear ? GL_LINEAR : GL_NEAREST; break;
  }
  glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
  glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
  const float bias = ReadAs<float>(v[D3DSAMP_MIPMAPLODBIAS]);
  // A non-finite bias becomes 0.
  glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, std::isfinite(bias) ? bias : 0.0f);
  float border[4];
  ColorToFloats(v[D3DSAMP_BORDERCOLOR], border);
  glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, border);
  if (m_hasAnisotropy) {
    const bool aniso = v[D3DSAMP_MINFILTER] == D3DTEXF_ANISOTROPIC || v[D3DSAMP_MAGFILTER] == D3DTEXF_ANISOTROPIC;
    // The level is clamped between 1 and the GL limit; MAXANISOTROPY 32 against a limit of 16
    // gives 16. Filters that are not anisotropic reset it to 1, so an earlier setting does not
    // linger.
    const float level = aniso ? std::clamp(static_cast<float>(v[D3DSAMP_MAXANISOTROPY]), 1.0f, m_maxAnisotropy) : 1.0f;
    glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY, level);
  }
}

// Every unit is visited on every draw. Each bound texture is prepared and given its base level
// even when its binding is unchanged.
void CDevice::ApplyTextures() {
  const int units = kMaxSamplers;
  for (int i = 0; i < units; ++i) {
    const uint32_t bit = 1u << i;
    CBaseTextureImpl* t = m_textures[i].Get();
    if (t) {
      t->PrepareForSampling();
      t->ApplyBaseLevel(m_s.samp[i][D3DSAMP_MAXMIPLEVEL]);
    }
    const uint64_t serial = t ? t->Serial() : 0;
    // A unit is rebound when its dirty bit is set or when the texture's serial differs from the
    // one last bound.
    if ((m_dirtyTextures & bit) || m_boundTexSerial[i] != serial) {
      glBindTextureUnit(static_cast<GLuint>(i), t ? t->GlTexture() : 0);
      m_boundTexSerial[i] = serial;
    }
    if (m_dirtySamplers & bit) ApplySampler(i);
  }
  m_dirtyTextures = 0;
  // Only the bits for these units are cleared; with 16 units, the mask is 0xFFFF.
  m_dirtySamplers &= ~((1u << units) - 1u);
}

// ---------------------------------------------------------------------------
// Vertex input
// ---------------------------------------------------------------------------

// Appends data to a streaming buffer. Ranges are never reused within one
// store (a full buffer gets a fresh store), so the write needs no
// synchronisation with draws in flight.
GLintptr CDevice::StreamUpload(GLuint& buffer, GLsizeiptr& capacity, GLintptr& head, const void* data,
                               GLsizeiptr size) {
  if (!buffer) glCreateBuffers(1, &buffer);
  // When the data would not fit, the store is replaced with one of at least the current capacity,
  // the request and 4 MiB, and writing restarts at 0. Draws already queued keep reading the old
  // store.
  if (head + size > capacity) {
    capacity = std::max<GLsizeiptr>({capacity, size, 4 << 20});
    glNamedBufferData(buffer, capacity, nullptr, GL_STREAM_DRAW);
    head = 0;
  }
  const GLintptr offset = head;
  // The map is unsynchronised because the range is new in this store. If mapping fails, the data
  // goes through glNamedBufferSubData instead.
  void* p = glMapNamedBufferRange(buffer, offset, size,
                                  GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
  if (p) {
    std::memcpy(p, data, static_cast<size_t>(size));
    glUnmapNamedBuffer(buffer);
  } else {
    glNamedBufferSubData(buffer, offset, size, data);
  }
  // The head rounds up to the next 256 bytes; offset 0 with size 100 leaves the head at 256.
  head = (offset + size + 255) & ~static_cast<GLintptr>(255);
  return offset;
}

// Each element gets an attribute location, or -1. With a shader it gets the register of the
// matching input (the last match wins); otherwise it gets the fixed-function location. Elements on
// unavailable streams stay at -1. The declaration supplies a vertex array object for that list of
// locations.
bool CDevice::SetupVertexInput(const uint8_t* upData, UINT upStride, UINT upBytes, GLintptr* instancesOut) {
  CVertexDeclaration* decl = CurrentDecl();
  if (!decl) return false;
  const bool up = upData != nullptr;
  const auto& elements = decl->Elements();
  std::vector<int8_t>& loc = m_locations;
  loc.assign(elements.size(), -1);
  for (size_t i = 0; i < elements.size(); ++i) {
    const InputElement& e = elements[i];
    if (!StreamAvailable(e, up)) continue;  // a null stream is never read
    if (m_vs) {
      for (const d3d9shader::InputDecl& in : m_program->inputs) {
        if (in.usage == e.usage && in.usageIndex == e.usageIndex && in.reg < 16) loc[i] = static_cast<int8_t>(in.reg);
      }
    } else {
      loc[i] = static_cast<int8_t>(LocationForFfp(e.usage, e.usageIndex));
    }
  }
  const GLuint vao = decl->Vao(loc);
  if (vao != m_boundVao) {
    glBindVertexArray(vao);
    m_boundVao = vao;
    // Element buffer bindings belong to the vertex array object, so a new one forces the indexed
    // draws to bind their buffer again.
    m_elementsVao = 0;
  }
  // Streams, with instancing from the stream frequencies.
  GLintptr instances = 1;
  // Instancing follows stream 0. With INDEXEDDATA, the low 30 bits give the instance count;
  // INDEXEDDATA|50 draws 50 instances, and a count of 0 counts as 1.
  if (!up && (m_streams[0].freq & D3DSTREAMSOURCE_INDEXEDDATA)) {
    instances = std::max<GLintptr>(1, m_streams[0].freq & 0x3FFFFFFFu);
  }
  uint32_t used = 0;
  for (size_t i = 0; i < elements.size(); ++i) {
    // Only streams that feed at least one located element are bound.
    if (loc[i] >= 0) used |= 1u << elements[i].stream;
  }
  for (UINT s = 0; s < kMaxStreams; ++s) {
    if (!(used & (1u << s))) continue;
    // In a draw from user memory, stream 0's bytes are copied into m_upVb and bound with the
    // caller's stride and no divisor.
    if (up && s == 0) {
      const GLintptr offset = StreamUpload(m_upVb, m_upVbSize, m_upVbHead, upData, upBytes);
      glVertexArrayVertexBuffer(vao, 0, m_upVb, offset, static_cast<GLsizei>(upStride));
      glVertexArrayBindingDivisor(vao, 0, 0);
      continue;
    }
    const StreamSource& st = m_streams[s];
    glVertexArrayVertexBuffer(vao, s, st.buffer->GlBuffer(), st.offset, static_cast<GLsizei>(st.stride));
    // Streams flagged INSTANCEDATA advance once per divisor instances, only while more than one
    // instance is drawn; INSTANCEDATA|1 advances every instance. All other streams advance per
    // vertex.
    const GLuint divisor =
        (!up && instances > 1 && (st.freq & D3DSTREAMSOURCE_INSTANCEDATA)) ? std::max(1u, st.freq & 0x3FFFFFFFu) : 0;
    glVertexArrayBindingDivisor(vao, s, divisor);
  }
  *instancesOut = instances;
  return true;
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

// The margin of the GL viewport around the device's while points are drawn:
// half the largest point, within the GL limit of viewport sizes.
void CDevice::PointGuardBand(D3DPRIMITIVETYPE type) {
  GLint guard[2] = {0, 0};
  if (type == D3DPT_POINTLIST) {
    if (m_maxViewport[0] == 0) glGetIntegerv(GL_MAX_VIEWPORT_DIMS, m_maxViewport);
    // With MaxPointSize 255, half is ceil(127.5) + 1 = 128 + 1 = 129.
    const GLint half = static_cast<GLint>(std::ceil(m_caps.MaxPointSize * 0.5f)) + 1;
    const GLint size[2] = {static_cast<GLint>(m_s.viewport.Width), static_cast<GLint>(m_s.viewport.Height)};
    // The guard on each axis is limited so the widened viewport stays within the GL maximum. A
    // maximum of 16384 and a width of 640 allow 7872, clamped to 129. Draws other than point lists
    // use no guard.
    for (int i = 0; i < 2; ++i) guard[i] = std::clamp((m_maxViewport[i] - size[i]) / 2, 0, half);
  }
  // A changed guard redoes the viewport, the scissor and the common block that carries the guard
  // scale.
  if (guard[0] != m_pointGuard[0] || guard[1] != m_pointGuard[1]) {
    m_pointGuard[0] = guard[0];
    m_pointGuard[1] = guard[1];
    m_dirty |= kDirtyViewport | kDirtyScissor | kDirtyCommon;
  }
}

// Runs the steps in order: context, declaration, framebuffer, guard, fixed state, keys and
// program, textures, uniforms and constants. The guard comes before the fixed state because it
// marks the viewport and scissor dirty. S_FALSE means the draw is skipped; callers report it as
// D3D_OK.
HRESULT CDevice::PrepareDraw(D3DPRIMITIVETYPE type, bool upDraw) {
  if (!MakeCurrent()) return D3DERR_DEVICELOST;
  if (!CurrentDecl()) return Fail("Draw", D3DERR_INVALIDCALL, "no vertex declaration or FVF is set");
  if (!m_inScene) platform::LogOnce("d3d9-draw-outside-scene", "Direct3D: drawing outside BeginScene/EndScene");
  // An incomplete framebuffer skips the draw without an error.
  if (!BindFramebuffer()) return S_FALSE;
  PointGuardBand(type);
  ApplyFixedState();
  // A change between points, lines and triangles alters the point-sprite and geometry keys, so the
  // keys are rebuilt.
  const bool classChanged = PrimitiveClass(type) != PrimitiveClass(m_keyPrimitive);
  if ((m_dirty & (kDirtyKeys | kDirtyVertexInput)) || classChanged || upDraw != m_keyUp || !m_program) {
    BuildKeys(type, upDraw);
    m_dirty &= ~static_cast<uint64_t>(kDirtyKeys);
    m_dirty |= kDirtyVertexInput;
    if (!SelectProgram()) return S_FALSE;
  } else if (m_program->failed || !m_program->name) {
    // A cached program that failed, or has no name, skips the draw.
    return S_FALSE;
  }
  // UploadUniforms must run before UploadShaderConstants, which reads the transform versions and
  // bump values it refreshes.
  ApplyTextures();
  UploadUniforms();
  UploadShaderConstants();
  return D3D_OK;
}

// Whether vertices first..first+count-1 lie inside every stream the
// declaration reads (a draw past the end of a buffer is refused, not read).
bool CDevice::StreamsCover(uint64_t first, uint64_t count) {
  // Unbound streams and per-instance streams are not checked.
  CVertexDeclaration* decl = CurrentDecl();
  if (!decl || count == 0) return true;
  for (const InputElement& e : decl->Elements()) {
    const StreamSource& st = m_streams[e.stream];
    if (!st.buffer) continue;
    if (st.freq & D3DSTREAMSOURCE_INSTANCEDATA) continue;
    static const uint32_t kSize[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
    // Stream offset 0, stride 32, first 0 and count 3, with an element at offset 12 of size 12,
    // give end = 0 + 2*32 + 12 + 12 = 88, so the buffer needs at least 88 bytes.
    const uint64_t end = st.offset + (first + count - 1) * st.stride + e.offset + (e.type < 17 ? kSize[e.type] : 16);
    if (end > st.buffer->Length()) return false;
  }
  return true;
}

// Bad types fail before any other test. A count of 0, or a lost device, succeeds without drawing.
HRESULT CDevice::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) {
  const GLenum mode = PrimitiveMode(type);
  if (mode == kNoMode) return Fail("DrawPrimitive", D3DERR_INVALIDCALL, "unknown primitive type");
  if (count == 0 || m_lost) return D3D_OK;
  if (!StreamsCover(start, VertexCount(type, count)))
    return Fail("DrawPrimitive", D3DERR_INVALIDCALL, "vertices beyond the end of a vertex buffer");
  HRESULT hr = PrepareDraw(type, false);
  // SUCCEEDED turns the S_FALSE of a skipped draw into D3D_OK, and real errors pass through.
  if (hr != D3D_OK) return SUCCEEDED(hr) ? D3D_OK : hr;
  // Vertex input is set up again only when dirty; the instance count stored in m_instances carries
  // over between draws.
  if ((m_dirty & kDirtyVertexInput) && !SetupVertexInput(nullptr, 0, 0, &m_instances)) return D3DERR_INVALIDCALL;
  m_dirty &= ~static_cast<uint64_t>(kDirtyVertexInput);
  const GLintptr instances = m_instances;
  const GLsizei verts = static_cast<GLsizei>(VertexCount(type, count));
  if (instances > 1)
    glDrawArraysInstanced(mode, static_cast<GLint>(start), verts, static_cast<GLsizei>(instances));
  else
    glDrawArrays(mode, static_cast<GLint>(start), verts);
  MarkTargetsWritten();
  return D3D_OK;
}

HRESULT CDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex, UINT numVertices,
                                      UINT startIndex, UINT count) {
  const GLenum mode = PrimitiveMode(type);
  if (mode == kNoMode) return Fail("DrawIndexedPrimitive", D3DERR_INVALIDCALL, "unknown primitive type");
  CIndexBuffer* ib = m_indices.Get();
  if (!ib) return Fail("DrawIndexedPrimitive", D3DERR_INVALIDCALL, "no index buffer is set");
  if (count == 0 || m_lost) return D3D_OK;
  const UINT indexSize = ib->IndexFormat() == D3DFMT_INDEX32 ? 4 : 2;
  const UINT verts = VertexCount(type, count);
  // A list of 100 triangles from startIndex 30 with 16-bit indices needs (30 + 300) * 2 = 660
  // bytes.
  if ((static_cast<uint64_t>(startIndex) + verts) * indexSize > ib->Length())
    return Fail("DrawIndexedPrimitive", D3DERR_INVALIDCALL, "indices beyond the index buffer");
  // A negative base passes only when its size does not exceed minIndex, and no stream range is
  // checked in that case. A base of 0 or more must have vertices base + minIndex onward,
  // numVertices of them, inside every stream.
  if (base < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(base)) > minIndex
               : !StreamsCover(static_cast<uint64_t>(base) + minIndex, numVertices))
    return Fail("DrawIndexedPrimitive", D3DERR_INVALIDCALL, "vertex range beyond the end of a vertex buffer");
  HRESULT hr = PrepareDraw(type, false);
  if (hr != D3D_OK) return SUCCEEDED(hr) ? D3D_OK : hr;
  if ((m_dirty & kDirtyVertexInput) && !SetupVertexInput(nullptr, 0, 0, &m_instances)) return D3DERR_INVALIDCALL;
  m_dirty &= ~static_cast<uint64_t>(kDirtyVertexInput);
  const GLintptr instances = m_instances;
  // The element buffer binding lives in the vertex array object, so it is set again when either
  // the index buffer or the bound array changes.
  if (m_boundElements != ib->GlBuffer() || m_elementsVao != m_boundVao) {
    glVertexArrayElementBuffer(m_boundVao, ib->GlBuffer());
    m_boundElements = ib->GlBuffer();
    m_elementsVao = m_boundVao;
  }
  const GLenum itype = indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
  // The start is passed as a byte offset into the element buffer.
  const void* offset = reinterpret_cast<const void*>(static_cast<uintptr_t>(startIndex) * indexSize);
  if (instances > 1)
    glDrawElementsInstancedBaseVertex(mode, static_cast<GLsizei>(verts), itype, offset,
                                      static_cast<GLsizei>(instances), base);
  else
    glDrawElementsBaseVertex(mode, static_cast<GLsizei>(verts), itype, offset, base);
  MarkTargetsWritten();
  return D3D_OK;
}

HRESULT CDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) {
  const GLenum mode = PrimitiveMode(type);
  if (mode == kNoMode || !data || stride == 0) return Fail("DrawPrimitiveUP", D3DERR_INVALIDCALL, "bad arguments");
  // The platform unbinds stream 0 after a draw from user memory.
  m_streams[0].buffer.Reset(nullptr);
  m_streams[0].offset = m_streams[0].stride = 0;
  m_dirty |= kDirtyVertexInput;
  // Stream 0 is unbound even when the draw is then skipped for a zero count or a lost device.
  if (count == 0 || m_lost) return D3D_OK;
  HRESULT hr = PrepareDraw(type, true);
  if (hr != D3D_OK) return SUCCEEDED(hr) ? D3D_OK : hr;
  const UINT verts = VertexCount(type, count);
  GLintptr instances = 1;
  // The copied size is verts * stride bytes.
  if (!SetupVertexInput(static_cast<const uint8_t*>(data), stride, verts * stride, &instances))
    return D3DERR_INVALIDCALL;
  glDrawArrays(mode, 0, static_cast<GLsizei>(verts));
  // The next draw from a buffer must rebind stream 0 away from m_upVb.
  m_dirty |= kDirtyVertexInput;
  MarkTargetsWritten();
  return D3D_OK;
}

HRESULT CDevice::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT count,
                                        const void* indexData, D3DFORMAT indexFormat, const void* data, UINT stride) {
  const GLenum mode = PrimitiveMode(type);
  if (mode == kNoMode || !indexData || !data || stride == 0 ||
      (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
    return Fail("DrawIndexedPrimitiveUP", D3DERR_INVALIDCALL, "bad arguments");
  m_streams[0].buffer.Reset(nullptr);
  m_streams[0].offset = m_streams[0].stride = 0;
  // The index buffer is unset as well.
  m_indices.Reset(nullptr);
  m_dirty |= kDirtyVertexInput;
  if (count == 0 || m_lost) return D3D_OK;
  HRESULT hr = PrepareDraw(type, true);
  if (hr != D3D_OK) return SUCCEEDED(hr) ? D3D_OK : hr;
  const UINT indexSize = indexFormat == D3DFMT_INDEX32 ? 4 : 2;
  const UINT verts = VertexCount(type, count);
  // Vertices from index 0 through the last one the indices may name.
  const UINT vertexBytes = (minIndex + numVertices) * stride;
  GLintptr instances = 1;
  if (!SetupVertexInput(static_cast<const uint8_t*>(data), stride, vertexBytes, &instances)) return D3DERR_INVALIDCALL;
  // minIndex 10 with numVertices 20 and stride 24 copies 720 bytes of vertices. The index copy is
  // verts times 2 or 4 bytes.
  const GLintptr offset = StreamUpload(m_upIb, m_upIbSize, m_upIbHead, indexData, static_cast<GLsizeiptr>(verts) * indexSize);
  // Updating the tracking makes the next DrawIndexedPrimitive bind its own index buffer again.
  glVertexArrayElementBuffer(m_boundVao, m_upIb);
  m_boundElements = m_upIb;
  m_elementsVao = m_boundVao;
  glDrawElements(mode, static_cast<GLsizei>(verts), indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                 reinterpret_cast<const void*>(offset));
  m_dirty |= kDirtyVertexInput;
  MarkTargetsWritten();
  return D3D_OK;
}

HRESULT CDevice::ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9*, IDirect3DVertexDeclaration9*, DWORD) {
  return Fail("ProcessVertices", D3DERR_INVALIDCALL, "software vertex processing into buffers is not offered");
}
HRESULT CDevice::DrawRectPatch(UINT, const float*, const void*) {
  return Fail("DrawRectPatch", D3DERR_INVALIDCALL, "patches are not offered");
}
HRESULT CDevice::DrawTriPatch(UINT, const float*, const void*) {
  return Fail("DrawTriPatch", D3DERR_INVALIDCALL, "patches are not offered");
}
// Always INVALIDCALL, whatever the handle, and without logging.
HRESULT CDevice::DeletePatch(UINT) { return D3DERR_INVALIDCALL; }

// ---------------------------------------------------------------------------
// Clear
// ---------------------------------------------------------------------------

HRESULT CDevice::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  // The call is counted as work before its arguments are checked.
  ++m_workCount;
  CSurface* ds = m_depthStencil.Get();
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !ds)
    return Fail("Clear", D3DERR_INVALIDCALL, "no depth buffer to clear");
  if ((flags & D3DCLEAR_STENCIL) && !(ds->Format().flags & kFmtStencil))
    return Fail("Clear", D3DERR_INVALIDCALL, "the depth buffer has no stencil");
  // A NaN depth fails this range test too.
  if ((flags & D3DCLEAR_ZBUFFER) && !(z >= 0.0f && z <= 1.0f)) return Fail("Clear", D3DERR_INVALIDCALL, "depth out of range");
  if (count && !rects) return Fail("Clear", D3DERR_INVALIDCALL, "rectangle count without rectangles");
  // A lost device, or flags naming no buffer, succeed without clearing.
  if (m_lost || !(flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) return D3D_OK;
  if (!MakeCurrent()) return D3DERR_DEVICELOST;
  if (!BindFramebuffer()) return D3D_OK;
  GLbitfield mask = 0;
  if (flags & D3DCLEAR_TARGET) {
    float c[4];
    ColorToFloats(color, c);
    glClearColor(c[0], c[1], c[2], c[3]);
    const DWORD m = m_s.rs[D3DRS_COLORWRITEENABLE];
    // The colour mask follows COLORWRITEENABLE because GL clears obey it. The dirty bits at the
    // end let the next draw restore the draw-time state.
    glColorMask((m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  if (flags & D3DCLEAR_ZBUFFER) {
    glClearDepth(z);
    // Depth writes are forced on because GL clears respect the depth mask.
    glDepthMask(GL_TRUE);
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  // The cleared area: the viewport, within the scissor rectangle when that
  // test is on, within each rectangle given.
  const D3DVIEWPORT9& vp = m_s.viewport;
  LONG x0 = static_cast<LONG>(vp.X), y0 = static_cast<LONG>(vp.Y);
  LONG x1 = x0 + static_cast<LONG>(vp.Width), y1 = y0 + static_cast<LONG>(vp.Height);
  if (m_s.rs[D3DRS_SCISSORTESTENABLE]) {
    x0 = std::max(x0, m_s.scissor.left);
    y0 = std::max(y0, m_s.scissor.top);
    x1 = std::min(x1, m_s.scissor.right);
    y1 = std::min(y1, m_s.scissor.bottom);
  }
  const bool stencilBuffer = ds && (ds->Format().flags & kFmtStencil);
  // The clear covers the whole stencil-bearing depth surface only when no rectangles are given and
  // the clear area spans the surface's full size.
  const bool wholeDepth = stencilBuffer && count == 0 && x0 <= 0 && y0 <= 0 &&
                          x1 >= static_cast<LONG>(ds->Width()) && y1 >= static_cast<LONG>(ds->Height());
  uint8_t uniform = 0;
  // A depth-only clear over the whole surface whose stencil is known to hold one value.
  if ((flags & D3DCLEAR_ZBUFFER) && !(flags & D3DCLEAR_STENCIL) && wholeDepth && ds->StencilUniform(&uniform)) {
    // The stencil holds one value everywhere: clearing it to that value too
    // changes nothing and makes the clear a plain fill.
    flags |= D3DCLEAR_STENCIL;
    stencil = uniform;
  }
  if (flags & D3DCLEAR_STENCIL) {
    glClearStencil(static_cast<GLint>(stencil & 0xFF));
    // GL clears respect the stencil write mask, so all 8 bits are opened.
    glStencilMask(0xFF);
    mask |= GL_STENCIL_BUFFER_BIT;
    // A clear over the whole surface records the single stencil value. A partial clear makes the
    // contents unknown again.
    if (wholeDepth)
      ds->StencilFilled(static_cast<uint8_t>(stencil & 0xFF));
    else
      ds->StencilWritten();
  }
  // Every clear is scissored to its rectangle. A 640x480 viewport with the rectangle
  // (600,400)-(700,500) clears (600,400), 40 wide and 80 high.
  glEnable(GL_SCISSOR_TEST);
  auto clearRect = [&](LONG a0, LONG b0, LONG a1, LONG b1) {
    a0 = std::max(a0, x0);
    b0 = std::max(b0, y0);
    a1 = std::min(a1, x1);
    b1 = std::min(b1, y1);
    // Rectangles that end up empty after the cut are skipped.
    if (a1 <= a0 || b1 <= b0) return;
    glScissor(a0, b0, a1 - a0, b1 - b0);
    glClear(mask);
  };
  if (count == 0) {
    clearRect(x0, y0, x1, y1);
  } else {
    for (DWORD i = 0; i < count; ++i) clearRect(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
  }
  if (flags & D3DCLEAR_TARGET) {
    if (CSurface* rt = m_renderTargets[0].Get()) rt->MarkGpuWritten();
  }
  if (ds && (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) ds->MarkGpuWritten();
  // Scissor, colour mask and depth/stencil state were changed here, so the next draw sends them
  // again.
  m_dirty |= kDirtyScissor | kDirtyColorMask | kDirtyDepthStencil;
  return D3D_OK;
}

}  // namespace bqd3d9
