#include "tet/mesher/surface_only.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <vector>

#include "brep/model.hpp"
#include "csg/selfcheck.hpp"
#include "exact/log.hpp"
#include "platform/checked.hpp"
#include "platform/fmt.hpp"
#include "platform/memory.hpp"
#include "platform/parallel.hpp"
#include "tet/finish/shape.hpp"
#include "tet/mesher/classes.hpp"
#include "tet/mesher/pipeline.hpp"
#include "tet/mesher/region_volumes.hpp"
#include "tet/mesher/soundness.hpp"
#include "tet/mesher/walls_apart.hpp"
#include "tet/sizing/budget.hpp"
#include "tet/sizing/domain.hpp"
#include "tet/surface/keeping.hpp"

namespace tolvex::tet {
namespace {

using Tri = std::array<std::uint32_t, 3>;

// A triangle as its three (point id, point) pairs.
std::vector<std::tuple<std::uint32_t, std::vector<double>>> tri_text(std::span<const Point> points, const Tri& t) {
  std::vector<std::tuple<std::uint32_t, std::vector<double>>> out;
  for (std::uint32_t v : t) {
    const auto& p = checked(points, v);
    out.emplace_back(v, std::vector<double>{p[0], p[1], p[2]});
  }
  return out;
}

// The self-check of report_improper_pairs on these triangles.
void report_pairs(std::span<const Point> points, const std::vector<Tri>& tris) {
  const auto pairs = csg::improper_pairs(points, tris);
  exact::log::stat("mesher.improper_pairs", static_cast<double>(pairs.size()));
  if (pairs.empty()) return;
  exact::log::event(exact::log::Level::Warn, "mesher",
                    format("faces meet: {} and {}", tri_text(points, checked(tris, pairs[0][0])),
                           tri_text(points, checked(tris, pairs[0][1]))));
}

// Where two faces that bound the same two regions touch, at a size that cannot part them
// there (a seam chord through a tangent contact), their meshes may share a triangle,
// turned opposite ways: a pocket of no volume of one region inside the other. The volume
// fill closes such a pocket by itself; a surface mesh drops both triangles, or each edge
// of theirs lies on four triangles. Triangles of sheets (one region on both sides) stay.
void drop_flat_pockets(Boundary& boundary, const brep::Model& model) {
  struct Entry {
    std::array<std::uint32_t, 3> key;  // the corners ascending
    bool odd;                          // turned against the ascending order
    std::uint32_t face;
    std::uint32_t index;
  };
  const auto& faces = model.brep.faces;
  const std::size_t n = std::min(boundary.face_tris.size(), faces.size());
  std::vector<Entry> entries;
  for (std::size_t f = 0; f < n; ++f) {
    if (faces[f].region_front == faces[f].region_back) continue;
    for (std::size_t i = 0; i < boundary.face_tris[f].size(); ++i) {
      const auto& t = boundary.face_tris[f][i];
      std::array<std::uint32_t, 3> key = t;
      std::ranges::sort(key);
      // Rotated to start at its smallest corner, a triangle turns as its corners ascend
      // when the middle one comes next.
      const std::size_t lo = static_cast<std::size_t>(std::ranges::find(t, key[0]) - t.begin());
      const bool odd = t[(lo + 1) % 3] != key[1];
      entries.push_back({key, odd, static_cast<std::uint32_t>(f), static_cast<std::uint32_t>(i)});
    }
  }
  std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
    return std::tie(a.key, a.face, a.index) < std::tie(b.key, b.face, b.index);
  });
  std::vector<std::vector<bool>> dropped(n);
  for (std::size_t f = 0; f < n; ++f) dropped[f].assign(boundary.face_tris[f].size(), false);
  std::size_t pairs = 0;
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t j = i + 1;
    while (j < entries.size() && entries[j].key == entries[i].key) ++j;
    const Entry& a = entries[i];
    const Entry& b = entries[i + 1 < j ? i + 1 : i];
    if (j - i == 2 && a.odd != b.odd && faces[a.face].region_front == faces[b.face].region_front &&
        faces[a.face].region_back == faces[b.face].region_back) {
      dropped[a.face][a.index] = true;
      dropped[b.face][b.index] = true;
      ++pairs;
    }
    i = j;
  }
  if (pairs == 0) return;
  for (std::size_t f = 0; f < n; ++f) {
    auto& tris = boundary.face_tris[f];
    std::size_t kept = 0;
    for (std::size_t i = 0; i < tris.size(); ++i) {
      if (!dropped[f][i]) tris[kept++] = tris[i];
    }
    tris.resize(kept);
  }
  exact::log::event(exact::log::Level::Info, "surface.flat_pockets",
                    format("{} triangles shared by two faces, turned opposite ways, dropped in pairs", 2 * pairs));
}

}  // namespace

void report_improper_pairs(const Boundary& boundary) {
  std::vector<Tri> tris;
  for (const auto& face : boundary.face_tris) tris.insert(tris.end(), face.begin(), face.end());
  report_pairs(boundary.points, tris);
}

namespace {

// The same for a surface mesh, whose faces are the boundary's triangles in face order.
void report_improper_pairs(const SurfaceMesh& mesh) {
  std::vector<Tri> tris;
  tris.reserve(mesh.faces.size());
  for (const SurfaceFace& f : mesh.faces) {
    tris.push_back({static_cast<std::uint32_t>(f.tri[0]), static_cast<std::uint32_t>(f.tri[1]),
                    static_cast<std::uint32_t>(f.tri[2])});
  }
  report_pairs(mesh.points, tris);
}

// How the surface rounds of an attempt run: plainly, or as a volume run runs them again
// for a region it cannot fill (past growing misses, with the walls of thin parts facing
// each other, and with partners for the points of walls that close in on each other at a
// tangent contact).
struct Rounds {
  bool inside_walls = false;
  bool horn_pairs = false;
};

// One attempt with its sizing tree: the surface mesh, its flat pockets dropped, with every
// model face's triangles in face order, point classes and edge segments; its self-check
// is left to the caller.
std::expected<SurfaceMesh, surface::BoundaryError> attempt(const brep::Model& model, const DomainTree& tree,
                                                           const MeshParams& params, Rounds rounds = {}) {
  auto result = in_stage("surface meshing", [&] {
    return surface::boundary_keeping(model, tree, params, nullptr, rounds.inside_walls, rounds.inside_walls,
                                     rounds.horn_pairs);
  });
  if (!result) return std::unexpected(std::move(result.error()));
  Boundary boundary = std::move(result->first);
  result->second.clear();
  drop_flat_pockets(boundary, model);

  PointClasses pc = classes(boundary, static_cast<std::uint32_t>(model.brep.vertices.size()));
  SurfaceMesh mesh;
  const auto& faces = model.brep.faces;
  const std::size_t n = std::min(boundary.face_tris.size(), faces.size());
  for (std::size_t f = 0; f < n; ++f) {
    for (const auto& t : boundary.face_tris[f]) {
      SurfaceFace out;
      out.tri = {t[0], t[1], t[2]};
      out.regions = {faces[f].region_front, faces[f].region_back};
      out.tag = faces[f].tag;
      out.face = static_cast<std::uint32_t>(f);
      out.surface = faces[f].surface;
      mesh.faces.push_back(out);
    }
  }
  mesh.points = std::move(boundary.points);
  mesh.surfaces = model.plc.surface_kinds;
  mesh.surface_owners = model.plc.surface_solids;
  mesh.edge_segments.reserve(pc.segments.size());
  for (const auto& s : pc.segments) mesh.edge_segments.push_back({s[0], s[1], s[2]});
  mesh.point_class = std::move(pc.classes);
  return mesh;
}

// The last run towards a face-count target (the only run without one), with its parameters
// and sizing tree; every run before it is checked for faces that meet (report_improper_pairs),
// the last one is not.
struct LastRun {
  std::expected<SurfaceMesh, surface::BoundaryError> mesh;
  MeshParams params;
  DomainTree tree;
};

// Counts within this share of the target are on target.
constexpr double kTargetSlack = 0.06;
constexpr int kMaxReruns = 5;

LastRun run_to_target(const brep::Model& model, const MeshParams& given) {
  const std::uint64_t target = given.target_triangles;
  MeshParams params = given;
  // Without a global size the fallback of an eighth of the extent, which no scale reaches,
  // would hold every run where it is: the runs start from the size the target asks for
  // over the model's area instead, and scale that.
  if (target > 0 && !std::isfinite(params.global_size())) {
    if (const auto h = size_for_count(model, target, true)) params.maxh = *h;
  }
  const auto run = [&](const MeshParams& p) {
    DomainTree tree = in_stage("the sizing tree", [&] { return build_sizing_domain(model, p); });
    auto mesh = attempt(model, tree, p);
    return LastRun{std::move(mesh), p, std::move(tree)};
  };
  LastRun last = run(params);
  if (!last.mesh || target == 0) return last;
  auto ratio_of = [&](const SurfaceMesh& m) {
    return static_cast<double>(std::max<std::size_t>(m.faces.size(), 1)) / static_cast<double>(target);
  };
  double ratio = ratio_of(*last.mesh);
  double scale = 1.0;
  // Both ways: too many faces make the sizes larger, too few smaller.
  for (int rerun = 0; rerun < kMaxReruns && !(std::fabs(ratio - 1.0) < kTargetSlack); ++rerun) {
    // The face count goes with the inverse square of the size; sizes that no longer follow
    // a hair between walls of two bodies are not asked for (the first run's follow them).
    const double wanted = scale * std::sqrt(ratio);
    const double next = following_scale(model, params, scale, wanted, true);
    if (next < wanted && std::fabs((scale / next) * (scale / next) - 1.0) < kTargetSlack) break;
    report_improper_pairs(*last.mesh);
    scale = next;
    last = run(params.scaled(scale));
    if (!last.mesh) return last;
    ratio = ratio_of(*last.mesh);
  }
  return last;
}

// A surface mesh that surface_fault refuses, mended as a volume run mends its boundary:
// where faces towards the outside cross others (not for the input's own facets straying
// across a gap, crossed_by_facets), meshed again with the size capped where curved walls
// sag across narrow gaps (gap_sizes; info events and stage "mesher.gaps"); where that is
// not run or does not mend it, and where a region's faces round an edge overlap, the
// rounds run again as a volume run runs them for a region it cannot fill, first with the
// walls of thin parts facing each other (info event "surface.inside_walls"), then with
// every point of walls that close in at a tangent contact facing a partner (info event
// "surface.horn_pairs"), then where the region's curved walls lie closer together than their
// chords sag, with the sizes on them that keep its volume (info event "mesher.volumes"). The
// first attempt that surface_fault passes; none when every one fails or is refused.
std::optional<SurfaceMesh> mend(const brep::Model& model, const DomainTree& tree, const MeshParams& params,
                                const MeshError& refusal, const std::vector<bool>& from_file) {
  namespace log = exact::log;
  // Why an attempt is no mesh to hand back, none when it is one.
  const auto fault_of = [](const std::expected<SurfaceMesh, surface::BoundaryError>& mesh) -> std::optional<MeshError> {
    if (!mesh) return MeshError(MeshError::SurfaceFailed{mesh.error()});
    return surface_fault(*mesh);
  };
  const auto* fault = refusal.as<MeshError::NotFinished>();
  const bool crossing = walls_cross(refusal);
  if (crossing && crossed_by_facets(refusal, model, from_file)) return std::nullopt;
  if (crossing) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    if (auto sizes = gap_sizes(model, tree, params, fault->fault == MeshError::NotFinished::Fault::Folded)) {
      if (told_gap_sizes(refusal, *sizes, tree)) {
        auto again = attempt(model, *sizes->tree, *sizes->params);
        const std::optional<MeshError> left = fault_of(again);
        if (!left) {
          log::stage("mesher.gaps", seconds());
          return std::move(*again);
        }
        log::event(log::Level::Info, "mesher.gaps", format("meshed again across the gaps: {}; not mended", *left));
      }
      log::stage("mesher.gaps", seconds());
    }
  } else if (fault == nullptr || fault->fault != MeshError::NotFinished::Fault::SharedEdge) {
    return std::nullopt;
  }
  log::event(log::Level::Info, "surface.inside_walls",
             format("{}; the rounds run again with the walls of thin parts facing each other", refusal));
  auto inside = attempt(model, tree, params, Rounds{true, false});
  if (!fault_of(inside)) return std::move(*inside);
  log::event(log::Level::Info, "surface.horn_pairs",
             format("{}; the rounds run again with every point of walls that close in on each other at a tangent "
                    "contact facing a partner",
                    refusal));
  auto horns = attempt(model, tree, params, Rounds{true, true});
  if (!fault_of(horns)) return std::move(*horns);
  // A region whose curved walls lie closer together than the chords of the sizes asked sag
  // (the lens between a wall and a rod dipping into it) has its two walls' meshes laid on
  // each other: meshed again with the sizes on those walls that keep its volume.
  if (fault == nullptr) return std::nullopt;
  for (const EnclosedRegion& e : enclosed_regions(model)) {
    if (e.region != fault->region) continue;
    const IdList sizes = kept_sizes(model, tree, e);
    if (sizes.empty()) break;
    const KeptSizes kept = sizes_that_keep(model, tree, params, sizes);
    log::event(log::Level::Info, "mesher.volumes",
               format("{}; its curved walls lie closer together than their chords sag: {}{}", refusal, kept.tried,
                      kept.tree ? ", meshed again" : ", not meshed again"));
    if (!kept.tree) break;
    auto thin = attempt(model, *kept.tree, kept.params);
    if (!fault_of(thin)) return std::move(*thin);
    break;
  }
  return std::nullopt;
}

// A mesh that every mend leaves with faces that cross others, meshed once more on the model
// that regrazed assembles from `scene`, in the last run's parameters; none where it gives
// none or that mesh is refused too (info event "mesher.grazing").
std::optional<SurfaceMesh> regrazed_mesh(const geom::Scene& scene, const brep::Model& model, const LastRun& last,
                                         const MeshError& refusal) {
  const auto start = std::chrono::steady_clock::now();
  auto again = regrazed(scene, model, last.tree, last.params, refusal, true, start);
  if (!again) return std::nullopt;
  auto mesh = attempt(*again->model, again->tree, again->params);
  exact::log::stage("mesher.grazing",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  if (!mesh) {
    exact::log::event(exact::log::Level::Info, "mesher.grazing",
                      format("meshed again with the facets refined: {}; not mended",
                             MeshError(MeshError::SurfaceFailed{std::move(mesh.error())})));
    return std::nullopt;
  }
  if (auto left = surface_fault(*mesh)) {
    exact::log::event(exact::log::Level::Info, "mesher.grazing",
                      format("meshed again with the facets refined: {}; not mended", *left));
    return std::nullopt;
  }
  return std::move(*mesh);
}

// The points of the faces of `regions` laid onto their model faces and edges (their model
// vertices stay), as the finishing of a volume run lays its boundary: a face charted on its
// facets is meshed on them, and a solid thinner than its facets sag (the lens a rod's rim
// leaves in a wall it dips into) keeps no more of its volume than they enclose.
SurfaceMesh laid_on_model(const brep::Model& model, SurfaceMesh mesh, const std::set<std::uint32_t>& regions) {
  std::vector<std::uint8_t> on(mesh.points.size(), 0);
  for (const SurfaceFace& f : mesh.faces) {
    if (!regions.contains(f.regions[0]) && !regions.contains(f.regions[1])) continue;
    for (const std::uint64_t v : f.tri) checked(on, v) = 1;
  }
  const finish::BrepShape shape(model.brep);
  parallel_for(mesh.points.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t v = begin; v < end; ++v) {
      if (on[v] == 0 || v >= mesh.point_class.size()) continue;
      const PointClass c = mesh.point_class[v];
      if (c.kind != PointClass::Face && c.kind != PointClass::Edge) continue;
      if (const auto p = shape.project(c, mesh.points[v])) mesh.points[v] = *p;
    }
  });
  return mesh;
}

// A surface mesh whose regions hold less than their solids enclose, by more than a
// twentieth, held as a volume run holds its regions (short_regions, against the model and
// the scene): handed out where the chords of the sizes asked account for all that every
// such region lacks; where a region is short beyond them, meshed again once with the sizes
// on its curved walls that keep it (within the budget of a run again, sizes_that_keep), the
// mesh of that run handed out where surface_fault passes it and its regions lack no more
// than their chords cut off; otherwise refused (VolumeShort). A region the assembly gave to
// its neighbours is refused at once. Info events and the stage "mesher.volumes" tell what
// was tried.
std::expected<SurfaceMesh, MeshError> keep_volumes(const brep::Model& model, const LastRun& last,
                                                   const geom::Scene* scene, SurfaceMesh mesh) {
  namespace log = exact::log;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  using Run = MeshError::VolumeShort::Run;
  std::vector<ShortRegion> lacking = short_regions(model, mesh, last.tree, scene);
  if (by_chords(lacking)) {
    tell_chords(lacking, "the sizes asked");
    if (!lacking.empty()) log::stage("mesher.volumes", seconds());
    return mesh;
  }
  const auto refuse = [&](const std::vector<ShortRegion>& left, Run ran, std::string refusal) {
    log::stage("mesher.volumes", seconds());
    return std::unexpected(volume_short(model, scene, left, ran, std::move(refusal)));
  };
  std::erase_if(lacking, [](const ShortRegion& s) { return s.chords(); });
  const ShortRegion& first = lacking.front();
  if (std::any_of(lacking.begin(), lacking.end(), [](const ShortRegion& s) { return s.why == Shortfall::Given; })) {
    log::event(log::Level::Info, "mesher.volumes",
               format("region {} holds {:.1} % less than its solids enclose, given to the solids beside it in the "
                      "assembly: not meshed again",
                      first.region, 100.0 * shortfall(first)));
    return refuse(lacking, Run::NotMade, {});
  }
  std::set<std::uint32_t> regions;
  for (const ShortRegion& s : lacking) regions.insert(s.region);
  // Their faces laid on their surfaces, at the sizes asked.
  SurfaceMesh laid = laid_on_model(model, std::move(mesh), regions);
  if (!surface_fault(laid)) {
    std::vector<ShortRegion> left = short_regions(model, laid, last.tree, scene);
    if (by_chords(left)) {
      log::event(log::Level::Info, "mesher.volumes",
                 format("region {} holds {:.1} % less than its solids enclose, {} regions short by more than their "
                        "chords cut off: their faces' points laid on their surfaces",
                        first.region, 100.0 * shortfall(first), lacking.size()));
      tell_chords(left, "the sizes asked");
      log::stage("mesher.volumes", seconds());
      return laid;
    }
  }
  IdList asked;
  for (const ShortRegion& s : lacking) {
    for (const auto& [face, size] : s.sizes) lower(asked, face, size);
  }
  if (asked.empty()) return refuse(lacking, Run::NotMade, {});
  const KeptSizes kept = sizes_that_keep(model, last.tree, last.params, asked);
  const std::string what = format("region {} holds {:.1} % less than its solids enclose, {} regions short by more "
                                  "than their chords cut off",
                                  first.region, 100.0 * shortfall(first), lacking.size());
  if (!kept.tree) {
    log::event(log::Level::Info, "mesher.volumes", format("{}; {} keep them: not meshed again", what, kept.tried));
    return refuse(lacking, Run::NotMade, {});
  }
  log::event(log::Level::Info, "mesher.volumes", format("{}: meshed again with {}", what, kept.tried));
  auto again = attempt(model, *kept.tree, kept.params);
  std::optional<MeshError> fault;
  if (!again) {
    fault = MeshError(MeshError::SurfaceFailed{std::move(again.error())});
  } else {
    *again = laid_on_model(model, std::move(*again), regions);
    fault = surface_fault(*again);
  }
  if (fault) {
    log::event(log::Level::Info, "mesher.volumes", format("meshed again with those sizes: {}", *fault));
    return refuse(lacking, Run::Refused, fault->display());
  }
  std::vector<ShortRegion> left = short_regions(model, *again, *kept.tree, scene);
  if (!by_chords(left)) return refuse(left, Run::Made, {});
  tell_chords(left, "the sizes of the run again");
  log::stage("mesher.volumes", seconds());
  return std::move(*again);
}

}  // namespace

std::expected<SurfaceMesh, surface::BoundaryError> surface_run(const brep::Model& model, const MeshParams& params) {
  const DomainTree tree = in_stage("the sizing tree", [&] { return build_sizing_domain(model, params); });
  auto mesh = attempt(model, tree, params);
  if (mesh) report_improper_pairs(*mesh);
  return mesh;
}

std::expected<SurfaceMesh, surface::BoundaryError> surface_mesh(const brep::Model& model, const MeshParams& params) {
  LastRun last = run_to_target(model, params);
  if (last.mesh) report_improper_pairs(*last.mesh);
  return std::move(last.mesh);
}

std::expected<SurfaceMesh, MeshError> sound_surface_mesh(const brep::Model& model, const MeshParams& params,
                                                         const std::vector<bool>& from_file,
                                                         const geom::Scene* scene) {
  LastRun last = run_to_target(model, params);
  if (!last.mesh) return std::unexpected(MeshError(MeshError::SurfaceFailed{std::move(last.mesh.error())}));
  if (auto fault = surface_fault(*last.mesh)) {
    auto mended = mend(model, last.tree, last.params, *fault, from_file);
    if (!mended && scene != nullptr && walls_cross(*fault) && !crossed_by_facets(*fault, model, from_file)) {
      mended = regrazed_mesh(*scene, model, last, *fault);
    }
    if (!mended) return std::unexpected(std::move(*fault));
    *last.mesh = std::move(*mended);
  }
  auto kept = keep_volumes(model, last, scene, std::move(*last.mesh));
  if (!kept) return kept;
  report_improper_pairs(*kept);
  return kept;
}

}  // namespace tolvex::tet
