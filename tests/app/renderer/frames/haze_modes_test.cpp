// The heat haze at the display modes a user has, from 1024 x 768 to
// 2560 x 1440: below 1280 pixels wide the haze's capture of the fire bed has
// the screen's size and shares its depth, from 1280 on it is 1280 x 960 and
// draws with a depth surface of its own. Either way the same moment drawn
// with the haze off and on differs only by the shimmer: the fire bed keeps
// its depth order (no flame behind a log drawn over it), and no pixel of the
// back stone samples the capture's empty black beyond the stone's edges.
#include <gtest/gtest.h>

#include <d3d9.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Camera.h"
#include "GeomObject.h"
#include "Mesh.h"
#include "Scene.h"
#include "Utils/Timer.h"
#include "product_frame_harness.h"

namespace hazemodes {
namespace {

using namespace productframe;

constexpr int kTile = 16;

int Brightness(D3DCOLOR c) { return static_cast<int>(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)); }

int ChannelDistance(D3DCOLOR a, D3DCOLOR b) {
  int d = 0;
  for (int shift = 0; shift < 24; shift += 8)
    d += std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
  return d;
}

// Screen position of a world point under the scene camera, in pixels.
struct ScreenPoint {
  float x, y;
  bool in_front;
};
ScreenPoint Project(const D3DXMATRIX& viewProjection, const D3DXVECTOR3& p, UINT width, UINT height) {
  D3DXVECTOR4 c;
  D3DXVec3Transform(&c, &p, &viewProjection);
  if (c.w <= 0.0f) return {0, 0, false};
  return {(c.x / c.w + 1.0f) * 0.5f * static_cast<float>(width), (1.0f - c.y / c.w) * 0.5f * static_cast<float>(height),
          true};
}

// The world positions of an object's first mesh's vertices.
std::vector<D3DXVECTOR3> WorldVertices(GeomObject& object) {
  std::vector<D3DXVECTOR3> out;
  Mesh* mesh = object.GetMeshCount() > 0 ? object.GetMesh(0) : nullptr;
  if (!mesh) return out;
  out.resize(mesh->GetVertexCount());
  mesh->CopyVertices(out.data(), static_cast<uint32_t>(out.size() * sizeof(D3DXVECTOR3)), D3DFVF_XYZ);
  for (D3DXVECTOR3& p : out) D3DXVec3TransformCoord(&p, &p, &object.GetWorldMatrix());
  return out;
}

struct Mode {
  UINT width, height;
};

TEST(HazeAtEveryMode, TheFireBedKeepsItsDepthOrderAndTheBackStoneItsEdges) {
  const Mode modes[] = {{1024, 768}, {1280, 720}, {1366, 768}, {1920, 1080}, {2560, 1440}};
  for (const Mode& mode : modes) {
#if defined(BQ_SANITIZE) || defined(BQ_TSAN)
    // Unoptimised and checked, the large modes take minutes; the sanitizer
    // build draws the two kinds of capture (shared depth, own depth).
    if (mode.width != 1024 && mode.width != 1280) continue;
#endif
    const std::string name = std::to_string(mode.width) + " x " + std::to_string(mode.height);
    SCOPED_TRACE(name);
    HeadlessRoom room(mode.width, mode.height);
    ASSERT_TRUE(room.ok());
    FrameApp* app = room.Load(kTiers[2]);  // shaders and haze on
    ASSERT_NE(app, nullptr);
    for (int i = 0; i < 3; ++i) app->DrawFrame();
    const Frame haze = room.Read();
    GetGlobalTimer()->SetSpeed(0.0f);  // the same moment
    app->Settings()["EnableAirRefraction"] = 0;
    app->DrawFrame();
    GetGlobalTimer()->SetSpeed(0.04f);
    const Frame plain = room.Read();
    ASSERT_FALSE(haze.empty());
    ASSERT_EQ(plain.pixels.size(), haze.pixels.size());

    Camera* camera = app->GetScene()->FindCamera("Camera01");
    ASSERT_NE(camera, nullptr);
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, &camera->GetViewMatrix(), &camera->GetProjectionMatrix());

    // The tiles the logs cover: those holding a vertex of a log.
    const int tilesX = static_cast<int>(mode.width) / kTile, tilesY = static_cast<int>(mode.height) / kTile;
    std::vector<char> logTile(static_cast<size_t>(tilesX) * tilesY, 0);
    int logTiles = 0;
    for (const char* log : {"Poleno01", "Poleno02", "Poleno03"}) {
      GeomObject* object = app->GetScene()->FindGeomObject(log);
      ASSERT_NE(object, nullptr) << log;
      for (const D3DXVECTOR3& p : WorldVertices(*object)) {
        const ScreenPoint s = Project(viewProjection, p, mode.width, mode.height);
        const int tx = static_cast<int>(s.x) / kTile, ty = static_cast<int>(s.y) / kTile;
        if (!s.in_front || s.x < 0 || s.y < 0 || tx >= tilesX || ty >= tilesY) continue;
        char& mark = logTile[static_cast<size_t>(ty) * tilesX + tx];
        if (!mark) ++logTiles;
        mark = 1;
      }
    }
    ASSERT_GT(logTiles, 4) << "the logs are not on the screen";

    // A tile changes wholesale when most of its pixels differ by far more
    // than the shimmer's shift of a few pixels makes them differ.
    int changed = 0, changedLogs = 0;
    for (int ty = 0; ty < tilesY; ++ty)
      for (int tx = 0; tx < tilesX; ++tx) {
        int off = 0;
        for (int y = ty * kTile; y < (ty + 1) * kTile; ++y)
          for (int x = tx * kTile; x < (tx + 1) * kTile; ++x)
            if (ChannelDistance(plain.at(x, y), haze.at(x, y)) > 90) ++off;
        if (off * 2 <= kTile * kTile) continue;
        ++changed;
        if (logTile[static_cast<size_t>(ty) * tilesX + tx]) ++changedLogs;
      }
    EXPECT_EQ(changedLogs, 0) << "tiles of the logs changed wholesale under the haze (of " << logTiles << ")";
    EXPECT_LE(changed, 2) << "tiles changed wholesale under the haze";

    // The back stone's inner edges: along each side wall, where the stone
    // meets it, the haze frame is no darker than the plain one by much (the
    // capture's black would show as a dark seam of dots).
    GeomObject* stone = app->GetScene()->FindGeomObject("Stonesplaneback01");
    ASSERT_NE(stone, nullptr);
    D3DXVECTOR3 hi;
    stone->GetWorldBoundsMax(&hi, false);
    int darkDots = 0, seamPixels = 0;
    for (float side : {-400.0f, 400.0f}) {
      for (float z = 300.0f; z <= 700.0f; z += 2.0f) {
        const ScreenPoint s = Project(viewProjection, D3DXVECTOR3(side, hi.y, z), mode.width, mode.height);
        ASSERT_TRUE(s.in_front);
        // A few pixels into the stone from the corner.
        const int inward = side < 0 ? 1 : -1;
        for (int k = 1; k <= 4; ++k) {
          const int x = static_cast<int>(s.x) + inward * k, y = static_cast<int>(s.y);
          if (x < 0 || y < 0 || x >= static_cast<int>(mode.width) || y >= static_cast<int>(mode.height)) continue;
          ++seamPixels;
          if (Brightness(haze.at(x, y)) * 2 < Brightness(plain.at(x, y)) && Brightness(plain.at(x, y)) > 45)
            ++darkDots;
        }
      }
    }
    ASSERT_GT(seamPixels, 100);
    // (About 1 % darken by the shimmer itself; the seam darkened about 6 %.)
    EXPECT_LE(darkDots, seamPixels / 40) << "dark dots along the back stone's edges (" << seamPixels << " looked at)";
  }
}

}  // namespace
}  // namespace hazemodes
