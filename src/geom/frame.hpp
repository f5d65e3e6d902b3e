#pragma once

#include <array>

namespace tolvex::geom {

// The placement of a body: a local point q sits at the world point R·q + origin,
// R held by rows. Twelve doubles, held by value.
struct Frame {
  std::array<std::array<double, 3>, 3> rows{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
  std::array<double, 3> origin{0.0, 0.0, 0.0};

  static constexpr Frame identity() { return Frame{}; }

  // The world point of a local point.
  constexpr std::array<double, 3> apply(const std::array<double, 3>& q) const {
    std::array<double, 3> p{};
    for (int i = 0; i < 3; ++i) {
      p[i] = rows[i][0] * q[0] + rows[i][1] * q[1] + rows[i][2] * q[2] + origin[i];
    }
    return p;
  }

  // This frame's map followed by p -> M·p + t: rows M·R, origin M·origin + t.
  constexpr Frame then(const std::array<std::array<double, 3>, 3>& m,
                       const std::array<double, 3>& t) const {
    Frame f{};
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) {
        f.rows[i][k] = m[i][0] * rows[0][k] + m[i][1] * rows[1][k] + m[i][2] * rows[2][k];
      }
      f.origin[i] = m[i][0] * origin[0] + m[i][1] * origin[1] + m[i][2] * origin[2] + t[i];
    }
    return f;
  }

  // The local point of a world point, by Cramer's rule; a singular (or NaN) R
  // leaves the point as it is, since there is no inverse to apply.
  constexpr std::array<double, 3> to_local(const std::array<double, 3>& p) const {
    const auto& r = rows;
    const double d = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                     r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                     r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
    if (!(d < 0.0) && !(d > 0.0)) return p;
    const std::array<double, 3> b{p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
    std::array<double, 3> x{};
    for (int c = 0; c < 3; ++c) {
      auto m = r;
      for (int i = 0; i < 3; ++i) m[i][c] = b[i];
      x[c] = (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
              m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
              m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0])) /
             d;
    }
    return x;
  }

  friend constexpr bool operator==(const Frame&, const Frame&) = default;
};

}  // namespace tolvex::geom
