/*
 * Builds and maintains the state that the boundary rounds carry from one round to the next. make
 * samples every model edge, respaces the samples and aligns tangent edges, then fills the
 * incidence lists; it sets up periodic classes and, only when no periodic pair is given, composite
 * faces, clearing the samples of edges inside composites. The other methods adjust that state
 * between rounds: they count sample requests per face, respace and resync samples, and widen a
 * face list to originals and representatives. validate checks the cross-list invariants that these
 * steps keep.
 */
#include "tet/surface/rounds.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "brep/model.hpp"
#include "geom/index/hash_grid.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "tet/params.hpp"
#include "tet/sizing/tree.hpp"
#include "tet/surface/sampling.hpp"

namespace tolvex::tet::surface {

std::size_t SegmentKeyHash::operator()(const SegmentKey& k) const noexcept {
  geom::CellKey<6> words;
  // The six coordinate bit patterns become signed words only to reuse the grid's cell-key hash;
  // the conversion keeps every bit, so distinct keys stay distinct.
  std::transform(k.begin(), k.end(), words.begin(), [](std::uint64_t w) { return static_cast<std::int64_t>(w); });
  return geom::CellKeyHash{}(words);
}

namespace {

// The largest side of the bounding box of the model's points, at least the smallest normal
// double (a model of any size keeps its own scale); NaN coordinates are ignored.
double model_extent(const brep::Model& model) {
  return geom::vec::longest_side(model.plc.vertices, std::numeric_limits<double>::min());
}

}  // namespace

Rounds::Rounds(const brep::Model& m, const DomainTree& t, const MeshParams& p)
    : classes(Classes::none(m.brep.edges.size(), m.brep.faces.size())),
      composites(Composites::none(m.brep.faces.size(), m.brep.edges.size())),
      model(m),
      tree(t),
      params(p) {}

Rounds Rounds::make(const brep::Model& model, const DomainTree& tree, const MeshParams& params) {
  const brep::Brep& brep = model.brep;
  const std::size_t n_faces = brep.faces.size();
  const std::size_t n_edges = brep.edges.size();
  Rounds r(model, tree, params);
  r.extent = model_extent(model);
  const double h_floor = params.h_floor(r.extent);
  // Zero and negative gradings also fall back to 0.5, since only a value above zero passes the
  // test.
  const double grading = params.grading > 0.0 ? params.grading : 0.5;  // NaN too
  const PairCounts pairs = edge_pair_counts(brep);

  r.curves.reserve(n_edges);
  for (const brep::Edge& e : brep.edges) r.curves.push_back(curve::PolylineCurve::make(e.points));

  const EdgeSampler sampler{brep, r.curves, tree, params, pairs, grading, h_floor, r.extent};
  r.samples = parallel_map(n_edges, [&](std::size_t e) { return sampler.sample_edge(e); });
  // tol is set only once the extent is known; an extent of 2.0 gives 2e-9, the gap that
  // clean_samples and validate both enforce.
  r.tol = r.extent * 1e-9;
  for (std::size_t e = 0; e < n_edges; ++e) {
    // Edges without a curve are not cleaned here; validate requires their sample lists to be
    // empty.
    if (r.curves[e]) clean_samples(r.samples[e], r.curves[e]->length(), r.tol);
  }
  match_tangent_edges(brep, r.curves, r.samples, r.tol);

  r.face_coedges.resize(n_faces);
  r.face_edges.resize(n_faces);
  r.edge_faces.resize(n_edges);
  // One pass over the co-edges fills all three incidence lists in co-edge id order, so
  // face_coedges comes out ascending and face_edges stays index-aligned with it. face_edges is
  // indexed unchecked because the checked push into face_coedges has already vetted co.face.
  for (std::size_t ce = 0; ce < brep.coedges.size(); ++ce) {
    const brep::CoEdge& co = brep.coedges[ce];
    checked(r.face_coedges, co.face).push_back(static_cast<std::uint32_t>(ce));
    r.face_edges[co.face].push_back(co.edge);
    checked(r.edge_faces, co.edge).push_back(co.face);
  }

  r.classes = Classes::make(params.periodic, r.face_edges, r.curves, brep, r.extent);
  r.sync_classes();
  // Periodic copies are made face by face from their originals, which joining faces
  // into composites would break.
  if (params.periodic.empty()) {
    r.composites = Composites::make(
        model,
        [&](std::size_t f) {
          const auto id = static_cast<std::uint32_t>(f);
          // The predicate marks faces that have a per-face maxh or tolerance entry in the
          // parameters; the second callback gives Composites the floored sizing field at a point.
          return lookup(params.maxh_faces, id).has_value() || lookup(params.tol_faces, id).has_value();
        },
        [&](const Point& p) { return tree.floored_size_at(p); });
    for (std::size_t e = 0; e < n_edges; ++e) {
      // Edges inside a composite lose their samples, as validate requires.
      if (r.composites.inner[e]) r.samples[e].clear();
    }
  }

  r.face_vertices.resize(n_faces);
  for (std::size_t v = 0; v < brep.vertices.size(); ++v) {
    // Vertices are visited in ascending id, so each face's list comes out ascending.
    for (const brep::FaceId f : brep.vertices[v].faces) checked(r.face_vertices, f).push_back(static_cast<std::uint32_t>(v));
  }

  // Only representatives are meshed; the other members of a composite have no triangles
  // of their own until the rounds hand them their share.
  r.meshes.resize(n_faces);
  for (std::size_t f = 0; f < n_faces; ++f) {
    // Non-representative faces start with an empty mesh, so validate's rule holds from the start;
    // representatives keep none until they are meshed.
    if (r.composites.rep[f] != f) r.meshes[f].emplace();
  }
  r.inside.resize(n_faces);
  r.asks.assign(n_faces, 0);
  r.on_facets.assign(n_faces, false);
  return r;
}

void Rounds::sync_classes() {
  // Without any edge class there is nothing to make correspond, so the samples are left untouched.
  if (!classes.any_edge_class()) return;
  // Samples changed by the sync are cleaned with the same tol, keeping the spacing that validate
  // checks.
  classes.sync(samples, curves, [&](std::vector<double>& s, double length) { clean_samples(s, length, tol); });
}

void Rounds::with_originals(std::vector<std::size_t>& faces) const {
  // The originals of copies are looked at in turn, so that a copy of a copy brings its
  // first original too; each face joins once, which also ends a cycle of copies.
  std::vector<bool> listed(model.brep.faces.size());
  // Faces already in the list are marked first, so an original that was requested directly is not
  // appended a second time.
  for (const std::size_t f : faces) checked(listed, f) = true;
  // The loop indexes rather than iterates because push_back may grow the list while it is walked,
  // and appended originals are examined too. For example, if face 5 copies 3 and 3 copies 1,
  // starting from {5} appends 3 and then 1.
  for (std::size_t i = 0; i < faces.size(); ++i) {
    if (const auto& copy = checked(classes.faces, faces[i]); copy && !checked(listed, copy->original)) {
      listed[copy->original] = true;
      faces.push_back(copy->original);
    }
  }
  // Mapping to representatives can produce duplicates, such as two members of one composite; the
  // sort and unique remove them.
  for (std::size_t& f : faces) f = checked(composites.rep, f);
  std::sort(faces.begin(), faces.end());
  faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
}

std::vector<std::uint32_t> Rounds::note_asks(std::span<const std::uint32_t> faces) {
  std::vector<std::uint32_t> switched;
  const brep::Brep& brep = model.brep;
  for (const std::uint32_t f : faces) {
    std::uint32_t& n = checked(asks, f);
    // The count saturates, so with kChartAsks = 3 it runs 1, 2, 3, 3. The switch fires on the
    // third request, and on_facets keeps later requests from switching the face again.
    n = std::min(n + 1, kChartAsks);
    // Revolved, NURBS and discrete faces are meshed on their facets from the start.
    const auto tag = checked(brep.surfaces, checked(brep.faces, f).carrier).tag();
    const bool charted = tag != brep::Surface::kRevolution && tag != brep::Surface::kNurbs && tag != brep::Surface::kDiscrete;
    if (n == kChartAsks && charted && !on_facets[f]) {
      on_facets[f] = true;
      switched.push_back(f);
    }
  }
  // Faces may arrive in any order; sorting makes the returned list ascending.
  std::sort(switched.begin(), switched.end());
  return switched;
}

void Rounds::respace(std::span<const std::size_t> edges) {
  for (const std::size_t e : edges) {
    std::vector<double>& s = checked(samples, e);
    if (const auto& c = checked(curves, e)) clean_samples(s, c->length(), tol);
  }
}

std::optional<std::string> Rounds::validate() const {
  const std::size_t n_faces = model.brep.faces.size();
  const std::size_t n_edges = model.brep.edges.size();
  // Lengths are checked first because the later loops index these lists unchecked.
  for (const auto& [name, size] : {std::pair<const char*, std::size_t>{"curves", curves.size()},
                                   {"samples", samples.size()},
                                   {"edge_faces", edge_faces.size()}}) {
    if (size != n_edges) return format("{} has {} entries for {} edges", name, size, n_edges);
  }
  for (const auto& [name, size] : {std::pair<const char*, std::size_t>{"face_coedges", face_coedges.size()},
                                   {"face_edges", face_edges.size()},
                                   {"face_vertices", face_vertices.size()},
                                   {"meshes", meshes.size()},
                                   {"inside", inside.size()},
                                   {"asks", asks.size()},
                                   {"on_facets", on_facets.size()}}) {
    if (size != n_faces) return format("{} has {} entries for {} faces", name, size, n_faces);
  }
  for (std::size_t f = 0; f < n_faces; ++f) {
    if (face_edges[f].size() != face_coedges[f].size()) {
      return format("face {} has {} co-edges but {} edges", f, face_coedges[f].size(), face_edges[f].size());
    }
  }
  if (auto broken = classes.validate(n_edges, n_faces)) return broken;
  if (auto broken = composites.validate(n_faces, n_edges)) return broken;
  for (std::size_t e = 0; e < n_edges; ++e) {
    const auto& s = samples[e];
    if (composites.inner[e] && !s.empty()) return format("edge {} lies inside a composite but has samples", e);
    if (!curves[e]) {
      if (!s.empty()) return format("edge {} has samples but no curve", e);
      continue;
    }
    double prev = 0.0;
    for (const double v : s) {
      // The negated test also flags a NaN sample, which fails every comparison. With tol 1e-9,
      // samples 0.5 and 0.5 report the second one.
      if (!(v - prev > tol)) return format("sample {} of edge {} lies within {} of its predecessor", v, e, tol);
      prev = v;
    }
    // The last sample must also stay more than tol below the curve's length, matching what
    // clean_samples leaves.
    if (!s.empty() && !(curves[e]->length() - s.back() > tol)) {
      return format("sample {} of edge {} lies within {} of its end", s.back(), e, tol);
    }
  }
  for (std::size_t f = 0; f < n_faces; ++f) {
    // A non-representative face must hold a mesh with no kept points and no triangles; every
    // existing mesh, the empty ones included, is then validated itself.
    if (composites.rep[f] != f && (!meshes[f] || !meshes[f]->kept.empty() || !meshes[f]->tris.empty())) {
      return format("face {} is meshed with face {} but does not hold an empty mesh", f, composites.rep[f]);
    }
    if (!meshes[f]) continue;
    if (auto broken = meshes[f]->validate()) return format("mesh of face {}: {}", f, *broken);
  }
  return std::nullopt;
}

}  // namespace tolvex::tet::surface
