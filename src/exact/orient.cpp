#include "exact/orient.hpp"

#include <algorithm>
#include <cmath>

#include "exact/geom.hpp"
#include "exact/orient_internal.hpp"
#include "platform/eft.hpp"
#include "platform/predicates.hpp"

namespace tolvex::exact {

namespace detail {

std::array<Interval, 3> unit_weight_box(const Point3& p) {
  if (const Vec3* e = p.explicit_coords()) {
    return {Interval::from_f64((*e)[0]), Interval::from_f64((*e)[1]), Interval::from_f64((*e)[2])};
  }
  const std::array<Interval, 4> h = p.hom<Interval>();
  return {h[0], h[1], h[2]};
}

std::optional<Sign> apply_weights(Sign s, std::initializer_list<const Interval*> weights) {
  for (const Interval* w : weights) {
    if (w->lo > 0) continue;
    if (w->hi < 0) {
      s = flip(s);
      continue;
    }
    return std::nullopt;
  }
  return s;
}

bool lpi_in_plane(const Point3::Lpi& l, const Vec3& a, const Vec3& b, const Vec3& c) {
  auto corner = [&](const Vec3& v) { return v == a ? 0 : v == b ? 1 : v == c ? 2 : -1; };
  const int p = corner(l.p), q = corner(l.q);
  if (p >= 0 && q >= 0 && p != q) return true;
  const int r = corner(l.r), s = corner(l.s), t = corner(l.t);
  return r >= 0 && s >= 0 && t >= 0 && r != s && s != t && r != t;
}

namespace {

using Line = std::array<Vec3, 2>;

Line ordered_line(const Vec3& p, const Vec3& q) {
  // Lexicographic by x, then y, then z, in plain double comparison.
  return std::lexicographical_compare(q.begin(), q.end(), p.begin(), p.end()) ? Line{q, p} : Line{p, q};
}

}  // namespace

bool on_common_line(const Point3& a, const Point3& b, const Point3& c) {
  const Point3* pts[3] = {&a, &b, &c};
  const Point3::Lpi* first = nullptr;
  for (const Point3* p : pts) {
    if ((first = p->lpi())) break;
  }
  if (!first) return false;
  const Line line = ordered_line(first->p, first->q);
  for (const Point3* p : pts) {
    if (const Vec3* e = p->explicit_coords()) {
      if (!(*e == line[0] || *e == line[1])) return false;
    } else if (const Point3::Lpi* l = p->lpi()) {
      const Line other = ordered_line(l->p, l->q);
      if (!(other[0] == line[0] && other[1] == line[1])) return false;
    } else {
      return false;
    }
  }
  return true;
}

std::optional<Sign> orient3d_unit_filter(const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
  const V3<Interval> pd = unit_weight_box(d);
  const V3<Interval> ra = sub(unit_weight_box(a), pd);
  const V3<Interval> rb = sub(unit_weight_box(b), pd);
  const V3<Interval> rc = sub(unit_weight_box(c), pd);
  return det3_rows(ra, rb, rc).sign();
}

std::optional<Sign> orient3d_hom_filter(const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
  const std::array<Interval, 4> ha = a.hom<Interval>();
  const std::array<Interval, 4> hb = b.hom<Interval>();
  const std::array<Interval, 4> hc = c.hom<Interval>();
  const std::array<Interval, 4> hd = d.hom<Interval>();
  const std::optional<Sign> s = det4_rows(ha, hb, hc, hd).sign();
  if (!s) return std::nullopt;
  return apply_weights(*s, {&ha[3], &hb[3], &hc[3], &hd[3]});
}

std::optional<Sign> orient3d_exact(const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
  // Three given points and a line-plane point in their plane by its definition (a crossing
  // point tested against the plane that cut it): Zero without the expansions.
  {
    const Point3* pts[4] = {&a, &b, &c, &d};
    int implicit = -1, n_implicit = 0;
    for (int i = 0; i < 4; ++i) {
      if (!pts[i]->is_explicit()) {
        implicit = i;
        ++n_implicit;
      }
    }
    if (n_implicit == 1) {
      if (const Point3::Lpi* l = pts[implicit]->lpi()) {
        const Vec3* e[3];
        int m = 0;
        for (int i = 0; i < 4; ++i)
          if (i != implicit) e[m++] = pts[i]->explicit_coords();
        if (lpi_in_plane(*l, *e[0], *e[1], *e[2]) && pts[implicit]->weight<Interval>().excludes_zero())
          return Sign::Zero;
      }
    }
  }
  const std::array<Expansion, 4> ha = a.hom<Expansion>();
  const std::array<Expansion, 4> hb = b.hom<Expansion>();
  const std::array<Expansion, 4> hc = c.hom<Expansion>();
  const std::array<Expansion, 4> hd = d.hom<Expansion>();
  Sign s = det4_rows(ha, hb, hc, hd).sign();
  // det4 of homogeneous rows is the product of the four weights times the Cartesian
  // determinant, so the weights' signs are multiplied out.
  for (const auto* h : {&ha, &hb, &hc, &hd}) {
    const Sign w = (*h)[3].sign();
    if (w == Sign::Zero) return std::nullopt;
    s = s * w;
  }
  return s;
}

std::optional<Sign> orient3d_midpoint_filter(const Vec3& a, const Vec3& b, const Vec3& c,
                                             const std::array<Interval, 3>& box) {
  const double mx = (box[0].lo + box[0].hi) * 0.5;
  const double my = (box[1].lo + box[1].hi) * 0.5;
  const double mz = (box[2].lo + box[2].hi) * 0.5;
  const double wx = box[0].hi - box[0].lo;
  const double wy = box[1].hi - box[1].lo;
  const double wz = box[2].hi - box[2].lo;
  const double ax = a[0] - mx, ay = a[1] - my, az = a[2] - mz;
  const double bx = b[0] - mx, by = b[1] - my, bz = b[2] - mz;
  const double cx = c[0] - mx, cy = c[1] - my, cz = c[2] - mz;
  const double bxcy = bx * cy, cxby = cx * by;
  const double cxay = cx * ay, axcy = ax * cy;
  const double axby = ax * by, bxay = bx * ay;
  const double det = az * (bxcy - cxby) + bz * (cxay - axcy) + cz * (axby - bxay);
  // R bounds the rounding error of det at the midpoint (slightly above 7 * 2^-53 of the
  // permanent); W bounds how far det moves while the query ranges over the box.
  const double r = 7.771561172376103e-16 * (std::fabs(az) * (std::fabs(cxby) + std::fabs(bxcy)) +
                                            std::fabs(bz) * (std::fabs(cxay) + std::fabs(axcy)) +
                                            std::fabs(cz) * (std::fabs(bxay) + std::fabs(axby)));
  const double bax = b[0] - a[0], bay = b[1] - a[1], baz = b[2] - a[2];
  const double cax = c[0] - a[0], cay = c[1] - a[1], caz = c[2] - a[2];
  const double w = 1.000001 * (wx * (std::fabs(cay * baz) + std::fabs(caz * bay)) +
                               wy * (std::fabs(cax * baz) + std::fabs(bax * caz)) +
                               wz * (std::fabs(bay * cax) + std::fabs(bax * cay)));
  const double e = r + w;
  if (std::isfinite(e)) {
    if (det > e) return Sign::Positive;
    if (det < -e) return Sign::Negative;
  }
  return std::nullopt;
}

std::optional<Sign> orient3d_box_filter(const Vec3& a, const Vec3& b, const Vec3& c,
                                        const std::array<Interval, 3>& box) {
  const V3<Interval> ra = sub(lift<Interval>(a), box);
  const V3<Interval> rb = sub(lift<Interval>(b), box);
  const V3<Interval> rc = sub(lift<Interval>(c), box);
  return det3_rows(ra, rb, rc).sign();
}

std::optional<Sign> orient3d_prepared_hom_filter(const Vec3& a, const Vec3& b, const Vec3& c, const Prepared3& q) {
  const Interval one = Interval::from_f64(1.0);
  const std::array<Interval, 4> ra{Interval::from_f64(a[0]), Interval::from_f64(a[1]), Interval::from_f64(a[2]), one};
  const std::array<Interval, 4> rb{Interval::from_f64(b[0]), Interval::from_f64(b[1]), Interval::from_f64(b[2]), one};
  const std::array<Interval, 4> rc{Interval::from_f64(c[0]), Interval::from_f64(c[1]), Interval::from_f64(c[2]), one};
  const std::optional<Sign> s = det4_rows(ra, rb, rc, q.hom).sign();
  if (!s) return std::nullopt;
  return apply_weights(*s, {&q.hom[3]});
}

std::optional<Sign> orient3d_prepared_exact(const Vec3& a, const Vec3& b, const Vec3& c, const Prepared3& q) {
  // The determinant is affine in the query point, so for a centroid it is the mean of the
  // determinants at its three points, and for the point p + s (q - p) + t (r - p) the sum
  // of theirs weighted by 1 - s - t, s and t: when the signs of the terms do not disagree,
  // that settles it, with the predicates on the points themselves instead of expansions of
  // the query's homogeneous form. The common case is a piece lying in the plane of (a, b, c).
  if (const Point3::Lpi* l = q.point.lpi()) {
    if (q.hom[3].excludes_zero() && lpi_in_plane(*l, a, b, c)) return Sign::Zero;
  }
  if (const Point3::TriParam* tp = q.point.tri_param()) {
    const int o[3] = {static_cast<int>(sign_of(tolvex::orient3d(a.data(), b.data(), c.data(), tp->a.data()))) - 1,
                      static_cast<int>(sign_of(tolvex::orient3d(a.data(), b.data(), c.data(), tp->b.data()))) - 1,
                      static_cast<int>(sign_of(tolvex::orient3d(a.data(), b.data(), c.data(), tp->c.data()))) - 1};
    // The sign of 1 - (s + t), exactly: s + t = hi + lo.
    double hi, lo;
    tolvex::eft::two_sum(tp->s, tp->t, hi, lo);
    const int wa = hi < 1.0 ? 1 : hi > 1.0 ? -1 : (lo < 0.0) - (lo > 0.0);
    const int w[3] = {wa, (tp->s > 0.0) - (tp->s < 0.0), (tp->t > 0.0) - (tp->t < 0.0)};
    int pos = 0, neg = 0;
    for (int i = 0; i < 3; ++i) {
      pos += o[i] * w[i] > 0;
      neg += o[i] * w[i] < 0;
    }
    if (pos == 0 || neg == 0) return pos > 0 ? Sign::Positive : neg > 0 ? Sign::Negative : Sign::Zero;
  }
  if (const Point3::Centroid* cen = q.point.centroid()) {
    int pos = 0, neg = 0;
    bool known = true;
    for (const Point3& p : cen->pts) {
      std::optional<Sign> s;
      if (const Vec3* e = p.explicit_coords()) {
        s = sign_of(tolvex::orient3d(a.data(), b.data(), c.data(), e->data()));
      } else {
        s = orient3d(Point3(a), Point3(b), Point3(c), p);
      }
      if (!s) {
        known = false;
        break;
      }
      pos += *s == Sign::Positive;
      neg += *s == Sign::Negative;
    }
    if (known && (pos == 0 || neg == 0)) return pos > 0 ? Sign::Positive : neg > 0 ? Sign::Negative : Sign::Zero;
  }
  const std::array<Expansion, 4>& hq = q.exact_form();
  const Expansion one = Expansion::from_f64(1.0);
  const std::array<Expansion, 4> ra{Expansion::from_f64(a[0]), Expansion::from_f64(a[1]), Expansion::from_f64(a[2]),
                                    one};
  const std::array<Expansion, 4> rb{Expansion::from_f64(b[0]), Expansion::from_f64(b[1]), Expansion::from_f64(b[2]),
                                    one};
  const std::array<Expansion, 4> rc{Expansion::from_f64(c[0]), Expansion::from_f64(c[1]), Expansion::from_f64(c[2]),
                                    one};
  const Sign w = hq[3].sign();
  if (w == Sign::Zero) return std::nullopt;
  const Sign s = det4_rows(ra, rb, rc, hq).sign();
  if (s == Sign::Zero) return Sign::Zero;
  return s == w ? Sign::Positive : Sign::Negative;
}

}  // namespace detail

Prepared3 Prepared3::prepare(Point3 point) {
  Prepared3 p;
  p.hom = point.hom<Interval>();
  if (const Vec3* e = point.explicit_coords()) {
    p.explicit_coords = *e;
    p.box = detail::unit_weight_box(point);
  } else if (point.kind() == Point3::Kind::TriParam) {
    p.box = std::array<Interval, 3>{p.hom[0], p.hom[1], p.hom[2]};
  }
  p.point = std::move(point);
  return p;
}

const std::array<Expansion, 4>& Prepared3::exact_form() const {
  if (!exact) exact = point.hom<Expansion>();
  return *exact;
}

std::optional<Sign> orient3d(const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
  const Vec3* pa = a.explicit_coords();
  const Vec3* pb = b.explicit_coords();
  const Vec3* pc = c.explicit_coords();
  const Vec3* pd = d.explicit_coords();
  if (pa && pb && pc && pd) return sign_of(tolvex::orient3d(pa->data(), pb->data(), pc->data(), pd->data()));
  if (a.unit_weight() && b.unit_weight() && c.unit_weight() && d.unit_weight()) {
    if (auto s = detail::orient3d_unit_filter(a, b, c, d)) return s;
  } else {
    if (auto s = detail::orient3d_hom_filter(a, b, c, d)) return s;
  }
  return detail::orient3d_exact(a, b, c, d);
}

std::optional<Sign> orient3d_explicit(const Vec3& a, const Vec3& b, const Vec3& c, const Prepared3& q) {
  if (q.explicit_coords) return sign_of(tolvex::orient3d(a.data(), b.data(), c.data(), q.explicit_coords->data()));
  if (q.box) {
    if (auto s = detail::orient3d_midpoint_filter(a, b, c, *q.box)) return s;
    if (auto s = detail::orient3d_box_filter(a, b, c, *q.box)) return s;
  } else {
    if (auto s = detail::orient3d_prepared_hom_filter(a, b, c, q)) return s;
  }
  return detail::orient3d_prepared_exact(a, b, c, q);
}

// ---------------------------------------------------------------------------------------
// Projections

namespace detail {

std::array<double, 2> project(const Vec3& p, Axis axis) {
  const auto [u, v] = kept_axes(axis);
  return {p[static_cast<std::size_t>(u)], p[static_cast<std::size_t>(v)]};
}

std::array<Interval, 3> project_hom(const std::array<Interval, 4>& h, Axis axis) {
  const auto [u, v] = kept_axes(axis);
  return {h[static_cast<std::size_t>(u)], h[static_cast<std::size_t>(v)], h[3]};
}

std::array<Interval, 4> lifted_row(const std::array<Interval, 3>& h) {
  return {h[0] * h[2], h[1] * h[2], h[0] * h[0] + h[1] * h[1], h[2] * h[2]};
}

std::array<Expansion, 4> lifted_row(const std::array<Expansion, 3>& h) {
  return {h[0] * h[2], h[1] * h[2], h[0] * h[0] + h[1] * h[1], h[2] * h[2]};
}

namespace {

// An expansion as the exact sum of its two largest components, mag bounding the sum's
// magnitude and err the rest's.
struct Cut {
  Expansion head;
  double mag = 0, err = 0;
};

constexpr double kUp = 1.0 + 0x1p-40;

std::optional<Cut> cut(const Expansion& given) {
  if (given.is_big()) return std::nullopt;
  // Compressed, the two largest components carry about twice a double's precision.
  const Expansion x = given.compressed();
  const std::span<const double> c = x.components();
  const std::size_t n = c.size();
  Cut out;
  if (n <= 2) {
    out.head = x;
  } else {
    Components top;
    top.push_back(c[n - 2]);
    top.push_back(c[n - 1]);
    out.head = Expansion::from_components(std::move(top));
    double rest = 0;
    for (std::size_t i = 0; i + 2 < n; ++i) rest += std::fabs(c[i]);
    // Raised to 2^-500 at least, so that its products below never leave the normal range.
    out.err = std::fmax(rest * kUp, 0x1p-500);
  }
  out.mag = (std::fabs(c[n - 1]) + (n >= 2 ? std::fabs(c[n - 2]) : 0.0)) * kUp;
  // Magnitudes in [2^-200, 2^200] (or zero) keep every product of three of them, and of
  // them with err, normal and finite.
  if (out.mag != 0 && !(out.mag >= 0x1p-200 && out.mag <= 0x1p200)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Sign> orient2d_cut_filter(const std::array<Expansion, 3>& ha, const std::array<Expansion, 3>& hb,
                                        const std::array<Expansion, 3>& hc) {
  std::array<std::array<Cut, 3>, 3> m;
  const std::array<Expansion, 3>* rows[3] = {&ha, &hb, &hc};
  for (int i = 0; i < 3; ++i) {
    if ((*rows[i])[2].sign() == Sign::Zero) return std::nullopt;
    for (int j = 0; j < 3; ++j) {
      auto c = cut((*rows[i])[j]);
      if (!c) return std::nullopt;
      m[i][j] = std::move(*c);
    }
  }
  // Each of the six terms x y z of the determinant moves by at most
  // ex (My + ey)(Mz + ez) + Mx ey (Mz + ez) + Mx My ez when every entry moves by its e
  // from its head; sums and products of non-negative doubles, raised by kUp at the end,
  // bound the exact value (far fewer than 2^12 roundings of 2^-53 each).
  double bound = 0;
  static constexpr int kPerm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& p : kPerm) {
    const Cut& x = m[0][p[0]];
    const Cut& y = m[1][p[1]];
    const Cut& z = m[2][p[2]];
    bound += x.err * (y.mag + y.err) * (z.mag + z.err) + x.mag * y.err * (z.mag + z.err) + x.mag * y.mag * z.err;
  }
  bound *= kUp;
  const V3<Expansion> ra{m[0][0].head, m[0][1].head, m[0][2].head};
  const V3<Expansion> rb{m[1][0].head, m[1][1].head, m[1][2].head};
  const V3<Expansion> rc{m[2][0].head, m[2][1].head, m[2][2].head};
  const Expansion d = det3_rows(ra, rb, rc);
  if (d.is_big() || d.is_zero()) return std::nullopt;
  const std::span<const double> c = d.components();
  double rest = 0;
  for (std::size_t i = 0; i + 1 < c.size(); ++i) rest += std::fabs(c[i]);
  // The exact cut determinant is at least |top| - rest in magnitude; the margins of 2^-40
  // cover the roundings of this line.
  const double top = c.back();
  const double low = std::fabs(top) * (1.0 - 0x1p-40) - rest * kUp;
  if (!(low > bound)) return std::nullopt;
  Sign s = top > 0 ? Sign::Positive : Sign::Negative;
  for (const auto* h : rows) s = s * (*h)[2].sign();
  return s;
}

std::optional<Sign> orient2d_exact(const std::array<Expansion, 3>& ha, const std::array<Expansion, 3>& hb,
                                   const std::array<Expansion, 3>& hc) {
  if (const auto s = orient2d_cut_filter(ha, hb, hc)) return s;
  Sign s = det3_rows(ha, hb, hc).sign();
  for (const auto* h : {&ha, &hb, &hc}) {
    const Sign w = (*h)[2].sign();
    if (w == Sign::Zero) return std::nullopt;
    s = s * w;
  }
  return s;
}

std::optional<Sign> incircle2d_exact(const std::array<Expansion, 3>& ha, const std::array<Expansion, 3>& hb,
                                     const std::array<Expansion, 3>& hc, const std::array<Expansion, 3>& hd) {
  // Each lifted row is (u, v, u^2 + v^2, 1) scaled by W^2 > 0, so the weights' signs
  // do not enter.
  return det4_rows(lifted_row(ha), lifted_row(hb), lifted_row(hc), lifted_row(hd)).sign();
}

}  // namespace detail

std::optional<Sign> orient2d(const Point3& a, const Point3& b, const Point3& c, Axis axis) {
  const Vec3* pa = a.explicit_coords();
  const Vec3* pb = b.explicit_coords();
  const Vec3* pc = c.explicit_coords();
  if (pa && pb && pc) {
    const auto ua = detail::project(*pa, axis), ub = detail::project(*pb, axis), uc = detail::project(*pc, axis);
    return sign_of(tolvex::orient2d(ua.data(), ub.data(), uc.data()));
  }
  const auto ha = detail::project_hom(a.hom<Interval>(), axis);
  const auto hb = detail::project_hom(b.hom<Interval>(), axis);
  const auto hc = detail::project_hom(c.hom<Interval>(), axis);
  if (const auto s = det3_rows(ha, hb, hc).sign()) {
    if (const auto r = detail::apply_weights(*s, {&ha[2], &hb[2], &hc[2]})) return r;
  }
  if (ha[2].excludes_zero() && hb[2].excludes_zero() && hc[2].excludes_zero() && detail::on_common_line(a, b, c))
    return Sign::Zero;
  return detail::orient2d_exact(a.hom2(axis), b.hom2(axis), c.hom2(axis));
}

std::optional<Sign> incircle2d(const Point3& a, const Point3& b, const Point3& c, const Point3& d, Axis axis) {
  const Vec3* pa = a.explicit_coords();
  const Vec3* pb = b.explicit_coords();
  const Vec3* pc = c.explicit_coords();
  const Vec3* pd = d.explicit_coords();
  if (pa && pb && pc && pd) {
    const auto ua = detail::project(*pa, axis), ub = detail::project(*pb, axis), uc = detail::project(*pc, axis),
               ud = detail::project(*pd, axis);
    return sign_of(tolvex::incircle(ua.data(), ub.data(), uc.data(), ud.data()));
  }
  const auto ha = detail::project_hom(a.hom<Interval>(), axis);
  const auto hb = detail::project_hom(b.hom<Interval>(), axis);
  const auto hc = detail::project_hom(c.hom<Interval>(), axis);
  const auto hd = detail::project_hom(d.hom<Interval>(), axis);
  if (ha[2].excludes_zero() && hb[2].excludes_zero() && hc[2].excludes_zero() && hd[2].excludes_zero()) {
    const Interval det =
        det4_rows(detail::lifted_row(ha), detail::lifted_row(hb), detail::lifted_row(hc), detail::lifted_row(hd));
    if (const auto s = det.sign()) return s;
  }
  std::array<std::array<Expansion, 3>, 4> h;
  const Point3* pts[4] = {&a, &b, &c, &d};
  for (std::size_t i = 0; i < 4; ++i) {
    h[i] = pts[i]->hom2(axis);
    if (h[i][2].sign() == Sign::Zero) return std::nullopt;
  }
  return detail::incircle2d_exact(h[0], h[1], h[2], h[3]);
}

}  // namespace tolvex::exact
