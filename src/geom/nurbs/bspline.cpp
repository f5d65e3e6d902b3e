#include "geom/nurbs/bspline.hpp"

#include <cmath>
#include <string>
#include <type_traits>

#include "geom/nurbs/nurbs_internal.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"

namespace tolvex::geom {

namespace {

[[noreturn]] void broken(const std::string& what) { throw InternalError(what); }

void check_degree(std::size_t p) {
  if (p > kMaxDegree) broken(tolvex::format("b-spline degree {} exceeds {}", p, kMaxDegree));
}

// The p + 1 basis functions of a span read knots[span + 1 - p .. span + p].
void check_span(std::span<const double> knots, std::size_t p, std::size_t span) {
  check_degree(p);
  if (span < p || span + p >= knots.size()) {
    broken(tolvex::format("knot span {} of degree {} leaves the {} knots", span, p, knots.size()));
  }
}

// The triangular table of Piegl & Tiller's A2.3 in an M x M buffer: (p + 1) x (p + 1) for
// the usual degrees, without touching 5 KB of stack per call. `Deg` is the degree, either a
// std::size_t or, for the low degrees of most surfaces, a std::integral_constant, so that
// the compiler unrolls the table's loops: the same operations in the same order either way.
// `T` is a double or a Pair of two directions' values taken side by side, each lane with its
// own knots: `knot(o)` reads the knot at span + o. `out(k, j, x)` receives the k-th derivative
// of function j.
template <std::size_t M, class T, class Deg, class Knot, class Out>
void ders_table(Deg deg, T u, Knot&& knot, Out&& out) {
  const std::size_t p = deg;
  T ndu[M][M];
  T a[2][M];
  T left[M];
  T right[M];
  const T zero{};
  const T one = zero + 1.0;
  ndu[0][0] = one;
  for (std::size_t j = 1; j <= p; ++j) {
    left[j] = u - knot(1 - static_cast<long>(j));
    right[j] = knot(static_cast<long>(j)) - u;
    T saved = zero;
    for (std::size_t r = 0; r < j; ++r) {
      ndu[j][r] = right[r + 1] + left[j - r];
      const T t = ndu[r][j - 1] / ndu[j][r];
      ndu[r][j] = saved + right[r + 1] * t;
      saved = left[j - r] * t;
    }
    ndu[j][j] = saved;
  }
  for (std::size_t j = 0; j <= p; ++j) out(0, j, ndu[j][p]);

  const double f1 = static_cast<double>(p);
  const double f2 = static_cast<double>(p) * static_cast<double>(p < 1 ? 0 : p - 1);
  const long pl = static_cast<long>(p);
  const long d = pl < 2 ? pl : 2;
  for (long r = 0; r <= pl; ++r) {
    int s1 = 0;
    int s2 = 1;
    a[0][0] = one;
    for (long k = 1; k <= d; ++k) {
      T sum = zero;
      const long rk = r - k;
      const long pk = pl - k;
      if (r >= k) {
        a[s2][0] = a[s1][0] / ndu[pk + 1][rk];
        sum = a[s2][0] * ndu[rk][pk];
      }
      const long j1 = rk >= -1 ? 1 : -rk;
      const long j2 = (r - 1 <= pk) ? k - 1 : pl - r;
      for (long j = j1; j <= j2; ++j) {
        a[s2][j] = (a[s1][j] - a[s1][j - 1]) / ndu[pk + 1][rk + j];
        sum += a[s2][j] * ndu[rk + j][pk];
      }
      if (r <= pk) {
        a[s2][k] = -a[s1][k - 1] / ndu[pk + 1][r];
        sum += a[s2][k] * ndu[r][pk];
      }
      out(static_cast<std::size_t>(k), static_cast<std::size_t>(r), sum * (k == 1 ? f1 : f2));
      std::swap(s1, s2);
    }
  }
}

template <std::size_t M, class Deg>
BasisDers ders_basis_in(std::span<const double> knots, Deg deg, std::size_t span, double u) {
  BasisDers ders{};
  ders_table<M>(
      deg, u, [&](long o) { return knots[static_cast<std::size_t>(static_cast<long>(span) + o)]; },
      [&](std::size_t k, std::size_t j, double x) { ders[k][j] = x; });
  return ders;
}

template <std::size_t M, class Deg>
void ders_basis_pair_in(std::span<const double> knots_u, std::span<const double> knots_v, Deg deg,
                        std::size_t span_u, double u, std::size_t span_v, double v, BasisDers& du, BasisDers& dv) {
  du = BasisDers{};
  dv = BasisDers{};
  ders_table<M>(
      deg, detail::Pair{u, v},
      [&](long o) {
        return detail::Pair{knots_u[static_cast<std::size_t>(static_cast<long>(span_u) + o)],
                            knots_v[static_cast<std::size_t>(static_cast<long>(span_v) + o)]};
      },
      [&](std::size_t k, std::size_t j, detail::Pair x) {
        du[k][j] = x[0];
        dv[k][j] = x[1];
      });
}

}  // namespace

std::size_t find_span(std::span<const double> knots, std::size_t n, std::size_t p, double u) {
  if (p > n || n + 1 >= knots.size()) {
    broken(tolvex::format("span search with last control {} and degree {} leaves the {} knots", n, p,
                          knots.size()));
  }
  if (u >= knots[n + 1]) return n;
  if (u <= knots[p] || std::isnan(u)) return p;
  std::size_t low = p;
  std::size_t high = n + 1;
  std::size_t mid = (low + high) / 2;
  for (;;) {
    if (u < knots[mid]) {
      high = mid;
    } else if (u < knots[mid + 1]) {
      return mid;
    } else {
      low = mid;
    }
    // The bracket knots[low] <= u < knots[high] shrinks every round; only a NaN knot can
    // break it, and then the plain search would spin forever.
    const std::size_t next = (low + high) / 2;
    if (next == mid) broken("knot span search met a NaN knot");
    mid = next;
  }
}

namespace {

// basis_funs with the degree as a std::size_t or, for the usual low degrees, as a
// std::integral_constant that lets the compiler unroll: the same operations in the same order.
template <class Deg>
Basis basis_funs_in(Deg deg, std::span<const double> knots, std::size_t span, double u) {
  const std::size_t p = deg;
  Basis n{};
  double left[kMaxDegree + 1];
  double right[kMaxDegree + 1];
  n[0] = 1.0;
  for (std::size_t j = 1; j <= p; ++j) {
    left[j] = u - knots[span + 1 - j];
    right[j] = knots[span + j] - u;
    double saved = 0.0;
    // Inside a non-empty span every denominator is positive, so none is tested.
    for (std::size_t r = 0; r < j; ++r) {
      const double t = n[r] / (right[r + 1] + left[j - r]);
      n[r] = saved + right[r + 1] * t;
      saved = left[j - r] * t;
    }
    n[j] = saved;
  }
  return n;
}

}  // namespace

Basis basis_funs(std::size_t span, std::size_t p, std::span<const double> knots, double u) {
  check_span(knots, p, span);
  switch (p) {
    case 1: return basis_funs_in(std::integral_constant<std::size_t, 1>{}, knots, span, u);
    case 2: return basis_funs_in(std::integral_constant<std::size_t, 2>{}, knots, span, u);
    case 3: return basis_funs_in(std::integral_constant<std::size_t, 3>{}, knots, span, u);
    case 4: return basis_funs_in(std::integral_constant<std::size_t, 4>{}, knots, span, u);
    case 5: return basis_funs_in(std::integral_constant<std::size_t, 5>{}, knots, span, u);
    case 6: return basis_funs_in(std::integral_constant<std::size_t, 6>{}, knots, span, u);
    case 7: return basis_funs_in(std::integral_constant<std::size_t, 7>{}, knots, span, u);
    default: return basis_funs_in(p, knots, span, u);
  }
}

BasisDers ders_basis(std::span<const double> knots, std::size_t p, std::size_t span, double u) {
  check_span(knots, p, span);
  switch (p) {
    case 1: return ders_basis_in<2>(knots, std::integral_constant<std::size_t, 1>{}, span, u);
    case 2: return ders_basis_in<3>(knots, std::integral_constant<std::size_t, 2>{}, span, u);
    case 3: return ders_basis_in<4>(knots, std::integral_constant<std::size_t, 3>{}, span, u);
    case 4: return ders_basis_in<5>(knots, std::integral_constant<std::size_t, 4>{}, span, u);
    case 5: return ders_basis_in<6>(knots, std::integral_constant<std::size_t, 5>{}, span, u);
    case 6: return ders_basis_in<7>(knots, std::integral_constant<std::size_t, 6>{}, span, u);
    case 7: return ders_basis_in<8>(knots, std::integral_constant<std::size_t, 7>{}, span, u);
    default: break;
  }
  return ders_basis_in<kMaxDegree + 1>(knots, p, span, u);
}

void ders_basis_pair(std::span<const double> knots_u, std::span<const double> knots_v, std::size_t p,
                     std::size_t span_u, double u, std::size_t span_v, double v, BasisDers& du, BasisDers& dv) {
  check_span(knots_u, p, span_u);
  check_span(knots_v, p, span_v);
  const auto both = [&]<std::size_t P>(std::integral_constant<std::size_t, P> deg) {
    ders_basis_pair_in<P + 1>(knots_u, knots_v, deg, span_u, u, span_v, v, du, dv);
  };
  switch (p) {
    case 1: return both(std::integral_constant<std::size_t, 1>{});
    case 2: return both(std::integral_constant<std::size_t, 2>{});
    case 3: return both(std::integral_constant<std::size_t, 3>{});
    case 4: return both(std::integral_constant<std::size_t, 4>{});
    case 5: return both(std::integral_constant<std::size_t, 5>{});
    case 6: return both(std::integral_constant<std::size_t, 6>{});
    case 7: return both(std::integral_constant<std::size_t, 7>{});
    default:
      du = ders_basis(knots_u, p, span_u, u);
      dv = ders_basis(knots_v, p, span_v, v);
  }
}

std::vector<double> span_samples(std::span<const double> knots, std::size_t p, std::size_t count,
                                 std::size_t s) {
  if (count == 0 || count >= knots.size() || p >= knots.size()) {
    broken(tolvex::format("fit samples of {} controls and degree {} leave the {} knots", count, p,
                          knots.size()));
  }
  const std::size_t m = s * (p + 1);
  std::vector<double> out;
  for (std::size_t i = p; i < count; ++i) {
    const double t0 = knots[i];
    const double t1 = knots[i + 1];
    if (!(t0 < t1)) continue;
    for (std::size_t k = 0; k < m; ++k) {
      out.push_back(t0 + ((t1 - t0) * static_cast<double>(k)) / static_cast<double>(m));
    }
  }
  out.push_back(knots[count]);
  return out;
}

std::vector<BasisRow> basis_rows(std::span<const double> knots, std::size_t p, std::size_t count,
                                 std::span<const double> params) {
  if (count == 0) broken("fit basis rows need at least one control");
  std::vector<BasisRow> rows;
  rows.reserve(params.size());
  for (const double t : params) {
    const std::size_t span = find_span(knots, count - 1, p, t);
    const Basis n = basis_funs(span, p, knots, t);
    rows.push_back({span - p, std::vector<double>(n.begin(), n.begin() + static_cast<long>(p) + 1)});
  }
  return rows;
}

}  // namespace tolvex::geom
