#include "csg/planar.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>

#include "csg/arrange_internal.hpp"
#include "csg/tri_tri.hpp"
#include "exact/order.hpp"
#include "exact/orient.hpp"
#include "platform/error.hpp"
#include "platform/parallel.hpp"

namespace tolvex::csg {

namespace {

using Seg = std::pair<Point3, Point3>;

Sign along(const Point3& p, const Point3& q, const Point3& a, const Point3& b) {
  const auto s = exact::cmp_along(p, q, a, b);
  if (!s) throw InternalError("valid");
  return *s;
}

bool collinear3(const Point3& a, const Point3& b, const Point3& c) {
  for (Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
    const auto s = exact::orient2d(a, b, c, axis);
    if (!s || *s != Sign::Zero) return false;
  }
  return true;
}

bool collinear_doubles(const Vec3& a, const Vec3& b, const Vec3& c) {
  for (Axis axis : {Axis::X, Axis::Y, Axis::Z})
    if (orient2d_dropped(a, b, c, axis) != Sign::Zero) return false;
  return true;
}

// A candidate pair that meets.
struct PairRecord {
  enum class Kind : std::uint8_t { Point, Segment, Coplanar };
  Kind kind;
  Point3 p, q;
  std::uint32_t i, j;
};

// Per facet, the cuts made by each partner facet, partners ascending.
using CutMap = std::map<std::uint32_t, std::vector<CutSeg>>;

// What a coplanar partner's boundary adds to a facet.
struct CoplanarItem {
  std::vector<Constraint> constraints;
  std::vector<Point3> points;
};

CoplanarItem clip_boundary(const PlanarInput& x, const PlanarInput& y) {
  CoplanarItem item;
  auto loop_edges = [&](const std::vector<Vec3>& loop) {
    for (std::size_t k = 0; k < loop.size(); ++k) {
      const Vec3& e0 = loop[k];
      const Vec3& e1 = loop[(k + 1) % loop.size()];
      std::vector<Seg> pieces;
      for (const Tri& t : x.tris) {
        auto r = clip_coplanar_edge(t, e0, e1);
        if (!r) continue;
        if (Point3::coincides(r->first, r->second)) {
          item.points.push_back(std::move(r->first));
        } else {
          pieces.push_back(std::move(*r));
        }
      }
      for (auto& [u, w] : merge_on_line(Point3(e0), Point3(e1), std::move(pieces)))
        item.constraints.push_back(Constraint::on_line(e0, e1, std::move(u), std::move(w)));
    }
  };
  loop_edges(y.facet.outer());
  for (const auto& hole : y.facet.holes()) loop_edges(hole);
  return item;
}

// The merged cuts of a facet: plane-kind constraints and their ends, partner by partner.
struct MergedCuts {
  std::vector<Constraint> constraints;
  std::vector<Point3> ends;
};

MergedCuts merge_cuts(const CutMap& cuts) {
  MergedCuts m;
  for (const auto& [partner, list] : cuts) {
    for (const auto& g : collinear_groups(list)) {
      std::vector<Seg> segs;
      segs.reserve(g.size());
      for (const CutSeg& c : g) segs.emplace_back(c.a, c.b);
      const Tri& carrier = g[0].tri;
      for (auto& [u, w] : merge_on_line(g[0].a, g[0].b, std::move(segs))) {
        m.ends.push_back(u);
        m.ends.push_back(w);
        m.constraints.push_back(Constraint::on_plane(carrier.a, carrier.b, carrier.c, std::move(u), std::move(w)));
      }
    }
  }
  return m;
}

std::expected<FacetTriangulation, ArrangeError> triangulate_input(const PlanarInput& in, std::size_t index,
                                                                  const std::vector<Point3>& extra,
                                                                  const std::vector<Constraint>& constraints,
                                                                  bool coplanar) {
  const auto [axis, orientation] = in.facet.projection_axis();
  const auto& outer = in.facet.outer();
  const std::size_t m = outer.size();
  std::optional<Tri> plane;
  for (std::size_t i = 1; i <= m && !plane; ++i) {
    const Vec3& a = outer[i - 1];
    const Vec3& b = outer[i % m];
    const Vec3& c = outer[(i + 1) % m];
    if (!collinear_doubles(a, b, c)) plane = Tri{a, b, c};
  }
  if (!plane) throw InternalError("planar facet outer loop is fully collinear");
  const std::vector<Tri> seed_tris = in.facet.is_convex() ? in.facet.fan_tris() : in.tris;
  std::vector<Point3> seed_points;
  std::vector<Vec3> seed_coords;
  std::vector<std::array<std::size_t, 3>> seeds;
  seeds.reserve(seed_tris.size());
  for (const Tri& t : seed_tris) {
    std::array<std::size_t, 3> idx{};
    const Vec3* v[3] = {&t.a, &t.b, &t.c};
    for (int k = 0; k < 3; ++k) {
      const auto it = std::find(seed_coords.begin(), seed_coords.end(), *v[k]);
      idx[k] = static_cast<std::size_t>(it - seed_coords.begin());
      if (it == seed_coords.end()) {
        seed_coords.push_back(*v[k]);
        seed_points.emplace_back(*v[k]);
      }
    }
    seeds.push_back(idx);
  }
  auto r = triangulate_seeded(axis, orientation, *plane, std::move(seed_points), std::move(seeds), extra, constraints,
                              coplanar);
  if (!r) return std::unexpected(ArrangeError{std::move(r.error().message), index});
  return std::move(*r);
}

}  // namespace

std::vector<std::vector<CutSeg>> collinear_groups(const std::vector<CutSeg>& cuts) {
  std::vector<std::vector<CutSeg>> groups;
  for (const CutSeg& s : cuts) {
    bool joined = false;
    for (auto& g : groups) {
      if (collinear3(g[0].a, g[0].b, s.a) && collinear3(g[0].a, g[0].b, s.b)) {
        g.push_back(s);
        joined = true;
        break;
      }
    }
    if (!joined) groups.push_back({s});
  }
  return groups;
}

std::vector<Seg> merge_on_line(const Point3& p, const Point3& q, std::vector<Seg> segments) {
  std::vector<Seg> out;
  if (segments.empty()) return out;
  for (auto& s : segments)
    if (along(p, q, s.first, s.second) != Sign::Positive) std::swap(s.first, s.second);
  std::stable_sort(segments.begin(), segments.end(),
                   [&](const Seg& x, const Seg& y) { return along(p, q, x.first, y.first) == Sign::Positive; });
  Seg cur = std::move(segments[0]);
  for (std::size_t k = 1; k < segments.size(); ++k) {
    Seg& s = segments[k];
    if (along(p, q, cur.second, s.first) == Sign::Positive) {
      out.push_back(std::move(cur));
      cur = std::move(s);
    } else if (along(p, q, cur.second, s.second) == Sign::Positive) {
      cur.second = std::move(s.second);
    }
  }
  out.push_back(std::move(cur));
  return out;
}

std::expected<Arrangement, ArrangeError> arrange_facets(const std::vector<PlanarInput>& inputs) {
  const std::size_t n = inputs.size();
  std::vector<Tri> tris;
  std::vector<std::uint32_t> owner;
  for (std::size_t f = 0; f < n; ++f)
    for (const Tri& t : inputs[f].tris) {
      tris.push_back(t);
      owner.push_back(static_cast<std::uint32_t>(f));
    }
  std::vector<Box6> boxes(tris.size());
  for (std::size_t i = 0; i < tris.size(); ++i) boxes[i] = tri_box(tris[i]);
  const std::vector<ItemPair> pairs = candidate_pairs(boxes);

  auto records = detail::concat(detail::map_blocks(pairs.size(), 2048, [&](std::size_t b, std::size_t e) {
    std::vector<PairRecord> out;
    for (std::size_t k = b; k < e; ++k) {
      const auto [i, j] = pairs[k];
      if (owner[i] == owner[j] || adjacency_skip(tris[i], tris[j])) continue;
      TriTriIsect x = tri_tri_intersection(tris[i], tris[j]);
      switch (x.kind) {
        case TriTriIsect::Kind::None:
          break;
        case TriTriIsect::Kind::Point:
          out.push_back({PairRecord::Kind::Point, std::move(x.a), {}, i, j});
          break;
        case TriTriIsect::Kind::Segment:
          out.push_back({PairRecord::Kind::Segment, std::move(x.a), std::move(x.b), i, j});
          break;
        case TriTriIsect::Kind::Coplanar:
          out.push_back({PairRecord::Kind::Coplanar, {}, {}, i, j});
          break;
      }
    }
    return out;
  }));

  std::vector<std::vector<Point3>> extra(n);
  std::vector<CutMap> cuts(n);
  std::set<std::pair<std::uint32_t, std::uint32_t>> coplanar_set;
  for (PairRecord& r : records) {
    const std::uint32_t f = owner[r.i], g = owner[r.j];
    switch (r.kind) {
      case PairRecord::Kind::Point:
        extra[f].push_back(r.p);
        extra[g].push_back(std::move(r.p));
        break;
      case PairRecord::Kind::Segment:
        cuts[f][g].push_back({r.p, r.q, tris[r.j]});
        cuts[g][f].push_back({std::move(r.p), std::move(r.q), tris[r.i]});
        break;
      case PairRecord::Kind::Coplanar:
        coplanar_set.emplace(std::min(f, g), std::max(f, g));
        break;
    }
  }
  std::vector<std::uint32_t>().swap(owner);
  std::vector<PairRecord>().swap(records);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> coplanar_pairs(coplanar_set.begin(), coplanar_set.end());
  std::vector<char> coplanar(n, 0);
  for (const auto& [a, b] : coplanar_pairs) coplanar[a] = coplanar[b] = 1;
  std::vector<std::vector<Constraint>> constraints(n);

  // Coplanar partners clip each other's boundary edges into line-kind constraints.
  auto clipped = tolvex::parallel_map(2 * coplanar_pairs.size(), [&](std::size_t k) {
    const auto [a, b] = coplanar_pairs[k / 2];
    return k % 2 == 0 ? clip_boundary(inputs[a], inputs[b]) : clip_boundary(inputs[b], inputs[a]);
  });
  for (std::size_t k = 0; k < clipped.size(); ++k) {
    const auto [a, b] = coplanar_pairs[k / 2];
    const std::uint32_t x = k % 2 == 0 ? a : b;
    for (auto& c : clipped[k].constraints) constraints[x].push_back(std::move(c));
    for (auto& p : clipped[k].points) extra[x].push_back(std::move(p));
  }
  std::vector<CoplanarItem>().swap(clipped);

  // The cuts of each partner, merged along their lines; their ends are shared with
  // coplanar partners below and the segments become the plane-kind constraints.
  auto merged = tolvex::parallel_map(n, [&](std::size_t f) { return merge_cuts(cuts[f]); });
  std::vector<CutMap>().swap(cuts);

  // Coplanar partners take each other's points that lie inside them.
  auto shared = tolvex::parallel_map(2 * coplanar_pairs.size(), [&](std::size_t k) {
    const auto [a, b] = coplanar_pairs[k / 2];
    const std::uint32_t v = k % 2 == 0 ? b : a;
    const std::uint32_t u = k % 2 == 0 ? a : b;
    std::vector<Point3> kept;
    auto consider = [&](const Point3& p) {
      for (const Tri& t : inputs[v].tris) {
        const auto [axis, s] = t.projection_axis();
        if (t.contains_coplanar(p, axis, s)) {
          kept.push_back(p);
          return;
        }
      }
    };
    for (const Point3& p : extra[u]) consider(p);
    for (const Point3& p : merged[u].ends) consider(p);
    for (const Constraint& c : constraints[u]) {
      consider(c.a);
      consider(c.b);
    }
    return kept;
  });
  for (std::size_t k = 0; k < shared.size(); ++k) {
    const auto [a, b] = coplanar_pairs[k / 2];
    const std::uint32_t v = k % 2 == 0 ? b : a;
    for (auto& p : shared[k]) extra[v].push_back(std::move(p));
  }
  std::vector<std::vector<Point3>>().swap(shared);

  for (std::size_t f = 0; f < n; ++f) {
    for (auto& c : merged[f].constraints) constraints[f].push_back(std::move(c));
  }

  auto triangulated = tolvex::try_parallel_map(n, [&](std::size_t f) {
    return triangulate_input(inputs[f], f, extra[f], constraints[f], coplanar[f] != 0);
  });
  if (!triangulated) return std::unexpected(std::move(triangulated.error()));
  return Arrangement{std::move(*triangulated), std::move(constraints)};
}

}  // namespace tolvex::csg
