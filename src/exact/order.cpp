#include "exact/order.hpp"

#include "exact/geom.hpp"
#include "exact/orient.hpp"
#include "exact/orient_internal.hpp"
#include "platform/predicates.hpp"

namespace tolvex::exact {

namespace {

// The weight-free difference a.W * b_i - b.W * a_i, which is a.W b.W (b_i - a_i).
template <Arith T>
T scaled_difference(const std::array<T, 4>& a, const std::array<T, 4>& b, std::size_t i) {
  return a[3] * b[i] - b[3] * a[i];
}

template <Arith T>
T along_sum(const std::array<T, 4>& p, const std::array<T, 4>& q, const std::array<T, 4>& a,
            const std::array<T, 4>& b) {
  T sum = scaled_difference(a, b, 0) * scaled_difference(p, q, 0);
  sum = sum + scaled_difference(a, b, 1) * scaled_difference(p, q, 1);
  return sum + scaled_difference(a, b, 2) * scaled_difference(p, q, 2);
}

std::optional<Sign> multiply_exact_weights(Sign s, std::initializer_list<const Expansion*> weights) {
  for (const Expansion* w : weights) {
    const Sign ws = w->sign();
    if (ws == Sign::Zero) return std::nullopt;
    s = s * ws;
  }
  return s;
}

// The sign of b_k - a_k for one coordinate k.
std::optional<Sign> cmp_coordinate(const Point3& a, const Point3& b, const std::array<Interval, 4>& ia,
                                   const std::array<Interval, 4>& ib,
                                   std::optional<std::array<Expansion, 4>>& ea,
                                   std::optional<std::array<Expansion, 4>>& eb, std::size_t k) {
  if (const auto s = scaled_difference(ia, ib, k).sign()) {
    if (const auto r = detail::apply_weights(*s, {&ia[3], &ib[3]})) return r;
  }
  if (!ea) ea = a.hom<Expansion>();
  if (!eb) eb = b.hom<Expansion>();
  return multiply_exact_weights(scaled_difference(*ea, *eb, k).sign(), {&(*ea)[3], &(*eb)[3]});
}

}  // namespace

std::optional<Sign> cmp_along(const HomForms& p, const HomForms& q, const HomForms& a, const HomForms& b) {
  const auto& ip = p.intervals();
  const auto& iq = q.intervals();
  const auto& ia = a.intervals();
  const auto& ib = b.intervals();
  if (const auto s = along_sum(ip, iq, ia, ib).sign()) {
    if (const auto r = detail::apply_weights(*s, {&ip[3], &iq[3], &ia[3], &ib[3]})) return r;
  }
  // a and b built alike (the touching ends of cuts made from the two triangles beside one
  // edge) are one point, so b - a is zero; with every weight away from zero the sign is
  // Zero, as the exact sum would say after building four exact forms.
  if (ip[3].excludes_zero() && iq[3].excludes_zero() && ia[3].excludes_zero() && ib[3].excludes_zero() &&
      Point3::same_definition(a.point(), b.point()))
    return Sign::Zero;
  const auto& ep = p.expansions();
  const auto& eq = q.expansions();
  const auto& ea = a.expansions();
  const auto& eb = b.expansions();
  return multiply_exact_weights(along_sum(ep, eq, ea, eb).sign(), {&ep[3], &eq[3], &ea[3], &eb[3]});
}

std::optional<Sign> cmp_along(const Point3& p, const Point3& q, const Point3& a, const Point3& b) {
  return cmp_along(HomForms(p), HomForms(q), HomForms(a), HomForms(b));
}

std::optional<std::strong_ordering> lex_cmp(const Point3& a, const Point3& b) {
  const Vec3* pa = a.explicit_coords();
  const Vec3* pb = b.explicit_coords();
  if (pa && pb) {
    // Plain double comparison is exact here (and -0 equals +0, as b_k - a_k = 0 says).
    for (std::size_t k = 0; k < 3; ++k) {
      if ((*pa)[k] < (*pb)[k]) return std::strong_ordering::less;
      if ((*pa)[k] > (*pb)[k]) return std::strong_ordering::greater;
    }
    return std::strong_ordering::equal;
  }
  // The sign of b_k - a_k per axis is the sign of (q - p) . (b - a) with p the origin and
  // q the unit point on that axis; the forms are built once for all three axes.
  const std::array<Interval, 4> ia = a.hom<Interval>();
  const std::array<Interval, 4> ib = b.hom<Interval>();
  std::optional<std::array<Expansion, 4>> ea, eb;
  for (std::size_t k = 0; k < 3; ++k) {
    const std::optional<Sign> s = cmp_coordinate(a, b, ia, ib, ea, eb, k);
    if (!s) return std::nullopt;
    if (*s == Sign::Positive) return std::strong_ordering::less;
    if (*s == Sign::Negative) return std::strong_ordering::greater;
  }
  return std::strong_ordering::equal;
}

namespace {

// orient2d of three points in one projection, from their prepared forms: the same stages
// as on the points themselves, without working their forms out again.
std::optional<Sign> orient2d_forms(const HomForms& a, const HomForms& b, const HomForms& c, Axis axis) {
  const Vec3* pa = a.point().explicit_coords();
  const Vec3* pb = b.point().explicit_coords();
  const Vec3* pc = c.point().explicit_coords();
  if (pa && pb && pc) {
    const auto ua = detail::project(*pa, axis), ub = detail::project(*pb, axis), uc = detail::project(*pc, axis);
    return sign_of(tolvex::orient2d(ua.data(), ub.data(), uc.data()));
  }
  const auto ha = detail::project_hom(a.intervals(), axis);
  const auto hb = detail::project_hom(b.intervals(), axis);
  const auto hc = detail::project_hom(c.intervals(), axis);
  if (const auto s = det3_rows(ha, hb, hc).sign()) {
    if (const auto r = detail::apply_weights(*s, {&ha[2], &hb[2], &hc[2]})) return r;
  }
  if (ha[2].excludes_zero() && hb[2].excludes_zero() && hc[2].excludes_zero() &&
      detail::on_common_line(a.point(), b.point(), c.point()))
    return Sign::Zero;
  const auto [u, v] = kept_axes(axis);
  const auto projected = [&](const HomForms& h) {
    const auto& e = h.expansions();
    return std::array<Expansion, 3>{e[static_cast<std::size_t>(u)], e[static_cast<std::size_t>(v)], e[3]};
  };
  return detail::orient2d_exact(projected(a), projected(b), projected(c));
}

}  // namespace

std::optional<bool> collinear(const HomForms& a, const HomForms& b, const HomForms& c) {
  for (Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
    const std::optional<Sign> s = orient2d_forms(a, b, c, axis);
    if (!s) return std::nullopt;
    if (*s != Sign::Zero) return false;
  }
  return true;
}

std::optional<bool> collinear(const Point3& a, const Point3& b, const Point3& c) {
  for (Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
    const std::optional<Sign> s = orient2d(a, b, c, axis);
    if (!s) return std::nullopt;
    if (*s != Sign::Zero) return false;
  }
  return true;
}

}  // namespace tolvex::exact
