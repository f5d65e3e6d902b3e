#include "tet/sizing/budget.hpp"

#include <cmath>
#include <limits>
#include <map>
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
  const double g = std::isfinite(maxh) ? maxh : 0.125 * extent;

  // Boundary triangles: every facet's graded target over its area, the sizes the surface
  // rounds start from before grading lowers them near smaller ones.
  const auto [targets, tolerances] = detail::face_targets(model, params);
  const detail::FacetSizes sizes = detail::facet_sizes(plc, params, g, targets, tolerances);
  double worst_facet = -1.0;
  std::size_t worst = 0;
  for (std::size_t i = 0; i < f.areas.size(); ++i) {
    const double c = count(f.areas[i], checked(sizes.graded, i), 2) * kPerArea;
    out.triangles += c;
    if (c > worst_facet) {
      worst_facet = c;
      worst = i;
    }
  }

  // Tetrahedra: every region's volume at its interior size, which bounds the size
  // everywhere inside it.
  double worst_region = -1.0;
  std::uint32_t worst_id = 0;
  double worst_size = 0.0;
  for (const auto& [region, volume] : f.volumes) {
    if (!(volume > 0.0)) continue;
    const double size = std::fmin(std::fmin(std::fmin(lookup(params.maxh_regions, region).value_or(g), g), maxh),
                                  params.maxh_vol);
    const double c = count(volume, size, 3) * kPerVolume;
    out.tets += c;
    if (c > worst_region) {
      worst_region = c;
      worst_id = region;
      worst_size = size;
    }
  }

  // Edge points: every edge with a size of its own, sampled at that size.
  for (std::size_t e = 0; e < model.brep.edges.size(); ++e) {
    const auto size = lookup(params.maxh_edges, static_cast<std::uint32_t>(e));
    if (!size) continue;
    const auto& pts = model.brep.edges[e].points;
    double length = 0.0;
    for (std::size_t k = 0; k + 1 < pts.size(); ++k) length += geom::vec::norm(geom::vec::sub(pts[k + 1], pts[k]));
    out.edge_points += count(length, *size, 1);
  }

  if (out.largest() == out.tets && worst_region >= 0.0) {
    if (worst_size == maxh) {
      out.setting = "maxh";
    } else if (worst_size == params.maxh_vol) {
      out.setting = "maxh_vol";
    } else {
      out.setting = "the region size";
      out.region = worst_id;
    }
  } else if (out.largest() == out.triangles && worst_facet >= 0.0) {
    const double a = sizes.graded[worst];
    if (a == maxh) {
      out.setting = "maxh";
    } else if (a == params.maxh_surf) {
      out.setting = "maxh_surf";
    } else if (a == sizes.direct[worst] || a == g) {
      out.setting = "the face, sheet, solid or region sizes";
      const auto [r0, r1] = plc.regions[worst];
      if (r0 != 0 && lookup(params.maxh_regions, r0) == a) out.region = r0;
      if (r1 != 0 && lookup(params.maxh_regions, r1) == a) out.region = r1;
    } else {
      out.setting = "tol_surf";
    }
  } else {
    out.setting = "the edge sizes";
  }
  return out;
}

TooMuchMesh::TooMuchMesh(double tets_, double bytes_, double usable_)
    : std::runtime_error(format("the sizes ask for about {} tetrahedra, about {}, more than the {} this process can use",
                                count_text(tets_), bytes_text(bytes_), bytes_text(usable_))),
      tets(tets_),
      bytes(bytes_),
      usable(usable_) {}

void check_tree_memory(const DomainTree& tree, double usable) {
  const double tets = tree.cubes * kTetsPerCube;
  const double bytes = tets * kBytesPerTet;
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
