// Tangent frames for bump-mapped meshes.
//
// Each vertex gets a tangent (the direction of growing u) and a binormal
// (growing v), both made orthogonal to the vertex normal, which is kept as
// given. The triangles around one position (vertices at equal positions are
// taken together, so existing seams are smoothed over) are gathered into
// groups whose frames agree: a triangle joins the first group whose summed
// normal, tangent and binormal each make an angle of at most 90 degrees
// (cosine >= 0) with its own; its frame adds to the group weighted by its
// area. A vertex used by triangles of several groups is split: the first
// group keeps the vertex, every further group gets a copy, appended at the
// end. The index list is rewritten for the copies, and the mapping gives for
// every output vertex the input vertex it came from (identity for the first
// ones).
//
// When the splits would take the vertex count above the limit, no vertex is
// split: every vertex takes the area-weighted average of its triangles.
#pragma once

#include <cstdint>
#include <vector>

struct TangentVertex {
  float position[3];
  float normal[3];
  float u, v;
  float tangent[3];
  float binormal[3];
  float last;
};
static_assert(sizeof(TangentVertex) == 60);

struct TangentSpaceResult {
  bool splitSkipped = false;  // the limit was reached: per-vertex frames
  uint32_t splitCount = 0;    // vertices appended
};

// vertices, indices (a triangle list, every entry below vertices.size()) and
// mapping (cleared and refilled) are rewritten in place.
TangentSpaceResult ComputeTangentFrames(std::vector<TangentVertex>& vertices, std::vector<uint32_t>& indices,
                                        std::vector<uint32_t>& mapping, uint32_t maxVertices);
