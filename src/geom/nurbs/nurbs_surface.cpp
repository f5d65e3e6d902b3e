#include "geom/nurbs/nurbs_surface.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <type_traits>

#include "geom/nurbs/bspline.hpp"
#include "geom/nurbs/nurbs_internal.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"

namespace tolvex::geom {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTiny = std::numeric_limits<double>::min();  // smallest positive normal double

using vec::cross;
using vec::dot;
using vec::norm;
using vec::sub;
using vec::dist2;

}  // namespace

// A node over the patches [begin, end), in patch order: the union of their boxes and their
// largest margin on each axis, so that its padded distance bounds each of theirs from below
// (rounding is monotone). A range with a NaN box or margin gets a bound of 0.
struct PatchRange {
  Vec3 box_min{};
  Vec3 box_max{};
  Vec3 margin{};
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  std::uint32_t low = 0;   // the child over the first half; 0 for a leaf
  std::uint32_t high = 0;  // the child over the second half
};

struct NurbsSurface::Cache {
  std::once_flag once;
  std::vector<Patch> patches;
  std::vector<PatchRange> ranges;  // ranges[0] covers every patch
};

namespace {

constexpr std::uint32_t kRangeLeaf = 8;

std::uint32_t build_ranges(const std::vector<Patch>& patches, std::uint32_t begin, std::uint32_t end,
                           std::vector<PatchRange>& out) {
  const auto at = static_cast<std::uint32_t>(out.size());
  out.push_back({});
  PatchRange r;
  r.begin = begin;
  r.end = end;
  if (end - begin > kRangeLeaf) {
    const std::uint32_t mid = begin + (end - begin) / 2;
    r.low = build_ranges(patches, begin, mid, out);
    r.high = build_ranges(patches, mid, end, out);
  }
  bool unbounded = false;
  r.box_min = {kInf, kInf, kInf};
  r.box_max = {-kInf, -kInf, -kInf};
  for (std::uint32_t i = begin; i < end; ++i) {
    const Patch& p = patches[i];
    for (int c = 0; c < 3; ++c) {
      unbounded = unbounded || std::isnan(p.margin[c]) || std::isnan(p.box_min[c]) || std::isnan(p.box_max[c]);
      r.margin[c] = std::fmax(r.margin[c], p.margin[c]);
      r.box_min[c] = std::fmin(r.box_min[c], p.box_min[c]);
      r.box_max[c] = std::fmax(r.box_max[c], p.box_max[c]);
    }
  }
  if (unbounded) {
    r.box_min = {-kInf, -kInf, -kInf};
    r.box_max = {kInf, kInf, kInf};
    r.margin = {0.0, 0.0, 0.0};
  }
  out[at] = r;
  return at;
}

// Squared distance from q to a box padded by `margin` on each axis, by plain comparisons
// rather than std::fmax (a libm call per axis was most of a query's cost), the axes x and y
// side by side in one Pair and z beside a zero lane, selected by masks rather than branches.
// A NaN anywhere counts as inside (0), as the search needs of a patch with a broken box.
[[gnu::always_inline]] inline double padded_dist2(const Vec3& q, const Vec3& box_min, const Vec3& box_max,
                                                  const Vec3& margin) {
  using detail::Pair;
  const Pair zero{};
  const Pair q0{q[0], q[1]};
  const Pair q1{q[2], 0.0};
  const Pair m0{margin[0], margin[1]};
  const Pair m1{margin[2], 0.0};
  const Pair below0 = Pair{box_min[0], box_min[1]} - m0 - q0;
  const Pair below1 = Pair{box_min[2], 0.0} - m1 - q1;
  const Pair above0 = q0 - Pair{box_max[0], box_max[1]} - m0;
  const Pair above1 = q1 - Pair{box_max[2], 0.0} - m1;
  Pair e0 = below0 > above0 ? below0 : above0;
  Pair e1 = below1 > above1 ? below1 : above1;
  e0 = e0 > zero ? e0 : zero;
  e1 = e1 > zero ? e1 : zero;
  const Pair s0 = e0 * e0;
  const Pair s1 = e1 * e1;
  double s = 0.0;
  s += s0[0];
  s += s0[1];
  s += s1[0];
  return s;
}

double padded_dist2(const Vec3& q, const Patch& p) { return padded_dist2(q, p.box_min, p.box_max, p.margin); }

}  // namespace

namespace detail {

std::optional<NurbsError> check_surface(const std::array<std::size_t, 2>& degrees,
                                        const std::array<std::vector<double>, 2>& knots,
                                        const std::array<std::size_t, 2>& counts, std::size_t n_controls,
                                        std::span<const double> weights) {
  for (int d = 0; d < 2; ++d) {
    const std::size_t p = degrees[d];
    const std::size_t n = counts[d];
    const std::vector<double>& k = knots[d];
    if (p < 1 || p > kMaxDegree) return NurbsError{tolvex::format("degree {} is not in 1..={}", p, kMaxDegree)};
    if (p >= n) return NurbsError{tolvex::format("{} controls need degree < {}", n, n)};
    if (k.size() != p + n + 1) return NurbsError{tolvex::format("{} knots, need {}", k.size(), p + n + 1)};
    bool ok = k[p] < k[n];
    for (std::size_t i = 0; ok && i + 1 < k.size(); ++i) ok = k[i] <= k[i + 1];
    if (!ok) return NurbsError{"knots must be non-decreasing with a non-empty domain"};
  }
  std::size_t need = 0;
  if (__builtin_mul_overflow(counts[0], counts[1], &need) || n_controls != need) {
    return NurbsError{tolvex::format("{} controls, need {}", n_controls, counts[0] * counts[1])};
  }
  if (weights.size() != n_controls || !std::ranges::all_of(weights, [](double w) { return w > 0.0; })) {
    return NurbsError{"one positive weight per control point"};
  }
  return std::nullopt;
}

}  // namespace detail

NurbsSurface::NurbsSurface(std::array<std::size_t, 2> degrees, std::array<std::vector<double>, 2> knots,
                           std::array<std::size_t, 2> counts, std::vector<Vec3> controls,
                           std::vector<double> weights)
    : knots_(std::move(knots)),
      controls_(std::move(controls)),
      weights_(std::move(weights)),
      degrees_(degrees),
      counts_(counts),
      cache_(std::make_unique<Cache>()) {}

NurbsSurface::NurbsSurface(const NurbsSurface& other)
    : knots_(other.knots_),
      controls_(other.controls_),
      weights_(other.weights_),
      degrees_(other.degrees_),
      counts_(other.counts_),
      cache_(std::make_unique<Cache>()) {}

NurbsSurface& NurbsSurface::operator=(const NurbsSurface& other) {
  if (this != &other) *this = NurbsSurface(other);
  return *this;
}

NurbsSurface::~NurbsSurface() = default;
NurbsSurface::NurbsSurface(NurbsSurface&&) noexcept = default;
NurbsSurface& NurbsSurface::operator=(NurbsSurface&&) noexcept = default;

std::expected<NurbsSurface, NurbsError> NurbsSurface::try_new(std::array<std::size_t, 2> degrees,
                                                              std::array<std::vector<double>, 2> knots,
                                                              std::array<std::size_t, 2> counts,
                                                              std::vector<Vec3> controls,
                                                              std::vector<double> weights) {
  if (auto e = detail::check_surface(degrees, knots, counts, controls.size(), weights)) {
    return std::unexpected(std::move(*e));
  }
  return NurbsSurface(degrees, std::move(knots), counts, std::move(controls), std::move(weights));
}

NurbsSurface NurbsSurface::make(std::array<std::size_t, 2> degrees, std::array<std::vector<double>, 2> knots,
                                std::array<std::size_t, 2> counts, std::vector<Vec3> controls,
                                std::vector<double> weights) {
  auto s = try_new(degrees, std::move(knots), counts, std::move(controls), std::move(weights));
  if (!s) throw InternalError(s.error().message);
  return std::move(*s);
}

std::array<std::array<double, 2>, 2> NurbsSurface::domain() const {
  std::array<std::array<double, 2>, 2> r;
  for (int d = 0; d < 2; ++d) {
    const double lo = knots_[d][degrees_[d]];
    const double hi = knots_[d][counts_[d]];
    if (!(lo <= hi)) throw InternalError("nurbs surface has an inverted parameter domain");
    r[d] = {lo, hi};
  }
  return r;
}

NurbsSurface::Located NurbsSurface::locate(double u, double v) const {
  const auto dom = domain();
  u = clamp_to(u, dom[0][0], dom[0][1]);
  v = clamp_to(v, dom[1][0], dom[1][1]);
  return {u, v, find_span(knots_[0], counts_[0] - 1, degrees_[0], u), find_span(knots_[1], counts_[1] - 1, degrees_[1], v)};
}

Vec3 NurbsSurface::eval(double u_in, double v_in) const {
  const Located at = locate(u_in, v_in);
  return point_at(at, basis_funs(at.su, degrees_[0], knots_[0], at.u), basis_funs(at.sv, degrees_[1], knots_[1], at.v));
}

Vec3 NurbsSurface::point_at(const Located& at, const Basis& bu, const Basis& bv) const {
  const std::size_t su = at.su;
  const std::size_t sv = at.sv;
  const std::size_t p = degrees_[0];
  const std::size_t q = degrees_[1];
  const std::size_t nv = counts_[1];
  Vec3 a{};
  double w = 0.0;
  for (std::size_t i = 0; i <= p; ++i) {
    for (std::size_t j = 0; j <= q; ++j) {
      const std::size_t k = (su - p + i) * nv + (sv - q + j);
      const double c = weights_[k] * bu[i] * bv[j];
      a[0] += c * controls_[k][0];
      a[1] += c * controls_[k][1];
      a[2] += c * controls_[k][2];
      w += c;
    }
  }
  return {a[0] / w, a[1] / w, a[2] / w};
}

std::vector<Vec3> NurbsSurface::eval_grid(std::span<const double> us, std::span<const double> vs) const {
  const auto dom = domain();
  const std::size_t p = degrees_[0];
  const std::size_t q = degrees_[1];
  const std::size_t nu = counts_[0];
  const std::size_t nv = counts_[1];
  const std::size_t m = vs.size();
  // Pass 1: every control row k combined along v at each vs[j], homogeneous (wx, wy, wz, w),
  // stored row after row so that pass 2 runs over contiguous memory.
  std::vector<std::array<double, 4>> rows(nu * m);
  for (std::size_t j = 0; j < m; ++j) {
    const double v = clamp_to(vs[j], dom[1][0], dom[1][1]);
    const std::size_t sv = find_span(knots_[1], nv - 1, q, v);
    const Basis bv = basis_funs(sv, q, knots_[1], v);
    for (std::size_t k = 0; k < nu; ++k) {
      std::array<double, 4> a{};
      for (std::size_t l = 0; l <= q; ++l) {
        const std::size_t c = k * nv + (sv - q + l);
        const double b = weights_[c] * bv[l];
        a[0] += b * controls_[c][0];
        a[1] += b * controls_[c][1];
        a[2] += b * controls_[c][2];
        a[3] += b;
      }
      rows[k * m + j] = a;
    }
  }
  // Pass 2: the p + 1 rows of each u's span combined along u.
  std::vector<Vec3> out(us.size() * m);
  std::vector<std::array<double, 4>> acc(m);
  for (std::size_t i = 0; i < us.size(); ++i) {
    const double u = clamp_to(us[i], dom[0][0], dom[0][1]);
    const std::size_t su = find_span(knots_[0], nu - 1, p, u);
    const Basis bu = basis_funs(su, p, knots_[0], u);
    std::fill(acc.begin(), acc.end(), std::array<double, 4>{});
    for (std::size_t l = 0; l <= p; ++l) {
      const double b = bu[l];
      const std::array<double, 4>* row = rows.data() + (su - p + l) * m;
      for (std::size_t j = 0; j < m; ++j) {
        for (int c = 0; c < 4; ++c) acc[j][c] += b * row[j][c];
      }
    }
    for (std::size_t j = 0; j < m; ++j) {
      out[i * m + j] = {acc[j][0] / acc[j][3], acc[j][1] / acc[j][3], acc[j][2] / acc[j][3]};
    }
  }
  return out;
}

namespace {

using detail::Pair;

// Sums for the derivative orders (a in u, b in v) with a + b <= 2 over the (p + 1) x (q + 1)
// controls of the spans (su, sv). Each of the 24 sums (6 orders by x, y, z and weight) adds
// its terms in control order; the orders go two to a Pair, so that one instruction carries
// two of the sums side by side. The degrees are std::size_t or, for the usual low ones,
// std::integral_constant, so that the compiler unrolls the loops: the same operations in
// the same order either way.
template <class DegU, class DegV>
void sum_ders(DegU deg_u, DegV deg_v, std::size_t su, std::size_t sv, std::size_t nv, const BasisDers& du,
              const BasisDers& dv, const std::vector<double>& weights, const std::vector<Vec3>& controls,
              std::array<Vec3, 6>& a, std::array<double, 6>& w) {
  const std::size_t p = deg_u;
  const std::size_t q = deg_v;
  // The orders (0, 0), (1, 0) | (0, 1), (2, 0) | (1, 1), (0, 2) in three pairs.
  constexpr int kU[3][2] = {{0, 1}, {0, 2}, {1, 0}};
  constexpr int kV[3][2] = {{0, 0}, {1, 0}, {1, 2}};
  Pair bv[kMaxDegree + 1][3];
  for (std::size_t j = 0; j <= q; ++j) {
    for (int o = 0; o < 3; ++o) bv[j][o] = Pair{dv[kV[o][0]][j], dv[kV[o][1]][j]};
  }
  Pair sx[3] = {};
  Pair sy[3] = {};
  Pair sz[3] = {};
  Pair sw[3] = {};
  for (std::size_t i = 0; i <= p; ++i) {
    const Pair bu[3] = {Pair{du[kU[0][0]][i], du[kU[0][1]][i]}, Pair{du[kU[1][0]][i], du[kU[1][1]][i]},
                        Pair{du[kU[2][0]][i], du[kU[2][1]][i]}};
    const std::size_t row = (su - p + i) * nv + (sv - q);
    for (std::size_t j = 0; j <= q; ++j) {
      const std::size_t k = row + j;
      const Vec3& x = controls[k];
      const Pair wk = Pair{weights[k], weights[k]};
      const Pair x0 = Pair{x[0], x[0]};
      const Pair x1 = Pair{x[1], x[1]};
      const Pair x2 = Pair{x[2], x[2]};
      // Unrolled, so that the twelve sums stay in registers rather than make a round trip
      // through memory per term.
#pragma GCC unroll 3
      for (int o = 0; o < 3; ++o) {
        const Pair c = wk * bu[o] * bv[j][o];
        sx[o] += c * x0;
        sy[o] += c * x1;
        sz[o] += c * x2;
        sw[o] += c;
      }
    }
  }
  for (int o = 0; o < 3; ++o) {
    for (int l = 0; l < 2; ++l) {
      a[2 * o + l] = {sx[o][l], sy[o][l], sz[o][l]};
      w[2 * o + l] = sw[o][l];
    }
  }
}

template <std::size_t P>
using Degree = std::integral_constant<std::size_t, P>;

}  // namespace

NurbsSurface::Ders NurbsSurface::ders2(double u_in, double v_in) const {
  Bases b;
  bases_at(u_in, v_in, b);
  return ders2_at(b);
}

void NurbsSurface::bases_at(double u, double v, Bases& b) const {
  b.at = locate(u, v);
  if (degrees_[0] == degrees_[1]) {
    ders_basis_pair(knots_[0], knots_[1], degrees_[0], b.at.su, b.at.u, b.at.sv, b.at.v, b.du, b.dv);
  } else {
    b.du = ders_basis(knots_[0], degrees_[0], b.at.su, b.at.u);
    b.dv = ders_basis(knots_[1], degrees_[1], b.at.sv, b.at.v);
  }
}

NurbsSurface::Ders NurbsSurface::ders2_at(const Bases& b) const {
  const std::size_t su = b.at.su;
  const std::size_t sv = b.at.sv;
  const std::size_t p = degrees_[0];
  const std::size_t q = degrees_[1];
  const std::size_t nv = counts_[1];
  const BasisDers& du = b.du;
  const BasisDers& dv = b.dv;
  std::array<Vec3, 6> a{};
  std::array<double, 6> w{};
  if (p == 3 && q == 3) {
    sum_ders(Degree<3>{}, Degree<3>{}, su, sv, nv, du, dv, weights_, controls_, a, w);
  } else if (p == 2 && q == 2) {
    sum_ders(Degree<2>{}, Degree<2>{}, su, sv, nv, du, dv, weights_, controls_, a, w);
  } else {
    sum_ders(p, q, su, sv, nv, du, dv, weights_, controls_, a, w);
  }
  // The quotient rule for a rational surface S = A / W.
  Ders r;
  for (int c = 0; c < 3; ++c) {
    r.s[c] = a[0][c] / w[0];
    r.su[c] = (a[1][c] - w[1] * r.s[c]) / w[0];
    r.sv[c] = (a[2][c] - w[2] * r.s[c]) / w[0];
    r.suu[c] = (a[3][c] - 2.0 * w[1] * r.su[c] - w[3] * r.s[c]) / w[0];
    r.suv[c] = (a[4][c] - w[2] * r.su[c] - w[1] * r.sv[c] - w[4] * r.s[c]) / w[0];
    r.svv[c] = (a[5][c] - 2.0 * w[2] * r.sv[c] - w[5] * r.s[c]) / w[0];
  }
  return r;
}

namespace {
// Positions nudged towards the domain centre, for points where the first derivatives
// degenerate (poles, collapsed edges).
constexpr double kNudges[4] = {0.0, 1e-9, 1e-6, 1e-3};
}  // namespace

Vec3 NurbsSurface::normal(double u, double v) const {
  const auto dom = domain();
  const double cu = 0.5 * (dom[0][0] + dom[0][1]);
  const double cv = 0.5 * (dom[1][0] + dom[1][1]);
  for (const double t : kNudges) {
    const Ders d = ders2(u + (cu - u) * t, v + (cv - v) * t);
    const Vec3 n = cross(d.su, d.sv);
    const double len2 = dot(n, n);
    const double len = std::sqrt(len2);
    // Measured against the longer derivative, not against |S_u| |S_v|: at a pole S_u is
    // rounding noise rather than zero, and noise crossed with S_v passes a test relative
    // to itself while pointing anywhere.
    const double scale = std::fmax(dot(d.su, d.su), dot(d.sv, d.sv));
    if (len2 > 0.0 && len > scale * 1e-12) return {n[0] / len, n[1] / len, n[2] / len};
  }
  return {0.0, 0.0, 1.0};
}

std::optional<std::pair<double, double>> NurbsSurface::principal_curvatures(double u, double v) const {
  const auto dom = domain();
  const double cu = 0.5 * (dom[0][0] + dom[0][1]);
  const double cv = 0.5 * (dom[1][0] + dom[1][1]);
  for (const double t : kNudges) {
    const Ders d = ders2(u + (cu - u) * t, v + (cv - v) * t);
    const double e = dot(d.su, d.su);
    const double f = dot(d.su, d.sv);
    const double g = dot(d.sv, d.sv);
    const double det = e * g - f * f;
    // Same scale as in `normal`: a pole's noisy S_u must not pass as a regular point.
    const double scale = std::fmax(e, g);
    if (!(det > std::fmax(scale * scale, kTiny) * 1e-24)) continue;
    const double root = std::sqrt(det);
    const Vec3 c = cross(d.su, d.sv);
    const Vec3 n{c[0] / root, c[1] / root, c[2] / root};
    const double l = dot(d.suu, n);
    const double m = dot(d.suv, n);
    const double nn = dot(d.svv, n);
    const double h = (g * l + e * nn - 2.0 * f * m) / (2.0 * det);
    const double k = (l * nn - m * m) / det;
    const double s = std::sqrt(std::fmax(h * h - k, 0.0));
    const double k1 = std::fabs(h + s);
    const double k2 = std::fabs(h - s);
    return std::pair{std::fmax(k1, k2), std::fmin(k1, k2)};
  }
  return std::nullopt;
}

const std::vector<Patch>& NurbsSurface::pieces() const {
  if (!cache_) throw InternalError("nurbs surface was moved from");
  std::call_once(cache_->once, [this] {
    cache_->patches = build_pieces();
    if (!cache_->patches.empty()) {
      build_ranges(cache_->patches, 0, static_cast<std::uint32_t>(cache_->patches.size()), cache_->ranges);
    }
  });
  return cache_->patches;
}

std::vector<Patch> NurbsSurface::build_pieces() const {
  struct Pending {
    std::array<double, 2> lo;
    std::array<double, 2> hi;
    int depth;
  };
  const std::size_t p = degrees_[0];
  const std::size_t q = degrees_[1];
  const std::vector<double>& ku = knots_[0];
  const std::vector<double>& kv = knots_[1];
  std::vector<Pending> stack;
  for (std::size_t k = p; k < counts_[0]; ++k) {
    if (!(ku[k] < ku[k + 1])) continue;
    for (std::size_t l = q; l < counts_[1]; ++l) {
      if (!(kv[l] < kv[l + 1])) continue;
      stack.push_back({{ku[k], kv[l]}, {ku[k + 1], kv[l + 1]}, 0});
    }
  }

  const std::size_t mu = std::max<std::size_t>(p, 4);
  const std::size_t mv = std::max<std::size_t>(q, 4);
  const std::size_t cols = mv + 1;
  std::vector<Patch> out;
  std::vector<double> us(mu + 1);
  std::vector<double> vs(mv + 1);
  while (!stack.empty()) {
    const Pending piece = stack.back();
    stack.pop_back();
    const double du = piece.hi[0] - piece.lo[0];
    const double dv = piece.hi[1] - piece.lo[1];
    for (std::size_t i = 0; i <= mu; ++i) us[i] = piece.lo[0] + (du * static_cast<double>(i)) / static_cast<double>(mu);
    for (std::size_t j = 0; j <= mv; ++j) vs[j] = piece.lo[1] + (dv * static_cast<double>(j)) / static_cast<double>(mv);
    std::vector<Vec3> s((mu + 1) * cols);
    for (std::size_t i = 0; i <= mu; ++i) {
      for (std::size_t j = 0; j <= mv; ++j) s[i * cols + j] = eval(us[i], vs[j]);
    }
    auto at = [&](std::size_t i, std::size_t j) -> const Vec3& { return s[i * cols + j]; };
    // How far the surface bulges away from the sample grid between samples, in all and
    // along each axis.
    double d = 0.0;
    Vec3 da{0.0, 0.0, 0.0};
    auto dev = [&da](const Vec3& x, const Vec3& m) {
      const Vec3 e = sub(x, m);
      for (int c = 0; c < 3; ++c) da[c] = std::fmax(da[c], std::fabs(e[c]));
      return norm(e);
    };

    for (std::size_t i = 0; i < mu; ++i) {
      const double uh = 0.5 * (us[i] + us[i + 1]);
      for (std::size_t j = 0; j <= mv; ++j) {
        const Vec3& a = at(i, j);
        const Vec3& b = at(i + 1, j);
        d = std::fmax(d, dev(eval(uh, vs[j]), {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}));
      }
    }
    for (std::size_t i = 0; i <= mu; ++i) {
      for (std::size_t j = 0; j < mv; ++j) {
        const double vh = 0.5 * (vs[j] + vs[j + 1]);
        const Vec3& a = at(i, j);
        const Vec3& b = at(i, j + 1);
        d = std::fmax(d, dev(eval(us[i], vh), {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}));
      }
    }
    for (std::size_t i = 0; i < mu; ++i) {
      const double uh = 0.5 * (us[i] + us[i + 1]);
      for (std::size_t j = 0; j < mv; ++j) {
        const double vh = 0.5 * (vs[j] + vs[j + 1]);
        const Vec3& a = at(i, j);
        const Vec3& b = at(i, j + 1);
        const Vec3& c = at(i + 1, j);
        const Vec3& e = at(i + 1, j + 1);
        const Vec3 mid{(a[0] + b[0] + c[0] + e[0]) / 4, (a[1] + b[1] + c[1] + e[1]) / 4,
                       (a[2] + b[2] + c[2] + e[2]) / 4};
        d = std::fmax(d, dev(eval(uh, vh), mid));
      }
    }

    Vec3 bmin{kInf, kInf, kInf};
    Vec3 bmax{-kInf, -kInf, -kInf};
    for (const Vec3& x : s) {
      for (int c = 0; c < 3; ++c) {
        bmin[c] = std::fmin(bmin[c], x[c]);
        bmax[c] = std::fmax(bmax[c], x[c]);
      }
    }

    double lu = 0.0;
    for (std::size_t j = 0; j <= mv; ++j) {
      double len = 0.0;
      for (std::size_t i = 0; i < mu; ++i) len += norm(sub(at(i + 1, j), at(i, j)));
      lu = std::fmax(lu, len);
    }
    double lv = 0.0;
    for (std::size_t i = 0; i <= mu; ++i) {
      double len = 0.0;
      for (std::size_t j = 0; j < mv; ++j) len += norm(sub(at(i, j + 1), at(i, j)));
      lv = std::fmax(lv, len);
    }

    const double lmin = std::fmin(lu, lv);
    const double lmax = std::fmax(lu, lv);
    if (piece.depth < 12 && (2.0 * d > 0.1 * lmin || lmax > 2.0 * lmin)) {
      Pending lower = piece;
      Pending upper = piece;
      lower.depth = upper.depth = piece.depth + 1;
      const int axis = lv > lu ? 1 : 0;
      const double mid = 0.5 * (piece.lo[axis] + piece.hi[axis]);
      lower.hi[axis] = mid;
      upper.lo[axis] = mid;
      stack.push_back(lower);
      stack.push_back(upper);
      continue;
    }
    // A piece whose box is narrower than the whole bulge on two axes has folded into a
    // ribbon (its image almost a curve: a surface pulled far out by one control point
    // stands as a tall wall of them); only on those axes is its box padded by its bulge
    // along each of them. Any other piece is padded by its whole bulge.
    Vec3 margin{2.0 * d, 2.0 * d, 2.0 * d};
    int narrow = 0;
    for (int c = 0; c < 3; ++c) narrow += bmax[c] - bmin[c] < margin[c] ? 1 : 0;
    if (narrow >= 2) {
      for (int c = 0; c < 3; ++c) {
        if (bmax[c] - bmin[c] < 2.0 * d) margin[c] = 2.0 * da[c];
      }
    }
    out.push_back(Patch{std::move(s), piece.lo, piece.hi, bmin, bmax, margin});
  }
  return out;
}

// The seed patch is the one whose padded box is nearest (the first of equals); then every
// other patch whose padded box is nearer than the best distance found so far, in patch order.
// The range tree finds the same seed, and visits exactly those other patches in that order:
// a range is skipped only when its bound shows that none of its patches would be taken.
std::array<double, 2> NurbsSurface::closest_param(const Vec3& q) const {
  const std::vector<Patch>& patches = pieces();
  UvDist best{knots_[0][degrees_[0]], knots_[1][degrees_[1]], kInf};
  if (patches.empty()) return {best.u, best.v};
  const std::vector<PatchRange>& ranges = cache_->ranges;
  // Ranges in patch order, depth first, each child after its parent; `open` decides from a
  // range's bound whether to look inside.
  auto walk = [&](auto&& open, auto&& take) {
    std::uint32_t stack[64];
    std::size_t n = 0;
    stack[n++] = 0;
    while (n > 0) {
      const PatchRange& r = ranges[stack[--n]];
      if (!open(padded_dist2(q, r.box_min, r.box_max, r.margin), r)) continue;
      if (r.low == 0) {
        for (std::uint32_t i = r.begin; i < r.end; ++i) take(i);
      } else {
        stack[n++] = r.high;
        stack[n++] = r.low;
      }
    }
  };
  // The seed is the least (distance, index) over all patches. A first guess from the leaf
  // reached by always stepping into the nearer child makes the bound tight from the start;
  // the walk then opens only ranges that could hold a nearer patch, or an equally near one
  // of lower index.
  std::uint32_t guess = 0;
  while (ranges[guess].low != 0) {
    const PatchRange& lo = ranges[ranges[guess].low];
    const PatchRange& hi = ranges[ranges[guess].high];
    guess = padded_dist2(q, hi.box_min, hi.box_max, hi.margin) < padded_dist2(q, lo.box_min, lo.box_max, lo.margin)
                ? ranges[guess].high
                : ranges[guess].low;
  }
  std::size_t first = ranges[guess].begin;
  double first_dist = padded_dist2(q, patches[first]);
  auto consider = [&](std::uint32_t i) {
    const double d = padded_dist2(q, patches[i]);
    if (tolvex::total_less(d, first_dist) || (d == first_dist && i < first)) {
      first = i;
      first_dist = d;
    }
  };
  for (std::uint32_t i = ranges[guess].begin + 1; i < ranges[guess].end; ++i) consider(i);
  walk([&](double bound, const PatchRange& r) { return bound < first_dist || (bound == first_dist && r.begin < first); },
       consider);
  descend_from(patches[first], q, best);
  walk([&](double bound, const PatchRange&) { return bound < best.d2; },
       [&](std::uint32_t i) {
         if (i != first && padded_dist2(q, patches[i]) < best.d2) descend_from(patches[i], q, best);
       });
  return {best.u, best.v};
}

std::array<double, 2> NurbsSurface::closest_param_scan(const Vec3& q) const {
  const std::vector<Patch>& patches = pieces();
  UvDist best{knots_[0][degrees_[0]], knots_[1][degrees_[1]], kInf};
  if (patches.empty()) return {best.u, best.v};
  std::size_t first = 0;
  for (std::size_t i = 1; i < patches.size(); ++i) {
    if (tolvex::total_less(padded_dist2(q, patches[i]), padded_dist2(q, patches[first]))) first = i;
  }
  descend_from(patches[first], q, best);
  for (std::size_t i = 0; i < patches.size(); ++i) {
    if (i != first && padded_dist2(q, patches[i]) < best.d2) descend_from(patches[i], q, best);
  }
  return {best.u, best.v};
}

void NurbsSurface::descend_from(const Patch& patch, const Vec3& q, UvDist& best) const {
  if (patch.samples.empty()) return;
  std::size_t h = 0;
  double dh = dist2(patch.samples[0], q);
  for (std::size_t i = 1; i < patch.samples.size(); ++i) {
    const double di = dist2(patch.samples[i], q);
    if (tolvex::total_less(di, dh)) {
      dh = di;
      h = i;
    }
  }
  const std::size_t mu = std::max<std::size_t>(degrees_[0], 4);
  const std::size_t mv = std::max<std::size_t>(degrees_[1], 4);
  const std::size_t cols = mv + 1;
  const std::size_t i = h / cols;
  const std::size_t j = h % cols;
  auto uv_of = [&](std::size_t a, std::size_t b) {
    return std::array<double, 2>{
        patch.uv_min[0] + (patch.uv_max[0] - patch.uv_min[0]) * (static_cast<double>(a) / static_cast<double>(mu)),
        patch.uv_min[1] + (patch.uv_max[1] - patch.uv_min[1]) * (static_cast<double>(b) / static_cast<double>(mv))};
  };
  // A pole: a whole row (or column) of samples at one point, where the surface's speed
  // along the row vanishes. Its samples are equally near every point, so the nearest is
  // one at any angle round the pole, and from a wrong angle the search stands still at
  // the pole, where no step along the row moves it: a point beside the pole lands on the
  // pole itself. The search starts instead at the angle whose sample one step off the
  // pole is nearest, as far from the pole as the point is (a start a whole patch away
  // can overshoot across the end of a closed surface's parameter range), and keeps the
  // pole when it ends farther.
  const double tol = 1e-9 * norm(sub(patch.box_max, patch.box_min));
  const auto at = [&](std::size_t a, std::size_t b) -> const Vec3& { return patch.samples[a * cols + b]; };
  const auto same = [&](const Vec3& x, const Vec3& y) { return norm(sub(x, y)) <= tol; };
  const bool row_pole = (i > 0 && same(at(i - 1, j), at(i, j))) || (i < mu && same(at(i + 1, j), at(i, j)));
  const bool column_pole = (j > 0 && same(at(i, j - 1), at(i, j))) || (j < mv && same(at(i, j + 1), at(i, j)));
  if (row_pole != column_pole) {
    std::size_t bi = i;
    std::size_t bj = j;
    double bd = kInf;
    const std::size_t n = row_pole ? mu : mv;
    for (std::size_t k = 0; k <= n; ++k) {
      const std::size_t a = row_pole ? k : (i < mu ? i + 1 : i - 1);
      const std::size_t b = row_pole ? (j < mv ? j + 1 : j - 1) : k;
      const double dk = dist2(at(a, b), q);
      if (tolvex::total_less(dk, bd)) {
        bd = dk;
        bi = a;
        bj = b;
      }
    }
    // The fraction of the way to the row off the pole that the point's distance from the
    // pole covers, measured along the sample's path off the pole.
    const std::array<double, 2> pole = row_pole ? uv_of(bi, j) : uv_of(i, bj);
    const std::array<double, 2> off = uv_of(bi, bj);
    const double reach = norm(sub(at(bi, bj), at(row_pole ? bi : i, row_pole ? j : bj)));
    const double t = reach > 0.0 ? std::fmin(std::sqrt(dh) / reach, 1.0) : 1.0;
    std::array<double, 2> start{pole[0] + t * (off[0] - pole[0]), pole[1] + t * (off[1] - pole[1])};
    UvDist r = descend(start, q, dist2(eval(start[0], start[1]), q));
    if (!(r.d2 <= dh)) r = UvDist{uv_of(i, j)[0], uv_of(i, j)[1], dh};
    if (r.d2 < best.d2) best = r;
    return;
  }
  std::array<double, 2> start = uv_of(i, j);
  const UvDist r = descend(start, q, dh);
  if (r.d2 < best.d2) best = r;
}

UvDist NurbsSurface::descend(std::array<double, 2>& start, const Vec3& q, double d0, Vec3* at) const {
  const auto dom = domain();
  const double lu = dom[0][0], hu = dom[0][1], lv = dom[1][0], hv = dom[1][1];
  const double tol_u = (hu - lu) * 1e-9;
  const double tol_v = (hv - lv) * 1e-9;
  double best = d0;
  double u = start[0];
  double v = start[1];
  // The bases at (u, v): a trial point's, once it is taken, serve its derivatives, since the
  // basis values among them are the ones eval computes there.
  std::array<Bases, 2> bases;
  std::size_t here = 0;
  bases_at(u, v, bases[here]);
  for (int accepted = 0; accepted < 32;) {
    const Ders d = ders2_at(bases[here]);
    const Vec3 r = sub(d.s, q);
    const double gu = dot(r, d.su);
    const double gv = dot(r, d.sv);
    const double suu = dot(d.su, d.su);
    const double svv = dot(d.sv, d.sv);
    const double huu = suu + dot(r, d.suu);
    const double huv = dot(d.su, d.sv) + dot(r, d.suv);
    const double hvv = svv + dot(r, d.svv);
    double du;
    double dv;
    const double det = huu * hvv - huv * huv;
    if (huu > 0.0 && det > 0.0) {
      du = (gu * hvv - gv * huv) / det;
      dv = (gv * huu - gu * huv) / det;
    } else {
      // Away from a minimum the Hessian is indefinite: take the Gauss-Newton step, which
      // always descends and measures each direction by its own speed. One step size for
      // both would make u crawl near a pole, where S_u almost vanishes, and stop the
      // search far from the point it seeks.
      const double suv = dot(d.su, d.sv);
      const double metric = suu * svv - suv * suv;
      if (suu > 0.0 && metric > 1e-12 * suu * svv) {
        du = (gu * svv - gv * suv) / metric;
        dv = (gv * suu - gu * suv) / metric;
      } else {
        du = gu / std::fmax(suu, kTiny);
        dv = gv / std::fmax(svv, kTiny);
      }
    }
    const bool bu = (u <= lu && du > 0.0) || (u >= hu && du < 0.0);
    const bool bv = (v <= lv && dv > 0.0) || (v >= hv && dv < 0.0);
    if (bu || bv) {
      // On a domain bound the coupled step is meaningless; slide along the bound instead.
      // At a corner of a saddle the coupled step can point out of the domain on both axes
      // while the distance falls inward along one: holding both would stop the search at
      // the corner, far from a point lying on the surface, so there a parameter stays on
      // its bound only where the distance falls outward (the gradient points out).
      const bool corner = bu && bv;
      const bool hold_u = corner ? (u <= lu && gu > 0.0) || (u >= hu && gu < 0.0) : bu;
      const bool hold_v = corner ? (v <= lv && gv > 0.0) || (v >= hv && gv < 0.0) : bv;
      du = hold_u ? 0.0 : gu / (huu > 0.0 ? huu : std::fmax(suu, kTiny));
      dv = hold_v ? 0.0 : gv / (hvv > 0.0 ? hvv : std::fmax(svv, kTiny));
    }
    double factor = 1.0;
    bool taken = false;
    bool small = false;
    double nu = u, nv = v, nd = best;
    Vec3 ns{};
    for (int trial = 0; trial < 16; ++trial) {
      nu = clamp_to(u - du * factor, lu, hu);
      nv = clamp_to(v - dv * factor, lv, hv);
      small = std::fabs(nu - u) <= tol_u && std::fabs(nv - v) <= tol_v;
      Bases& next = bases[1 - here];
      bases_at(nu, nv, next);
      ns = point_at(next.at, next.du[0], next.dv[0]);
      nd = dist2(ns, q);
      if (nd < best) {
        taken = true;
        break;
      }
      if (small) return {u, v, best};
      factor *= 0.5;
    }
    if (!taken) return {u, v, best};
    u = nu;
    v = nv;
    here = 1 - here;
    best = nd;
    if (at != nullptr) *at = ns;
    start = {u, v};
    ++accepted;
    if (small) break;
  }
  return {u, v, best};
}

}  // namespace tolvex::geom
