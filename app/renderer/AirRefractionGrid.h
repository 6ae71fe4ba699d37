// AirRefractionGrid: the heat haze above the fire. A flat horizontal sheet
// of a x b vertices whose texture coordinates are each vertex's own screen
// position, pushed about by moving 3-D Perlin noise; drawn with the capture
// of the fire bed, it makes the fire look seen through hot air. A shape mesh
// sets how strongly each vertex moves (the lower the shape, the stronger).
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "BufferManager.h"

class Camera;
class DeviceStateManager;
class Mesh;
class Object;

class AirRefractionGrid {
 public:
  // Builds the sheet between the world positions of the two corner objects
  // (at the first one's height), weighted by the shape mesh (a regular grid
  // of 91 x 71 vertices).
  AirRefractionGrid(DeviceStateManager* stateManager, uint16_t a, uint16_t b, Object* corner1, Object* corner2,
                    const Mesh* shape);
  ~AirRefractionGrid();
  AirRefractionGrid(const AirRefractionGrid&) = delete;
  AirRefractionGrid& operator=(const AirRefractionGrid&) = delete;

  // The same as the constructor, for owners that hold the grid by pointer.
  static std::unique_ptr<AirRefractionGrid> Build(DeviceStateManager* stateManager, uint16_t a, uint16_t b,
                                                  Object* corner1, Object* corner2, const Mesh* shape);

  bool IsReady() const { return m_pVertices && m_pIndices; }
  // Advances the time and rewrites the texture coordinates.
  void Update(float dt, float scale, float frequency, float amplitude, float moveSpeed);
  // Draws the sheet with the texture into the current target.
  void Draw(IDirect3DTexture9* texture);

  void SetCamera(Camera* camera) { m_pCamera = camera; }
  uint32_t GetVertexCount() const { return m_nVertexCount; }
  uint32_t GetIndexCount() const { return m_nIndexCount; }
  float GetWeight(int column, int row) const { return m_Weights[column][row]; }
  // u and v of vertex (column, row), 0 without a vertex buffer.
  D3DXVECTOR2 GetTexCoord(int column, int row);

 private:
  DeviceStateManager* m_pStateManager;
  uint32_t m_nVertexCount;
  uint32_t m_nIndexCount;
  uint16_t m_nA, m_nB;
  float m_fHeight = 0.0f;
  float m_fStepX = 0.0f, m_fStepZ = 0.0f;
  std::shared_ptr<CManagedBuffer<IDirect3DVertexBuffer9>> m_pVertices;
  std::shared_ptr<CManagedBuffer<IDirect3DIndexBuffer9>> m_pIndices;
  std::vector<std::vector<float>> m_Weights;             // [column][row], -1 .. 0
  std::vector<std::vector<D3DXVECTOR3>> m_Positions;     // [column][row]
  float m_fTime = 0.0f;
  Camera* m_pCamera = nullptr;
  // Per vertex in buffer order (row by row): where its place lands in the
  // capture without noise, for the view-projection in m_Projected (kept
  // while the camera holds still).
  std::vector<D3DXVECTOR2> m_ScreenPlaces;
  D3DXMATRIX m_Projected;
  bool m_bScreenPlacesValid = false;
};
