// The object-information overlay: registration, picking with cycling,
// selection, visibility toggle and the description of the selection.
#include "ObjectInformation.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <nlohmann/json.hpp>

#include "Camera.h"
#include "Debug/DebugInfo.h"
#include "Effects/Material.h"
#include "GeomObject.h"
#include "Mesh.h"
#include "Utils/Utils.h"

namespace {

// The font file that both the constructor and InitFonts load; the constructor ignores the load
// result and InitFonts returns it.
constexpr const char* kFontFile = "NewFont.fnt";

// The overlay and whether it is still alive: objects destroyed at exit,
// after the overlay, find it gone and leave the list alone.
CObjectInformationOverlay* g_overlay = nullptr;
// Set by OverlayHolder's destructor and never cleared, so once the overlay is gone the getter does
// not make a new one.
bool g_overlayGone = false;

// Lives as a function-local static in GetObjectInformationOverlay. Its destructor runs during
// static destruction at exit and nulls g_overlay, so listed objects destroyed later skip
// Unregister instead of touching a freed list.
struct OverlayHolder {
  std::unique_ptr<CObjectInformationOverlay> overlay;
  ~OverlayHolder() {
    g_overlay = nullptr;
    g_overlayGone = true;
  }
};

// Map-kind letters by map slot.
constexpr const char* kMapLetters[kMapSlotCount] = {"D", "D", "D", "B", "E", "A", "L", "Da", "Ea", "P", "S"};

}  // namespace

// ---------------------------------------------------------------------------
// CObjectInformation
// ---------------------------------------------------------------------------

CObjectInformation::CObjectInformation() {
  // Registration goes through the getter, so the first listed object to be built creates the
  // overlay. After exit teardown the getter returns null and the object simply stays unlisted.
  if (CObjectInformationOverlay* overlay = GetObjectInformationOverlay()) overlay->Register(this);
  m_bPickable = true;
}

CObjectInformation::~CObjectInformation() {
  // Reads g_overlay directly rather than calling the getter, so a destructor that runs after
  // teardown neither recreates the overlay nor reaches the destroyed list.
  if (g_overlay) g_overlay->Unregister(this);
}

// ---------------------------------------------------------------------------
// CObjectInformationOverlay
// ---------------------------------------------------------------------------

CObjectInformationOverlay* GetObjectInformationOverlay() {
  static OverlayHolder holder;
  // Creates the overlay at most once: on the first call, and never again after the holder has been
  // destroyed.
  if (!holder.overlay && !g_overlayGone) {
    holder.overlay = std::make_unique<CObjectInformationOverlay>();
    g_overlay = holder.overlay.get();
  }
  return g_overlay;
}

CObjectInformationOverlay::CObjectInformationOverlay() {
  D3DXMatrixIdentity(&m_view);
  D3DXMatrixIdentity(&m_projection);
  m_font.LoadFromFile(kFontFile);
  m_text.SetFont(&m_font);
}

CObjectInformationOverlay::~CObjectInformationOverlay() = default;

bool CObjectInformationOverlay::InitFonts() {
  const bool loaded = m_font.LoadFromFile(kFontFile);
  m_text.SetFont(&m_font);
  return loaded;
}

// Duplicates are not checked. Registering twice leaves two entries, and each Unregister removes
// only one of them.
void CObjectInformationOverlay::Register(CObjectInformation* object) { m_objects.push_back(object); }

void CObjectInformationOverlay::Unregister(CObjectInformation* object) {
  auto it = std::find(m_objects.begin(), m_objects.end(), object);
  if (it == m_objects.end()) return;
  // The position is taken before erase, which invalidates the iterator; the cycle index is then
  // adjusted against it.
  const int index = static_cast<int>(it - m_objects.begin());
  m_objects.erase(it);
  // The cycle index points into the list: keep it on the same entry.
  if (m_cycleIndex == index)
    m_cycleIndex = -1;
  else if (m_cycleIndex > index)
    --m_cycleIndex;
  // A selection that goes away is no selection (its pointer would dangle).
  if (m_selected && static_cast<CObjectInformation*>(m_selected) == object) m_selected = nullptr;
}

void CObjectInformationOverlay::SetSelected(GeomObject* object) {
  // Clears the bits on the old selection first so that only one object carries them. Selecting the
  // current object again clears its bits and then sets them back.
  if (m_selected) m_selected->SetDebugFlags(m_selected->GetDebugFlags() & ~kDebugDisplayBits);
  m_selected = object;
  if (m_selected) m_selected->SetDebugFlags(m_selected->GetDebugFlags() | kDebugDisplayBits);
}

void CObjectInformationOverlay::SetCamera(Camera* camera) {
  // A null camera keeps the previous camera and matrices.
  if (!camera) return;
  m_camera = camera;
  m_view = camera->GetViewMatrix();
  m_projection = camera->GetProjectionMatrix();
}

void CObjectInformationOverlay::HandleInput(int kind, int x, int y) {
  if (kind == kPick) {
    Pick(x, y);
  } else if (kind == kToggleVisibility && m_selected) {
    m_selected->SetVisible(!m_selected->IsVisible(), true);
  }
}

void CObjectInformationOverlay::Pick(int x, int y) {
  // A pick at a new point restarts the cycle. At the same point, m_cycleIndex still names the
  // entry chosen last time.
  if (x != m_lastPickX || y != m_lastPickY) m_cycleIndex = -1;

  struct Hit {
    int index;
    float distance;
  };
  std::vector<Hit> hits;
  for (size_t i = 0; i < m_objects.size(); ++i) {
    CObjectInformation* object = m_objects[i];
    if (!object->m_bPickable) continue;
    float distance = 0.0f;
    // Only hits in front of the eye count: zero or negative distances are dropped.
    if (object->Pick(x, y, &distance) && distance > 0.0f) hits.push_back({static_cast<int>(i), distance});
  }
  if (hits.empty()) return;
  // The stable sort keeps list order among equal distances, so the cycling order repeats from pick
  // to pick.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.distance < b.distance; });

  // Example: the sorted hits are entries 7 (2.0), 3 (5.0) and 9 (8.0). If m_cycleIndex is 3, h is
  // 1 and chosen becomes 2, which is entry 9. From 9, chosen wraps to 0, which is entry 7. If the
  // index is not among the hits (for example -1), chosen stays 0, the nearest hit.
  size_t chosen = 0;
  for (size_t h = 0; h < hits.size(); ++h)
    if (hits[h].index == m_cycleIndex) {
      chosen = (h + 1) % hits.size();
      break;
    }
  m_cycleIndex = hits[chosen].index;
  CObjectInformation* object = m_objects[m_cycleIndex];

  // Picking the object that is already selected deselects it and returns before the pick point is
  // recorded.
  if (m_selected && static_cast<CObjectInformation*>(m_selected) == object) {
    m_selected->SetDebugFlags(m_selected->GetDebugFlags() & ~kDebugDisplayBits);
    m_selected = nullptr;
    return;
  }
  // dynamic_cast yields null for a listed object that is not a GeomObject, so such a pick clears
  // the selection.
  SetSelected(dynamic_cast<GeomObject*>(object));
  m_lastPickX = x;
  m_lastPickY = y;
}

// ---------------------------------------------------------------------------
// Description
// ---------------------------------------------------------------------------

std::string FormatColor4(float r, float g, float b, float a) { return FormatString("%.2f %.2f %.2f %.2f", r, g, b, a); }

std::string VertexFormatFlagsToText(DWORD fvf) {
  std::string text = "S: ";
  // The masked bits select one position variant; each value maps to the label written beside it.
  switch (fvf & 0x400E) {
    case 0x2: text += "POSITION "; break;
    case 0x4: text += "POSITION_RHW "; break;
    case 0x6: text += "POSITION_B1 "; break;
    case 0x8: text += "POSITION_B2 "; break;
    case 0xA: text += "POSITION_B3 "; break;
    case 0xC: text += "POSITION_B4 "; break;
    case 0xE: text += "POSITION_B5 "; break;
    case 0x4002: text += "POSITION_W "; break;
    default: break;
  }
  if (fvf & 0x10) text += "NORMAL ";
  if (fvf & 0x40) text += "COLOR0 ";
  if (fvf & 0x80) text += "COLOR1 ";
  // Bits 8 to 11 give the number of coordinate sets. Each set's two-bit size code starts at bit 16
  // + 2i. Example: 0x10212 gives "S: POSITION NORMAL TEXCOORD0(3) TEXCOORD1(2) ".
  const int sets = static_cast<int>((fvf >> 8) & 0xF);
  static constexpr int kComponents[4] = {2, 3, 4, 1};
  for (int i = 0; i < sets; ++i) {
    const int code = static_cast<int>((fvf >> (16 + 2 * i)) & 3);
    text += FormatString("TEXCOORD%i(%d) ", i, kComponents[code]);
  }
  return text;
}

std::string VertexFormatToText(Mesh* mesh) {
  // A null mesh gives an empty string.
  if (!mesh) return std::string();
  std::string text = VertexFormatFlagsToText(mesh->GetVertexFormat());
  Material* material = mesh->GetMaterial();
  // Streams that the flags do not describe are appended as separate "S:" groups.
  if (material && material->NeedsTangents()) text += " S: TANGENT BINORMAL ";
  if (mesh->IsSkinning()) text += " S: TEXCOORD0(3) BLENDINDICES ";
  return text;
}

void FormatObjectInformation() {
  CObjectInformationOverlay* overlay = GetObjectInformationOverlay();
  GeomObject* object = overlay ? overlay->GetSelected() : nullptr;
  if (!object) return;
  // Only the overlay's cached text is cleared here; the description itself goes into the debug
  // overlay's log lines.
  overlay->m_text.Clear();
  CDebugInfo* debug = GetDebugInfo();

  const float* p = object->GetWorldPosition();
  debug->AddLogLine("Object: %s", object->GetName().c_str());
  debug->AddLogLine("Position: %f, %f, %f", p[0], p[1], p[2]);
  debug->AddLogLine("Animation time: %f", object->GetAnimationTime());
  // The camera distance is written only when a camera has been set.
  if (Camera* camera = overlay->GetCamera()) {
    const float* c = camera->GetWorldPosition();
    const float dx = p[0] - c[0], dy = p[1] - c[1], dz = p[2] - c[2];
    debug->AddLogLine("Distance from camera: %f", std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  if (!object->GetParentName().empty()) debug->AddLogLine("Parent: %s", object->GetParentName().c_str());
  debug->AddLogLine("Visible: %s", object->IsVisible() ? "true" : "false");

  for (int i = 0; i < object->GetMeshCount(); ++i) {
    Mesh* mesh = object->GetMesh(i);
    Material* material = mesh->GetMaterial();
    // The mesh line opens a bracket that the last log line for this mesh closes.
    std::string line = FormatString("Mesh %u: [faces: %u   vertices: %u", static_cast<unsigned>(i),
                                    mesh->GetTriangleCount(), static_cast<unsigned>(mesh->GetVertexCount()));
    if (material) {
      line += FormatString("   material: %s", material->GetName().c_str());
      line += "   maps: ";
      // One letter is appended, without separators, for each slot whose map is present.
      for (int slot = 0; slot < kMapSlotCount; ++slot)
        if (material->IsMapPresent(slot)) line += kMapLetters[slot];
    }
    debug->AddLogLine("%s", line.c_str());
    if (material)
      debug->AddLogLine("   effect: %s", material->GetEffectName().c_str());
    else
      debug->AddLogLine("%s", line.c_str());
    debug->AddLogLine("%s", ("   format: " + VertexFormatToText(mesh) + "\n").c_str());
    // The closing line is the metadata text when the mesh has a material; otherwise it repeats the
    // mesh line.
    std::string closing = line;
    if (material) {
      const D3DMATERIAL9& m = material->GetD3DMaterial();
      debug->AddLogLine("   material props: (D %s, A %s, S %s)",
                        FormatColor4(m.Diffuse.r, m.Diffuse.g, m.Diffuse.b, m.Diffuse.a).c_str(),
                        FormatColor4(m.Ambient.r, m.Ambient.g, m.Ambient.b, m.Ambient.a).c_str(),
                        FormatColor4(m.Specular.r, m.Specular.g, m.Specular.b, m.Specular.a).c_str());
      // Null metadata prints as empty text; anything else is dumped as JSON.
      const std::string metadata = material->GetMetadata().is_null() ? std::string() : material->GetMetadata().dump();
      closing = FormatString("   metadata: %s", metadata.c_str());
    }
    debug->AddLogLine("%s]", closing.c_str());
  }
}
