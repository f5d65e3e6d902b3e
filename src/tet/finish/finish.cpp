#include "tet/finish/finish.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>

#include "exact/log.hpp"
#include "geom/vec.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "tet/finish/improve.hpp"
#include "tet/finish/merge.hpp"

namespace tolvex::tet::finish {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The points at the apex of the cone their faces lie on, ascending. The surface has no
// tangent plane there: a point slid along the surface from the apex cuts the cone's tip
// off, and projecting it back finds the cone below the tip, not the apex.
std::vector<std::uint32_t> apex_vertices(const Complex& complex, const brep::Brep& brep) {
  std::vector<std::uint32_t> out;
  // Near the apex within 1e-9 of the model's extent, or of the apex's distance from the
  // origin when that is larger (its coordinates are rounded to it): a point of a small
  // model is not at the apex for being within 1e-9 of it.
  const double extent = geom::vec::longest_side(complex.points, 0.0);
  for (const Face& f : complex.faces) {
    if (f.label >= brep.faces.size()) continue;
    const std::uint32_t carrier = brep.faces[f.label].carrier;
    if (carrier >= brep.surfaces.size()) continue;
    const auto* cone = brep.surfaces[carrier].as<brep::Surface::Cone>();
    if (cone == nullptr) continue;
    double scale = extent;
    for (const double c : cone->apex) scale = std::fmax(scale, std::fabs(c));
    for (const std::uint32_t v : f.vertices) {
      const Point& p = complex.points[v];
      double gap = 0.0;
      for (int k = 0; k < 3; ++k) gap = std::fmax(gap, std::fabs(p[k] - cone->apex[k]));
      if (gap <= scale * 1e-9) out.push_back(v);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// How far a boundary point may lie off the model before the mesh no longer follows what
// the user asked for: the chord tolerance times the radius of curvature, as the sizing
// reads it, on each surface the point lies on (tol_surf or the face's own, and on an edge
// the least of that and tol_edge or the edge's own); unbounded where all are flat. The
// radius is the surface's, not the edge curve's: an edge where faces touch or pass through
// one another by a hair (two balls touching inside one another) has a curve only as round
// as the facets' crossing makes it.
double allowed_off(PointClass entity, const Point& p, const brep::Brep& brep, const MeshParams& params,
                   std::span<const std::uint32_t> labels) {
  std::optional<double> edge_tol;
  if (entity.kind == PointClass::Edge) edge_tol = lookup(params.tol_edges, entity.id).value_or(params.tol_edge);
  double allowed = std::numeric_limits<double>::infinity();
  for (const std::uint32_t f : labels) {
    const brep::Surface& s = brep.surfaces[brep.faces[f].carrier];
    const std::optional<std::pair<double, double>> k = s.principal_curvatures(p);
    if (!k || !(k->first > 0.0)) continue;
    double tol = lookup(params.tol_faces, f).value_or(params.tol_surf);
    if (edge_tol) tol = std::fmin(tol, *edge_tol);
    allowed = std::fmin(allowed, tol / k->first);
  }
  return allowed;
}

// A point left short of the model leaves the mesh off the surface the user drew. Only
// points farther off than the tolerance asked there are told of, with the farthest one's
// distance from the surfaces of the faces it lies on: the place the snap aimed for can
// be a poor measure (an edge's curve beyond its end, where faces touch along a line).
void warn_left_off(const Complex& complex, const brep::Brep& brep, const MeshParams& params,
                   std::span<const std::uint32_t> left) {
  if (left.empty()) return;
  std::vector<std::uint32_t> sorted(left.begin(), left.end());
  std::sort(sorted.begin(), sorted.end());
  // (point, model face) for every face of the mesh a left point lies on.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> on;
  for (const Face& f : complex.faces) {
    if (f.label >= brep.faces.size() || brep.faces[f.label].carrier >= brep.surfaces.size()) continue;
    for (const std::uint32_t v : f.vertices) {
      if (std::binary_search(sorted.begin(), sorted.end(), v)) on.emplace_back(v, f.label);
    }
  }
  std::sort(on.begin(), on.end());
  on.erase(std::unique(on.begin(), on.end()), on.end());
  struct Off {
    double off = 0.0;
    double allowed = 0.0;
  };
  const std::vector<Off> offs = parallel_map(sorted.size(), [&](std::size_t i) {
    const std::uint32_t v = sorted[i];
    const auto first = std::lower_bound(on.begin(), on.end(), std::pair{v, std::uint32_t{0}});
    std::vector<std::uint32_t> labels;
    for (auto it = first; it != on.end() && it->first == v; ++it) labels.push_back(it->second);
    const Point& p = complex.points[v];
    Off out;
    // A point on several faces belongs on each of their surfaces.
    for (const std::uint32_t f : labels) {
      const brep::Surface& s = brep.surfaces[brep.faces[f].carrier];
      out.off = std::fmax(out.off, geom::vec::dist(p, s.closest(p).first));
    }
    out.allowed = allowed_off(complex.point_class[v], p, brep, params, labels);
    return out;
  });
  std::size_t count = 0;
  double farthest = 0.0;
  Point at{};
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (!(offs[i].off > offs[i].allowed)) continue;
    ++count;
    if (offs[i].off > farthest) {
      farthest = offs[i].off;
      at = complex.points[sorted[i]];
    }
  }
  if (count == 0) return;
  exact::log::event(exact::log::Level::Warn, "finish.snap",
                    format("{} boundary points stay off the model by more than its tolerance there, up to {:.3e} "
                           "from its surfaces, the farthest near ({:.4}, {:.4}, {:.4}): moving them onto it would "
                           "invert or flatten tetrahedra",
                           count, farthest, at[0], at[1], at[2]));
}

}  // namespace

std::vector<std::uint32_t> pinned_vertices(const Complex& complex, std::span<const PeriodicPair> periodic) {
  std::vector<std::uint32_t> faces;
  for (const PeriodicPair& pair : periodic) {
    faces.push_back(pair.master);
    faces.push_back(pair.slave);
  }
  std::sort(faces.begin(), faces.end());
  std::vector<std::uint32_t> pinned;
  for (const Face& f : complex.faces) {
    if (std::binary_search(faces.begin(), faces.end(), f.label))
      pinned.insert(pinned.end(), f.vertices.begin(), f.vertices.end());
  }
  std::sort(pinned.begin(), pinned.end());
  pinned.erase(std::unique(pinned.begin(), pinned.end()), pinned.end());
  return pinned;
}

FinishCounts finish(Complex& complex, const Shape& shape, std::span<const std::uint32_t> pinned,
                    std::vector<std::uint32_t>* left_out, Hold hold) {
  namespace log = exact::log;
  FinishCounts counts;
  auto start = Clock::now();
  classify_surface_points(complex);
  merge_coincident(complex, pinned, coincidence_tolerance(complex));
  Improver improver(complex, shape, pinned);
  improver.hold_folds(hold != Hold::Nothing);
  improver.hold_chords(hold == Hold::Chords);
  log::stage("finish.index", since(start));

  start = Clock::now();
  std::vector<std::uint32_t> all(complex.points.size());
  std::iota(all.begin(), all.end(), 0u);
  std::vector<std::uint32_t> left = improver.snap(all);
  improver.note_volumes();
  log::stage("finish.snap", since(start));

  start = Clock::now();
  counts.bad_before = improver.count_bad();
  improver.repair(true);
  log::stage("finish.repair", since(start));

  // Repair may have freed room for points that could not move all the way; a second try
  // is made only when the first one got somewhere.
  start = Clock::now();
  if (!left.empty()) {
    std::vector<std::uint32_t> second = improver.snap(left);
    improver.repair(false);
    if (second.size() < left.size() && !second.empty()) {
      std::vector<std::uint32_t> third = improver.snap(second);
      improver.repair(false);
      left = std::move(third);
    } else {
      left = std::move(second);
    }
  }
  // What snapping left off a curve may still land on it further along.
  if (!left.empty()) {
    const std::size_t short_of = left.size();
    left = improver.slide_onto_curves(left);
    if (left.size() < short_of) improver.repair(false);
  }
  log::stage("finish.resnap", since(start));

  start = Clock::now();
  const std::size_t relaxed = improver.relax_surface(kBadDeg);
  log::stage("finish.relax", since(start));
  log::stat("finish.relaxed", static_cast<double>(relaxed));

  start = Clock::now();
  counts.bad_after = improver.count_bad();
  counts.flips_two_three = improver.flips()[0];
  counts.flips_three_two = improver.flips()[1];
  counts.flips_four_four = improver.flips()[2];
  counts.moves = improver.moves();
  counts.snap_left = left.size();
  improver.compact();
  log::stage("finish.compact", since(start));
  if (left_out != nullptr) *left_out = std::move(left);
  return counts;
}

FinishCounts finish_classified(Complex& complex, const brep::Model& model, const MeshParams& params,
                               Hold hold) {
  namespace log = exact::log;
  const auto start = Clock::now();
  const BrepShape shape(model.brep);
  log::stage("finish.shape", since(start));
  std::vector<std::uint32_t> pinned = pinned_vertices(complex, params.periodic);
  const std::vector<std::uint32_t> apexes = apex_vertices(complex, model.brep);
  if (!apexes.empty()) {
    std::vector<std::uint32_t> both;
    std::set_union(pinned.begin(), pinned.end(), apexes.begin(), apexes.end(), std::back_inserter(both));
    pinned = std::move(both);
  }
  std::vector<std::uint32_t> left;
  const FinishCounts counts = finish(complex, shape, pinned, &left, hold);
  log::stage("finish.improve", since(start));
  warn_left_off(complex, model.brep, params, left);
  log::stat("finish.snap_left", static_cast<double>(counts.snap_left));
  log::stat("finish.improve_flips",
            static_cast<double>(counts.flips_two_three + counts.flips_three_two + counts.flips_four_four));
  log::stat("finish.improve_moves", static_cast<double>(counts.moves));
  log::stat("finish.improve_bad_before", static_cast<double>(counts.bad_before));
  log::stat("finish.improve_bad_after", static_cast<double>(counts.bad_after));
  return counts;
}

}  // namespace tolvex::tet::finish
