// The contract between drawable objects and the scene's render-part list:
// an object hands out its parts, a part carries its sort key and draws
// itself. Also the process-wide render-group table that numbers pooled
// device vertex buffers in the order opaque parts first meet them.
//
// Render thread only.
#pragma once

#include <d3d9.h>

#include <map>

class RenderQueueObjectPart;

class RenderQueueObject {
 public:
  virtual int GetPartCount() = 0;
  virtual RenderQueueObjectPart* GetPart(int index) = 0;

 protected:
  ~RenderQueueObject() = default;
};

class RenderQueueObjectPart {
 public:
  virtual ~RenderQueueObjectPart() = default;
  virtual void Render(IDirect3DDevice9* device) = 0;
  // Recomputes sortGroup and sortDistance for this frame.
  virtual void UpdateSortKey() = 0;

  int GetSortGroup() const { return m_sortGroup; }
  float GetSortDistance() const { return m_sortDistance; }

 protected:
  int m_sortGroup = 0;
  float m_sortDistance = 0.0f;
};

// Pooled vertex-buffer identifier -> render-group number (0, 1, 2 ... in the
// order of first use). Lives for the whole process.
std::map<unsigned, int>& GetRenderGroupTable();
// The group number of a buffer identifier, appending it when new.
int LookupRenderGroup(unsigned bufferId);
