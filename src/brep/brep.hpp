#pragma once
// The boundary representation rebuilt from the tagged piecewise-linear complex: vertices,
// edges with the exact curves recovered for them, co-edges (one use of an edge by a face),
// faces with their loops, and one carrier surface per face. Plain records, built once by
// build::from_plc and only read afterwards.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "brep/surface.hpp"
#include "geom/nurbs/nurbs.hpp"

namespace tolvex::geom {
struct TaggedPlc;
class DiscreteSurface;
}

namespace tolvex::brep {

// Indexes into the Brep's lists; edge and carrier ids are plain u32 as well. Facet ids are
// the tagged complex's triangle ids.
using FaceId = std::uint32_t;
using VertexId = std::uint32_t;
using CoEdgeId = std::uint32_t;
using EdgeId = std::uint32_t;
// All bits set: no id.
inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The exact curve found for an edge. Directions the construction computes are unit
// vectors; those copied from the complex's edge curves are kept as they came.
struct Curve {
  struct Line {
    V3 origin{};
    V3 direction{};
  };
  struct Circle {
    V3 centre{};
    V3 normal{};  // unit axis
    double radius = 0.0;
    V3 reference{};  // unit direction from the centre to angle zero
  };
  // A cross-section of an extrusion at one height: a point p of the edge has profile
  // coordinates (u·(p − origin), v·(p − origin)) and direction·(p − origin) = height.
  struct Profile {
    V3 origin{};
    V3 u{};
    V3 v{};
    V3 direction{};
    double t0 = 0.0;  // profile parameters of the first and last point
    double t1 = 0.0;
    double height = 0.0;
    std::shared_ptr<const geom::NurbsCurve<2>> profile;
  };
  struct Ellipse {
    V3 centre{};
    V3 major{};
    V3 minor{};
    double major_radius = 0.0;
    double minor_radius = 0.0;
  };
  // Where the carriers of two faces meet.
  struct Intersection {
    FaceId face_a = kNone;
    FaceId face_b = kNone;
  };
  struct Spline {
    double t0 = 0.0;  // parameters of the first and last point, in walking order
    double t1 = 0.0;
    std::shared_ptr<const geom::NurbsCurve<3>> curve;
  };
  // The edge's polyline is its only geometry.
  struct Polyline {};

  // The order of the alternatives is data: the index of `kind` is the curve tag.
  using Kind = std::variant<Line, Circle, Profile, Ellipse, Intersection, Spline, Polyline>;
  enum Tag : std::uint8_t { kLine = 0, kCircle, kProfile, kEllipse, kIntersection, kSpline, kPolyline };
  static_assert(std::variant_size_v<Kind> == kPolyline + 1);

  Kind kind = Polyline{};

  Curve() = default;
  template <class K>
    requires std::is_constructible_v<Kind, K&&>
  Curve(K&& k) : kind(std::forward<K>(k)) {}  // NOLINT: a kind converts implicitly

  Tag tag() const { return static_cast<Tag>(kind.index()); }
  template <class K>
  const K* as() const {
    return std::get_if<K>(&kind);
  }
};

struct Vertex {
  std::vector<FaceId> faces;  // every face with a facet touching the vertex, ascending
  V3 point{};
};

struct Edge {
  // The complex's vertex positions along the chain, start to end (at least two; a closed
  // edge repeats its first point last).
  std::vector<V3> points;
  std::vector<CoEdgeId> coedges;  // ascending
  Curve curve;
  VertexId start = kNone;
  VertexId end = kNone;  // equal to start for a closed edge
};

// One use of an edge by a face: a boundary use belongs to exactly one loop of the face; an
// embedded use (an edge lying inside the face) belongs to none and runs forward.
struct CoEdge {
  EdgeId edge = kNone;
  FaceId face = kNone;
  bool forward = true;  // runs from the edge's start to its end
};

// The boundary uses of one closed boundary curve of a face, in walking order.
struct Loop {
  std::vector<CoEdgeId> coedges;
};

struct Face {
  // The outer loop (greatest polyline length) first; none for a face without boundary.
  std::vector<Loop> loops;
  std::vector<std::uint32_t> facets;  // triangle ids, ascending
  std::uint32_t region_front = 0;
  std::uint32_t region_back = 0;
  std::uint32_t carrier = kNone;  // index into Brep::surfaces; equals the face id when built
  std::uint32_t tag = 0;
  std::uint32_t surface = 0;  // index into the complex's surface kinds
  std::uint32_t owner = 0;    // the solid of that surface reference
  std::uint32_t role = 0;     // its role within that solid
};

struct Brep {
  std::vector<Vertex> vertices;
  std::vector<Edge> edges;
  std::vector<CoEdge> coedges;
  std::vector<Face> faces;
  std::vector<Surface> surfaces;  // one carrier per face
};

// The first broken invariant of a built Brep over its complex, or none: every triangle in
// exactly one face, carriers numbered like faces, co-edges listed by their edge and loop,
// loops closed, edge ends at their vertices.
std::optional<std::string> validate(const Brep& brep, const geom::TaggedPlc& plc);

// A face's own facets as a surface: each complex vertex once, in order of first appearance.
geom::DiscreteSurface facet_surface(const geom::TaggedPlc& plc, const Face& face);

}  // namespace tolvex::brep
