// The two finite-volume forms of a tetrahedral mesh. The dual is the median dual: the cell
// of a node is bounded, inside each tetrahedron at the node, by the quadrilaterals from
// the edge midpoints through the face centroids to the tetrahedron centroid; the pieces
// around one edge are merged into one ring face per zone sector, and the cells are split
// where zones meet, so that every cell lies in one zone.

#include "topo/foam.hpp"

#include <algorithm>
#include <cmath>

#include "geom/vec.hpp"
#include "platform/fmt.hpp"
#include "topo/ids_internal.hpp"

namespace tolvex::topo {

namespace vec = geom::vec;

namespace {

const Point& point_at(std::span<const Point> points, std::uint32_t i) {
  if (i >= points.size()) throw_internal(format("index out of range: point {} of {}", i, points.size()));
  return points[i];
}

template <class T>
const T& entry(std::span<const T> list, std::size_t i, const char* what) {
  if (i >= list.size()) throw_internal(format("index out of range: {} {} of {}", what, i, list.size()));
  return list[i];
}

// Each vertex adds a quarter of its position. For example, vertices at (0,0,0), (4,0,0), (0,4,0)
// and (0,0,4) give (1,1,1). Every vertex index is bounds-checked through point_at.
Point tet_centroid(std::span<const Point> points, const std::array<std::uint32_t, 4>& t) {
  Point c{0.0, 0.0, 0.0};
  for (const std::uint32_t v : t) c = vec::add(c, vec::scale(point_at(points, v), 0.25));
  return c;
}

// Averages the three vertices with weight one third each. The indices are bounds-checked the same
// way as in tet_centroid.
Point face_centroid(std::span<const Point> points, const std::array<std::uint32_t, 3>& f) {
  Point c{0.0, 0.0, 0.0};
  for (const std::uint32_t v : f) c = vec::add(c, vec::scale(point_at(points, v), 1.0 / 3.0));
  return c;
}

// Checks only list lengths: one zone per tetrahedron, one patch per face, and face_tets and
// face_edges as long as faces. The ids inside these lists are checked later, where they are read.
void check_inputs(const TetTopology& topology, std::span<const std::uint32_t> zones,
                  std::span<const std::uint32_t> patches) {
  if (zones.size() != topology.tets.size()) {
    throw_internal(format("index out of range: {} zones for {} tetrahedra", zones.size(), topology.tets.size()));
  }
  if (patches.size() != topology.faces.size()) {
    throw_internal(format("index out of range: {} patches for {} faces", patches.size(), topology.faces.size()));
  }
  if (topology.face_tets.size() != topology.faces.size() || topology.face_edges.size() != topology.faces.size()) {
    throw_internal("index out of range: face lists of the topology differ in length");
  }
}

// Appends a face between cells a and b, turned along d and then from the lower cell to the
// higher, so that it points out of its owner.
void append_internal(PolyMesh& mesh, std::span<const Point> points, std::vector<std::uint32_t> ring,
                     std::uint32_t a, std::uint32_t b, const Point& d) {
  // The area vector is taken first and the ring is reversed if it points against d, so the face
  // now points along d, out of a's cell into b's. If b is the lower cell, it becomes the owner, so
  // the ring is turned once more to point out of b. The size guard skips reversing rings too short
  // to have an orientation.
  const FaceGeometry g = face_geometry(points, ring);
  if (vec::dot(g.area, d) < 0.0 && ring.size() >= 2) std::reverse(ring.begin(), ring.end());
  if (b < a && ring.size() >= 2) std::reverse(ring.begin(), ring.end());
  mesh.faces.push_back(std::move(ring));
  mesh.owner.push_back(std::min(a, b));
  mesh.neighbour.push_back(std::max(a, b));
  mesh.patch.push_back(kNone);
}

}  // namespace

FaceGeometry face_geometry(std::span<const Point> points, std::span<const std::uint32_t> ring) {
  FaceGeometry g;
  const std::size_t n = ring.size();
  // An empty ring gives a zero centre and a zero area.
  if (n == 0) return g;
  if (n == 3) {
    const Point& a = point_at(points, ring[0]);
    const Point& b = point_at(points, ring[1]);
    const Point& c = point_at(points, ring[2]);
    const double third = 1.0 / 3.0;
    g.centre = vec::add(vec::add(vec::scale(a, third), vec::scale(b, third)), vec::scale(c, third));
    g.area = vec::scale(vec::cross(vec::sub(b, a), vec::sub(c, a)), 0.5);
    return g;
  }
  // Larger rings are fanned from the vertex average m. Rings of one or two points give fan
  // triangles of zero area, so they fall through to the vertex average at the end.
  const double inv_n = 1.0 / static_cast<double>(n);
  Point m{0.0, 0.0, 0.0};
  for (const std::uint32_t v : ring) m = vec::add(m, vec::scale(point_at(points, v), inv_n));
  Point weighted{0.0, 0.0, 0.0};
  double total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // Unchecked indexing is fine here because the loop above already ran every ring index through
    // point_at.
    const Point& p = points[ring[i]];
    const Point& q = points[ring[(i + 1) % n]];
    const Point t = vec::scale(vec::cross(vec::sub(p, m), vec::sub(q, m)), 0.5);
    const double a = vec::norm(t);
    g.area = vec::add(g.area, t);
    // Example: the unit square (0,0,0), (1,0,0), (1,1,0), (0,1,0) has m = (.5,.5,0). It makes four
    // fan triangles of area 0.25 each, so the area is (0,0,1) and the centre is (.5,.5,0).
    const Point c = vec::scale(vec::add(vec::add(m, p), q), 1.0 / 3.0);
    weighted = vec::add(weighted, vec::scale(c, a));
    total += a;
  }
  g.centre = total > 0.0 ? vec::scale(weighted, 1.0 / total) : m;
  return g;
}

std::uint32_t DualPoints::get(At at, std::uint32_t id) {
  // The kind goes in the high 32 bits and the id in the low bits, so one map holds all four kinds
  // without collisions.
  const std::uint64_t key = (std::uint64_t{static_cast<std::uint8_t>(at)} << 32) | id;
  // try_emplace inserts a placeholder 0 and reports whether the key is new. An existing key
  // returns its id at once, so each dual point is made only once.
  const auto [it, fresh] = ids_.try_emplace(key, 0);
  if (!fresh) return it->second;
  Point p{};
  try {
    switch (at) {
      case At::Node:
        p = point_at(mesh_points_, id);
        break;
      case At::Edge: {
        const auto& e = entry(std::span(topology_.edges), id, "edge");
        p = vec::add(vec::scale(point_at(mesh_points_, e[0]), 0.5), vec::scale(point_at(mesh_points_, e[1]), 0.5));
        break;
      }
      case At::Face:
        p = face_centroid(mesh_points_, entry(std::span(topology_.faces), id, "face"));
        break;
      case At::Tet:
        p = tet_centroid(mesh_points_, entry(std::span(topology_.tets), id, "tetrahedron"));
        break;
    }
  } catch (...) {
    // The placeholder is removed when the entity id is out of range, so a later request does not
    // return the stale 0.
    ids_.erase(it);
    throw;
  }
  // The id is taken only after the point is computed, so a failed request uses up no id. Ids
  // therefore run in order of first request.
  it->second = detail::next_id(points_.size(), "dual points");
  points_.push_back(p);
  return it->second;
}

PolyMesh PolyMesh::from_tets(std::span<const Point> points, const TetTopology& topology,
                             std::span<const std::uint32_t> zones, std::span<const std::uint32_t> patches) {
  check_inputs(topology, zones, patches);
  const std::size_t nt = topology.tets.size();
  std::vector<Point> centres(nt);
  // Centroids are computed before any face, and their vertex indices are checked here. The
  // orientation test below reads them by owner.
  for (std::size_t t = 0; t < nt; ++t) centres[t] = tet_centroid(points, topology.tets[t]);

  PolyMesh mesh;
  mesh.points.assign(points.begin(), points.end());
  mesh.cell_zone.assign(zones.begin(), zones.end());
  const std::size_t nf = topology.faces.size();
  mesh.faces.reserve(nf);
  mesh.owner.reserve(nf);
  mesh.neighbour.reserve(nf);
  mesh.patch.reserve(nf);
  for (std::size_t f = 0; f < nf; ++f) {
    const auto [t0, t1] = topology.face_tets[f];
    // A t0 of kNone also fails here, because kNone is at least nt.
    if (t0 >= nt || (t1 != kNone && t1 >= nt)) {
      throw_internal(format("index out of range: face {} has tetrahedra ({}, {}) of {}", f, t0, t1, nt));
    }
    // A boundary face's owner is its only tetrahedron. An internal face is owned by the lower of
    // its two tetrahedra.
    const std::uint32_t own = t1 == kNone ? t0 : std::min(t0, t1);
    const std::uint32_t nbr = t1 == kNone ? kNone : std::max(t0, t1);
    const auto [a, b, c] = topology.faces[f];
    const Point& pa = point_at(points, a);
    const Point& pb = point_at(points, b);
    const Point& pc = point_at(points, c);
    const Point s = vec::scale(vec::cross(vec::sub(pb, pa), vec::sub(pc, pa)), 0.5);
    const Point g = face_centroid(points, topology.faces[f]);
    // If the right-hand normal of a, b, c points back toward the owner's centroid, swapping b and
    // c turns the triangle to point out of the owner.
    if (vec::dot(s, vec::sub(g, centres[own])) < 0.0) {
      mesh.faces.push_back({a, c, b});
    } else {
      mesh.faces.push_back({a, b, c});
    }
    mesh.owner.push_back(own);
    mesh.neighbour.push_back(nbr);
    // The patch is read only for boundary faces. Internal faces get kNone, as validate requires.
    mesh.patch.push_back(nbr == kNone ? patches[f] : kNone);
  }
  return mesh;
}

PolyMesh PolyMesh::dual(std::span<const Point> points, const TetTopology& topology,
                        std::span<const std::uint32_t> zones, std::span<const std::uint32_t> patches) {
  check_inputs(topology, zones, patches);
  const std::size_t nt = topology.tets.size();
  const std::size_t nf = topology.faces.size();
  const std::size_t ne = topology.edges.size();
  PolyMesh mesh;

  // 1. Cells: one per node and zone meeting there, node by node, zones ascending.
  std::unordered_map<std::uint64_t, std::uint32_t, detail::EdgeHash> cell_ids;
  // The node goes in the high bits and the zone in the low bits.
  auto cell_key = [](std::uint32_t node, std::uint32_t zone) { return (std::uint64_t{node} << 32) | zone; };
  if (topology.node_tets.rows() < topology.n_nodes) throw_internal("index out of range: node rows of the topology");
  std::vector<std::uint32_t> node_zones;
  for (std::size_t n = 0; n < topology.n_nodes; ++n) {
    node_zones.clear();
    // The distinct zones of the tetrahedra at the node come out ascending after the sort and
    // unique, which gives the in-node cell numbering. A node with no tetrahedra gets no cell.
    for (const std::uint32_t t : topology.node_tets.row(n)) node_zones.push_back(entry(zones, t, "tetrahedron"));
    std::sort(node_zones.begin(), node_zones.end());
    node_zones.erase(std::unique(node_zones.begin(), node_zones.end()), node_zones.end());
    for (const std::uint32_t z : node_zones) {
      // The new id equals the position in cell_zone, so cell_zone is indexed by cell id.
      cell_ids.emplace(cell_key(static_cast<std::uint32_t>(n), z), detail::next_id(mesh.cell_zone.size(), "cells"));
      mesh.cell_zone.push_back(z);
    }
  }
  auto cell_of = [&](std::uint32_t node, std::uint32_t zone) {
    const auto it = cell_ids.find(cell_key(node, zone));
    // Thrown when asked for a node and zone pair that step 1 did not create, meaning no
    // tetrahedron of that zone touches the node.
    if (it == cell_ids.end()) throw_internal(format("no dual cell of node {} in zone {}", node, zone));
    return it->second;
  };

  auto tets_of = [&](std::size_t f) {
    const auto& ft = topology.face_tets[f];
    if (ft[0] >= nt || (ft[1] != kNone && ft[1] >= nt)) {
      throw_internal(format("index out of range: face {} has tetrahedra ({}, {}) of {}", f, ft[0], ft[1], nt));
    }
    return ft;
  };
  // A boundary face, or one between two zones: where a dual cell is cut.
  auto is_cut = [&](std::size_t f) {
    const auto [t0, t1] = tets_of(f);
    return t1 == kNone || zones[t0] != zones[t1];
  };

  // 2. The faces around each edge, ascending.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edge_face_pairs;
  // Each triangle has three edges, so this reserve is exact.
  edge_face_pairs.reserve(3 * nf);
  for (std::size_t f = 0; f < nf; ++f) {
    for (const std::uint32_t e : topology.face_edges[f]) edge_face_pairs.emplace_back(e, static_cast<std::uint32_t>(f));
  }
  const Csr edge_faces = Csr::from_pairs(ne, edge_face_pairs);
  // Assigning an empty vector frees the pair list once the Csr is built.
  edge_face_pairs = {};

  // dual_points keeps references to points and topology, so both must outlive it.
  DualPoints dual_points(points, topology);

  // 3. One ring per edge and zone sector. Per edge, each tetrahedron around it lists its
  // faces at the edge; the scratch lists live in per-tetrahedron slots that are reset
  // after the edge, so that no edge allocates.
  std::vector<std::uint32_t> slot_of(nt, kNone);
  std::vector<std::uint8_t> visited(nt, 0);
  std::vector<std::uint32_t> around;  // tetrahedra of the current edge, by slot
  std::vector<std::vector<std::uint32_t>> slot_faces;
  for (std::size_t e = 0; e < ne; ++e) {
    const auto eid = static_cast<std::uint32_t>(e);
    const auto fs = edge_faces.row(e);
    for (const std::uint32_t f : fs) {
      const auto ft = tets_of(f);
      for (const std::uint32_t t : ft) {
        if (t == kNone) continue;
        if (slot_of[t] == kNone) {
          slot_of[t] = static_cast<std::uint32_t>(around.size());
          around.push_back(t);
          // slot_faces only grows and its inner lists are cleared rather than freed, which keeps
          // later edges from allocating. Two faces of a tetrahedron meet at each of its edges, so
          // a slot normally lists two faces.
          if (slot_faces.size() < around.size()) slot_faces.emplace_back();
          slot_faces[slot_of[t]].clear();
        }
        slot_faces[slot_of[t]].push_back(f);
      }
    }
    // The cut faces around the edge bound its zone sectors, and each one starts a walk. An edge
    // with none lies inside one zone, so one closed walk from its first face covers it.
    std::vector<std::uint32_t> starts;
    for (const std::uint32_t f : fs) {
      if (is_cut(f)) starts.push_back(f);
    }
    const bool open = !starts.empty();
    if (!open && !fs.empty()) starts.push_back(fs[0]);
    const auto [a, b] = topology.edges[e];
    // d runs from a to b. append_internal orients each ring along it before choosing the owner.
    const Point d = vec::sub(point_at(points, b), point_at(points, a));
    for (const std::uint32_t start : starts) {
      // A walk starts into each unvisited tetrahedron beside the start face. At an interface this
      // gives one walk per side, each in that side's zone.
      for (const std::uint32_t first : topology.face_tets[start]) {
        if (first == kNone || visited[first]) continue;
        std::uint32_t t = first;
        const std::uint32_t z = zones[t];
        std::vector<std::uint32_t> ring;
        // An open sector's ring runs from the edge midpoint through the first face centroid.
        if (open) ring.push_back(dual_points.get(At::Edge, eid));
        ring.push_back(dual_points.get(At::Face, start));
        std::uint32_t current = start;
        while (true) {
          visited[t] = 1;
          ring.push_back(dual_points.get(At::Tet, t));
          std::uint32_t next = current;
          // The walk steps to the tetrahedron's other face at this edge. If none is listed, next
          // stays current.
          for (const std::uint32_t f : slot_faces[slot_of[t]]) {
            if (f != current) {
              next = f;
              break;
            }
          }
          // Example: an interior edge with five tetrahedra in one zone gives start face, T1, f1,
          // T2, f2, T3, f3, T4, f4, T5. That is ten points before the walk arrives back at the
          // start.
          if (next == start) break;  // the ring closed around the edge
          ring.push_back(dual_points.get(At::Face, next));
          // A cut face ends an open sector. For example, a boundary edge with three tetrahedra
          // gives midpoint, f0, T1, f1, T2, f2, T3, f3: eight points.
          if (is_cut(next)) break;
          const auto [n0, n1] = topology.face_tets[next];
          t = n0 != t ? n0 : n1;
          if (t == kNone || visited[t]) break;
          current = next;
        }
        // Every tetrahedron in the ring has zone z, so the face separates the cells of a and b in
        // that zone.
        append_internal(mesh, dual_points.points(), std::move(ring), cell_of(a, z), cell_of(b, z), d);
      }
    }
    // Only the tetrahedra this edge touched are reset, so the cost stays proportional to the
    // edge's tetrahedra.
    for (const std::uint32_t t : around) {
      slot_of[t] = kNone;
      visited[t] = 0;
    }
    around.clear();
  }

  // 4. Three quadrilaterals per boundary or interface triangle, one at each corner.
  for (std::size_t f = 0; f < nf; ++f) {
    if (!is_cut(f)) continue;
    const auto fid = static_cast<std::uint32_t>(f);
    const auto& s = topology.faces[f];
    const auto [t0, t1] = topology.face_tets[f];
    // d points from t0's centroid to the face centroid, that is, out of t0's side.
    const Point d = vec::sub(face_centroid(points, s), tet_centroid(points, topology.tets[t0]));
    // Searches the face's three listed edges for the one joining p and q. The call throws if no
    // listed edge matches.
    auto edge_between = [&](std::uint32_t p, std::uint32_t q) {
      for (const std::uint32_t e : topology.face_edges[f]) {
        const auto& ends = entry(std::span(topology.edges), e, "edge");
        if ((ends[0] == p && ends[1] == q) || (ends[0] == q && ends[1] == p)) return e;
      }
      throw_internal("edge of the face");
    };
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t n = s[k];
      const std::uint32_t next = s[(k + 1) % 3];
      const std::uint32_t prev = s[(k + 2) % 3];
      std::vector<std::uint32_t> quad;
      quad.reserve(4);
      // The corner quadrilateral is node, midpoint toward the next vertex, face centroid, midpoint
      // toward the previous vertex.
      quad.push_back(dual_points.get(At::Node, n));
      quad.push_back(dual_points.get(At::Edge, edge_between(n, next)));
      quad.push_back(dual_points.get(At::Face, fid));
      quad.push_back(dual_points.get(At::Edge, edge_between(n, prev)));
      const std::uint32_t c0 = cell_of(n, zones[t0]);
      if (t1 != kNone) {
        // At an interface, the quadrilateral separates the node's cells in the two zones, and
        // append_internal sets both its orientation and its owner.
        append_internal(mesh, dual_points.points(), std::move(quad), c0, cell_of(n, zones[t1]), d);
      } else {
        // A boundary quadrilateral is turned along d, out of the domain. Its only cell owns it,
        // and it takes the face's patch.
        if (vec::dot(face_geometry(dual_points.points(), quad).area, d) < 0.0) std::reverse(quad.begin(), quad.end());
        mesh.faces.push_back(std::move(quad));
        mesh.owner.push_back(c0);
        mesh.neighbour.push_back(kNone);
        mesh.patch.push_back(patches[f]);
      }
    }
  }

  // Moves the points out, leaving dual_points empty. The mesh holds only dual points, in order of
  // first request.
  mesh.points = dual_points.take();
  return mesh;
}

std::optional<std::string> PolyMesh::validate() const {
  const std::size_t nf = faces.size();
  // The list lengths are checked first, since every later check indexes owner, neighbour and patch
  // by face.
  if (owner.size() != nf || neighbour.size() != nf || patch.size() != nf) {
    return format("{} faces but {} owners, {} neighbours and {} patches", nf, owner.size(), neighbour.size(),
                  patch.size());
  }
  const std::size_t nc = cell_zone.size();
  std::vector<std::uint32_t> ring;
  for (std::size_t f = 0; f < nf; ++f) {
    if (faces[f].size() < 3) return format("face {} has {} points", f, faces[f].size());
    for (const std::uint32_t p : faces[f]) {
      if (p >= points.size()) return format("face {}: point {} of {}", f, p, points.size());
    }
    // The ring is copied into a reused buffer and sorted, so any point id that appears twice
    // becomes an adjacent pair.
    ring = faces[f];
    std::sort(ring.begin(), ring.end());
    if (std::adjacent_find(ring.begin(), ring.end()) != ring.end()) return format("face {} repeats a point", f);
    if (owner[f] >= nc) return format("face {}: owner {} of {} cells", f, owner[f], nc);
    // A boundary face must name a patch. An internal face needs an in-range neighbour above its
    // owner and no patch.
    if (neighbour[f] == kNone) {
      if (patch[f] == kNone) return format("boundary face {} in no patch", f);
    } else {
      if (neighbour[f] >= nc) return format("face {}: neighbour {} of {} cells", f, neighbour[f], nc);
      if (owner[f] >= neighbour[f]) return format("face {}: owner not below neighbour", f);
      if (patch[f] != kNone) return format("internal face {} in patch {}", f, patch[f]);
    }
  }
  // No message means every face passed every check.
  return std::nullopt;
}

}  // namespace tolvex::topo
