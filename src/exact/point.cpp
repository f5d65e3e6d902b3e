/*
 * Computes the homogeneous form (x, y, z, w) and the weight of each point kind, in interval or in
 * exact expansion arithmetic. On these it builds the weight sign, a rounded Cartesian
 * approximation, equality and coincidence tests, and crossings of coplanar lines. hom uses the
 * kind to pick the matching helper template, and weight works out w from each definition. w_sign,
 * approx and coincides each try a shortcut or an interval filter before they fall back to the
 * exact forms. A point with weight zero has no Cartesian position, so approx returns none for it
 * and lli_coplanar never returns one.
 */
#include "exact/point.hpp"

#include <cmath>

#include "exact/orient.hpp"

namespace tolvex::exact {

namespace {

template <Arith T>
std::array<T, 4> lpi_of(const Point3::Lpi& l) {
  return lpi_hom<T>(lift<T>(l.p), lift<T>(l.q), lift<T>(l.r), lift<T>(l.s), lift<T>(l.t));
}

template <Arith T>
std::array<T, 4> tpi_of(const Point3::Tpi& t) {
  std::array<V3<T>, 9> planes;
  for (std::size_t i = 0; i < 9; ++i) planes[i] = lift<T>(t.planes[i]);
  return tpi_hom<T>(planes);
}

// Sums the three points over a common denominator, x = x0 w1 w2 + x1 w0 w2 + x2 w0 w1 and w = 3 w0
// w1 w2, so it needs no division; for three explicit points every w is 1, which gives (x0 + x1 +
// x2, y0 + y1 + y2, z0 + z1 + z2, 3).
template <Arith T>
std::array<T, 4> centroid_of(const Point3::Centroid& c) {
  const std::array<T, 4> h0 = c.pts[0].hom<T>();
  const std::array<T, 4> h1 = c.pts[1].hom<T>();
  const std::array<T, 4> h2 = c.pts[2].hom<T>();
  const T w01 = h0[3] * h1[3];
  const T w12 = h1[3] * h2[3];
  const T w02 = h0[3] * h2[3];
  std::array<T, 4> r;
  for (std::size_t k = 0; k < 3; ++k) r[k] = (h0[k] * w12 + h1[k] * w02) + h2[k] * w01;
  r[3] = (T::from_f64(3.0) * w01) * h2[3];
  return r;
}

// Evaluates a + s (b - a) + t (c - a) in T, so the interval form bounds the rounding that plain
// doubles would hide; the weight is 1 by construction.
template <Arith T>
std::array<T, 4> tri_param_of(const Point3::TriParam& tp) {
  const T s = T::from_f64(tp.s);
  const T t = T::from_f64(tp.t);
  std::array<T, 4> r;
  for (std::size_t k = 0; k < 3; ++k) {
    const T a = T::from_f64(tp.a[k]);
    r[k] = (a + s * (T::from_f64(tp.b[k]) - a)) + t * (T::from_f64(tp.c[k]) - a);
  }
  r[3] = T::from_f64(1.0);
  return r;
}

}  // namespace

template <Arith T>
std::array<T, 4> Point3::hom() const {
  switch (kind()) {
    case Kind::Explicit: {
      const Vec3& p = std::get<Explicit>(v_).p;
      return {T::from_f64(p[0]), T::from_f64(p[1]), T::from_f64(p[2]), T::from_f64(1.0)};
    }
    case Kind::Lpi:
      return lpi_of<T>(std::get<Lpi>(v_));
    case Kind::Tpi:
      return tpi_of<T>(*tpi());
    case Kind::Centroid:
      return centroid_of<T>(*centroid());
    case Kind::TriParam:
      break;
  }
  return tri_param_of<T>(std::get<TriParam>(v_));
}

template <Arith T>
T Point3::weight() const {
  switch (kind()) {
    case Kind::Explicit:
    case Kind::TriParam:
      return T::from_f64(1.0);
    case Kind::Lpi: {
      const Lpi& l = std::get<Lpi>(v_);
      const V3<T> r = lift<T>(l.r);
      const V3<T> p = lift<T>(l.p);
      const V3<T> n = cross(sub(lift<T>(l.s), r), sub(lift<T>(l.t), r));
      return dot(n, sub(lift<T>(l.q), p));
    }
    case Kind::Tpi: {
      const Tpi& t = *tpi();
      std::array<V3<T>, 3> n;
      for (std::size_t i = 0; i < 3; ++i) {
        const V3<T> a = lift<T>(t.planes[3 * i]);
        n[i] = cross(sub(lift<T>(t.planes[3 * i + 1]), a), sub(lift<T>(t.planes[3 * i + 2]), a));
      }
      return det3_rows(n[0], n[1], n[2]);
    }
    case Kind::Centroid:
      break;
  }
  // Equals the w of centroid_of, 3 w0 w1 w2, so it is zero exactly when the weight of one of the
  // three points is zero.
  const Centroid& c = *centroid();
  const T w0 = c.pts[0].weight<T>();
  const T w1 = c.pts[1].weight<T>();
  const T w2 = c.pts[2].weight<T>();
  return (T::from_f64(3.0) * (w0 * w1)) * w2;
}

// Only these two arithmetics are instantiated; any other T fails to link.
template std::array<Interval, 4> Point3::hom<Interval>() const;
template std::array<Expansion, 4> Point3::hom<Expansion>() const;
template Interval Point3::weight<Interval>() const;
template Expansion Point3::weight<Expansion>() const;

// Keeps the two coordinates that kept_axes gives for the axis, followed by w, for the projected
// predicates.
std::array<Expansion, 3> Point3::hom2(Axis axis) const {
  std::array<Expansion, 4> h = hom<Expansion>();
  const auto [u, v] = kept_axes(axis);
  return {std::move(h[static_cast<std::size_t>(u)]), std::move(h[static_cast<std::size_t>(v)]), std::move(h[3])};
}

Sign Point3::w_sign() const {
  // Weight-one points skip all arithmetic, and the interval filter settles most others; only an
  // interval that straddles zero reaches the exact expansion.
  if (unit_weight()) return Sign::Positive;
  const Interval w = weight<Interval>();
  if (w.lo > 0) return Sign::Positive;
  if (w.hi < 0) return Sign::Negative;
  if (w.lo == 0 && w.hi == 0) return Sign::Zero;
  return weight<Expansion>().sign();
}

namespace {

// The coordinates of a line-plane point that its definition gives exactly: where the
// line's two points agree (the line runs across that axis) or the plane's three points
// do (the plane is square to that axis). Holes cut square through axis-aligned faces
// give points known so in every coordinate.
std::optional<Vec3> read_off(const Point3::Lpi& l) {
  Vec3 x{};
  for (std::size_t k = 0; k < 3; ++k) {
    for (const Vec3* v : {&l.p, &l.q, &l.r, &l.s, &l.t}) {
      // A non-finite value in any of the five defining points gives none.
      if (!std::isfinite((*v)[k])) return std::nullopt;
    }
    if (l.p[k] == l.q[k]) {
      // Adding 0.0 turns a -0.0 into +0.0.
      x[k] = l.p[k] + 0.0;
    } else if (l.r[k] == l.s[k] && l.r[k] == l.t[k]) {
      x[k] = l.r[k] + 0.0;
    } else {
      return std::nullopt;
    }
  }
  return x;
}

}  // namespace

std::optional<Vec3> Point3::approx() const {
  if (const Vec3* p = explicit_coords()) return *p;
  if (const Lpi* l = lpi()) {
    if (const auto x = read_off(*l)) {
      // The values read off hold only if the line meets the plane; a zero weight means the two are
      // parallel and there is no point.
      if (w_sign() == Sign::Zero) return std::nullopt;
      return x;
    }
  }
  const std::array<Expansion, 4> h = hom<Expansion>();
  const Expansion& w = h[3];
  // A zero weight leaves no Cartesian point, so the code returns none rather than divide by it;
  // for a non-Big expansion it checks the last component for zero or NaN.
  if (const Big* b = w.as_big()) {
    if (b->sign == Sign::Zero) return std::nullopt;
  } else {
    const double top = w.components().back();
    if (top == 0.0 || std::isnan(top)) return std::nullopt;
  }
  // Each coordinate is x / w rounded by div_round, so the result is an approximation, not an exact
  // value.
  return Vec3{div_round(h[0], w), div_round(h[1], w), div_round(h[2], w)};
}

bool Point3::same_definition(const Point3& a, const Point3& b) {
  // A line-plane point given again with its line's two points in the other order is the
  // same point (an edge's crossing reaches the triangles on both its sides so).
  if (const Lpi* la = a.lpi()) {
    if (const Lpi* lb = b.lpi()) {
      // The plane's three points must match in order, and only the line's pair may be swapped.
      return la->r == lb->r && la->s == lb->s && la->t == lb->t &&
             ((la->p == lb->p && la->q == lb->q) || (la->p == lb->q && la->q == lb->p));
    }
  }
  return a == b;
}

bool Point3::coincides(const Point3& a, const Point3& b) {
  const Vec3* pa = a.explicit_coords();
  const Vec3* pb = b.explicit_coords();
  // Plain == counts -0.0 and +0.0 as equal.
  if (pa && pb) return (*pa)[0] == (*pb)[0] && (*pa)[1] == (*pb)[1] && (*pa)[2] == (*pb)[2];
  // With a zero weight both are, as below, coincident with anything.
  if (a.lpi() && b.lpi() && same_definition(a, b)) return true;
  const std::array<Interval, 4> ia = a.hom<Interval>();
  const std::array<Interval, 4> ib = b.hom<Interval>();
  bool all_zero = true;
  for (std::size_t k = 0; k < 3; ++k) {
    // The points coincide when x_a w_b = x_b w_a on each axis. An interval that excludes zero
    // proves that they differ, and intervals that are all exactly [0, 0] count as agreement, so
    // only undecided cases reach the expansions.
    const Interval d = ia[k] * ib[3] - ib[k] * ia[3];
    if (d.lo > 0 || d.hi < 0) return false;
    if (!(d.lo == 0 && d.hi == 0)) all_zero = false;
  }
  if (all_zero) return true;
  const std::array<Expansion, 4> ea = a.hom<Expansion>();
  const std::array<Expansion, 4> eb = b.hom<Expansion>();
  for (std::size_t k = 0; k < 3; ++k) {
    if (!(ea[k] * eb[3] - eb[k] * ea[3]).is_zero()) return false;
  }
  return true;
}

std::optional<Point3> Point3::lli_coplanar(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  // Only coplanar lines are handled, so an undecided or nonzero orientation gives none.
  const std::optional<Sign> o = orient3d(Point3(a), Point3(b), Point3(c), Point3(d));
  if (o != Sign::Zero) return std::nullopt;
  // e only chooses which plane through cd is used: any plane through cd that is not
  // parallel to ab gives the exact crossing, so plain rounded arithmetic will do here.
  const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const Vec3 v{d[0] - c[0], d[1] - c[1], d[2] - c[2]};
  // The first choice is c + v x u, offset from c along the normal of the lines' common plane.
  // Plane c, d, e then stands square to that plane and crosses ab unless ab runs parallel to cd.
  // The unit offsets along each axis serve as fallbacks when rounding or a zero cross product
  // spoils the first choice.
  const std::array<Vec3, 4> thirds{
      Vec3{c[0] + (u[2] * v[1] - u[1] * v[2]), c[1] + (u[0] * v[2] - u[2] * v[0]),
           c[2] + (u[1] * v[0] - u[0] * v[1])},
      Vec3{c[0] + 1.0, c[1], c[2]},
      Vec3{c[0], c[1] + 1.0, c[2]},
      Vec3{c[0], c[1], c[2] + 1.0},
  };
  for (const Vec3& e : thirds) {
    Point3 candidate(Lpi{a, b, c, d, e});
    // Each candidate's weight is tested exactly and the first nonzero one is returned; if all four
    // are zero, as when ab is parallel to cd, the result is none.
    if (candidate.w_sign() != Sign::Zero) return candidate;
  }
  return std::nullopt;
}

bool operator==(const Point3& a, const Point3& b) {
  // Points of different kinds never compare equal here, even at the same location; coincides
  // handles that case.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Point3::Kind::Explicit:
      return std::get<Point3::Explicit>(a.v_) == std::get<Point3::Explicit>(b.v_);
    case Point3::Kind::Lpi:
      return *a.lpi() == *b.lpi();
    case Point3::Kind::Tpi:
      return *a.tpi() == *b.tpi();
    case Point3::Kind::Centroid:
      return *a.centroid() == *b.centroid();
    case Point3::Kind::TriParam:
      break;
  }
  return *a.tri_param() == *b.tri_param();
}

}  // namespace tolvex::exact
