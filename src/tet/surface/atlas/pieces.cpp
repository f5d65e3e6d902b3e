// Dividing the facets of a curved face into pieces that each flatten into one chart.

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <numbers>
#include <set>

#include "brep/model.hpp"
#include "geom/index/tube.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "tet/surface/atlas/atlas.hpp"
#include "tet/surface/curved_internal.hpp"

namespace tolvex::tet::surface {

namespace {

using geom::vec::add;
using geom::vec::cross;
using geom::vec::dot;
using geom::vec::norm;
using geom::vec::scale;
using geom::vec::sub;

constexpr std::size_t kNoPiece = std::numeric_limits<std::size_t>::max();
// cos 50°: how far a facet may turn from its piece's seed while the piece grows.
constexpr double kGrowCos = 0.6427876096865394;
// The smallest double above 0.5: a merge keeps every facet strictly within 60° of the
// host's chart direction.
constexpr double kMergeCos = 0.5000000000000001;
// How narrow, against the local size, a strip turned across its neighbours must be for
// them to share it out.
constexpr double kTurnedStrip = 0.01;
// How near the model edges it touches, against the local size, a part of a piece must
// lie to go to a neighbour: as narrow as a thin piece.
constexpr double kPocketReach = 0.5;

// The flat of a piece's chart direction n; a direction without plane axes falls back to
// the x axis, which still gives a usable (if slanted) projection.
Flat flat_for(const Point& n, double cell, Flat::Touch touch = Flat::Touch::Any) {
  Point u{1.0, 0.0, 0.0};
  if (const auto axes = plane_axes(n)) u = axes->first;
  return Flat(u, cross(n, u), cell, touch);
}

double area2(const Corners& t) { return norm(cross(sub(t[1], t[0]), sub(t[2], t[0]))); }

double distance(const Point& a, const Point& b) { return norm(sub(a, b)); }

// The grid cell of every flat: the mean length of the facets' first edges.
double flat_cell(std::span<const std::array<std::uint32_t, 3>> facet_verts, std::span<const Point> model_points) {
  double first_edges = 0.0;
  for (const auto& v : facet_verts) first_edges += distance(checked(model_points, v[0]), checked(model_points, v[1]));
  return std::fmax(first_edges / static_cast<double>(std::max<std::size_t>(facet_verts.size(), 1)), 1e-300);
}

}  // namespace

const std::vector<std::size_t>& facets_of(const EdgeFacets& edge_facets, const IdPair& key) {
  const auto it = edge_facets.find(key);
  if (it == edge_facets.end()) throw InternalError("no entry found for key");
  return it->second;
}

AtlasFacets atlas_facets(const brep::Model& model, std::uint32_t face) {
  const brep::Face& f = checked(model.brep.faces, face);
  const geom::TaggedPlc& plc = model.plc;
  AtlasFacets out;
  out.tris.reserve(f.facets.size());
  out.verts.reserve(f.facets.size());
  out.normals.reserve(f.facets.size());
  out.reversed.reserve(f.facets.size());
  for (const std::uint32_t t : f.facets) {
    const auto& tri = checked(plc.triangles, t);
    const Corners c{checked(plc.vertices, tri[0]), checked(plc.vertices, tri[1]), checked(plc.vertices, tri[2])};
    Point n = cross(sub(c[1], c[0]), sub(c[2], c[0]));
    const auto& r = checked(plc.regions, t);
    const bool reversed = r[0] != f.region_front || r[1] != f.region_back;
    if (reversed) n = scale(n, -1.0);
    out.reversed.push_back(reversed);
    out.normals.push_back(unit(n).value_or(Point{0.0, 0.0, 1.0}));
    out.tris.push_back(c);
    out.verts.push_back(tri);
    const std::size_t k = out.verts.size() - 1;
    for (int i = 0; i < 3; ++i) out.edge_facets[id_pair(tri[i], tri[(i + 1) % 3])].push_back(k);
  }
  return out;
}

Pieces grow_pieces(std::span<const Corners> facet_tris, std::span<const std::array<std::uint32_t, 3>> facet_verts,
                   std::span<const Point> facet_normals, const EdgeFacets& edge_facets,
                   std::span<const Point> model_points, std::span<const Point> outline_points,
                   std::span<const std::vector<std::uint32_t>> loops, const SizeAt& size) {
  const std::size_t n = facet_verts.size();
  if (facet_tris.size() != n || facet_normals.size() != n) {
    throw InternalError(format("pieces of {} facets with {} triangles and {} normals", n, facet_tris.size(),
                               facet_normals.size()));
  }
  auto edge_key = [&](std::size_t f, int i) { return id_pair(facet_verts[f][i], facet_verts[f][(i + 1) % 3]); };
  auto edge_len = [&](const IdPair& e) {
    return distance(checked(model_points, e.first), checked(model_points, e.second));
  };
  const double cell = flat_cell(facet_verts, model_points);

  // 1. Growing, breadth first from every facet that no piece holds yet.
  std::vector<std::size_t> piece_of(n, kNoPiece);
  std::vector<Point> normals;
  for (std::size_t seed = 0; seed < n; ++seed) {
    if (piece_of[seed] != kNoPiece) continue;
    const std::size_t k = normals.size();
    normals.push_back(facet_normals[seed]);
    // A facet whose image would lie along another's, apart in space, starts a piece of
    // its own: the piece's outline would be drawn on itself there.
    Flat flat = flat_for(normals[k], cell, Flat::Touch::SharedCorners);
    (void)flat.try_add(facet_tris[seed]);  // the seed joins whatever the test says
    piece_of[seed] = k;
    std::deque<std::size_t> queue{seed};
    while (!queue.empty()) {
      const std::size_t g = queue.front();
      queue.pop_front();
      for (int i = 0; i < 3; ++i) {
        for (const std::size_t h : facets_of(edge_facets, edge_key(g, i))) {
          if (checked(piece_of, h) != kNoPiece) continue;
          if (!(dot(normals[k], facet_normals[h]) >= kGrowCos)) continue;
          if (!flat.try_add(facet_tris[h])) continue;
          piece_of[h] = k;
          queue.push_back(h);
        }
      }
    }
  }
  std::vector<std::vector<std::size_t>> members(normals.size());
  for (std::size_t f = 0; f < n; ++f) members[piece_of[f]].push_back(f);

  // Whether the facets of `host`, then of each of `others`, project onto the host's chart
  // without overlap, and without lying along each other apart in space.
  auto fits = [&](std::size_t host, std::span<const std::size_t> others) {
    Flat flat = flat_for(normals[host], cell, Flat::Touch::SharedCorners);
    for (const std::size_t f : members[host]) {
      if (!flat.try_add(facet_tris[f])) return false;
    }
    for (const std::size_t p : others) {
      for (const std::size_t f : members[p]) {
        if (!flat.try_add(facet_tris[f])) return false;
      }
    }
    return true;
  };
  auto merge = [&](std::size_t from, std::size_t into) {
    for (const std::size_t f : members[from]) piece_of[f] = into;
    members[into].insert(members[into].end(), members[from].begin(), members[from].end());
    members[from].clear();
  };
  auto turned_within = [&](std::size_t host, std::size_t p) {
    return std::all_of(members[p].begin(), members[p].end(),
                       [&](std::size_t f) { return dot(normals[host], facet_normals[f]) >= kMergeCos; });
  };

  // A strip far narrower than the size that no neighbour takes whole, turned across them
  // (a sliver face a neighbour took in, standing on it like a step), would keep cuts
  // along both its sides, a hair apart: every point on them is a near twin of a point on
  // the other. Its facets go instead to the pieces beside them, each to the piece it
  // touches, so that cuts only cross it; if some piece cannot take its share flat, the
  // strip stays a piece.
  auto share_out = [&](std::size_t p) {
    std::vector<std::size_t> taker(n, kNoPiece);
    std::vector<std::size_t> left = members[p];
    while (!left.empty()) {
      std::vector<std::pair<std::size_t, std::size_t>> now;
      std::vector<std::size_t> rest;
      for (const std::size_t f : left) {
        std::size_t q = kNoPiece;
        for (int i = 0; i < 3 && q == kNoPiece; ++i) {
          for (const std::size_t g : facets_of(edge_facets, edge_key(f, i))) {
            const std::size_t owner = piece_of[g] == p ? taker[g] : piece_of[g];
            if (g != f && owner != kNoPiece) {
              q = owner;
              break;
            }
          }
        }
        if (q == kNoPiece) {
          rest.push_back(f);
        } else {
          now.emplace_back(f, q);
        }
      }
      if (now.empty()) return;
      for (const auto& [f, q] : now) taker[f] = q;
      left = std::move(rest);
    }
    std::map<std::size_t, std::vector<std::size_t>> shares;
    for (const std::size_t f : members[p]) shares[taker[f]].push_back(f);
    for (const auto& [q, share] : shares) {
      Flat flat = flat_for(normals[q], cell);
      for (const std::size_t f : members[q]) {
        if (!flat.try_add(facet_tris[f])) return;
      }
      for (const std::size_t f : share) {
        if (!flat.try_add(facet_tris[f])) return;
      }
    }
    for (const auto& [q, share] : shares) {
      for (const std::size_t f : share) piece_of[f] = q;
      members[q].insert(members[q].end(), share.begin(), share.end());
    }
    members[p].clear();
  };

  // 2. Thin pieces, smallest area first (the order is fixed before any merge).
  std::vector<double> areas(normals.size(), 0.0);
  for (std::size_t f = 0; f < n; ++f) areas[piece_of[f]] += 0.5 * area2(facet_tris[f]);
  std::vector<std::size_t> order(normals.size());
  for (std::size_t p = 0; p < order.size(); ++p) order[p] = p;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return total_less(areas[a], areas[b]); });
  for (const std::size_t p : order) {
    if (members[p].empty()) continue;
    double perimeter = 0.0;
    double a2 = 0.0;
    Point centroid{};
    std::map<std::size_t, double> shared;
    for (const std::size_t f : members[p]) {
      a2 += area2(facet_tris[f]);
      for (const Point& c : facet_tris[f]) centroid = add(centroid, c);
      for (int i = 0; i < 3; ++i) {
        const IdPair e = edge_key(f, i);
        const auto& list = facets_of(edge_facets, e);
        const auto other = std::find_if(list.begin(), list.end(), [&](std::size_t g) { return g != f; });
        if (other == list.end()) {
          perimeter += edge_len(e);
        } else if (const std::size_t q = checked(piece_of, *other); q != p) {
          const double l = edge_len(e);
          perimeter += l;
          shared[q] += l;
        }
      }
    }
    centroid = scale(centroid, 1.0 / (3.0 * static_cast<double>(members[p].size())));
    const double s = size(centroid);
    const double width = a2 / std::fmax(perimeter, 1e-300);
    if (width >= 0.5 * s) continue;
    std::vector<std::pair<std::size_t, double>> neighbours(shared.begin(), shared.end());
    // Longest shared boundary first; the map gives equal lengths in ascending piece order
    // and the stable sort keeps it.
    std::stable_sort(neighbours.begin(), neighbours.end(),
                     [](const auto& a, const auto& b) { return total_less(b.second, a.second); });
    bool merged = false;
    for (const auto& [q, len] : neighbours) {
      if (!turned_within(q, p)) continue;
      const std::size_t others[] = {p};
      if (!fits(q, others)) continue;
      merge(p, q);
      merged = true;
      break;
    }
    if (!merged && width < kTurnedStrip * s) share_out(p);
  }

  // 3. The pieces around a small hole become one.
  auto on_outline = [&](std::size_t f) {
    for (int i = 0; i < 3; ++i) {
      if (facets_of(edge_facets, edge_key(f, i)).size() == 1) return true;
    }
    return false;
  };
  for (const auto& loop : loops) {
    if (loop.size() < 2) continue;
    double perimeter = 0.0;
    Point c{};
    for (std::size_t i = 0; i < loop.size(); ++i) {
      const Point& a = checked(outline_points, loop[i]);
      perimeter += distance(a, checked(outline_points, loop[(i + 1) % loop.size()]));
      c = add(c, a);
    }
    c = scale(c, 1.0 / static_cast<double>(loop.size()));
    const double s = size(c);
    if (!(perimeter < 4.0 * s)) continue;
    double reach = 0.0;
    for (const std::uint32_t id : loop) reach = std::fmax(reach, distance(outline_points[id], c));
    reach += 0.5 * s;
    std::vector<std::size_t> around;
    for (std::size_t f = 0; f < n; ++f) {
      if (!on_outline(f)) continue;
      const bool near = std::any_of(facet_tris[f].begin(), facet_tris[f].end(), [&](const Point& v) {
        const Point d = sub(v, c);
        return dot(d, d) <= reach * reach;
      });
      if (near) around.push_back(piece_of[f]);
    }
    std::sort(around.begin(), around.end());
    around.erase(std::unique(around.begin(), around.end()), around.end());
    if (around.size() < 2) continue;
    std::size_t host = around[0];
    for (const std::size_t p : around) {
      if (members[p].size() >= members[host].size()) host = p;
    }
    std::vector<std::size_t> others;
    bool within = true;
    for (const std::size_t p : around) {
      if (p == host) continue;
      others.push_back(p);
      within = within && turned_within(host, p);
    }
    if (!within || !fits(host, others)) continue;
    for (const std::size_t p : others) merge(p, host);
  }

  // 4. The surviving pieces renumbered in order.
  std::vector<std::size_t> renumber(normals.size(), kNoPiece);
  Pieces out;
  for (std::size_t p = 0; p < normals.size(); ++p) {
    if (members[p].empty()) continue;
    renumber[p] = out.normals.size();
    out.normals.push_back(normals[p]);
  }
  out.piece_of.resize(n);
  for (std::size_t f = 0; f < n; ++f) out.piece_of[f] = renumber[piece_of[f]];
  return out;
}

bool absorb_edge_pockets(const AtlasFacets& facets, const Cuts& cuts, std::span<const Point> model_points,
                         const SizeAt& size, Pieces& pieces) {
  const std::size_t n = facets.verts.size();
  if (pieces.piece_of.size() != n) {
    throw InternalError(format("pieces of {} facets for {} facets", pieces.piece_of.size(), n));
  }
  std::vector<std::size_t>& piece_of = pieces.piece_of;
  const std::vector<Point>& normals = pieces.normals;
  auto edge_key = [&](std::size_t f, int i) { return id_pair(facets.verts[f][i], facets.verts[f][(i + 1) % 3]); };
  std::set<IdPair> along_edges;
  for (const auto& [e, segments] : cuts.feature_segments) along_edges.insert(segments.begin(), segments.end());
  std::vector<std::vector<std::size_t>> members(normals.size());
  for (std::size_t f = 0; f < n; ++f) checked(members, piece_of[f]).push_back(f);
  const double cell = flat_cell(facets.verts, model_points);
  bool any = false;
  std::vector<std::size_t> part_of(n, kNoPiece);
  std::vector<bool> changed(normals.size());
  // A pass looks at every part of the pieces that no merge of that pass has touched, and
  // the next pass at those of the pieces that took or gave facets. Every merge joins a
  // part to one of its host's, so there are fewer parts each time and the passes end.
  bool merged = true;
  while (merged) {
    merged = false;
    std::fill(part_of.begin(), part_of.end(), kNoPiece);
    std::fill(changed.begin(), changed.end(), false);
    std::size_t count = 0;
    for (std::size_t seed = 0; seed < n; ++seed) {
      if (part_of[seed] != kNoPiece || changed[piece_of[seed]]) continue;
      const std::size_t mine = count++;
      const std::size_t p = piece_of[seed];
      // The facets of p joined to the seed through facet edges that lie on no model edge,
      // their area, the model edge segments round them, and how long a cut they share
      // with each other piece.
      std::vector<std::size_t> part{seed};
      part_of[seed] = mine;
      double area = 0.0;
      double wall_length = 0.0;
      std::vector<IdPair> walls;
      std::map<std::size_t, double> shared;
      for (std::size_t k = 0; k < part.size(); ++k) {
        const std::size_t f = part[k];
        area += 0.5 * area2(facets.tris[f]);
        for (int i = 0; i < 3; ++i) {
          const IdPair e = edge_key(f, i);
          const double length = distance(checked(model_points, e.first), checked(model_points, e.second));
          const auto& list = facets_of(facets.edge_facets, e);
          if (list.size() == 1 || along_edges.contains(e)) {
            walls.push_back(e);
            wall_length += length;
            continue;
          }
          for (const std::size_t g : list) {
            if (g == f) continue;
            if (piece_of[g] != p) {
              shared[piece_of[g]] += length;
            } else if (part_of[g] == kNoPiece) {
              part_of[g] = mine;
              part.push_back(g);
            }
          }
        }
      }
      if (walls.empty() || shared.empty()) continue;
      Point centroid{};
      for (const std::size_t f : part) {
        for (const Point& c : facets.tris[f]) centroid = add(centroid, c);
      }
      centroid = scale(centroid, 1.0 / (3.0 * static_cast<double>(part.size())));
      const double near = kPocketReach * size(centroid);
      // What lies within `near` of the walls covers at most their stadiums, 2 near l +
      // pi near^2 each (twice that for the surface's bend): a larger part is not one.
      const double stadiums =
          2.0 * near * wall_length + std::numbers::pi * near * near * static_cast<double>(walls.size());
      if (!(area <= 2.0 * stadiums)) continue;
      auto hugs = [&](const Point& q) {
        return std::any_of(walls.begin(), walls.end(), [&](const IdPair& e) {
          return geom::project_on_segment(q, model_points[e.first], model_points[e.second]).d2 <= near * near;
        });
      };
      const bool thin = std::all_of(part.begin(), part.end(), [&](std::size_t f) {
        return std::all_of(facets.tris[f].begin(), facets.tris[f].end(), hugs);
      });
      if (!thin) continue;
      std::vector<std::pair<std::size_t, double>> across(shared.begin(), shared.end());
      std::stable_sort(across.begin(), across.end(),
                       [](const auto& a, const auto& b) { return total_less(b.second, a.second); });
      for (const auto& [host, len] : across) {
        if (!std::all_of(part.begin(), part.end(),
                         [&](std::size_t f) { return dot(normals[host], facets.normals[f]) >= kMergeCos; })) {
          continue;
        }
        Flat flat = flat_for(normals[host], cell, Flat::Touch::SharedCorners);
        bool fits = true;
        for (const std::size_t f : members[host]) fits = fits && flat.try_add(facets.tris[f]);
        for (const std::size_t f : part) fits = fits && flat.try_add(facets.tris[f]);
        if (!fits) continue;
        for (const std::size_t f : part) piece_of[f] = host;
        std::erase_if(members[p], [&](std::size_t f) { return piece_of[f] == host; });
        members[host].insert(members[host].end(), part.begin(), part.end());
        changed[p] = true;
        changed[host] = true;
        merged = true;
        any = true;
        break;
      }
    }
  }
  if (!any) return false;
  // Pieces left without facets go; the rest keep their order.
  std::vector<std::size_t> renumber(members.size(), kNoPiece);
  std::vector<Point> kept;
  for (std::size_t p = 0; p < members.size(); ++p) {
    if (members[p].empty()) continue;
    renumber[p] = kept.size();
    kept.push_back(normals[p]);
  }
  pieces.normals = std::move(kept);
  for (std::size_t& p : piece_of) p = renumber[p];
  return true;
}

}  // namespace tolvex::tet::surface
