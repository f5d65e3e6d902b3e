#pragma once

// The exact geometry of a decoded STEP solid: frames, edge curves in space,
// parameter curves in a surface's parameter plane, and face surfaces, with the
// evaluation, inversion, periodicity and pole rules the tessellation relies on.
// Every operation only reads its record and is safe to call from many threads.

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tolvex::geom {
template <std::size_t D>
class NurbsCurve;
class NurbsSurface;
}  // namespace tolvex::geom

namespace tolvex::step {

using P3 = std::array<double, 3>;
using P2 = std::array<double, 2>;

// A right-handed frame.
struct Axes {
  P3 origin{0.0, 0.0, 0.0};
  P3 x{1.0, 0.0, 0.0};
  P3 y{0.0, 1.0, 0.0};
  P3 z{0.0, 0.0, 1.0};

  // z is normalised; the hint (or a fixed direction away from z) is made
  // orthogonal to it and normalised; y completes the frame.
  static Axes make(const P3& origin, P3 z, const std::optional<P3>& hint);

  // (p − origin) in the frame's axes.
  P3 local(const P3& p) const;
};

// A curve in space.
struct Curve {
  struct Line {
    P3 origin;
    P3 direction;  // not normalised: the parameter runs in units of its length
  };
  struct Circle {
    double radius;
    Axes axes;
  };
  struct Ellipse {
    double a, b;
    Axes axes;
  };
  struct Hyperbola {
    double a, b;
    Axes axes;
  };
  struct Parabola {
    double focal;
    Axes axes;
  };
  struct Spline {
    std::shared_ptr<const geom::NurbsCurve<3>> curve;
    // The period when the spline closes on itself, 0 when it does not: eval takes such a
    // parameter modulo the period into the domain, so that a closed edge that starts at
    // the domain's end and runs a whole period on does not stop at the clamped end.
    double wrap = 0.0;
  };
  std::variant<Line, Circle, Ellipse, Hyperbola, Parabola, Spline> kind;

  P3 eval(double t) const;
  // The parameter of the nearest curve point.
  double param(const P3& p) const;
  // The length of the periodic parameter range, when the curve closes on itself.
  std::optional<double> period() const;
};

// A curve in the parameter plane of a surface.
struct Curve2 {
  struct Line {
    P2 origin;
    P2 direction;
  };
  struct Circle {
    P2 centre;
    P2 x;  // unit; the y direction is x turned a quarter turn
    double radius;
  };
  struct Ellipse {
    P2 centre;
    P2 x;
    double a, b;
  };
  struct Spline {
    std::shared_ptr<const geom::NurbsCurve<2>> curve;
  };
  std::variant<Line, Circle, Ellipse, Spline> kind;

  P2 eval(double t) const;
};

// A boundary of the parameter domain that collapses to one point.
struct Pole {
  int axis = 0;  // 0: u is constant along the boundary, 1: v is
  double value = 0.0;
  P3 point{};
};

struct Surface {
  struct Plane {
    Axes axes;
  };
  struct Cylinder {
    double radius;
    Axes axes;
  };
  struct Cone {
    double radius;      // at the origin's height
    double semi_angle;  // radians
    Axes axes;
  };
  struct Sphere {
    double radius;
    Axes axes;
  };
  struct Torus {
    double major, minor;
    Axes axes;
  };
  struct Nurbs {
    std::shared_ptr<const geom::NurbsSurface> surface;
    // The period of each direction in which the surface closes on itself, 0 where it
    // does not: eval takes such a parameter modulo the period into the domain, so that
    // loops made continuous across the seam evaluate where they lie.
    std::array<double, 2> wrap{0.0, 0.0};
  };
  std::variant<Plane, Cylinder, Cone, Sphere, Torus, Nurbs> kind;

  P3 eval(const P2& uv) const;
  P2 param(const P3& p) const;
  std::pair<std::optional<double>, std::optional<double>> periods() const;
  std::vector<Pole> poles() const;
  // |S_u|, |S_v| and the normal components of S_uu, S_vv, S_uv by central
  // differences (the raw second-derivative lengths at a degenerate point). On a NURBS
  // surface that closes on itself, a term that the differences across its seam read more
  // than ten times as large as beside it is read beside it: the seam's kink is no bending.
  std::array<double, 5> bend(const P2& uv, const P2& h) const;
};

// The middle of [lo, hi] after `steps` golden-section steps (Kiefer 1953) towards the
// least value of f, which the interval keeps where f falls and then rises across it.
template <class F>
double golden_section(F&& f, double lo, double hi, int steps) {
  for (int i = 0; i < steps; ++i) {
    const double d = 0.6180339887498949 * (hi - lo);
    const double ta = hi - d, tb = lo + d;
    if (f(tb) > f(ta)) {
      hi = tb;
    } else {
      lo = ta;
    }
  }
  return (lo + hi) / 2.0;
}

}  // namespace tolvex::step
