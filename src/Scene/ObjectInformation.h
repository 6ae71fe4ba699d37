// The object-information overlay: a developer's aid that lists every scene
// object able to describe itself, picks the object under a screen point
// (repeated picks at one point cycle through the objects behind one
// another), keeps the selection and marks it for the scene's debug drawing,
// toggles its visibility and writes a description of it into the debug
// overlay's log lines.
//
//   CObjectInformation          what a listed object answers; its
//                               constructor lists it, its destructor
//                               takes it off the list
//   CObjectInformationOverlay   the process-wide list, selection and pick
//   GetObjectInformationOverlay the overlay, made on first use
//   FormatObjectInformation     the description of the selection
//   FormatColor4, VertexFormatToText   pieces of that description
//
// Geometry objects are the only kind listed in the renderer. The overlay
// keeps plain pointers to the selection and the camera; an object that is
// destroyed while selected is dropped from the selection (the list entry
// goes in any case).
//
// Main (render) thread only.
#pragma once

#include <d3dx9math.h>

#include <string>
#include <vector>

#include "Graphics/BitmapFont.h"
#include "Graphics/CachedText.h"

class Camera;
class GeomObject;
class Mesh;

class CObjectInformation {
 public:
  // Appends this object to the overlay's list (making the overlay when
  // needed); pickable.
  CObjectInformation();
  CObjectInformation(const CObjectInformation&) = delete;
  CObjectInformation& operator=(const CObjectInformation&) = delete;
  // Removes the first list entry that is this object.
  virtual ~CObjectInformation();

  virtual const std::string& GetName() const = 0;
  virtual unsigned GetVertexCount() = 0;
  virtual unsigned GetTriangleCount() = 0;
  virtual const float* GetWorldPosition() = 0;
  // Whether the screen point (pixels) hits the object's triangles; distance
  // (when given) receives the hit's distance from the eye, negative for a
  // hit behind it.
  virtual bool Pick(int x, int y, float* distance) = 0;
  virtual bool IsVisible() = 0;

  // Objects whose flag is false are never picked.
  bool m_bPickable = true;
};

class CObjectInformationOverlay {
 public:
  // The six debug-display bits set on the selected object.
  static constexpr unsigned kDebugDisplayBits = 0x3F;
  // HandleInput kinds.
  enum InputKind { kPick = 0, kToggleVisibility = 1 };

  // Empty lists, no camera, no selection; loads "NewFont.fnt" (a failure
  // leaves the text batch without glyphs and is not reported).
  CObjectInformationOverlay();
  CObjectInformationOverlay(const CObjectInformationOverlay&) = delete;
  CObjectInformationOverlay& operator=(const CObjectInformationOverlay&) = delete;
  ~CObjectInformationOverlay();

  // Loads "NewFont.fnt" again; the load result.
  bool InitFonts();

  void Register(CObjectInformation* object);
  // Removes the first entry that is this object; a selected geometry object
  // that goes is dropped from the selection.
  void Unregister(CObjectInformation* object);
  const std::vector<CObjectInformation*>& GetObjects() const { return m_objects; }

  GeomObject* GetSelected() const { return m_selected; }
  // Clears the debug-display bits of the previous selection, selects object
  // (or nothing) and sets them on it.
  void SetSelected(GeomObject* object);

  // Keeps the camera and copies its view and projection; null changes
  // nothing.
  void SetCamera(Camera* camera);
  Camera* GetCamera() const { return m_camera; }

  // kPick: picks at (x, y), cycling through the objects behind one another
  // on repeated picks at one point. kToggleVisibility: inverts the
  // selection's visibility, its geometry descendants following. Other
  // kinds do nothing.
  void HandleInput(int kind, int x, int y);

  int GetCycleIndex() const { return m_cycleIndex; }
  CachedText& GetText() { return m_text; }

 private:
  friend void FormatObjectInformation();

  void Pick(int x, int y);

  BitmapFont m_font;
  CachedText m_text;
  Camera* m_camera = nullptr;
  D3DXMATRIX m_view;
  D3DXMATRIX m_projection;
  std::vector<CObjectInformation*> m_objects;
  int m_cycleIndex = -1;
  int m_lastPickX = 0;
  int m_lastPickY = 0;
  GeomObject* m_selected = nullptr;
};

// The overlay, made on first use; it lives until the program ends.
CObjectInformationOverlay* GetObjectInformationOverlay();

// Writes the description of the selected object into the debug overlay's
// log lines (nothing without a selection).
void FormatObjectInformation();
// "%.2f %.2f %.2f %.2f" of red, green, blue, alpha.
std::string FormatColor4(float r, float g, float b, float a);
// The mesh's vertex layout as text, from its vertex format, the tangent
// stream of its material's technique and its skinning.
std::string VertexFormatToText(Mesh* mesh);
// The layout part of VertexFormatToText, from the format flags alone.
std::string VertexFormatFlagsToText(DWORD fvf);
