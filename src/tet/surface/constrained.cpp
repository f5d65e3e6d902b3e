#include "tet/surface/constrained.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "geom/index/hash_grid.hpp"
#include "platform/cast.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/hash.hpp"
#include "tet/surface/box_grid_internal.hpp"
#include "tet/surface/star_internal.hpp"

namespace tolvex::tet::surface {

using exact::Sign;
using geom::Cdt;
using geom::CdtTri;

namespace {

using Segments = std::vector<std::pair<std::size_t, std::size_t>>;

constexpr int kRounds = 12;
constexpr int kSweeps = 12;

bool finite(const P2& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

double dist2(const P2& a, const P2& b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1];
  return dx * dx + dy * dy;
}

// The squared distance from c to the segment a-b (to the nearer end when the projection
// falls outside it).
double segment_dist2(const P2& c, const P2& a, const P2& b) {
  const double ex = b[0] - a[0], ey = b[1] - a[1];
  const double len2 = ex * ex + ey * ey;
  const double t = len2 > 0 ? ((c[0] - a[0]) * ex + (c[1] - a[1]) * ey) / len2 : 0.0;
  if (!(t > 0)) return dist2(c, a);
  if (t >= 1) return dist2(c, b);
  return dist2(c, {a[0] + t * ex, a[1] + t * ey});
}

// std::fmax and std::fmin without the library call: the non-NaN operand when one is NaN.
double max_of(double a, double b) { return (a > b || b != b) ? a : b; }
double min_of(double a, double b) { return (a < b || b != b) ? a : b; }

// dot / len clamped to [-1, 1], 0 at a corner with a side of no length. No constant is
// added to len against that case: it would outweigh the lengths of a small domain and
// flatten its angles.
double corner_cosine(double dot, double len) { return std::clamp(len == 0.0 ? 0.0 : dot / len, -1.0, 1.0); }

// The cosine of the smallest angle of a triangle: the largest of its corners' cosines,
// each clamped to [-1, 1]. NaN only when every corner's cosine is NaN.
double worst_cosine(const P2& p0, const P2& p1, const P2& p2) {
  // Edge vectors and lengths once for the three corners.
  const double ax = p1[0] - p0[0], ay = p1[1] - p0[1];  // p0 -> p1
  const double bx = p2[0] - p1[0], by = p2[1] - p1[1];  // p1 -> p2
  const double cx = p0[0] - p2[0], cy = p0[1] - p2[1];  // p2 -> p0
  const double la = std::sqrt(ax * ax + ay * ay), lb = std::sqrt(bx * bx + by * by), lc = std::sqrt(cx * cx + cy * cy);
  const auto cosine = [](double dot, double len) { return corner_cosine(dot, len); };
  // At each corner the two edges leave it: one is the reversed incoming edge.
  const double c0 = cosine(-(ax * cx + ay * cy), la * lc);
  const double c1 = cosine(-(ax * bx + ay * by), la * lb);
  const double c2 = cosine(-(bx * cx + by * cy), lb * lc);
  return max_of(max_of(c0, c1), c2);
}

// A triangle by its corners' bit patterns, corners sorted, so that the key does not
// depend on the corner order.
using TriKey = std::array<std::uint64_t, 6>;

TriKey key_of(const P2& a, const P2& b, const P2& c) {
  std::array<std::array<std::uint64_t, 2>, 3> k{{{bits_key(a[0]), bits_key(a[1])},
                                                  {bits_key(b[0]), bits_key(b[1])},
                                                  {bits_key(c[0]), bits_key(c[1])}}};
  std::sort(k.begin(), k.end());
  return {k[0][0], k[0][1], k[1][0], k[1][1], k[2][0], k[2][1]};
}

// The good set: triangle keys in one open-addressing table (linear probing, at most half
// full), since the first round inserts a key for nearly every triangle of the domain.
class KeySet {
 public:
  bool contains(const TriKey& key) const {
    if (used_ == 0) return false;
    return full_[find(key)] != 0;
  }
  void insert(const TriKey& key) {
    if (2 * (used_ + 1) > keys_.size()) grow();
    const std::size_t i = find(key);
    if (full_[i]) return;
    keys_[i] = key;
    full_[i] = 1;
    ++used_;
  }

 private:
  std::size_t find(const TriKey& key) const {
    const std::size_t mask = keys_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(hash_words(key)) & mask;; i = (i + 1) & mask) {
      if (!full_[i] || keys_[i] == key) return i;
    }
  }
  void grow() {
    std::vector<TriKey> keys(std::max<std::size_t>(1024, 2 * keys_.size()));
    std::vector<std::uint8_t> full(keys.size(), 0);
    keys.swap(keys_);
    full.swap(full_);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!full[i]) continue;
      const std::size_t j = find(keys[i]);
      keys_[j] = keys[i];
      full_[j] = 1;
    }
  }

  std::vector<TriKey> keys_;
  std::vector<std::uint8_t> full_;
  std::size_t used_ = 0;
};

// A constrained Delaunay triangulation with its set of constrained edges.
struct Constrained {
  Cdt cdt;
  geom::ConstrainedSet set;
  static Constrained build(const std::vector<P2>& pts, const Segments& segments) {
    auto [cdt, set] = Cdt::new_constrained(pts, segments);
    return {std::move(cdt), std::move(set)};
  }
};

// The triangles of the triangulation whose centroid is inside.
std::vector<CdtTri> inside_triangles(const Cdt& cdt, const std::vector<P2>& pts, const InsideFn& inside) {
  std::vector<CdtTri> out = cdt.triangles();
  std::erase_if(out, [&](const CdtTri& t) {
    const P2 &a = pts[t[0]], &b = pts[t[1]], &c = pts[t[2]];
    return !inside({(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3});
  });
  return out;
}

std::vector<P2> joined(const std::vector<P2>& a, const std::vector<P2>& b) {
  std::vector<P2> out;
  out.reserve(a.size() + b.size());
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Phase 2: keeps the candidates that no segment comes closer to than half their size.
std::vector<P2> clear_of_segments(std::vector<P2> candidates, const std::vector<P2>& pts, const Segments& segments,
                                  const BoxGrid& boxes, const SizeFn& size) {
  std::erase_if(candidates, [&](const P2& c) {
    const double a = 0.5 * size(c);
    bool near = false;
    boxes.visit(boxes.key_of(c[0] - a, c[1] - a), boxes.key_of(c[0] + a, c[1] + a), [&](std::uint32_t i) {
      if (!near) near = segment_dist2(c, pts[segments[i].first], pts[segments[i].second]) < a * a;
    });
    return near;
  });
  return candidates;
}

// Phase 3: Delaunay refinement rounds, appending accepted circumcentres to candidates.
// Returns the last round's triangulation when no point was added after it, which is then
// the triangulation of the points as they stand.
std::optional<Constrained> refine(const std::vector<P2>& pts, const Segments& segments, const BoxGrid& diametral, double cos_min,
            double span, const SizeFn& size, const InsideFn& inside, std::vector<P2>& candidates) {
  KeySet good;
  struct Wanted {
    P2 u;
    double h;
  };
  std::vector<Wanted> round;
  for (int productive = 0; productive < kRounds;) {
    const std::vector<P2> all = joined(pts, candidates);
    Constrained tri = Constrained::build(all, segments);
    round.clear();
    for (const CdtTri& t : inside_triangles(tri.cdt, all, inside)) {
      const P2 &p0 = all[t[0]], &p1 = all[t[1]], &p2 = all[t[2]];
      const TriKey key = key_of(p0, p1, p2);
      if (good.contains(key)) continue;
      const double d = 2 * (p0[0] * (p1[1] - p2[1]) + p1[0] * (p2[1] - p0[1]) + p2[0] * (p0[1] - p1[1]));
      if (!(std::fabs(d) >= 1e-30 * span * span) || d == 0) continue;
      const double s0 = p0[0] * p0[0] + p0[1] * p0[1];
      const double s1 = p1[0] * p1[0] + p1[1] * p1[1];
      const double s2 = p2[0] * p2[0] + p2[1] * p2[1];
      const P2 u{(s0 * (p1[1] - p2[1]) + s1 * (p2[1] - p0[1]) + s2 * (p0[1] - p1[1])) / d,
                 (s0 * (p2[0] - p1[0]) + s1 * (p0[0] - p2[0]) + s2 * (p1[0] - p0[0])) / d};
      const double h = size(u);
      const double hc = max_of(h, 1e-12 * span);
      const double ratio = dist2(p0, u) / (hc * hc);
      if (worst_cosine(p0, p1, p2) <= cos_min && ratio <= 0.8 * 0.8) {
        good.insert(key);
        continue;
      }
      // Segments are never split: a circumcentre inside a segment's diametral circle is
      // not inserted.
      bool encroaches = false;
      const BoxGrid::Key cell = diametral.key_of(u[0], u[1]);
      diametral.visit(cell, cell, [&](std::uint32_t i) {
        const P2& a = pts[segments[i].first];
        const P2& b = pts[segments[i].second];
        const P2 m{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2};
        if (!encroaches) encroaches = dist2(u, m) < 0.25 * dist2(a, b);
      });
      if (!encroaches && inside(u)) round.push_back({u, h});
    }
    if (round.empty()) return tri;
    ++productive;

    // Thinning: a circumcentre within half its size of a point (or of one accepted
    // earlier in this round) is dropped; at most six cells are searched each way.
    double cell = INFINITY, coarse_cell = 0;
    for (const Wanted& w : round) {
      cell = std::fmin(cell, 0.5 * w.h);
      coarse_cell = max_of(coarse_cell, 0.5 * w.h);
    }
    cell = std::fmax(cell, 1e-9 * span);
    // Sizes spread wider than six fine cells are searched on a grid of the largest
    // radius, one cell each way: a fine grid alone would miss the points a few fine
    // cells away and let a circumcentre in far closer than its size, and refining the
    // small triangles that makes around it fills a patch far finer than the field.
    const bool spread = coarse_cell > 6 * cell;
    geom::HashGrid<P2, 2> grid({0.0, 0.0}, cell);
    geom::HashGrid<P2, 2> coarse({0.0, 0.0}, spread ? coarse_cell : 1.0);
    for (const P2& p : pts) grid.insert(p, p);
    for (const P2& p : candidates) grid.insert(p, p);
    if (spread) {
      for (const P2& p : pts) coarse.insert(p, p);
      for (const P2& p : candidates) coarse.insert(p, p);
    }
    std::size_t accepted = 0;
    for (const Wanted& w : round) {
      const double r = 0.5 * w.h;
      const bool wide = spread && r > 6 * cell;
      const geom::HashGrid<P2, 2>& g = wide ? coarse : grid;
      const auto k = wide ? std::int64_t{1} : saturating_cast<std::int64_t>(std::fmin(std::ceil(r / cell), 6.0));
      const auto c = g.key_of(w.u);
      bool near = false;
      for (std::int64_t dx = -k; dx <= k && !near; ++dx) {
        for (std::int64_t dy = -k; dy <= k && !near; ++dy) {
          std::int64_t kx, ky;
          if (__builtin_add_overflow(c[0], dx, &kx) || __builtin_add_overflow(c[1], dy, &ky)) continue;
          for (const P2& q : g.at({kx, ky})) {
            if (dist2(w.u, q) < r * r) {
              near = true;
              break;
            }
          }
        }
      }
      if (near) continue;
      grid.insert(w.u, w.u);
      if (spread) coarse.insert(w.u, w.u);
      candidates.push_back(w.u);
      ++accepted;
    }
    // A round that adds no point leaves the points, and so every later round, as they
    // are: the rounds still to come would repeat it.
    if (accepted == 0) return tri;
  }
  return std::nullopt;
}

// Whether some corner of the triangle has a clamped cosine above cos_min, that is an
// angle below the minimum; NaN cosines never count. The same answer as comparing
// worst_cosine with cos_min, without finishing the triangle once a corner fails.
bool has_sharp_corner(const P2& p0, const P2& p1, const P2& p2, double cos_min) {
  const double ax = p1[0] - p0[0], ay = p1[1] - p0[1];
  const double bx = p2[0] - p1[0], by = p2[1] - p1[1];
  const double cx = p0[0] - p2[0], cy = p0[1] - p2[1];
  const double la = std::sqrt(ax * ax + ay * ay), lb = std::sqrt(bx * bx + by * by), lc = std::sqrt(cx * cx + cy * cy);
  const auto cosine = [](double dot, double len) { return corner_cosine(dot, len); };
  return cosine(-(ax * cx + ay * cy), la * lc) > cos_min || cosine(-(ax * bx + ay * by), la * lb) > cos_min ||
         cosine(-(bx * cx + by * cy), lb * lc) > cos_min;
}

// Phase 4: sweeps moving each added point towards the size-weighted mean of the
// midpoints of the edges opposite it, refused when an angle would drop below the
// minimum, a triangle of its star would invert, or it would leave the domain.
//
// A point's kept triangles are the triangles around it whose centroid was inside at the
// start of the sweep, in triangle index order: the order in which the list of all kept
// triangles holds them, so the weighted sums add up in the same order. The sizes at the
// input points, which never move, are taken once; both callbacks are pure.
void smooth(const std::vector<P2>& pts, const Segments& segments, double cos_min, double span, const SizeFn& size,
            const InsideFn& inside, std::optional<Constrained> current, std::vector<P2>& candidates) {
  const std::size_t n = pts.size();
  std::vector<P2> all = joined(pts, candidates);
  Constrained tri = current ? std::move(*current) : Constrained::build(all, segments);
  Cdt& cdt = tri.cdt;
  const std::size_t count = all.size();
  std::vector<double> h(count);
  for (std::size_t i = 0; i < n; ++i) h[i] = size(all[i]);
  // Per triangle slot: whether it is kept (all corners input points, centroid inside).
  std::vector<std::uint8_t> kept(cdt.tris.size(), 0);
  std::vector<std::size_t> star, mine;
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    for (std::size_t t = 0; t < cdt.tris.size(); ++t) {
      const CdtTri& c = cdt.tris[t];
      kept[t] = 0;
      if (!cdt.alive[t] || c[0] >= count || c[1] >= count || c[2] >= count) continue;
      const P2 &a = all[c[0]], &b = all[c[1]], &d = all[c[2]];
      kept[t] = inside({(a[0] + b[0] + d[0]) / 3, (a[1] + b[1] + d[1]) / 3}) ? 1 : 0;
    }
    for (std::size_t i = n; i < count; ++i) h[i] = size(all[i]);
    double maxmove = 0;
    for (std::size_t i = n; i < count; ++i) {
      if (!turning_star(cdt, i, star)) continue;
      mine.clear();
      for (const std::size_t t : star) {
        if (kept[t]) mine.push_back(t);
      }
      if (mine.empty()) continue;
      std::sort(mine.begin(), mine.end());
      const P2 p = all[i];
      double ax = 0, ay = 0, wsum = 0, e2min = INFINITY;
      for (const std::size_t k : mine) {
        const CdtTri& t = cdt.tris[k];
        const P2 &a = all[t[0]], &b = all[t[1]], &c = all[t[2]];
        const double area = std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2;
        const double hm = max_of((h[t[0]] + h[t[1]] + h[t[2]]) / 3, 1e-12 * span);
        const double w = area / (hm * hm);
        ax += w * (a[0] + b[0] + c[0] - p[0]);
        ay += w * (a[1] + b[1] + c[1] - p[1]);
        wsum += w;
        e2min = min_of(e2min, min_of(dist2(a, b), min_of(dist2(b, c), dist2(c, a))));
      }
      if (!(wsum > 0)) continue;
      const P2 target{ax / (2 * wsum), ay / (2 * wsum)};
      const P2 to{p[0] + 0.9 * (target[0] - p[0]), p[1] + 0.9 * (target[1] - p[1])};
      // The three refusals are pure tests, taken cheapest first.
      const auto at = [&](std::size_t v) -> const P2& { return v == i ? to : all[v]; };
      bool sharp = false;
      for (std::size_t s = 0; s < mine.size() && !sharp; ++s) {
        const CdtTri& t = cdt.tris[mine[s]];
        sharp = has_sharp_corner(at(t[0]), at(t[1]), at(t[2]), cos_min);
      }
      if (sharp || !inside(to)) continue;
      const bool inverts = std::any_of(star.begin(), star.end(), [&](std::size_t t) {
        const CdtTri& c = cdt.tris[t];
        const auto pos = [&](std::size_t v) -> const P2& { return v == i ? to : cdt.points[v]; };
        return geom::orient(pos(c[0]), pos(c[1]), pos(c[2])) != Sign::Positive;
      });
      if (inverts) continue;
      if (std::isfinite(e2min) && e2min > 0) maxmove = max_of(maxmove, dist2(to, p) / e2min);
      cdt.points[i] = to;
      all[i] = to;
    }
    std::copy(all.begin() + static_cast<std::ptrdiff_t>(n), all.end(), candidates.begin());
    // Every move below 1 % of the shortest edge around it: the points have settled.
    if (maxmove < 1e-4) return;
    cdt.restore_delaunay(tri.set);
    // Flips rewrite slots in place and never add one.
    if (cdt.tris.size() != kept.size()) throw InternalError("Delaunay restoration changed the triangle count");
  }
}

}  // namespace

PlanarMesh mesh_constrained(double h0, double min_angle, std::vector<P2> points, Segments segments,
                            const SizeFn& size, const InsideFn& inside) {
  const std::size_t n = points.size();
  for (const auto& [a, b] : segments) {
    if (a >= n || b >= n) {
      throw InternalError(tolvex::format("planar segment {}-{} names a point beyond the {} points", a, b, n));
    }
  }
  if (segments.size() >= UINT32_MAX) throw InternalError("too many segments for 32-bit segment ids");
  if (n < 3) return {std::move(points), {}};
  const double cos_min = std::cos(min_angle * 0.017453292519943295);

  Box2 box{NAN, NAN, NAN, NAN};
  for (const P2& p : points) {
    box.min_x = std::fmin(box.min_x, p[0]);
    box.min_y = std::fmin(box.min_y, p[1]);
    box.max_x = std::fmax(box.max_x, p[0]);
    box.max_y = std::fmax(box.max_y, p[1]);
  }
  // The domain's own length: the floors below are relative to it, so that a domain is
  // meshed alike at any scale.
  const double span =
      std::fmax(std::fmax(box.max_x - box.min_x, box.max_y - box.min_y), std::numeric_limits<double>::min());
  std::vector<P2> candidates;
  if (std::isfinite(h0) && h0 > 0) candidates = cvt_fill(points, box, h0, size, inside, segments);

  // Segment boxes and diametral circles on a grid of the mean segment length.
  double total = 0;
  for (const auto& [a, b] : segments) total += std::sqrt(dist2(points[a], points[b]));
  const double cell = std::fmax(total / static_cast<double>(std::max<std::size_t>(segments.size(), 1)), 1e-12 * span);
  BoxGrid boxes(cell), diametral(cell);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const P2& a = points[segments[i].first];
    const P2& b = points[segments[i].second];
    if (!finite(a) || !finite(b)) continue;
    const auto id = static_cast<std::uint32_t>(i);
    boxes.insert(id, boxes.key_of(std::min(a[0], b[0]), std::min(a[1], b[1])),
                 boxes.key_of(std::max(a[0], b[0]), std::max(a[1], b[1])));
    const P2 m{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2};
    const double rs = std::sqrt(dist2(a, b) * 0.25);
    diametral.insert(id, diametral.key_of(m[0] - rs, m[1] - rs), diametral.key_of(m[0] + rs, m[1] + rs));
  }

  candidates = clear_of_segments(std::move(candidates), points, segments, boxes, size);
  std::optional<Constrained> current = refine(points, segments, diametral, cos_min, span, size, inside, candidates);
  smooth(points, segments, cos_min, span, size, inside, std::move(current), candidates);

  PlanarMesh out;
  out.points = joined(points, candidates);
  if (out.points.size() >= 3) {
    out.triangles = inside_triangles(Cdt::new_constrained(out.points, segments).first, out.points, inside);
  }
  return out;
}

}  // namespace tolvex::tet::surface
