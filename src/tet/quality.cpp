/*
 * Computes and logs quality figures for a tetrahedral mesh and for a surface mesh. `quality_stats`
 * splits the tetrahedra into fixed-size chunks and runs `measure` on each chunk in parallel, each
 * into its own `Part`. It then merges the parts into one and copies the result into a
 * `QualityStats`. `log_metrics` reports those stats, and `log_surface_metrics` measures and
 * reports triangle angles directly. The only state shared between chunks is the read-only mesh.
 */
#include "tet/quality.hpp"

#include <cmath>
#include <map>
#include <string>

#include "exact/log.hpp"
#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "tet/measures.hpp"

namespace tolvex::tet {
namespace {

// Tetrahedra per parallel chunk. For example, 40000 tetrahedra give 3 chunks: [0, 16384), [16384,
// 32768) and [32768, 40000).
constexpr std::size_t kChunk = 16384;

// Per-region totals. min_deg starts at the largest double so that the first fmin replaces it.
struct RegionEntry {
  double min_deg = std::numeric_limits<double>::max();
  std::size_t count = 0;
  double volume = 0;
};

// The partial result of one chunk. Regions are keyed sparsely: a table dense over region ids
// would let one huge id from a read file exhaust memory in every chunk.
struct Part {
  std::vector<std::size_t> slivers;
  std::map<std::uint32_t, RegionEntry> regions;
  double min_deg = std::numeric_limits<double>::max();
  std::size_t worst = kNoTet;
  double sum = 0;
  std::array<std::size_t, 18> histogram{};
  double max_ratio = 0;
  double max_edge2 = 0;
};

using V = std::array<double, 3>;
using geom::vec::cross;
using geom::vec::dot;
using geom::vec::sub;

const V& corner(const TetMesh& mesh, std::uint64_t id) { return checked(mesh.points, id); }

// Maps an angle to a 10-degree bin: 35 goes to floor(3.5) = 3, and 180 goes to 18, which is
// clamped to 17. Bin 17 therefore holds every angle from 170 up.
std::size_t bin_of(double theta) {
  if (!(theta >= 0)) return 0;  // negative or NaN
  double b = std::floor(theta / 10.0);
  return b >= 17 ? 17 : static_cast<std::size_t>(b);
}

// Folds one tetrahedron t into `part`: the longest edge, the largest circumradius to shortest edge
// ratio, the minimum-dihedral sum, the histogram, slivers, the worst tetrahedron, and its region's
// totals.
void measure(const TetMesh& mesh, std::size_t t, Part& part) {
  const auto& tet = mesh.tets[t];
  const V& a = corner(mesh, tet[0]);
  const V& b = corner(mesh, tet[1]);
  const V& c = corner(mesh, tet[2]);
  const V& d = corner(mesh, tet[3]);
  V ab = sub(b, a), ac = sub(c, a), ad = sub(d, a);
  V bc = sub(c, b), bd = sub(d, b), cd = sub(d, c);
  // Squared edge lengths in the order ab, ac, bc, ad, bd, cd. Indices 0, 1 and 3 are the three
  // edges from corner a that the circumcentre formula uses.
  std::array<double, 6> e2{dot(ab, ab), dot(ac, ac), dot(bc, bc), dot(ad, ad), dot(bd, bd), dot(cd, cd)};
  double shortest2 = e2[0];
  for (double x : e2) {
    part.max_edge2 = std::fmax(part.max_edge2, x);
    shortest2 = std::fmin(shortest2, x);
  }
  // Six times the signed volume. Both the circumcentre and the region volume are derived from it.
  double det = dot(ab, cross(ac, ad));
  double two_d = 2.0 * det;
  if (two_d != 0 && !std::isnan(two_d)) {
    V x = cross(ac, ad), y = cross(ad, ab), z = cross(ab, ac);
    V cc;
    // Circumcentre a + (|ab|² (ac×ad) + |ac|² (ad×ab) + |ad|² (ab×ac)) / (2 det).
    for (int k = 0; k < 3; ++k) cc[k] = a[k] + (e2[0] * x[k] + e2[1] * y[k] + e2[3] * z[k]) / two_d;
    double shortest = std::sqrt(shortest2);
    // The ratio is skipped for a non-finite centre or a zero shortest edge. A flat tetrahedron is
    // already skipped above, so these cases never raise max_ratio.
    if (std::isfinite(cc[0]) && std::isfinite(cc[1]) && std::isfinite(cc[2]) && shortest > 0) {
      V r = sub(cc, a);
      part.max_ratio = std::fmax(part.max_ratio, std::sqrt(dot(r, r)) / shortest);
    }
  }
  double theta = tet_min_dihedral(a, b, c, d);
  part.sum += theta;
  part.histogram[bin_of(theta)] += 1;
  if (theta < kSliverDeg) part.slivers.push_back(t);
  // The strict comparison keeps the earliest tetrahedron among equal minima within a chunk.
  if (theta < part.min_deg) {
    part.min_deg = theta;
    part.worst = t;
  }
  // `operator[]` creates the region entry on first sight, so only regions that have tetrahedra
  // appear.
  RegionEntry& entry = part.regions[mesh.tet_regions[t]];
  entry.min_deg = std::fmin(entry.min_deg, theta);
  entry.count += 1;
  entry.volume += std::fabs(det) / 6.0;
}

}  // namespace

QualityStats quality_stats(const TetMesh& mesh) {
  const std::size_t n = mesh.tets.size();
  // `measure` indexes tet_regions by tetrahedron number, so the two sizes must agree before any
  // chunk runs.
  if (mesh.tet_regions.size() != n) {
    throw InternalError(format("a mesh of {} tetrahedra has {} region ids", n, mesh.tet_regions.size()));
  }
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  std::vector<Part> parts = parallel_map(chunks, [&](std::size_t c) {
    Part part;
    std::size_t end = std::min(n, (c + 1) * kChunk);
    for (std::size_t t = c * kChunk; t < end; ++t) measure(mesh, t, part);
    return part;
  });

  Part all;
  // Parts are merged in vector order. On a tie of min_deg the earlier part keeps the worst
  // tetrahedron, and slivers are appended part after part.
  for (Part& part : parts) {
    if (part.min_deg < all.min_deg) {
      all.min_deg = part.min_deg;
      all.worst = part.worst;
    }
    all.sum += part.sum;
    for (std::size_t i = 0; i < all.histogram.size(); ++i) all.histogram[i] += part.histogram[i];
    all.slivers.insert(all.slivers.end(), part.slivers.begin(), part.slivers.end());
    all.max_ratio = std::fmax(all.max_ratio, part.max_ratio);
    all.max_edge2 = std::fmax(all.max_edge2, part.max_edge2);
    for (const auto& [region, entry] : part.regions) {
      RegionEntry& into = all.regions[region];
      into.min_deg = std::fmin(into.min_deg, entry.min_deg);
      into.count += entry.count;
      into.volume += entry.volume;
    }
  }

  QualityStats s;
  s.n_tets = n;
  s.min_dihedral_deg = all.min_deg;
  // With no tetrahedra, min_dihedral_deg stays at the largest double, worst_tet stays kNoTet and
  // the mean is 0.
  s.mean_min_dihedral_deg = n == 0 ? 0.0 : all.sum / static_cast<double>(n);
  s.dihedral_histogram = all.histogram;
  s.slivers = std::move(all.slivers);
  s.max_radius_edge = all.max_ratio;
  s.max_edge = std::sqrt(all.max_edge2);
  s.worst_tet = all.worst;
  // The reported location of the worst tetrahedron is the centroid of its four corners.
  if (all.worst != kNoTet) {
    const auto& tet = mesh.tets[all.worst];
    V sum = mesh.points[tet[0]];
    for (int i = 1; i < 4; ++i) {
      for (int k = 0; k < 3; ++k) sum[k] += mesh.points[tet[i]][k];
    }
    for (int k = 0; k < 3; ++k) s.worst_location[k] = sum[k] * 0.25;
    s.worst_region = mesh.tet_regions[all.worst];
  }
  for (const auto& [region, entry] : all.regions) {
    if (entry.count == 0) continue;
    s.regions.push_back({region, entry.min_deg, entry.count, entry.volume});
  }
  return s;
}

void log_metrics(const QualityStats& s, std::size_t n_points) {
  namespace log = exact::log;
  const double k = static_cast<double>(s.slivers.size());
  log::stat("mesh.tets", static_cast<double>(s.n_tets));
  log::stat("mesh.points", static_cast<double>(n_points));
  log::stat("mesh.min_dihedral_deg", s.min_dihedral_deg);
  log::stat("mesh.max_radius_edge", s.max_radius_edge);
  log::stat("mesh.longest_edge", s.max_edge);
  log::stat("mesh.slivers", k);
  log::event(log::Level::Info, "metrics", format("tets {}  points {}", s.n_tets, n_points));
  // Prints "None" in place of the angle when `dihedral_figure` gives no value.
  const std::optional<double> smallest = dihedral_figure(s.min_dihedral_deg);
  log::event(log::Level::Info, "metrics",
             format("min-dihedral {}   max-radius-edge {:.2}   longest-edge {:.4}",
                    smallest ? format("{:.1} deg", *smallest) : std::string("None"), s.max_radius_edge, s.max_edge));
  // Guards against dividing by zero on an empty mesh.
  double percent = s.n_tets == 0 ? 0.0 : 100.0 * k / static_cast<double>(s.n_tets);
  log::event(s.slivers.empty() ? log::Level::Info : log::Level::Warn, "metrics",
             format("slivers {} / {} ({:.2}%, below {:.0} deg)", s.slivers.size(), s.n_tets, percent, kSliverDeg));
  if (!s.slivers.empty()) {
    log::event(log::Level::Warn, "metrics",
               format("worst {:.1} deg in region {} near ({:.4}, {:.4}, {:.4})", s.min_dihedral_deg, s.worst_region,
                      s.worst_location[0], s.worst_location[1], s.worst_location[2]));
  }
  // The per-region list, in entries such as "r3:12.5deg/840", is logged only when there is more
  // than one region.
  if (s.regions.size() > 1) {
    std::string list;
    for (const RegionQuality& r : s.regions) {
      if (!list.empty()) list += "  ";
      list += format("r{}:{:.1}deg/{}", r.region, r.min_dihedral_deg, r.n_tets);
    }
    log::event(log::Level::Info, "metrics", format("regions  {}", list));
  }
}

void log_surface_metrics(const SurfaceMesh& mesh) {
  namespace log = exact::log;
  double smallest = std::numeric_limits<double>::max();
  std::size_t thin = 0;
  auto point = [&](std::uint64_t id) -> const V& { return checked(mesh.points, id); };
  for (const SurfaceFace& f : mesh.faces) {
    double angle = tri_min_angle(point(f.tri[0]), point(f.tri[1]), point(f.tri[2]));
    smallest = std::fmin(smallest, angle);
    if (angle < kThinTriangleDeg) ++thin;
  }
  // Replaces a non-finite minimum with 0. With no faces at all, the logged minimum stays at the
  // largest double.
  if (!mesh.faces.empty() && !std::isfinite(smallest)) smallest = 0;
  log::stat("surface.faces", static_cast<double>(mesh.faces.size()));
  log::stat("surface.points", static_cast<double>(mesh.points.size()));
  log::stat("surface.min_angle_deg", smallest);
  log::stat("surface.thin", static_cast<double>(thin));
  log::event(log::Level::Info, "metrics", format("faces {}  points {}", mesh.faces.size(), mesh.points.size()));
  log::event(thin > 0 ? log::Level::Warn : log::Level::Info, "metrics",
             format("min-angle {:.1} deg   {} below 15 deg", smallest, thin));
}

}  // namespace tolvex::tet
