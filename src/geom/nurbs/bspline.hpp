#pragma once
// B-spline basis functions: knot-span search, the non-zero basis values and their first
// two derivatives (Piegl & Tiller, The NURBS Book, 1997, algorithms A2.1 to A2.3), and
// the sample parameters and collocation rows of the least-squares surface fit.
//
// Every evaluation works in fixed buffers of 26 values, so no degree above 25 exists
// anywhere in the system; the routines throw tolvex::InternalError when a caller breaks
// that limit or hands in a span that leaves the knot vector.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace tolvex::geom {

inline constexpr std::size_t kMaxDegree = 25;

// A parameter held inside [lo, hi]; NaN stays NaN, as every comparison with it fails.
inline double clamp_to(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Entry j (0 <= j <= p) is N(span - p + j, p); entries above p are zero.
using Basis = std::array<double, kMaxDegree + 1>;
// Row k holds the k-th derivatives (k = 0, 1, 2) of the same p + 1 functions.
using BasisDers = std::array<Basis, 3>;

// The span i with knots[i] <= u < knots[i + 1]; n is the index of the last control point.
// The domain's end falls into the last span (n), anything at or below knots[p] into p, and
// a NaN parameter into p (its basis values are NaN, so NaN propagates to the point).
std::size_t find_span(std::span<const double> knots, std::size_t n, std::size_t p, double u);

Basis basis_funs(std::size_t span, std::size_t p, std::span<const double> knots, double u);

BasisDers ders_basis(std::span<const double> knots, std::size_t p, std::size_t span, double u);
// ders_basis in two directions of one degree at once, into du and dv: the same values, bit
// for bit, with the two directions' operations side by side.
void ders_basis_pair(std::span<const double> knots_u, std::span<const double> knots_v, std::size_t p,
                     std::size_t span_u, double u, std::size_t span_v, double v, BasisDers& du, BasisDers& dv);

// Fit sample parameters of one direction: m = s (p + 1) per non-empty span, start included,
// end excluded, then the domain's end.
std::vector<double> span_samples(std::span<const double> knots, std::size_t p, std::size_t count,
                                 std::size_t s);

// One sparse collocation row: the index of the first non-zero basis function and the
// p + 1 non-zero values.
struct BasisRow {
  std::size_t first = 0;
  std::vector<double> values;
};

std::vector<BasisRow> basis_rows(std::span<const double> knots, std::size_t p, std::size_t count,
                                 std::span<const double> params);

}  // namespace tolvex::geom
