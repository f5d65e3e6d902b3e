#include "tet/surface/level_grid.hpp"

#include <algorithm>
#include <cmath>

#include "platform/cast.hpp"
#include "platform/error.hpp"

namespace tolvex::tet::surface {

LevelGrid::LevelGrid(double base, std::size_t levels) : base_(base) {
  if (levels == 0) throw InternalError("a level grid needs at least one level");
  levels_.reserve(levels);
  for (std::size_t k = 0; k < levels; ++k) levels_.emplace_back(P2{0.0, 0.0}, std::ldexp(base, static_cast<int>(k)));
}

std::uint32_t LevelGrid::insert(const P2& p) {
  if (points_.size() >= UINT32_MAX) throw InternalError("too many points for 32-bit level grid ids");
  const auto id = static_cast<std::uint32_t>(points_.size());
  points_.push_back(p);
  alive_.push_back(1);
  for (auto& level : levels_) level.insert(p, id);
  return id;
}

bool LevelGrid::blocks(std::uint32_t id, const P2& p, double r2, std::optional<std::uint32_t> skip) const {
  if ((skip && id == *skip) || !alive_[id]) return false;
  const P2& q = points_[id];
  const double dx = p[0] - q[0], dy = p[1] - q[1];
  return dx * dx + dy * dy < r2;
}

bool LevelGrid::clear(const P2& p, double r2, std::optional<std::uint32_t> skip) const {
  const double r = std::sqrt(r2);
  std::size_t i = 0;
  while (i + 1 < levels_.size() && !(levels_[i].cell() >= r)) ++i;
  const auto& level = levels_[i];
  const double c = level.cell();
  const double kd = std::ceil(r / c) + 1;
  // A window of more cells than there are points (a radius beyond the largest level, or
  // not a number) reads every point instead: the answer is the same, since every point
  // closer than r lies within k cells of p, but the work stays bounded.
  const double side = 2 * kd + 1;
  if (!(side * side <= static_cast<double>(points_.size()) + 25)) {
    for (std::uint32_t id = 0; id < points_.size(); ++id) {
      if (blocks(id, p, r2, skip)) return false;
    }
    return true;
  }
  const auto k = static_cast<std::int64_t>(kd);
  const geom::CellKey<2> centre = level.key_of(p);
  bool found = false;
  // Keys saturate at the ends of the 64-bit range for points far beyond the cell size.
  auto shift = [](std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    return b > 0 ? INT64_MAX : INT64_MIN;
  };
  const geom::CellKey<2> lo{shift(centre[0], -k), shift(centre[1], -k)};
  const geom::CellKey<2> hi{shift(centre[0], k), shift(centre[1], k)};
  geom::keys<2>(lo, hi, [&](const geom::CellKey<2>& key) {
    if (found) return;
    for (const std::uint32_t id : level.at(key)) {
      if (blocks(id, p, r2, skip)) {
        found = true;
        return;
      }
    }
  });
  return !found;
}

PipRows PipRows::build(const std::vector<std::vector<P2>>& loops) {
  double ymin = NAN, ymax = NAN, total = 0;
  std::size_t n = 0;
  for (const auto& loop : loops) {
    if (loop.size() <= 2) continue;
    for (std::size_t i = 0; i < loop.size(); ++i) {
      const P2& a = loop[i];
      const P2& b = loop[(i + 1) % loop.size()];
      ymin = std::fmin(ymin, a[1]);
      ymax = std::fmax(ymax, a[1]);
      total += std::hypot(b[0] - a[0], b[1] - a[1]);
    }
    n += loop.size();
  }
  PipRows out;
  if (n == 0 || !(ymax > ymin)) return out;
  // The band height is the mean edge length, but never less than 1/4096 of the height of
  // the loops, which bounds the number of bands.
  double dy = std::fmax(total / static_cast<double>(n), (ymax - ymin) * 0x1p-12);
  dy = std::fmax(dy, 1e-12);
  const std::size_t nrows = saturating_cast<std::size_t>(std::ceil((ymax - ymin) / dy)) + 1;
  out.rows.assign(nrows, {});
  out.y0 = ymin;
  out.dy = dy;
  const auto last = static_cast<std::int64_t>(nrows - 1);
  for (const auto& loop : loops) {
    if (loop.size() <= 2) continue;
    for (std::size_t i = 0; i < loop.size(); ++i) {
      const P2& a = loop[i];
      const P2& b = loop[(i + 1) % loop.size()];
      const auto lo = saturating_cast<std::int64_t>(std::floor((std::min(a[1], b[1]) - ymin) / dy));
      const auto hi = saturating_cast<std::int64_t>(std::floor((std::max(a[1], b[1]) - ymin) / dy));
      const std::int64_t first = lo < 0 ? 0 : std::min(lo, last);
      const std::int64_t end = hi < 0 ? 0 : std::min(hi, last);
      for (std::int64_t r = first; r <= end; ++r) out.rows[static_cast<std::size_t>(r)].push_back({a[0], a[1], b[0], b[1]});
    }
  }
  return out;
}

bool PipRows::contains(const P2& q) const {
  if (rows.empty()) return false;
  const double f = std::floor((q[1] - y0) / dy);
  if (!(f >= 0) || !(f < static_cast<double>(rows.size()))) return false;
  bool parity = false;
  for (const auto& [xa, ya, xb, yb] : rows[static_cast<std::size_t>(f)]) {
    if ((ya > q[1]) != (yb > q[1]) && q[0] < xa + (q[1] - ya) * (xb - xa) / (yb - ya)) parity = !parity;
  }
  return parity;
}

}  // namespace tolvex::tet::surface
