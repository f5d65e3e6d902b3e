#include "geom/scene/tjunction.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geom/index/bvh.hpp"
#include "geom/scene/assemble_internal.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "platform/radix_sort.hpp"

namespace tolvex::geom {

namespace detail {
namespace {
thread_local bool unpacked_edge_keys = false;
}  // namespace

UnpackedEdgeKeys::UnpackedEdgeKeys() : was_(unpacked_edge_keys) { unpacked_edge_keys = true; }
UnpackedEdgeKeys::~UnpackedEdgeKeys() { unpacked_edge_keys = was_; }
bool UnpackedEdgeKeys::active() { return unpacked_edge_keys; }

namespace {
thread_local bool each_vertex_against_each_edge = false;
}  // namespace

EachVertexAgainstEachEdge::EachVertexAgainstEachEdge() : was_(each_vertex_against_each_edge) {
  each_vertex_against_each_edge = true;
}
EachVertexAgainstEachEdge::~EachVertexAgainstEachEdge() { each_vertex_against_each_edge = was_; }
bool EachVertexAgainstEachEdge::active() { return each_vertex_against_each_edge; }
}  // namespace detail

namespace {

using Edge = std::array<std::uint32_t, 2>;
// How many rounds' lists are kept to find a cycle of rounds: cycles of up to that period.
constexpr std::size_t kKeptRounds = 4;
using Tri3 = std::array<std::uint32_t, 3>;
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

using vec::cross;
using vec::dot;
using vec::sub;

Edge edge_of(std::uint32_t a, std::uint32_t b) { return a < b ? Edge{a, b} : Edge{b, a}; }

// The position of an edge in the sorted edge list.
std::uint32_t edge_number(const std::vector<Edge>& edges, const Edge& e) {
  const auto it = std::lower_bound(edges.begin(), edges.end(), e);
  return static_cast<std::uint32_t>(it - edges.begin());
}

struct Found {
  std::uint32_t edge;
  std::uint32_t vertex;
};

using Key = std::array<std::int64_t, 3>;

// The edge index of one repair round: the edges in the cells their samples visit, as one
// sorted list of (cell, edge) pairs. Built in parallel and looked up by binary search; a
// hash map of cells cost more than the rest of a round on a large closed solid.
struct EdgeCells {
  Vec3 origin;
  double size;
  std::vector<Key> keys;             // the occupied cells, ascending
  std::vector<std::uint32_t> start;  // cell c's edges are items[start[c] .. start[c + 1])
  std::vector<std::uint32_t> items;  // ascending within a cell
  Key lo, hi;                        // the least and greatest key per axis

  // floor((p - origin) / size) per axis, saturated to the 64-bit range; NaN gives 0.
  Key key_of(const Vec3& p) const {
    Key k{};
    for (std::size_t a = 0; a < 3; ++a) k[a] = tolvex::saturating_cast<std::int64_t>(std::floor((p[a] - origin[a]) / size));
    return k;
  }
  // The position of the first occupied cell at or after key.
  std::size_t first_at_or_after(const Key& key) const {
    return static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
  }
};

// The vertices lying on the inside of an edge, as (edge, vertex) in vertex order, each
// vertex's edges ascending; none when there are more than `limit`. The vertices sharing a
// cell share their 27 cells of candidate edges, so these are gathered once per cell, not
// once per vertex: the look-ups were most of the repair's time on a large closed solid,
// which has nothing to find. Every (edge, vertex) pair tested is the one a vertex's own
// cells give, so what is found does not depend on the grouping. A block stops as soon as
// it alone holds more than `limit`, and then so would all of them.
std::optional<std::vector<Found>> detect(std::span<const Vec3> vertices, const std::vector<bool>& used,
                                         const std::vector<Edge>& edges, const EdgeCells& grid, double tol,
                                         std::size_t limit) {
  const double tol2 = tol * tol;
  struct Keyed {
    Key key;
    std::uint32_t vertex;
  };
  std::vector<Keyed> keyed;
  for (std::size_t p = 0; p < vertices.size(); ++p) {
    if (used[p]) keyed.push_back({grid.key_of(vertices[p]), static_cast<std::uint32_t>(p)});
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& x, const Keyed& y) {
    return x.key != y.key ? x.key < y.key : x.vertex < y.vertex;
  });
  std::vector<std::size_t> group;  // where each cell's run of vertices starts, then the end
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    if (i == 0 || keyed[i].key != keyed[i - 1].key) group.push_back(i);
  }
  group.push_back(keyed.size());
  const std::size_t groups = group.size() - 1;
  const Key lo = grid.lo;
  const Key hi = grid.hi;
  constexpr std::size_t kBlock = 512;
  const std::size_t blocks = (groups + kBlock - 1) / kBlock;
  // Whether vertex p lies within tol of edge e, off its ends.
  const auto inside = [&](std::uint32_t e, std::uint32_t p) {
    const auto [a, b] = edges[e];
    if (p == a || p == b) return false;
    const Vec3& A = vertices[a];
    const Vec3 d = sub(vertices[b], A);
    const double l2 = dot(d, d);
    if (!(l2 > 0.0)) return false;
    const Vec3 ap = sub(vertices[p], A);
    const double t = dot(ap, d) / l2;
    const double eps = tol / std::sqrt(l2);
    const Vec3 x = cross(ap, d);
    const double q = dot(x, x) / l2;
    return t > eps && t < 1.0 - eps && q <= tol2;
  };
  constexpr std::size_t kCrowd = 16;
  const bool crowd_trees = !detail::EachVertexAgainstEachEdge::active();  // read on the caller's thread
  auto per_block = tolvex::parallel_map(blocks, [&](std::size_t blk) {
    std::vector<Found> out;
    std::vector<std::uint32_t> cand, hits;
    const std::size_t end = std::min(groups, (blk + 1) * kBlock);
    for (std::size_t g = blk * kBlock; g < end; ++g) {
      const Key c = keyed[group[g]].key;
      cand.clear();
      // The three cells of a column (dz = -1, 0, 1) are neighbours in the sorted keys:
      // one search finds the first, and the others follow it.
      const std::int64_t z0 = std::max(saturating_add<std::int64_t>(c[2], -1), lo[2]);
      const std::int64_t z1 = std::min(saturating_add<std::int64_t>(c[2], 1), hi[2]);
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) {
          const std::int64_t x = saturating_add<std::int64_t>(c[0], dx), y = saturating_add<std::int64_t>(c[1], dy);
          // A key outside the box of used keys names no cell: no look-up.
          if (x < lo[0] || x > hi[0] || y < lo[1] || y > hi[1] || z0 > z1) continue;
          for (std::size_t at = grid.first_at_or_after({x, y, z0}); at < grid.keys.size(); ++at) {
            const Key& k = grid.keys[at];
            if (k[0] != x || k[1] != y || k[2] > z1) break;
            cand.insert(cand.end(), grid.items.begin() + grid.start[at], grid.items.begin() + grid.start[at + 1]);
          }
        }
      // Each edge once per vertex, whatever the number of cells it shares with it.
      std::sort(cand.begin(), cand.end());
      cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
      const std::size_t first = group[g], count = group[g + 1] - group[g];
      if (count >= kCrowd && count * cand.size() >= kCrowd * kCrowd * 16 && crowd_trees) {
        // Many vertices in one cell among many edges, as where the spokes of a fan of
        // thousands meet its rim: each edge asks a tree of the cell's vertices for those
        // in its box grown by twice tol, which holds every vertex within tol of it.
        std::vector<Box> boxes(count);
        std::vector<std::array<double, 3>> centres(count);
        for (std::size_t i = 0; i < count; ++i) {
          const Vec3& P = vertices[keyed[first + i].vertex];
          boxes[i] = Box{P, P};
          centres[i] = P;
        }
        const Bvh tree = Bvh::build(std::move(boxes), centres);
        for (const std::uint32_t e : cand) {
          hits.clear();
          tree.along_segment(vertices[edges[e][0]], vertices[edges[e][1]], hits, 2.0 * tol);
          for (const std::uint32_t i : hits) {
            const std::uint32_t p = keyed[first + i].vertex;
            if (inside(e, p)) out.push_back({e, p});
          }
          if (out.size() > limit) return std::optional<std::vector<Found>>();
        }
        continue;
      }
      for (std::size_t i = first; i < first + count; ++i) {
        const std::uint32_t p = keyed[i].vertex;
        for (const std::uint32_t e : cand) {
          if (inside(e, p)) out.push_back({e, p});
        }
        if (out.size() > limit) return std::optional<std::vector<Found>>();
      }
    }
    return std::optional<std::vector<Found>>(std::move(out));
  });
  std::size_t total = 0;
  for (const auto& b : per_block) {
    if (!b) return std::nullopt;
    total += b->size();
  }
  if (total > limit) return std::nullopt;
  std::vector<Found> all;
  all.reserve(total);
  for (auto& b : per_block) all.insert(all.end(), b->begin(), b->end());
  std::sort(all.begin(), all.end(),
            [](const Found& x, const Found& y) { return x.vertex != y.vertex ? x.vertex < y.vertex : x.edge < y.edge; });
  return all;
}

// The edge index: every edge sampled at most half a cell apart, so a vertex within tol of
// an edge finds it in the 27 cells around its own. The cells start at the median edge
// length and are halved (up to three times) while they are crowded, as when a few long
// faces span the whole model and every edge passes near every vertex, unless the
// samples would then outnumber the edges by far. Which edges a vertex is tested against
// changes with the cells; what is found does not.
EdgeCells edge_grid(std::span<const Vec3> vertices, const std::vector<Edge>& edges, double tol) {
  std::vector<double> lengths(edges.size());
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const Vec3 d = sub(vertices[edges[e][1]], vertices[edges[e][0]]);
    lengths[e] = std::sqrt(dot(d, d));
  }
  double h = 1.0;
  if (!lengths.empty()) {
    std::vector<double> sorted = lengths;
    const auto mid = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), mid, sorted.end(), tolvex::total_less);
    if (*mid > 0.0) h = *mid;
  }
  const Vec3 origin = vertices[0];
  const auto build = [&](double size) {
    EdgeCells grid{origin, size, {}, {}, {}, {}, {}};
    // Per edge its samples' cells, a cell again only after another; one block of edges
    // per task, the blocks' lists joined in edge order. `emit(key, edge)` takes each;
    // false stops the block.
    constexpr std::size_t kBlock = 4096;
    const std::size_t blocks = (edges.size() + kBlock - 1) / kBlock;
    const auto sample = [&](std::size_t blk, auto&& emit) {
      const std::size_t end = std::min(edges.size(), (blk + 1) * kBlock);
      for (std::size_t e = blk * kBlock; e < end; ++e) {
        const Vec3& A = vertices[edges[e][0]];
        const Vec3 d = sub(vertices[edges[e][1]], A);
        const std::uint64_t k =
            std::max<std::uint64_t>(tolvex::saturating_cast<std::uint64_t>(std::ceil(2.0 * lengths[e] / size)), 1);
        const auto id = static_cast<std::uint32_t>(e);
        Key prev{};
        for (std::uint64_t j = 0; j <= k; ++j) {
          const double s = static_cast<double>(j) / static_cast<double>(k);
          const Key key = grid.key_of({A[0] + d[0] * s, A[1] + d[1] * s, A[2] + d[2] * s});
          if (j > 0 && key == prev) continue;
          prev = key;
          if (!emit(key, id)) return false;
        }
      }
      return true;
    };
    // The sorted, distinct (cell, edge) pairs, read in order into the grid.
    const auto fill = [&](const auto& pairs, auto&& key_at) {
      grid.items.reserve(pairs.size());
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i == 0 || pairs[i].first != pairs[i - 1].first) {
          grid.keys.push_back(key_at(pairs[i].first));
          grid.start.push_back(static_cast<std::uint32_t>(i));
        }
        grid.items.push_back(pairs[i].second);
      }
      grid.start.push_back(static_cast<std::uint32_t>(pairs.size()));
    };
    // The keys packed 21 bits an axis above the least vertex key less one (a sample lies
    // between its edge's ends, up to a rounding), which sort as the keys do in half the
    // room; a model too wide for that in cells sorts the keys themselves.
    constexpr std::int64_t kSpan = std::int64_t{1} << 21;
    Key base{};
    bool packed = !detail::UnpackedEdgeKeys::active();
    {
      Key least, most;
      least.fill(std::numeric_limits<std::int64_t>::max());
      most.fill(std::numeric_limits<std::int64_t>::min());
      for (const Vec3& p : vertices) {
        const Key k = grid.key_of(p);
        for (std::size_t a = 0; a < 3; ++a) {
          least[a] = std::min(least[a], k[a]);
          most[a] = std::max(most[a], k[a]);
        }
      }
      for (std::size_t a = 0; a < 3; ++a) {
        packed = packed && least[a] > -kSpan * kSpan && most[a] < kSpan * kSpan && most[a] - least[a] + 3 < kSpan;
        base[a] = least[a] - 1;
      }
    }
    if (packed) {
      auto per_block = tolvex::parallel_map(blocks, [&](std::size_t blk) {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> out;
        const bool whole = sample(blk, [&](const Key& key, std::uint32_t id) {
          std::uint64_t word = 0;
          for (std::size_t a = 0; a < 3; ++a) {
            const std::int64_t off = key[a] - base[a];
            if (off < 0 || off >= kSpan) return false;
            word = (word << 21) | static_cast<std::uint64_t>(off);
          }
          out.emplace_back(word, id);
          return true;
        });
        return whole ? std::optional(std::move(out)) : std::nullopt;
      });
      packed = std::all_of(per_block.begin(), per_block.end(), [](const auto& b) { return b.has_value(); });
      if (packed) {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs;
        std::size_t n = 0;
        for (const auto& b : per_block) n += b->size();
        pairs.reserve(n);
        for (auto& b : per_block) {
          pairs.insert(pairs.end(), b->begin(), b->end());
          std::vector<std::pair<std::uint64_t, std::uint32_t>>().swap(*b);
        }
        tolvex::radix_sort(pairs);
        pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
        fill(pairs, [&](std::uint64_t word) {
          constexpr std::uint64_t mask = (std::uint64_t{1} << 21) - 1;
          return Key{base[0] + static_cast<std::int64_t>(word >> 42), base[1] + static_cast<std::int64_t>((word >> 21) & mask),
                     base[2] + static_cast<std::int64_t>(word & mask)};
        });
      }
    }
    if (!packed) {
      auto per_block = tolvex::parallel_map(blocks, [&](std::size_t blk) {
        std::vector<std::pair<Key, std::uint32_t>> out;
        sample(blk, [&](const Key& key, std::uint32_t id) {
          out.emplace_back(key, id);
          return true;
        });
        return out;
      });
      std::vector<std::pair<Key, std::uint32_t>> pairs;
      std::size_t n = 0;
      for (const auto& b : per_block) n += b.size();
      pairs.reserve(n);
      for (auto& b : per_block) {
        pairs.insert(pairs.end(), b.begin(), b.end());
        std::vector<std::pair<Key, std::uint32_t>>().swap(b);
      }
      tolvex::parallel_sort(pairs);
      pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
      fill(pairs, [](const Key& key) { return key; });
    }
    grid.lo.fill(std::numeric_limits<std::int64_t>::max());
    grid.hi.fill(std::numeric_limits<std::int64_t>::min());
    for (const Key& key : grid.keys) {
      for (std::size_t a = 0; a < 3; ++a) {
        grid.lo[a] = std::min(grid.lo[a], key[a]);
        grid.hi[a] = std::max(grid.hi[a], key[a]);
      }
    }
    return grid;
  };
  double total = 0.0;
  for (const double l : lengths) total += l;
  const double budget = 32.0 * static_cast<double>(edges.size());
  // Nor are the cells so small that the samples outnumber the edges by far (a complex of
  // slivers has a tiny median beside a few long edges, each of which would take billions
  // of samples), or that a vertex within tol of an edge could miss its cells.
  h = std::fmax(h, std::fmax(2.0 * total / budget, 4.0 * tol));
  EdgeCells grid = build(h);
  for (int k = 0; k < 3; ++k) {
    // The mean number of edges sharing a cell with an edge's sample.
    std::uint64_t entries = 0, crowd = 0;
    for (std::size_t c = 0; c < grid.keys.size(); ++c) {
      const std::uint64_t m = grid.start[c + 1] - grid.start[c];
      entries += m;
      crowd += m * m;
    }
    const double fine = h / 2;
    if (crowd <= 32 * entries || fine < 4.0 * tol || 2.0 * total / fine > budget) break;
    h = fine;
    grid = build(h);
  }
  return grid;
}

}  // namespace

std::expected<void, TJunctionError> repair_t_junctions(std::span<const Vec3> vertices, double tol,
                                                       std::vector<Tri3>& triangles, std::vector<std::uint32_t>& origin) {
  if (vertices.empty()) return {};
  const std::size_t nt0 = triangles.size();
  if (origin.size() < nt0) detail::index_out_of_range(origin.size(), nt0 - 1);
  origin.resize(nt0);
  for (const Tri3& t : triangles) {
    for (const std::uint32_t v : t) {
      if (v >= vertices.size()) detail::index_out_of_range(vertices.size(), v);
    }
  }
  const double tol2 = tol * tol;
  // The most triangles, and (edge, vertex) findings in one round, that the repair may hold.
  const std::size_t budget = kTJunctionGrowth * std::max<std::size_t>(nt0, 1024);
  const auto runaway = [&] {
    return std::unexpected(TJunctionError{tolvex::format(
        "T-junction repair gave up: it would hold more than {} triangles or findings for {} triangles", budget, nt0)});
  };

  // The lists after each of the last few rounds, the oldest first. A round is a function
  // of the lists alone, so lists seen before mean that the rounds have fallen into a
  // cycle (the splits of one round undone by the next, near slivers the rounding made):
  // the rounds left to run would only go round it, and where they would stop is known.
  struct Kept {
    int round;
    std::vector<Tri3> triangles;
    std::vector<std::uint32_t> origin;
  };
  std::vector<Kept> kept{{0, triangles, origin}};

  for (int round = 1;; ++round) {
    // 1. Edges, sorted and distinct.
    // Sorted as one word each (smaller end above), by radix passes.
    std::vector<Edge> edges;
    {
      std::vector<std::pair<std::uint64_t, std::uint32_t>> words;
      words.reserve(triangles.size() * 3);
      for (const Tri3& t : triangles) {
        for (int i = 0; i < 3; ++i) {
          const Edge e = edge_of(t[i], t[(i + 1) % 3]);
          words.emplace_back((std::uint64_t{e[0]} << 32) | e[1], 0);
        }
      }
      tolvex::radix_sort(words);
      words.erase(std::unique(words.begin(), words.end()), words.end());
      edges.reserve(words.size());
      for (const auto& [w, zero] : words)
        edges.push_back({static_cast<std::uint32_t>(w >> 32), static_cast<std::uint32_t>(w & 0xffffffffu)});
    }

    // 2-4. Index and detection. Only vertices of the current triangles count: a vertex
    // merged away in an earlier round (or one no triangle uses) would otherwise be found
    // on its edge again and again, and every round would merge it anew instead of
    // splitting.
    std::vector<bool> used(vertices.size(), false);
    for (const Tri3& t : triangles) {
      for (const std::uint32_t v : t) used[v] = true;
    }
    const EdgeCells grid = edge_grid(vertices, edges, tol);
    const std::optional<std::vector<Found>> detected = detect(vertices, used, edges, grid, tol, budget);
    if (!detected) return runaway();
    const std::vector<Found>& found = *detected;
    if (found.empty()) return {};

    // 6. The vertices of each split edge in order along it.
    std::vector<std::uint32_t> split_edges;
    std::vector<std::vector<std::uint32_t>> on_edge(edges.size());
    for (const Found& f : found) {
      if (on_edge[f.edge].empty()) split_edges.push_back(f.edge);
      on_edge[f.edge].push_back(f.vertex);
    }
    std::sort(split_edges.begin(), split_edges.end());
    for (const std::uint32_t e : split_edges) {
      const Vec3& A = vertices[edges[e][0]];
      const Vec3 d = sub(vertices[edges[e][1]], A);
      const double l2 = dot(d, d);
      std::vector<std::pair<double, std::uint32_t>> keyed;
      keyed.reserve(on_edge[e].size());
      for (const std::uint32_t v : on_edge[e]) keyed.emplace_back(dot(sub(vertices[v], A), d) / l2, v);
      std::sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) {
        const int c = tolvex::total_cmp(x.first, y.first);
        return c != 0 ? c < 0 : x.second < y.second;
      });
      std::vector<std::uint32_t>& list = on_edge[e];
      list.clear();
      for (const auto& [t, v] : keyed) {
        if (list.empty() || list.back() != v) list.push_back(v);
      }
    }

    // 7. Neighbours along an edge closer than tol merge into the smaller number.
    std::vector<std::uint32_t> merged_into(vertices.size(), kNone);
    bool any_merge = false;
    const auto rep = [&](std::uint32_t v) {
      while (merged_into[v] != kNone) v = merged_into[v];
      return v;
    };
    for (const std::uint32_t e : split_edges) {
      const auto& list = on_edge[e];
      for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        const std::uint32_t x = rep(list[i]);
        const std::uint32_t y = rep(list[i + 1]);
        if (x == y) continue;
        const Vec3 d = sub(vertices[x], vertices[y]);
        if (dot(d, d) < tol2) {
          merged_into[std::max(x, y)] = std::min(x, y);
          any_merge = true;
        }
      }
    }

    if (any_merge) {
      // 8. Corners onto their representatives; collapsed triangles go with their values.
      std::size_t w = 0;
      for (std::size_t k = 0; k < triangles.size(); ++k) {
        Tri3 t = triangles[k];
        for (std::uint32_t& v : t) v = rep(v);
        if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0]) continue;
        triangles[w] = t;
        origin[w] = origin[k];
        ++w;
      }
      triangles.resize(w);
      origin.resize(w);
    } else {
      // 9. Splitting: the triangles on each edge, in increasing order.
      std::vector<std::uint32_t> first(edges.size() + 1, 0);
      std::vector<std::uint32_t> edge_of_slot(triangles.size() * 3);
      for (std::size_t k = 0; k < triangles.size(); ++k) {
        const Tri3& t = triangles[k];
        for (int i = 0; i < 3; ++i) {
          const std::uint32_t e = edge_number(edges, edge_of(t[i], t[(i + 1) % 3]));
          edge_of_slot[k * 3 + static_cast<std::size_t>(i)] = e;
          ++first[e + 1];
        }
      }
      for (std::size_t e = 0; e < edges.size(); ++e) first[e + 1] += first[e];
      std::vector<std::uint32_t> tris_of(first.back());
      {
        std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
        for (std::size_t s = 0; s < edge_of_slot.size(); ++s) {
          tris_of[fill[edge_of_slot[s]]++] = static_cast<std::uint32_t>(s / 3);
        }
      }

      // Whether the corner of triangle k across edge e lies on the inside of e.
      const auto sliver_on = [&](std::size_t k, std::uint32_t e) {
        const Tri3& t = triangles[k];
        for (int i = 0; i < 3; ++i) {
          if (edge_of_slot[k * 3 + static_cast<std::size_t>(i)] != e) continue;
          const auto& on = on_edge[e];
          return std::find(on.begin(), on.end(), t[(i + 2) % 3]) != on.end();
        }
        return false;
      };
      const auto sliver = [&](std::size_t k) {
        return sliver_on(k, edge_of_slot[k * 3]) || sliver_on(k, edge_of_slot[k * 3 + 1]) ||
               sliver_on(k, edge_of_slot[k * 3 + 2]);
      };
      std::vector<std::uint32_t> replacement(triangles.size(), kNone);
      std::vector<std::vector<Tri3>> fans;
      std::size_t fanned = 0;
      // An edge that holds a sliver whose corner lies on another of its edges goes after
      // the others: the sliver goes with that other edge, whose triangles are split at
      // the corner in the same round; gone first, across this edge, it could leave its
      // neighbours across the other edge whole (their edge skipped for the round) and the
      // surface open there. Once split, this edge's triangles wait for a later round.
      std::vector<std::uint32_t> later;
      for (int pass = 0; pass < 2; ++pass) {
        for (const std::uint32_t e : pass == 0 ? split_edges : later) {
          const auto [a, b] = edges[e];
          const auto* tb = tris_of.data() + first[e];
          const auto* te = tris_of.data() + first[e + 1];
          if (std::any_of(tb, te, [&](std::uint32_t k) { return replacement[k] != kNone; })) continue;
          if (pass == 0 && std::any_of(tb, te, [&](std::uint32_t k) { return !sliver_on(k, e) && sliver(k); })) {
            later.push_back(e);
            continue;
          }
          // Two slivers across one edge, each with its corner on it (needles from one far
          // corner to a cluster of points closer than the edge is long), cannot both go:
          // neither is split for the other, and the surface would open between them. Each
          // is fanned through the edge's points instead, without the pieces that repeat its
          // own corner, which leaves the quad the two made cut along its other diagonal.
          const bool facing_slivers =
              std::count_if(tb, te, [&](std::uint32_t k) { return sliver_on(k, e); }) > 1;
          const auto& list = on_edge[e];
          for (const auto* it = tb; it != te; ++it) {
            const std::uint32_t k = *it;
            replacement[k] = static_cast<std::uint32_t>(fans.size());
            fans.emplace_back();
            const Tri3& t = triangles[k];
            // A triangle with a corner on the inside of one of its edges, this one or another,
            // is a sliver: it goes, and its neighbours across the long edge, split at that
            // corner, meet those across the two short ones. Fanning it instead would give
            // triangles as flat as itself, whose edges hold the points of the line again, and
            // the splitting would feed on itself.
            if (sliver(k) && !(facing_slivers && sliver_on(k, e))) continue;
            int at = -1;
            for (int i = 0; i < 3; ++i) {
              const std::uint32_t u = t[i];
              const std::uint32_t v = t[(i + 1) % 3];
              if ((u == a && v == b) || (u == b && v == a)) at = i;
            }
            if (at < 0) {
              throw InternalError(tolvex::format(
                  "internal error: entered unreachable code: split edge {},{} not found in triangle [{}, {}, {}]", a, b,
                  t[0], t[1], t[2]));
            }
            const std::uint32_t u = t[at];
            const std::uint32_t v = t[(at + 1) % 3];
            const std::uint32_t wv = t[(at + 2) % 3];
            std::vector<std::uint32_t> chain;
            chain.reserve(list.size() + 2);
            chain.push_back(u);
            if (u == a) {
              chain.insert(chain.end(), list.begin(), list.end());
            } else {
              chain.insert(chain.end(), list.rbegin(), list.rend());
            }
            chain.push_back(v);
            std::vector<Tri3>& fan = fans.back();
            for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
              if (chain[i] != wv && chain[i + 1] != wv) fan.push_back({wv, chain[i], chain[i + 1]});
            }
            fanned += fan.size();
            if (fanned > budget) return runaway();
          }
        }
      }

      // 10. Rebuild in triangle order, fans in place of their triangles, unless they would
      // outgrow the budget: the lists then stay as the last round left them.
      std::size_t grown = 0;
      for (std::size_t k = 0; k < triangles.size(); ++k) {
        grown += replacement[k] == kNone ? 1 : fans[replacement[k]].size();
      }
      if (grown > budget) return runaway();
      std::vector<Tri3> nt;
      std::vector<std::uint32_t> norigin;
      nt.reserve(triangles.size() + found.size() * 2);
      norigin.reserve(nt.capacity());
      for (std::size_t k = 0; k < triangles.size(); ++k) {
        if (replacement[k] == kNone) {
          nt.push_back(triangles[k]);
          norigin.push_back(origin[k]);
          continue;
        }
        for (const Tri3& t : fans[replacement[k]]) {
          nt.push_back(t);
          norigin.push_back(origin[k]);
        }
      }
      triangles = std::move(nt);
      origin = std::move(norigin);
    }

    const auto repeat = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) {
      return k.triangles == triangles && k.origin == origin;
    });
    if (round == kTJunctionRounds || repeat != kept.end()) {
      if (repeat != kept.end()) {
        // The lists of round q + (rounds - q) mod period, which the last round would leave.
        const int q = repeat->round, period = round - q;
        const Kept& last = *(repeat + (kTJunctionRounds - q) % period);
        triangles = last.triangles;
        origin = last.origin;
      }
      return std::unexpected(
          TJunctionError{tolvex::format("T-junction repair did not converge in {} rounds", kTJunctionRounds)});
    }
    if (kept.size() == kKeptRounds) kept.erase(kept.begin());
    kept.push_back({round, triangles, origin});
  }
}

std::expected<void, TJunctionError> repair_t_junctions(std::span<const Vec3> vertices, double tol,
                                                       std::vector<Tri3>& triangles, std::vector<FaceTag>& tags,
                                                       std::vector<SurfaceRef>& surfaces,
                                                       std::vector<std::array<RegionTag, 2>>& regions) {
  if (vertices.empty()) return {};
  const std::size_t nt0 = triangles.size();
  if (tags.size() < nt0) detail::index_out_of_range(tags.size(), nt0 - 1);
  if (surfaces.size() < nt0) detail::index_out_of_range(surfaces.size(), nt0 - 1);
  if (regions.size() < nt0) detail::index_out_of_range(regions.size(), nt0 - 1);
  std::vector<std::uint32_t> origin(nt0);
  for (std::size_t k = 0; k < nt0; ++k) origin[k] = static_cast<std::uint32_t>(k);
  auto r = repair_t_junctions(vertices, tol, triangles, origin);
  std::vector<FaceTag> ntag;
  std::vector<SurfaceRef> nsurf;
  std::vector<std::array<RegionTag, 2>> nreg;
  ntag.reserve(origin.size());
  nsurf.reserve(origin.size());
  nreg.reserve(origin.size());
  for (const std::uint32_t k : origin) {
    ntag.push_back(tags[k]);
    nsurf.push_back(surfaces[k]);
    nreg.push_back(regions[k]);
  }
  tags = std::move(ntag);
  surfaces = std::move(nsurf);
  regions = std::move(nreg);
  return r;
}

}  // namespace tolvex::geom
