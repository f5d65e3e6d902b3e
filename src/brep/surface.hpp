#pragma once
// The carrier surface of a B-rep face: the exact surface its facets approximate, rebuilt
// from the geometry kernel's surface kind with unit directions and a parametrisation of
// its own. It answers point queries (evaluation, normals, nearest points, parameters,
// curvatures) for the construction, the sizing field, the surface mesher and the
// finishing steps. Read-only once made, so every query may run on many threads at once.
//
// The ten carrier kinds are numbered differently from the geometry's eleven surface
// kinds; never index one with the other.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "geom/faceted.hpp"

namespace tolvex::brep {

using V3 = std::array<double, 3>;
using Uv = std::array<double, 2>;

class Surface {
 public:
  struct Plane {
    V3 origin{};
    V3 u{};  // in-plane axes, orthonormal, v = normal × u
    V3 v{};
    V3 normal{};
  };
  struct Cylinder {
    V3 origin{};
    V3 axis{};
    V3 reference{};  // perpendicular to the axis: angle zero
    double radius = 0.0;
  };
  struct Sphere {
    V3 centre{};
    V3 reference{};  // stored before the axis
    V3 axis{};
    double radius = 0.0;
  };
  struct Cone {
    V3 apex{};
    V3 axis{};  // from the apex into the cone
    V3 reference{};
    double half_angle = 0.0;  // radians
  };
  struct Torus {
    V3 centre{};
    V3 axis{};
    V3 reference{};
    double major_radius = 0.0;
    double minor_radius = 0.0;
  };
  struct Extrusion {
    V3 origin{};
    V3 u{};  // the profile plane's unit axes (not made perpendicular)
    V3 v{};
    V3 direction{};  // the unit sweep
    std::shared_ptr<const geom::NurbsCurve<2>> profile;
  };
  struct Revolution {
    V3 origin{};
    V3 axis{};
    V3 reference{};  // unit, not made perpendicular to the axis
    std::shared_ptr<const geom::NurbsCurve<2>> meridian;  // (distance from the axis, height)
  };
  struct Nurbs {
    std::shared_ptr<const geom::NurbsSurface> surface;
  };
  struct Discrete {
    std::shared_ptr<const geom::DiscreteSurface> surface;
  };
  struct Tube {
    double radius = 0.0;
    std::shared_ptr<const geom::TubePath> path;
  };

  // The order of the alternatives is data: the index of `kind` is the carrier tag.
  using Kind = std::variant<Plane, Cylinder, Sphere, Cone, Torus, Extrusion, Revolution, Nurbs, Discrete, Tube>;
  enum Tag : std::uint8_t {
    kPlane = 0,
    kCylinder,
    kSphere,
    kCone,
    kTorus,
    kExtrusion,
    kRevolution,
    kNurbs,
    kDiscrete,
    kTube,
  };
  static_assert(std::variant_size_v<Kind> == kTube + 1);

  Kind kind = Plane{{}, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};

  Surface() = default;
  template <class K>
    requires std::is_constructible_v<Kind, K&&>
  Surface(K&& k) : kind(std::forward<K>(k)) {}  // NOLINT: a kind converts implicitly

  Tag tag() const { return static_cast<Tag>(kind.index()); }
  template <class K>
  const K* as() const {
    return std::get_if<K>(&kind);
  }
  // The kind's name in messages: "plane", "cylinder", "sphere", "cone", "torus",
  // "extruded", "revolved", "nurbs", "discrete", "tube".
  std::string_view name() const;

  // The carrier of a geometry surface kind. The points (corners of one of the face's
  // facets) matter only for the plane kinds: they fix the origin and the u direction, and
  // give a polyhedral kind its best-fit plane. Shared curve, surface and path data are
  // shared, never copied.
  static Surface from_kind(const geom::SurfaceKind& kind, std::span<const V3> points);

  V3 eval_uv(Uv uv) const;
  V3 normal(Uv uv) const;
  Uv project_uv(const V3& p) const;
  // (nearest surface point, unit normal there).
  std::pair<V3, V3> closest(const V3& p) const;
  struct Near {
    V3 point;
    V3 normal;
    Uv uv;
  };
  // The nearest point found by a local search from the seed parameters, where the kind has
  // one; the analytic kinds answer as `closest` and hand the seed back unchanged. Without
  // `with_normal` the normal may be left zero: callers that place points many times over
  // and never read it are spared its derivatives.
  Near closest_near(const V3& p, Uv seed, bool with_normal = true) const;
  // (larger, smaller) principal curvature magnitude at the surface point nearest to p;
  // none on a discrete surface, at or behind a cone's apex, and where the NURBS surface's
  // fundamental form is degenerate.
  std::optional<std::pair<double, double>> principal_curvatures(const V3& p) const;
};

// The point where the tangent planes of both surfaces meet nearest q, iterated from q
// until a step moves less than tol or `rounds` steps are done.
V3 project_onto_both(const Surface& a, const Surface& b, const V3& q, double tol, int rounds);

}  // namespace tolvex::brep
