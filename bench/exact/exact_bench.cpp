// Throughput of the exact predicates and the share of calls each filter settles.
//
//   bench_exact [calls]
//
// orient3d and insphere on explicit points (random and near-degenerate) against a plain
// double determinant and, where TetGen's library is installed, Shewchuk's own adaptive
// predicates (1997) on the same inputs; every adaptive sign is checked against the exact
// rational determinant. orient3d with implicit query points (line-plane and three-plane
// crossings, and weight-one TriParam points through a prepared query).

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "exact/expansion.hpp"
#include "exact/orient.hpp"
#include "exact/orient_internal.hpp"
#include "exact/point.hpp"
#include "platform/predicates.hpp"

#ifdef TOLVEX_PEER_SHEWCHUK
// Shewchuk's predicates as TetGen 1.5 exports them (tetgen.h): exactinit(verbose, noexact,
// nofilter, maxx, maxy, maxz) sets up the error bounds; nofilter = 1 leaves the published
// adaptive ladder without TetGen's extra static filter.
void exactinit(int, int, int, double, double, double);
// Defined in TetGen's library when TOLVEX_PEER_SHEWCHUK is set. They take non-const pointers,
// which is why the checks and timings below pass mutable copies.
double orient3d(double* pa, double* pb, double* pc, double* pd);
double insphere(double* pa, double* pb, double* pc, double* pd, double* pe);
#endif

namespace {

using tolvex::exact::Expansion;
using tolvex::exact::Point3;
using tolvex::exact::Prepared3;
using tolvex::exact::Vec3;

// The unit roundoff of a double, 2^-53.
constexpr double kEps = 0x1p-53;
// Shewchuk's first-stage bounds (1997): the adaptive predicates accept the double
// determinant when it exceeds these multiples of the permanent.
constexpr double kO3dErrA = (7.0 + 56.0 * kEps) * kEps;
constexpr double kIspErrA = (16.0 + 224.0 * kEps) * kEps;

// Results are stored in a volatile so the timed loops cannot be optimised away.
volatile double g_sink = 0;
// Inputs are a cache-resident pool cycled through, so the figures measure arithmetic
// rather than memory traffic.
constexpr std::size_t kPool = 1 << 12;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Calls per second of f over n calls, the best of seven runs (the machine may be shared).
double rate(std::size_t n, const std::function<double(std::size_t)>& f) {
  // Each run cycles through the pool with i & (kPool − 1), which acts as a modulo because kPool is
  // a power of two (i = 4097 gives 1). The fastest of the seven runs is kept, and acc is written
  // to g_sink only after the clock stops.
  double best = 0;
  for (int run = 0; run < 7; ++run) {
    double acc = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < n; ++i) acc += f(i & (kPool - 1));
    const double s = seconds_since(t0);
    g_sink = g_sink + acc;
    best = std::max(best, static_cast<double>(n) / s);
  }
  return best;
}

// The baseline: the orient3d determinant of a − d, b − d, c − d by cofactors in plain doubles,
// with no error bound.
double plain_orient3d(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  const double adx = a[0] - d[0], bdx = b[0] - d[0], cdx = c[0] - d[0];
  const double ady = a[1] - d[1], bdy = b[1] - d[1], cdy = c[1] - d[1];
  const double adz = a[2] - d[2], bdz = b[2] - d[2], cdz = c[2] - d[2];
  return adx * (bdy * cdz - bdz * cdy) + bdx * (cdy * adz - cdz * ady) + cdx * (ady * bdz - adz * bdy);
}

// The first stage of Shewchuk's ladder. It computes the same determinant but keeps the six
// products to form the permanent, and returns true when the sign of the double result is certain.
// An exactly zero determinant never passes, because it cannot exceed a nonnegative bound, so
// coplanar inputs always fall through to the later stages.
bool orient3d_stage_a(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  const double adx = a[0] - d[0], bdx = b[0] - d[0], cdx = c[0] - d[0];
  const double ady = a[1] - d[1], bdy = b[1] - d[1], cdy = c[1] - d[1];
  const double adz = a[2] - d[2], bdz = b[2] - d[2], cdz = c[2] - d[2];
  const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy, cdxady = cdx * ady;
  const double adxcdy = adx * cdy, adxbdy = adx * bdy, bdxady = bdx * ady;
  const double det = adz * (bdxcdy - cdxbdy) + bdz * (cdxady - adxcdy) + cdz * (adxbdy - bdxady);
  const double perm = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * std::fabs(adz) +
                      (std::fabs(cdxady) + std::fabs(adxcdy)) * std::fabs(bdz) +
                      (std::fabs(adxbdy) + std::fabs(bdxady)) * std::fabs(cdz);
  return det > kO3dErrA * perm || -det > kO3dErrA * perm;
}

// A point moved so that e is the origin, with l its squared length, the fourth coordinate of the
// lifted insphere matrix.
struct Lifted {
  double x, y, z, l;
};

// The insphere determinant of the four lifted points relative to e. It is built from the six 2 × 2
// minors in x and y, then the four 3 × 3 minors with z, and finally weighted by the lifts. When
// perm is not null, it also receives the permanent (the same sum taken in absolute values) for the
// first-stage bound.
double plain_insphere(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, const Vec3& e, double* perm) {
  auto lift = [&e](const Vec3& p) {
    const double x = p[0] - e[0], y = p[1] - e[1], z = p[2] - e[2];
    return Lifted{x, y, z, x * x + y * y + z * z};
  };
  const Lifted A = lift(a), B = lift(b), C = lift(c), D = lift(d);
  auto m2 = [](double p, double q, double r, double s) { return p * s - q * r; };
  const double ab = m2(A.x, A.y, B.x, B.y), bc = m2(B.x, B.y, C.x, C.y), cd = m2(C.x, C.y, D.x, D.y);
  const double da = m2(D.x, D.y, A.x, A.y), ac = m2(A.x, A.y, C.x, C.y), bd = m2(B.x, B.y, D.x, D.y);
  const double abc = A.z * bc - B.z * ac + C.z * ab;
  const double bcd = B.z * cd - C.z * bd + D.z * bc;
  const double cda = C.z * da + D.z * ac + A.z * cd;
  const double dab = D.z * ab + A.z * bd + B.z * da;
  if (perm) {
    auto ab2 = [](double p, double q, double r, double s) { return std::fabs(p * s) + std::fabs(q * r); };
    const double pab = ab2(A.x, A.y, B.x, B.y), pbc = ab2(B.x, B.y, C.x, C.y), pcd = ab2(C.x, C.y, D.x, D.y);
    const double pda = ab2(D.x, D.y, A.x, A.y), pac = ab2(A.x, A.y, C.x, C.y), pbd = ab2(B.x, B.y, D.x, D.y);
    const double tabc = std::fabs(A.z) * pbc + std::fabs(B.z) * pac + std::fabs(C.z) * pab;
    const double tbcd = std::fabs(B.z) * pcd + std::fabs(C.z) * pbd + std::fabs(D.z) * pbc;
    const double tcda = std::fabs(C.z) * pda + std::fabs(D.z) * pac + std::fabs(A.z) * pcd;
    const double tdab = std::fabs(D.z) * pab + std::fabs(A.z) * pbd + std::fabs(B.z) * pda;
    *perm = tbcd * A.l + tcda * B.l + tdab * C.l + tabc * D.l;
  }
  // Each lift multiplies the 3 × 3 minor of the other three points, with alternating signs.
  return (D.l * abc - C.l * dab) + (B.l * cda - A.l * bcd);
}

struct Quad {
  Vec3 a, b, c, d;
};
struct Quint {
  Vec3 a, b, c, d, e;
};

// The last column is plain's rate over this one's, so plain at 1e8 calls/s against a predicate at
// 5e7 prints 2.00x. It reads as how many times slower than plain.
void report(const char* what, double per_s, double base_per_s) {
  std::printf("  %-46s %12.3e calls/s   %6.2fx plain\n", what, per_s, base_per_s / per_s);
}

// The exact signs, in rational (expansion) arithmetic on the input doubles.
int sign_of(const Expansion& e) { return static_cast<int>(e.sign()) - 1; }

// The sign of the orient3d determinant computed in expansions, where differences, sums and
// products are exact. It is therefore the true sign for the input doubles, the reference every
// faster predicate is checked against.
int exact_orient3d(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  auto x = [](double v) { return Expansion::from_f64(v); };
  auto diff = [&](const Vec3& p, int k) { return x(p[k]).add(x(d[k]).neg()); };
  const Expansion adx = diff(a, 0), bdx = diff(b, 0), cdx = diff(c, 0);
  const Expansion ady = diff(a, 1), bdy = diff(b, 1), cdy = diff(c, 1);
  const Expansion adz = diff(a, 2), bdz = diff(b, 2), cdz = diff(c, 2);
  const Expansion det = adz.mul(bdx.mul(cdy).add(cdx.mul(bdy).neg()))
                            .add(bdz.mul(cdx.mul(ady).add(adx.mul(cdy).neg())))
                            .add(cdz.mul(adx.mul(bdy).add(bdx.mul(ady).neg())));
  return sign_of(det);
}

// The exact insphere sign: each of the four rows holds p − e and its squared length, all in
// expansions.
int exact_insphere(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, const Vec3& e) {
  auto x = [](double v) { return Expansion::from_f64(v); };
  std::array<std::array<Expansion, 4>, 4> m;
  const Vec3* pts[4] = {&a, &b, &c, &d};
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 3; ++k) m[i][k] = x((*pts[i])[k]).add(x(e[k]).neg());
    m[i][3] = m[i][0].mul(m[i][0]).add(m[i][1].mul(m[i][1])).add(m[i][2].mul(m[i][2]));
  }
  // det of the 4 x 4 rows (dx, dy, dz, lift), by cofactors along the first row.
  auto det3 = [](const Expansion& a0, const Expansion& a1, const Expansion& a2, const Expansion& b0,
                 const Expansion& b1, const Expansion& b2, const Expansion& c0, const Expansion& c1,
                 const Expansion& c2) {
    return a0.mul(b1.mul(c2).add(b2.mul(c1).neg()))
        .add(a1.mul(b2.mul(c0).add(b0.mul(c2).neg())))
        .add(a2.mul(b0.mul(c1).add(b1.mul(c0).neg())));
  };
  Expansion det = Expansion::from_f64(0.0);
  // Cofactor expansion along row 0: col lists the three columns other than j (j = 1 gives 0, 2,
  // 3), and the terms alternate in sign +, −, +, −.
  for (int j = 0; j < 4; ++j) {
    int col[3], n = 0;
    for (int k = 0; k < 4; ++k)
      if (k != j) col[n++] = k;
    const Expansion minor = det3(m[1][col[0]], m[1][col[1]], m[1][col[2]], m[2][col[0]], m[2][col[1]], m[2][col[2]],
                                 m[3][col[0]], m[3][col[1]], m[3][col[2]]);
    const Expansion term = m[0][j].mul(minor);
    det = (j % 2 == 0) ? det.add(term) : det.add(term.neg());
  }
  return sign_of(det);
}

// Returns −1, 0 or 1; NaN gives 0.
int sgn(double v) { return (v > 0) - (v < 0); }

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
#ifdef TOLVEX_PEER_SHEWCHUK
  exactinit(0, 0, 1, 1.0, 1.0, 1.0);
#endif
  // A fixed seed, so every run times the same inputs and the peer predicates see them too.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto rpt = [&] { return Vec3{unit(rng), unit(rng), unit(rng)}; };

  // Explicit inputs: random, and near-degenerate (d rounded onto the plane of a, b, c,
  // then a few ulps off it).
  std::vector<Quad> random_q(kPool), near_q(kPool);
  for (auto& q : random_q) q = {rpt(), rpt(), rpt(), rpt()};
  for (auto& q : near_q) {
    q.a = rpt(), q.b = rpt(), q.c = rpt();
    const double s = unit(rng), t = unit(rng);
    // d = a + s(b − a) + t(c − a) lies on the plane before rounding. One coordinate then moves 0,
    // 1 or 2 ulps toward 2.0, so some inputs are off the plane only by rounding.
    for (int k = 0; k < 3; ++k) q.d[k] = q.a[k] + s * (q.b[k] - q.a[k]) + t * (q.c[k] - q.a[k]);
    const int k = static_cast<int>(rng() % 3);
    for (int i = static_cast<int>(rng() % 3); i > 0; --i) q.d[k] = std::nextafter(q.d[k], 2.0);
  }

  std::printf("orient3d, explicit points (%zu calls over %zu inputs)\n", n, kPool);
  // The set's name is chosen by comparing addresses.
  for (const auto* set : {&random_q, &near_q}) {
    const auto& v = *set;
    const char* name = set == &random_q ? "random" : "near-degenerate";
    const double base = rate(n, [&](std::size_t i) { return plain_orient3d(v[i].a, v[i].b, v[i].c, v[i].d); });
    const double adaptive = rate(n, [&](std::size_t i) {
      return tolvex::orient3d(v[i].a.data(), v[i].b.data(), v[i].c.data(), v[i].d.data());
    });
    // The Point3 copies are made before timing, so the conversion is not counted in the exact
    // rate.
    std::vector<Point3> pa(kPool), pb(kPool), pc(kPool), pd(kPool);
    for (std::size_t i = 0; i < kPool; ++i) pa[i] = Point3(v[i].a), pb[i] = Point3(v[i].b), pc[i] = Point3(v[i].c),
                                       pd[i] = Point3(v[i].d);
    const double exact = rate(n, [&](std::size_t i) {
      return static_cast<double>(*tolvex::exact::orient3d(pa[i], pb[i], pc[i], pd[i]));
    });
    // settled counts the inputs the first stage certifies. wrong counts mismatches with the exact
    // sign for tolvex's predicate and, when linked, Shewchuk's too, so one input can add 2.
    std::size_t settled = 0, wrong = 0;
    for (const auto& q : v) {
      settled += orient3d_stage_a(q.a, q.b, q.c, q.d);
      const int want = exact_orient3d(q.a, q.b, q.c, q.d);
      wrong += sgn(tolvex::orient3d(q.a.data(), q.b.data(), q.c.data(), q.d.data())) != want;
#ifdef TOLVEX_PEER_SHEWCHUK
      // A mutable copy, because ::orient3d takes non-const pointers.
      Quad s = q;
      wrong += sgn(::orient3d(s.a.data(), s.b.data(), s.c.data(), s.d.data())) != want;
#endif
    }
    // Percentages are taken over the kPool distinct inputs, not over the n timed calls.
    std::printf(" %s: first filter settles %.4f%% of calls; signs that differ from the exact ones: %zu\n", name,
                100.0 * settled / kPool, wrong);
    report("plain double determinant", base, base);
    report("tolvex::orient3d (adaptive)", adaptive, base);
#ifdef TOLVEX_PEER_SHEWCHUK
    std::vector<Quad> copy = v;
    const double peer = rate(n, [&](std::size_t i) {
      return ::orient3d(copy[i].a.data(), copy[i].b.data(), copy[i].c.data(), copy[i].d.data());
    });
    report("Shewchuk's orient3d (TetGen's library)", peer, base);
#endif
    report("exact::orient3d on Point3", exact, base);
  }

  std::vector<Quint> random_s(kPool), near_s(kPool);
  for (auto& q : random_s) q = {rpt(), rpt(), rpt(), rpt(), rpt()};
  for (auto& q : near_s) {
    // Five points on the sphere of radius 1/2 around (1/2, 1/2, 1/2), rounded.
    auto on_sphere = [&] {
      double x, y, z, r2;
      do {
        x = 2 * unit(rng) - 1, y = 2 * unit(rng) - 1, z = 2 * unit(rng) - 1;
        r2 = x * x + y * y + z * z;
      } while (r2 < 1e-3 || r2 > 1);
      const double f = 0.5 / std::sqrt(r2);
      return Vec3{0.5 + x * f, 0.5 + y * f, 0.5 + z * f};
    };
    q = {on_sphere(), on_sphere(), on_sphere(), on_sphere(), on_sphere()};
  }
  std::printf("insphere, explicit points (%zu calls over %zu inputs)\n", n, kPool);
  for (const auto* set : {&random_s, &near_s}) {
    const auto& v = *set;
    const char* name = set == &random_s ? "random" : "near-cospherical";
    const double base =
        rate(n, [&](std::size_t i) { return plain_insphere(v[i].a, v[i].b, v[i].c, v[i].d, v[i].e, nullptr); });
    const double adaptive = rate(n, [&](std::size_t i) {
      return tolvex::insphere(v[i].a.data(), v[i].b.data(), v[i].c.data(), v[i].d.data(), v[i].e.data());
    });
    std::size_t settled = 0, wrong = 0;
    for (const auto& q : v) {
      double perm = 0;
      const double det = plain_insphere(q.a, q.b, q.c, q.d, q.e, &perm);
      // The insphere first-stage test, with a bound of kIspErrA times the permanent.
      settled += det > kIspErrA * perm || -det > kIspErrA * perm;
      const int want = exact_insphere(q.a, q.b, q.c, q.d, q.e);
      wrong += sgn(tolvex::insphere(q.a.data(), q.b.data(), q.c.data(), q.d.data(), q.e.data())) != want;
#ifdef TOLVEX_PEER_SHEWCHUK
      Quint s = q;
      wrong += sgn(::insphere(s.a.data(), s.b.data(), s.c.data(), s.d.data(), s.e.data())) != want;
#endif
    }
    std::printf(" %s: first filter settles %.4f%% of calls; signs that differ from the exact ones: %zu\n", name,
                100.0 * settled / kPool, wrong);
    report("plain double determinant", base, base);
    report("tolvex::insphere (adaptive)", adaptive, base);
#ifdef TOLVEX_PEER_SHEWCHUK
    std::vector<Quint> copy = v;
    const double peer = rate(n, [&](std::size_t i) {
      return ::insphere(copy[i].a.data(), copy[i].b.data(), copy[i].c.data(), copy[i].d.data(), copy[i].e.data());
    });
    report("Shewchuk's insphere (TetGen's library)", peer, base);
#endif
  }

  // Implicit query points against explicit triangles.
  const std::size_t m = std::max<std::size_t>(n / 10, 1);
  std::printf("orient3d with an implicit fourth point (%zu calls over %zu inputs)\n", m, kPool);
  std::vector<Point3> lpi(kPool), tpi(kPool), tri(kPool), on_plane(kPool);
  for (std::size_t i = 0; i < kPool; ++i) {
    // For Lpi the last three points give the plane, which on_plane below relies on; here all five
    // points are random.
    lpi[i] = Point3(Point3::Lpi{rpt(), rpt(), rpt(), rpt(), rpt()});
    Point3::Tpi t;
    for (auto& p : t.planes) p = rpt();
    tpi[i] = Point3(t);
    tri[i] = Point3(Point3::TriParam{rpt(), rpt(), rpt(), unit(rng), unit(rng)});
    // A line-plane crossing that lies exactly on the plane of the test triangle below.
    on_plane[i] = Point3(Point3::Lpi{rpt(), rpt(), random_q[i].a, random_q[i].b, random_q[i].c});
  }
  // The baseline for this section: plain orient3d on m explicit random quads.
  const double base = rate(m, [&](std::size_t i) {
    return plain_orient3d(random_q[i].a, random_q[i].b, random_q[i].c, random_q[i].d);
  });
  struct Set {
    const char* name;
    const std::vector<Point3>* pts;
  };
  for (const Set& s : {Set{"line-plane (Lpi), random", &lpi}, Set{"three-plane (Tpi), random", &tpi},
                       Set{"TriParam, random", &tri}, Set{"Lpi exactly on the plane", &on_plane}}) {
    const auto& v = *s.pts;
    std::vector<Point3> pa(kPool), pb(kPool), pc(kPool);
    for (std::size_t i = 0; i < kPool; ++i)
      pa[i] = Point3(random_q[i].a), pb[i] = Point3(random_q[i].b), pc[i] = Point3(random_q[i].c);
    const double r = rate(m, [&](std::size_t i) {
      // An empty result counts as 0 in the sum.
      const auto o = tolvex::exact::orient3d(pa[i], pb[i], pc[i], v[i]);
      return o ? static_cast<double>(*o) : 0.0;
    });
    std::vector<Prepared3> prepared;
    prepared.reserve(kPool);
    // Each query is prepared once here, outside the timing, so rp times the queries with
    // preparation already done.
    for (const auto& p : v) prepared.push_back(Prepared3::prepare(p));
    const double rp = rate(m, [&](std::size_t i) {
      const auto o =
          tolvex::exact::orient3d_explicit(random_q[i].a, random_q[i].b, random_q[i].c, prepared[i]);
      return o ? static_cast<double>(*o) : 0.0;
    });
    // Replays the filters untimed to see where calls settle. Unit-weight points use the unit
    // filter and others the homogeneous one. For prepared queries with a box, the midpoint filter
    // is tried first and the box filter second; without a box, the prepared homogeneous filter
    // counts as the first.
    std::size_t filtered = 0, prep_first = 0, prep_second = 0;
    for (std::size_t i = 0; i < kPool; ++i) {
      const bool unit_w = v[i].unit_weight();
      filtered += (unit_w ? tolvex::exact::detail::orient3d_unit_filter(pa[i], pb[i], pc[i], v[i])
                          : tolvex::exact::detail::orient3d_hom_filter(pa[i], pb[i], pc[i], v[i]))
                      .has_value();
      const Prepared3& q = prepared[i];
      if (q.box) {
        if (tolvex::exact::detail::orient3d_midpoint_filter(random_q[i].a, random_q[i].b, random_q[i].c, *q.box))
          ++prep_first;
        else if (tolvex::exact::detail::orient3d_box_filter(random_q[i].a, random_q[i].b, random_q[i].c, *q.box))
          ++prep_second;
      } else if (tolvex::exact::detail::orient3d_prepared_hom_filter(random_q[i].a, random_q[i].b, random_q[i].c,
                                                                      q)) {
        ++prep_first;
      }
    }
    // Percentages over the kPool inputs; whatever the interval filter leaves goes on to exact
    // arithmetic.
    std::printf(" %s: interval filter settles %.4f%% (rest exact); prepared: first filter %.4f%%, "
                "second %.4f%%\n",
                s.name, 100.0 * filtered / kPool, 100.0 * prep_first / kPool, 100.0 * prep_second / kPool);
    report("plain double determinant (explicit)", base, base);
    report("exact::orient3d", r, base);
    report("exact::orient3d_explicit (prepared query)", rp, base);
  }
  return 0;
}
