#include "tet/sizing/edge_sizes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "brep/surface.hpp"
#include "geom/scene/plc.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"

namespace tolvex::tet {

namespace {

using geom::vec::V3;
using Edge = std::array<std::uint32_t, 2>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kProjectionRounds = 8;

double distance(const V3& a, const V3& b) { return geom::vec::norm(geom::vec::sub(a, b)); }

const V3& vertex(const geom::TaggedPlc& plc, std::uint32_t v) { return checked(plc.vertices, v); }

// The distinct surfaces of the triangles around every edge of the complex, in order of
// first appearance, in compressed rows over the ascending edge list.
struct SurfaceSets {
  std::vector<Edge> edges;
  std::vector<std::size_t> first;  // edges.size() + 1 offsets into surfaces
  std::vector<std::uint32_t> surfaces;

  explicit SurfaceSets(const geom::TaggedPlc& plc) {
    // An edge packed into one number (smaller id high) sorts like the pair.
    struct Use {
      std::uint64_t edge;
      std::uint64_t order;  // triangle * 3 + side: the order of appearance
      std::uint32_t surface;
    };
    const auto& tris = plc.triangles;
    if (plc.surfaces.size() < tris.size()) {
      throw InternalError(format("{} surface references for {} triangles", plc.surfaces.size(), tris.size()));
    }
    std::vector<Use> uses(tris.size() * 3);
    parallel_for(tris.size(), [&](std::size_t begin, std::size_t end) {
      for (std::size_t t = begin; t < end; ++t) {
        for (int k = 0; k < 3; ++k) {
          const std::uint64_t a = tris[t][k];
          const std::uint64_t b = tris[t][(k + 1) % 3];
          uses[t * 3 + k] = {std::min(a, b) << 32 | std::max(a, b), t * 3 + k, plc.surfaces[t]};
        }
      }
    }, 4096);
    // (edge, order) is unique, so the order is total and any sort gives the same list.
    parallel_sort(uses, [](const Use& x, const Use& y) {
      return x.edge != y.edge ? x.edge < y.edge : x.order < y.order;
    });
    for (std::size_t g = 0; g < uses.size();) {
      edges.push_back({static_cast<std::uint32_t>(uses[g].edge >> 32), static_cast<std::uint32_t>(uses[g].edge)});
      first.push_back(surfaces.size());
      const std::size_t begin = surfaces.size();
      std::size_t end = g;
      for (; end < uses.size() && uses[end].edge == uses[g].edge; ++end) {
        const std::uint32_t s = uses[end].surface;
        if (std::find(surfaces.begin() + static_cast<std::ptrdiff_t>(begin), surfaces.end(), s) == surfaces.end()) {
          surfaces.push_back(s);
        }
      }
      g = end;
    }
    first.push_back(surfaces.size());
  }

  std::span<const std::uint32_t> of_index(std::size_t i) const {
    return {surfaces.data() + first[i], first[i + 1] - first[i]};
  }
};

// The feature edges as runs: stretches of edges of one surface set through vertices that
// lie on exactly two feature edges, both of that set. A run is a path between two other
// vertices (ends, junctions, changes of the surfaces) or a closed loop. A walk from a vertex
// along its chain stays in the run of its two edges; the runs' summed lengths find where it
// ends without stepping through every vertex on the way, which on a finely cut curve (a
// cylinder of a hundred thousand segments) is thousands of them for every vertex.
class FeatureChains {
 public:
  // `features[i]` lies on the surfaces `sets[set_of[i]]` (ascending ids).
  FeatureChains(const geom::TaggedPlc& plc, const std::vector<Edge>& features, const std::vector<std::uint32_t>& set_of,
                const std::vector<std::vector<std::uint32_t>>& sets, const std::map<std::uint32_t, brep::Surface>& carriers,
                double step)
      : plc_(plc), sets_(sets), carriers_(carriers), step_(step) {
    for (const Edge& e : features) vertices_.insert(vertices_.end(), {e[0], e[1]});
    std::sort(vertices_.begin(), vertices_.end());
    vertices_.erase(std::unique(vertices_.begin(), vertices_.end()), vertices_.end());
    // Each vertex's feature edges in the order of the list (that order picks the sides of
    // the walks, and so the rounding of the radius).
    const std::size_t n = vertices_.size();
    first_.assign(n + 1, 0);
    for (const Edge& e : features) {
      ++first_[local(e[0]) + 1];
      ++first_[local(e[1]) + 1];
    }
    for (std::size_t v = 0; v < n; ++v) first_[v + 1] += first_[v];
    links_.resize(first_[n]);
    std::vector<std::size_t> fill(first_.begin(), first_.end() - 1);
    for (std::size_t i = 0; i < features.size(); ++i) {
      const std::uint32_t a = local(features[i][0]);
      const std::uint32_t b = local(features[i][1]);
      links_[fill[a]++] = {b, checked(set_of, i), static_cast<std::uint32_t>(i)};
      links_[fill[b]++] = {a, set_of[i], static_cast<std::uint32_t>(i)};
    }
    build_runs(features.size());
  }

  // The vertices on the chains, ascending.
  const std::vector<std::uint32_t>& vertices() const { return vertices_; }
  // Whether walks from v go both ways along one run.
  bool passes(std::uint32_t v) const { return through(local(v)); }

  // The radius of curvature of the feature curve at v: from the chain vertices about one
  // step away on either side, projected onto the surfaces meeting there; +inf at ends,
  // junctions and where the meeting surfaces change.
  double radius(std::uint32_t v) const {
    const std::uint32_t u = local(v);
    if (!through(u)) return kInf;
    const auto& s = sets_[links_[first_[u]].set];
    const V3 a = project(point(walk(u, 0)), s);
    const V3 b = project(point(u), s);
    const V3 c = project(point(walk(u, 1)), s);
    const double cross = geom::vec::norm(geom::vec::cross(geom::vec::sub(b, a), geom::vec::sub(c, a)));
    if (cross <= 1e-300) return kInf;
    return distance(a, b) * distance(b, c) * distance(c, a) / (2 * cross);
  }

  // The vertex reached walking from v through its `side`th neighbour until the step is
  // covered, or just before the chain ends, branches, returns to v or changes its
  // surfaces; `stepwise` takes every edge on the way, as the runs' sums stand for.
  std::uint32_t walk_from(std::uint32_t v, int side, bool stepwise) const {
    return vertices_[walk(local(v), side, stepwise)];
  }

 private:
  struct Link {
    std::uint32_t to;   // local vertex
    std::uint32_t set;  // into sets_
    std::uint32_t edge;
  };
  // One way along a run: its vertices (a loop's twice round, so that a walk from any of
  // its first round goes once round without wrapping), the lengths of its edges and their
  // sums from the start, in that order.
  struct Run {
    std::vector<std::uint32_t> at;
    std::vector<double> length;
    std::vector<double> sum;
    bool loop = false;
  };
  struct Place {
    std::uint32_t run;  // the forward run; run + 1 is the same backward
    std::uint32_t forward;
    std::uint32_t backward;
  };

  std::uint32_t local(std::uint32_t v) const {
    const auto it = std::lower_bound(vertices_.begin(), vertices_.end(), v);
    if (it == vertices_.end() || *it != v) throw InternalError(format("vertex {} is on no feature chain", v));
    return static_cast<std::uint32_t>(it - vertices_.begin());
  }
  std::span<const Link> links(std::uint32_t u) const { return {links_.data() + first_[u], first_[u + 1] - first_[u]}; }
  // On two feature edges of one set: a walk goes on through it.
  bool through(std::uint32_t u) const {
    const auto l = links(u);
    return l.size() == 2 && l[0].set == l[1].set;
  }
  const V3& point(std::uint32_t u) const { return vertex(plc_, vertices_[u]); }

  void build_runs(std::size_t edges) {
    std::vector<char> used(edges, 0);
    place_.assign(vertices_.size(), {kNoRun, 0, 0});
    // From `from` along its link k, on until a vertex that is not passed through.
    auto trace = [&](std::uint32_t from, std::size_t k) {
      std::vector<std::uint32_t> at{from};
      Link link = links(from)[k];
      while (true) {
        used[link.edge] = 1;
        at.push_back(link.to);
        if (link.to == from || !through(link.to)) break;
        const auto l = links(link.to);
        link = l[0].edge == link.edge ? l[1] : l[0];
      }
      return at;
    };
    for (std::uint32_t u = 0; u < vertices_.size(); ++u) {
      if (through(u)) continue;
      for (std::size_t k = 0; k < links(u).size(); ++k) {
        if (!used[links(u)[k].edge]) add_run(trace(u, k), false);
      }
    }
    // What is left are loops of vertices passed through.
    for (std::uint32_t u = 0; u < vertices_.size(); ++u) {
      if (through(u) && !used[links(u)[0].edge]) add_run(trace(u, 0), true);
    }
  }

  void add_run(std::vector<std::uint32_t> at, bool loop) {
    const auto id = static_cast<std::uint32_t>(runs_.size());
    const std::size_t n = at.size() - 1;  // edges
    if (loop) {
      const std::vector<std::uint32_t> round(at.begin() + 1, at.end());
      at.insert(at.end(), round.begin(), round.end());
    }
    auto make = [&](std::vector<std::uint32_t> points) {
      Run r;
      r.loop = loop;
      r.length.resize(points.size() - 1);
      r.sum.resize(points.size());
      for (std::size_t j = 0; j + 1 < points.size(); ++j) {
        r.length[j] = distance(point(points[j]), point(points[j + 1]));
        r.sum[j + 1] = r.sum[j] + r.length[j];
      }
      r.at = std::move(points);
      return r;
    };
    std::vector<std::uint32_t> back(at.rbegin(), at.rend());
    runs_.push_back(make(std::move(at)));
    runs_.push_back(make(std::move(back)));
    const std::size_t size = runs_[id].at.size();
    // A path's inner vertices; a loop's first round (backward, the same vertices lie at
    // size - 1 - j and at n - j, the latter within the first round).
    for (std::size_t j = loop ? 0 : 1; j < n; ++j) {
      const std::size_t backward = loop ? (n - j) % n : size - 1 - j;
      place_[runs_[id].at[j]] = {id, static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(backward)};
    }
  }

  // The local vertex the walk from u through its `side`th link reaches.
  std::uint32_t walk(std::uint32_t u, int side, bool stepwise = false) const {
    const Place& p = place_[u];
    if (p.run == kNoRun) throw InternalError(format("vertex {} is in no run", vertices_[u]));
    const Run& fwd = runs_[p.run];
    const bool forward = fwd.at[p.forward + 1] == links(u)[static_cast<std::size_t>(side)].to;
    const Run& r = forward ? fwd : runs_[p.run + 1];
    const std::size_t i = forward ? p.forward : p.backward;
    // The last vertex the walk may reach: the run's end, or on a loop the one before u.
    const std::size_t last = r.loop ? i + (r.at.size() - 1) / 2 - 1 : r.at.size() - 1;
    const std::size_t end = stepwise ? steps(r, i, last) : summed(r, i, last);
    return r.at[end];
  }

  // Edge by edge, as a walker would.
  std::size_t steps(const Run& r, std::size_t i, std::size_t last) const {
    double walked = r.length[i];
    std::size_t j = i + 1;
    while (walked < step_ && j < last) {
      walked += r.length[j];
      ++j;
    }
    return j;
  }

  // By the sums: the first vertex whose sum from i is at least the step. The sums differ
  // from the walker's running total by at most some units in the last place per edge, so
  // where the step lies within that of a vertex's distance the walker's own total decides.
  std::size_t summed(const Run& r, std::size_t i, std::size_t last) const {
    const double slack = 4.0 * static_cast<double>(r.length.size() + 1) * std::numeric_limits<double>::epsilon() *
                         std::fabs(r.sum.back());
    auto along = [&](std::size_t j) { return r.sum[j] - r.sum[i]; };
    const auto begin = r.sum.begin() + static_cast<std::ptrdiff_t>(i + 1);
    const auto stop = r.sum.begin() + static_cast<std::ptrdiff_t>(last + 1);
    const double target = r.sum[i] + step_;
    const auto it = std::lower_bound(begin, stop, target);
    std::size_t j = static_cast<std::size_t>(it - r.sum.begin());
    bool sure = false;
    if (j > last) {
      sure = along(last) < step_ - slack;
      j = last;
    } else {
      sure = along(j) >= step_ + slack && (j == i + 1 || along(j - 1) < step_ - slack);
    }
    return sure ? j : steps(r, i, last);
  }

  // Alternating projections onto the surfaces (von Neumann 1933) approach their
  // intersection curve. A round that leaves the point as it was, bit for bit, leaves it so
  // in every later round: the rounds stop there, with the point the full count would give.
  V3 project(V3 x, const std::vector<std::uint32_t>& s) const {
    for (int round = 0; round < kProjectionRounds; ++round) {
      const V3 before = x;
      for (const std::uint32_t id : s) {
        const auto it = carriers_.find(id);
        if (it == carriers_.end()) throw InternalError(format("no carrier for surface {}", id));
        x = it->second.closest(x).first;
      }
      if (x == before) break;
    }
    return x;
  }

  static constexpr std::uint32_t kNoRun = std::numeric_limits<std::uint32_t>::max();

  const geom::TaggedPlc& plc_;
  const std::vector<std::vector<std::uint32_t>>& sets_;
  const std::map<std::uint32_t, brep::Surface>& carriers_;
  double step_;
  std::vector<std::uint32_t> vertices_;
  std::vector<std::size_t> first_;
  std::vector<Link> links_;
  std::vector<Run> runs_;
  std::vector<Place> place_;
};

}  // namespace

namespace {

// The complex's curved feature edges (ascending) with their surfaces as one of the
// distinct sets (ascending ids), and a carrier for each surface of those sets.
struct Features {
  std::vector<Edge> edges;
  std::vector<std::uint32_t> set_of;
  std::vector<std::vector<std::uint32_t>> sets;
  std::map<std::uint32_t, brep::Surface> carriers;

  explicit Features(const geom::TaggedPlc& plc) {
    const auto& kinds = plc.surface_kinds;
    if (std::all_of(kinds.begin(), kinds.end(), [](const geom::SurfaceKind& k) { return k.is_flat(); })) return;
    const SurfaceSets all(plc);
    auto curved = [&](std::uint32_t s) {
      if (s >= plc.surface_kinds.size()) throw InternalError(format("surface {} beyond the surface kinds", s));
      return !plc.surface_kinds[s].is_flat();
    };
    std::set<std::uint32_t> needed;
    std::map<std::vector<std::uint32_t>, std::uint32_t> ids;
    for (std::size_t i = 0; i < all.edges.size(); ++i) {
      const auto s = all.of_index(i);
      if (s.size() < 2 || std::none_of(s.begin(), s.end(), curved)) continue;
      edges.push_back(all.edges[i]);
      needed.insert(s.begin(), s.end());
      std::vector<std::uint32_t> sorted(s.begin(), s.end());
      std::sort(sorted.begin(), sorted.end());
      const auto [it, added] = ids.emplace(sorted, static_cast<std::uint32_t>(sets.size()));
      if (added) sets.push_back(std::move(sorted));
      set_of.push_back(it->second);
    }
    // A carrier from the corners of the first triangle on its surface (the corners matter
    // only to planes).
    for (std::size_t t = 0; t < plc.triangles.size() && carriers.size() < needed.size(); ++t) {
      const std::uint32_t s = plc.surfaces[t];
      if (!needed.contains(s) || carriers.contains(s)) continue;
      const auto& tri = plc.triangles[t];
      const std::array<V3, 3> corners{vertex(plc, tri[0]), vertex(plc, tri[1]), vertex(plc, tri[2])};
      carriers.emplace(s, brep::Surface::from_kind(plc.surface_kinds[s], corners));
    }
  }
};

}  // namespace

std::vector<SizedSegment> edge_sizing_segments(const geom::TaggedPlc& plc, double tol_edge, double step) {
  const Features features(plc);
  if (features.edges.empty()) return {};
  const FeatureChains chains(plc, features.edges, features.set_of, features.sets, features.carriers, step);
  // Each vertex's radius costs some dozens of projections onto curved carriers, and the
  // vertices are many where the faces are finely tessellated: they are found on the pool.
  const std::vector<std::uint32_t>& on_chains = chains.vertices();
  const std::vector<double> radii = parallel_map(on_chains.size(), [&](std::size_t i) { return chains.radius(on_chains[i]); });
  auto radius_at = [&](std::uint32_t v) {
    return radii[static_cast<std::size_t>(std::lower_bound(on_chains.begin(), on_chains.end(), v) - on_chains.begin())];
  };
  const double factor = std::sqrt(8 * tol_edge);
  std::vector<SizedSegment> out;
  for (const Edge& e : features.edges) {
    const double r = std::fmin(radius_at(e[0]), radius_at(e[1]));
    if (!std::isfinite(r)) continue;
    const V3& pu = vertex(plc, e[0]);
    const V3& pv = vertex(plc, e[1]);
    out.push_back({{pu, pv, pu}, factor * r});
  }
  return out;
}

namespace detail {

std::vector<std::array<std::uint32_t, 3>> chain_walks(const geom::TaggedPlc& plc, double step, bool stepwise) {
  const Features features(plc);
  std::vector<std::array<std::uint32_t, 3>> out;
  if (features.edges.empty()) return out;
  const FeatureChains chains(plc, features.edges, features.set_of, features.sets, features.carriers, step);
  for (const std::uint32_t v : chains.vertices()) {
    if (!chains.passes(v)) continue;
    out.push_back({v, chains.walk_from(v, 0, stepwise), chains.walk_from(v, 1, stepwise)});
  }
  return out;
}

}  // namespace detail

}  // namespace tolvex::tet
