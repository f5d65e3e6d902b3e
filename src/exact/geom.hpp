#pragma once
// Vector and determinant algebra written once over the numbers of the exact layer: an
// Interval gives the filter, an Expansion the exact value, of the very same formula. The
// order of operations below is deliberate: it fixes the interval widths and so the
// filter decisions (the exact result does not depend on it).
//
// A number kind T provides T::from_f64(double) and +, -, * on values.

#include <array>
#include <concepts>
#include <cstddef>

#include "exact/expansion.hpp"
#include "exact/interval.hpp"

namespace tolvex::exact {

using Vec3 = std::array<double, 3>;

template <class T>
using V3 = std::array<T, 3>;

template <class T>
concept Arith = requires(const T& a, const T& b, double x) {
  { T::from_f64(x) } -> std::same_as<T>;
  { a + b } -> std::same_as<T>;
  { a - b } -> std::same_as<T>;
  { a * b } -> std::same_as<T>;
};

template <Arith T>
V3<T> lift(const Vec3& p) {
  return {T::from_f64(p[0]), T::from_f64(p[1]), T::from_f64(p[2])};
}

template <Arith T>
V3<T> sub(const V3<T>& a, const V3<T>& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

template <Arith T>
T dot(const V3<T>& a, const V3<T>& b) {
  return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2];
}

template <Arith T>
V3<T> cross(const V3<T>& a, const V3<T>& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

namespace detail {

// The determinants work on references so that exact operands are never copied.
template <Arith T>
T det3_ref(const std::array<const T*, 9>& m) {
  const T c0 = *m[4] * *m[8] - *m[5] * *m[7];
  const T c1 = *m[3] * *m[8] - *m[5] * *m[6];
  const T c2 = *m[3] * *m[7] - *m[4] * *m[6];
  return (*m[0] * c0 - *m[1] * c1) + *m[2] * c2;
}

template <Arith T>
T det4_ref(const std::array<const T*, 16>& m) {
  auto minor = [&m](std::size_t j) {
    std::array<std::size_t, 3> cols{};
    std::size_t n = 0;
    for (std::size_t c = 0; c < 4; ++c)
      if (c != j) cols[n++] = c;
    return det3_ref<T>({m[4 + cols[0]], m[4 + cols[1]], m[4 + cols[2]], m[8 + cols[0]], m[8 + cols[1]],
                        m[8 + cols[2]], m[12 + cols[0]], m[12 + cols[1]], m[12 + cols[2]]});
  };
  return ((*m[0] * minor(0) - *m[1] * minor(1)) + *m[2] * minor(2)) - *m[3] * minor(3);
}

}  // namespace detail

// Cofactor expansion along the first row of a row-major 3x3 matrix:
// (m0*c0 - m1*c1) + m2*c2 with c0 = m4*m8 - m5*m7, c1 = m3*m8 - m5*m6, c2 = m3*m7 - m4*m6.
template <Arith T>
T det3(const std::array<T, 9>& m) {
  std::array<const T*, 9> r;
  for (std::size_t i = 0; i < 9; ++i) r[i] = &m[i];
  return detail::det3_ref<T>(r);
}

// The 3x3 determinant of the rows r0, r1, r2.
template <Arith T>
T det3_rows(const V3<T>& r0, const V3<T>& r1, const V3<T>& r2) {
  return detail::det3_ref<T>({&r0[0], &r0[1], &r0[2], &r1[0], &r1[1], &r1[2], &r2[0], &r2[1], &r2[2]});
}

// Cofactor expansion along the first row of a row-major 4x4 matrix; minor j is the 3x3
// determinant of rows 1..3 without column j, the other columns in their order:
// ((m0*M0 - m1*M1) + m2*M2) - m3*M3.
template <Arith T>
T det4(const std::array<T, 16>& m) {
  std::array<const T*, 16> r;
  for (std::size_t i = 0; i < 16; ++i) r[i] = &m[i];
  return detail::det4_ref<T>(r);
}

// The 4x4 determinant of four rows of four.
template <Arith T>
T det4_rows(const std::array<T, 4>& r0, const std::array<T, 4>& r1, const std::array<T, 4>& r2,
            const std::array<T, 4>& r3) {
  return detail::det4_ref<T>({&r0[0], &r0[1], &r0[2], &r0[3], &r1[0], &r1[1], &r1[2], &r1[3], &r2[0], &r2[1],
                              &r2[2], &r2[3], &r3[0], &r3[1], &r3[2], &r3[3]});
}

// Homogeneous coordinates (X, Y, Z, W) of line pq met with plane rst. W is zero exactly
// when the line is parallel to the plane, the plane points are collinear, or p = q.
template <Arith T>
std::array<T, 4> lpi_hom(const V3<T>& p, const V3<T>& q, const V3<T>& r, const V3<T>& s, const V3<T>& t) {
  const V3<T> n = cross(sub(s, r), sub(t, r));
  const V3<T> pq = sub(q, p);
  const T w = dot(n, pq);
  const T tau = dot(n, sub(r, p));
  return {p[0] * w + tau * pq[0], p[1] * w + tau * pq[1], p[2] * w + tau * pq[2], w};
}

// Homogeneous coordinates of the common point of three planes, each given by three
// points (planes[3i], planes[3i+1], planes[3i+2]), by Cramer's rule.
template <Arith T>
std::array<T, 4> tpi_hom(const std::array<V3<T>, 9>& planes) {
  std::array<V3<T>, 3> n;
  std::array<T, 3> e;
  for (std::size_t i = 0; i < 3; ++i) {
    const V3<T>& a = planes[3 * i];
    n[i] = cross(sub(planes[3 * i + 1], a), sub(planes[3 * i + 2], a));
    e[i] = dot(n[i], a);
  }
  const T w = det3_rows(n[0], n[1], n[2]);
  const T x = detail::det3_ref<T>({&e[0], &n[0][1], &n[0][2], &e[1], &n[1][1], &n[1][2], &e[2], &n[2][1], &n[2][2]});
  const T y = detail::det3_ref<T>({&n[0][0], &e[0], &n[0][2], &n[1][0], &e[1], &n[1][2], &n[2][0], &e[2], &n[2][2]});
  const T z = detail::det3_ref<T>({&n[0][0], &n[0][1], &e[0], &n[1][0], &n[1][1], &e[1], &n[2][0], &n[2][1], &e[2]});
  return {x, y, z, w};
}

}  // namespace tolvex::exact
