#include "tet/surface/keeping.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <limits>
#include <optional>
#include <set>

#include "brep/model.hpp"
#include "exact/log.hpp"
#include "platform/checked.hpp"
#include "platform/fmt.hpp"
#include "platform/parallel.hpp"
#include "tet/surface/edits.hpp"
#include "tet/surface/keeping_internal.hpp"
#include "tet/surface/mesh_face.hpp"
#include "tet/surface/remesh/face.hpp"

namespace tolvex::tet::surface {

namespace {

// Extra samples the face meshers may ask for in one call before their request is
// handed to the caller as an error.
constexpr std::size_t kSampleRetries = 8;
// Rounds of edits before the boundary is returned with whatever edges are still missing.
constexpr std::size_t kRoundLimit = 40;
// Run past growth, the rounds still end on growth once the misses have grown to more than
// this many times the fewest that a check of the run found: misses that fall again after a
// few rounds of growth stay well below it, while misses that feed on the edits (each
// partner or split near a contact crowding more edges off the tetrahedralization) grow
// geometrically, and every round costs more than the last.
constexpr std::size_t kPastGrowth = 4;
// Checks over which the fewest misses of the run must at least halve: once they have not,
// and the last check found more than that fewest, the rounds end as at the round limit.
// The edits then only move the misses about (walls that cross a hair apart, each split
// there drawing as many edges off the tetrahedralization as it brings back), and every
// further round costs as much as the last. Runs that close their boundary, a real part's
// among them, halve their fewest misses within ten checks; misses that hold at their low,
// or fall by one at every check, never end the rounds so.
constexpr std::size_t kHalvingChecks = 12;
// Seconds into the surface rounds after which each pass reports its progress at info
// level, so that a long run shows it is alive without filling a short run's log.
constexpr double kProgressAfter = 1.0;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
  return std::fmax(d.count(), 0.0);
}

// Adds the requested samples and lists the faces along the edges that got them. A sample
// asked on an edge of a periodic class goes to the class's root edge, and the faces
// along every edge of the class are meshed again.
void add_samples(Rounds& rounds, const BoundaryError::Samples& request, std::vector<std::size_t>& faces) {
  std::set<std::size_t> touched;
  for (const auto& [e, t] : request.samples) {
    if (!checked(rounds.curves, e)) continue;
    const auto [target, at] = rounds.classes.carry(e, t, rounds.curves);
    rounds.samples[target].push_back(at);
    touched.insert(target);
  }
  const std::vector<std::size_t> edges(touched.begin(), touched.end());
  rounds.respace(edges);
  rounds.sync_classes();
  for (const std::size_t e : rounds.classes.members_of(edges)) touched.insert(e);
  for (const std::size_t e : touched) {
    const auto& along = rounds.edge_faces[e];
    faces.insert(faces.end(), along.begin(), along.end());
  }
}

// What a check found missing, each edge by the bits of its ends' coordinates (a face's
// edge also by its face), sorted and each once: point ids change as faces are meshed
// again, positions do not.
using Found = std::vector<std::array<std::uint64_t, 7>>;

Found found_missing(const Boundary& boundary, const Missed& missed) {
  Found out;
  const auto add = [&](std::uint64_t what, std::uint32_t a, std::uint32_t b) {
    std::array<std::uint64_t, 3> p{}, q{};
    for (int k = 0; k < 3; ++k) {
      p[k] = std::bit_cast<std::uint64_t>(checked(boundary.points, a)[k]);
      q[k] = std::bit_cast<std::uint64_t>(checked(boundary.points, b)[k]);
    }
    if (q < p) std::swap(p, q);
    out.push_back({what, p[0], p[1], p[2], q[0], q[1], q[2]});
  };
  for (const auto& [a, b] : missed.segments) add(0, a, b);
  for (const auto& e : missed.inside) add(std::uint64_t{e.face} + 1, e.a, e.b);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

void with_originals(const Rounds& rounds, std::vector<std::size_t>& faces) { rounds.with_originals(faces); }

RoundSteps default_steps() {
  return RoundSteps{
      mesh_face,
      [](const Boundary& boundary, const brep::Brep& brep, std::uint32_t region, std::optional<volume::Kept> kept) {
        return volume::check_keeping(boundary, brep, region, std::move(kept));
      },
      round_edits,
      mesh_composite,
  };
}

std::expected<std::pair<Boundary, KeptRegions>, BoundaryError> boundary_keeping(const brep::Model& model,
                                                                               const DomainTree& tree,
                                                                               const MeshParams& params,
                                                                               const RoundSteps& steps,
                                                                               std::optional<Unmended>* unmended,
                                                                               bool past_growth, bool inside_walls,
                                                                               bool horn_pairs, bool flip_splits) {
  namespace log = exact::log;
  Rounds rounds = Rounds::make(model, tree, params);
  rounds.inside_walls = inside_walls;
  rounds.horn_pairs = horn_pairs;
  std::vector<std::size_t> faces(model.brep.faces.size());
  for (std::size_t f = 0; f < faces.size(); ++f) faces[f] = f;
  std::vector<std::size_t> edited;
  std::size_t round = 0;
  std::size_t previous = std::numeric_limits<std::size_t>::max();
  std::size_t fewest = std::numeric_limits<std::size_t>::max();
  std::size_t streak = 0;
  // The fewest misses of the run after each check.
  std::vector<std::size_t> lows;
  // Where the last check that found edges missing inside faces found them: a pass after
  // edits that changed no face checks no region and finds nothing to place.
  std::vector<Near> last_near;
  // What the last check found missing: a check that finds the very same edges after a
  // round of edits has seen edits that mend none of them, and the next round, edited from
  // the same misses, would only repeat it.
  Found found_before;
  const auto start = std::chrono::steady_clock::now();
  const auto progress = [&](const auto& text) {
    if (seconds_since(start) >= kProgressAfter) log::event(log::Level::Info, "surface.progress", text());
  };
  while (true) {
    const auto t0 = std::chrono::steady_clock::now();
    with_originals(rounds, faces);
    auto meshed = faces_on(rounds, faces, steps.mesh_face, steps.mesh_composite);
    while (!meshed) {
      const auto* request = meshed.error().as<BoundaryError::Samples>();
      if (request == nullptr || rounds.retries >= kSampleRetries) return std::unexpected(std::move(meshed.error()));
      ++rounds.retries;
      for (const std::uint32_t f : rounds.note_asks(request->faces)) {
        log::event(log::Level::Debug, "surface.fold",
                   format("face {} ({}): its chart drew its boundary across itself {} times; meshed on its facets", f,
                          face_kind(model.brep, f), kChartAsks));
      }
      progress([&] {
        return format("round {}: {} faces need more edge samples (request {} of at most {})", round,
                      request->faces.size(), rounds.retries, kSampleRetries);
      });
      add_samples(rounds, *request, faces);
      with_originals(rounds, faces);
      meshed = faces_on(rounds, faces, steps.mesh_face, steps.mesh_composite);
    }
    Boundary boundary = std::move(*meshed);
    log::stage("surface.faces", seconds_since(t0));

    if (auto broken = broken_face(boundary, faces, edited, model, rounds.composites.rep); !broken) {
      return std::unexpected(std::move(broken.error()));
    }
    const Missed missed = check_regions(rounds, boundary, faces, edited, steps.check_region);
    std::vector<Near> near = near_faces(rounds, boundary, missed.inside, missed.segments);
    if (!near.empty()) last_near = near;
    log::event(log::Level::Debug, "surface.round",
               format("{}: {} faces, {} segments, {} edges inside missing; most on {}", round, faces.size(),
                      missed.segments.size(), missed.inside.size(), near));

    progress([&] {
      std::set<std::uint32_t> failing;
      for (const auto& e : missed.inside) failing.insert(e.face);
      return format("round {}: {} faces meshed, {} edge segments and {} edges inside {} faces missing", round,
                    faces.size(), missed.segments.size(), missed.inside.size(), failing.size());
    });
    streak = missed.total > previous ? streak + 1 : 0;
    // Misses that grow three checks running are where splitting only crowds the boundary
    // more (faces stacked closer than their edges are long, a tight curve whose edges
    // split onto one spot), and more rounds would only add points. The constrained fill
    // recovers such edges on its own as a rule, so the rounds end here as they do at the
    // round limit; a region the fill cannot close is then told as this fault. Run past
    // growth, they end so only once the misses have also outgrown the fewest of the run
    // by kPastGrowth.
    fewest = std::min(fewest, missed.total);
    lows.push_back(fewest);
    bool growing = streak > 2 && (!past_growth || missed.total > kPastGrowth * std::max<std::size_t>(fewest, 1));
    // Splits inside a face that leave their neighbours as they were crowd it so too: long
    // edges stay beside the new points, held inside their circles, and go missing in turn.
    // Run with `flip_splits`, the rounds go on from the first such growth with each such
    // split's neighbours flipped to the Delaunay property.
    if (growing && flip_splits && !past_growth && !rounds.flip_splits) {
      rounds.flip_splits = true;
      streak = 0;
      growing = false;
      log::event(log::Level::Info, "surface.flip_splits",
                 format("round {}: {} edges missing, more for three checks running; splits inside faces flip "
                        "their neighbours from now on",
                        round, missed.total));
    }
    Found found = found_missing(boundary, missed);
    const bool stalled = !growing && round > 0 && !found.empty() && found == found_before;
    if (stalled) {
      log::event(log::Level::Info, "surface.stalled",
                 format("round {}: the same {} edges missing as at the check before, which the edits between did "
                        "not mend; the rounds end",
                        round, found.size()));
    }
    found_before = std::move(found);
    const bool idling = !growing && !stalled && lows.size() > kHalvingChecks && missed.total > fewest &&
                        2 * fewest > lows[lows.size() - 1 - kHalvingChecks];
    if (idling) {
      log::event(log::Level::Info, "surface.idle",
                 format("round {}: {} edges missing, more than the fewest of the run, {}, which is not half the {} "
                        "of {} checks before; the rounds end",
                        round, missed.total, fewest, lows[lows.size() - 1 - kHalvingChecks], kHalvingChecks));
    }
    if (growing || stalled || idling || (missed.segments.empty() && missed.inside.empty()) || round == kRoundLimit) {
      log::stat("surface.split_rounds", static_cast<double>(round));
      log::stat("surface.segments_missing", static_cast<double>(missed.total));
      if (unmended != nullptr) {
        unmended->reset();
        if (missed.total > 0) {
          Unmended left{growing ? BoundaryError::Missing{missed.total, std::move(near)}
                                : BoundaryError::Missing{missed.total, std::move(last_near), true},
                        {}};
          for (const auto& [region, n] : rounds.region_missing) {
            if (n > 0) left.regions.push_back(region);
          }
          std::sort(left.regions.begin(), left.regions.end());
          *unmended = std::move(left);
        }
      }
      hand_back(boundary, rounds.composites, model);
      // Handed on in region order, so that what the caller builds from them never
      // depends on a hash order.
      KeptRegions kept;
      for (auto& [region, tets] : rounds.kept_regions) kept.emplace(region, std::move(tets));
      // The face meshes hold a few small blocks per point: given back on the pool, not
      // one after another by the caller's thread as the rounds go.
      parallel_for_each(rounds.meshes.size(), [&](std::size_t f) { rounds.meshes[f].reset(); });
      return std::pair{std::move(boundary), std::move(kept)};
    }
    Edited next = steps.edit(boundary, missed, rounds);
    faces = std::move(next.faces);
    edited = std::move(next.edited);
    ++round;
    previous = missed.total;
  }
}

std::expected<std::pair<Boundary, KeptRegions>, BoundaryError> boundary_keeping(const brep::Model& model,
                                                                               const DomainTree& tree,
                                                                               const MeshParams& params,
                                                                               std::optional<Unmended>* unmended,
                                                                               bool past_growth, bool inside_walls,
                                                                               bool horn_pairs, bool flip_splits) {
  return boundary_keeping(model, tree, params, default_steps(), unmended, past_growth, inside_walls, horn_pairs,
                          flip_splits);
}

}  // namespace tolvex::tet::surface
