#pragma once
// Reference arithmetic for the exact-layer tests: GMP rationals, computed from the
// defining doubles of a point by the plain Cartesian formulas, independent of the
// homogeneous algebra under test.

#include <gmpxx.h>

#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <random>

#include "exact/expansion.hpp"
#include "exact/point.hpp"
#include "exact/sign.hpp"

namespace tolvex::exact::testing {

using Q = mpq_class;
using Q3 = std::array<Q, 3>;

inline Q q_of(double x) {
  Q r;
  mpq_set_d(r.get_mpq_t(), x);
  return r;
}

inline Q3 q3(const Vec3& p) { return {q_of(p[0]), q_of(p[1]), q_of(p[2])}; }
inline Q3 qsub(const Q3& a, const Q3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Q qdot(const Q3& a, const Q3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Q3 qcross(const Q3& a, const Q3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline Q qdet3(const Q3& a, const Q3& b, const Q3& c) { return qdot(a, qcross(b, c)); }

inline Sign sign_q(const Q& x) {
  const int s = sgn(x);
  return s > 0 ? Sign::Positive : s < 0 ? Sign::Negative : Sign::Zero;
}

// The exact value of an expansion.
inline Q q_of(const Expansion& e) {
  if (const Big* b = e.as_big()) {
    mpz_class m;
    const auto& limbs = b->mag.limbs();
    if (!limbs.empty()) mpz_import(m.get_mpz_t(), limbs.size(), -1, sizeof(std::uint64_t), 0, 0, limbs.data());
    if (b->sign == Sign::Negative) m = -m;
    Q r(m);
    if (b->exp >= 0) {
      mpq_mul_2exp(r.get_mpq_t(), r.get_mpq_t(), static_cast<mp_bitcnt_t>(b->exp));
    } else {
      mpq_div_2exp(r.get_mpq_t(), r.get_mpq_t(), static_cast<mp_bitcnt_t>(-b->exp));
    }
    return r;
  }
  Q r = 0;
  for (double x : e.components()) r += q_of(x);
  return r;
}

// The exact Cartesian position of a point; none when it has none.
inline std::optional<Q3> position(const Point3& p) {
  switch (p.kind()) {
    case Point3::Kind::Explicit:
      return q3(*p.explicit_coords());
    case Point3::Kind::Lpi: {
      const auto& l = *p.lpi();
      const Q3 pp = q3(l.p), qq = q3(l.q), r = q3(l.r), s = q3(l.s), t = q3(l.t);
      const Q3 n = qcross(qsub(s, r), qsub(t, r));
      const Q w = qdot(n, qsub(qq, pp));
      if (w == 0) return std::nullopt;
      const Q tau = qdot(n, qsub(r, pp)) / w;
      const Q3 d = qsub(qq, pp);
      return Q3{pp[0] + tau * d[0], pp[1] + tau * d[1], pp[2] + tau * d[2]};
    }
    case Point3::Kind::Tpi: {
      const auto& t = *p.tpi();
      std::array<Q3, 3> n;
      Q3 e;
      for (int i = 0; i < 3; ++i) {
        const Q3 a = q3(t.planes[3 * i]);
        n[i] = qcross(qsub(q3(t.planes[3 * i + 1]), a), qsub(q3(t.planes[3 * i + 2]), a));
        e[i] = qdot(n[i], a);
      }
      const Q w = qdet3(n[0], n[1], n[2]);
      if (w == 0) return std::nullopt;
      Q3 r;
      for (int k = 0; k < 3; ++k) {
        std::array<Q3, 3> m = n;
        for (int i = 0; i < 3; ++i) m[i][k] = e[i];
        r[k] = qdet3(m[0], m[1], m[2]) / w;
      }
      return r;
    }
    case Point3::Kind::Centroid: {
      const auto& c = *p.centroid();
      Q3 sum{0, 0, 0};
      for (const Point3& x : c.pts) {
        const auto px = position(x);
        if (!px) return std::nullopt;
        for (int k = 0; k < 3; ++k) sum[k] += (*px)[k];
      }
      for (int k = 0; k < 3; ++k) sum[k] /= 3;
      return sum;
    }
    case Point3::Kind::TriParam:
      break;
  }
  const auto& tp = *p.tri_param();
  const Q3 a = q3(tp.a), b = q3(tp.b), c = q3(tp.c);
  const Q s = q_of(tp.s), t = q_of(tp.t);
  Q3 r;
  for (int k = 0; k < 3; ++k) r[k] = a[k] + s * (b[k] - a[k]) + t * (c[k] - a[k]);
  return r;
}

// True when x is the double nearest to the rational v (ties to even), +0 for zero.
inline bool correctly_rounded(double x, const Q& v) {
  if (!std::isfinite(x)) return false;
  if (x == 0 && std::signbit(x)) return false;
  const double lo = std::nextafter(x, -INFINITY), hi = std::nextafter(x, INFINITY);
  const Q qx = q_of(x);
  const bool even = (std::bit_cast<std::uint64_t>(x) & 1) == 0;
  if (std::isfinite(lo)) {
    const Q mid = (q_of(lo) + qx) / 2;
    if (v < mid || (v == mid && !even)) return false;
  }
  if (std::isfinite(hi)) {
    const Q mid = (q_of(hi) + qx) / 2;
    if (v > mid || (v == mid && !even)) return false;
  }
  return true;
}

// Random doubles: a mix of small grid values (which make exact degeneracies common) and
// general values over a range of magnitudes.
class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}
  double grid() { return static_cast<double>(std::uniform_int_distribution<int>(-3, 3)(rng_)) * 0.5; }
  double general() {
    const double m = std::uniform_real_distribution<double>(-1.0, 1.0)(rng_);
    const int e = std::uniform_int_distribution<int>(-4, 4)(rng_);
    return std::ldexp(m, e);
  }
  double coord() { return coin(0.5) ? grid() : general(); }
  Vec3 point() { return {coord(), coord(), coord()}; }
  Vec3 grid_point() { return {grid(), grid(), grid()}; }
  bool coin(double p) { return std::bernoulli_distribution(p)(rng_); }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::mt19937_64& rng() { return rng_; }

  // A point of a random kind (centroids of depth one); the defining points are taken
  // from the grid often enough that weights of zero and both signs all appear.
  Point3 any_point() {
    auto pt = [this] { return coin(0.5) ? grid_point() : point(); };
    switch (pick(5)) {
      case 0:
        return Point3(pt());
      case 1:
        return Point3(Point3::Lpi{pt(), pt(), pt(), pt(), pt()});
      case 2: {
        Point3::Tpi t;
        for (auto& v : t.planes) v = pt();
        return Point3(t);
      }
      case 3: {
        auto leaf = [&]() -> Point3 {
          if (coin(0.5)) return Point3(pt());
          return Point3(Point3::Lpi{pt(), pt(), pt(), pt(), pt()});
        };
        return Point3(Point3::Centroid{{leaf(), leaf(), leaf()}});
      }
      default:
        return Point3(Point3::TriParam{pt(), pt(), pt(), coin(0.5) ? grid() : general(), coin(0.5) ? grid() : general()});
    }
  }

 private:
  std::mt19937_64 rng_;
};

}  // namespace tolvex::exact::testing
