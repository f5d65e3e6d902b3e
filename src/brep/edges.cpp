// Model edges, vertices, loops and co-edges of the final faces: the sides where faces meet,
// where faces pass through each other and the complex's feature edges form a graph on the
// complex's vertices, which is cut into chains at corners; each chain is one edge. Chain
// ends are vertices, and so are the points where faces touch without an edge.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "brep/build_internal.hpp"
#include "brep/vec_internal.hpp"
#include "platform/cast.hpp"
#include "platform/error.hpp"

namespace tolvex::brep::build {

using namespace vec;  // NOLINT

namespace {

// A model-edge side: the faces it bounds (or lies inside), ascending.
struct ModelSide {
  std::vector<FaceId> faces;
  bool inside = false;
  bool visited = false;
};

// Per side of the complex, the faces for which it is a boundary side (used once in the
// face) and those for which it is an inner side (used two or more times).
struct SideFaces {
  std::vector<FaceId> boundary;
  std::vector<FaceId> inner;
};

SideFaces classify_side(const Context& cx, std::size_t side, const std::vector<std::uint32_t>& face_of) {
  SideFaces out;
  std::vector<FaceId> fs;
  for (std::uint32_t t : cx.sides.triangles(side)) fs.push_back(face_of[t]);
  std::sort(fs.begin(), fs.end());
  for (std::size_t i = 0; i < fs.size();) {
    std::size_t j = i;
    while (j < fs.size() && fs[j] == fs[i]) ++j;
    (j - i == 1 ? out.boundary : out.inner).push_back(fs[i]);
    i = j;
  }
  return out;
}

double polyline_length(const std::vector<V3>& pts) {
  double l = 0.0;
  for (std::size_t i = 1; i < pts.size(); ++i) l += dist(pts[i - 1], pts[i]);
  return l;
}

// Whether the surfaces a and b touch along a line through p rather than at p alone (a
// ring resting in a bore, a ball in a ring's hole): both pass through p with one tangent
// plane, and how far they bend away from it differs in one tangent direction and not in
// the one across it. The difference of their normal curvatures is a quadratic form on the
// tangent plane, read off three directions 60 degrees apart at a step where its fourth-
// order remainder is a millionth of it; the contact is a line when the form's lesser
// eigenvalue is a thousandth of the larger or less. A surface without a tangent plane or
// curvature at p (a cone's apex, facets alone) touches at the point, and so do two
// surfaces that bend alike every way, which lie on one another.
bool touch_along_a_line(const Surface& a, const Surface& b, const V3& p, double eps) {
  const auto ka = a.principal_curvatures(p);
  const auto kb = b.principal_curvatures(p);
  if (!ka || !kb) return false;
  const double k = std::fmax(ka->first, kb->first);
  if (!(k > 0.0) || !std::isfinite(k)) return false;
  const auto [pa, n] = a.closest(p);
  const auto [pb, nb] = b.closest(p);
  if (!(dist(pa, p) <= eps) || !(dist(pb, p) <= eps)) return false;
  // One tangent plane: normals parallel within about a thousandth of a degree.
  if (!(norm(cross(n, nb)) <= 2e-5)) return false;
  const V3 e1 = unit_or_same(cross(n, auxiliary_axis(n)));
  const V3 e2 = cross(n, e1);
  const double h = 1e-3 / k;
  std::array<double, 3> q{};
  for (int i = 0; i < 3; ++i) {
    const double angle = std::numbers::pi / 3.0 * i;
    const V3 s = axpy(axpy(p, e1, h * std::cos(angle)), e2, h * std::sin(angle));
    q[static_cast<std::size_t>(i)] = dot(sub(a.closest(s).first, b.closest(s).first), n) / (h * h);
  }
  // q(t) = A c^2 + 2 B c s + C s^2 at 0, 60 and 120 degrees.
  const double A = q[0];
  const double B = (q[1] - q[2]) / std::sqrt(3.0);
  const double C = (2.0 * (q[1] + q[2]) - A) / 3.0;
  const double mid = 0.5 * (A + C);
  const double spread = std::hypot(0.5 * (A - C), B);
  const double larger = std::fabs(mid) + spread;
  const double lesser = std::fabs(std::fabs(mid) - spread);
  return larger > 0.0 && lesser <= 1e-3 * larger;
}

}  // namespace

std::vector<std::vector<std::pair<EdgeId, bool>>> order_loops(std::span<const EdgeId> boundary,
                                                               const std::vector<Edge>& edges) {
  // Edges listed under their start and end vertex, in boundary order.
  std::vector<std::pair<VertexId, std::size_t>> by_vertex;
  for (std::size_t i = 0; i < boundary.size(); ++i) {
    const Edge& e = edges[boundary[i]];
    by_vertex.emplace_back(e.start, i);
    by_vertex.emplace_back(e.end, i);
  }
  std::stable_sort(by_vertex.begin(), by_vertex.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<bool> used(boundary.size(), false);
  struct Walk {
    std::vector<std::pair<EdgeId, bool>> uses;
    double length = 0.0;
  };
  std::vector<Walk> loops;
  for (std::size_t first = 0; first < boundary.size(); ++first) {
    if (used[first]) continue;
    Walk w;
    VertexId cur = edges[boundary[first]].start;
    std::optional<std::size_t> next = first;
    while (next) {
      const std::size_t i = *next;
      used[i] = true;
      const Edge& e = edges[boundary[i]];
      const bool forward = cur == e.start;
      w.uses.emplace_back(boundary[i], forward);
      w.length += polyline_length(e.points);
      cur = forward ? e.end : e.start;
      next.reset();
      auto it = std::lower_bound(by_vertex.begin(), by_vertex.end(), cur,
                                 [](const auto& x, VertexId v) { return x.first < v; });
      for (; it != by_vertex.end() && it->first == cur; ++it) {
        if (!used[it->second]) {
          next = it->second;
          break;
        }
      }
    }
    loops.push_back(std::move(w));
  }
  std::stable_sort(loops.begin(), loops.end(), [](const Walk& a, const Walk& b) { return total_less(b.length, a.length); });
  std::vector<std::vector<std::pair<EdgeId, bool>>> out;
  out.reserve(loops.size());
  for (Walk& w : loops) out.push_back(std::move(w.uses));
  return out;
}

void build_topology(const Context& cx, Brep& brep, const std::vector<std::uint32_t>& face_of,
                    const std::vector<std::optional<Surface>>& carriers) {
  const geom::TaggedPlc& plc = cx.plc;
  const SideMap& sides = cx.sides;
  const std::size_t nv = plc.vertices.size();

  // Model-edge sides: boundary sides, then crossing sides, then feature sides.
  std::vector<std::uint32_t> slot(sides.size(), kNone);
  std::vector<ModelSide> model;
  for (std::size_t s = 0; s < sides.size(); ++s) {
    // Most sides join two triangles of one face: inner, and no model edge.
    const auto tris = sides.triangles(s);
    if (tris.size() == 2 && face_of[tris[0]] == face_of[tris[1]]) continue;
    SideFaces sf = classify_side(cx, s, face_of);
    if (!sf.boundary.empty()) {
      slot[s] = static_cast<std::uint32_t>(model.size());
      model.push_back({std::move(sf.boundary), false, false});
    } else if (sf.inner.size() >= 2) {
      // Two faces pass through each other along this side.
      slot[s] = static_cast<std::uint32_t>(model.size());
      model.push_back({std::move(sf.inner), true, false});
    }
  }
  for (const auto& fe : plc.features) {
    const auto s = sides.find(fe[0], fe[1]);
    if (!s || slot[*s] != kNone) continue;
    std::vector<FaceId> fs;
    for (std::uint32_t t : sides.triangles(*s)) fs.push_back(face_of[t]);
    std::sort(fs.begin(), fs.end());
    fs.erase(std::unique(fs.begin(), fs.end()), fs.end());
    slot[*s] = static_cast<std::uint32_t>(model.size());
    model.push_back({std::move(fs), true, false});
  }

  // The vertex graph, neighbours in side key order.
  std::vector<std::uint32_t> degree(nv + 1, 0);
  for (std::size_t s = 0; s < sides.size(); ++s) {
    if (slot[s] == kNone) continue;
    const auto [a, b] = sides.ends(s);
    ++degree[a];
    ++degree[b];
  }
  std::vector<std::uint32_t> first(nv + 1, 0);
  for (std::size_t v = 0; v < nv; ++v) first[v + 1] = first[v] + degree[v];
  std::vector<std::uint32_t> nbr(first[nv]);
  std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
  for (std::size_t s = 0; s < sides.size(); ++s) {
    if (slot[s] == kNone) continue;
    const auto [a, b] = sides.ends(s);
    nbr[fill[a]++] = b;
    nbr[fill[b]++] = a;
  }
  const auto neighbours = [&](std::uint32_t v) { return std::span<const std::uint32_t>(nbr.data() + first[v], degree[v]); };
  const auto model_side = [&](std::uint32_t a, std::uint32_t b) -> ModelSide& {
    const auto s = sides.find(a, b);
    if (!s || slot[*s] == kNone) throw InternalError("model-edge side missing from its map");
    return model[slot[*s]];
  };
  std::size_t graph_vertices = 0;
  for (std::size_t v = 0; v < nv; ++v) graph_vertices += degree[v] > 0 ? 1 : 0;

  // Points where a face touches others without an edge between them: a cone's tip
  // resting on a face or on a block's edge, two balls touching at their poles. The
  // face's facets run to the point, but none of their sides is a model edge, so no chain
  // ends there. The meshes of the faces must keep the point as one point of them all: a
  // cone's mesh always ends in its tip, and a face or an edge meshed past the tip had it
  // touching the inside of a triangle or a segment, where no tetrahedra can fill the
  // region around the point. Off every model edge, such a point is one where facets of
  // two faces meet; on an edge, one that a facet of a face without a triangle on the
  // edge's sides there reaches. It becomes a vertex: on an edge a corner, off them a
  // vertex of its own.
  //
  // Not so off the edges where the surfaces of the two faces touch along a line through
  // the point (a ring round a rod or a ball): there the facets meet wherever their
  // corners happen to fall on the line, at a few points that the segment counts of the
  // two solids choose, while the faces come as close all along it. A vertex there pins
  // both meshes to that one point of the line, and the region in the wedge between the
  // walls must be filled right down to it: the meshes lost the point or met in it twice,
  // a hair apart, and the wedge's tetrahedra there came out flat. Each mesh follows its
  // own surface along the line instead. (On an edge the point still splits it: the
  // meshes of the faces along the edge share its samples anyway.)
  std::vector<std::uint8_t> touched(nv, 0);
  {
    std::vector<std::uint32_t> first_face(nv, kNone);
    // (point, face) for every face with a facet at a point off the edges that two faces
    // reach.
    std::vector<std::pair<std::uint32_t, FaceId>> reaching;
    std::vector<FaceId> along;
    for (std::uint32_t t = 0; t < plc.triangles.size(); ++t) {
      const FaceId f = face_of[t];
      for (std::uint32_t v : plc.triangles[t]) {
        if (touched[v] != 0) continue;
        if (degree[v] == 0) {
          if (first_face[v] == kNone) {
            first_face[v] = f;
          } else if (first_face[v] != f) {
            reaching.emplace_back(v, first_face[v]);
            reaching.emplace_back(v, f);
          }
          continue;
        }
        // Any other number of model sides makes a corner anyway.
        if (degree[v] != 2) continue;
        along.clear();
        for (std::uint32_t m : neighbours(v)) {
          for (std::uint32_t u : sides.triangles(*sides.find(v, m))) along.push_back(face_of[u]);
        }
        if (std::find(along.begin(), along.end(), f) == along.end()) touched[v] = 1;
      }
    }
    std::sort(reaching.begin(), reaching.end());
    reaching.erase(std::unique(reaching.begin(), reaching.end()), reaching.end());
    for (std::size_t i = 0; i < reaching.size();) {
      const std::uint32_t v = reaching[i].first;
      std::size_t j = i;
      while (j < reaching.size() && reaching[j].first == v) ++j;
      // Two faces touching along a line; a third face there makes a vertex anyway.
      bool line = false;
      if (j - i == 2) {
        const auto& f = carriers[reaching[i].second];
        const auto& g = carriers[reaching[i + 1].second];
        line = f && g && touch_along_a_line(*f, *g, cx.point(v), cx.eps);
      }
      touched[v] = line ? 0 : 1;
      i = j;
    }
  }

  // A cone's apex on a chain, with a cone face along it (a cone's tip resting on the wall
  // of another cone it touches along a line, a cone cut through its axis): there the
  // chain passes the one point where the cone has no tangent plane, and turns by up to
  // the angle the faces along it close in. The mesh of a cone face always has a point at
  // its apex, while an edge sampled past it had a chord cutting the turn short: the cone's
  // mesh left the point off the edge's segments, or two points at the apex once a round
  // had sampled the edge there. The apex is a corner.
  const auto at_apex = [&](std::uint32_t v, const std::vector<FaceId>& faces) {
    return std::any_of(faces.begin(), faces.end(), [&](FaceId f) {
      const Surface::Cone* cone = carriers[f] ? carriers[f]->as<Surface::Cone>() : nullptr;
      return cone != nullptr && dist(cone->apex, cx.point(v)) <= cx.eps;
    });
  };
  std::vector<std::uint32_t> corner_set(plc.corners.begin(), plc.corners.end());
  std::sort(corner_set.begin(), corner_set.end());
  std::vector<std::uint8_t> is_corner(nv, 0);
  for (std::uint32_t v = 0; v < nv; ++v) {
    const auto nb = neighbours(v);
    if (nb.empty()) continue;
    bool corner = false;
    if (nb.size() != 2) {
      corner = true;
    } else {
      const ModelSide& s0 = model_side(v, nb[0]);
      const ModelSide& s1 = model_side(v, nb[1]);
      if (s0.faces != s1.faces || std::binary_search(corner_set.begin(), corner_set.end(), v) || touched[v] != 0 ||
          at_apex(v, s0.faces)) {
        corner = true;
      } else if (!std::all_of(s0.faces.begin(), s0.faces.end(), [&](FaceId f) { return carriers[f].has_value(); })) {
        // Along faces without a carrier only the polyline's own turn tells a corner.
        const V3 u = unit_or_same(sub(cx.point(v), cx.point(nb[0])));
        const V3 w = unit_or_same(sub(cx.point(nb[1]), cx.point(v)));
        corner = dot(u, w) < 0.707;
      }
    }
    is_corner[v] = corner ? 1 : 0;
  }

  // Chains.
  std::vector<std::vector<std::uint32_t>> chains;
  const auto walk = [&](std::uint32_t a, std::uint32_t b) {
    std::vector<std::uint32_t> chain{a};
    std::uint32_t prev = a;
    std::uint32_t cur = b;
    while (chain.size() <= graph_vertices + 2) {
      chain.push_back(cur);
      model_side(prev, cur).visited = true;
      if (cur == a || is_corner[cur]) break;
      const auto nb = neighbours(cur);
      const std::uint32_t next = nb[0] != prev ? nb[0] : nb[1];
      prev = cur;
      cur = next;
    }
    return chain;
  };
  for (std::uint32_t v = 0; v < nv; ++v) {
    if (!is_corner[v]) continue;
    for (std::uint32_t m : neighbours(v)) {
      if (!model_side(v, m).visited) chains.push_back(walk(v, m));
    }
  }
  for (std::uint32_t v = 0; v < nv; ++v) {
    for (std::uint32_t m : neighbours(v)) {
      if (model_side(v, m).visited) continue;
      auto chain = walk(v, m);
      if (chain.back() != v) chain.push_back(v);
      chains.push_back(std::move(chain));
    }
  }

  // One edge per chain, with a vertex at each end.
  const CurveContext curves(plc, cx.eps);
  std::vector<std::uint32_t> vertex_of(nv, kNone);
  std::vector<bool> inside_edge;
  const auto vertex_at = [&](std::uint32_t v) {
    if (vertex_of[v] == kNone) {
      vertex_of[v] = static_cast<std::uint32_t>(brep.vertices.size());
      brep.vertices.push_back(Vertex{{}, plc.vertices[v]});
    }
    return vertex_of[v];
  };
  // The faces a chain lies inside (its sides are inner sides there), ascending.
  const auto faces_within = [&](const std::vector<std::uint32_t>& chain) {
    std::vector<FaceId> within;
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      const auto s = sides.find(chain[i], chain[i + 1]);
      if (!s) continue;
      const SideFaces sf = classify_side(cx, *s, face_of);
      within.insert(within.end(), sf.inner.begin(), sf.inner.end());
    }
    std::sort(within.begin(), within.end());
    within.erase(std::unique(within.begin(), within.end()), within.end());
    return within;
  };
  std::vector<std::vector<FaceId>> edge_faces;
  for (const auto& chain : chains) {
    const ModelSide& s = model_side(chain[0], chain[1]);
    Edge e;
    e.points.reserve(chain.size());
    for (std::uint32_t v : chain) e.points.push_back(plc.vertices[v]);
    // The curve is recovered from every face the chain lies on: a sheet crossing a
    // cylinder bounds only the sheet's faces, while the cylinder's face runs on across
    // the chain, and the two planes of the sheet alone would leave it a polyline.
    std::vector<FaceId> on = faces_within(chain);
    if (!on.empty()) {
      on.insert(on.end(), s.faces.begin(), s.faces.end());
      std::sort(on.begin(), on.end());
      on.erase(std::unique(on.begin(), on.end()), on.end());
    }
    e.curve = recover_curve(curves, e.points, on.empty() ? std::span<const FaceId>(s.faces) : on, brep.faces);
    e.start = vertex_at(chain.front());
    e.end = vertex_at(chain.back());
    brep.edges.push_back(std::move(e));
    edge_faces.push_back(s.faces);
    inside_edge.push_back(s.inside);
  }

  // Loops, carriers and boundary co-edges, face by face.
  std::vector<std::vector<EdgeId>> boundary(brep.faces.size());
  for (EdgeId e = 0; e < brep.edges.size(); ++e) {
    if (inside_edge[e]) continue;
    for (FaceId f : edge_faces[e]) boundary[f].push_back(e);
  }
  brep.surfaces.reserve(brep.faces.size());
  for (FaceId f = 0; f < brep.faces.size(); ++f) {
    const auto loops = order_loops(boundary[f], brep.edges);
    std::vector<V3> loop_points;
    if (brep.faces[f].facets.empty() && !loops.empty()) {
      for (const auto& [e, forward] : loops.front()) {
        const auto& pts = brep.edges[e].points;
        if (forward) {
          loop_points.insert(loop_points.end(), pts.begin(), pts.end());
        } else {
          loop_points.insert(loop_points.end(), pts.rbegin(), pts.rend());
        }
      }
    }
    brep.faces[f].carrier = static_cast<std::uint32_t>(brep.surfaces.size());
    brep.surfaces.push_back(final_carrier(cx, brep.faces[f], f, loop_points));
    for (const auto& uses : loops) {
      Loop loop;
      for (const auto& [e, forward] : uses) {
        const auto c = static_cast<CoEdgeId>(brep.coedges.size());
        brep.coedges.push_back(CoEdge{e, f, forward});
        loop.coedges.push_back(c);
        brep.edges[e].coedges.push_back(c);
      }
      brep.faces[f].loops.push_back(std::move(loop));
    }
  }

  // Embedded co-edges: the faces an edge lies inside.
  for (EdgeId e = 0; e < brep.edges.size(); ++e) {
    std::vector<FaceId> within;
    if (inside_edge[e]) within = edge_faces[e];
    const std::vector<FaceId> inner = faces_within(chains[e]);
    within.insert(within.end(), inner.begin(), inner.end());
    std::sort(within.begin(), within.end());
    within.erase(std::unique(within.begin(), within.end()), within.end());
    for (FaceId f : within) {
      Edge& edge = brep.edges[e];
      const bool named = std::any_of(edge.coedges.begin(), edge.coedges.end(),
                                     [&](CoEdgeId c) { return brep.coedges[c].face == f; });
      if (named) continue;
      edge.coedges.push_back(static_cast<CoEdgeId>(brep.coedges.size()));
      brep.coedges.push_back(CoEdge{e, f, true});
    }
  }

  // The points where faces touch off every edge, whose vertices no chain made.
  for (std::uint32_t v = 0; v < nv; ++v) {
    if (touched[v] != 0 && degree[v] == 0) vertex_at(v);
  }

  // Each vertex's faces: those with a facet touching it.
  for (std::uint32_t t = 0; t < plc.triangles.size(); ++t) {
    for (std::uint32_t v : plc.triangles[t]) {
      const std::uint32_t id = vertex_of[v];
      if (id == kNone) continue;
      auto& fs = brep.vertices[id].faces;
      if (std::find(fs.begin(), fs.end(), face_of[t]) == fs.end()) fs.push_back(face_of[t]);
    }
  }
  for (Vertex& v : brep.vertices) std::sort(v.faces.begin(), v.faces.end());
}

}  // namespace tolvex::brep::build
