// Faces of different solids that a file writes twice, once for each solid they bound: an
// assembly written as fragments (each solid cut where another crosses it, the pieces
// sharing the faces between them) writes every solid on its own, so the face between two
// pieces comes twice, each time with its own surface and edges, the same numbers. Each
// copy tessellated for itself is triangulated alike only by luck: its loops are read the
// other way round and from another start, and a triangulation whose points lie on circles
// (a grid of interior points) chooses its diagonals by the order it meets them. Two
// facetings of one curved face differ by their sag, and the exact assembly keeps both,
// cutting one by the other into slivers that it cannot place in any sensible time. The
// copies are one face: tessellated once, each solid takes its triangles, facing the way
// its own copy's sense says.

#include <algorithm>
#include <map>
#include <utility>
#include <variant>
#include <vector>

#include "geom/nurbs/nurbs_surface.hpp"
#include "step/tessellate.hpp"

namespace tolvex::step {

namespace {

bool same_axes(const Axes& a, const Axes& b) { return a.origin == b.origin && a.x == b.x && a.y == b.y && a.z == b.z; }

// Whether two surfaces are written with the same numbers: the same points at the same
// parameters, so that one face's tessellation is the other's.
bool same_surface(const Surface& a, const Surface& b) {
  if (a.kind.index() != b.kind.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using K = std::decay_t<decltype(x)>;
        const K& y = std::get<K>(b.kind);
        if constexpr (std::is_same_v<K, Surface::Plane>) {
          return same_axes(x.axes, y.axes);
        } else if constexpr (std::is_same_v<K, Surface::Cylinder> || std::is_same_v<K, Surface::Sphere>) {
          return x.radius == y.radius && same_axes(x.axes, y.axes);
        } else if constexpr (std::is_same_v<K, Surface::Cone>) {
          return x.radius == y.radius && x.semi_angle == y.semi_angle && same_axes(x.axes, y.axes);
        } else if constexpr (std::is_same_v<K, Surface::Torus>) {
          return x.major == y.major && x.minor == y.minor && same_axes(x.axes, y.axes);
        } else {
          if (x.wrap != y.wrap || !x.surface || !y.surface) return false;
          if (x.surface == y.surface) return true;
          const geom::NurbsSurface& s = *x.surface;
          const geom::NurbsSurface& t = *y.surface;
          return s.degrees() == t.degrees() && s.counts() == t.counts() && s.knots() == t.knots() &&
                 s.controls() == t.controls() && s.weights() == t.weights();
        }
      },
      a.kind);
}

}  // namespace

std::vector<Twin> twin_faces(const Model& model, const Tess& tess, const std::vector<bool>& turned) {
  std::vector<Twin> out(model.faces.size());
  // Per edge, the first edge sampled at the same points (either way along): its twin in
  // every solid, or itself.
  // `edge_back[e]`: whether edge e runs against the order its twins are keyed in.
  std::map<std::vector<P3>, Index> first_edge;
  std::vector<Index> edge_as(model.edges.size());
  std::vector<bool> edge_back(model.edges.size(), false);
  for (Index e = 0; e < model.edges.size(); ++e) {
    std::vector<P3> pts = tess.samples.at(e).points;
    std::vector<P3> back(pts.rbegin(), pts.rend());
    if (back < pts) {
      pts = std::move(back);
      edge_back[e] = true;
    }
    edge_as[e] = first_edge.emplace(std::move(pts), e).first->second;
  }
  // The solid that first holds each face, whose placement puts it.
  std::vector<std::size_t> solid_of(model.faces.size(), model.solids.size());
  for (std::size_t s = 0; s < model.solids.size(); ++s) {
    for (const Index f : model.solids[s].faces) {
      if (solid_of.at(f) == model.solids.size()) solid_of[f] = s;
    }
  }
  // A face by its bounds: per bound, its edges' twins (sorted) or its vertex; the bounds
  // sorted. The first face met in solid order with those bounds stands for the others.
  // On a closed surface the same bounds part it into two pieces (a sphere's two halves
  // about its equator), and which one a face covers is told by the way its loops run
  // along each edge, read with the face's sense: a copy written for the solid on the
  // other side runs its loops the other way and faces the other way, so each edge keeps
  // its side; the other piece runs the edge the other way with the same sense.
  using BoundKey = std::pair<std::vector<std::pair<Index, bool>>, P3>;  // (edge, side), or a vertex
  using Key = std::vector<BoundKey>;
  std::map<Key, std::vector<Index>> by_bounds;
  for (const Solid& solid : model.solids) {
    for (const Index f : solid.faces) {
      Key key;
      // A face read with its loops turned covers the piece on their other side.
      const bool sense = model.faces[f].same_sense != turned.at(f);
      for (const Bound& b : model.faces[f].bounds) {
        BoundKey k;
        if (const auto* v = std::get_if<Bound::VertexLoop>(&b.kind)) {
          k.second = model.points.at(v->point);
        } else {
          for (const auto& [e, forward] : std::get<Bound::EdgeLoop>(b.kind).edges) {
            k.first.emplace_back(edge_as.at(e), (forward != edge_back.at(e)) == sense);
          }
          std::sort(k.first.begin(), k.first.end());
        }
        key.push_back(std::move(k));
      }
      std::sort(key.begin(), key.end());
      auto& faces = by_bounds[std::move(key)];
      if (std::find(faces.begin(), faces.end(), f) != faces.end()) continue;
      const Face& face = model.faces[f];
      for (const Index g : faces) {
        const Face& first = model.faces[g];
        if (model.solids[solid_of[g]].placement != model.solids[solid_of[f]].placement) continue;
        if (!same_surface(model.surfaces.at(first.surface), model.surfaces.at(face.surface))) continue;
        out[f] = Twin{g, first.same_sense != face.same_sense};
        break;
      }
      if (out[f].of == kNoTwin) faces.push_back(f);
    }
  }
  return out;
}

}  // namespace tolvex::step
