#include "exact/order.hpp"

#include "exact/geom.hpp"
#include "exact/orient.hpp"
#include "exact/orient_internal.hpp"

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

std::optional<bool> collinear(const Point3& a, const Point3& b, const Point3& c) {
  for (Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
    const std::optional<Sign> s = orient2d(a, b, c, axis);
    if (!s) return std::nullopt;
    if (*s != Sign::Zero) return false;
  }
  return true;
}

}  // namespace tolvex::exact
