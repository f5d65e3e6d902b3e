/*
 * Least-squares fitting of B-spline control points, and on top of it the fit of a tensor-product
 * NURBS surface to a function of (u, v). LeastSquares builds the normal matrix from sparse
 * collocation rows and factors it once, so solve can then serve any number of right-hand sides.
 * fit_grid samples the function on a grid, solves along u for each sample column, then along v for
 * each intermediate row, and builds the surface with unit weights. It returns that surface
 * together with its largest distance from the function on a denser grid.
 */
#include "geom/nurbs/fit.hpp"

#include <algorithm>
#include <cmath>

#include "geom/nurbs/nurbs_internal.hpp"
#include "platform/error.hpp"

namespace tolvex::geom {

LeastSquares::LeastSquares(std::span<const BasisRow> rows, std::size_t n) : rows_(rows), n_(n), l_(n * n, 0.0) {
  for (const BasisRow& row : rows) {
    // Row values cover unknowns first .. first + size - 1, which must stay below n; the first test
    // keeps n - row.first from wrapping.
    if (row.first > n || row.values.size() > n - row.first) {
      throw InternalError("least-squares row leaves the unknowns");
    }
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      const std::size_t gi = row.first + i;
      // Each row adds the outer product of its values at offset first, e.g. values (a, b) at first
      // 2 add a², ab, ab, b² at (2,2), (2,3), (3,2), (3,3).
      for (std::size_t j = 0; j < row.values.size(); ++j) l_[gi * n + row.first + j] += row.values[i] * row.values[j];
    }
  }
  // Cholesky, row by row, into the lower triangle.
  std::vector<double>& a = l_;
  // Only the lower triangle is overwritten; the upper one keeps normal-matrix values that solve
  // never reads.
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k <= i; ++k) {
      double s = a[i * n + k];
      for (std::size_t l = 0; l < k; ++l) s -= a[i * n + l] * a[k * n + l];
      if (k == i) {
        // A zero or negative pivot, e.g. an unknown no row reaches, is raised to 1e-300, so the
        // root is never NaN and no later division is by zero.
        a[i * n + i] = std::sqrt(std::max(s, 1e-300));
      } else {
        a[i * n + k] = s / a[k * n + k];
      }
    }
  }
}

std::vector<Vec3> LeastSquares::solve(std::span<const Vec3> rhs) const {
  if (rhs.size() < rows_.size()) throw InternalError("least-squares right-hand sides fewer than its rows");
  const std::size_t n = n_;
  const std::vector<double>& a = l_;
  std::vector<Vec3> b(n, Vec3{0.0, 0.0, 0.0});
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    const BasisRow& row = rows_[r];
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      // b = Aᵀ·rhs, per coordinate; rhs entries past the last row are ignored.
      for (int c = 0; c < 3; ++c) b[row.first + i][c] += row.values[i] * rhs[r][c];
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t l = 0; l < i; ++l) {
      for (int c = 0; c < 3; ++c) b[i][c] -= a[i * n + l] * b[l][c];
    }
    for (int c = 0; c < 3; ++c) b[i][c] /= a[i * n + i];
  }
  // Back substitution with Lᵀ, read from the lower triangle at (l, i); `i-- > 0` counts n - 1 down
  // to 0 without unsigned wrap.
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t l = i + 1; l < n; ++l) {
      for (int c = 0; c < 3; ++c) b[i][c] -= a[l * n + i] * b[l][c];
    }
    for (int c = 0; c < 3; ++c) b[i][c] /= a[i * n + i];
  }
  return b;
}

std::vector<Vec3> least_squares(std::span<const BasisRow> rows, std::size_t n, std::span<const Vec3> rhs) {
  // Rows without a right-hand side are dropped instead of throwing, so a short rhs fits only the
  // leading rows.
  return LeastSquares(rows.first(std::min(rows.size(), rhs.size())), n).solve(rhs);
}

std::pair<NurbsSurface, double> NurbsSurface::fit(const std::function<Vec3(double, double)>& f,
                                                  std::array<std::size_t, 2> degrees,
                                                  std::array<std::vector<double>, 2> knots) {
  return fit_grid(
      [&](std::span<const double> us, std::span<const double> vs) {
        // The value at (us[i], vs[j]) goes to i * vs.size() + j, the layout fit_grid indexes.
        std::vector<Vec3> out(us.size() * vs.size());
        for (std::size_t i = 0; i < us.size(); ++i) {
          for (std::size_t j = 0; j < vs.size(); ++j) out[i * vs.size() + j] = f(us[i], vs[j]);
        }
        return out;
      },
      degrees, std::move(knots));
}

std::pair<NurbsSurface, double> NurbsSurface::fit_grid(const GridFn& f, std::array<std::size_t, 2> degrees,
                                                       std::array<std::vector<double>, 2> knots) {
  std::array<std::size_t, 2> counts{};
  // Controls per direction are knots - degree - 1, e.g. 4 for degree 3 with 8 knots; too few knots
  // give 0.
  for (int d = 0; d < 2; ++d) counts[d] = knots[d].size() > degrees[d] ? knots[d].size() - degrees[d] - 1 : 0;
  const std::size_t nu = counts[0];
  const std::size_t nv = counts[1];
  // Checked before sampling, so that invalid knots never reach the span search.
  const std::vector<double> no_weights(nu * nv, 1.0);
  if (auto e = detail::check_surface(degrees, knots, counts, nu * nv, no_weights)) throw InternalError(e->message);

  // With s = 2, degree 3 and one non-empty span give 8 samples plus the end: 9 parameters for 4
  // unknowns.
  const std::vector<double> us = span_samples(knots[0], degrees[0], nu, 2);
  const std::vector<double> vs = span_samples(knots[1], degrees[1], nv, 2);
  const std::vector<BasisRow> ru = basis_rows(knots[0], degrees[0], nu, us);
  const std::vector<BasisRow> rv = basis_rows(knots[1], degrees[1], nv, vs);

  const std::vector<Vec3> samples = f(us, vs);
  if (samples.size() != us.size() * vs.size()) throw InternalError("a fit's grid function gave the wrong count");
  // Pass 1 along u for every sample column, pass 2 along v for every intermediate row.
  std::vector<Vec3> r(nu * vs.size());
  std::vector<Vec3> column(us.size());
  // One factorisation per direction serves every column and row of that direction.
  const LeastSquares along_u(ru, nu);
  const LeastSquares along_v(rv, nv);
  for (std::size_t j = 0; j < vs.size(); ++j) {
    for (std::size_t i = 0; i < us.size(); ++i) column[i] = samples[i * vs.size() + j];
    const std::vector<Vec3> x = along_u.solve(column);
    for (std::size_t k = 0; k < nu; ++k) r[k * vs.size() + j] = x[k];
  }
  std::vector<Vec3> controls(nu * nv);
  for (std::size_t k = 0; k < nu; ++k) {
    const std::vector<Vec3> x = along_v.solve(std::span<const Vec3>(r).subspan(k * vs.size(), vs.size()));
    std::copy(x.begin(), x.end(), controls.begin() + static_cast<long>(k * nv));
  }
  // make takes the knots by move, and the check below still needs them.
  const std::array<std::vector<double>, 2> check_knots = knots;
  NurbsSurface s = make(degrees, std::move(knots), counts, std::move(controls), std::vector<double>(nu * nv, 1.0));

  const std::vector<double> cu = span_samples(check_knots[0], degrees[0], nu, 4);
  const std::vector<double> cv = span_samples(check_knots[1], degrees[1], nv, 4);
  const std::vector<Vec3> fitted = s.eval_grid(cu, cv);
  const std::vector<Vec3> wanted = f(cu, cv);
  if (wanted.size() != fitted.size()) throw InternalError("a fit's grid function gave the wrong count");
  double deviation = 0.0;
  for (std::size_t k = 0; k < fitted.size(); ++k) {
    const Vec3& a = fitted[k];
    const Vec3& b = wanted[k];
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    // std::fmax returns its other argument when one is NaN, so a NaN distance leaves the maximum
    // unchanged.
    deviation = std::fmax(deviation, std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  return {std::move(s), deviation};
}

}  // namespace tolvex::geom
