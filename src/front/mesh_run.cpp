// The meshing runs of the builder and the names their results carry.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "exact/log.hpp"
#include "front/geometry.hpp"
#include "geom/build/prim.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/fmt.hpp"
#include "platform/memory.hpp"
#include "tet/mesher/error.hpp"
#include "tet/mesher/walls_apart.hpp"
#include "tet/sizing/budget.hpp"
#include "tet/sizing/tree.hpp"

namespace tolvex::front {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::uint64_t millis_since(Clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Changes in the size scale smaller than this count as on target.
constexpr double kTargetSlack = 0.06;
// Re-runs towards a target element count after the first run.
constexpr int kMaxReruns = 5;

// What the sizes of a run ask for, and the setting to change when that is too much.
// `given` are the parameters before the thickness caps;
// `target` names the target count option when the sizes come from it (a re-run towards
// it, or a first run whose global size it set), and is empty otherwise.
struct Ask {
  tet::SizingEstimate estimate;
  std::string change;
};

Ask ask_of(const brep::Model& model, const tet::MeshParams& params, const tet::MeshParams& given,
           std::string_view target) {
  Ask out{tet::estimate_sizing(model, params), {}};
  const tet::SizingEstimate& e = out.estimate;
  if (!target.empty()) {
    out.change = "lower " + std::string(target);
  } else if (e.region && params.cells_across > 0.0 &&
             tet::lookup(params.maxh_regions, *e.region) != tet::lookup(given.maxh_regions, *e.region)) {
    out.change = "lower cells_across";
  } else if (e.region) {
    out.change = format("raise the size of region {}", *e.region);
  } else {
    out.change = "raise " + e.setting;
  }
  return out;
}

// The setting to change when the sizing tree, or a stage after it, shows more than the
// memory holds. The estimate before the run let it pass and does not count size points:
// unless that estimate alone takes most of the memory, they are what asks for the rest.
std::string tree_change(const Ask& ask, const tet::MeshParams& params, std::string_view target, bool surface_only) {
  if (!target.empty() || params.size_points.empty() || ask.estimate.bytes(surface_only) > 0.5 * usable_memory()) {
    return ask.change;
  }
  return "raise the sizes of the size points or grading";
}

std::string tree_change(const brep::Model& model, const tet::MeshParams& params, const tet::MeshParams& given,
                        std::string_view target, bool surface_only) {
  return tree_change(ask_of(model, params, given, target), params, target, surface_only);
}

// The text of memory that ran out in a stage: what the sizes asked for, what this process
// can use, and the setting to change.
std::string out_of_memory(const OutOfMemory& e, const brep::Model& model, const tet::MeshParams& params,
                          const tet::MeshParams& given, std::string_view target, bool surface_only) {
  const Ask ask = ask_of(model, params, given, target);
  const tet::SizingEstimate& est = ask.estimate;
  std::string asked = format("about {} boundary triangles", count_text(est.triangles + est.edge_points));
  if (!surface_only) asked = format("about {} tetrahedra and ", count_text(est.tets)) + asked;
  return format("{}, where the sizes ask for {}, about {}, and this process can use {}; {}", e.what(), asked,
                bytes_text(est.bytes(surface_only)), bytes_text(usable_memory()),
                tree_change(ask, params, target, surface_only));
}

// The refusal of a sizing tree that grew past its share of the memory.
std::string tree_too_large(const tet::SizingTreeTooLarge& e, const brep::Model& model, const tet::MeshParams& params,
                           const tet::MeshParams& given, std::string_view target, bool surface_only) {
  const double cells = static_cast<double>(e.limit);
  const std::string change = tree_change(model, params, given, target, surface_only);
  // The fixed cap binds where the memory is plentiful; the memory where it is not.
  if (e.limit >= tet::kMaxTreeNodes) {
    return format("cannot mesh: the sizes ask for more than the {} sizing cells a run may hold; {}", count_text(cells),
                  change);
  }
  // The limit was a quarter of the memory the process could use when the build began.
  const double bytes = cells * sizeof(tet::DomainTree::Node);
  return format("cannot mesh: the sizes ask for more than {} sizing cells, about {}, more than a quarter of the {} "
                "this process can use; {}",
                count_text(cells), bytes_text(bytes), bytes_text(4 * bytes), change);
}

// The refusal of sizes that ask for more mesh than a run can hold, or nothing. Checked
// before every run, so that such sizes fail at once instead of filling the memory: more
// elements than their ids can name, or more bytes than this process can use.
// A surface-only run builds no tetrahedra, but its sizing field still resolves the volume
// at the interior sizes: the count of tetrahedra measures the field's cells.
std::optional<std::string> too_fine(const brep::Model& model, const tet::MeshParams& params,
                                    const tet::MeshParams& given, std::string_view target,
                                    bool surface_only = false) {
  const Ask ask = ask_of(model, params, given, target);
  const tet::SizingEstimate& e = ask.estimate;
  if (e.over_budget()) {
    const double n = e.largest();
    // Whole counts while they are short, then two digits and an exponent (2.3e+29).
    std::string amount = "unboundedly many";
    if (n < 1e16) {
      amount = format("about {}", saturating_cast<std::uint64_t>(std::ceil(n)));
    } else if (std::isfinite(n)) {
      std::array<char, 32> text{};
      std::snprintf(text.data(), text.size(), "%.2g", n);
      amount = "about " + std::string(text.data());
    }
    return format("cannot mesh: the sizes ask for {} {}, more than the {} a mesh can hold; {}", amount,
                  surface_only && e.largest() == e.tets ? "sizing cells" : e.kind(),
                  saturating_cast<std::uint64_t>(tet::kElementBudget), ask.change);
  }
  const double bytes = e.bytes(surface_only);
  const double usable = usable_memory();
  if (bytes <= usable) return std::nullopt;
  // The count named is the kind that asks for the most memory.
  const bool tets = !surface_only && e.tets * tet::kBytesPerTet >= (e.triangles + e.edge_points) * tet::kBytesPerTriangle;
  return format("cannot mesh: the sizes ask for about {} {}, about {}, more than the {} this process can use; {}",
                count_text(tets ? e.tets : e.triangles + e.edge_points), tets ? "tetrahedra" : "boundary triangles",
                bytes_text(bytes), bytes_text(usable), ask.change);
}

// One volume run. A tree that shows more mesh than the memory holds is refused in the
// words of too_fine; memory that runs out in a stage is told with what the sizes asked
// for and the setting to change.
std::expected<tet::TetMesh, std::string> volume_run(const Mesher& mesher, const geom::Scene& scene,
                                                    const std::shared_ptr<const brep::Model>& model,
                                                    const tet::MeshParams& params, const tet::MeshParams& given,
                                                    std::string_view target, const std::vector<bool>& from_file) {
  try {
    return mesher.volume(scene, model, params, from_file);
  } catch (const tet::TooMuchMesh& e) {
    return std::unexpected(format("cannot mesh: {}; {}", e.what(), tree_change(*model, params, given, target, false)));
  } catch (const tet::SizingTreeTooLarge& e) {
    return std::unexpected(tree_too_large(e, *model, params, given, target, false));
  } catch (const OutOfMemory& e) {
    throw OutOfMemory(out_of_memory(e, *model, params, given, target, false));
  }
}

// The volume attempts of one request: one run, then with a target T, re-runs with every
// size scaled by the cube root of count over target (accumulated, always applied to the
// same base parameters) until the count is within 6 % of T or five re-runs are spent;
// the sixth result stands without a test. A failed run ends the request with its text.
// Walls a hair apart are judged at the sizes of the first run, the target's where it sets
// them, and a re-run never scales its sizes past those that still follow every hair: the
// count then stays above the target where only coarser sizes would reach it.
std::expected<tet::TetMesh, std::string> run_to_target(const Mesher& mesher, const geom::Scene& scene,
                                                       const std::shared_ptr<const brep::Model>& model,
                                                       const tet::MeshParams& params, std::uint64_t target,
                                                       const std::vector<bool>& from_file) {
  tet::MeshParams base = params.with_thickness_caps(model->plc);
  // Without a global size the fallback of an eighth of the extent, which no scale reaches,
  // would hold every run where it is: the runs start from the size the target asks for
  // over the model's volume instead, and scale that.
  std::string_view from_target;
  if (target > 0 && !std::isfinite(base.global_size())) {
    if (const auto h = tet::size_for_count(*model, target, false)) {
      base.maxh = *h;
      from_target = "target_elements";
    }
  }
  // Walls a hair apart that the sizes of the run cannot follow are told before the sizes
  // are weighed: sizes that follow the hair ask for more than the memory holds, and the
  // user would be told to coarsen them to no end.
  if (auto fault = tet::walls_apart_fault(*model, base)) return std::unexpected(fault->explain(*model, from_file));
  if (auto refused = too_fine(*model, base, params, from_target)) return std::unexpected(std::move(*refused));
  if (target == 0) return volume_run(mesher, scene, model, base, params, from_target, from_file);
  // Tetrahedra flat across a hair in a run before the last are no fault of the mesh handed
  // out (a cube's edge at the bound over a plate lies flat at the first run's size and
  // stands at the target's): only that mesh is judged for them.
  Mesher drafts = mesher;
  const bool judged_last = mesher.draft && mesher.flat;
  if (judged_last) drafts.volume = mesher.draft;
  auto result = volume_run(drafts, scene, model, base, params, from_target, from_file);
  const double t = static_cast<double>(target);
  double s = 1.0;
  for (int rerun = 0; rerun < kMaxReruns && result; ++rerun) {
    const double n = std::fmax(static_cast<double>(result->tets.size()), 1.0);
    const double ratio = n / t;
    if (std::fabs(ratio - 1.0) < kTargetSlack) break;
    const double wanted = s * std::cbrt(ratio);
    const double next = tet::following_scale(*model, base, s, wanted);
    // Held by a hair at the scale of the last run: a re-run would make the same mesh.
    if (next < wanted && std::fabs(std::pow(s / next, 3.0) - 1.0) < kTargetSlack) break;
    s = next;
    const tet::MeshParams rescaled = base.scaled(s);
    if (auto refused = too_fine(*model, rescaled, params, "target_elements")) {
      return std::unexpected(std::move(*refused));
    }
    result = volume_run(drafts, scene, model, rescaled, params, "target_elements", from_file);
  }
  if (result && judged_last) {
    if (auto flat = mesher.flat(model, base.scaled(s), *result, from_file)) return std::unexpected(std::move(*flat));
  }
  return result;
}

// Runs `attempt`, turning an internal failure inside the mesher into the meshing error
// that asks for a report. Running out of memory is no fault of the mesher and goes on.
template <class F>
std::expected<tet::TetMesh, std::string> guarded(F&& attempt) {
  auto internal = [](std::string_view what) {
    return std::unexpected(
        format("cannot mesh: the mesher failed inside ({}), an internal error; please report it with the input", what));
  };
  try {
    return attempt();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return internal(e.what());
  } catch (...) {
    return internal("panic");
  }
}

// The box of a body's triangle corners: min, max.
std::pair<geom::Vec3, geom::Vec3> bounds(const geom::Faceted& body) {
  constexpr double kMax = std::numeric_limits<double>::max();
  geom::Vec3 lo{kMax, kMax, kMax};
  geom::Vec3 hi{-kMax, -kMax, -kMax};
  for (const csg::Tri& t : body.tris) {
    for (const geom::Vec3* p : {&t.a, &t.b, &t.c}) geom::vec::grow(lo, hi, *p);
  }
  return {lo, hi};
}

// Whether the box a holds the box b, grown by `slack`.
bool box_holds(const std::pair<geom::Vec3, geom::Vec3>& a, const std::pair<geom::Vec3, geom::Vec3>& b, double slack) {
  for (int d = 0; d < 3; ++d) {
    if (!(a.first[d] - slack <= b.first[d]) || !(b.second[d] <= a.second[d] + slack)) return false;
  }
  return true;
}

double area(const geom::Faceted& body) {
  double sum = 0.0;
  for (const csg::Tri& t : body.tris) {
    sum += 0.5 * geom::vec::norm(geom::vec::cross(geom::vec::sub(t.b, t.a), geom::vec::sub(t.c, t.a)));
  }
  return sum;
}

// Warns in the run log, stage "assemble", of every solid that keeps no volume and every
// sheet that keeps no area once the scene is assembled, naming it, its label and why:
// later solids cover it (a solid listed later owns what it overlaps, a void empties it),
// or it is so thin that the assembly's snap flattens it. Either way the mesh would lack
// it without a word, while the labels still list it.
void warn_lost_parts(const GeometryState& state, const geom::TaggedPlc& plc) {
  const geom::Scene& scene = state.scene;
  // The snap's reach: 1e-12 of the diagonal of every input point's box, as the assembly
  // takes it.
  std::vector<std::pair<geom::Vec3, geom::Vec3>> boxes;
  for (const geom::Faceted& solid : scene.solids) boxes.push_back(bounds(solid));
  for (const auto& [sheet, tag] : scene.sheets) boxes.push_back(bounds(sheet));
  constexpr double kMax = std::numeric_limits<double>::max();
  geom::Vec3 lo{kMax, kMax, kMax};
  geom::Vec3 hi{-kMax, -kMax, -kMax};
  for (const auto& [a, b] : boxes) {
    if (a[0] <= b[0]) {
      geom::vec::grow(lo, hi, a);
      geom::vec::grow(lo, hi, b);
    }
  }
  const double diagonal = lo[0] <= hi[0] ? geom::vec::norm(geom::vec::sub(hi, lo)) : 0.0;
  const double snap = std::fmax(diagonal, std::numeric_limits<double>::min()) * 1e-12;
  // The snap moves each face by up to its reach, so faces closer than twice that can meet.
  auto flattened = [&](double thickness) { return thickness <= 2.0 * snap; };
  auto too_thin = [&](double thickness, std::string_view measure) {
    return format("it is {} {}, which the assembly's snap of {} (1e-12 of the model's diagonal) flattens",
                  show_exp(thickness, 3), measure, show_exp(snap, 3));
  };
  constexpr std::string_view kGone = "nothing of it is left after assembly";

  std::vector<bool> held;
  for (const auto& pair : plc.regions) {
    for (const geom::RegionTag r : pair) {
      if (r >= held.size()) held.resize(std::size_t{r} + 1, false);
      held[r] = true;
    }
  }
  for (std::size_t i = 0; i < scene.solids.size(); ++i) {
    const geom::RegionTag region = scene.regions[i];
    if (region == 0 || (region < held.size() && held[region])) continue;
    const geom::Faceted& solid = scene.solids[i];
    const double a = area(solid);
    const double thickness = a > 0.0 ? 2.0 * std::fabs(geom::signed_volume(solid.tris)) / a : 0.0;
    std::string why(kGone);
    if (flattened(thickness)) {
      why = too_thin(thickness, "thick");
    } else {
      // Only a solid or void added after it whose box holds its box can cover it whole; a
      // thin solid beside others that the assembly gives to them is merely gone.
      for (std::size_t j = i + 1; j < scene.solids.size(); ++j) {
        if (!box_holds(boxes[j], boxes[i], 2.0 * snap)) continue;
        why = "solids or voids added after it cover it";
        break;
      }
    }
    const auto& label = i < state.solid_info.size() ? state.solid_info[i].label : std::nullopt;
    exact::log::event(exact::log::Level::Warn, "assemble",
                      format("solid {} (region {}{}) keeps no volume after assembly: {}", i, region,
                             label ? ", label " + quote(*label) : std::string(), why));
  }

  // A sheet keeps area where a triangle lies on one of its surfaces or carries its tag.
  std::size_t first = 0;
  for (const geom::Faceted& solid : scene.solids) first += solid.surfaces.size();
  std::vector<bool> on_surface(plc.surface_kinds.size(), false);
  for (const geom::SurfaceRef s : plc.surfaces) {
    if (s < on_surface.size()) on_surface[s] = true;
  }
  std::vector<geom::FaceTag> tags(plc.tags.begin(), plc.tags.end());
  std::sort(tags.begin(), tags.end());
  for (std::size_t k = 0; k < scene.sheets.size(); ++k) {
    const auto& [sheet, tag] = scene.sheets[k];
    const std::size_t end = first + sheet.surfaces.size();
    bool kept = tag != 0 && std::binary_search(tags.begin(), tags.end(), tag);
    for (std::size_t s = first; s < end && s < on_surface.size() && !kept; ++s) kept = on_surface[s];
    first = end;
    if (kept) continue;
    // A sheet's width: its area over its extent.
    const auto& [a, b] = boxes[scene.solids.size() + k];
    const double extent = a[0] <= b[0] ? geom::vec::norm(geom::vec::sub(b, a)) : 0.0;
    const double width = extent > 0.0 ? area(sheet) / extent : 0.0;
    const std::string why = flattened(width) ? too_thin(width, "wide") : std::string(kGone);
    const auto label = state.tag_labels.find(tag);
    exact::log::event(exact::log::Level::Warn, "assemble",
                      format("sheet {} (tag {}{}) keeps no area after assembly: {}", k, tag,
                             label != state.tag_labels.end() ? ", label " + quote(label->second) : std::string(), why));
  }
}

// A run that ends with nothing says so, with why where it can tell.
// By solid index, whether the solid was read from a file.
std::vector<bool> solids_from_file(const GeometryState& state) {
  std::vector<bool> out(state.scene.solids.size(), false);
  for (std::size_t i = 0; i < out.size() && i < state.solid_info.size(); ++i) out[i] = state.solid_info[i].from_file;
  return out;
}

void warn_empty(const GeometryState& state, const geom::TaggedPlc& plc, std::string_view what) {
  const auto& regions = state.scene.regions;
  std::string why;
  if (std::none_of(regions.begin(), regions.end(), [](geom::RegionTag r) { return r != 0; })) {
    why = ": the model has no solid";
  } else if (std::none_of(plc.regions.begin(), plc.regions.end(),
                          [](const auto& pair) { return pair[0] != 0 || pair[1] != 0; })) {
    why = ": no solid keeps any volume after assembly";
  }
  exact::log::event(exact::log::Level::Warn, "mesh", std::string(what) + why);
}

}  // namespace

std::expected<Mesh, Error> Geometry::mesh(const MeshOptions& options) const {
  return mesh(options, Mesher::pipeline());
}

std::expected<Mesh, Error> Geometry::mesh(const MeshOptions& options, const Mesher& mesher) const {
  const auto t0 = Clock::now();
  exact::log::clear();
  // Sizes are checked before any work, so that a size of 0 is an error and not a hang.
  if (auto ok = options.check(); !ok) return std::unexpected(ok.error());
  const auto t1 = Clock::now();
  auto model = model_for_run();
  if (!model) return std::unexpected(model.error());
  exact::log::stage("assemble.total", seconds_since(t1));
  warn_lost_parts(state_, (*model)->plc);

  auto pairs = periodic_pairs();
  if (!pairs) return std::unexpected(pairs.error());
  auto params = this->params(options.overrides());
  if (!params) return std::unexpected(params.error());
  params->periodic = std::move(*pairs);
  params->max_points = options.max_points;
  params->min_h_surf = options.min_h_surf;
  params->cells_across = options.cells_across.value_or(0.0);

  const auto t2 = Clock::now();
  auto meshed = guarded(
      [&] {
        return run_to_target(mesher, state_.scene, *model, *params, options.target_elements.value_or(0),
                             solids_from_file(state_));
      });
  if (!meshed) return std::unexpected(Error::mesh(std::move(meshed.error())));
  exact::log::stage("mesh.total", seconds_since(t2));

  Mesh out;
  out.mesh = std::move(*meshed);
  if (out.mesh.tets.empty()) warn_empty(state_, (*model)->plc, "the mesh has no tetrahedra");
  out.quality = tet::quality_stats(out.mesh);
  tet::log_metrics(out.quality, out.mesh.points.size());
  auto labels = this->labels();
  if (!labels) return std::unexpected(labels.error());
  out.labels = std::move(*labels);
  out.run = exact::log::take();
  out.millis = millis_since(t0);
  // A retry that assembled the scene again made the mesh from its own model.
  out.model = out.mesh.model ? out.mesh.model : std::move(*model);
  return out;
}

std::expected<SurfaceMesh, Error> Geometry::surface_mesh(const SurfaceOptions& options) const {
  return surface_mesh(options, Mesher::pipeline());
}

std::expected<SurfaceMesh, Error> Geometry::surface_mesh(const SurfaceOptions& options, const Mesher& mesher) const {
  const auto t0 = Clock::now();
  exact::log::clear();
  if (auto ok = options.check(); !ok) return std::unexpected(ok.error());
  auto model = model_for_run();
  if (!model) return std::unexpected(model.error());
  warn_lost_parts(state_, (*model)->plc);
  auto params = this->params(options.overrides());
  if (!params) return std::unexpected(params.error());
  // Surface-only meshing bounds the smallest angle of planar faces at 20 degrees; the
  // volume run leaves 0, the planar mesher's own bound.
  params->min_angle = 20.0;
  params->target_triangles = options.target_triangles.value_or(0);
  // With a target and no global size the sizes come from the target (the surface mesher
  // sets them the same way).
  tet::MeshParams first = *params;
  std::string_view from_target;
  if (params->target_triangles > 0 && !std::isfinite(params->global_size())) {
    if (const auto h = tet::size_for_count(**model, params->target_triangles, true)) {
      first.maxh = *h;
      from_target = "target_triangles";
    }
  }
  // The same rule for walls a hair apart as the volume run's, in its words: the faces' meshes
  // of a hair the sizes cannot follow cross each other, or ask for more than the memory
  // holds.
  if (auto fault = tet::walls_apart_fault(**model, first, true)) {
    return std::unexpected(Error::mesh(fault->explain(**model, solids_from_file(state_))));
  }
  if (auto refused = too_fine(**model, first, *params, from_target, true)) {
    return std::unexpected(Error::mesh(std::move(*refused)));
  }

  std::expected<tet::SurfaceMesh, std::string> meshed;
  try {
    meshed = mesher.surface(state_.scene, *model, *params, solids_from_file(state_));
  } catch (const tet::SizingTreeTooLarge& e) {
    meshed = std::unexpected(tree_too_large(e, **model, first, *params, from_target, true));
  } catch (const OutOfMemory& e) {
    throw OutOfMemory(out_of_memory(e, **model, first, *params, from_target, true));
  }
  if (!meshed) return std::unexpected(Error::mesh(std::move(meshed.error())));
  if (meshed->faces.empty()) warn_empty(state_, (**model).plc, "the surface mesh has no triangles");
  tet::log_surface_metrics(*meshed);

  SurfaceMesh out;
  out.mesh = std::move(*meshed);
  auto labels = this->labels();
  if (!labels) return std::unexpected(labels.error());
  out.labels = std::move(*labels);
  out.run = exact::log::take();
  out.millis = millis_since(t0);
  return out;
}

std::expected<Labels, Error> Geometry::labels() const {
  Labels out;
  out.solids = state_.solid_info;
  out.tag_labels = state_.tag_labels;
  if (state_.names.empty()) return out;
  auto topo = topology();
  if (!topo) return std::unexpected(topo.error());
  for (const NamedScope& named : state_.names) {
    std::vector<NamedIds>& list = named.scope.level == Scope::Level::Surf ? out.face_names : out.edge_names;
    auto it = std::find_if(list.begin(), list.end(), [&](const NamedIds& n) { return n.name == named.name; });
    if (it == list.end()) it = list.insert(list.end(), NamedIds{named.name, {}});
    for (const std::uint32_t id : topo->resolve(named.scope)) {
      if (std::find(it->ids.begin(), it->ids.end(), id) == it->ids.end()) it->ids.push_back(id);
    }
  }
  return out;
}

}  // namespace tolvex::front
