#include "tet/surface/level_grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/cast.hpp"
#include "platform/error.hpp"

namespace tolvex::tet::surface {

namespace {

// A level over the box goes dense up to this many cells (4 MiB of cell heads).
constexpr double kDenseCells = 1 << 20;

}  // namespace

LevelGrid::LevelGrid(double base, std::size_t levels, std::optional<Box> box) : box_(box) {
  if (levels == 0) throw InternalError("a level grid needs at least one level");
  levels_.resize(levels);
  for (std::size_t k = 0; k < levels; ++k) levels_[k].cell = std::ldexp(base, static_cast<int>(k));
}

std::uint32_t LevelGrid::head(const Level& level, std::int64_t kx, std::int64_t ky) const {
  if (!level.dense) return level.table[find(level, kx, ky)].head;
  // Keys outside the box's cells hold no point. The differences are taken unsigned, so
  // that keys far from the box cannot overflow.
  const std::uint64_t dx = static_cast<std::uint64_t>(kx) - static_cast<std::uint64_t>(level.kx0);
  const std::uint64_t dy = static_cast<std::uint64_t>(ky) - static_cast<std::uint64_t>(level.ky0);
  if (dx >= static_cast<std::uint64_t>(level.nx) || dy >= static_cast<std::uint64_t>(level.ny)) return kNone;
  return level.heads[dy * static_cast<std::uint64_t>(level.nx) + dx];
}

// Turns a dense level into a table holding the ids below `upto`.
void LevelGrid::sparse(Level& level, std::uint32_t upto) {
  level.dense = false;
  level.heads = {};
  level.table.clear();
  level.used = 0;
  for (std::uint32_t id = 0; id < upto; ++id) list(level, id);
}

geom::CellKey<2> LevelGrid::key_of(const Level& level, const P2& p) const {
  return {saturating_cast<std::int64_t>(std::floor(p[0] / level.cell)),
          saturating_cast<std::int64_t>(std::floor(p[1] / level.cell))};
}

std::size_t LevelGrid::find(const Level& level, std::int64_t kx, std::int64_t ky) const {
  // The column scattered by an odd multiplier, plus the row: the cells of one column take
  // neighbouring slots, so the few cells of a query, and the queries of points placed in
  // order, stay in cache.
  const std::uint64_t h = static_cast<std::uint64_t>(kx) * 0x9e3779b97f4a7c15ULL + static_cast<std::uint64_t>(ky);
  const std::size_t mask = level.table.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const Entry& e = level.table[i];
    if (e.head == kNone || (e.kx == kx && e.ky == ky)) return i;
  }
}

void LevelGrid::list(Level& level, std::uint32_t id) {
  if (level.dense) {
    const geom::CellKey<2> k = key_of(level, points_[id]);
    const std::uint64_t dx = static_cast<std::uint64_t>(k[0]) - static_cast<std::uint64_t>(level.kx0);
    const std::uint64_t dy = static_cast<std::uint64_t>(k[1]) - static_cast<std::uint64_t>(level.ky0);
    if (dx < static_cast<std::uint64_t>(level.nx) && dy < static_cast<std::uint64_t>(level.ny)) {
      std::uint32_t& h = level.heads[dy * static_cast<std::uint64_t>(level.nx) + dx];
      level.next.resize(points_.size(), kNone);
      level.next[id] = h;
      h = id;
      return;
    }
    sparse(level, id);
  }
  if (2 * (level.used + 1) > level.table.size()) {
    std::vector<Entry> old(std::max<std::size_t>(64, 2 * level.table.size()), Entry{0, 0, kNone});
    old.swap(level.table);
    for (const Entry& e : old) {
      if (e.head != kNone) level.table[find(level, e.kx, e.ky)] = e;
    }
  }
  const geom::CellKey<2> k = key_of(level, points_[id]);
  Entry& e = level.table[find(level, k[0], k[1])];
  if (e.head == kNone) {
    e = {k[0], k[1], kNone};
    ++level.used;
  }
  level.next.resize(points_.size(), kNone);
  level.next[id] = e.head;
  e.head = id;
}

void LevelGrid::fill(Level& level) {
  level.filled = true;
  if (box_) {
    const geom::CellKey<2> lo = key_of(level, {box_->min_x, box_->min_y});
    const geom::CellKey<2> hi = key_of(level, {box_->max_x, box_->max_y});
    const double nx = static_cast<double>(hi[0]) - static_cast<double>(lo[0]) + 1;
    const double ny = static_cast<double>(hi[1]) - static_cast<double>(lo[1]) + 1;
    if (std::isfinite(box_->min_x) && std::isfinite(box_->min_y) && std::isfinite(box_->max_x) &&
        std::isfinite(box_->max_y) && nx >= 1 && ny >= 1 && nx * ny <= kDenseCells) {
      level.dense = true;
      level.kx0 = lo[0];
      level.ky0 = lo[1];
      level.nx = static_cast<std::int64_t>(nx);
      level.ny = static_cast<std::int64_t>(ny);
      level.heads.assign(static_cast<std::size_t>(nx * ny), kNone);
    }
  }
  level.next.reserve(points_.capacity());
  for (std::uint32_t id = 0; id < points_.size(); ++id) list(level, id);
}

void LevelGrid::reset() {
  points_.clear();
  alive_.clear();
  for (Level& level : levels_) {
    // A level filled before holds every point of none, so it stays filled.
    std::fill(level.table.begin(), level.table.end(), Entry{0, 0, kNone});
    std::fill(level.heads.begin(), level.heads.end(), kNone);
    level.used = 0;
    level.next.clear();
  }
}

std::uint32_t LevelGrid::insert(const P2& p) {
  if (points_.size() >= kNone) throw InternalError("too many points for 32-bit level grid ids");
  const auto id = static_cast<std::uint32_t>(points_.size());
  points_.push_back(p);
  alive_.push_back(1);
  for (Level& level : levels_) {
    if (level.filled) list(level, id);
  }
  return id;
}

bool LevelGrid::blocks(std::uint32_t id, const P2& p, double r2, std::optional<std::uint32_t> skip) const {
  if ((skip && id == *skip) || !alive_[id]) return false;
  const P2& q = points_[id];
  const double dx = p[0] - q[0], dy = p[1] - q[1];
  return dx * dx + dy * dy < r2;
}

bool LevelGrid::clear(const P2& p, double r2, std::optional<std::uint32_t> skip) {
  const double r = std::sqrt(r2);
  // A point that blocks lies closer than r on each axis, up to the rounding of the
  // distance test; the margin covers that and the rounding of p -/+ m, so the window of
  // cells from floor((p - m) / cell) to floor((p + m) / cell) holds it (floor of a
  // rounded quotient is monotone in the numerator).
  const double mx = r * (1 + 1e-12) + std::fabs(p[0]) * 1e-15 + 1e-300;
  const double my = r * (1 + 1e-12) + std::fabs(p[1]) * 1e-15 + 1e-300;
  // The first level whose cells are at least 2r wide: a window of at most 2 x 2 cells.
  std::size_t i = 0;
  while (i + 1 < levels_.size() && !(levels_[i].cell >= 2 * r)) ++i;
  Level& level = levels_[i];
  const geom::CellKey<2> lo = key_of(level, {p[0] - mx, p[1] - my});
  const geom::CellKey<2> hi = key_of(level, {p[0] + mx, p[1] + my});
  // A window of more cells than there are points (a radius beyond the largest level, or
  // not a number) reads every point instead: the same answer, in bounded work.
  const double cells = (static_cast<double>(hi[0]) - static_cast<double>(lo[0]) + 1) *
                       (static_cast<double>(hi[1]) - static_cast<double>(lo[1]) + 1);
  if (!std::isfinite(mx) || !std::isfinite(my) || !(cells <= static_cast<double>(points_.size()) + 25)) {
    for (std::uint32_t id = 0; id < points_.size(); ++id) {
      if (blocks(id, p, r2, skip)) return false;
    }
    return true;
  }
  if (points_.empty()) return true;
  if (!level.filled) fill(level);
  for (std::int64_t kx = lo[0];; ++kx) {
    for (std::int64_t ky = lo[1];; ++ky) {
      for (std::uint32_t id = head(level, kx, ky); id != kNone; id = level.next[id]) {
        if (blocks(id, p, r2, skip)) return false;
      }
      if (ky == hi[1]) break;
    }
    if (kx == hi[0]) break;
  }
  return true;
}

namespace {

// Whether x is 0 or of a magnitude in [1e-100, 1e100].
bool moderate(double x) { return x == 0 || (std::fabs(x) >= 1e-100 && std::fabs(x) <= 1e100); }

// The x interval that holds the edge's crossing xa + (y - ya) (xb - xa) / (yb - ya) as
// computed in doubles, for every y that the crossing rule lets reach it (strictly above
// one end and not above the other). Mathematically the crossing lies between xa and xb;
// each of the four roundings moves it by at most one unit in the last place of numbers
// no larger than |xa| + |xb|, and moderate magnitudes keep every intermediate normal, so
// a margin of 1e-13 (|xa| + |xb|) covers them. Other edges get the whole line.
std::array<double, 2> span_of(const P2& a, const P2& b) {
  if (!moderate(a[0]) || !moderate(a[1]) || !moderate(b[0]) || !moderate(b[1]) || !moderate(b[1] - a[1])) {
    return {-INFINITY, INFINITY};
  }
  const double m = 1e-13 * (std::fabs(a[0]) + std::fabs(b[0]));
  return {std::fmin(a[0], b[0]) - m, std::fmax(a[0], b[0]) + m};
}

}  // namespace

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
  dy = std::fmax(dy, std::numeric_limits<double>::min());
  const std::size_t nrows = saturating_cast<std::size_t>(std::ceil((ymax - ymin) / dy)) + 1;
  out.y0 = ymin;
  out.dy = dy;
  const auto last = static_cast<std::int64_t>(nrows - 1);
  // Two sweeps over the edges: count per band, then place.
  std::vector<std::size_t> count(nrows + 1, 0);
  for (int place = 0; place < 2; ++place) {
    for (const auto& loop : loops) {
      if (loop.size() <= 2) continue;
      for (std::size_t i = 0; i < loop.size(); ++i) {
        const P2& a = loop[i];
        const P2& b = loop[(i + 1) % loop.size()];
        if (a[1] == b[1]) continue;  // never counted: both ends at one height
        const auto lo = saturating_cast<std::int64_t>(std::floor((std::min(a[1], b[1]) - ymin) / dy));
        const auto hi = saturating_cast<std::int64_t>(std::floor((std::max(a[1], b[1]) - ymin) / dy));
        const std::int64_t first = lo < 0 ? 0 : std::min(lo, last);
        const std::int64_t end = hi < 0 ? 0 : std::min(hi, last);
        for (std::int64_t r = first; r <= end; ++r) {
          if (place == 0) {
            ++count[static_cast<std::size_t>(r) + 1];
          } else {
            const std::size_t at = count[static_cast<std::size_t>(r)]++;
            out.edges[at] = {a[0], a[1], b[0], b[1]};
            out.spans[at] = span_of(a, b);
          }
        }
      }
    }
    if (place == 0) {
      for (std::size_t r = 0; r < nrows; ++r) count[r + 1] += count[r];
      out.starts = count;
      out.edges.resize(count[nrows]);
      out.spans.resize(count[nrows]);
    }
  }
  return out;
}

bool PipRows::contains(const P2& q) const {
  if (starts.empty()) return false;
  const double f = std::floor((q[1] - y0) / dy);
  if (!(f >= 0) || !(f < static_cast<double>(bands()))) return false;
  const auto r = static_cast<std::size_t>(f);
  bool parity = false;
  for (std::size_t e = starts[r]; e < starts[r + 1]; ++e) {
    const auto& [xa, ya, xb, yb] = edges[e];
    if ((ya > q[1]) == (yb > q[1])) continue;
    const bool left = q[0] < spans[e][0] || (!(q[0] > spans[e][1]) && q[0] < xa + (q[1] - ya) * (xb - xa) / (yb - ya));
    if (left) parity = !parity;
  }
  return parity;
}

}  // namespace tolvex::tet::surface
