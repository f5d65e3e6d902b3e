#include "tet/sizing/budget.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "brep/model.hpp"
#include "geom/scene/plc.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/fmt.hpp"
#include "platform/memory.hpp"
#include "tet/params.hpp"
#include "tet/sizing/domain_internal.hpp"
#include "tet/sizing/tree.hpp"

namespace tolvex::tet {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPerArea = kTrianglesPerSquare;
constexpr double kPerVolume = kTetsPerCube;

// Elements of edge h over a measure m of dimension k; a size that is not positive asks
// for unboundedly many, a NaN size (no bound) for none.
double count(double m, double h, int k) {
  if (std::isnan(h)) return 0.0;
  if (!(h > 0.0)) return m > 0.0 ? kInf : 0.0;
  return m / std::pow(h, k);
}

// The model's bounding box, each facet's area and each region's volume. Volumes are
// summed as tetrahedra towards the box centre so that a model far from the origin keeps
// its volume; a facet's normal points out of the region on side 1, into the one on side 0.
struct Facets {
  Point lo{kInf, kInf, kInf};
  Point hi{-kInf, -kInf, -kInf};
  std::vector<double> areas;
  std::map<std::uint32_t, double> volumes;
};

Facets facets_of(const geom::TaggedPlc& plc) {
  Facets out;
  for (const auto& v : plc.vertices) {
    for (int d = 0; d < 3; ++d) {
      out.lo[d] = std::fmin(out.lo[d], v[d]);
      out.hi[d] = std::fmax(out.hi[d], v[d]);
    }
  }
  const Point o{(out.lo[0] + out.hi[0]) * 0.5, (out.lo[1] + out.hi[1]) * 0.5, (out.lo[2] + out.hi[2]) * 0.5};
  out.areas.reserve(plc.triangles.size());
  for (std::size_t i = 0; i < plc.triangles.size(); ++i) {
    const auto& t = plc.triangles[i];
    const Point p = geom::vec::sub(checked(plc.vertices, t[0]), o);
    const Point q = geom::vec::sub(checked(plc.vertices, t[1]), o);
    const Point r = geom::vec::sub(checked(plc.vertices, t[2]), o);
    const Point n = geom::vec::cross(geom::vec::sub(q, p), geom::vec::sub(r, p));
    out.areas.push_back(0.5 * geom::vec::norm(n));
    const double v = geom::vec::dot(p, n) / 6.0;
    const auto [r0, r1] = checked(plc.regions, i);
    if (r0 == r1) continue;
    if (r1 != 0) out.volumes[r1] += v;
    if (r0 != 0) out.volumes[r0] -= v;
  }
  return out;
}

// The elements that a size h along a line asks for, per unit of its length, where the
// size grades from h up to the surrounding size H at rate gamma, beyond what H alone
// asks for there: over a wedge of angle theta about the line (tetrahedra) and on a strip
// to one side of it (triangles). Each integrates 1 / size^k over the distances d at which
// h + gamma d stays below H.
double wedge_tets(double h, double H, double gamma, double theta) {
  if (!(h < H)) return 0.0;
  return kPerVolume * theta * std::pow(H - h, 3) / (2 * gamma * gamma * h * H * H * H);
}

double strip_triangles(double h, double H, double gamma) {
  if (!(h < H)) return 0.0;
  return kPerArea * (H - h) * (H - h) / (gamma * h * H * H);
}

}  // namespace

double SizingEstimate::largest() const { return std::fmax(std::fmax(triangles, tets), edge_points); }

const char* SizingEstimate::kind() const {
  if (largest() == tets) return "tetrahedra";
  if (largest() == triangles) return "boundary triangles";
  return "edge points";
}

SizingEstimate estimate_sizing(const brep::Model& model, const MeshParams& params) {
  const auto& plc = model.plc;
  SizingEstimate out;
  const Facets f = facets_of(plc);
  const Point& lo = f.lo;
  const Point& hi = f.hi;
  const double extent = std::fmax(std::fmax(std::fmax(hi[0] - lo[0], 0.0), hi[1] - lo[1]), hi[2] - lo[2]);
  const double maxh = params.global_size();
  const double g = detail::global_size_or_default(params, extent);

  const double grade = params.grading > 0.0 ? params.grading : 0.5;
  // The bound of a region (0 for outside every region), which no size inside it exceeds.
  auto region_bound = [&](std::uint32_t r) {
    const double own = r == 0 ? g : lookup(params.maxh_regions, r).value_or(g);
    return std::fmin(std::fmin(std::fmin(own, g), maxh), params.maxh_vol);
  };

  // Boundary triangles: every facet's graded target over its area, the sizes the surface
  // rounds start from before grading lowers them near smaller ones. A facet that bounds
  // a region takes at most the volume bound, and none goes below the rounds' size floor.
  const auto [targets, tolerances] = detail::face_targets(model, params);
  const detail::FacetSizes sizes = detail::facet_sizes(plc, params, g, targets, tolerances);
  auto facet_size = [&](std::size_t i) {
    double a = checked(sizes.graded, i);
    const auto [r0, r1] = checked(plc.regions, i);
    if (r0 != 0 || r1 != 0) a = std::fmin(a, params.maxh_vol);
    return params.min_h_surf > a ? params.min_h_surf : a;
  };
  double worst_facet = -1.0;
  std::size_t worst = 0;
  for (std::size_t i = 0; i < f.areas.size(); ++i) {
    const double c = count(f.areas[i], facet_size(i), 2) * kPerArea;
    out.triangles += c;
    if (c > worst_facet) {
      worst_facet = c;
      worst = i;
    }
  }

  // Tetrahedra: every region's volume at its interior size, which bounds the size
  // everywhere inside it.
  double region_tets = 0.0;
  double worst_region = -1.0;
  std::uint32_t worst_id = 0;
  double worst_size = 0.0;
  for (const auto& [region, volume] : f.volumes) {
    if (!(volume > 0.0)) continue;
    const double size = region_bound(region);
    const double c = count(volume, size, 3) * kPerVolume;
    region_tets += c;
    if (c > worst_region) {
      worst_region = c;
      worst_id = region;
      worst_size = size;
    }
  }
  out.tets += region_tets;

  // Edges with a size (their own, or the global edge size below the global size): their
  // points at that size, and the tetrahedra and triangles of the field that grades from
  // it up to the bound of the regions beside the edge, on every face along it. The
  // regions' wedges are taken as half turns (a box edge has a quarter, a notch three).
  const double facet_triangles = out.triangles;
  double edge_tets = 0.0;
  double edge_triangles = 0.0;
  double worst_edge = -1.0;
  bool worst_edge_global = false;
  for (std::size_t e = 0; e < model.brep.edges.size(); ++e) {
    const auto size = detail::edge_size(params, static_cast<std::uint32_t>(e), g);
    if (!size) continue;
    const brep::Edge& edge = model.brep.edges[e];
    double length = 0.0;
    for (std::size_t k = 0; k + 1 < edge.points.size(); ++k) {
      length += geom::vec::norm(geom::vec::sub(edge.points[k + 1], edge.points[k]));
    }
    std::set<std::uint32_t> regions;
    for (const brep::CoEdgeId c : edge.coedges) {
      const brep::Face& face = checked(model.brep.faces, checked(model.brep.coedges, c).face);
      for (const std::uint32_t r : {face.region_front, face.region_back}) {
        if (r != 0) regions.insert(r);
      }
    }
    double around = regions.empty() ? region_bound(0) : 0.0;
    for (const std::uint32_t r : regions) around = std::fmax(around, region_bound(r));
    const double h = *size;
    const double turns = static_cast<double>(std::min<std::size_t>(regions.size(), 2));
    const double points = count(length, h, 1);
    const double tets = length * wedge_tets(h, around, grade, std::numbers::pi * turns);
    const double triangles = length * static_cast<double>(edge.coedges.size()) *
                             strip_triangles(params.min_h_surf > h ? params.min_h_surf : h, around, grade);
    out.edge_points += points;
    edge_tets += tets;
    edge_triangles += triangles;
    const double asked = tets * kBytesPerTet + (points + triangles) * kBytesPerTriangle;
    if (asked > worst_edge) {
      worst_edge = asked;
      worst_edge_global = h == params.maxh_edge;
    }
  }
  out.tets += edge_tets;
  out.triangles += edge_triangles;
  const std::string edge_setting = worst_edge_global ? "maxh_edge" : "the edge sizes";

  // The setting named is the one that asks for the most of the largest count.
  if (out.largest() == out.tets && edge_tets > region_tets) {
    out.setting = edge_setting;
  } else if (out.largest() == out.tets && worst_region >= 0.0) {
    if (worst_size == maxh) {
      out.setting = "maxh";
    } else if (worst_size == params.maxh_vol) {
      out.setting = "maxh_vol";
    } else {
      out.setting = "the region size";
      out.region = worst_id;
    }
  } else if (out.largest() == out.triangles && edge_triangles > facet_triangles) {
    out.setting = edge_setting;
  } else if (out.largest() == out.triangles && worst_facet >= 0.0) {
    const double a = facet_size(worst);
    if (a == maxh) {
      out.setting = "maxh";
    } else if (a == params.maxh_surf) {
      out.setting = "maxh_surf";
    } else if (a == params.maxh_vol) {
      out.setting = "maxh_vol";
    } else if (a == params.min_h_surf) {
      out.setting = "min_h_surf";
    } else if (a == sizes.direct[worst] || a == g) {
      out.setting = "the face, sheet, solid or region sizes";
      const auto [r0, r1] = plc.regions[worst];
      if (r0 != 0 && lookup(params.maxh_regions, r0) == a) out.region = r0;
      if (r1 != 0 && lookup(params.maxh_regions, r1) == a) out.region = r1;
    } else {
      out.setting = "tol_surf";
    }
  } else {
    out.setting = edge_setting;
  }
  return out;
}

TooMuchMesh::TooMuchMesh(double tets_, double bytes_, double usable_)
    : std::runtime_error(format("the sizes ask for about {} tetrahedra, about {}, more than the {} this process can use",
                                count_text(tets_), bytes_text(bytes_), bytes_text(usable_))),
      tets(tets_),
      bytes(bytes_),
      usable(usable_) {}

void check_tree_memory(const DomainTree& tree, double triangles, double usable) {
  const double tets = tree.cubes * kTetsPerCube;
  const double bytes = tets * kBytesPerTet + triangles * kBytesPerTriangleBesideTree;
  if (bytes > usable) throw TooMuchMesh(tets, bytes, usable);
}

Measures measures(const brep::Model& model) {
  const Facets f = facets_of(model.plc);
  Measures out;
  for (const double a : f.areas) out.area += a;
  for (const auto& [region, volume] : f.volumes) {
    if (volume > 0.0) out.volume += volume;
  }
  return out;
}

std::optional<double> size_for_count(const brep::Model& model, std::uint64_t count, bool triangles) {
  if (count == 0) return std::nullopt;
  const Measures m = measures(model);
  const double n = static_cast<double>(count);
  const double h = triangles ? std::sqrt(kPerArea * m.area / n) : std::cbrt(kPerVolume * m.volume / n);
  if (!(h > 0.0) || !std::isfinite(h)) return std::nullopt;
  return h;
}

}  // namespace tolvex::tet
