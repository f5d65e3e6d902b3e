#pragma once
// One direction of the least-squares surface fit (NurbsSurface::fit): the normal equations
// of a sparse collocation matrix, solved by Cholesky factorisation.

#include <cstddef>
#include <span>
#include <vector>

#include "geom/nurbs/bspline.hpp"
#include "geom/nurbs/nurbs_surface.hpp"

namespace tolvex::geom {

// The normal equations N^T N of a sparse collocation matrix N, factorised once by Cholesky
// and then solved for any number of right-hand sides. The rows are borrowed and must
// outlive the solver. A rank-deficient system gives large values, not an error: the
// diagonal is floored at sqrt(1e-300).
class LeastSquares {
 public:
  LeastSquares(std::span<const BasisRow> rows, std::size_t n);
  // The n points x minimising sum |N x - Q|^2, one right-hand side per row.
  std::vector<Vec3> solve(std::span<const Vec3> rhs) const;

 private:
  std::span<const BasisRow> rows_;
  std::size_t n_;
  std::vector<double> l_;  // the Cholesky factor in the lower triangle, row-major
};

// Minimises sum |N x - Q|^2 over n unknown points, N given by its rows; rows beyond the
// right-hand sides are ignored. A rank-deficient system gives large values, not an error:
// the diagonal is floored at sqrt(1e-300).
std::vector<Vec3> least_squares(std::span<const BasisRow> rows, std::size_t n, std::span<const Vec3> rhs);

}  // namespace tolvex::geom
