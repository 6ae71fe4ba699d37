// The debug overlay: a process-wide scratch pad on which any code leaves
// debug drawings for the current frame.
//
//   ColorVertex, ScreenColorVertex   the two vertex layouts
//   SimpleMesh                       a growing list of vertices and indices
//                                    drawn in one call from managed buffers
//   CDebugInfo                       3-D lines and triangles, 2-D lines,
//                                    shapes, texts, 3-D labels, console,
//                                    graphs, log lines; Render and Clear
//   GetDebugInfo, PeekDebugInfo, ReleaseDebugInfo, DrawDebugOverlay
//
// Everything is collected in memory and drawn by Render; Clear empties the
// per-frame collections. The frame loop calls DrawDebugOverlay once per
// frame, after the scene and before the other overlays, so that what a frame
// adds is shown once and memory stays bounded. Text added with the immediate
// flag is drawn at once instead.
//
// Main thread only; nothing here locks.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Graphics/BitmapFont.h"
#include "Graphics/BufferManager.h"
#include "Graphics/CachedText.h"
#include "Utils/Timer.h"

// A world-space point with a packed colour.
struct ColorVertex {
  float x, y, z;
  D3DCOLOR color;
  static constexpr DWORD kFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE;
};
static_assert(sizeof(ColorVertex) == 16);

// A pre-transformed point in screen pixels (z 0, rhw 1) with a packed colour.
struct ScreenColorVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  static constexpr DWORD kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
};
static_assert(sizeof(ScreenColorVertex) == 20);

// Vertices and 32-bit indices drawn as one primitive list. The device
// buffers grow to 1.2 times the need and are reused, never shrunk, so
// steady drawing allocates nothing new.
template <class TVertex, D3DPRIMITIVETYPE Primitive>
class SimpleMesh {
 public:
  // The new vertex's index.
  uint32_t AddVertex(const TVertex& vertex);
  void AddIndex(uint32_t index) { m_Indices.push_back(index); }
  // Empties both lists; the buffers are kept.
  void Clear();
  // Grows the buffers to hold n vertices and m indices (x 1.2 when they
  // have to grow; also remade when the buffer managers were replaced).
  void Reserve(uint32_t vertices, uint32_t indices);
  // Reserve for the lists, then copies them into the buffers.
  void Upload();
  // Nothing without a vertex, an index or a device; otherwise one draw call.
  void Draw();

  const std::vector<TVertex>& GetVertices() const { return m_Vertices; }
  const std::vector<uint32_t>& GetIndices() const { return m_Indices; }
  uint32_t GetVertexCapacity() const { return m_nVertexCapacity; }
  uint32_t GetIndexCapacity() const { return m_nIndexCapacity; }

 private:
  std::vector<TVertex> m_Vertices;
  std::vector<uint32_t> m_Indices;
  std::shared_ptr<CManagedBuffer<IDirect3DVertexBuffer9>> m_pVertexBuffer;
  std::shared_ptr<CManagedBuffer<IDirect3DIndexBuffer9>> m_pIndexBuffer;
  uint32_t m_nVertexCapacity = 0;
  uint32_t m_nIndexCapacity = 0;
};

using LineMesh = SimpleMesh<ColorVertex, D3DPT_LINELIST>;
using ScreenLineMesh = SimpleMesh<ScreenColorVertex, D3DPT_LINELIST>;
using TriangleMesh = SimpleMesh<ColorVertex, D3DPT_TRIANGLELIST>;

extern template class SimpleMesh<ColorVertex, D3DPT_LINELIST>;
extern template class SimpleMesh<ScreenColorVertex, D3DPT_LINELIST>;
extern template class SimpleMesh<ColorVertex, D3DPT_TRIANGLELIST>;

class CDebugInfo {
 public:
  struct Label3D {
    D3DXVECTOR3 position;
    std::string text;
    D3DXCOLOR color;
    float scale;
  };
  struct ConsoleMessage {
    float remaining;  // seconds
    std::string text;
  };

  // Loads "SmallFont.fnt", else "NewFont.fnt", from the current folder.
  // The console ages on a local timer of speed 1 over clock.
  explicit CDebugInfo(CTimer* clock = GetGlobalTimer());
  // Loads the font from fontFile only (tests, tools).
  CDebugInfo(const char* fontFile, CTimer* clock);
  ~CDebugInfo();
  CDebugInfo(const CDebugInfo&) = delete;
  CDebugInfo& operator=(const CDebugInfo&) = delete;

  // ---- primitives
  void AddLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXCOLOR& color);
  void AddLine2D(const D3DXVECTOR2& from, const D3DXVECTOR2& to, const D3DXCOLOR& color);
  void AddTriangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c, const D3DXCOLOR& color);

  // ---- shapes (made of AddLine, the arrow of AddTriangle)
  void AddBox(const D3DXVECTOR3& centre, const D3DXVECTOR3& size, const D3DXMATRIX& rotation,
              const D3DXCOLOR& color);
  // The other argument order some callers use.
  void AddBox(const D3DXVECTOR3& centre, const D3DXVECTOR3& size, const D3DXCOLOR& color,
              const D3DXMATRIX& rotation) {
    AddBox(centre, size, rotation, color);
  }
  // Edges 0-1, 1-2, 2-3, 3-0, 4-5, 5-6, 6-7, 7-4, 4-0, 5-1, 6-2, 7-3.
  void AddBoxFromCorners(const D3DXVECTOR3 corners[8], const D3DXCOLOR& color);
  void AddAxisBox(const D3DXVECTOR3& centre, float sizeX, float sizeY, float sizeZ, const D3DXCOLOR& color);
  void AddDiamond(const D3DXVECTOR3& centre, float size, const D3DXCOLOR& color);
  void AddGrid(const D3DXVECTOR3& centre, float width, float height, int32_t columns, int32_t rows,
               const D3DXCOLOR& color);
  void AddCircle(const D3DXVECTOR3& centre, const D3DXVECTOR3& axis, float radius, const D3DXCOLOR& color);
  void AddSphere(const D3DXVECTOR3& centre, float radius, const D3DXCOLOR& color);
  void AddCone(const D3DXVECTOR3& baseCentre, const D3DXVECTOR3& direction, float length, float radius,
               const D3DXCOLOR& color);
  void AddCylinder(const D3DXVECTOR3& base, const D3DXVECTOR3& axis, float length, bool baseSpokes,
                   bool topSpokes, const D3DXCOLOR& color, float startAngle);
  // Six alpha-blended triangles: a head of two crossed triangles at `to`
  // and a shaft of two crossed quads.
  void AddArrow(const D3DXVECTOR3& from, const D3DXVECTOR3& to, float unused, const D3DXCOLOR& color);
  void AddArrow(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXCOLOR& color) {
    AddArrow(from, to, 0.0f, color);
  }

  // ---- texts
  // Without immediate: queued for Render at scale 1. With it: drawn now,
  // alone, whatever the frame is doing.
  void AddText(uint32_t x, uint32_t y, std::string_view text, const D3DXCOLOR& color, bool unused = false,
               bool immediate = false);
  void AddAlignedText(uint32_t x, uint32_t y, float alignX, float alignY, std::string_view text,
                      const D3DXCOLOR& color, bool unused = false, bool immediate = false);
  void AddScaledText(uint32_t x, uint32_t y, float alignX, float alignY, std::string_view text,
                     const D3DXCOLOR& color, bool unused = false, bool immediate = false) {
    AddAlignedText(x, y, alignX, alignY, text, color, unused, immediate);
  }
  int32_t GetTextWidth(std::string_view text) const;
  int32_t GetLineHeight() const { return m_Font.GetLineHeight(); }
  void AddLabel3D(const D3DXVECTOR3& position, std::string_view text, const D3DXCOLOR& color, float scale);

  // ---- graphs
  void AddGraphValue(const std::string& name, float value);
  // The name at (x + 1, y + 1), one bar per history value (newest at the
  // right), the outline of (x, y) - (x + width, y + height).
  void DrawGraph(int32_t x, int32_t y, int32_t width, int32_t height, const std::string& name, float scale,
                 const D3DXCOLOR& barColor, const D3DXCOLOR& frameColor);

  // ---- console and log lines
  void SetConsole(int32_t x, int32_t y, int32_t lineHeight);
  void SetConsolePlacement(int32_t x, int32_t y, int32_t lineHeight) { SetConsole(x, y, lineHeight); }
  // The tuning callback's form: floats truncated toward zero.
  void SetConsoleFromTuning(float x, float y, float lineHeight);
  void AddConsoleMessage(float seconds, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void AddLogLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void RepeatLogLine();

  // ---- the frame
  void Render();
  void Clear();
  // Render, then Clear: what the frame loop calls once per frame.
  void RenderAndClear();

  // ---- inspection
  const LineMesh& GetLines() const { return m_Lines; }
  const ScreenLineMesh& GetScreenLines() const { return m_ScreenLines; }
  const TriangleMesh& GetTriangles() const { return m_Triangles; }
  const CachedText& GetTextBatch() const { return m_TextBatch; }
  const std::list<Label3D>& GetLabels() const { return m_Labels; }
  const std::map<std::string, std::vector<float>>& GetGraphs() const { return m_Graphs; }
  const std::list<ConsoleMessage>& GetConsoleMessages() const { return m_ConsoleMessages; }
  const std::vector<std::string>& GetLogLines() const { return m_LogLines; }
  int32_t GetConsoleCursorY() const { return m_nCursorY; }
  int32_t GetConsoleMaxWidth() const { return m_nMaxWidth; }
  bool HasFont() const { return m_bFontLoaded; }

 private:
  void Init();
  void RenderConsole();
  void RenderLabels();

  LineMesh m_Lines;
  ScreenLineMesh m_ScreenLines;
  TriangleMesh m_Triangles;
  BitmapFont m_Font;
  bool m_bFontLoaded = false;
  CachedText m_TextBatch;
  CachedText m_ImmediateBatch;
  CachedText m_LabelBatch;
  std::list<Label3D> m_Labels;
  std::map<std::string, std::vector<float>> m_Graphs;
  int32_t m_nConsoleX = 0;
  int32_t m_nConsoleY = 0;
  int32_t m_nMaxWidth = 0;
  int32_t m_nLineHeight = 0;
  int32_t m_nCursorY = 0;
  std::vector<std::string> m_LogLines;
  char m_LogBuffer[2048] = {};
  std::list<ConsoleMessage> m_ConsoleMessages;
  CLocalTimer m_Timer;
};

// The process-wide overlay, created on first call (needs the state cache's
// device for its font) and destroyed at exit unless released before.
CDebugInfo* GetDebugInfo();
// The overlay when it exists, else null; never creates it.
CDebugInfo* PeekDebugInfo();
// Destroys the overlay (before the device goes); the next GetDebugInfo makes
// a new one.
void ReleaseDebugInfo();
// The frame loop's call, after the scene and before the other overlays:
// draws and clears the overlay when it exists.
void DrawDebugOverlay();
