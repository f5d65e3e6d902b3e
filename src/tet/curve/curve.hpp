#pragma once
// Edge curves parametrised by arc length from the edge's start: what the surface mesher
// samples and re-spaces along model edges, and what the finishing steps snap boundary
// points onto. Curve objects are immutable once made, so every query may run on many
// pool threads at once; no kind keeps lazily built state.
//
// This `Curve` is the mesher's arc-length interface; `tolvex::brep::Curve` is the
// recovered curve record of a B-rep edge from which the kinds here are made (kinds.hpp).

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tolvex::tet::curve {

using V3 = std::array<double, 3>;

// A point with its first and second derivative by arc length: the unit tangent and the
// curvature vector.
struct Ders {
  V3 point{};
  V3 d1{};
  V3 d2{};
};

// Every query clamps s into [0, length()] (a NaN s reads as 0).
class Curve {
 public:
  virtual ~Curve() = default;

  virtual double length() const = 0;
  virtual V3 point_at(double s) const = 0;
  // The radius of curvature at s; +inf where the curve is straight.
  virtual double radius_at(double s) const = 0;
  virtual Ders ders_at(double s) const = 0;

 protected:
  Curve() = default;
  Curve(const Curve&) = default;
  Curve& operator=(const Curve&) = default;
  Curve(Curve&&) = default;
  Curve& operator=(Curve&&) = default;
};

// The polyline through an edge's points: exact for line and polyline edges, and the
// fallback of every kind whose description cannot give its own curve.
class PolylineCurve final : public Curve {
 public:
  // Keeps the first point and every later point farther than 1e-15 of the points' extent
  // (the longest side of their box) from the last kept one; none when fewer than two
  // remain, when a coordinate is not finite, or when the total length overflows.
  static std::optional<PolylineCurve> make(std::span<const V3> points);

  // The segment of s over the cumulative lengths (at least two): segment i runs from
  // point i to point i + 1, and an s exactly at a point belongs to the segment that ends
  // there.
  static std::size_t seg(std::span<const double> lengths, double s);

  const std::vector<V3>& points() const { return points_; }
  // Cumulative arc length at each point, the first 0.
  const std::vector<double>& lengths() const { return lengths_; }

  double length() const override { return lengths_.back(); }
  V3 point_at(double s) const override;
  // The circumradius of the vertex nearest s with its two neighbours; +inf at an end
  // vertex and where the three are collinear.
  double radius_at(double s) const override;
  // The segment's unit direction and a zero second derivative.
  Ders ders_at(double s) const override;

 private:
  PolylineCurve(std::vector<V3> points, std::vector<double> lengths)
      : points_(std::move(points)), lengths_(std::move(lengths)) {}

  std::vector<V3> points_;
  std::vector<double> lengths_;
};

// One entry of a caller's sample table: an arc length and the curve point there.
struct ArcSample {
  double s = 0.0;
  V3 point{};
};

// The arc length of the curve point nearest p, refined by a damped Newton search on the
// squared distance from the nearest table entry (and, on a closed curve whose nearest
// entry is an end, from the other end too). The table runs in increasing arc length; an
// empty one gives 0. Throws InternalError when the table is out of order around the
// nearest entry.
double closest_arc(const Curve& curve, std::span<const ArcSample> table, const V3& p);

}  // namespace tolvex::tet::curve
