// A small software renderer for the preview still: perspective-correct,
// depth-buffered triangles lit per pixel by the scene's point lights with
// the fixed-function attenuation, textures sampled bilinearly; the glowing
// materials (flames, halo) are added on top without writing depth. A share
// of the flame cards is shown, as the fire shows them at any moment.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "SceneModel.h"

namespace content {

namespace {

// A light's world position is taken once, when the rasterizer is built, along with its colour, its
// range and three attenuation coefficients.
struct Light {
  V3 position;
  Color diffuse;
  float range, a0, a1, a2;
};

// view drives clipping and projection, while world and normal are carried along for per-pixel
// lighting.
struct ClipVertex {
  V3 view;      // camera space: x right, y up, z forward
  V3 world, normal;
  float u, v;
};

class Rasterizer {
 public:
  Rasterizer(const SceneModel& scene, const CameraDef& camera, int width, int height)
      : m_Scene(scene), m_nWidth(width), m_nHeight(height), m_Color(width, height, Color{0, 0, 0, 1}),
        m_Depth(static_cast<size_t>(width) * height, std::numeric_limits<float>::max()) {
    // The camera looks along its local -Z: negate the third row before inverting.
    M4 w = camera.world;
    for (int j = 0; j < 3; ++j) w.m[2][j] = -w.m[2][j];
    m_View = RigidInverse(w);
    // yScale is cot(fovY / 2), and xScale divides it by the aspect so pixels stay square; 54
    // degrees gives about 1.96, and a 4:3 target gives an xScale of about 1.47.
    m_fYScale = 1 / std::tan(camera.fovY / 2);
    m_fXScale = m_fYScale / (static_cast<float>(width) / height);
    m_fNear = camera.zNear;
    for (const auto& l : scene.lights)
      m_Lights.push_back({Origin(scene.World(l.name)), l.diffuse, l.range, l.attenConst, l.attenLinear, l.attenQuad});
  }

  void Draw(const Mesh& mesh, const M4& world, bool additive) {
    const MaterialDef* material = m_Scene.FindMaterial(mesh.material);
    // Draw is called in both passes, and only meshes whose material matches the pass's additive
    // flag are drawn; a mesh with an unknown material is skipped.
    if (!material || material->additive != additive) return;
    m_pMaterial = material;
    m_pTexture = nullptr;
    // Only the first diffuse-type map with textures is used, and only its first texture; without
    // one, pixels are lit untextured white.
    for (const auto& map : material->maps)
      if ((map.type == "Diffuse" || map.type == "DiffuseAlpha") && !map.textures.empty()) {
        const TextureDef* t = m_Scene.FindTexture(map.textures.front());
        if (t) m_pTexture = &t->image;
        break;
      }
    std::vector<ClipVertex> verts;
    for (const auto& v : mesh.vertices) {
      ClipVertex c;
      c.world = TransformPoint(v.p, world);
      c.normal = Normalize(TransformVector(v.n, world));
      c.view = TransformPoint(c.world, m_View);
      c.u = v.u, c.v = v.v;
      verts.push_back(c);
    }
    // Vertices are transformed once and then indexed three at a time; leftover indices that do not
    // make a whole triangle are ignored.
    for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3)
      Triangle(verts[mesh.indices[i]], verts[mesh.indices[i + 1]], verts[mesh.indices[i + 2]], additive);
  }

  const Image& Result() const { return m_Color; }

 private:
  // Interpolating linearly in view space is exact here because clipping happens before the
  // perspective divide.
  static ClipVertex Mix(const ClipVertex& a, const ClipVertex& b, float t) {
    return {a.view + (b.view - a.view) * t, a.world + (b.world - a.world) * t, a.normal + (b.normal - a.normal) * t,
            a.u + (b.u - a.u) * t, a.v + (b.v - a.v) * t};
  }

  void Triangle(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c, bool additive) {
    // Clip against the near plane, giving up to two triangles.
    std::vector<ClipVertex> in{a, b, c}, out;
    // Each edge keeps its start when that point is in front of the near plane and adds the
    // crossing point when the edge crosses it; with near 10, p.z 5 and q.z 25, t is 0.25.
    for (size_t i = 0; i < 3; ++i) {
      const ClipVertex& p = in[i];
      const ClipVertex& q = in[(i + 1) % 3];
      const bool pin = p.view.z >= m_fNear, qin = q.view.z >= m_fNear;
      if (pin) out.push_back(p);
      if (pin != qin) out.push_back(Mix(p, q, (m_fNear - p.view.z) / (q.view.z - p.view.z)));
    }
    // The clipped polygon is fanned from its first vertex: 3 points give one triangle, 4 give two,
    // and fewer give none.
    for (size_t i = 1; i + 1 < out.size(); ++i) Raster(out[0], out[i], out[i + 1], additive);
  }

  void Raster(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c, bool additive) {
    const ClipVertex* v[3] = {&a, &b, &c};
    float sx[3], sy[3], iz[3];
    for (int i = 0; i < 3; ++i) {
      // 1/z is kept for perspective-correct interpolation; x maps -1..1 to 0..width, and y is
      // flipped so row 0 is at the top.
      iz[i] = 1 / v[i]->view.z;
      sx[i] = (v[i]->view.x * m_fXScale * iz[i] * 0.5f + 0.5f) * m_nWidth;
      sy[i] = (0.5f - v[i]->view.y * m_fYScale * iz[i] * 0.5f) * m_nHeight;
    }
    // This is twice the signed screen area; near-zero triangles are dropped before it is used as a
    // divisor.
    const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
    if (std::fabs(area) < 1e-6f) return;
    // Screen y runs down: a clockwise front face has a positive area here.
    const bool front = area > 0;
    if (!front && !m_pMaterial->twoSided) return;
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({sx[0], sx[1], sx[2]}))));
    const int x1 = std::min(m_nWidth - 1, static_cast<int>(std::ceil(std::max({sx[0], sx[1], sx[2]}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({sy[0], sy[1], sy[2]}))));
    const int y1 = std::min(m_nHeight - 1, static_cast<int>(std::ceil(std::max({sy[0], sy[1], sy[2]}))));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const float px = x + 0.5f, py = y + 0.5f;
        float w[3];
        // Edge functions divided by the signed area give barycentric weights at pixel centres for
        // either winding, and a pixel with any negative weight lies outside the triangle.
        w[0] = ((sx[1] - px) * (sy[2] - py) - (sx[2] - px) * (sy[1] - py)) / area;
        w[1] = ((sx[2] - px) * (sy[0] - py) - (sx[0] - px) * (sy[2] - py)) / area;
        w[2] = 1 - w[0] - w[1];
        if (w[0] < 0 || w[1] < 0 || w[2] < 0) continue;
        // 1/z varies linearly across the screen, while z does not, so 1/z is interpolated and then
        // inverted.
        const float invz = w[0] * iz[0] + w[1] * iz[1] + w[2] * iz[2];
        const float z = 1 / invz;
        float& depth = m_Depth[static_cast<size_t>(y) * m_nWidth + x];
        // Additive pixels are tested against depth but never write it, because only the opaque
        // branch stores z.
        if (z >= depth) continue;
        float p[3];
        // Weighting each vertex by w/z and renormalising by z makes the weights sum to 1 in view
        // space, so texture coordinates do not swim.
        for (int i = 0; i < 3; ++i) p[i] = w[i] * iz[i] * z;  // perspective-correct weights
        const float u = p[0] * a.u + p[1] * b.u + p[2] * c.u, tv = p[0] * a.v + p[1] * b.v + p[2] * c.v;
        Color tex = m_pTexture ? m_pTexture->Sample(u, tv) : Color{1, 1, 1, 1};
        Color& dst = m_Color.At(x, y);
        if (additive) {
          // Brightness serves as alpha, so black texels add nothing; texel (0.9, 0.6, 0.3) has
          // alpha 0.6 and adds (0.54, 0.36, 0.18).
          const float alpha = (tex.r + tex.g + tex.b) / 3;
          dst = dst + tex * alpha;
          continue;
        }
        depth = z;
        const V3 world = a.world * p[0] + b.world * p[1] + c.world * p[2];
        V3 n = Normalize(a.normal * p[0] + b.normal * p[1] + c.normal * p[2]);
        // The normal of a visible back face is flipped so that two-sided materials are lit from
        // the viewer's side.
        if (!front) n = n * -1;
        dst = tex * Lit(world, n);
      }
  }

  Color Lit(V3 p, V3 n) const {
    const MaterialDef& m = *m_pMaterial;
    // Colour is emissive plus scene ambient times material ambient, and each light then adds
    // diffuse only; specular is not used.
    Color c = m.emissive + m_Scene.ambient * m.ambient;
    for (const auto& l : m_Lights) {
      const V3 d = l.position - p;
      const float dist = Length(d);
      if (dist > l.range) continue;
      const float ndotl = Dot(n, d * (1 / dist));
      if (ndotl <= 0) continue;
      // This is 1/(a0 + a1 d + a2 d^2); with 0.36, 1e-5 and 5e-7 at d = 1000, it is 1/0.87, about
      // 1.15.
      const float atten = 1 / (l.a0 + l.a1 * dist + l.a2 * dist * dist);
      c = c + l.diffuse * m.diffuse * (ndotl * atten);
    }
    c.a = 1;
    return c;
  }

  const SceneModel& m_Scene;
  int m_nWidth, m_nHeight;
  Image m_Color;
  std::vector<float> m_Depth;
  M4 m_View;
  float m_fXScale = 1, m_fYScale = 1, m_fNear = 10;
  std::vector<Light> m_Lights;
  const MaterialDef* m_pMaterial = nullptr;
  const Image* m_pTexture = nullptr;
};

bool ShownFlame(const std::string& name) {
  // About as many flames as burn at once: every third big and small card.
  if (name.rfind("Flamebig", 0) == 0 || name.rfind("Flamesmall", 0) == 0) {
    // The last two characters are read as the card number, so Flamebig12 is shown and Flamebig13
    // is not.
    const int n = std::atoi(name.c_str() + name.size() - 2);
    return n % 3 == 0;
  }
  return name == "Halo01" || name == "Candle_flame01";
}

}  // namespace

Image RenderPreview(const SceneModel& scene, const std::string& cameraName, int width, int height, int supersample) {
  const CameraDef* camera = nullptr;
  for (const auto& c : scene.cameras)
    if (c.name == cameraName) camera = &c;
  // An unknown camera returns Image(width, height) without drawing anything.
  if (!camera) return Image(width, height);
  CameraDef view = *camera;
  view.aspect = static_cast<float>(width) / height;
  // The scene is rendered at supersample times the size and then resized down; 640 x 480 at 2
  // renders 1280 x 960.
  Rasterizer r(scene, view, width * supersample, height * supersample);
  // Pass 0 draws opaque materials and fills depth; pass 1 draws only the chosen glowing objects,
  // whose additive pixels are depth-tested against pass 0's result.
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& o : scene.objects) {
      if (o.frames.empty()) continue;
      // Objects hidden from the preview, such as the glow carriers and the haze sheet, are skipped
      // unless they are among the chosen flames.
      if (o.previewHidden && !ShownFlame(o.name)) continue;
      if (pass == 1 && !ShownFlame(o.name)) continue;
      const M4 world = scene.World(o.name);
      // Only the first mesh frame is drawn, so animated objects appear in their first pose.
      for (const auto& mesh : o.frames.front().second) r.Draw(mesh, world, pass == 1);
    }
  return r.Result().Resized(width, height);
}

}  // namespace content
