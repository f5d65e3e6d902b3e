#pragma once
// One direction of the least-squares surface fit (NurbsSurface::fit): the normal equations
// of a sparse collocation matrix, solved by Cholesky factorisation.

#include <cstddef>
#include <span>
#include <vector>

#include "geom/nurbs/bspline.hpp"
#include "geom/nurbs/nurbs_surface.hpp"

namespace tolvex::geom {

// Minimises sum |N x - Q|^2 over n unknown points, N given by its rows; rows beyond the
// right-hand sides are ignored. A rank-deficient system gives large values, not an error:
// the diagonal is floored at sqrt(1e-300).
std::vector<Vec3> least_squares(std::span<const BasisRow> rows, std::size_t n, std::span<const Vec3> rhs);

}  // namespace tolvex::geom
