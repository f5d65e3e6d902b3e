#pragma once
// The record of every solid and sheet between its builder and the scene assembly: a
// triangulated boundary whose triangles remember the exact surface they approximate, its
// flat faces kept as planar polygons, feature segments, boundary edge curves and a
// placement. Curve and surface data inside kinds and edge curves are shared by reference
// count and never copied when a solid is copied.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "csg/arrange.hpp"
#include "csg/facet.hpp"
#include "csg/tri.hpp"
#include "geom/frame.hpp"
#include "geom/nurbs/nurbs.hpp"
#include "platform/error.hpp"

namespace tolvex::geom {

class DiscreteSurface;
class TubePath;
class NurbsSurface;

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<std::array<double, 3>, 3>;

// The exact surface under a group of triangles. The order of the alternatives is data:
// every subsystem that switches on a kind uses the index of `kind` as its tag.
struct SurfaceKind {
  struct Plane {
    Vec3 origin{};
    Vec3 normal{};  // not normalised; its length carries no meaning
  };
  // The triangles themselves are the surface.
  struct Facets {};
  struct Discrete {
    std::shared_ptr<const DiscreteSurface> surface;
  };
  struct Cylinder {
    Vec3 origin{};     // a point on the axis
    Vec3 axis{};       // along the axis, not necessarily unit
    Vec3 reference{};  // unit, perpendicular to the axis: angle zero
    double radius = 0.0;
  };
  struct Sphere {
    Vec3 origin{};  // the centre
    Vec3 axis{};
    Vec3 reference{};
    double radius = 0.0;
  };
  struct Cone {
    Vec3 origin{};  // the apex
    Vec3 axis{};    // from the apex into the cone
    Vec3 reference{};
    double slope = 0.0;  // radius gained per unit length along the axis
  };
  struct Torus {
    Vec3 origin{};  // the centre
    Vec3 axis{};
    Vec3 reference{};
    double major_radius = 0.0;
    double minor_radius = 0.0;
  };
  struct Extrusion {
    Vec3 origin{};
    Vec3 u{};  // the profile plane's axes
    Vec3 v{};
    Vec3 h{};  // the sweep
    std::shared_ptr<const NurbsCurve<2>> profile;  // in (u, v) coordinates
  };
  struct Tube {
    double radius = 0.0;
    std::shared_ptr<const TubePath> path;
  };
  struct Revolution {
    Vec3 origin{};  // a point on the axis
    Vec3 axis{};
    Vec3 reference{};
    std::shared_ptr<const NurbsCurve<2>> profile;  // in (radius, height) coordinates
  };
  struct Nurbs {
    std::shared_ptr<const NurbsSurface> surface;
  };

  using Kind = std::variant<Plane, Facets, Discrete, Cylinder, Sphere, Cone, Torus, Extrusion, Tube, Revolution,
                            Nurbs>;
  enum Tag : std::uint8_t {
    kPlane = 0,
    kFacets,
    kDiscrete,
    kCylinder,
    kSphere,
    kCone,
    kTorus,
    kExtrusion,
    kTube,
    kRevolution,
    kNurbs,
  };

  Kind kind = Facets{};

  SurfaceKind() = default;
  template <class K>
    requires std::is_constructible_v<Kind, K&&>
  SurfaceKind(K&& k) : kind(std::forward<K>(k)) {}  // NOLINT: a kind converts implicitly

  Tag tag() const { return static_cast<Tag>(kind.index()); }
  template <class K>
  const K* as() const {
    return std::get_if<K>(&kind);
  }
  template <class K>
  K* as() {
    return std::get_if<K>(&kind);
  }
  // Plane and facets are flat; every other kind is curved.
  bool is_flat() const { return tag() == kPlane || tag() == kFacets; }

  // The plane through the mean of the points with their Newell normal, the points taken
  // as a closed ring.
  static SurfaceKind plane_of(std::span<const Vec3> points);
  // plane_of when every point lies within 1e-9 of the largest coordinate offset from its
  // origin, else Facets.
  static SurfaceKind plane_or_facets(std::span<const Vec3> points);
  // The cylinder kind with the reference direction rule of every kernel builder.
  static SurfaceKind cylinder(const Vec3& origin, const Vec3& axis, double radius);
  // (origin, unit normal) of a plane kind with a finite non-zero normal.
  std::optional<std::pair<Vec3, Vec3>> plane() const;
};

// The angle-zero direction of a cylinder, cone or torus about `axis`: a × w normalised,
// a the unit axis, w = x when |a.x| < 0.9 else y; the zero vector when that has no length.
Vec3 reference_direction(const Vec3& axis);

// A boundary curve handed down with a solid, with a polyline sampling it.
struct EdgeCurve {
  struct Line {
    Vec3 point{};
    Vec3 direction{};
  };
  struct Circle {
    Vec3 centre{};
    Vec3 axis{};
    Vec3 reference{};
    double radius = 0.0;
  };
  struct Ellipse {
    Vec3 centre{};
    Vec3 axis{};
    Vec3 reference{};
    double major_radius = 0.0;
    double minor_radius = 0.0;
  };
  struct Spline {
    std::shared_ptr<const NurbsCurve<3>> curve;
  };
  using Kind = std::variant<Line, Circle, Ellipse, Spline>;

  Kind kind = Line{};
  std::vector<Vec3> polyline;
};

// A flat face kept as a planar polygon, with its triangles tris[first, end) and its
// surface index.
struct FlatFacet {
  csg::PlanarFacet polygon;
  std::size_t first = 0;
  std::size_t end = 0;
  std::uint32_t surface = 0;
};

class Faceted {
 public:
  std::vector<Vec3> points;  // corner points
  std::vector<csg::Tri> tris;
  std::vector<std::uint32_t> tri_surface;  // one per triangle
  std::vector<SurfaceKind> surfaces;
  std::vector<FlatFacet> flats;
  std::vector<std::array<Vec3, 2>> features;
  std::vector<EdgeCurve> curves;
  Frame frame{};

  // Appends the triangles with surface index s and one flat facet holding the polygon
  // wound about the triangles' area-weighted normal.
  void push_flat(csg::PlanarFacet facet, std::span<const csg::Tri> triangles, std::uint32_t s);
  // Appends a surface kind and returns its index.
  std::uint32_t push_surface(SurfaceKind kind);
  // Appends one triangle with surface index s.
  void push_tri(const csg::Tri& t, std::uint32_t s);

  // Every point mapped by f; triangles the map collapses are dropped, and so are the
  // flat facets that lose a triangle or their outline.
  Faceted with_points(const std::function<Vec3(const Vec3&)>& f) const;

  // Everything the solid holds, surface kinds and edge curves included, mapped by
  // p -> M·p + t. The winding is kept: under det M < 0 the result is inside out.
  Faceted transformed(const Mat3& m, const Vec3& t) const;
  // Per-axis scale about a centre; repairs radii under a uniform scale, drops the kinds a
  // non-uniform scale destroys, and re-orients under a reflection.
  std::expected<Faceted, Error> scaled(const Vec3& factors, const Vec3& centre) const;
  // Rotation by angle (radians, counter-clockwise about axis) about the axis through centre.
  std::expected<Faceted, Error> rotated(const Vec3& centre, const Vec3& axis, double angle) const;
  // Reflection in the plane through point with the given normal, re-oriented outward.
  std::expected<Faceted, Error> mirrored(const Vec3& normal, const Vec3& point) const;

  // The mesh boolean of a's and b's triangles (op: 0 union, 1 intersection, 2 difference
  // a - b), each result triangle keeping its source's surface kind: a's kinds come first,
  // then b's. Points, features, curves and frame are a's; no flat facets survive. The
  // exact result is rounded to doubles; where the rounding leaves it open or lets its
  // triangles meet improperly (by csg::improper_pairs), it is welded within 10⁻¹² of its
  // box diagonal and its T-junctions split as the scene assembly does, and a result that
  // is still broken is an error ("the result is not closed once rounded to doubles", or
  // how many pairs of its triangles meet improperly) rather than a broken surface.
  static std::expected<Faceted, csg::ArrangeError> boolean(const Faceted& a, const Faceted& b, std::uint8_t op);
};

// Why the kernel cannot take the body (its corners, flat outlines and feature segments):
// a coordinate that is not finite or beyond exact::kMaxCoordinate, or a box smaller than
// exact::kMinExtent, the latter after `subject`; nothing when it can.
std::optional<std::string> range_problem(const Faceted& body, std::string_view subject);

}  // namespace tolvex::geom
