#pragma once
// Rational B-spline curves in the plane (profiles and meridians of swept surfaces) and in
// space (exact edge curves). A curve is immutable once built and shared by reference count;
// every constructor validates the counts, the degree and the weights, so evaluation never
// reads outside its sequences.

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "geom/nurbs/nurbs_error.hpp"

namespace tolvex::geom {

template <std::size_t D = 2>
class NurbsCurve {
  static_assert(D == 2 || D == 3);

 public:
  using Point = std::array<double, D>;

  struct Ders {
    Point point;  // C(u)
    Point d1;     // C'(u)
    Point d2;     // C''(u)
  };

  // The cubic plane curve of the given knots, controls and weights. The knot order is not
  // checked here; a curve whose domain is inverted stops at its first evaluation.
  static std::expected<NurbsCurve, NurbsError> try_new(std::vector<double> knots, std::vector<Point> controls,
                                                       std::vector<double> weights)
    requires(D == 2);

  // A curve of any degree in 1..=25 assembled from its fields (the STEP reader's B-spline
  // edges): counts, degree, knot order and weights are all checked.
  static std::expected<NurbsCurve, NurbsError> try_from_parts(std::size_t degree, std::vector<double> knots,
                                                              std::vector<Point> controls,
                                                              std::vector<double> weights);

  // The cubic curve through all points in order, at chord-length parameters.
  static std::expected<NurbsCurve, NurbsError> interpolate(std::span<const Point> points)
    requires(D == 2);

  Point eval(double u) const;
  Ders ders2(double u) const;
  // Global search over every non-empty span, nearest span boxes first.
  double closest_param(const Point& q) const;
  // Local Newton refinement from hint; falls back to the global search when the refined
  // point is farther from q than the hint's point.
  double closest_param_near(const Point& q, double hint) const
    requires(D == 2);

  const std::vector<double>& knots() const { return knots_; }
  const std::vector<Point>& controls() const { return controls_; }
  const std::vector<double>& weights() const { return weights_; }
  std::size_t degree() const { return degree_; }
  // [knots[p], knots[n]]; throws tolvex::InternalError when inverted or NaN.
  std::array<double, 2> domain() const;
  // The longest side of the control points' box over the length of the domain (0 when the
  // domain has none): the speed the curve runs at on the whole, the yardstick of its
  // speed and distance tests, so that the same curve drawn at another scale is read alike.
  double mean_speed() const { return mean_speed_; }

 private:
  NurbsCurve(std::vector<double> knots, std::vector<Point> controls, std::vector<double> weights,
             std::size_t degree)
      : knots_(std::move(knots)), controls_(std::move(controls)), weights_(std::move(weights)), degree_(degree) {
    mean_speed_ = measure_speed();
  }

  double measure_speed() const;

  double clamp_param(double u) const;
  double newton(const Point& q, double t, double a, double b, double tol) const;
  double dist2(double u, const Point& q) const;

  std::vector<double> knots_;
  std::vector<Point> controls_;
  std::vector<double> weights_;
  std::size_t degree_ = 3;
  double mean_speed_ = 0.0;
};

using PlaneCurve = NurbsCurve<2>;
using SpaceCurve = NurbsCurve<3>;

extern template class NurbsCurve<2>;
extern template class NurbsCurve<3>;

}  // namespace tolvex::geom
