#pragma once
// Welds points closer than a tolerance into one vertex: the join the scene assembly and
// the booleans of faceted solids make after rounding exact points to doubles.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tolvex::geom {

using Vec3 = std::array<double, 3>;

// Greedy weld in two passes, first over the points `claims_first` accepts, then over the
// rest, each pass in point order: a point joins the first vertex found within tol
// (squared distance <= tol²) among the 27 cells of side 2·tol around its own (cells dx
// outermost, dz innermost, each in the order its vertices were made), else it is appended
// to `vertices` as a new one. Points in the outermost cells of the key range never join.
// Returns, per point, its vertex's position in `vertices`.
std::vector<std::uint32_t> weld_points(std::span<const Vec3> points, double tol, std::vector<Vec3>& vertices,
                                       const std::function<bool(std::size_t)>& claims_first);

}  // namespace tolvex::geom
