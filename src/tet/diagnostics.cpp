/*
 * Diagnoses a finished tetrahedral mesh from the mesh alone: quality statistics and slivers,
 * non-manifold boundary edges found by sorting edge uses per region, and boundary triangles
 * measured against carrier surfaces rebuilt from the mesh's own surface kinds. The distinct
 * corners of the measured faces, followed by every measured face's centroid, go in one batch to
 * nearest_carrier_distances, so each distance is computed once and then looked up by its position.
 * Per-face work runs through parallel_map and the sort through parallel_sort, and results are
 * gathered in index order, which keeps the defect list independent of the thread count.
 */
#include "tet/diagnostics.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "brep/surface.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "tet/carrier_index_internal.hpp"
#include "tet/measures.hpp"

namespace tolvex::tet {
namespace {

using V3 = std::array<double, 3>;
using geom::vec::norm;
using geom::vec::sub;

// A corner or centroid farther from every curved carrier than this fraction of the face's longest
// edge marks the face; with a longest edge of 4 the limit is 1.
constexpr double kMissFraction = 0.25;

// Bounds-checked, so a point id outside mesh.points throws instead of reading past the list.
const V3& point(const TetMesh& mesh, std::uint64_t id) { return checked(mesh.points, id); }

V3 centroid(const V3& a, const V3& b, const V3& c) {
  return {(a[0] + b[0] + c[0]) / 3.0, (a[1] + b[1] + c[1]) / 3.0, (a[2] + b[2] + c[2]) / 3.0};
}

// The carrier of a curved surface kind, or none when the kind lacks the data it is built
// from (a surface, curve or path that was never attached).
std::optional<brep::Surface> curved_carrier(const geom::SurfaceKind& kind) {
  using K = geom::SurfaceKind;
  if (kind.is_flat()) return std::nullopt;
  const bool has_data = [&] {
    if (const auto* k = kind.as<K::Discrete>()) return k->surface != nullptr;
    if (const auto* k = kind.as<K::Extrusion>()) return k->profile != nullptr;
    if (const auto* k = kind.as<K::Tube>()) return k->path != nullptr;
    if (const auto* k = kind.as<K::Revolution>()) return k->profile != nullptr;
    if (const auto* k = kind.as<K::Nurbs>()) return k->surface != nullptr;
    // Curved kinds other than these five carry no attached pointer to check.
    return true;
  }();
  if (!has_data) return std::nullopt;
  return brep::Surface::from_kind(kind, {});
}

// One (edge, region) use by a boundary face.
struct EdgeUse {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  std::uint32_t region = 0;
  // Ordering by lo, hi, then region puts all uses of one edge next to each other, grouped by
  // region, which nonmanifold_edges relies on.
  friend auto operator<=>(const EdgeUse&, const EdgeUse&) = default;
};

// One non-manifold edge; count is the largest same-region use count that differs from two, e.g. 3
// when one region uses it three times and another once.
struct MarkedEdge {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  std::uint32_t count = 0;
};

// The edges some region's boundary faces use other than twice, by (lo, hi), each with the
// largest such count. A sorted list of uses stands in for a hash map of counts, so nothing
// depends on an iteration order.
std::vector<MarkedEdge> nonmanifold_edges(const TetMesh& mesh) {
  std::vector<EdgeUse> uses;
  // At most two region sides times three edges per face.
  uses.reserve(mesh.faces.size() * 6);
  for (const SurfaceFace& f : mesh.faces) {
    // Every face's ids are checked, including faces skipped just below, so a bad id throws
    // whatever the regions are.
    for (std::uint64_t v : f.tri) point(mesh, v);
    // A face with the same region on both sides separates nothing and belongs to no region's
    // boundary.
    if (f.regions[0] == f.regions[1]) continue;
    for (std::uint32_t region : f.regions) {
      // Region 0 is never counted as a side.
      if (region == 0) continue;
      for (int k = 0; k < 3; ++k) {
        const std::uint64_t a = f.tri[k];
        const std::uint64_t b = f.tri[(k + 1) % 3];
        uses.push_back({std::min(a, b), std::max(a, b), region});
      }
    }
  }
  parallel_sort(uses);
  std::vector<MarkedEdge> marked;
  for (std::size_t i = 0; i < uses.size();) {
    std::size_t j = i;
    while (j < uses.size() && uses[j] == uses[i]) ++j;
    // Run length of one (edge, region) triple, capped at the largest 32-bit count.
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(j - i, 0xFFFFFFFFu));
    if (count != 2) {
      // Runs of one edge under different regions are adjacent after the sort, so they merge into
      // the previous entry, keeping the larger count.
      if (!marked.empty() && marked.back().lo == uses[i].lo && marked.back().hi == uses[i].hi) {
        marked.back().count = std::max(marked.back().count, count);
      } else {
        marked.push_back({uses[i].lo, uses[i].hi, count});
      }
    }
    i = j;
  }
  return marked;
}

// Per measured face: carrier distances, its longest edge and its centroid.
struct Measured {
  double dv = 0;  // farthest corner
  double dc = 0;  // centroid
  double longest = 0;
  V3 centroid{};
};

}  // namespace

std::string_view kind_name(DefectKind kind) {
  switch (kind) {
    case DefectKind::Sliver:
      return "sliver";
    case DefectKind::NonmanifoldEdge:
      return "nonmanifold_edge";
    case DefectKind::Straddler:
      return "straddler";
    case DefectKind::BridgeFace:
      return "bridge_face";
    case DefectKind::Uncovered:
      return "uncovered";
    case DefectKind::Excess:
      return "excess";
    case DefectKind::FeatureMissed:
      return "feature_missed";
    case DefectKind::Mislabeled:
      return "mislabeled";
  }
  // Reached only for a value outside the named enumerators, such as one cast from an unknown code.
  throw InternalError(format("unknown defect kind {}", static_cast<unsigned>(kind)));
}

Diagnosis diagnose(const TetMesh& mesh) {
  Diagnosis out;
  out.quality = quality_stats(mesh);
  out.n_points = mesh.points.size();
  out.n_faces = mesh.faces.size();

  // Each sliver is placed at the mean of its four corners and valued by its smallest dihedral
  // angle.
  for (std::size_t t : out.quality.slivers) {
    const auto& tet = mesh.tets[t];
    const V3& a = point(mesh, tet[0]);
    const V3& b = point(mesh, tet[1]);
    const V3& c = point(mesh, tet[2]);
    const V3& d = point(mesh, tet[3]);
    V3 pos;
    for (int k = 0; k < 3; ++k) pos[k] = (a[k] + b[k] + c[k] + d[k]) * 0.25;
    out.defects.push_back({pos, tet_min_dihedral(a, b, c, d), DefectKind::Sliver});
  }

  const std::vector<MarkedEdge> marked = nonmanifold_edges(mesh);
  out.n_nonmanifold_edges = marked.size();
  // An edge marked under any region makes the mesh not watertight.
  out.watertight = marked.empty();
  for (const MarkedEdge& e : marked) {
    const V3& a = point(mesh, e.lo);
    const V3& b = point(mesh, e.hi);
    out.defects.push_back(
        {{(a[0] + b[0]) * 0.5, (a[1] + b[1]) * 0.5, (a[2] + b[2]) * 0.5}, double(e.count), DefectKind::NonmanifoldEdge});
  }

  std::vector<brep::Surface> carriers;
  for (const geom::SurfaceKind& kind : mesh.surfaces) {
    if (auto s = curved_carrier(kind)) carriers.push_back(std::move(*s));
  }
  // Without a curved carrier nothing is measured: the deviation stays 0 and no straddler or bridge
  // face is reported.
  if (carriers.empty()) return out;

  std::vector<bool> exempt(mesh.faces.size(), false);
  for (std::uint64_t i : mesh.exempt_faces) {
    // Exempt ids beyond the face list are ignored.
    if (i < exempt.size()) exempt[i] = true;
  }
  // The measured faces, and the distinct corners and the centroids to measure: a corner
  // shared by many faces is asked about once.
  std::vector<std::size_t> faces;
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    const SurfaceFace& f = mesh.faces[i];
    // The surface index is bounds-checked; faces on flat kinds are skipped.
    if (!checked(mesh.surfaces, f.surface).is_flat() && !exempt[i]) faces.push_back(i);
  }
  std::vector<std::uint64_t> corners;
  corners.reserve(faces.size() * 3);
  for (std::size_t i : faces) {
    for (std::uint64_t v : mesh.faces[i].tri) corners.push_back(v);
  }
  std::sort(corners.begin(), corners.end());
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  // Queries hold the sorted distinct corners first, then one centroid per measured face in face
  // order; dist has the same layout, so centroid j sits at corners.size() + j.
  std::vector<Point> queries;
  queries.reserve(corners.size() + faces.size());
  for (std::uint64_t v : corners) queries.push_back(point(mesh, v));
  for (std::size_t i : faces) {
    const auto& t = mesh.faces[i].tri;
    queries.push_back(centroid(point(mesh, t[0]), point(mesh, t[1]), point(mesh, t[2])));
  }
  const std::vector<double> dist = nearest_carrier_distances(carriers, queries);

  auto corner_dist = [&](std::uint64_t v) {
    // Every corner of a measured face is in corners, so lower_bound lands on its exact slot.
    return dist[static_cast<std::size_t>(std::lower_bound(corners.begin(), corners.end(), v) - corners.begin())];
  };
  std::vector<Measured> measured = parallel_map(faces.size(), [&](std::size_t j) {
    const auto& t = mesh.faces[faces[j]].tri;
    Measured m;
    for (std::uint64_t v : t) m.dv = std::fmax(m.dv, corner_dist(v));
    for (int k = 0; k < 3; ++k) m.longest = std::fmax(m.longest, norm(sub(point(mesh, t[(k + 1) % 3]), point(mesh, t[k]))));
    m.dc = dist[corners.size() + j];
    m.centroid = queries[corners.size() + j];
    return m;
  });

  for (const Measured& m : measured) {
    // Taken before the degenerate-edge test, so a face without a positive longest edge still
    // counts towards the largest deviation.
    out.max_surface_deviation = std::fmax(out.max_surface_deviation, m.dc);
    // Faces with no positive longest edge, NaN included, are never straddlers or bridge faces.
    if (!(m.longest > 0)) continue;
    const double t = kMissFraction * m.longest;
    // The corner test comes first: a face is a straddler when any corner is too far, and a bridge
    // face only when its corners are close but its centroid is not; e.g. longest 4, corners at
    // most 0.8, centroid 1.2 gives a bridge face.
    if (m.dv > t) {
      out.defects.push_back({m.centroid, m.dv, DefectKind::Straddler});
      ++out.n_straddlers;
    } else if (m.dc > t) {
      out.defects.push_back({m.centroid, m.dc, DefectKind::BridgeFace});
      ++out.n_bridge_faces;
    }
  }
  return out;
}

}  // namespace tolvex::tet
