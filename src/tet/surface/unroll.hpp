#pragma once
// Faces on cylinders, cones, tori, extrusions of a profile curve and tubes along a
// polyline are meshed in an unrolled plane: one chart coordinate runs around the axis (or
// along the profile), the other along it. `Unroll` carries points of space into that
// chart and chart points back onto the surface; `Profile` measures arc length along an
// extrusion's profile curve and `Frames` carries rotation-minimising frames along a
// tube's centre polyline.
//
// `Unroll::domain` draws one face in the chart. It chooses where the chart starts (the
// seam angle); when a boundary loop winds around the axis it cuts the face along a seam
// line and draws it as one strip whose long sides are the seam's two copies, closing a
// cone's strip at its apex; a whole torus is cut along two circles into a rectangle; a
// torus face with a boundary switches to conformal coordinates centred on its minor
// angles. It also decides when a face cannot be unrolled at all.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "brep/surface.hpp"
#include "geom/index/tube.hpp"
#include "geom/nurbs/nurbs.hpp"
#include "tet/surface/domain2.hpp"
#include "tet/surface/face_mesh.hpp"

namespace tolvex::tet::surface {

// The target edge length of a face at a point of space.
using SizeAt = std::function<double(const Point&)>;

// Arc length along an extrusion's profile curve, tabulated at 1025 evenly spaced
// parameters of its domain.
struct Profile {
  static constexpr std::size_t kSamples = 1025;

  std::vector<double> params;   // t0 + k (t1 − t0) / 1024
  std::vector<double> lengths;  // cumulative chord lengths, 0 first
  bool closed = false;          // the ends meet within 1e-9 of the length

  // None when the parameter domain is empty (or NaN) or the curve has no length.
  static std::optional<Profile> of(const geom::PlaneCurve& curve);

  double length() const { return lengths.back(); }

  // Piecewise-linear interpolation of `to` over `from` (both ascending, equally long, at
  // least two entries), clamped to the end values beyond the table. Throws
  // InternalError for tables shorter than two or of different lengths.
  static double map(std::span<const double> from, std::span<const double> to, double x);
};

// Rotation-minimising frames at the nodes of a tube's centre polyline: each node's frame
// is the previous one turned by the smallest rotation that carries the previous tangent
// onto its own, a discrete parallel transport (Bishop 1975).
struct Frames {
  std::vector<double> lengths;                 // cumulative arc length per node, 0 first
  std::vector<Point> tangents;                 // unit tangent per node
  std::vector<std::pair<Point, Point>> axes;   // (normal N, binormal B) per node
  const geom::TubePath* path = nullptr;        // shared with the carrier surface

  // None for a path with a segment of zero, infinite or NaN length, a closed path (end
  // within 1e-9 of the length from the start), or a frame that cannot be normalised.
  static std::optional<Frames> of(const geom::TubePath& path);

  // The point at arc length s, angle a about the path, distance rho from it; beyond the
  // ends the first and last segments continue straight.
  Point point(double angle, double s, double rho) const;
};

struct Unroll {
  // How chart coordinates relate to the surface parameters (u the angle from `start`,
  // v the height or minor angle).
  struct Plain {};  // x = scale u, y = v
  struct Cone {     // polar: radius v / cos_half, angle scale u (scale is the sine)
    double cos_half = 1.0;
  };
  struct Torus {  // x = R u, y = minor v (scale is R)
    double minor = 0.0;
  };
  struct TorusConformal {  // x = scale u, y = scale (σ(v) − σ(psi0)), scale = R + r cos psi0
    double major = 0.0;
    double minor = 0.0;
    double psi0 = 0.0;
  };
  using Kind = std::variant<Plain, Cone, Torus, TorusConformal>;

  Kind kind = Plain{};
  double scale = 1.0;  // chart length per unit angle
  std::optional<Frames> frames;    // tube faces
  std::optional<Profile> profile;  // extrusion faces
  const brep::Surface* surface = nullptr;
  double start = 0.0;        // the surface angle that chart x = 0 stands for
  // The chart radius below which a cone's cap is held about its apex: that of the two
  // points placed around the apex, or, for an apex on a loop of a slender cone, the one
  // where the cap is half the distance of the nearer loop point beside it.
  double ring_radius = 0.0;
  bool full_turn = false;    // chart angles over [0, 2π) rather than (−π, π]

  // The unrolled record of a carrier surface: cylinders, cones whose half-angle has sine
  // and cosine above 1e-6, tori, extrusions whose profile has a length, and tubes whose
  // path has frames. None for every other surface. The surface must outlive the record.
  static std::optional<Unroll> of(const brep::Surface& surface);

  // Raw surface angle (not yet measured from `start`) and height of a point of space.
  std::pair<double, double> angle_height(const Point& p) const;
  P2 to_chart(const Point& p) const;
  Point lift(double x, double y) const;
  Point lift(const P2& q) const { return lift(q[0], q[1]); }

  // The chart position of surface angle `alpha` measured from `start` and height h.
  P2 chart(double alpha, double h) const;

  // How much the chart stretches surface lengths at q: 1 but for conformal tori.
  double stretch(const P2& q) const;
  // A third of the chart length of the surface's closed direction at q (+inf for an
  // open profile), so that at least three elements go around; on a cone taken no nearer
  // the apex than `ring_radius`.
  double cap(const P2& q) const;

  // The face drawn in the chart: loops and chains as global point ids into `points`,
  // `inner` the prescribed inner points, `size` the face's size function, `facets` the
  // corners of the face's model facets (which side of its loops a torus face lies on).
  // Sets `start`, `full_turn`, `ring_radius` and may switch a torus to conformal
  // coordinates; none when the face cannot be unrolled (then discard the record).
  std::optional<Domain2> domain(std::span<const Point> points, const std::vector<std::vector<std::uint32_t>>& loops,
                                const std::vector<std::vector<std::uint32_t>>& chains,
                                std::span<const std::uint32_t> inner, const SizeAt& size,
                                std::span<const std::array<Point, 3>> facets = {});
};

}  // namespace tolvex::tet::surface
