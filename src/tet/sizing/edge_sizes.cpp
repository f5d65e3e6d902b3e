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
  // The surfaces of the edge u-v, sorted ascending; the pair must be an edge.
  std::vector<std::uint32_t> sorted_of(std::uint32_t u, std::uint32_t v) const {
    const Edge e{std::min(u, v), std::max(u, v)};
    const auto it = std::lower_bound(edges.begin(), edges.end(), e);
    if (it == edges.end() || *it != e) throw InternalError(format("no surface set for the edge {}-{}", u, v));
    const auto s = of_index(static_cast<std::size_t>(it - edges.begin()));
    std::vector<std::uint32_t> out(s.begin(), s.end());
    std::sort(out.begin(), out.end());
    return out;
  }
};

class FeatureChains {
 public:
  FeatureChains(const geom::TaggedPlc& plc, const SurfaceSets& sets, const std::vector<Edge>& features,
                const std::map<std::uint32_t, brep::Surface>& carriers, double step)
      : plc_(plc), sets_(sets), carriers_(carriers), step_(step) {
    for (const Edge& e : features) {
      next_[e[0]].push_back(e[1]);
      next_[e[1]].push_back(e[0]);
    }
  }

  // The radius of curvature of the feature curve at v: from the chain vertices about one
  // step away on either side, projected onto the surfaces meeting there; +inf at ends,
  // junctions and where the meeting surfaces change.
  double radius(std::uint32_t v) const {
    const auto& nb = neighbours(v);
    if (nb.size() != 2) return kInf;
    const auto s = sets_.sorted_of(v, nb[0]);
    if (sets_.sorted_of(v, nb[1]) != s) return kInf;
    const V3 a = project(point(walk(v, nb[0], s)), s);
    const V3 b = project(point(v), s);
    const V3 c = project(point(walk(v, nb[1], s)), s);
    const double cross = geom::vec::norm(geom::vec::cross(geom::vec::sub(b, a), geom::vec::sub(c, a)));
    if (cross <= 1e-300) return kInf;
    return distance(a, b) * distance(b, c) * distance(c, a) / (2 * cross);
  }

 private:
  const V3& point(std::uint32_t v) const { return vertex(plc_, v); }

  const std::vector<std::uint32_t>& neighbours(std::uint32_t v) const {
    const auto it = next_.find(v);
    if (it == next_.end()) throw InternalError(format("vertex {} is on no feature chain", v));
    return it->second;
  }

  // The vertex reached walking from v through m until the step is covered, or just before
  // the chain ends, branches, returns to v or changes its surfaces.
  std::uint32_t walk(std::uint32_t v, std::uint32_t m, const std::vector<std::uint32_t>& s) const {
    double walked = distance(point(v), point(m));
    std::uint32_t prev = v;
    std::uint32_t at = m;
    while (walked < step_) {
      const auto& nb = neighbours(at);
      if (nb.size() != 2) break;
      const std::uint32_t next = nb[0] == prev ? nb[1] : nb[0];
      if (next == v || sets_.sorted_of(at, next) != s) break;
      walked += distance(point(at), point(next));
      prev = at;
      at = next;
    }
    return at;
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

  const geom::TaggedPlc& plc_;
  const SurfaceSets& sets_;
  const std::map<std::uint32_t, brep::Surface>& carriers_;
  double step_;
  std::map<std::uint32_t, std::vector<std::uint32_t>> next_;
};

}  // namespace

std::vector<SizedSegment> edge_sizing_segments(const geom::TaggedPlc& plc, double tol_edge, double step) {
  const auto& kinds = plc.surface_kinds;
  if (std::all_of(kinds.begin(), kinds.end(), [](const geom::SurfaceKind& k) { return k.is_flat(); })) return {};
  const SurfaceSets sets(plc);
  auto curved = [&](std::uint32_t s) {
    if (s >= plc.surface_kinds.size()) throw InternalError(format("surface {} beyond the surface kinds", s));
    return !plc.surface_kinds[s].is_flat();
  };
  std::vector<Edge> features;
  std::set<std::uint32_t> needed;
  for (std::size_t i = 0; i < sets.edges.size(); ++i) {
    const auto s = sets.of_index(i);
    if (s.size() < 2 || std::none_of(s.begin(), s.end(), curved)) continue;
    features.push_back(sets.edges[i]);
    needed.insert(s.begin(), s.end());
  }
  if (features.empty()) return {};
  // A carrier from the corners of the first triangle on its surface (the corners matter
  // only to planes).
  std::map<std::uint32_t, brep::Surface> carriers;
  for (std::size_t t = 0; t < plc.triangles.size() && carriers.size() < needed.size(); ++t) {
    const std::uint32_t s = plc.surfaces[t];
    if (!needed.contains(s) || carriers.contains(s)) continue;
    const auto& tri = plc.triangles[t];
    const std::array<V3, 3> corners{vertex(plc, tri[0]), vertex(plc, tri[1]), vertex(plc, tri[2])};
    carriers.emplace(s, brep::Surface::from_kind(plc.surface_kinds[s], corners));
  }

  const FeatureChains chains(plc, sets, features, carriers, step);
  // Each vertex's radius costs some dozens of projections onto curved carriers, and the
  // vertices are many where the faces are finely tessellated: they are found on the pool.
  std::vector<std::uint32_t> on_chains;
  on_chains.reserve(2 * features.size());
  for (const Edge& e : features) on_chains.insert(on_chains.end(), {e[0], e[1]});
  std::sort(on_chains.begin(), on_chains.end());
  on_chains.erase(std::unique(on_chains.begin(), on_chains.end()), on_chains.end());
  const std::vector<double> radii = parallel_map(on_chains.size(), [&](std::size_t i) { return chains.radius(on_chains[i]); });
  auto radius_at = [&](std::uint32_t v) {
    return radii[static_cast<std::size_t>(std::lower_bound(on_chains.begin(), on_chains.end(), v) - on_chains.begin())];
  };
  const double factor = std::sqrt(8 * tol_edge);
  std::vector<SizedSegment> out;
  for (const Edge& e : features) {
    const double r = std::fmin(radius_at(e[0]), radius_at(e[1]));
    if (!std::isfinite(r)) continue;
    const V3& pu = vertex(plc, e[0]);
    const V3& pv = vertex(plc, e[1]);
    out.push_back({{pu, pv, pu}, factor * r});
  }
  return out;
}

}  // namespace tolvex::tet
