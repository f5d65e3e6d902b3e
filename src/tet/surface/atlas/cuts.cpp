// The cut chains between the pieces of an atlas, their ends, and the nearest-point grid
// that the atlas's steps search.

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "brep/model.hpp"
#include "exact/log.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "tet/surface/atlas/atlas.hpp"

namespace tolvex::tet::surface {

namespace {

using geom::vec::dot;
using geom::vec::norm;
using geom::vec::sub;
using Key3 = geom::CellKey<3>;
using i128 = __int128;

using geom::vec::dist2;

// Cut ends within this fraction of the local size of one edge sample share it. A sample
// of their own would stand a hair from it on the edge, and the faces on both sides would
// be meshed with slivers between the two.
constexpr double kShareSample = 0.1;

// Calls f(key) for every key of the occupied box [lo, hi] at Chebyshev distance exactly
// d from c, in key order (first axis slowest). Cells outside the box are empty, so
// clipping the shell to it visits every item the full shell would.
template <class F>
void shell(const Key3& c, i128 d, const Key3& lo, const Key3& hi, F&& f) {
  auto range = [&](int a, i128& from, i128& to) {
    from = std::max<i128>(static_cast<i128>(c[a]) - d, lo[a]);
    to = std::min<i128>(static_cast<i128>(c[a]) + d, hi[a]);
    return from <= to;
  };
  auto at_rim = [&](int a, i128 x) { return x == static_cast<i128>(c[a]) - d || x == static_cast<i128>(c[a]) + d; };
  // Keys inside the occupied box fit 64 bits.
  auto key = [](i128 x, i128 y, i128 z) {
    return Key3{static_cast<std::int64_t>(x), static_cast<std::int64_t>(y), static_cast<std::int64_t>(z)};
  };
  i128 x0, x1, y0, y1, z0, z1;
  if (!range(0, x0, x1) || !range(1, y0, y1) || !range(2, z0, z1)) return;
  for (i128 x = x0; x <= x1; ++x) {
    const bool rx = at_rim(0, x);
    for (i128 y = y0; y <= y1; ++y) {
      if (rx || at_rim(1, y)) {
        for (i128 z = z0; z <= z1; ++z) f(key(x, y, z));
        continue;
      }
      // Only the two rim cells of the third axis, in order, each once.
      const i128 za = static_cast<i128>(c[2]) - d;
      const i128 zb = static_cast<i128>(c[2]) + d;
      if (za >= z0 && za <= z1) f(key(x, y, za));
      if (zb != za && zb >= z0 && zb <= z1) f(key(x, y, zb));
    }
  }
}

}  // namespace

std::size_t PositionBitsHash::operator()(const PositionBits& b) const noexcept {
  return geom::CellKeyHash{}(geom::CellKey<3>{static_cast<std::int64_t>(b[0]), static_cast<std::int64_t>(b[1]),
                                               static_cast<std::int64_t>(b[2])});
}

PositionBits bits_of(const Point& p) {
  return {std::bit_cast<std::uint64_t>(p[0]), std::bit_cast<std::uint64_t>(p[1]), std::bit_cast<std::uint64_t>(p[2])};
}

geom::HashGrid<std::size_t, 3> near_grid(std::span<const Point> points) {
  constexpr double kBig = std::numeric_limits<double>::max();
  Point lo{kBig, kBig, kBig};
  Point hi{-kBig, -kBig, -kBig};
  for (const Point& p : points) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::fmin(lo[a], p[a]);
      hi[a] = std::fmax(hi[a], p[a]);
    }
  }
  double extent = 0.0;
  for (int a = 0; a < 3; ++a) extent = std::fmax(extent, hi[a] - lo[a]);
  extent = std::fmax(extent, 1e-300);
  double cell = extent / std::fmax(std::cbrt(static_cast<double>(points.size())), 1.0);
  cell = std::fmax(cell, extent * 1e-12);
  geom::HashGrid<std::size_t, 3> grid(lo, cell);
  for (std::size_t i = 0; i < points.size(); ++i) grid.at_mut(grid.key_of(points[i])).push_back(i);
  return grid;
}

std::optional<std::size_t> nearest(const geom::HashGrid<std::size_t, 3>& grid, const Point& q, double lag,
                                   const std::function<double(std::size_t)>& dist2_of) {
  const Key3& lo = grid.min_key();
  const Key3& hi = grid.max_key();
  for (int a = 0; a < 3; ++a) {
    if (hi[a] < lo[a]) return std::nullopt;  // an empty grid
  }
  const Key3 k = grid.key_of(q);
  i128 first = 0;
  i128 last = 0;
  for (int a = 0; a < 3; ++a) {
    const i128 c = k[a];
    first = std::max(first, std::max<i128>(c - hi[a], static_cast<i128>(lo[a]) - c));
    last = std::max(last, std::max<i128>(static_cast<i128>(hi[a]) - c, c - static_cast<i128>(lo[a])));
  }
  std::optional<std::size_t> best;
  double best_d = 0.0;
  const double cell = grid.cell();
  for (i128 d = first; d <= last; ++d) {
    shell(k, d, lo, hi, [&](const Key3& key) {
      for (const std::size_t item : grid.at(key)) {
        // Strictly nearer only, so that the first one met keeps a tie; a NaN distance
        // never becomes the best.
        const double e = dist2_of(item);
        if (best ? e < best_d : !std::isnan(e)) {
          best = item;
          best_d = e;
        }
      }
    });
    if (best) {
      const double r = std::fmax(cell * static_cast<double>(d) - lag * cell, 0.0);
      if (r > 0.0 && best_d <= r * r) break;
    }
  }
  return best;
}

Cuts cut_chains(const brep::Model& model, std::uint32_t face, std::span<const std::array<std::uint32_t, 3>> facet_verts,
                const EdgeFacets& edge_facets, std::span<const std::size_t> piece_of) {
  const brep::Brep& brep = model.brep;
  const brep::Face& f = checked(brep.faces, face);
  Cuts cuts;
  // 1. Outline edges, in ascending edge order.
  std::vector<IdPair> keys;
  keys.reserve(edge_facets.size());
  for (const auto& entry : edge_facets) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  for (const IdPair& e : keys) {
    const auto& list = edge_facets.at(e);
    if (list.size() != 1) continue;
    cuts.outline_edges.emplace_back(e, list[0]);
    cuts.outline_vertices.insert(e.first);
    cuts.outline_vertices.insert(e.second);
  }
  // 2. Facet vertices by the bits of their positions; a later vertex at the same place
  // takes the key over.
  for (const auto& tri : facet_verts) {
    for (const std::uint32_t v : tri) cuts.by_position[bits_of(checked(model.plc.vertices, v))] = v;
  }
  // 3. Facet edges along model edges inside the face.
  std::unordered_set<std::uint32_t> in_loops;
  for (const brep::Loop& loop : f.loops) in_loops.insert(loop.coedges.begin(), loop.coedges.end());
  std::set<IdPair> feature;
  for (std::uint32_t ce = 0; ce < brep.coedges.size(); ++ce) {
    const brep::CoEdge& co = brep.coedges[ce];
    if (co.face != face || in_loops.contains(ce)) continue;
    const brep::Edge& edge = checked(brep.edges, co.edge);
    for (std::size_t i = 0; i + 1 < edge.points.size(); ++i) {
      const auto a = cuts.by_position.find(bits_of(edge.points[i]));
      const auto b = cuts.by_position.find(bits_of(edge.points[i + 1]));
      if (a == cuts.by_position.end() || b == cuts.by_position.end()) continue;
      const IdPair s = id_pair(a->second, b->second);
      feature.insert(s);
      cuts.feature_segments[co.edge].push_back(s);
      cuts.feature_vertices.insert(s.first);
      cuts.feature_vertices.insert(s.second);
    }
  }
  // 4. Cut edges, ascending, so that chains and the start of closed rings do not depend
  // on hashing.
  std::vector<IdPair> cut;
  for (const IdPair& e : keys) {
    const auto& list = edge_facets.at(e);
    if (list.size() != 2) continue;
    if (checked(piece_of, list[0]) == checked(piece_of, list[1]) || feature.contains(e)) continue;
    cut.push_back(e);
  }
  // 5. Adjacency.
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> next;
  for (const auto& [a, b] : cut) {
    next[a].push_back(b);
    next[b].push_back(a);
  }
  auto terminal = [&](std::uint32_t v) {
    return next.at(v).size() != 2 || cuts.outline_vertices.contains(v) || cuts.feature_vertices.contains(v);
  };
  std::set<IdPair> used;
  // 7. The walk from a with first step b.
  auto walk = [&](std::uint32_t a, std::uint32_t b) {
    std::vector<std::uint32_t> chain{a};
    std::uint32_t prev = a;
    std::uint32_t cur = b;
    while (true) {
      used.insert(id_pair(prev, cur));
      chain.push_back(cur);
      if (cur == a || terminal(cur)) break;
      std::optional<std::uint32_t> step;
      for (const std::uint32_t w : next.at(cur)) {
        if (w != prev && !used.contains(id_pair(cur, w))) {
          step = w;
          break;
        }
      }
      if (!step) break;
      prev = cur;
      cur = *step;
    }
    cuts.vertex_chains.push_back(std::move(chain));
  };
  // 8. From the terminals in ascending order, then the closed rings.
  std::vector<std::uint32_t> terminals;
  for (const auto& entry : next) {
    if (terminal(entry.first)) terminals.push_back(entry.first);
  }
  std::sort(terminals.begin(), terminals.end());
  for (const std::uint32_t t : terminals) {
    const std::vector<std::uint32_t> around = next.at(t);
    for (const std::uint32_t w : around) {
      if (!used.contains(id_pair(t, w))) walk(t, w);
    }
  }
  for (const auto& [a, b] : cut) {
    if (!used.contains(id_pair(a, b))) walk(a, b);
  }
  return cuts;
}

std::expected<Measured, SampleRequests> measure_cuts(const AtlasFace& in, const Cuts& cuts,
                                                     const EdgeFacets& edge_facets,
                                                     std::span<const std::size_t> piece_of,
                                                     const brep::Surface& surface) {
  const brep::Model& model = in.model;
  const brep::Brep& brep = model.brep;
  Measured out;
  // 1. Where facet vertices lie along the face's model edges: the first co-edge and the
  // first point win.
  for (const brep::CoEdge& co : brep.coedges) {
    if (co.face != in.face) continue;
    const brep::Edge& edge = checked(brep.edges, co.edge);
    double s = 0.0;
    for (std::size_t i = 0; i < edge.points.size(); ++i) {
      if (i > 0) s += norm(sub(edge.points[i], edge.points[i - 1]));
      const auto it = cuts.by_position.find(bits_of(edge.points[i]));
      if (it != cuts.by_position.end()) out.on_edge.try_emplace(it->second, co.edge, s);
    }
  }
  // 2. The boundary samples of the face.
  std::vector<std::uint32_t> sample_ids;
  for (const auto& loop : in.loops) sample_ids.insert(sample_ids.end(), loop.begin(), loop.end());
  for (const auto& chain : in.inner) sample_ids.insert(sample_ids.end(), chain.begin(), chain.end());
  std::vector<Point> sample_pos;
  sample_pos.reserve(sample_ids.size());
  for (const std::uint32_t id : sample_ids) sample_pos.push_back(checked(in.points, id));
  const auto grid = near_grid(sample_pos);

  std::map<std::uint32_t, std::vector<std::uint32_t>> snapped;
  std::unordered_map<std::uint32_t, std::uint32_t> inner_ends;
  const auto& vertices = model.plc.vertices;
  // A model vertex the face keeps inside it (where another face touches it at a point, as
  // a ball resting on a plate) is a facet vertex too: a cut ending there ends on it, not on
  // a point of the face's own at the same place, which the face's mesh would hold beside
  // the vertex that the other face's mesh holds.
  std::unordered_map<PositionBits, std::uint32_t, PositionBitsHash> kept_vertices;
  for (const std::uint32_t id : in.vertices) kept_vertices.try_emplace(bits_of(checked(in.points, id)), id);
  auto inner_end = [&](std::uint32_t w) -> Placed {
    if (const auto it = kept_vertices.find(bits_of(checked(vertices, w))); it != kept_vertices.end()) {
      return {Slot::model(it->second), in.points[it->second]};
    }
    if (const auto it = inner_ends.find(w); it != inner_ends.end()) {
      return {Slot::made(it->second), out.made[it->second]};
    }
    if (out.made.size() >= std::numeric_limits<std::uint32_t>::max()) throw InternalError("made points fit 32 bits");
    const auto index = static_cast<std::uint32_t>(out.made.size());
    out.made.push_back(surface.closest(checked(vertices, w)).first);
    inner_ends.emplace(w, index);
    return {Slot::made(index), out.made.back()};
  };
  // 4. Placement of a chain end.
  auto place = [&](std::uint32_t w) -> Placed {
    if (!cuts.outline_vertices.contains(w) && !cuts.feature_vertices.contains(w)) return inner_end(w);
    const Point& p = checked(vertices, w);
    std::optional<std::uint32_t> hit;
    const auto on = out.on_edge.find(w);
    if (on != out.on_edge.end() && !checked(in.edge_chains, on->second.first).empty()) {
      double best = 0.0;
      for (const std::uint32_t id : in.edge_chains[on->second.first]) {
        const double d = dist2(checked(in.points, id), p);
        if (!hit || d < best) {
          hit = id;
          best = d;
        }
      }
    } else if (const auto k = nearest(grid, p, 1.0, [&](std::size_t i) { return dist2(sample_pos[i], p); })) {
      hit = sample_ids[*k];
    }
    if (!hit) return inner_end(w);
    auto& list = snapped[*hit];
    if (std::find(list.begin(), list.end(), w) == list.end()) list.push_back(w);
    return {Slot::model(*hit), in.points[*hit]};
  };
  // Cut ends whose chain leaves a sample and comes back to it: sharing it, they would
  // close that chain into a ring through the sample.
  std::set<std::uint32_t> ringed;
  // 3. The chains.
  for (const auto& vc : cuts.vertex_chains) {
    if (vc.size() < 2) throw InternalError("a cut chain has two vertices");
    Chain chain;
    const auto& first = facets_of(edge_facets, id_pair(vc[0], vc[1]));
    if (first.size() < 2) throw InternalError("a cut edge has two facets");
    chain.pieces = {checked(piece_of, first[0]), checked(piece_of, first[1])};
    chain.points.reserve(vc.size());
    chain.arc.reserve(vc.size());
    for (const std::uint32_t v : vc) {
      chain.points.push_back(checked(vertices, v));
      const std::size_t k = chain.points.size() - 1;
      chain.arc.push_back(k == 0 ? 0.0 : chain.arc.back() + norm(sub(chain.points[k], chain.points[k - 1])));
    }
    if (!(chain.arc.back() > 0.0)) continue;
    chain.start = place(vc.front());
    chain.end = place(vc.back());
    chain.verts = {vc.front(), vc.back()};
    if (chain.start.first == chain.end.first && chain.start.first.kind == Slot::Kind::Model &&
        vc.front() != vc.back()) {
      ringed.insert(vc.front());
      ringed.insert(vc.back());
    }
    out.chains.push_back(std::move(chain));
  }
  // 5. Cut ends crowding onto one sample share it while they lie within kShareSample of
  // the local size of it; one farther off along a model edge asks for a sample of its
  // own, unless another end has already asked for one that near it on the same edge. The
  // ends of a chain that would close into a ring through the sample ask as soon as they
  // lie measurably off it.
  SampleRequests requests;
  for (const auto& [id, ws] : snapped) {
    if (ws.size() < 2) continue;
    for (const std::uint32_t w : ws) {
      const auto on = out.on_edge.find(w);
      if (on == out.on_edge.end()) continue;
      const Point& p = vertices[w];
      const double off = std::sqrt(dist2(p, in.points[id]));
      const double near = kShareSample * in.size(p);
      if (ringed.contains(w) ? !(off > 1e-6 * in.size(p)) : !(off > near)) continue;
      const auto [e, s] = on->second;
      if (!ringed.contains(w) && std::any_of(requests.begin(), requests.end(), [&](const auto& r) {
            return r.first == e && std::fabs(r.second - s) <= near;
          })) {
        continue;
      }
      requests.push_back(on->second);
    }
  }
  if (!requests.empty()) {
    exact::log::event(exact::log::Level::Debug, "surface.refine",
                      format("face {}: {} cut ends snapped together", in.face, requests.size()));
    return std::unexpected(std::move(requests));
  }
  return out;
}

}  // namespace tolvex::tet::surface
