/*
 * Compares a tetrahedral mesh's boundary with a B-rep model's facets and reports relative
 * deviations, each distance divided by the longest edge of the mesh triangle concerned. The
 * boundary set comes from interfaces; the model side from facets_of, which ties each plc facet to
 * its B-rep surface and, for curved carriers, to the surface used to refine distances. measure
 * then runs four passes of facet-tree searches: mesh to model (excess), each surface face to its
 * own surface's facets (mislabeled), sampled model facets to mesh (uncovered), and sampled model
 * feature segments to mesh feature edges (feature missed). Exempt faces drop out of the mesh side
 * and mask model samples near them.
 */
#include "tet/fidelity.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "brep/index.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "platform/cast.hpp"
#include "tet/curve/kinds.hpp"
#include "tet/fidelity_internal.hpp"

namespace tolvex::tet {
namespace {

using V3 = std::array<double, 3>;
using brep::FacetBvh;
using brep::Triangle;
using geom::vec::cross;
using geom::vec::dot;
using geom::vec::neg;
using geom::vec::norm;
using geom::vec::sub;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMiss = 0.25;                    // relative distance beyond which a point is missed
constexpr double kCos30 = 0.8660254037844387;     // model crease between facets of one surface
constexpr double kCos40 = 0.766044443118978;      // model crease on a discrete surface
constexpr double kCos15 = 0.9659258262890683;     // mesh crease
// Cap on pieces per side, so one facet yields at most 32 × 32 samples.
constexpr int kMaxSubdivisions = 32;
// Samples allowed per boundary triangle by sampling_spacing.
constexpr std::uint64_t kSamplesPerTriangle = 8;

// The corners of a tetrahedron's local face k, the face opposite corner k, turned so that
// they wind the same way seen from outside.
constexpr std::array<std::array<int, 3>, 4> kTetFaceCorners{{{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}}};

// Order-free key: faces with the same corners in any order or winding compare equal.
TriIds sorted(TriIds t) {
  std::sort(t.begin(), t.end());
  return t;
}

V3 centroid(const V3& a, const V3& b, const V3& c) {
  return {(a[0] + b[0] + c[0]) / 3.0, (a[1] + b[1] + c[1]) / 3.0, (a[2] + b[2] + c[2]) / 3.0};
}

double longest_edge(const V3& a, const V3& b, const V3& c) {
  return std::fmax(std::fmax(norm(sub(b, a)), norm(sub(c, b))), norm(sub(a, c)));
}

double area(const V3& a, const V3& b, const V3& c) { return 0.5 * norm(cross(sub(b, a), sub(c, a))); }

// Bounds-checked corner positions of a triangle of point ids.
Triangle corners_of(const TetMesh& mesh, const TriIds& t) {
  return {checked(mesh.points, t[0]), checked(mesh.points, t[1]), checked(mesh.points, t[2])};
}

// One sampled model facet or feature segment.
struct Sampled {
  double max_r = 0;
  double missed = 0;  // area or length
  bool has_worst = false;
  double worst_r = 0;
  V3 worst{};

  // Every sample raises max_r; only r above kMiss adds its weight to missed and can become the
  // worst, the first of equal maxima being kept. A NaN r fails the test and is not missed.
  void add(const V3& x, double r, double weight) {
    max_r = std::fmax(max_r, r);
    if (!(r > kMiss)) return;
    missed += weight;
    if (!has_worst || r > worst_r) {
      has_worst = true;
      worst_r = r;
      worst = x;
    }
  }
};

// The per-call model data: each facet's surface index, owning face and curved carrier.
struct Facets {
  std::vector<Triangle> triangles;
  std::vector<std::uint32_t> surface;
  std::vector<const brep::Surface*> curved;  // null unless the owning face's carrier is curved
  std::vector<double> longest;
};

Facets facets_of(const brep::Model& model) {
  const auto& plc = model.plc;
  const auto& brep = model.brep;
  const std::size_t n = plc.triangles.size();
  Facets f;
  f.triangles.resize(n);
  f.surface.resize(n);
  f.curved.assign(n, nullptr);
  f.longest.resize(n);
  for (std::size_t t = 0; t < n; ++t) {
    for (int k = 0; k < 3; ++k) f.triangles[t][k] = checked(plc.vertices, plc.triangles[t][k]);
    // The plc's own surface index, overwritten below for facets that a B-rep face lists.
    f.surface[t] = checked(plc.surfaces, t);
    f.longest[t] = longest_edge(f.triangles[t][0], f.triangles[t][1], f.triangles[t][2]);
  }
  std::vector<std::uint32_t> owner(n, brep::kNone);
  for (std::size_t face = 0; face < brep.faces.size(); ++face) {
    for (std::uint32_t t : brep.faces[face].facets) {
      // Bounds-checks t; when two faces list one facet, the later face sets its surface and owner.
      checked(f.surface, t) = brep.faces[face].surface;
      owner[t] = static_cast<std::uint32_t>(face);
    }
  }
  for (std::size_t t = 0; t < n; ++t) {
    if (owner[t] == brep::kNone) continue;
    // The pointers stored below point into model.brep.surfaces, so the Facets must not outlive the
    // model.
    const brep::Surface& carrier = checked(brep.surfaces, brep.faces[owner[t]].carrier);
    // Planes and faceted carriers are the facets themselves: nothing to refine.
    if (carrier.tag() != brep::Surface::kPlane && carrier.tag() != brep::Surface::kDiscrete) f.curved[t] = &carrier;
  }
  return f;
}

// The distance d of c from a facet, refined by the facet's curved carrier where c lies
// within one longest edge of it.
double refined(const Facets& f, std::uint32_t facet, const V3& c, double d, double longest) {
  const brep::Surface* s = f.curved[facet];
  // The carrier is asked only within one longest edge, bounding the calls to closest(); it can
  // only lower d. E.g. d 0.3 with longest 2 is replaced by a smaller carrier distance.
  if (s != nullptr && d <= longest) d = std::fmin(d, norm(sub(c, s->closest(c).first)));
  return d;
}

// The segments the feature measure runs along: the model facets' open, non-manifold and
// creased edges, then every B-rep edge between faces of different surfaces, resampled by
// arc length along its curve.
std::vector<std::array<V3, 2>> model_features(const brep::Model& model, const Facets& f) {
  const auto& plc = model.plc;
  const auto& brep = model.brep;
  std::vector<TriIds> tris(plc.triangles.size());
  for (std::size_t t = 0; t < tris.size(); ++t) tris[t] = {plc.triangles[t][0], plc.triangles[t][1], plc.triangles[t][2]};
  using K = geom::SurfaceKind;
  // sharp_edges also returns every open or non-manifold facet edge, whatever the predicate says.
  const std::vector<EdgeIds> creases = sharp_edges(
      tris,
      [&](std::size_t t) {
        const Triangle& c = f.triangles[t];
        return cross(sub(c[1], c[0]), sub(c[2], c[0]));
      },
      [&](double cos, std::size_t a, std::size_t b) {
        // Only bends above 30° inside one surface count; edges between surfaces come from the
        // B-rep edges below. Planes and facet surfaces crease there, discrete ones from 40°, other
        // curved kinds never.
        if (!(cos < kCos30) || f.surface[a] != f.surface[b]) return false;
        const K::Tag tag = checked(plc.surface_kinds, f.surface[a]).tag();
        if (tag == K::kPlane || tag == K::kFacets) return true;
        return tag == K::kDiscrete && cos <= kCos40;
      });
  std::vector<std::array<V3, 2>> out;
  out.reserve(creases.size());
  for (const EdgeIds& e : creases) out.push_back({checked(plc.vertices, e[0]), checked(plc.vertices, e[1])});

  for (const brep::Edge& edge : brep.edges) {
    std::optional<std::uint32_t> first;
    bool differ = false;
    for (brep::CoEdgeId c : edge.coedges) {
      // Only edges whose faces lie on at least two surfaces are features; an edge with a single
      // coedge never differs.
      const std::uint32_t s = checked(brep.faces, checked(brep.coedges, c).face).surface;
      if (!first) first = s;
      differ = differ || s != *first;
    }
    if (!differ) continue;
    std::vector<V3> points;
    if (const std::unique_ptr<curve::Curve> c = curve::edge_curve(brep.surfaces, edge)) {
      // 2n equal arc-length pieces, n being the polyline's point count but at least 2: a 5-point
      // edge gives 11 points and 10 segments.
      const std::size_t n = std::max<std::size_t>(edge.points.size(), 2);
      const double length = c->length();
      for (std::size_t i = 0; i <= 2 * n; ++i) {
        points.push_back(c->point_at(length * static_cast<double>(i) / static_cast<double>(2 * n)));
      }
    } else {
      points = edge.points;
    }
    for (std::size_t i = 0; i + 1 < points.size(); ++i) out.push_back({points[i], points[i + 1]});
  }
  return out;
}

// The mesh's feature edges: the creases of the boundary set, then the edges where the
// boundary faces change surface.
std::vector<EdgeIds> mesh_features(const TetMesh& mesh, std::span<const TriIds> boundary) {
  std::vector<EdgeIds> out = sharp_edges(
      boundary,
      [&](std::size_t t) {
        const Triangle c = corners_of(mesh, boundary[t]);
        return cross(sub(c[1], c[0]), sub(c[2], c[0]));
      },
      [](double cos, std::size_t, std::size_t) { return cos < kCos15; });
  struct Use {
    EdgeIds edge;
    std::uint32_t surface;
    auto operator<=>(const Use&) const = default;
  };
  std::vector<Use> uses;
  uses.reserve(mesh.faces.size() * 3);
  // Every mesh face counts here, exempt ones included, and an edge already listed as a crease may
  // be listed again.
  for (const SurfaceFace& f : mesh.faces) {
    for (int k = 0; k < 3; ++k) {
      const std::uint64_t a = f.tri[k];
      const std::uint64_t b = f.tri[(k + 1) % 3];
      uses.push_back({{std::min(a, b), std::max(a, b)}, f.surface});
    }
  }
  parallel_sort(uses);
  for (std::size_t i = 0; i < uses.size();) {
    std::size_t j = i;
    bool differ = false;
    while (j < uses.size() && uses[j].edge == uses[i].edge) {
      differ = differ || uses[j].surface != uses[i].surface;
      ++j;
    }
    if (differ) out.push_back(uses[i].edge);
    i = j;
  }
  return out;
}

}  // namespace

// Pieces per side: ceil(length / spacing) clamped to [1, 32], e.g. 10 at spacing 3 gives 4. A
// spacing that is not positive and finite, or a NaN ratio, gives 1.
int subdivisions(double length, double spacing) {
  if (!(spacing > 0 && std::isfinite(spacing))) return 1;
  const double k = std::ceil(length / spacing);
  if (!(k >= 1)) return 1;  // NaN too
  return k >= kMaxSubdivisions ? kMaxSubdivisions : static_cast<int>(k);
}

// The spacing is half the median positive mesh edge (the upper median for even counts), infinite
// when there is none, so every facet then gets one sample.
double sampling_spacing(std::span<const double> mesh_longest, std::span<const double> facet_longest) {
  std::vector<double> positive;
  positive.reserve(mesh_longest.size());
  for (double l : mesh_longest) {
    if (l > 0) positive.push_back(l);
  }
  double s = kInf;
  if (!positive.empty()) {
    auto mid = positive.begin() + static_cast<std::ptrdiff_t>(positive.size() / 2);
    std::nth_element(positive.begin(), mid, positive.end(), [](double a, double b) { return total_less(a, b); });
    s = 0.5 * *mid;
  }
  std::uint64_t samples = 0;
  for (double l : facet_longest) {
    const auto k = static_cast<std::uint64_t>(subdivisions(l, s));
    samples += k * k;
  }
  const std::uint64_t budget = kSamplesPerTriangle * mesh_longest.size();
  // Samples fall roughly with the square of the spacing, so scaling by the root of the overshoot
  // brings them near the budget: 100 mesh triangles give 800, and 3200 samples double the spacing.
  if (budget > 0 && samples > budget) s *= std::sqrt(static_cast<double>(samples) / static_cast<double>(budget));
  return s;
}

// Pushes k² points, the centroids of a uniform split into k² sub-triangles: each (i, j) with i + j
// < k has an upright cell at ((i+1/3)/k, (j+1/3)/k) and, unless at the far edge, an inverted one
// at ((i+2/3)/k, (j+2/3)/k). k = 2 gives 3 + 1 points.
void facet_samples(const V3& p0, const V3& p1, const V3& p2, int k, std::vector<V3>& out) {
  const V3 e1 = sub(p1, p0);
  const V3 e2 = sub(p2, p0);
  const double kk = k;
  auto at = [&](double a, double b) {
    out.push_back({p0[0] + a * e1[0] + b * e2[0], p0[1] + a * e1[1] + b * e2[1], p0[2] + a * e1[2] + b * e2[2]});
  };
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < k - i; ++j) {
      at((i + 1.0 / 3.0) / kk, (j + 1.0 / 3.0) / kk);
      if (i + j + 1 < k) at((i + 2.0 / 3.0) / kk, (j + 2.0 / 3.0) / kk);
    }
  }
}

// The boundary set: each tetrahedron face no other tetrahedron shares or that separates two
// regions, then each listed surface face not yet among them, once.
std::vector<TriIds> interfaces(const TetMesh& mesh) {
  const std::size_t n = mesh.tets.size();
  if (mesh.tet_regions.size() != n) {
    throw InternalError(format("a mesh of {} tetrahedra has {} region ids", n, mesh.tet_regions.size()));
  }
  struct Side {
    TriIds key;
    std::uint32_t region;
    std::uint64_t code;  // 4 × tetrahedron + local face
    auto operator<=>(const Side&) const = default;
  };
  // One side per local face, keyed by sorted ids; sorting by key, region, then code brings all
  // copies of one triangle together.
  std::vector<Side> sides(4 * n);
  parallel_for(n, [&](std::size_t b, std::size_t e) {
    for (std::size_t t = b; t < e; ++t) {
      const auto& tet = mesh.tets[t];
      for (std::uint64_t v : tet) checked(mesh.points, v);
      for (int k = 0; k < 4; ++k) {
        const auto& c = kTetFaceCorners[k];
        sides[4 * t + k] = {sorted({tet[c[0]], tet[c[1]], tet[c[2]]}), mesh.tet_regions[t], 4 * t + k};
      }
    }
  }, 4096);
  parallel_sort(sides);
  std::vector<TriIds> out;
  for (std::size_t i = 0; i < sides.size();) {
    std::size_t j = i + 1;
    bool mixed = false;
    while (j < sides.size() && sides[j].key == sides[i].key) {
      mixed = mixed || sides[j].region != sides[i].region;
      ++j;
    }
    // A triangle seen once lies on the hull; one seen in two regions is an interface. It keeps the
    // winding of the first side in sort order, lowest region then lowest code.
    if (j - i == 1 || mixed) {
      const auto& tet = mesh.tets[sides[i].code / 4];
      const auto& c = kTetFaceCorners[sides[i].code % 4];
      out.push_back({tet[c[0]], tet[c[1]], tet[c[2]]});
    }
    i = j;
  }
  // The keys of the triangles so far ascend: search them, and remember the faces added.
  std::vector<TriIds> keys(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) keys[i] = sorted(out[i]);
  std::set<TriIds> added;
  for (const SurfaceFace& f : mesh.faces) {
    for (std::uint64_t v : f.tri) checked(mesh.points, v);
    const TriIds key = sorted(f.tri);
    // Faces already present, or repeated in mesh.faces, are skipped; added ones keep their own
    // corner order.
    if (std::binary_search(keys.begin(), keys.end(), key) || !added.insert(key).second) continue;
    out.push_back(f.tri);
  }
  return out;
}

// Returns each edge not used exactly twice, and each shared edge whose two normals satisfy
// creased; normal need not be unit length.
std::vector<EdgeIds> sharp_edges(std::span<const TriIds> triangles,
                                 const std::function<std::array<double, 3>(std::size_t)>& normal,
                                 const std::function<bool(double, std::size_t, std::size_t)>& creased) {
  struct Use {
    EdgeIds edge;
    std::uint64_t tri;
    bool forward;  // the first corner's id is below the second's
    auto operator<=>(const Use&) const = default;
  };
  std::vector<Use> uses;
  uses.reserve(triangles.size() * 3);
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    for (int k = 0; k < 3; ++k) {
      const std::uint64_t a = triangles[t][k];
      const std::uint64_t b = triangles[t][(k + 1) % 3];
      uses.push_back({{std::min(a, b), std::max(a, b)}, t, a < b});
    }
  }
  parallel_sort(uses);
  std::vector<EdgeIds> out;
  for (std::size_t i = 0; i < uses.size();) {
    std::size_t j = i;
    while (j < uses.size() && uses[j].edge == uses[i].edge) ++j;
    if (j - i != 2) {
      out.push_back(uses[i].edge);
    } else {
      const V3 na = normal(uses[i].tri);
      V3 nb = normal(uses[i + 1].tri);
      // Consistently wound triangles walk a shared edge in opposite directions; when both walk it
      // the same way one normal is flipped, so coplanar faces give cos 1 either way.
      if (uses[i].forward == uses[i + 1].forward) nb = neg(nb);
      const double len = norm(na) * norm(nb);
      // A zero-length normal gives no angle and is skipped; creased receives the smaller triangle
      // index first.
      if (!(len <= 0) && creased(dot(na, nb) / len, uses[i].tri, uses[i + 1].tri)) out.push_back(uses[i].edge);
    }
    i = j;
  }
  return out;
}

Fidelity measure(const TetMesh& mesh, const brep::Model& model) {
  Fidelity out;
  const Facets facets = facets_of(model);
  const std::size_t n_facets = facets.triangles.size();

  const std::vector<TriIds> boundary = interfaces(mesh);
  double model_area = 0;
  for (const Triangle& t : facets.triangles) model_area += area(t[0], t[1], t[2]);
  // No boundary: all model area is uncovered (1, or 0 for a model without area) and the other
  // measures keep their defaults.
  if (boundary.empty()) {
    out.uncovered_area = model_area > 0 ? 1.0 : 0.0;
    return out;
  }

  // The search trees and per-triangle data.
  const FacetBvh model_tree = FacetBvh::build(facets.triangles);
  std::vector<Triangle> boundary_tris(boundary.size());
  std::vector<double> boundary_longest(boundary.size());
  for (std::size_t i = 0; i < boundary.size(); ++i) {
    boundary_tris[i] = corners_of(mesh, boundary[i]);
    boundary_longest[i] = longest_edge(boundary_tris[i][0], boundary_tris[i][1], boundary_tris[i][2]);
  }
  std::vector<bool> exempt(mesh.faces.size(), false);
  std::vector<TriIds> contact_keys;
  std::vector<Triangle> contact_tris;
  std::vector<double> contact_longest;
  // Exempt faces become contact faces, skipping ids out of range and repeats. contact_tris and
  // contact_longest share the index the contact tree's hits use; contact_keys is sorted separately
  // for membership.
  for (std::uint64_t i : mesh.exempt_faces) {
    if (i >= mesh.faces.size() || exempt[i]) continue;
    exempt[i] = true;
    contact_keys.push_back(sorted(mesh.faces[i].tri));
    contact_tris.push_back(corners_of(mesh, mesh.faces[i].tri));
    contact_longest.push_back(longest_edge(contact_tris.back()[0], contact_tris.back()[1], contact_tris.back()[2]));
  }
  std::sort(contact_keys.begin(), contact_keys.end());
  auto is_contact = [&](const TriIds& t) { return std::binary_search(contact_keys.begin(), contact_keys.end(), sorted(t)); };

  // Mesh to model.
  struct Excess {
    bool measured = false;
    double r = 0;
    double area = 0;
    V3 c{};
  };
  const std::vector<Excess> excess = parallel_map(boundary.size(), [&](std::size_t i) {
    Excess e;
    if (is_contact(boundary[i])) return e;
    const Triangle& t = boundary_tris[i];
    const double l = boundary_longest[i];
    e.measured = true;
    e.c = centroid(t[0], t[1], t[2]);
    double d = kInf;
    if (const auto hit = model_tree.nearest(e.c)) d = refined(facets, hit->facet, e.c, hit->value, l);
    // E.g. a centroid 0.6 from the model on a triangle with longest edge 2 gives r = 0.3, above
    // kMiss, so an Excess defect. No facet, an infinite d or a degenerate triangle gives 0.
    e.r = std::isfinite(d) && l > 0 ? d / l : 0.0;
    e.area = area(t[0], t[1], t[2]);
    return e;
  });
  double measured_area = 0;
  double excess_area = 0;
  for (const Excess& e : excess) {
    if (!e.measured) continue;
    out.mesh_to_plc = std::fmax(out.mesh_to_plc, e.r);
    measured_area += e.area;
    if (e.r > kMiss) {
      out.defects.push_back({e.c, e.r, DefectKind::Excess});
      excess_area += e.area;
    }
  }
  // The excessive share of the measured area, contact faces left out.
  out.excess_area = measured_area > 0 ? excess_area / measured_area : 0.0;

  // Faces against the facets of their own surface.
  std::map<std::uint32_t, std::vector<std::uint32_t>> by_surface;
  // The map keeps surfaces ascending, so group_surface is sorted for the lower_bound below.
  for (std::size_t t = 0; t < n_facets; ++t) by_surface[facets.surface[t]].push_back(static_cast<std::uint32_t>(t));
  std::vector<std::uint32_t> group_surface;
  std::vector<const std::vector<std::uint32_t>*> group_facets;
  for (const auto& [s, list] : by_surface) {
    group_surface.push_back(s);
    group_facets.push_back(&list);
  }
  const std::vector<FacetBvh> group_trees = parallel_map(group_facets.size(), [&](std::size_t g) {
    std::vector<Triangle> tris;
    tris.reserve(group_facets[g]->size());
    for (std::uint32_t t : *group_facets[g]) tris.push_back(facets.triangles[t]);
    return FacetBvh::build(tris);
  });
  const std::vector<Excess> labels = parallel_map(mesh.faces.size(), [&](std::size_t i) {
    Excess e;
    if (exempt[i]) return e;
    const SurfaceFace& f = mesh.faces[i];
    const Triangle t = corners_of(mesh, f.tri);
    const double l = longest_edge(t[0], t[1], t[2]);
    e.measured = true;
    e.c = centroid(t[0], t[1], t[2]);
    e.area = area(t[0], t[1], t[2]);
    double d = kInf;
    const auto g = std::lower_bound(group_surface.begin(), group_surface.end(), f.surface);
    if (g != group_surface.end() && *g == f.surface) {
      const auto k = static_cast<std::size_t>(g - group_surface.begin());
      if (const auto hit = group_trees[k].nearest(e.c)) {
        // hit->facet indexes the group's list and is mapped back to the global facet before
        // refining.
        d = refined(facets, (*group_facets[k])[hit->facet], e.c, hit->value, l);
      }
    }
    // A face whose surface has no facets keeps d infinite and is mislabeled unless degenerate.
    e.r = l > 0 ? d / l : 0.0;
    return e;
  });
  double label_area = 0;
  double mislabeled_area = 0;
  std::vector<Defect> mislabeled;
  for (const Excess& e : labels) {
    if (!e.measured) continue;
    label_area += e.area;
    if (e.r > kMiss) {
      mislabeled.push_back({e.c, e.r, DefectKind::Mislabeled});
      mislabeled_area += e.area;
    }
  }
  out.mislabeled_area = label_area > 0 ? mislabeled_area / label_area : 0.0;
  // Mislabeled defects follow all Excess defects; Uncovered and FeatureMissed ones come after.
  out.defects.insert(out.defects.end(), mislabeled.begin(), mislabeled.end());

  // Model to mesh.
  const FacetBvh boundary_tree = FacetBvh::build(boundary_tris);
  const FacetBvh contact_tree = FacetBvh::build(contact_tris);
  const double spacing = sampling_spacing(boundary_longest, facets.longest);
  // The triangle of the boundary set a sample is measured against: none when the sample
  // is not counted (no triangle, a degenerate one, or within a contact face's reach).
  auto reference = [&](const V3& x) -> std::optional<FacetBvh::Hit> {
    const auto hit = boundary_tree.nearest(x);
    if (!hit || !(boundary_longest[hit->facet] > 0)) return std::nullopt;
    // Samples within a contact face's longest edge of it are dropped, neither covered nor missed.
    if (const auto c = contact_tree.nearest(x); c && c->value <= contact_longest[c->facet]) return std::nullopt;
    return hit;
  };

  std::vector<Sampled> sampled(n_facets);
  std::vector<double> sample_area(n_facets, 0.0);
  parallel_for(n_facets, [&](std::size_t b, std::size_t e) {
    std::vector<V3> samples;  // one buffer for the whole range
    for (std::size_t t = b; t < e; ++t) {
      const Triangle& f = facets.triangles[t];
      const int k = subdivisions(facets.longest[t], spacing);
      samples.clear();
      facet_samples(f[0], f[1], f[2], k, samples);
      // Each sample stands for one of the k² equal sub-triangles.
      const double weight = area(f[0], f[1], f[2]) / (static_cast<double>(k) * k);
      for (V3 x : samples) {
        // On a curved carrier the sample is moved onto the true surface first.
        if (const brep::Surface* s = facets.curved[t]) x = s->closest(x).first;
        const auto hit = reference(x);
        if (!hit) continue;
        sampled[t].add(x, hit->value / boundary_longest[hit->facet], weight);
      }
    }
  }, 64);
  double uncovered = 0;
  for (const Sampled& s : sampled) {
    out.plc_to_mesh = std::fmax(out.plc_to_mesh, s.max_r);
    uncovered += s.missed;
    if (s.has_worst) out.defects.push_back({s.worst, s.worst_r, DefectKind::Uncovered});
  }
  // Dropped samples stay in model_area, so they lower the uncovered share.
  out.uncovered_area = model_area > 0 ? uncovered / model_area : 0.0;

  // Features.
  const std::vector<std::array<V3, 2>> segments = model_features(model, facets);
  const std::vector<EdgeIds> mesh_edges = mesh_features(mesh, boundary);
  std::vector<Triangle> edge_tris(mesh_edges.size());
  for (std::size_t i = 0; i < mesh_edges.size(); ++i) {
    const V3& a = checked(mesh.points, mesh_edges[i][0]);
    const V3& b = checked(mesh.points, mesh_edges[i][1]);
    // The degenerate triangle {a, b, b} makes the facet tree's nearest distance the distance to
    // segment ab.
    edge_tris[i] = {a, b, b};
  }
  const FacetBvh edge_tree = FacetBvh::build(edge_tris);
  const std::vector<Sampled> along = parallel_map(segments.size(), [&](std::size_t i) {
    const auto& [p, q] = segments[i];
    const V3 pq = sub(q, p);
    const double length = norm(pq);
    const int k = subdivisions(length, spacing);
    Sampled s;
    for (int j = 0; j < k; ++j) {
      // Midpoints of k equal pieces: length 3 at spacing 1 samples at 1/6, 1/2 and 5/6, each
      // weighing 1.
      const double a = (j + 0.5) / k;
      const V3 x{p[0] + a * pq[0], p[1] + a * pq[1], p[2] + a * pq[2]};
      const auto hit = reference(x);
      if (!hit) continue;
      const auto edge = edge_tree.nearest(x);
      // With no mesh feature edge the distance is infinite and the sample is missed.
      s.add(x, (edge ? edge->value : kInf) / boundary_longest[hit->facet], length / k);
    }
    return s;
  });
  double feature_length = 0;
  double missed = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    feature_length += norm(sub(segments[i][1], segments[i][0]));
    out.feature_dev = std::fmax(out.feature_dev, along[i].max_r);
    missed += along[i].missed;
    if (along[i].has_worst) out.defects.push_back({along[i].worst, along[i].worst_r, DefectKind::FeatureMissed});
  }
  // The missed share of all feature length, dropped samples' length included.
  out.feature_missed = feature_length > 0 ? missed / feature_length : 0.0;
  return out;
}

}  // namespace tolvex::tet
