#include "tet/sizing/domain.hpp"

#include "tet/sizing/domain_internal.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "brep/index.hpp"
#include "brep/model.hpp"
#include "brep/surface.hpp"
#include "geom/index/discrete.hpp"
#include "geom/scene/plc.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/memory.hpp"
#include "platform/parallel.hpp"
#include "tet/curve/curve.hpp"
#include "tet/params.hpp"
#include "tet/sizing/budget.hpp"
#include "tet/sizing/edge_sizes.hpp"
#include "tet/sizing/region.hpp"

namespace tolvex::tet {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kLargest = std::numeric_limits<double>::max();
// The share of a thin layer's width that the chords of its curved walls may sag: half,
// so that the chords of two walls bent towards each other meet at most in the middle;
// also the share of their sag below which a layer's width asks for it. What the sag
// costs the layer's volume is left to the thin-wall check to report, with the size that
// keeps it.
constexpr double kLayerSag = 0.5;

// The share of what the field takes at a vertex below which the chord of a cone's
// curvature there asks for a size of its own (see cone_vertex_size_points).
constexpr double kNarrowEnd = 0.5;

// The widening of every search cut-off derived from a bound.
double widened(double bound) { return bound * 1.000000001 + 1e-300; }

double distance(const Point& a, const Point& b) { return geom::vec::norm(geom::vec::sub(a, b)); }

struct Box {
  Point min{kLargest, kLargest, kLargest};
  Point max{-kLargest, -kLargest, -kLargest};
  double extent() const {
    return std::fmax(std::fmax(std::fmax(max[0] - min[0], 0.0), max[1] - min[1]), max[2] - min[2]);
  }
};

Box box_of(const geom::TaggedPlc& plc) {
  Box b;
  for (const auto& v : plc.vertices) {
    for (int d = 0; d < 3; ++d) {
      b.min[d] = std::fmin(b.min[d], v[d]);
      b.max[d] = std::fmax(b.max[d], v[d]);
    }
  }
  return b;
}

// A region's size: its first listed size, or g when it has none or is no region.
double size_of_region(const MeshParams& params, double g, std::uint32_t r) {
  return r == 0 ? g : lookup(params.maxh_regions, r).value_or(g);
}

}  // namespace

namespace detail {

FacetSizes facet_sizes(const geom::TaggedPlc& plc, const MeshParams& params, double g,
                       std::span<const double> targets, std::span<const double> tolerances) {
  const double maxh = params.global_size();
  // Carriers of the curved kinds, once per surface kind: their curvature limits the size.
  std::vector<std::optional<brep::Surface>> carriers(plc.surface_kinds.size());
  for (std::size_t s = 0; s < carriers.size(); ++s) {
    const auto& kind = plc.surface_kinds[s];
    if (!kind.is_flat() && kind.tag() != geom::SurfaceKind::kDiscrete) {
      carriers[s] = brep::Surface::from_kind(kind, {});
    }
  }
  auto region_size = [&](std::uint32_t r) { return size_of_region(params, g, r); };
  // Flatness and the stand-in radius are lengths of the model: taken relative to its extent,
  // a model meshes alike at every scale.
  const double extent = box_of(plc).extent();

  struct Pair {
    double graded = kInf;
    double direct = kInf;
  };
  const auto per_facet = parallel_map(plc.triangles.size(), [&](std::size_t i) {
    const std::uint32_t s = checked(plc.surfaces, i);
    const auto& kind = checked(plc.surface_kinds, s);
    double b = g;
    if (const auto sheet = lookup(params.maxh_sheets, checked(plc.tags, i))) {
      b = std::fmin(*sheet, g);
    } else if (const auto solid = lookup(params.maxh_solids, checked(plc.surface_solids, s))) {
      b = std::fmin(*solid, g);
    } else {
      for (const std::uint32_t r : checked(plc.regions, i)) {
        if (r != 0) b = std::fmin(b, region_size(r));
      }
    }
    const double limited =
        std::fmin(std::fmin(std::fmin(b, i < targets.size() ? targets[i] : kInf), maxh), params.maxh_surf);

    const auto& tri = plc.triangles[i];
    const Point& p0 = checked(plc.vertices, tri[0]);
    const Point& p1 = checked(plc.vertices, tri[1]);
    const Point& p2 = checked(plc.vertices, tri[2]);
    const Point centroid = geom::vec::centroid(p0, p1, p2);
    double radius = kInf;
    bool discrete = false;
    if (const auto* d = kind.as<geom::SurfaceKind::Discrete>()) {
      discrete = true;
      if (d->surface && !d->surface->triangles().empty()) {
        radius = checked(d->surface->radii(), d->surface->closest_facet(centroid).facet);
      }
    } else if (carriers[s]) {
      if (const auto k = carriers[s]->principal_curvatures(centroid)) {
        radius = k->first * extent <= 1e-12 ? kInf : 1.0 / k->first;
      } else {
        radius = 1e-12 * extent;
      }
    }
    const double tau = i < tolerances.size() ? tolerances[i] : params.tol_surf;
    // The chord whose sagitta on a circle of this radius is tau times the radius.
    double curvature = std::sqrt(8 * tau) * radius;
    if (discrete) curvature = std::fmax(curvature, 0.25 * b);
    return Pair{std::fmin(limited, curvature), limited < g ? limited : kInf};
  });
  FacetSizes out;
  out.graded.reserve(per_facet.size());
  out.direct.reserve(per_facet.size());
  for (const Pair& p : per_facet) {
    out.graded.push_back(p.graded);
    out.direct.push_back(p.direct);
  }
  return out;
}

// A spacing below the octree's finest cell edge cannot be told apart by the tree and
// would ask for unbounded work as the size tends to 0, so the spacing (not the size) is
// raised to that edge.
void edge_size_points(const std::vector<Point>& polyline, double g, double finest, std::vector<SizePoint>& out) {
  if (polyline.empty()) return;
  const double spacing = g >= 0.0 && g < finest ? finest : g;
  for (std::size_t k = 0; k + 1 < polyline.size(); ++k) {
    const Point& a = polyline[k];
    const Point& b = polyline[k + 1];
    // NaN and negative quotients count as 0 segments, then as 1; a zero spacing is left
    // only when the model has no extent, with nothing to space.
    const double q = spacing == 0.0 ? 0.0 : distance(a, b) / spacing;
    const auto n = std::max<std::uint64_t>(saturating_cast<std::uint64_t>(std::ceil(q)), 1);
    for (std::uint64_t j = 0; j < n; ++j) {
      const double t = static_cast<double>(j) / static_cast<double>(n);
      out.push_back({{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])}, g});
    }
  }
  out.push_back({polyline.back(), g});
}

}  // namespace detail

namespace detail {

std::optional<double> edge_size(const MeshParams& params, std::uint32_t edge, double g) {
  const auto own = lookup(params.maxh_edges, edge);
  if (params.maxh_edge > 0.0 && params.maxh_edge < g) return own ? std::fmin(*own, params.maxh_edge) : params.maxh_edge;
  return own;
}

FaceTargets face_targets(const brep::Model& model, const MeshParams& params, std::vector<ThinLayer>* layers) {
  const std::size_t n = model.plc.triangles.size();
  FaceTargets out{std::vector<double>(n, kInf), std::vector<double>(n, params.tol_surf)};
  const double maxh = params.global_size();
  for (std::size_t k = 0; k < model.brep.faces.size(); ++k) {
    const auto id = static_cast<std::uint32_t>(k);
    const double s = std::fmin(std::fmin(lookup(params.maxh_faces, id).value_or(kInf), maxh), params.maxh_surf);
    const double tau = lookup(params.tol_faces, id).value_or(params.tol_surf);
    for (const std::uint32_t f : model.brep.faces[k].facets) {
      if (f >= n) throw InternalError(format("face {} names facet {} beyond the {} triangles", k, f, n));
      out.targets[f] = std::fmin(out.targets[f], s);
      out.tolerances[f] = std::fmin(out.tolerances[f], tau);
    }
  }
  thin_layer_tolerances(model, out.targets, global_size_or_default(params, box_of(model.plc).extent()),
                        out.tolerances, layers);
  return out;
}

void thin_layer_tolerances(const brep::Model& model, std::span<const double> targets, double g,
                           std::vector<double>& tolerances, std::vector<ThinLayer>* layers) {
  const auto& plc = model.plc;
  const std::size_t n = plc.triangles.size();
  constexpr std::uint32_t kNoFace = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> face_of(n, kNoFace);
  for (std::size_t k = 0; k < model.brep.faces.size(); ++k) {
    for (const std::uint32_t f : model.brep.faces[k].facets) {
      if (f < n) face_of[f] = static_cast<std::uint32_t>(k);
    }
  }
  std::vector<std::optional<brep::Surface>> carriers(plc.surface_kinds.size());
  bool any = false;
  for (std::size_t s = 0; s < carriers.size(); ++s) {
    const auto& kind = plc.surface_kinds[s];
    if (!kind.is_flat() && kind.tag() != geom::SurfaceKind::kDiscrete) {
      carriers[s] = brep::Surface::from_kind(kind, {});
      any = true;
    }
  }
  if (!any) return;
  const double extent = box_of(plc).extent();
  const auto index = model.index();
  using geom::vec::cross;
  using geom::vec::dot;
  using geom::vec::scale;
  using geom::vec::sub;
  // Twice the triangle's area along its normal.
  const auto doubled_normal = [&](std::size_t t) {
    const auto& tri = plc.triangles[t];
    const Point& a = plc.vertices[tri[0]];
    return cross(sub(plc.vertices[tri[1]], a), sub(plc.vertices[tri[2]], a));
  };
  const auto unit_normal = [&](std::size_t t) {
    const Point n = doubled_normal(t);
    const double len = geom::vec::norm(n);
    return len > 0.0 ? scale(n, 1.0 / len) : Point{0.0, 0.0, 0.0};
  };
  // Two walls of a layer thinner than the sag of their chords cross once both are cut
  // into chords. Where the layer is wider than half that sag, a chord runs past the other
  // wall only over a stretch about its middle, which the splits of the surface rounds
  // take away; far thinner, the crossing runs along most of each chord and no split or
  // flip mends it: there the chords of each wall must sag by no more than a share of the
  // layer's width. A wall is a curved facet; the layer's width at it is how far its normal
  // runs from its centroid to the first facet of another face. The sag is the one of the
  // longest chord the facet gets: the one of its tolerance, or of its size where that is
  // shorter, since a wall cut finer than its tolerance asks sags that much less.
  struct Across {
    std::uint32_t face = kNoFace;
    double width = kInf;
    double radius = kInf;
  };
  const auto across = parallel_map(n, [&](std::size_t i) -> Across {
    const double tau = tolerances[i];
    const std::uint32_t s = checked(plc.surfaces, i);
    const std::uint32_t own = face_of[i];
    if (!(tau > 0.0) || own == kNoFace || !checked(carriers, s)) return {};
    const auto& tri = plc.triangles[i];
    const Point& p0 = checked(plc.vertices, tri[0]);
    const Point& p1 = checked(plc.vertices, tri[1]);
    const Point& p2 = checked(plc.vertices, tri[2]);
    const Point centroid = geom::vec::centroid(p0, p1, p2);
    const auto k = carriers[s]->principal_curvatures(centroid);
    if (!k || !(k->first * extent > 1e-12)) return {};
    const double radius = 1.0 / k->first;
    const Point normal = unit_normal(i);
    const double chord = std::fmin(std::fmin(i < targets.size() ? targets[i] : kInf, g), std::sqrt(8 * tau) * radius);
    const double reach = kLayerSag * chord * chord / (8 * radius);
    if (!(reach > 0.0) || !std::isfinite(reach) || dot(normal, normal) == 0.0) return {};
    const auto other = [&](std::uint32_t u) { return face_of[u] != own && face_of[u] != kNoFace; };
    Across out;
    for (const double side : {1.0, -1.0}) {
      const auto hit = index->first_along(centroid, scale(normal, side), reach, other);
      if (hit && hit->value > 1e-9 * extent && hit->value < out.width) out = {face_of[hit->facet], hit->value, radius};
    }
    return out;
  });
  // Only a layer between two faces that face each other across it over at least half
  // of the smaller one, a sleeve, counts: a wall that passes near another face only over
  // a patch, such as a ball near its race, has the layer close round that patch, where
  // each wall keeps to its own facets and finer chords only leave flatter tetrahedra.
  // Nor does a layer whose width varies by more than a factor of two between the same two
  // faces: there the walls close in a wedge towards a contact, for the same reason.
  struct Span {
    double least = kInf;
    double most = 0.0;
    double facing = 0.0;
  };
  const auto area = [&](std::size_t t) { return 0.5 * geom::vec::norm(doubled_normal(t)); };
  std::vector<double> face_area(model.brep.faces.size(), 0.0);
  std::map<std::pair<std::uint32_t, std::uint32_t>, Span> spans;
  for (std::size_t i = 0; i < n; ++i) {
    if (face_of[i] == kNoFace) continue;
    const double a_i = area(i);
    checked(face_area, face_of[i]) += a_i;
    const Across& a = across[i];
    if (a.face == kNoFace) continue;
    Span& span = spans[std::minmax(face_of[i], a.face)];
    span = {std::fmin(span.least, a.width), std::fmax(span.most, a.width), span.facing + a_i};
  }
  for (std::size_t i = 0; i < n; ++i) {
    const Across& a = across[i];
    if (a.face == kNoFace) continue;
    const Span& span = spans.at(std::minmax(face_of[i], a.face));
    const double smaller = std::fmin(face_area[face_of[i]], checked(face_area, a.face));
    if (2.0 * span.least >= span.most && 2.0 * span.facing >= smaller) {
      tolerances[i] = std::fmin(tolerances[i], kLayerSag * a.width / a.radius);
      if (layers != nullptr) layers->push_back({static_cast<std::uint32_t>(i), face_of[i], a.face, a.width});
    }
  }
}

}  // namespace detail

DomainTree build_sizing_domain(const brep::Model& model, const MeshParams& params) {
  return detail::sizing_domain(model, params, true);
}

std::vector<ThinLayer> thin_layers(const brep::Model& model, const MeshParams& params) {
  std::vector<ThinLayer> out;
  detail::face_targets(model, params, &out);
  return out;
}

double asked_size(const brep::Model& model, const MeshParams& params, const std::array<double, 3>& at,
                  std::span<const std::uint32_t> surfaces) {
  const auto& plc = model.plc;
  const double g = detail::global_size_or_default(params, box_of(plc).extent());
  double h = std::fmin(g, params.maxh_surf);
  const double grade = params.grading > 0.0 ? params.grading : 0.5;
  const auto on = [&](std::uint32_t s) { return std::find(surfaces.begin(), surfaces.end(), s) != surfaces.end(); };
  for (std::size_t f = 0; f < model.brep.faces.size(); ++f) {
    const brep::Face& face = model.brep.faces[f];
    if (!on(face.surface)) continue;
    if (const auto v = lookup(params.maxh_faces, static_cast<std::uint32_t>(f))) h = std::fmin(h, *v);
    if (const auto v = lookup(params.maxh_sheets, face.tag); v && face.tag != 0) h = std::fmin(h, *v);
    if (face.surface < plc.surface_solids.size()) {
      if (const auto v = lookup(params.maxh_solids, plc.surface_solids[face.surface])) h = std::fmin(h, *v);
    }
    for (const std::uint32_t r : {face.region_front, face.region_back}) {
      if (r == 0) continue;
      if (const auto v = lookup(params.maxh_regions, r)) h = std::fmin(h, *v);
      // The interior bound holds on the faces of a region as inside it.
      h = std::fmin(h, params.maxh_vol);
    }
    // An edge of the face with a size of its own, or the global edge size, grades out from
    // the edge as a row of size points does.
    for (const brep::Loop& loop : face.loops) {
      for (const brep::CoEdgeId c : loop.coedges) {
        const std::uint32_t e = checked(model.brep.coedges, c).edge;
        const auto size = detail::edge_size(params, e, g);
        if (!size) continue;
        const std::vector<Point>& line = checked(model.brep.edges, e).points;
        double d = line.empty() ? kInf : distance(line.front(), at);
        for (std::size_t k = 0; k + 1 < line.size(); ++k) {
          d = std::fmin(d, geom::vec::dist_to_segment(at, line[k], line[k + 1]));
        }
        h = std::fmin(h, *size + grade * d);
      }
    }
  }
  for (const SizePoint& p : params.size_points) h = std::fmin(h, p.size + grade * distance(p.point, at));
  return h;
}

namespace detail {

DomainTree sizing_domain(const brep::Model& model, const MeshParams& params, bool flat_fast) {
  const auto& plc = model.plc;
  auto [targets, tolerances] = detail::face_targets(model, params);
  const auto index = model.index();
  const double extent = box_of(plc).extent();
  const double g = detail::global_size_or_default(params, extent);
  const bool edge_sizes = !params.maxh_edges.empty() || (params.maxh_edge > 0.0 && params.maxh_edge < g);
  const std::vector<SizePoint> narrow = cone_vertex_size_points(model, tolerances, g, params.tol_edge);
  if (!edge_sizes && narrow.empty()) return DomainTree::build(model, index, params, targets, tolerances, flat_fast);

  MeshParams with_points = params;
  if (edge_sizes) {
    // The global edge size enters the field as a size on every edge would: sampled edges
    // finer than the faces beside them leave needle triangles and flat tetrahedra.
    const double finest = 2 * (0.5 * extent * 1.0001) / static_cast<double>(1u << kMaxTreeDepth);
    for (std::size_t e = 0; e < model.brep.edges.size(); ++e) {
      const auto size = edge_size(params, static_cast<std::uint32_t>(e), g);
      if (size) detail::edge_size_points(model.brep.edges[e].points, *size, finest, with_points.size_points);
    }
  }
  with_points.size_points.insert(with_points.size_points.end(), narrow.begin(), narrow.end());
  return DomainTree::build(model, index, with_points, targets, tolerances, flat_fast);
}

std::vector<SizePoint> cone_vertex_size_points(const brep::Model& model, std::span<const double> tolerances,
                                               double g, double tol_edge) {
  // A cone's facets run from its base circle to its apex, and their centroids, where the
  // facets take the cone's curvature, lie a third of the way up: the field sees the cone
  // as round as it is there, its narrow end no rounder. Alone, a cone needs no more, its
  // mesh fanning round its apex at any size. But a vertex that a face of another surface
  // shares with the cone is a point where something else meets it (another cone's tip
  // resting on its wall, a hole drilled near its tip), and there the chords of both must
  // follow the cone as it is, or they cross. Such a vertex takes the chord of the cone's
  // curvature at it where that is less than half of what the field already takes there:
  // the cone face's facets that reach it at their centroids, and the curved edges that
  // end at it. Within that, as where a chamfer's cone meets a plane, the facets' sizes
  // stand for their corners as they do on every curved face (the field itself varies by
  // half from a facet's centre to its side), and nothing changes. Nor does it where the
  // vertex sits on an edge as round as the cone there, a drill point breaking through a
  // wall or into a bore, a countersink's narrow end on its hole: the edge's own chord
  // sizes the field there already. A point there asks for nothing new, yet as the
  // smallest size of the model it would set the finest cell of the whole sizing tree, and
  // every small feature of the part would be sized and meshed anew. At the apex itself
  // the curvature has no bound, and the cone's mesh ends in its apex point whatever the
  // size there.
  const brep::Brep& brep = model.brep;
  const auto on_cone = [&](const brep::Face& face) {
    return face.carrier < brep.surfaces.size() && brep.surfaces[face.carrier].as<brep::Surface::Cone>() != nullptr;
  };
  if (std::none_of(brep.faces.begin(), brep.faces.end(), on_cone)) return {};
  const double extent = box_of(model.plc).extent();
  // The chord that the edges ending at each vertex take beside it: that of the circle
  // through the vertex and the edge's next two points, against the edge tolerance, as the
  // curved feature edges are sized; +inf where no edge curves.
  std::vector<double> edge_chord(brep.vertices.size(), kInf);
  const double edge_factor = std::sqrt(8 * tol_edge);
  for (const brep::Edge& e : brep.edges) {
    const auto line = curve::PolylineCurve::make(e.points);
    if (!line) continue;
    const std::vector<double>& s = line->lengths();
    for (const auto& [end, at] : {std::pair{e.start, s[1]}, std::pair{e.end, s[s.size() - 2]}}) {
      if (end < edge_chord.size()) edge_chord[end] = std::fmin(edge_chord[end], edge_factor * line->radius_at(at));
    }
  }
  std::vector<SizePoint> out;
  for (std::size_t i = 0; i < brep.vertices.size(); ++i) {
    const brep::Vertex& v = brep.vertices[i];
    double size = kInf;
    for (const brep::FaceId f : v.faces) {
      const brep::Face& face = checked(brep.faces, f);
      const brep::Surface& carrier = checked(brep.surfaces, face.carrier);
      const auto* cone = carrier.as<brep::Surface::Cone>();
      if (cone == nullptr || distance(cone->apex, v.point) <= 1e-6 * extent) continue;
      const bool met = std::any_of(v.faces.begin(), v.faces.end(),
                                   [&](brep::FaceId o) { return checked(brep.faces, o).surface != face.surface; });
      if (!met) continue;
      const auto k = carrier.principal_curvatures(v.point);
      if (!k || !(k->first * extent > 1e-12)) continue;
      // The chord at the vertex, and the least the field takes there: the edges' chords
      // and the facets that reach it at their centroids, each against its own tolerance.
      double at_vertex = kInf;
      double held = std::fmin(g, edge_chord[i]);
      const auto reaches = [&](std::uint32_t c) { return checked(model.plc.vertices, c) == v.point; };
      for (const std::uint32_t t : face.facets) {
        const auto& tri = checked(model.plc.triangles, t);
        if (std::none_of(tri.begin(), tri.end(), reaches)) continue;
        const double factor = std::sqrt(8 * checked(tolerances, t));
        at_vertex = std::fmin(at_vertex, factor / k->first);
        const Point& p0 = model.plc.vertices[tri[0]];
        const Point& p1 = model.plc.vertices[tri[1]];
        const Point& p2 = model.plc.vertices[tri[2]];
        const Point centroid = geom::vec::centroid(p0, p1, p2);
        if (const auto kc = carrier.principal_curvatures(centroid); kc && kc->first * extent > 1e-12) {
          held = std::fmin(held, factor / kc->first);
        }
      }
      if (at_vertex < kNarrowEnd * held) size = std::fmin(size, at_vertex);
    }
    if (size < g) out.push_back({v.point, size});
  }
  return out;
}

}  // namespace detail

DomainTree DomainTree::build(const brep::Model& model, const std::shared_ptr<const brep::FacetBvh>& index,
                             const MeshParams& params, std::span<const double> targets,
                             std::span<const double> tolerances, bool flat_fast) {
  const auto& plc = model.plc;
  const Box box = box_of(plc);
  const double extent = box.extent();
  const Point centre{(box.min[0] + box.max[0]) / 2, (box.min[1] + box.max[1]) / 2, (box.min[2] + box.max[2]) / 2};
  const double maxh = params.global_size();
  const double g = detail::global_size_or_default(params, extent);
  const double grade = params.grading > 0.0 ? params.grading : 0.5;
  const Walls walls{plc.regions, index};

  auto region_size = [&](std::uint32_t r) { return size_of_region(params, g, r); };
  // The bound of the region: the graded size never exceeds it.
  auto region_bound = [&](std::uint32_t r) {
    return std::fmin(std::fmin(std::fmin(region_size(r), g), maxh), params.maxh_vol);
  };
  detail::FacetSizes sizes = detail::facet_sizes(plc, params, g, targets, tolerances);
  double smallest = kLargest;
  for (const double a : sizes.graded) smallest = std::fmin(smallest, a);
  for (const auto& sp : params.size_points) smallest = std::fmin(smallest, sp.size);
  smallest = std::fmin(std::fmin(smallest, maxh), params.maxh_vol);
  if (!(smallest > 0.0 && std::isfinite(smallest))) smallest = 0.125 * extent;

  // The smallest size any facet, feature edge or size point grades from (NaN when one of
  // them is NaN, which the searches treat in their own way).
  double least = kInf;
  auto lower = [&](double x) { least = std::isnan(x) || std::isnan(least) ? std::nan("") : std::fmin(least, x); };
  for (const double a : sizes.graded) lower(a);
  for (const auto& sp : params.size_points) lower(sp.size);

  const brep::Targets graded_targets(*index, std::move(sizes.graded));
  const double step = std::fmax(0.35 * std::fmin(std::fmin(params.maxh_edge, maxh), g), 1e-9 * extent);
  const auto segments = edge_sizing_segments(plc, params.tol_edge, step);
  std::vector<brep::Triangle> segment_tris;
  std::vector<double> segment_sizes;
  segment_tris.reserve(segments.size());
  segment_sizes.reserve(segments.size());
  for (const auto& [tri, size] : segments) {
    segment_tris.push_back(tri);
    segment_sizes.push_back(size);
    lower(size);
  }
  const brep::FacetBvh segment_index = brep::FacetBvh::build(segment_tris);
  const brep::Targets segment_targets(segment_index, std::move(segment_sizes));
  const brep::Targets direct_targets(*index, std::move(sizes.direct));
  // Size points as degenerate triangles (x, x, x): the graded search over them finds the
  // smallest size + grading × distance without visiting every point.
  std::vector<brep::Triangle> point_tris;
  std::vector<double> point_sizes;
  point_tris.reserve(params.size_points.size());
  point_sizes.reserve(params.size_points.size());
  for (const auto& sp : params.size_points) {
    point_tris.push_back({sp.point, sp.point, sp.point});
    point_sizes.push_back(sp.size);
  }
  const brep::FacetBvh point_index = brep::FacetBvh::build(point_tris);
  const brep::Targets point_targets(point_index, std::move(point_sizes));

  DomainTree tree;
  tree.min = box.min;
  tree.max = box.max;
  tree.floor = params.min_h_surf;

  SizingContext ctx;
  ctx.region_at = [&](const Point& p) { return region_at(walls, box.min, box.max, p); };
  ctx.facet_distance = [&](const Point& p, double cutoff) { return index->nearest_dist_within(p, cutoff); };
  ctx.target_min = [&](const Point& p, double radius) {
    if (radius < 0.0) return kInf;
    const auto hit = index->min_target_within(direct_targets, p, radius);
    return hit ? hit->value : kInf;
  };
  ctx.graded_size = [&](const Point& p, std::uint32_t region, const SizeHints& hints, double d) {
    const double v = region_bound(region);
    // The smallest graded size-point size, where it is below the region bound (above it,
    // it changes neither the searches' cut-offs nor the result).
    const auto hp = point_index.graded_min_within(point_targets, p, grade, std::isnan(v) ? kInf : v);
    const double points = hp ? hp->value : kInf;
    const double b0 = std::fmin(v, points);
    const double cut1 = widened(hints[0] ? std::fmin(*hints[0] + grade * d, b0) : b0);
    const double cut2 = widened(hints[1] ? std::fmin(*hints[1] + grade * d, b0) : b0);
    const auto h1 = index->graded_min_within(graded_targets, p, grade, cut1);
    const auto h2 = segment_index.graded_min_within(segment_targets, p, grade, cut2);
    const double best1 = h1 ? h1->value : cut1;
    const double best2 = h2 ? h2->value : cut2;
    const double size = std::fmin(std::fmin(std::fmin(best1, v), best2), points);
    return std::pair<double, SizeHints>{size, {best1 < cut1 ? std::optional(best1) : std::nullopt,
                                               best2 < cut2 ? std::optional(best2) : std::nullopt}};
  };
  ctx.min_half = std::fmax(0.5 * smallest, 1e-9 * extent);
  // The bound outside every region is the largest any region has. When it is positive, no
  // region is listed below it and nothing grades from below it, the graded size is that bound
  // wherever it is asked: every region has it; a value a search finds is its source's
  // size plus a non-negative grading term, so not below it; a search that finds nothing
  // yields its cut-off, which the hints (themselves found values) never pull below it. Nor
  // does any leaf go lower: a facet's direct size is its base size, at least its graded
  // target. So the tree is the even split to that size, which needs no search at all.
  const double top = region_bound(0);
  const bool regions_below = std::any_of(params.maxh_regions.begin(), params.maxh_regions.end(),
                                         [&](const auto& entry) { return entry.second < top; });
  if (flat_fast && top > 0.0 && top <= least && !regions_below) ctx.uniform_size = top;
  ctx.regions_size = std::any_of(params.maxh_regions.begin(), params.maxh_regions.end(), [&](const auto& entry) {
    return entry.first != 0 && bits_key(region_bound(entry.first)) != bits_key(top);
  });
  // Cells beyond the bounding box are found by the box alone. The search inside it costs
  // queries in every cell near the surface and saves only empty cells, so it runs where
  // empty space fills more than three quarters of the box (a thin shell, a diagonal bar).
  const double volume = measures(model).volume;
  ctx.box_min = box.min;
  ctx.box_max = box.max;
  const double box_volume = (box.max[0] - box.min[0]) * (box.max[1] - box.min[1]) * (box.max[2] - box.min[2]);
  ctx.find_outside = box_volume > 4 * volume;
  std::atomic<std::uint64_t> nodes{1};
  ctx.nodes = &nodes;
  ctx.max_nodes = std::min(kMaxTreeNodes, saturating_cast<std::uint64_t>(usable_memory() / (4 * sizeof(DomainTree::Node))));
  tree.root = build_node(centre, 0, ctx, ParentInfo{}, 0.5 * extent * 1.0001, tree.groups, tree.cubes);
  // An even split without the search counts the whole cube; the model holds its volume.
  if (ctx.uniform_size && !ctx.find_outside) tree.cubes = volume / std::pow(*ctx.uniform_size, 3);
  return tree;
}

}  // namespace tolvex::tet
