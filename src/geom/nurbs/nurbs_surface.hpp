#pragma once
// Rational tensor-product B-spline surfaces: the carrier of NURBS sheets, of B-spline faces
// read from STEP files and of the NURBS surface kind. Immutable after construction, apart
// from the closest-point seed cache, which the first search builds once (thread-safely)
// and every later search reads without locking.

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geom/nurbs/bspline.hpp"
#include "geom/nurbs/nurbs_error.hpp"

namespace tolvex::geom {

using Vec3 = std::array<double, 3>;

// One piece of the seed cache: surface samples on a (max(p, 4) + 1) x (max(q, 4) + 1)
// parameter grid, u-major, with their box padded in queries by `margin` on each axis.
struct Patch {
  std::vector<Vec3> samples;
  std::array<double, 2> uv_min{};
  std::array<double, 2> uv_max{};
  Vec3 box_min{};
  Vec3 box_max{};
  // Twice the piece's largest midpoint deviation, on every axis; on the axes where a piece
  // folded into a ribbon is narrower than that, twice its deviation along the axis.
  Vec3 margin{};
};

// Result of a local closest-point search.
struct UvDist {
  double u = 0.0;
  double v = 0.0;
  double d2 = 0.0;  // squared distance of S(u, v) to the query
};

class NurbsSurface {
 public:
  struct Ders {
    Vec3 s, su, sv, suu, suv, svv;
  };

  // Controls are u-major: row i (u index), column j (v index) at i * nv + j.
  static std::expected<NurbsSurface, NurbsError> try_new(std::array<std::size_t, 2> degrees,
                                                         std::array<std::vector<double>, 2> knots,
                                                         std::array<std::size_t, 2> counts,
                                                         std::vector<Vec3> controls, std::vector<double> weights);
  // For callers whose arguments are valid by construction (the fit, transforms): throws
  // tolvex::InternalError with try_new's message as its whole text when they are not.
  static NurbsSurface make(std::array<std::size_t, 2> degrees, std::array<std::vector<double>, 2> knots,
                           std::array<std::size_t, 2> counts, std::vector<Vec3> controls,
                           std::vector<double> weights);

  // Least-squares fit of a non-rational surface of the given degrees and knots to f, and
  // the largest deviation |S - f| found on a grid twice as fine as the fit grid. Throws
  // tolvex::InternalError with try_new's message when degrees and knots are invalid.
  static std::pair<NurbsSurface, double> fit(const std::function<Vec3(double, double)>& f,
                                             std::array<std::size_t, 2> degrees,
                                             std::array<std::vector<double>, 2> knots);
  // The points of a function on the grid us x vs, u-major (entry i * vs.size() + j is at
  // (us[i], vs[j])).
  using GridFn = std::function<std::vector<Vec3>(std::span<const double> us, std::span<const double> vs)>;
  // fit with the function sampled a whole grid at a time: a source that evaluates grids
  // faster than points (a surface's eval_grid) makes the fit as cheap as its solves.
  static std::pair<NurbsSurface, double> fit_grid(const GridFn& f, std::array<std::size_t, 2> degrees,
                                                  std::array<std::vector<double>, 2> knots);

  NurbsSurface(const NurbsSurface& other);  // the copy starts with an unbuilt cache
  NurbsSurface(NurbsSurface&&) noexcept;
  NurbsSurface& operator=(const NurbsSurface& other);
  NurbsSurface& operator=(NurbsSurface&&) noexcept;
  ~NurbsSurface();

  Vec3 eval(double u, double v) const;
  // eval at every point of the grid us x vs, u-major; the same points up to rounding, at
  // (p + 1) products per point after one pass per v over the control rows (de Boor's
  // tensor-product evaluation split along its two directions).
  std::vector<Vec3> eval_grid(std::span<const double> us, std::span<const double> vs) const;
  Ders ders2(double u, double v) const;
  // Unit normal; nudges towards the domain centre at a degenerate point and falls back
  // to (0, 0, 1) when the surface is degenerate there too.
  Vec3 normal(double u, double v) const;
  // (largest, smallest) absolute principal curvature, or none where the first fundamental
  // form stays degenerate after the nudges.
  std::optional<std::pair<double, double>> principal_curvatures(double u, double v) const;

  std::array<double, 2> closest_param(const Vec3& q) const;
  // The same search over every patch in turn, without the range tree: the reference that
  // closest_param must match bit for bit.
  std::array<double, 2> closest_param_scan(const Vec3& q) const;
  // Damped Newton on the squared distance from start (written back as it moves), never
  // returning a squared distance above d0. When `at` is given and a step was taken, it
  // receives S at the answer, as eval computes it; otherwise it is left as it was.
  UvDist descend(std::array<double, 2>& start, const Vec3& q, double d0, Vec3* at = nullptr) const;
  void descend_from(const Patch& patch, const Vec3& q, UvDist& best) const;
  // The seed cache, built on the first call.
  const std::vector<Patch>& pieces() const;

  const std::array<std::vector<double>, 2>& knots() const { return knots_; }
  const std::vector<Vec3>& controls() const { return controls_; }
  const std::vector<double>& weights() const { return weights_; }
  const std::array<std::size_t, 2>& degrees() const { return degrees_; }
  const std::array<std::size_t, 2>& counts() const { return counts_; }
  // [u_lo, u_hi] and [v_lo, v_hi]; throws tolvex::InternalError when inverted.
  std::array<std::array<double, 2>, 2> domain() const;

 private:
  struct Cache;

  NurbsSurface(std::array<std::size_t, 2> degrees, std::array<std::vector<double>, 2> knots,
               std::array<std::size_t, 2> counts, std::vector<Vec3> controls, std::vector<double> weights);
  std::vector<Patch> build_pieces() const;
  // (u, v) clamped into the domain, and the knot spans in u and in v that hold it.
  struct Located {
    double u, v;
    std::size_t su, sv;
  };
  Located locate(double u, double v) const;
  // A located point with the basis functions of both directions and their first two
  // derivatives there; row 0 of each is what basis_funs gives at the point.
  struct Bases {
    Located at;
    BasisDers du, dv;
  };
  void bases_at(double u, double v, Bases& out) const;
  Ders ders2_at(const Bases& b) const;
  // S from the basis values at a located point, in eval's order of operations.
  Vec3 point_at(const Located& at, const Basis& bu, const Basis& bv) const;

  std::array<std::vector<double>, 2> knots_;
  std::vector<Vec3> controls_;
  std::vector<double> weights_;
  std::array<std::size_t, 2> degrees_{};
  std::array<std::size_t, 2> counts_{};
  std::unique_ptr<Cache> cache_;
};

}  // namespace tolvex::geom
