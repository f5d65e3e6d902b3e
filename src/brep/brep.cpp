/*
 * Checks a built Brep against the tagged complex it came from and returns a message naming the
 * first broken invariant, or none. The passes run in a fixed order: carrier count and numbering,
 * then triangle ownership, then the co-edge to edge back-references, then edge ends and curve face
 * ids, then loop closure, embedded co-edge direction and vertex face lists. Co-edge edge ids are
 * bounded in their own pass before the loop pass indexes edges through them.
 */
#include "brep/brep.hpp"

#include <algorithm>
#include <cstddef>

#include "geom/scene/plc.hpp"
#include "platform/fmt.hpp"

namespace tolvex::brep {

namespace {

// True when each element is strictly below the next, so the vector is ascending with no repeats;
// empty and single-element vectors pass. For example, {1, 3, 3} fails at the pair (3, 3).
bool ascending_unique(const std::vector<std::uint32_t>& v) {
  return std::adjacent_find(v.begin(), v.end(), [](std::uint32_t a, std::uint32_t b) { return a >= b; }) == v.end();
}

}  // namespace

std::optional<std::string> validate(const Brep& brep, const geom::TaggedPlc& plc) {
  const std::size_t nf = brep.faces.size();
  const std::size_t ne = brep.edges.size();
  const std::size_t nc = brep.coedges.size();
  const std::size_t nv = brep.vertices.size();
  if (brep.surfaces.size() != nf) return format("{} carriers for {} faces", brep.surfaces.size(), nf);

  // Maps each triangle to the face that claims it. kNone means unclaimed, so a second claim is
  // caught as an overlap here, and any triangle still kNone afterwards belongs to no face.
  std::vector<std::uint32_t> owner_face(plc.triangles.size(), kNone);
  for (std::size_t f = 0; f < nf; ++f) {
    const Face& face = brep.faces[f];
    if (face.carrier != f) return format("face {} has carrier {}", f, face.carrier);
    if (!ascending_unique(face.facets)) return format("face {} lists its facets out of order", f);
    for (std::uint32_t t : face.facets) {
      // The bound is checked before owner_face is indexed.
      if (t >= owner_face.size()) return format("face {} names missing triangle {}", f, t);
      if (owner_face[t] != kNone) return format("triangle {} lies in faces {} and {}", t, owner_face[t], f);
      owner_face[t] = static_cast<std::uint32_t>(f);
    }
  }
  for (std::size_t t = 0; t < owner_face.size(); ++t) {
    if (owner_face[t] == kNone) return format("triangle {} lies in no face", t);
  }

  // Records the face whose loop lists each co-edge. This catches a co-edge that appears in two
  // loops, and later marks the co-edges that lie in no loop as embedded.
  std::vector<std::uint32_t> in_loop(nc, kNone);
  for (std::size_t c = 0; c < nc; ++c) {
    const CoEdge& ce = brep.coedges[c];
    if (ce.edge >= ne) return format("co-edge {} names missing edge {}", c, ce.edge);
    if (ce.face >= nf) return format("co-edge {} names missing face {}", c, ce.face);
    const auto& listed = brep.edges[ce.edge].coedges;
    // binary_search assumes the edge's list is ascending, which the edge pass below demands.
    // Together with the check after that pass, this makes the edge and co-edge references agree
    // both ways.
    if (!std::binary_search(listed.begin(), listed.end(), static_cast<CoEdgeId>(c))) {
      return format("co-edge {} is not listed by its edge {}", c, ce.edge);
    }
  }
  for (std::size_t e = 0; e < ne; ++e) {
    const Edge& edge = brep.edges[e];
    if (edge.points.size() < 2) return format("edge {} has {} points", e, edge.points.size());
    if (edge.start >= nv || edge.end >= nv) return format("edge {} ends at a missing vertex", e);
    // The vertex positions must equal the polyline's end points exactly, with no tolerance.
    if (brep.vertices[edge.start].point != edge.points.front()) return format("edge {} does not start at its vertex", e);
    if (brep.vertices[edge.end].point != edge.points.back()) return format("edge {} does not end at its vertex", e);
    if (!ascending_unique(edge.coedges)) return format("edge {} lists its co-edges out of order", e);
    for (CoEdgeId c : edge.coedges) {
      if (c >= nc || brep.coedges[c].edge != e) return format("edge {} lists co-edge {} of another edge", e, c);
    }
    if (const auto* x = edge.curve.as<Curve::Intersection>(); x != nullptr && (x->face_a >= nf || x->face_b >= nf)) {
      return format("edge {} meets a missing face", e);
    }
  }

  for (std::size_t f = 0; f < nf; ++f) {
    for (std::size_t l = 0; l < brep.faces[f].loops.size(); ++l) {
      const auto& cs = brep.faces[f].loops[l].coedges;
      if (cs.empty()) return format("face {} loop {} is empty", f, l);
      for (std::size_t k = 0; k < cs.size(); ++k) {
        const CoEdgeId c = cs[k];
        if (c >= nc || brep.coedges[c].face != f) return format("face {} loop {} lists co-edge {} of another face", f, l, c);
        if (in_loop[c] != kNone) return format("co-edge {} lies in two loops", c);
        in_loop[c] = static_cast<std::uint32_t>(f);
        const CoEdge& a = brep.coedges[c];
        // The index wraps, so the last co-edge is compared with the first and the loop must close.
        // A one-co-edge loop over a closed edge passes because its start and end vertex are the
        // same.
        const CoEdge& b = brep.coedges[cs[(k + 1) % cs.size()]];
        const Edge& ea = brep.edges[a.edge];
        const Edge& eb = brep.edges[b.edge];
        // head is the vertex where co-edge a stops walking, and tail is where the next co-edge b
        // starts walking.
        const VertexId head = a.forward ? ea.end : ea.start;
        const VertexId tail = b.forward ? eb.start : eb.end;
        if (head != tail) return format("face {} loop {} breaks after co-edge {}", f, l, c);
      }
    }
  }
  for (std::size_t c = 0; c < nc; ++c) {
    // Co-edges that appear in no loop are the embedded uses.
    if (in_loop[c] == kNone && !brep.coedges[c].forward) return format("embedded co-edge {} runs backward", c);
  }

  for (std::size_t v = 0; v < nv; ++v) {
    const auto& fs = brep.vertices[v].faces;
    if (!ascending_unique(fs)) return format("vertex {} lists its faces out of order", v);
    // Because fs is already known to be ascending, bounding its last id bounds every id in it.
    if (!fs.empty() && fs.back() >= nf) return format("vertex {} names a missing face", v);
  }
  return std::nullopt;
}

}  // namespace tolvex::brep
