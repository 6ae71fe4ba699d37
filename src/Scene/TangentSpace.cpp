#include "TangentSpace.h"

#include <cmath>
#include <algorithm>
#include <unordered_map>
#include <tuple>

namespace {

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

Vec3 Make(const float* v) { return {v[0], v[1], v[2]}; }
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 Scale(const Vec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(const Vec3& a, const Vec3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(const Vec3& a) { return std::sqrt(Dot(a, a)); }

// v without its component along the unit vector n, normalised; a vector
// along n (or zero) is replaced by some unit vector orthogonal to n.
Vec3 OrthoNormal(const Vec3& v, const Vec3& n) {
  Vec3 r = Sub(v, Scale(n, Dot(v, n)));
  float len = Length(r);
  if (len < 1e-12f || !std::isfinite(len)) {
    const Vec3 axis = std::fabs(n.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    r = Sub(axis, Scale(n, Dot(axis, n)));
    len = Length(r);
  }
  return Scale(r, 1.0f / len);
}

// The frame of one triangle: its face normal, tangent and binormal, each
// scaled by the triangle's area (so that sums weight by area).
struct Frame {
  Vec3 normal, tangent, binormal;
};

Frame TriangleFrame(const TangentVertex& a, const TangentVertex& b, const TangentVertex& c) {
  const Vec3 pa = Make(a.position);
  const Vec3 e1 = Sub(Make(b.position), pa);
  const Vec3 e2 = Sub(Make(c.position), pa);
  Frame f;
  f.normal = Scale(Cross(e1, e2), 0.5f);
  const float area = Length(f.normal);
  const float du1 = b.u - a.u, dv1 = b.v - a.v;
  const float du2 = c.u - a.u, dv2 = c.v - a.v;
  const float det = du1 * dv2 - du2 * dv1;
  if (std::fabs(det) > 1e-20f) {
    const float r = 1.0f / det;
    Vec3 t = Scale(Sub(Scale(e1, dv2), Scale(e2, dv1)), r);
    Vec3 s = Scale(Sub(Scale(e2, du1), Scale(e1, du2)), r);
    const float lt = Length(t), ls = Length(s);
    if (lt > 0 && std::isfinite(lt)) f.tangent = Scale(t, area / lt);
    if (ls > 0 && std::isfinite(ls)) f.binormal = Scale(s, area / ls);
  }
  return f;
}

struct Group {
  Frame sum;
};

// A frame joins a group when no vector of it turns by more than 90 degrees
// from the group's sum (zero vectors agree with anything).
bool Agrees(const Frame& group, const Frame& f) {
  return Dot(group.normal, f.normal) >= 0.0f && Dot(group.tangent, f.tangent) >= 0.0f &&
         Dot(group.binormal, f.binormal) >= 0.0f;
}

void Accumulate(Frame& into, const Frame& f) {
  into.normal = Add(into.normal, f.normal);
  into.tangent = Add(into.tangent, f.tangent);
  into.binormal = Add(into.binormal, f.binormal);
}

void WriteFrame(TangentVertex& v, const Frame& sum) {
  Vec3 n = Make(v.normal);
  const float ln = Length(n);
  n = ln > 1e-12f ? Scale(n, 1.0f / ln) : Vec3{0, 0, 1};
  const Vec3 t = OrthoNormal(sum.tangent, n);
  // A binormal that the uv mapping does not give follows from the tangent.
  const Vec3 b = Length(sum.binormal) > 0 ? OrthoNormal(sum.binormal, n) : Cross(n, t);
  v.tangent[0] = t.x, v.tangent[1] = t.y, v.tangent[2] = t.z;
  v.binormal[0] = b.x, v.binormal[1] = b.y, v.binormal[2] = b.z;
}

uint64_t CopyKey(uint32_t vertex, uint32_t group) { return static_cast<uint64_t>(vertex) << 32 | group; }

}  // namespace

TangentSpaceResult ComputeTangentFrames(std::vector<TangentVertex>& vertices, std::vector<uint32_t>& indices,
                                        std::vector<uint32_t>& mapping, uint32_t maxVertices) {
  TangentSpaceResult result;
  const size_t vertexCount = vertices.size();
  const size_t cornerCount = indices.size() / 3 * 3;
  mapping.resize(vertexCount);
  for (size_t i = 0; i < vertexCount; ++i) mapping[i] = static_cast<uint32_t>(i);

  std::vector<Frame> frames(cornerCount / 3);
  for (size_t t = 0; t < frames.size(); ++t) {
    frames[t] = TriangleFrame(vertices[indices[t * 3]], vertices[indices[t * 3 + 1]], vertices[indices[t * 3 + 2]]);
  }

  // Corners ordered by position (vertices at one position are taken
  // together), each position's corners in list order.
  std::vector<uint32_t> byPosition(cornerCount);
  for (size_t c = 0; c < cornerCount; ++c) byPosition[c] = static_cast<uint32_t>(c);
  auto key = [&](uint32_t c) {
    const float* p = vertices[indices[c]].position;
    return std::make_tuple(p[0], p[1], p[2]);
  };
  std::stable_sort(byPosition.begin(), byPosition.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });

  // Each corner's group: the groups are numbered over the whole mesh.
  std::vector<uint32_t> groupOf(cornerCount, 0);
  std::vector<Group> groups;
  for (size_t begin = 0; begin < cornerCount;) {
    size_t end = begin + 1;
    while (end < cornerCount && key(byPosition[end]) == key(byPosition[begin])) ++end;
    const size_t first = groups.size();
    for (size_t k = begin; k < end; ++k) {
      const uint32_t c = byPosition[k];
      const Frame& f = frames[c / 3];
      size_t g = first;
      while (g < groups.size() && !Agrees(groups[g].sum, f)) ++g;
      if (g == groups.size()) groups.push_back({});
      Accumulate(groups[g].sum, f);
      groupOf[c] = static_cast<uint32_t>(g);
    }
    begin = end;
  }

  // Output vertex of each (input vertex, group): the first keeps the vertex.
  std::vector<int64_t> firstGroup(vertexCount, -1);
  std::unordered_map<uint64_t, uint32_t> copies;  // (vertex << 32 | group) -> copy
  size_t splits = 0;
  for (size_t c = 0; c < cornerCount; ++c) {
    const uint32_t v = indices[c];
    if (firstGroup[v] < 0) {
      firstGroup[v] = groupOf[c];
    } else if (static_cast<uint32_t>(firstGroup[v]) != groupOf[c] && copies.emplace(CopyKey(v, groupOf[c]), 0).second) {
      ++splits;
    }
  }

  if (vertexCount + splits > maxVertices) {
    // Per-vertex frames: the sum of every triangle at the vertex.
    result.splitSkipped = true;
    std::vector<Frame> sums(vertexCount);
    for (size_t c = 0; c < cornerCount; ++c) Accumulate(sums[indices[c]], frames[c / 3]);
    for (size_t v = 0; v < vertexCount; ++v) WriteFrame(vertices[v], sums[v]);
    return result;
  }

  for (size_t c = 0; c < cornerCount; ++c) {
    const uint32_t v = indices[c];
    if (static_cast<uint32_t>(firstGroup[v]) == groupOf[c]) continue;
    uint32_t& copy = copies[CopyKey(v, groupOf[c])];
    if (copy == 0) {
      copy = static_cast<uint32_t>(vertices.size());
      vertices.push_back(vertices[v]);
      mapping.push_back(v);
    }
    indices[c] = copy;
  }
  result.splitCount = static_cast<uint32_t>(splits);

  // Vertices no triangle uses keep a frame made from their normal alone.
  std::vector<int64_t> groupOfVertex(vertices.size(), -1);
  for (size_t c = 0; c < cornerCount; ++c) groupOfVertex[indices[c]] = groupOf[c];
  for (size_t v = 0; v < vertices.size(); ++v) {
    WriteFrame(vertices[v], groupOfVertex[v] >= 0 ? groups[groupOfVertex[v]].sum : Frame{});
  }
  return result;
}
