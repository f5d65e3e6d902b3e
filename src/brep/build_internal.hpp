#pragma once
// The phases of build::from_plc and the working state they share within one call.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brep/build.hpp"

namespace tolvex::brep::build {

// The sides of the complex's triangles: every unordered vertex pair (smaller id first) that
// is a side of some triangle, in ascending key order, with the triangles on it ascending.
// Sides with equal ends (triangles with a repeated corner) are left out.
class SideMap {
 public:
  explicit SideMap(const geom::TaggedPlc& plc);

  static std::uint64_t key(std::uint32_t a, std::uint32_t b) {
    return a < b ? (std::uint64_t{a} << 32) | b : (std::uint64_t{b} << 32) | a;
  }
  std::size_t size() const { return keys_.size(); }
  std::uint64_t key_of(std::size_t side) const { return keys_[side]; }
  std::array<std::uint32_t, 2> ends(std::size_t side) const {
    return {static_cast<std::uint32_t>(keys_[side] >> 32), static_cast<std::uint32_t>(keys_[side])};
  }
  std::span<const std::uint32_t> triangles(std::size_t side) const {
    return {tris_.data() + offsets_[side], tris_.data() + offsets_[side + 1]};
  }
  // The side (a, b), or none when it is no triangle side.
  std::optional<std::size_t> find(std::uint32_t a, std::uint32_t b) const;
  // The side k of triangle t: (a, b), (b, c), (c, a) for k = 0, 1, 2; none for equal ends.
  std::optional<std::size_t> side_of(std::size_t t, int k) const {
    const std::uint32_t s = tri_side_[3 * t + static_cast<std::size_t>(k)];
    if (s == kNone) return std::nullopt;
    return s;
  }

 private:
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> offsets_;
  std::vector<std::uint32_t> tris_;
  std::vector<std::uint32_t> tri_side_;
};

// What the phases share: the complex, the length tolerance and the side map.
struct Context {
  const geom::TaggedPlc& plc;
  double eps = 0.0;
  SideMap sides;

  const V3& point(std::uint32_t v) const { return plc.vertices[v]; }
  std::array<V3, 3> corners(std::uint32_t t) const {
    const auto& tri = plc.triangles[t];
    return {plc.vertices[tri[0]], plc.vertices[tri[1]], plc.vertices[tri[2]]};
  }
  const geom::SurfaceKind& kind_of(const Face& f) const { return plc.surface_kinds[f.surface]; }
};

// 1e-9 × max(largest side of the vertices' box, floor); NaN coordinates are ignored.
double largest_side(const geom::TaggedPlc& plc);

// Faces of triangles joined through shared sides with equal surface reference, tag and
// unordered region pair, numbered by their smallest triangle; face_of gets each
// triangle's face.
std::vector<Face> group_faces(const Context& cx, std::vector<std::uint32_t>& face_of);

// Thin faces merged into a neighbour whose carrier explains them; returns whether any
// face was merged (faces and face_of are rebuilt then).
bool absorb_thin_faces(const Context& cx, std::vector<Face>& faces, std::vector<std::uint32_t>& face_of,
                       const std::vector<std::optional<Surface>>& carriers);

// The carrier stored in the Brep: every face gets one, its own facets as a discrete
// surface where no exact or planar one fits. `loop_points` serves a face without facets.
Surface final_carrier(const Context& cx, const Face& face, std::uint32_t face_id, std::span<const V3> loop_points);

// Edges, vertices, loops, co-edges and carriers of the final faces (phases 5 to 7).
void build_topology(const Context& cx, Brep& brep, const std::vector<std::uint32_t>& face_of,
                    const std::vector<std::optional<Surface>>& carriers);

// The profile of a surface kind in the half-plane of an axis (point q, unit direction a):
// coordinates (r, z) = (distance from the axis, a · (x − q)).
struct Meridian {
  enum class Kind : std::uint8_t { Line, Circle, Profile };
  Kind kind = Kind::Line;
  std::array<double, 2> point{};      // a point of the line, or the circle's centre
  std::array<double, 2> direction{};  // the line's unit direction
  double radius = 0.0;
  const geom::NurbsCurve<2>* profile = nullptr;  // (x, y) stands for (r, z) = (x, z0 + s·y)
  double z0 = 0.0;
  double s = 1.0;
};
std::optional<Meridian> meridian(const geom::SurfaceKind& kind, const V3& q, const V3& a, double length);

// The exact curve of one chain of complex vertices lying on the given faces.
struct CurveContext {
  const geom::TaggedPlc& plc;
  double eps = 0.0;
  std::vector<std::array<V3, 2>> curve_boxes;  // per edge curve of the complex: its polyline's box
  explicit CurveContext(const geom::TaggedPlc& plc, double eps);
};
Curve recover_curve(const CurveContext& cx, std::span<const V3> points, std::span<const FaceId> faces,
                    const std::vector<Face>& all_faces);

// The loops of one face from its boundary edges: (edge, forward) in walking order per
// loop, longest loop first.
std::vector<std::vector<std::pair<EdgeId, bool>>> order_loops(std::span<const EdgeId> boundary,
                                                               const std::vector<Edge>& edges);

// Renumbers faces, carriers, edges, vertices and co-edges by keys of labels and quantised
// local positions.
Brep canonicalize(const geom::TaggedPlc& plc, Brep brep);

}  // namespace tolvex::brep::build
