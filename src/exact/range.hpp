#pragma once
// The coordinates the kernel accepts, and why.
//
// Decisions. Every geometric decision is the sign of a polynomial in the coordinates:
// degree 2 (orient2d of explicit points), 3 (orient3d), 4 (in-circle), 5 (in-sphere), and
// higher on implicit points, whose homogeneous coordinates are themselves polynomials of
// degree 3 (line-plane crossings) or 9 (three-plane meetings) in the defining points.
// Shewchuk's stages on explicit points are exact while no product of up to five
// coordinate differences, or eps^2 times one, leaves the normal doubles; that holds for
// nonzero coordinates in [2^-128, 2^128] (see platform/predicates.hpp), and outside that
// window the predicates decide in big integers instead. Expansions on implicit points
// turn into big binary numbers before a product could leave the safe exponent range, and
// intervals widen outward through overflow and underflow. So the signs are exact for every
// finite coordinate.
//
// Everything around the decisions. The kernel also measures in doubles: squared lengths
// and cross products (degree 2 and 3), tolerances that are 1e-12 or 1e-9 of a model's
// extent and their squares, the enclosing tetrahedron of a Delaunay tetrahedralization
// (corners 150 extents beyond the points), curvature and circumcentre estimates (degree 5
// over degree 3), rounded crossing points. These keep their meaning while
//   every coordinate is finite and at most kMaxCoordinate = 2^128 in magnitude, so that a
//   product of seven coordinates or extents stays below 2^900, far from overflow; and
//   the extent of what is put together (the largest side of its box) is zero or at least
//   kMinExtent = 2^-128, so that a tolerance of 1e-12 of it, squared, is about 2^-336 and
//   a product of five such lengths still a normal double.
// At 2^-300 the weld of an assembly squared its tolerance to zero and merged everything;
// at 2^600 lengths squared overflowed. Entries that take a model's coordinates (booleans,
// arrangements, assembly, the importers, the builders) refuse anything outside with
// range_problem's text; a Delaunay tetrahedralization needs only the bound on magnitudes,
// as its decisions are exact at any extent. Coordinates smaller than 2^-128 in magnitude
// (round-off beside a zero) are fine inside a model of ordinary extent.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "exact/geom.hpp"

namespace tolvex::exact {

inline constexpr double kMaxCoordinate = 0x1p128;
inline constexpr double kMinExtent = 0x1p-128;

// Finite and at most kMaxCoordinate in magnitude.
bool within_range(double x);

// Why a value of the given kind ("coordinate", "length") is refused, or nothing:
// "{what} {} is not a finite number" or "{what} {} is beyond 2^128 (about 3.4e38) in
// magnitude, where the kernel's arithmetic does not reach: scale the model down".
std::optional<std::string> magnitude_problem(double x, std::string_view what);
// magnitude_problem(x, "coordinate").
std::optional<std::string> coordinate_problem(double x);

// Why an extent (the largest side of a box) is refused, or nothing: "spans only {} (the
// largest side of its box), below 2^-128 (about 2.9e-39), where the kernel's arithmetic
// does not reach: scale the model up", for the caller to put its subject in front of. A
// zero extent (one point) passes.
std::optional<std::string> extent_problem(double extent);

// The first problem of points and lengths handed in one by one: a coordinate or length,
// then the extent of all of them (the largest side of the points' box, or the largest
// length) after `subject` ("it", "the triangles").
class RangeCheck {
 public:
  // Records p; the first refused coordinate is kept.
  void add(const Vec3& p);
  // Records a length (a radius, a height), which widens the extent to |x|.
  void add_length(double x);
  std::optional<std::string> problem(std::string_view subject) const;

 private:
  std::optional<std::string> first_;
  Vec3 lo_{kMaxCoordinate, kMaxCoordinate, kMaxCoordinate};
  Vec3 hi_{-kMaxCoordinate, -kMaxCoordinate, -kMaxCoordinate};
  double longest_ = 0.0;
  bool any_ = false;
};

// The same over a list of points.
std::optional<std::string> range_problem(std::span<const Vec3> points, std::string_view subject);

}  // namespace tolvex::exact
