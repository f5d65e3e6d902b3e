#include "tet/surface/atlas/atlas.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_set>

#include "brep/model.hpp"
#include "exact/log.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "tet/surface/crossings.hpp"

namespace tolvex::tet::surface {

namespace {

using geom::vec::add;
using geom::vec::dot;
using geom::vec::norm;
using geom::vec::scale;
using geom::vec::sub;

// Slots in the order (variant, payload): Model before Made.
std::pair<Slot, Slot> ordered(const Slot& a, const Slot& b) {
  auto less = [](const Slot& x, const Slot& y) {
    if (x.kind != y.kind) return x.kind == Slot::Kind::Model;
    return x.id < y.id;
  };
  return less(b, a) ? std::pair{b, a} : std::pair{a, b};
}
struct SlotPairHash {
  std::size_t operator()(const std::pair<Slot, Slot>& p) const noexcept {
    return SlotHash{}(p.first) * 0x9e3779b97f4a7c15ULL ^ SlotHash{}(p.second);
  }
};

// What the pieces are built from, the same for every attempt at sampling the cuts.
struct Routes {
  std::vector<std::vector<std::uint32_t>> vertex_ids;  // per piece
  std::vector<std::vector<Point>> inside;              // per piece
};

// The piece of every point: the piece of the facet whose centroid is nearest.
class Router {
 public:
  Router(const AtlasFacets& facets, std::span<const std::size_t> piece_of) : piece_of_(piece_of) {
    centroids_.reserve(facets.tris.size());
    for (const Corners& t : facets.tris) centroids_.push_back(scale(add(add(t[0], t[1]), t[2]), 1.0 / 3.0));
    grid_ = near_grid(centroids_);
  }
  std::size_t piece(const Point& p) const {
    const auto k = nearest(*grid_, p, 0.0, [&](std::size_t i) {
      const Point d = sub(centroids_[i], p);
      return dot(d, d);
    });
    // A point no centroid is nearer to than NaN goes to the first facet's piece.
    return piece_of_[k.value_or(0)];
  }

 private:
  std::span<const std::size_t> piece_of_;
  std::vector<Point> centroids_;
  std::optional<geom::HashGrid<std::size_t, 3>> grid_;
};

// A piece whose outline closes no loop, placed where the outline breaks off: the first of
// its points on an odd number of segments, as no point of closed loops is.
AtlasFailure open_piece(const Domain2& domain, std::span<const Point> model_points) {
  std::vector<std::size_t> degree(domain.points.size(), 0);
  for (const auto& [a, b] : domain.sorted_segments()) {
    ++checked(degree, a);
    ++checked(degree, b);
  }
  const auto odd = std::find_if(degree.begin(), degree.end(), [](std::size_t d) { return d % 2 == 1; });
  if (odd == degree.end()) return std::string(kOpenPiece);
  const Slot& s = checked(domain.slots, static_cast<std::size_t>(odd - degree.begin()));
  return PlacedReason{std::string(kOpenPiece),
                      s.kind == Slot::Kind::Model ? checked(model_points, s.id) : checked(domain.made, s.id)};
}

// Every piece drawn in its chart, or the reason one cannot be.
std::expected<std::vector<Piece>, AtlasFailure> build_pieces(const AtlasFace& in, const brep::Surface& surface,
                                                              const AtlasFacets& facets, const Pieces& pieces,
                                                              const std::vector<Point>& made,
                                                              const OutlineShares& shares,
                                                              std::span<const SampledCut> sampled,
                                                              const Routes& routes) {
  const std::size_t n = pieces.normals.size();
  std::vector<std::vector<Corners>> tris(n);
  // Each chart gets its facets turned as the face, so that a facet stored the other way
  // round is not taken for one seen from behind, whose tilt would shrink its sizes.
  for (std::size_t f = 0; f < facets.tris.size(); ++f) {
    Corners t = facets.tris[f];
    if (facets.reversed[f]) std::swap(t[1], t[2]);
    tris[pieces.piece_of[f]].push_back(t);
  }
  std::vector<std::vector<std::size_t>> cuts_of(n);
  for (std::size_t k = 0; k < sampled.size(); ++k) {
    const auto& [a, b] = sampled[k].pieces;
    checked(cuts_of, a).push_back(k);
    if (b != a) checked(cuts_of, b).push_back(k);
  }
  std::vector<Piece> out;
  out.reserve(n);
  for (std::size_t p = 0; p < n; ++p) {
    auto chart = Chart::of_facets(surface, std::move(tris[p]), pieces.normals[p]);
    if (!chart) return std::unexpected(std::string(kPieceWithoutChart));
    Domain2 domain;
    domain.made = made;
    auto draw_id = [&](std::uint32_t id) {
      return domain.add_point(Slot::model(id), chart->to_chart(checked(in.points, id)));
    };
    auto add_pairs = [&](const std::vector<IdSegment>& list) {
      for (const auto& [a, b] : list) {
        const std::size_t i = draw_id(a);
        const std::size_t j = draw_id(b);
        if (i != j) domain.add_segment(i, j);
      }
    };
    add_pairs(shares.first[p]);
    add_pairs(shares.second[p]);
    for (const std::size_t k : cuts_of[p]) {
      std::optional<std::size_t> prev;
      for (const auto& [slot, pos] : sampled[k].samples) {
        const std::size_t i = domain.add_point(slot, chart->to_chart(pos));
        if (prev && *prev != i) domain.add_segment(*prev, i);
        prev = i;
      }
    }
    for (const std::uint32_t id : routes.vertex_ids[p]) draw_id(id);
    if (trace_loops(domain) == 0) return std::unexpected(open_piece(domain, in.points));
    add_pairs(shares.third[p]);
    out.push_back(Piece{std::move(domain), routes.inside[p], std::move(*chart)});
  }
  return out;
}

}  // namespace

std::size_t trace_loops(Domain2& domain) {
  const std::size_t n = domain.points.size();
  std::vector<std::vector<std::size_t>> next(n);
  for (const auto& [a, b] : domain.sorted_segments()) {
    next[a].push_back(b);
    next[b].push_back(a);
  }
  auto drop = [&](std::size_t a, std::size_t b) {
    auto& la = next[a];
    la.erase(std::find(la.begin(), la.end(), b));
    auto& lb = next[b];
    lb.erase(std::find(lb.begin(), lb.end(), a));
  };
  // Dangling segments go, and with them whatever dangles after them.
  std::vector<std::size_t> work;
  for (std::size_t v = 0; v < n; ++v) {
    if (next[v].size() == 1) work.push_back(v);
  }
  while (!work.empty()) {
    const std::size_t v = work.back();
    work.pop_back();
    if (next[v].size() != 1) continue;
    const std::size_t w = next[v].front();
    drop(v, w);
    if (next[w].size() == 1) work.push_back(w);
  }
  std::size_t added = 0;
  for (std::size_t start = 0; start < n; ++start) {
    if (next[start].empty()) continue;
    std::vector<std::size_t> walk{start};
    std::size_t cur = start;
    bool closed = false;
    while (!next[cur].empty() && walk.size() <= n + 1) {
      const std::size_t w = next[cur].back();
      drop(cur, w);
      if (w == start) {
        closed = true;
        break;
      }
      walk.push_back(w);
      cur = w;
    }
    if (!closed) continue;
    std::vector<std::size_t> distinct = walk;
    std::sort(distinct.begin(), distinct.end());
    if (std::unique(distinct.begin(), distinct.end()) - distinct.begin() <= 2) continue;
    std::vector<P2> polygon;
    polygon.reserve(walk.size());
    for (const std::size_t i : walk) polygon.push_back(domain.points[i]);
    domain.loops.push_back(std::move(polygon));
    ++added;
  }
  return added;
}

CutCheck check_cuts(std::span<const Piece> pieces, std::span<const SampledCut> sampled,
                    std::span<const Chain> chains, const OnEdge& on_edge, const SizeAt& size,
                    std::vector<std::size_t>& factors) {
  std::unordered_map<std::pair<Slot, Slot>, std::size_t, SlotPairHash> cut_of;
  for (std::size_t k = 0; k < sampled.size(); ++k) {
    const auto& s = sampled[k].samples;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) cut_of[ordered(s[i].first, s[i + 1].first)] = k;
  }
  CutCheck out;
  std::set<std::size_t> doubled;
  for (const Piece& piece : pieces) {
    const Domain2& d = piece.domain;
    const auto segs = d.sorted_segments();
    for (const std::size_t c : crossings(d.points, segs)) {
      const auto [a, b] = segs[c];
      const Slot& sa = d.slots[a];
      const Slot& sb = d.slots[b];
      const auto it = cut_of.find(ordered(sa, sb));
      if (it == cut_of.end()) continue;
      const std::size_t k = it->second;
      const auto& samples = sampled[k].samples;
      const Chain& chain = checked(chains, k);
      auto touches = [&](const Slot& s) { return s.kind == Slot::Kind::Model && (s == sa || s == sb); };
      std::optional<std::size_t> end;
      if (touches(samples.front().first)) {
        end = 0;
      } else if (touches(samples.back().first)) {
        end = 1;
      }
      if (end) {
        const std::uint32_t w = chain.verts[*end];
        const Placed& at = *end == 0 ? samples.front() : samples.back();
        if (const auto on = on_edge.find(w); on != on_edge.end()) {
          const Point& p = *end == 0 ? chain.points.front() : chain.points.back();
          if (norm(sub(at.second, p)) > 1e-6 * size(p)) {
            out.requests.push_back(on->second);
            continue;
          }
        }
      }
      // A cut at factor 1 is spaced evenly along its chain, its samples projected onto
      // the surface, even when that gives it as many samples as the chain has vertices;
      // its chords may then cut across a bend of the outline that the chain runs round.
      // Doubled, it lies on the chain's own vertices, on the facets the piece flattens
      // without overlap.
      auto on_own_vertices = [&] {
        if (samples.size() != chain.points.size()) return false;
        for (std::size_t i = 1; i + 1 < samples.size(); ++i) {
          if (samples[i].second != chain.points[i]) return false;
        }
        return true;
      };
      if (samples.size() < chain.points.size() || (checked(factors, k) <= 1 && !on_own_vertices())) {
        doubled.insert(k);
      }
    }
  }
  // Once per cut however many of its segments cross: doubling per crossing segment would
  // run the factor through zero after 64 of them.
  for (const std::size_t k : doubled) {
    std::size_t& f = checked(factors, k);
    f = f > std::numeric_limits<std::size_t>::max() / 2 ? std::numeric_limits<std::size_t>::max() : 2 * f;
    out.doubled.push_back(k);
  }
  return out;
}

std::expected<Atlas, AtlasFailure> atlas(const AtlasFace& in) {
  const brep::Brep& brep = in.model.brep;
  const brep::Face& face = checked(brep.faces, in.face);
  const brep::Surface& surface = checked(brep.surfaces, face.carrier);
  // 1. Facets.
  if (face.facets.empty()) return std::unexpected(std::string(kNoFacets));
  const AtlasFacets facets = atlas_facets(in.model, in.face);
  // 2. Pieces.
  Pieces pieces = grow_pieces(facets.tris, facets.verts, facets.normals, facets.edge_facets, in.model.plc.vertices,
                              in.points, in.loops, in.size);
  // 3. Cuts, strung again once the pockets along model edges have gone to their
  // neighbours (which needs the edges' facet segments that the first stringing finds).
  Cuts cuts = cut_chains(in.model, in.face, facets.verts, facets.edge_facets, pieces.piece_of);
  if (absorb_edge_pockets(facets, cuts, in.model.plc.vertices, in.size, pieces)) {
    cuts = cut_chains(in.model, in.face, facets.verts, facets.edge_facets, pieces.piece_of);
  }
  auto measured = measure_cuts(in, cuts, facets.edge_facets, pieces.piece_of, surface);
  if (!measured) return std::unexpected(std::move(measured.error()));
  std::vector<Point> made = std::move(measured->made);
  const std::vector<Chain>& chains = measured->chains;
  const std::size_t base = made.size();
  // 4. Sampling and outline.
  std::vector<std::size_t> factors(chains.size(), 1);
  std::vector<SampledCut> sampled = sample_cuts(chains, base, factors, made, surface, in.size);
  const std::size_t n = pieces.normals.size();
  auto shares = assign_outline(in, facets, pieces.piece_of, n, sampled, cuts);
  if (!shares) return std::unexpected(std::move(shares.error()));
  // 5. Routing the model vertices and the inside points.
  const Router router(facets, pieces.piece_of);
  Routes routes{std::vector<std::vector<std::uint32_t>>(n), std::vector<std::vector<Point>>(n)};
  // A vertex that some piece's outline, inner chains or cuts already pass through is
  // drawn there. Routed by the nearest centroid as well, it could land in a piece that
  // holds none of its segments, strictly inside that piece's chart, and the piece would
  // be meshed across the hole or fold that the vertex bounds.
  std::unordered_set<std::uint32_t> drawn;
  for (const auto* lists : {&shares->first, &shares->second, &shares->third}) {
    for (const auto& list : *lists) {
      for (const auto& [a, b] : list) {
        if (a == b) continue;
        drawn.insert(a);
        drawn.insert(b);
      }
    }
  }
  for (const SampledCut& cut : sampled) {
    if (cut.samples.size() < 2) continue;
    for (const auto& [slot, pos] : cut.samples) {
      if (slot.kind == Slot::Kind::Model) drawn.insert(slot.id);
    }
  }
  for (const std::uint32_t id : in.vertices) {
    if (!drawn.contains(id)) routes.vertex_ids[router.piece(checked(in.points, id))].push_back(id);
  }
  for (const Point& p : in.inside) routes.inside[router.piece(p)].push_back(p);
  // 6, 7. Build and check until no crossing asks for denser cuts.
  while (true) {
    auto built = build_pieces(in, surface, facets, pieces, made, *shares, sampled, routes);
    if (!built) return std::unexpected(std::move(built.error()));
    const CutCheck check = check_cuts(*built, sampled, chains, measured->on_edge, in.size, factors);
    if (!check.requests.empty()) {
      exact::log::event(exact::log::Level::Debug, "surface.refine",
                        format("face {}: {} cut ends off their samples", in.face, check.requests.size()));
      return std::unexpected(check.requests);
    }
    if (check.doubled.empty()) return Atlas{std::move(made), std::move(*built)};
    sampled = sample_cuts(chains, base, factors, made, surface, in.size);
  }
}

}  // namespace tolvex::tet::surface
