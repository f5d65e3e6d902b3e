#include "tet/mesher/pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "brep/build.hpp"
#include "brep/model.hpp"
#include "exact/log.hpp"
#include "geom/index/hash_grid.hpp"
#include "geom/scene/scene.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "platform/memory.hpp"
#include "platform/parallel.hpp"
#include "platform/predicates.hpp"
#include "tet/curve/curve.hpp"
#include "tet/finish/contact.hpp"
#include "tet/finish/finish.hpp"
#include "tet/measures.hpp"
#include "tet/mesher/blocks.hpp"
#include "tet/mesher/classes.hpp"
#include "tet/mesher/facets_across_gap.hpp"
#include "tet/mesher/region_faces.hpp"
#include "tet/mesher/region_volumes.hpp"
#include "tet/mesher/soundness.hpp"
#include "tet/mesher/thin_walls.hpp"
#include "tet/mesher/walls_apart.hpp"
#include "tet/sizing/budget.hpp"
#include "tet/sizing/domain.hpp"
#include "tet/surface/keeping.hpp"
#include "tet/volume/cdt.hpp"
#include "tet/volume/refine.hpp"

namespace tolvex::tet {
namespace {

using Clock = std::chrono::steady_clock;
using Tri = std::array<std::uint32_t, 3>;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::size_t face_count(const Boundary& boundary, std::span<const brep::Face> faces) {
  return std::min(boundary.face_tris.size(), faces.size());
}

std::uint64_t edge_key(std::uint32_t a, std::uint32_t b) {
  return std::uint64_t{std::min(a, b)} << 32 | std::max(a, b);
}

std::vector<double> coords(const Boundary& boundary, std::uint32_t v) {
  const auto& p = checked(boundary.points, v);
  return {p[0], p[1], p[2]};
}

// The debug record of the first open edges: each edge's two points and, per face holding it
// in id order, (face, its region pair, its signed count of the edge).
std::string open_edges_text(const Boundary& boundary, std::span<const brep::Face> faces,
                            std::span<const std::uint64_t> open) {
  using Use = std::tuple<std::uint32_t, std::vector<std::uint32_t>, long long>;
  using Entry = std::tuple<std::vector<double>, std::vector<double>, std::vector<Use>>;
  constexpr std::size_t kShown = 6;
  const std::size_t shown = std::min(open.size(), kShown);
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < shown; ++i) {
    const auto lo = static_cast<std::uint32_t>(open[i] >> 32);
    const auto hi = static_cast<std::uint32_t>(open[i]);
    entries.emplace_back(coords(boundary, lo), coords(boundary, hi), std::vector<Use>{});
  }
  const std::size_t n = face_count(boundary, faces);
  for (std::size_t f = 0; f < n; ++f) {
    std::vector<long long> count(shown, 0);
    std::vector<std::uint8_t> held(shown, 0);
    for (const Tri& t : boundary.face_tris[f]) {
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t p = t[k], q = t[(k + 1) % 3];
        const std::uint64_t key = edge_key(p, q);
        for (std::size_t i = 0; i < shown; ++i) {
          if (open[i] != key) continue;
          held[i] = 1;
          count[i] += p < q ? 1 : -1;
        }
      }
    }
    for (std::size_t i = 0; i < shown; ++i) {
      if (!held[i]) continue;
      std::get<2>(entries[i]).emplace_back(static_cast<std::uint32_t>(f),
                                           std::vector<std::uint32_t>{faces[f].region_front, faces[f].region_back},
                                           count[i]);
    }
  }
  return format("{}", entries);
}

// The boundary triangles of a region turned to face into it, and the region beyond each.
struct RegionBoundary {
  std::vector<Tri> faces;
  std::vector<std::uint32_t> beyond;
};

RegionBoundary region_boundary(std::span<const brep::Face> faces, const Boundary& boundary, std::uint32_t region) {
  const std::size_t n = face_count(boundary, faces);
  auto list = region_faces_beyond(faces.first(n), std::span(boundary.face_tris).first(n), region);
  RegionBoundary out;
  out.faces.reserve(list.size());
  out.beyond.reserve(list.size());
  for (const auto& [tri, beyond] : list) {
    out.faces.push_back(tri);
    out.beyond.push_back(beyond);
  }
  return out;
}

// The size bound of refinement: the global and the volume size, a NaN ignored. A global
// size that is not positive counts as unset, as everywhere else; a volume bound that is not
// positive counts as none, so that a zero never asks refinement for points without end.
double refine_cap(const MeshParams& params) {
  return std::fmin(params.global_size(), params.maxh_vol > 0 ? params.maxh_vol : kUnbounded);
}

// Per region of `ids`, the number of boundary triangles: the work of its tetrahedralization.
std::vector<double> boundary_sizes(std::span<const brep::Face> faces, const Boundary& boundary,
                                   std::span<const std::uint32_t> ids) {
  std::vector<double> out(ids.size(), 0.0);
  auto add = [&](std::uint32_t region, std::size_t count) {
    const auto it = std::lower_bound(ids.begin(), ids.end(), region);
    if (it != ids.end() && *it == region) out[static_cast<std::size_t>(it - ids.begin())] += static_cast<double>(count);
  };
  const std::size_t n = face_count(boundary, faces);
  for (std::size_t f = 0; f < n; ++f) {
    const std::size_t count = boundary.face_tris[f].size();
    add(faces[f].region_front, count);
    if (faces[f].region_back != faces[f].region_front) add(faces[f].region_back, count);
  }
  return out;
}

// The number of tetrahedra refinement will about make of a filled region: the integral of
// 1 / h^3 over it, one sample at each tetrahedron's centroid.
double refined_estimate(const volume::Filled& filled, std::span<const Point> surface, const DomainTree& tree,
                        double cap) {
  auto at = [&](std::uint32_t v) -> const Point& {
    return v >= volume::kSteinerTag ? checked(filled.steiner_points, v - volume::kSteinerTag) : checked(surface, v);
  };
  double sum = 0.0;
  for (const volume::Tet4& t : filled.tets) {
    const Point& a = at(t[0]);
    const Point& b = at(t[1]);
    const Point& c = at(t[2]);
    const Point& d = at(t[3]);
    const Point g{(a[0] + b[0] + c[0] + d[0]) / 4, (a[1] + b[1] + c[1] + d[1]) / 4, (a[2] + b[2] + c[2] + d[2]) / 4};
    const double h = std::fmin(tree.size_at(g), cap);
    if (!(h > 0) || !std::isfinite(h)) continue;
    const Point u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Point v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const Point w{d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    const double six_volume = u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
                              u[2] * (v[0] * w[1] - v[1] * w[0]);
    sum += std::fabs(six_volume) / (6 * h * h * h);
  }
  return sum;
}

// Names each owner that stopped at its point limit, with the longest edge its tetrahedra
// kept, so that a coarse mesh does not pass for the one the sizes asked for. In a run split
// into blocks the limit holds for each block on its own, and the text says so.
void warn_at_limit(std::span<const std::array<std::uint32_t, 4>> tets, std::span<const Point> points,
                   std::span<const std::uint32_t> tet_regions, std::span<const std::uint32_t> ids,
                   std::span<const std::size_t> group, std::span<const std::uint8_t> at_limit,
                   std::span<const std::uint32_t> owner_ids, std::uint64_t max_points, bool blocks) {
  std::vector<double> longest(owner_ids.size(), 0.0);
  for (std::size_t t = 0; t < tets.size(); ++t) {
    const auto it = std::lower_bound(ids.begin(), ids.end(), tet_regions[t]);
    if (it == ids.end() || *it != tet_regions[t]) continue;
    const std::size_t g = group[static_cast<std::size_t>(it - ids.begin())];
    if (!at_limit[g]) continue;
    const auto& q = tets[t];
    for (int a = 0; a < 4; ++a) {
      for (int b = a + 1; b < 4; ++b) {
        const Point& p = checked(points, q[a]);
        const Point& r = checked(points, q[b]);
        longest[g] = std::fmax(longest[g], std::hypot(p[0] - r[0], p[1] - r[1], p[2] - r[2]));
      }
    }
  }
  for (std::size_t g = 0; g < owner_ids.size(); ++g) {
    if (!at_limit[g]) continue;
    exact::log::event(exact::log::Level::Warn, "volume.refine",
                      format("region {} stopped at the point limit (max_points = {}{}) with edges up to {:.3e} "
                             "long; raise max_points to reach the sizes asked",
                             owner_ids[g], max_points, blocks ? " in one of its blocks" : "", longest[g]));
  }
}

// Point ids of the merged complex are u32, and the regions' own points are told apart from
// global ones by a high bit: the global list must stay below that bit.
void check_ids(std::size_t count, std::uint32_t limit, std::string_view what) {
  if (count > limit) {
    throw InternalError(format("mesher: {} points exceed the {} that {} can name", count, limit, what));
  }
}

}  // namespace

std::vector<std::uint32_t> regions(std::span<const brep::Face> faces) {
  std::vector<std::uint32_t> out;
  out.reserve(2 * faces.size());
  for (const brep::Face& f : faces) {
    if (f.region_front != 0) out.push_back(f.region_front);
    if (f.region_back != 0) out.push_back(f.region_back);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<MeshError::NotClosed> open_region(const Boundary& boundary, std::span<const brep::Face> faces,
                                                std::uint32_t region) {
  std::vector<std::pair<std::uint64_t, int>> uses;
  auto add = [&](std::uint32_t p, std::uint32_t q) { uses.emplace_back(edge_key(p, q), p < q ? 1 : -1); };
  auto add_tri = [&](const Tri& t) {
    add(t[0], t[1]);
    add(t[1], t[2]);
    add(t[2], t[0]);
  };
  const std::size_t n = face_count(boundary, faces);
  for (std::size_t f = 0; f < n; ++f) {
    const bool front = faces[f].region_front == region, back = faces[f].region_back == region;
    if (!front && !back) continue;
    for (const Tri& t : boundary.face_tris[f]) {
      if (front) add_tri({t[0], t[2], t[1]});
      if (back) add_tri(t);
    }
  }
  std::sort(uses.begin(), uses.end());
  std::vector<std::uint64_t> open;
  for (std::size_t i = 0; i < uses.size();) {
    std::size_t j = i;
    long long sum = 0;
    for (; j < uses.size() && uses[j].first == uses[i].first; ++j) sum += uses[j].second;
    if (sum != 0) open.push_back(uses[i].first);
    i = j;
  }
  if (open.empty()) return std::nullopt;
  exact::log::event(exact::log::Level::Debug, "surface.open",
                    format("region {}: open edges {}", region, open_edges_text(boundary, faces, open)));
  const auto& at = checked(boundary.points, static_cast<std::uint32_t>(open.front() >> 32));
  return MeshError::NotClosed{region, open.size(), at};
}

std::vector<std::array<std::uint64_t, 2>> periodic_points(const TetMesh& mesh, std::span<const PeriodicPair> pairs) {
  std::vector<std::array<std::uint64_t, 2>> out;
  if (pairs.empty() || mesh.points.empty()) return out;
  Point lo = mesh.points.front(), hi = lo;
  for (const Point& p : mesh.points) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::fmin(lo[k], p[k]);
      hi[k] = std::fmax(hi[k], p[k]);
    }
  }
  const double d = std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
  const double tol = std::fmax(d, 1e-300) * 1e-6;
  const double cell = 4 * tol;
  auto points_on = [&](std::uint32_t face) {
    std::vector<std::uint64_t> ids;
    for (const SurfaceFace& f : mesh.faces) {
      if (f.face == face) ids.insert(ids.end(), f.tri.begin(), f.tri.end());
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
  };
  // A key one cell away, saturating so that a point far outside the box never wraps.
  auto step = [](std::int64_t c, std::int64_t d) { return saturating_add(c, d); };
  for (const PeriodicPair& pair : pairs) {
    geom::HashGrid<std::uint64_t, 3> grid(lo, cell);
    const std::vector<std::uint64_t> slaves = points_on(pair.slave);
    if (slaves.empty()) continue;
    for (std::uint64_t s : slaves) grid.insert(checked(mesh.points, s), s);
    for (std::uint64_t m : points_on(pair.master)) {
      const Point& pm = checked(mesh.points, m);
      const Point q{pm[0] + pair.shift[0], pm[1] + pair.shift[1], pm[2] + pair.shift[2]};
      const auto c = grid.key_of(q);
      // The 27 cells around q, x outermost, each axis ascending; each cell's points in the
      // order they went in.
      const auto near = grid.cells({step(c[0], -1), step(c[1], -1), step(c[2], -1)},
                                   {step(c[0], 1), step(c[1], 1), step(c[2], 1)});
      for (std::uint64_t s : near) {
        const Point& ps = mesh.points[s];
        if (std::hypot(ps[0] - q[0], ps[1] - q[1], ps[2] - q[2]) <= tol) {
          out.push_back({m, s});
          break;
        }
      }
    }
  }
  return out;
}

std::expected<finish::Complex, MeshError> fill_regions(const brep::Model& model, const Boundary& boundary,
                                                       surface::KeptRegions kept, const DomainTree& tree,
                                                       const MeshParams& params,
                                                       std::span<const std::uint32_t> owners) {
  const std::span<const brep::Face> faces = model.brep.faces;
  const std::vector<std::uint32_t> ids = regions(faces);

  // Every region is checked, so that the region reported does not depend on scheduling.
  auto open = parallel_map(ids.size(), [&](std::size_t i) { return open_region(boundary, faces, ids[i]); });
  for (auto& o : open) {
    if (o) return std::unexpected(MeshError(*o));
  }

  const std::size_t n_surface = boundary.points.size();
  check_ids(n_surface, volume::kSteinerTag - 1, "a region's tetrahedralization");

  auto cdt_start = Clock::now();
  std::vector<std::optional<volume::Kept>> kept_of(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto it = kept.find(ids[i]);
    if (it != kept.end()) kept_of[i].emplace(std::move(it->second));
  }
  kept.clear();
  std::vector<RegionBoundary> bounds(ids.size());
  const double cap = refine_cap(params);
  const std::uint64_t limit = std::max<std::uint64_t>(params.max_points, 1);
  // Every region, a block's region too, may refine up to the limit; the owner of each
  // region only names the user's region in the warning of a region that reached it.
  std::vector<std::uint32_t> owner(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) owner[i] = owners.empty() ? ids[i] : checked(owners, ids[i]);
  std::vector<std::uint32_t> owner_ids = owner;
  std::sort(owner_ids.begin(), owner_ids.end());
  owner_ids.erase(std::unique(owner_ids.begin(), owner_ids.end()), owner_ids.end());
  std::vector<std::size_t> group(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    group[i] = static_cast<std::size_t>(std::lower_bound(owner_ids.begin(), owner_ids.end(), owner[i]) - owner_ids.begin());
  }

  // Every region is tetrahedralized, then refined with its own Steiner points apart, so
  // that no refinement waits for the last tetrahedralization. The tetrahedralizations start
  // first, dearest first by boundary size; then each free thread refines the dearest region
  // by refined_estimate among those already tetrahedralized (Graham's rule over what is
  // known), waiting only while none is. Refinement numbers a region's points by their ids'
  // order, which the tags keep, so the tetrahedra are those of the regions refined with
  // their points in the shared list. A waiting thread waits only for tetrahedralizations
  // that other threads have already started; each runs isolated, so that a loop inside it
  // can never take up a waiting refinement's task on the thread it runs on.
  const std::size_t n = ids.size();
  std::vector<std::size_t> order = dearest_first(boundary_sizes(faces, boundary, ids));
  for (std::size_t k = 0; k < n; ++k) order.push_back(n + k);
  std::vector<std::optional<volume::Filled>> filled(n);
  std::vector<std::optional<volume::CdtError>> not_filled(n);
  std::vector<double> estimate(n, 0.0);
  std::vector<volume::Refined> refined(n);
  std::mutex lock;
  std::condition_variable ready;
  std::vector<std::uint8_t> state(n, 0);  // 1 once tetrahedralized (or failed), 2 once taken
  std::size_t n_filled = 0;
  bool failed = false;
  // A refinement that throws is reported after every region's tetrahedralization has been
  // judged, the first in region order, so that which error a failed run reports does not
  // depend on the threads: a region that cannot be filled still wins.
  std::vector<std::exception_ptr> refine_error(n);
  Clock::time_point cdt_end = cdt_start;
  auto settle = [&](std::size_t k, bool ok) noexcept {
    {
      const std::lock_guard<std::mutex> hold(lock);
      state[k] = 1;
      failed = failed || !ok;
      if (++n_filled == n) cdt_end = Clock::now();
    }
    ready.notify_all();
  };
  parallel_map_in_order(order, [&](std::size_t k) {
    if (k < n) {
      // Tells the waiting threads even when tetrahedralizing throws; making it cannot throw.
      struct Told {
        decltype(settle)& tell;
        std::size_t k;
        bool ok = false;
        ~Told() { tell(k, ok); }
      } told{settle, k};
      isolated([&] {
        bounds[k] = region_boundary(faces, boundary, ids[k]);
        auto f = volume::tetrahedralize_on(boundary.points, bounds[k].faces, std::move(kept_of[k]));
        if (f) {
          estimate[k] = refined_estimate(*f, boundary.points, tree, cap);
          filled[k].emplace(std::move(*f));
        } else {
          not_filled[k].emplace(std::move(f.error()));
        }
        told.ok = f.has_value();
      });
      return 0;
    }
    std::size_t i = n;
    {
      std::unique_lock<std::mutex> hold(lock);
      auto pick = [&] {
        for (std::size_t r = 0; r < n; ++r) {
          if (state[r] != 1) continue;
          if (i == n || total_less(estimate[i], estimate[r])) i = r;
        }
        return i != n;
      };
      ready.wait(hold, pick);
      state[i] = 2;
      if (failed) return 0;
    }
    volume::Filled& f = *filled[i];
    try {
      isolated([&] {
        refined[i] = volume::refine(f.tets, boundary.points, bounds[i].faces, bounds[i].beyond, tree, cap,
                                    limit, {f.steiner_points, volume::kSteinerTag});
      });
    } catch (...) {
      refine_error[i] = std::current_exception();
      const std::lock_guard<std::mutex> hold(lock);
      failed = true;
    }
    f.tets = {};
    return 0;
  });
  kept_of.clear();
  const double refine_seconds = seconds_since(cdt_end);
  exact::log::stage("volume.cdt", std::chrono::duration<double>(cdt_end - cdt_start).count());
  bounds.clear();
  for (std::size_t i = 0; i < n; ++i) {
    if (not_filled[i]) return std::unexpected(MeshError(MeshError::NotFilled{ids[i], std::move(*not_filled[i])}));
  }
  for (const std::exception_ptr& e : refine_error) {
    if (e) std::rethrow_exception(e);
  }
  exact::log::stage("volume.refine", refine_seconds);
  // An owner stopped at its limit when one of its regions took all the points it was given.
  std::vector<std::uint8_t> at_limit(owner_ids.size(), 0);
  if (params.max_points != kNoPointLimit) {
    for (std::size_t i = 0; i < n; ++i) {
      if (refined[i].new_points.size() >= limit) at_limit[group[i]] = 1;
    }
  }

  // The Steiner points follow the surface's, region after region.
  std::vector<std::size_t> steiner_base(n);
  std::size_t n_steiner = n_surface;
  for (std::size_t i = 0; i < n; ++i) {
    steiner_base[i] = n_steiner;
    n_steiner += filled[i]->steiner_points.size();
    check_ids(n_steiner, volume::kNewTag - 1, "refinement");
  }
  exact::log::stat("volume.steiner_points", static_cast<double>(n_steiner - n_surface));

  // Where each region's points and tetrahedra go, in region order; then every region is
  // copied into its place at once.
  finish::Complex c;
  std::vector<std::size_t> point_base(ids.size()), tet_base(ids.size() + 1, 0);
  std::size_t n_points = n_steiner;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    point_base[i] = n_points;
    n_points += refined[i].new_points.size();
    check_ids(n_points, kNoId - 1, "the complex");
    tet_base[i + 1] = tet_base[i] + refined[i].tets.size();
  }
  // The lists run to a hundred megabytes: their pages are faulted in on the pool, and each
  // region is copied in runs that spread over the pool however few the regions are.
  std::vector<Point> points;
  resize_prefaulted(points, n_points);
  resize_prefaulted(c.tets, tet_base.back());
  resize_prefaulted(c.tet_regions, tet_base.back());
  constexpr std::size_t kGrain = 1 << 14;
  parallel_copy(std::span<const Point>(boundary.points.data(), n_surface), points.data(), kGrain);
  parallel_for_each(ids.size(), [&](std::size_t i) {
    volume::Refined& r = refined[i];
    const auto base = static_cast<std::uint32_t>(point_base[i]);
    const auto steiner = static_cast<std::uint32_t>(steiner_base[i]);
    std::copy(filled[i]->steiner_points.begin(), filled[i]->steiner_points.end(),
              points.begin() + static_cast<std::ptrdiff_t>(steiner_base[i]));
    filled[i].reset();
    parallel_copy(std::span<const Point>(r.new_points), points.data() + point_base[i], kGrain);
    parallel_for(
        r.tets.size(),
        [&](std::size_t b, std::size_t e) {
          const auto at = static_cast<std::ptrdiff_t>(tet_base[i] + b);
          std::fill_n(c.tet_regions.begin() + at, e - b, ids[i]);
          auto out = c.tets.begin() + at;
          for (std::size_t k = b; k < e; ++k) {
            auto t = r.tets[k];
            for (auto& v : t) {
              if (v >= volume::kNewTag) {
                v = v - volume::kNewTag + base;
              } else if (v >= volume::kSteinerTag) {
                v = v - volume::kSteinerTag + steiner;
              }
            }
            *out++ = t;
          }
        },
        kGrain);
    r = {};
  });
  exact::log::stat("volume.interior_points", static_cast<double>(points.size() - n_surface));
  if (std::any_of(at_limit.begin(), at_limit.end(), [](std::uint8_t x) { return x != 0; })) {
    warn_at_limit(c.tets, points, c.tet_regions, ids, group, at_limit, owner_ids, params.max_points, !owners.empty());
  }

  PointClasses pc = classes(boundary, static_cast<std::uint32_t>(model.brep.vertices.size()), points.size());
  const std::size_t n_faces = face_count(boundary, faces);
  std::vector<std::size_t> face_base(n_faces + 1, 0);
  for (std::size_t f = 0; f < n_faces; ++f) face_base[f + 1] = face_base[f] + boundary.face_tris[f].size();
  resize_prefaulted(c.faces, face_base.back());
  parallel_for_each(n_faces, [&](std::size_t f) {
    const std::vector<Tri>& tris = boundary.face_tris[f];
    parallel_for(
        tris.size(),
        [&](std::size_t b, std::size_t e) {
          for (std::size_t k = b; k < e; ++k) {
            c.faces[face_base[f] + k] = {
                {faces[f].region_front, faces[f].region_back}, tris[k], static_cast<std::uint32_t>(f)};
          }
        },
        kGrain);
  });
  // A region of no thickness between two faces holds none of their shared triangles.
  join_coincident_faces(c.faces, pc.classes);
  c.points = std::move(points);
  c.point_class = std::move(pc.classes);
  c.edge_segments = std::move(pc.segments);
  return c;
}

namespace {

// The end of mesh_cut, from the merged complex of the meshed model: back to the model when
// it was cut, finishing, contact filling and the output mesh.
std::expected<TetMesh, MeshError> finish_cut(const brep::Model& model, const blocks::Blocks* blocks,
                                             const DomainTree& tree, const MeshParams& params,
                                             finish::Complex complex, finish::Hold hold) {
  if (blocks != nullptr) blocks::to_model(*blocks, static_cast<std::uint32_t>(model.brep.vertices.size()), complex);

  // Contact filling reads the classes the complex was formed with, before finishing
  // reclassifies surface points.
  const std::vector<PointClass> formed = complex.point_class;
  finish::finish_classified(complex, model, params, hold);

  const auto contact_start = Clock::now();
  auto [contact_tets, contact_faces] = finish::contact::fill(complex, model.brep, formed);
  exact::log::stat("finish.contact_tets", static_cast<double>(contact_tets));
  exact::log::stage("finish.contact", seconds_since(contact_start));

  const auto output_start = Clock::now();
  // Finishing keeps every tetrahedron positive and mends the flat ones it is given; one it
  // could not mend must not leave as part of a mesh reported as a success. The complex is
  // in the model's ids by now.
  if (const finish::Unsound bad = finish::unsound_tets(complex); bad.count > 0) {
    const auto& tet = complex.tets[bad.first];
    Point at{};
    for (const std::uint32_t v : tet) {
      for (int k = 0; k < 3; ++k) at[k] += complex.points[v][k];
    }
    for (double& x : at) x *= 0.25;
    MeshError::NotFinished error{complex.tet_regions[bad.first], bad.count, at};
    const auto& p = complex.points;
    const double turn = orient3d(p[tet[0]].data(), p[tet[1]].data(), p[tet[2]].data(), p[tet[3]].data());
    if (turn >= 0.0) {
      error.shortest = std::numeric_limits<double>::infinity();
      for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) {
          error.shortest = std::fmin(error.shortest, geom::vec::norm(geom::vec::sub(p[tet[i]], p[tet[j]])));
        }
      }
      error.size = tree.size_at(at);
    }
    if (turn > 0.0) {
      // Its least height: three times its volume over its largest face.
      using geom::vec::cross;
      using geom::vec::norm;
      using geom::vec::sub;
      const Point& a = p[tet[0]];
      const double six_volume = std::fabs(geom::vec::dot(sub(p[tet[1]], a), cross(sub(p[tet[2]], a), sub(p[tet[3]], a))));
      double largest = 0.0;
      for (int k = 0; k < 4; ++k) {
        const Point& u = p[tet[(k + 1) % 4]];
        largest = std::fmax(largest, norm(cross(sub(p[tet[(k + 2) % 4]], u), sub(p[tet[(k + 3) % 4]], u))));
      }
      if (largest > 0.0) error.thickness = six_volume / largest;
    }
    return std::unexpected(MeshError(std::move(error)));
  }
  // Nor one whose tetrahedra overlap, whose regions are open or whose faces towards the
  // outside cross others across a gap, whatever made them so.
  if (auto fault = finished_fault(complex)) return std::unexpected(std::move(*fault));
  TetMesh mesh = to_tet_mesh(std::move(complex), model, {}, std::move(contact_faces));
  mesh.periodic_points = periodic_points(mesh, params.periodic);
  exact::log::stage("finish.output", seconds_since(output_start));
  return mesh;
}

// Whether a finished mesh was refused for faces towards the outside that lie inside other
// tetrahedra.
bool covered(const MeshError& error) {
  const auto* e = error.as<MeshError::NotFinished>();
  return e != nullptr && e->fault == MeshError::NotFinished::Fault::Covered;
}

// The places of a failure of the first run: of a region that cannot be filled (and where
// the rounds left that region missing edges), of an open region, of a face whose mesh
// broke or of edges the rounds could not mend; and of a finished mesh whose faces towards
// the outside lie inside other tetrahedra.
std::vector<Point> failure_places(const MeshError& error, const std::optional<surface::Unmended>& unmended) {
  std::vector<Point> places;
  if (covered(error)) places.push_back(error.as<MeshError::NotFinished>()->at);
  if (const auto* e = error.as<MeshError::NotFilled>()) {
    places.push_back(e->cause.at);
    if (unmended && std::ranges::binary_search(unmended->regions, e->region)) {
      for (const surface::Near& n : unmended->error.near) places.push_back(n.at);
    }
  }
  if (const auto* e = error.as<MeshError::NotClosed>()) places.push_back(e->at);
  if (const auto* e = error.as<MeshError::SurfaceFailed>()) {
    if (const auto* broken = e->error.as<surface::BoundaryError::Broken>(); broken != nullptr && broken->at) {
      places.push_back(*broken->at);
    }
    if (const auto* missing = e->error.as<surface::BoundaryError::Missing>()) {
      for (const surface::Near& n : missing->near) places.push_back(n.at);
    }
  }
  return places;
}

// Where facets of one solid stray across the narrow space between its wall and another's on
// nearly one surface (walls_across), or where the surfaces of two solids' walls cross and
// their facets keep apart (surfaces_across), at the places of a failure of the first run
// (failure_places). The first such cause.
std::optional<FacetsAcrossGap> facets_at_failure(const MeshError& error,
                                                 const std::optional<surface::Unmended>& unmended,
                                                 const brep::Model& model, const std::vector<bool>& from_file) {
  for (const Point& at : failure_places(error, unmended)) {
    if (auto cause = walls_across(model, from_file, at)) return cause;
    if (auto cause = surfaces_across(model, from_file, at)) return cause;
  }
  return std::nullopt;
}

// Whether a copy of the merged complex is kept for a second finishing: when it takes at
// most 1 / kFormedShare of the memory the process may still use. The copy is small beside
// what finishing builds from the complex (the tetrahedra at every point, the quality of
// each) and takes about a millisecond for 200 000 tetrahedra; near the limit, a second
// finishing meshes the surface and fills the regions again instead.
constexpr double kFormedShare = 8.0;

bool kept_cheaply(const finish::Complex& c) {
  const double bytes = static_cast<double>(c.points.size() * sizeof(c.points[0]) +
                                           c.point_class.size() * sizeof(c.point_class[0]) +
                                           c.tets.size() * sizeof(c.tets[0]) +
                                           c.tet_regions.size() * sizeof(c.tet_regions[0]) +
                                           c.faces.size() * sizeof(c.faces[0]) +
                                           c.edge_segments.size() * sizeof(c.edge_segments[0]));
  return bytes * kFormedShare <= usable_memory();
}

// The nearest of the assembly's grazing contacts (walls of two solids of one region left
// crossing other than their surfaces do) within its reach and twice the mesh size of the
// first place of a failure that has one: of the places facets_at_failure reads, of a face
// whose layout gave up, or of a finished mesh that is none to hand out.
std::optional<geom::GrazingContact> grazing_at_failure(const MeshError& error,
                                                       const std::optional<surface::Unmended>& unmended,
                                                       const brep::Model& model, const DomainTree& tree) {
  const auto& contacts = model.plc.grazing;
  if (contacts.empty()) return std::nullopt;
  std::vector<Point> places = failure_places(error, unmended);
  // failure_places holds that of faces inside other tetrahedra already.
  if (const auto* e = error.as<MeshError::NotFinished>(); e != nullptr && !covered(error)) {
    places.push_back(e->at);
  }
  if (const auto* e = error.as<MeshError::SurfaceFailed>()) {
    if (const auto* curved = e->error.as<surface::BoundaryError::Curved>(); curved != nullptr && curved->at) {
      places.push_back(*curved->at);
    }
  }
  for (const Point& at : places) {
    const double size = tree.size_at(at);
    const geom::GrazingContact* nearest = nullptr;
    double least = std::numeric_limits<double>::infinity();
    for (const geom::GrazingContact& c : contacts) {
      const double d = geom::vec::dist(c.at, at);
      if (d <= c.reach + 2.0 * size && d < least) {
        nearest = &c;
        least = d;
      }
    }
    if (nearest != nullptr) return *nearest;
  }
  return std::nullopt;
}

}  // namespace

std::expected<TetMesh, MeshError> mesh_cut(const brep::Model& model, const blocks::Blocks* blocks,
                                           const DomainTree& tree, const MeshParams& params, finish::Hold hold,
                                           const std::vector<bool>* from_file,
                                           std::optional<finish::Complex>* formed) {
  if (formed != nullptr) formed->reset();
  // In blocks the cut model is meshed, with the settings moved onto its faces and edges,
  // and an error is told in the model's ids.
  const brep::Model& meshed = blocks != nullptr ? *blocks->model : model;
  const MeshParams cut_params = blocks != nullptr ? blocks->params(params) : MeshParams{};
  const MeshParams& meshed_params = blocks != nullptr ? cut_params : params;
  auto fail = [&](MeshError error) {
    return std::unexpected(blocks != nullptr ? blocks::to_model(*blocks, std::move(error)) : std::move(error));
  };

  std::optional<surface::Unmended> unmended;
  const auto keep_surface = [&](bool past_growth, bool inside_walls = false, bool horn_pairs = false,
                                bool flip_splits = false) {
    return in_stage("surface meshing", [&] {
      return surface::boundary_keeping(meshed, tree, meshed_params, &unmended, past_growth, inside_walls,
                                       horn_pairs, flip_splits);
    });
  };
  using Surface = std::expected<std::pair<Boundary, surface::KeptRegions>, surface::BoundaryError>;
  const auto fill_boundary = [&](Surface surface) -> std::expected<finish::Complex, MeshError> {
    if (!surface) return std::unexpected(MeshError(MeshError::SurfaceFailed{std::move(surface.error())}));
    auto& [boundary, kept] = *surface;
    return in_stage("the volume fill", [&] {
      return fill_regions(meshed, boundary, std::move(kept), tree, meshed_params,
                          blocks != nullptr ? std::span<const std::uint32_t>(blocks->regions)
                                            : std::span<const std::uint32_t>{});
    });
  };
  const auto surface_and_fill = [&](bool past_growth, bool inside_walls = false, bool horn_pairs = false) {
    return fill_boundary(keep_surface(past_growth, inside_walls, horn_pairs));
  };
  // Whether the fill failed in a region that the surface rounds handed on with edges
  // missing.
  const auto unfilled_for_misses = [&](const MeshError& error) {
    const auto* e = error.as<MeshError::NotFilled>();
    return e != nullptr && unmended && std::ranges::binary_search(unmended->regions, e->region);
  };
  auto complex = surface_and_fill(false);
  // A first run that fails where the facets of two solids of one region were left crossing
  // other than their surfaces do: the runs below edit or refine the faces' meshes, which
  // follow the facets' crossing there whatever they do.
  if (!complex) {
    if (auto contact = grazing_at_failure(complex.error(), unmended, model, tree)) {
      return std::unexpected(MeshError(MeshError::GrazingWalls{*contact}));
    }
  }
  // A first run that fails where the facets of one solid stray across the narrow space
  // between its wall and another's: the runs below, and a run in blocks meshed whole, edit
  // or cut the faces' meshes, which lie on the two surfaces and stand in the wrong order
  // there whatever the edits. The input's fault is told at once.
  if (!complex && from_file != nullptr) {
    if (auto cause = facets_at_failure(complex.error(), unmended, model, *from_file)) {
      return std::unexpected(MeshError(MeshError::WallsCross{std::move(*cause)}));
    }
  }
  if (!complex && unfilled_for_misses(complex.error()) && !unmended->error.stalled) {
    // Splits inside a face that leave their neighbours as they were crowd it where the
    // misses grow: long edges stay beside the new points, held inside their circles, and
    // go missing in turn until they fall below the splits' floor (a thin conical shell
    // was handed on with scores of them missing). The rounds are run again with such
    // splits flipping their neighbours from the first growth on, and only a boundary they
    // close is filled: one crowded further stands no better in the fill than the one that
    // failed (walls a hair apart, which no split can part). Where the fill takes what the
    // rounds handed on, they stay as they were. Should this run fail too, the retries go
    // on from the first failure as if it had not been made.
    const std::uint32_t region = complex.error().as<MeshError::NotFilled>()->region;
    exact::log::event(exact::log::Level::Info, "surface.flip_splits",
                      format("region {}: {} edges missing where the rounds stopped, which the fill could not close; "
                             "the rounds run again with splits inside faces flipping their neighbours once the "
                             "misses grow",
                             region, unmended->error.missing));
    std::optional<surface::Unmended> grown = unmended;
    auto flipped = keep_surface(false, false, false, true);
    if (flipped && unmended) {
      exact::log::event(exact::log::Level::Info, "surface.flip_splits",
                        format("region {}: {} edges still missing with the flips; that boundary is not filled", region,
                               unmended->error.missing));
    } else if (flipped) {
      if (auto filled = fill_boundary(std::move(flipped))) complex = std::move(filled);
    }
    if (!complex) unmended = std::move(grown);
  }
  if (!complex && unfilled_for_misses(complex.error()) && !unmended->error.stalled) {
    // Misses beside thin walls, at a jagged crease line of a faceted part, grow for a
    // few rounds before the splits there bring them down: the rounds are run again past
    // the growth, as only a region left unfillable pays for it.
    exact::log::event(exact::log::Level::Info, "surface.past_growth",
                      format("region {}: {} edges missing where the rounds stopped, which the fill could not close; "
                             "the rounds run on past the growth",
                             complex.error().as<MeshError::NotFilled>()->region, unmended->error.missing));
    complex = surface_and_fill(true);
  }
  if (!complex) {
    // A region that the surface rounds handed on with edges missing fails for those
    // edges: told where they are, rather than as a fill that found no apex.
    std::optional<std::uint32_t> unfilled;
    if (const auto* e = complex.error().as<MeshError::NotFilled>()) unfilled = e->region;
    MeshError error = unfilled_for_misses(complex.error()) ? MeshError(MeshError::SurfaceFailed{unmended->error})
                                                           : std::move(complex.error());
    // Two faces of a region that touch tangentially (the horns of a crescent between a
    // shaft and its bore) close in on each other faster than splits can follow, as the
    // walls of a thin void do, and their points must face each other in pairs for the
    // region to keep both. Pairs across a region also change the faces on its far side,
    // which the regions there pay for in shape: they are placed only when the region
    // cannot be filled otherwise, in a last run of the rounds. Its failure is told as the
    // first one.
    if (unfilled) {
      exact::log::event(exact::log::Level::Info, "surface.inside_walls",
                        format("region {} cannot be filled; the rounds run again with the walls of its thin parts "
                               "facing each other",
                               *unfilled));
      complex = surface_and_fill(true, true);
      // Where the walls close in on each other at a tangent contact, points that conflict
      // with nothing yet still stand beyond the other wall's chords, and the region folds
      // through itself there: every point of such walls then takes its partner. The
      // partners make the layer between the walls of thinner tetrahedra than the first
      // runs leave where those succeed, so they come last.
      if (!complex) {
        const auto* again = complex.error().as<MeshError::NotFilled>();
        exact::log::event(exact::log::Level::Info, "surface.horn_pairs",
                          format("region {} cannot be filled; the rounds run again with every point of walls that "
                                 "close in on each other at a tangent contact facing a partner",
                                 again != nullptr ? again->region : *unfilled));
        complex = surface_and_fill(true, true, true);
      }
    }
    if (!complex) return fail(std::move(error));
  }
  return in_stage("finishing", [&] {
    if (formed != nullptr && kept_cheaply(*complex)) *formed = *complex;
    return finish_cut(model, blocks, tree, params, std::move(*complex), hold);
  });
}

std::expected<TetMesh, MeshError> finish_formed(const brep::Model& model, const blocks::Blocks* blocks,
                                                const DomainTree& tree, const MeshParams& params,
                                                finish::Complex complex, finish::Hold hold) {
  return in_stage("finishing",
                  [&] { return finish_cut(model, blocks, tree, params, std::move(complex), hold); });
}

bool retry_whole(const MeshError& error, const blocks::Plan& plan, const DomainTree& tree) {
  // The input's own fault, which no cut made.
  if (error.as<MeshError::WallsCross>() != nullptr || error.as<MeshError::GrazingWalls>() != nullptr) return false;
  std::optional<Point> place;
  if (const auto* e = error.as<MeshError::NotClosed>()) place = e->at;
  if (const auto* e = error.as<MeshError::NotFilled>()) place = e->cause.at;
  if (const auto* e = error.as<MeshError::NotFinished>()) place = e->at;
  if (const auto* e = error.as<MeshError::SurfaceFailed>()) {
    const auto* missing = e->error.as<surface::BoundaryError::Missing>();
    if (missing != nullptr && !missing->near.empty()) place = missing->near.front().at;
  }
  // A surface failure that names no place may come from a cut as well as from anywhere.
  const bool placed = place.has_value() || error.as<MeshError::SurfaceFailed>() == nullptr;
  if (placed) {
    const Point& p = *place;
    const double reach = 4 * tree.size_at(p);
    auto near = [&](const blocks::Cut& cut) {
      if (!(std::fabs(p[cut.axis] - cut.pos) <= reach)) return false;
      for (std::size_t b = 0; b < 3; ++b) {
        if (b == cut.axis) continue;
        if (!(cut.min[b] - reach <= p[b] && p[b] <= cut.max[b] + reach)) return false;
      }
      return true;
    };
    if (std::none_of(plan.cuts.begin(), plan.cuts.end(), near)) return false;
  }
  exact::log::event(exact::log::Level::Info, "mesher.blocks", format("in blocks: {}; meshed whole instead", error));
  return true;
}

namespace {

// A run that retries across narrow gaps may ask for this many times the tetrahedra of the
// refused one, or for kGapRunCubes cubes of the local size, whichever is more: a refusal
// found quickly must not turn into a run many times longer.
constexpr double kGapGrowth = 4.0;
constexpr double kGapRunCubes = 20000.0;
// A facet is sampled at points no further apart than the size its gap fits, up to this
// many steps along its longest side (a longer facet is sampled more sparsely); a retry
// places at most kGapPoints size points.
constexpr std::size_t kGapSteps = 16;

}  // namespace

bool walls_cross(const MeshError& error) {
  const auto* e = error.as<MeshError::NotFinished>();
  return e != nullptr && (e->fault == MeshError::NotFinished::Fault::Crossing ||
                          e->fault == MeshError::NotFinished::Fault::Folded);
}

bool crossed_by_facets(const MeshError& error, const brep::Model& model, const std::vector<bool>& from_file) {
  const auto* e = error.as<MeshError::NotFinished>();
  return e != nullptr && e->fault == MeshError::NotFinished::Fault::Crossing &&
         walls_across(model, from_file, e->at).has_value();
}

namespace {

// The block decision (stage and statistic "mesher.blocks") and mesh_cut under it, run once
// more without blocks when the block run fails near a cut. A run refused for walls that
// cross is finished once more holding each face's mesh from folding over itself (info
// events "mesher.folds"): finishing walks boundary points a long way, move by move, and on
// curved faces that can stand triangles on edge and fold them back over their neighbours
// until walls cross. Only such runs are held, so that every other mesh stays as it was.
// Nor is a run held whose walls cross for the input's own facets (crossed_by_facets).
// A run refused for faces towards the outside that lie inside other tetrahedra where the
// facets of one solid stray across the narrow space to another's wall (walls_across) is
// refused with WallsCross: between those facets lie pockets of the outside whose walls,
// meshed onto the two surfaces, pass each other, and the tetrahedra on both sides cover
// them. Neither a hold on folds nor finer sizes keep the meshes off those surfaces. In
// blocks such a run is first meshed whole when the place lies near a cut, as any refusal
// is (a whole run may place its points so that no pocket is left); when that fails too,
// the refusal is still WallsCross. A run finished held from the start (`first`) is not
// finished again.
std::expected<TetMesh, MeshError> mesh_sized(const geom::Scene& scene, const brep::Model& model,
                                             const DomainTree& tree, const MeshParams& params,
                                             const std::vector<bool>& from_file, bool in_blocks = true,
                                             finish::Hold first = finish::Hold::Nothing) {
  // Periodic pairs name faces of the model, which a cut model does not keep.
  const auto blocks_start = Clock::now();
  std::optional<std::pair<blocks::Plan, blocks::Blocks>> split;
  if (in_blocks && params.periodic.empty()) {
    split = in_stage("block splitting", [&] { return mesh_in_blocks(scene, model, tree); });
  }
  exact::log::stage("mesher.blocks", seconds_since(blocks_start));
  exact::log::stat("mesher.blocks", split ? static_cast<double>(split->second.regions.size() - 1) : 1.0);

  // The complex that finishing started from, when a copy was kept: the run held from
  // folding differs from the refused one only in its finishing.
  std::optional<finish::Complex> formed;
  auto result = mesh_cut(model, split ? &split->second : nullptr, tree, params, first, &from_file, &formed);
  // Where faces inside other tetrahedra lie at facets of one solid that stray across the
  // narrow space to another's wall, the cause found there.
  const auto straying = [&](const MeshError& error) {
    return covered(error) ? facets_at_failure(error, std::nullopt, model, from_file) : std::nullopt;
  };
  std::optional<FacetsAcrossGap> across = result ? std::nullopt : straying(result.error());
  if (split && !result && retry_whole(result.error(), split->first, tree)) {
    split.reset();
    result = mesh_cut(model, nullptr, tree, params, first, &from_file, &formed);
    if (!result) {
      if (auto again = straying(result.error())) across = std::move(again);
    }
  }
  if (!result && result.error().as<MeshError::NotFinished>() != nullptr) {
    if (auto contact = grazing_at_failure(result.error(), std::nullopt, model, tree)) {
      return std::unexpected(MeshError(MeshError::GrazingWalls{*contact}));
    }
  }
  if (!result && across) return std::unexpected(MeshError(MeshError::WallsCross{std::move(*across)}));
  if (!result && walls_cross(result.error()) && crossed_by_facets(result.error(), model, from_file)) {
    exact::log::event(exact::log::Level::Info, "mesher.folds",
                      format("{}; the facets of a solid stray across the space between its wall and another's there, "
                             "which no mesh on their surfaces keeps apart: not meshed again",
                             result.error()));
    return result;
  }
  if (!result && walls_cross(result.error()) && first == finish::Hold::Nothing) {
    exact::log::event(exact::log::Level::Info, "mesher.folds",
                      format("{}; meshed again holding each face's mesh from folding over itself", result.error()));
    const blocks::Blocks* blocks = split ? &split->second : nullptr;
    auto again = formed ? finish_formed(model, blocks, tree, params, std::move(*formed), finish::Hold::Folds)
                        : mesh_cut(model, blocks, tree, params, finish::Hold::Folds, &from_file);
    if (again) return again;
    exact::log::event(exact::log::Level::Info, "mesher.folds",
                      format("meshed again holding the folds: {}; the first refusal stands", again.error()));
  }
  return result;
}

// Size points over the facet of each wall at its gap's fitting size, on a grid of the
// facet no coarser than that size (a point's size grows by the grading between them), in
// wall order; none when they would be more than kGapPoints. The grid runs along the
// facet's longest and shortest sides from the corner they share, each side cut by its own
// length, where a square grid would pass kGapPoints: the long thin facets of a many-sided
// rod's wall, a size wide, then take a row of points each rather than a square grid.
std::vector<SizePoint> gap_size_points(const brep::Model& model, std::span<const GapWall> walls) {
  const auto& plc = model.plc;
  auto corners = [&](const GapWall& w) {
    const auto& tri = checked(plc.triangles, w.facet);
    return std::array<Point, 3>{checked(plc.vertices, tri[0]), checked(plc.vertices, tri[1]),
                                checked(plc.vertices, tri[2])};
  };
  const auto steps_of = [](double length, double fitting) {
    return std::clamp<std::size_t>(saturating_cast<std::size_t>(std::ceil(length / fitting)), 1, kGapSteps);
  };
  // Per wall: the corner the grid starts from, the steps along its two sides from there.
  struct Grid {
    std::array<Point, 3> t;
    std::size_t nu = 1;
    std::size_t nv = 1;
  };
  const auto grids = [&](bool by_sides) {
    std::vector<Grid> out(walls.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < walls.size(); ++i) {
      auto t = corners(walls[i]);
      // The side opposite corner k, for k = 0, 1, 2.
      const std::array<double, 3> side{geom::vec::dist(t[1], t[2]), geom::vec::dist(t[0], t[2]),
                                       geom::vec::dist(t[0], t[1])};
      if (!by_sides) {
        const std::size_t n = steps_of(std::fmax(std::fmax(side[0], side[1]), side[2]), walls[i].fitting);
        out[i] = Grid{t, n, n};
      } else {
        // Start from the corner opposite the side of middle length: the longest and the
        // shortest sides leave it.
        const std::size_t longest = static_cast<std::size_t>(std::max_element(side.begin(), side.end()) - side.begin());
        const std::size_t shortest = static_cast<std::size_t>(std::min_element(side.begin(), side.end()) - side.begin());
        const std::size_t middle = longest == shortest ? 0 : 3 - longest - shortest;
        std::rotate(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(middle), t.end());
        // From t[0], the side to t[1] is opposite the old corner after it, to t[2] the one before.
        const double to1 = geom::vec::dist(t[0], t[1]);
        const double to2 = geom::vec::dist(t[0], t[2]);
        out[i] = Grid{t, steps_of(to1, walls[i].fitting), steps_of(to2, walls[i].fitting)};
      }
      const std::size_t nu = out[i].nu;
      const std::size_t nv = out[i].nv;
      // Grid points (a, b) with a / nu + b / nv <= 1.
      for (std::size_t a = 0; a <= nu; ++a) total += (nv * (nu - a)) / nu + 1;
    }
    return std::pair{std::move(out), total};
  };
  auto [grid, total] = grids(false);
  if (total > kGapPoints) std::tie(grid, total) = grids(true);
  std::vector<SizePoint> out;
  if (total > kGapPoints) return out;
  out.reserve(total);
  for (std::size_t i = 0; i < walls.size(); ++i) {
    const auto& [t, nu, nv] = grid[i];
    const Point u = geom::vec::sub(t[1], t[0]);
    const Point v = geom::vec::sub(t[2], t[0]);
    for (std::size_t a = 0; a <= nu; ++a) {
      for (std::size_t b = 0; b <= (nv * (nu - a)) / nu; ++b) {
        const Point along = geom::vec::add(geom::vec::scale(u, static_cast<double>(a) / static_cast<double>(nu)),
                                           geom::vec::scale(v, static_cast<double>(b) / static_cast<double>(nv)));
        out.push_back(SizePoint{geom::vec::add(t[0], along), walls[i].fitting});
      }
    }
  }
  return out;
}

}  // namespace

std::optional<GapSizes> gap_sizes(const brep::Model& model, const DomainTree& tree, const MeshParams& params,
                                  bool own_region) {
  const std::vector<GapWall> walls = narrow_gaps(model, tree, own_region);
  if (walls.empty()) return std::nullopt;
  std::vector<std::uint32_t> faces;
  double least = std::numeric_limits<double>::infinity();
  for (const GapWall& w : walls) {
    faces.push_back(w.face);
    least = std::fmin(least, w.fitting);
  }
  std::sort(faces.begin(), faces.end());
  faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
  GapSizes out;
  out.tried = format("{} places on {} faces, sizes down to {:.3e}", walls.size(), faces.size(), least);
  const std::vector<SizePoint> points = gap_size_points(model, walls);
  if (points.empty()) return out;
  MeshParams finer = params;
  finer.size_points.insert(finer.size_points.end(), points.begin(), points.end());
  auto [gaps_tree, within] = budgeted_tree(model, tree, finer);
  out.cubes = gaps_tree.cubes;
  if (within) out.tree.emplace(std::move(gaps_tree));
  out.params.emplace(std::move(finer));
  return out;
}

Budgeted budgeted_tree(const brep::Model& model, const DomainTree& tree, const MeshParams& finer) {
  DomainTree next = in_stage("the sizing tree", [&] { return build_sizing_domain(model, finer); });
  bool within = next.cubes <= std::fmax(kGapGrowth * tree.cubes, kGapRunCubes);
  if (within) {
    const SizingEstimate estimate = estimate_sizing(model, finer);
    try {
      check_tree_memory(next, estimate.triangles + estimate.edge_points, usable_memory());
    } catch (const TooMuchMesh&) {
      within = false;
    }
  }
  return {std::move(next), within};
}

KeptSizes sizes_that_keep(const brep::Model& model, const DomainTree& tree, MeshParams params, const IdList& sizes) {
  double smallest = std::numeric_limits<double>::infinity();
  for (const auto& [face, size] : sizes) {
    lower(params.maxh_faces, face, size);
    smallest = std::fmin(smallest, size);
  }
  auto [next, within] = budgeted_tree(model, tree, params);
  KeptSizes out{std::move(params), std::nullopt, ""};
  out.tried = format("sizes down to {:.3e} on {} faces, which ask for {:.3e} tetrahedra against {:.3e}", smallest,
                     sizes.size(), next.cubes * kTetsPerCube, tree.cubes * kTetsPerCube);
  if (within) out.tree.emplace(std::move(next));
  return out;
}

bool told_gap_sizes(const MeshError& refusal, const GapSizes& sizes, const DomainTree& tree) {
  std::string told;
  if (!sizes.params) {
    told = format("{}; curved walls sag across gaps of the outside ({}), over more of the model than {} size points "
                  "cover: not meshed again",
                  refusal, sizes.tried, kGapPoints);
  } else if (!sizes.tree) {
    told = format("{}; curved walls sag across gaps of the outside ({}), but sizes that keep them apart ask for "
                  "{:.3e} tetrahedra against {:.3e}: not meshed again",
                  refusal, sizes.tried, sizes.cubes * kTetsPerCube, tree.cubes * kTetsPerCube);
  } else {
    told = format("{}; curved walls sag across gaps of the outside ({}): meshed again with those sizes, which ask "
                  "for {:.3e} tetrahedra against {:.3e}",
                  refusal, sizes.tried, sizes.tree->cubes * kTetsPerCube, tree.cubes * kTetsPerCube);
  }
  exact::log::event(exact::log::Level::Info, "mesher.gaps", std::move(told));
  return sizes.params && sizes.tree;
}

namespace {

// The last step of a retry: `model` meshed with `tree` and `params`, the stage `stage`
// timed from `start`. Its mesh, or none with the info event "{what}: {error}; the first
// refusal stands"; where it meshes, `judged` becomes the walls that its volume judges.
std::optional<TetMesh> mesh_again(const geom::Scene& scene, const brep::Model& model, const DomainTree& tree,
                                  const MeshParams& params, const std::vector<bool>& from_file, bool in_blocks,
                                  std::string_view stage, std::string_view what, Clock::time_point start,
                                  std::vector<ThinWall>& judged, finish::Hold hold = finish::Hold::Nothing) {
  auto again = mesh_sized(scene, model, tree, params, from_file, in_blocks, hold);
  exact::log::stage(stage, seconds_since(start));
  if (!again) {
    exact::log::event(exact::log::Level::Info, stage,
                      format("{}: {}; the first refusal stands", what, again.error()));
    return std::nullopt;
  }
  judged.clear();
  for (const ThinWall& w : thin_curved_walls(model, tree)) {
    if (!w.through) judged.push_back(w);
  }
  return std::move(*again);
}

// A run refused for faces towards the outside that cross faces of another region, or its
// own, is run again with the size capped where curved walls sag across a gap of the outside
// to another region's wall, or to one of their own region's (narrow_gaps), when such walls
// are found and the sizes ask for no more than the budget above: those sizes, found and
// told once (the info event "mesher.gaps") for every run across the gaps. None when no
// such walls are found or the sizes are not run (the stage "mesher.gaps" then timed from
// `start`).
std::optional<GapSizes> sizes_across_gaps(const brep::Model& model, const DomainTree& tree, const MeshParams& params,
                                          const MeshError& refusal, Clock::time_point start) {
  const auto* crossing = refusal.as<MeshError::NotFinished>();
  const bool own = crossing != nullptr && crossing->fault == MeshError::NotFinished::Fault::Folded;
  std::optional<GapSizes> sizes = gap_sizes(model, tree, params, own);
  if (!sizes) return std::nullopt;
  if (!told_gap_sizes(refusal, *sizes, tree)) {
    exact::log::stage("mesher.gaps", seconds_since(start));
    return std::nullopt;
  }
  return sizes;
}

// The run across the gaps with `sizes`: its mesh, or none when it was refused too (the info
// event of its stage says so). `judged` becomes the walls that its volume judges. With a
// `hold`, the run is finished held to it from the start.
std::optional<TetMesh> mesh_across_gaps(const geom::Scene& scene, const brep::Model& model, const GapSizes& sizes,
                                        std::vector<ThinWall>& judged, const std::vector<bool>& from_file,
                                        Clock::time_point start, finish::Hold hold = finish::Hold::Nothing) {
  if (hold == finish::Hold::Nothing) {
    return mesh_again(scene, model, *sizes.tree, *sizes.params, from_file, true, "mesher.gaps",
                      "meshed again across the gaps", start, judged);
  }
  return mesh_again(scene, model, *sizes.tree, *sizes.params, from_file, true, "mesher.chords",
                    "meshed again across the gaps holding the chords", start, judged, hold);
}

// Whether two models of one scene have the same faces, edges and vertices, in one order:
// a mesh of the one is a mesh of the other, its faces and edges named alike.
bool same_topology(const brep::Model& a, const brep::Model& b) {
  const brep::Brep& x = a.brep;
  const brep::Brep& y = b.brep;
  if (x.faces.size() != y.faces.size() || x.edges.size() != y.edges.size() ||
      x.vertices.size() != y.vertices.size() || x.surfaces.size() != y.surfaces.size() ||
      a.plc.surface_kinds.size() != b.plc.surface_kinds.size()) {
    return false;
  }
  for (std::size_t f = 0; f < x.faces.size(); ++f) {
    const brep::Face& p = x.faces[f];
    const brep::Face& q = y.faces[f];
    if (p.region_front != q.region_front || p.region_back != q.region_back || p.carrier != q.carrier ||
        p.tag != q.tag || p.surface != q.surface || p.owner != q.owner || p.role != q.role ||
        p.loops.size() != q.loops.size()) {
      return false;
    }
  }
  // An edge may run the other way: its segments in the mesh name it alike.
  for (std::size_t e = 0; e < x.edges.size(); ++e) {
    const brep::Edge& p = x.edges[e];
    const brep::Edge& q = y.edges[e];
    const bool ends = (p.start == q.start && p.end == q.end) || (p.start == q.end && p.end == q.start);
    if (!ends || p.coedges.size() != q.coedges.size()) return false;
  }
  return true;
}

}  // namespace

std::optional<Regrazed> regrazed(const geom::Scene& scene, const brep::Model& model, const DomainTree& tree,
                                 const MeshParams& params, const MeshError& refusal, bool surface_only,
                                 std::chrono::steady_clock::time_point start) {
  std::uint32_t first = 0;
  bool across = false;
  for (const auto r : scene.regions) {
    if (r == 0) continue;
    across = across || (first != 0 && r != first);
    if (first == 0) first = r;
  }
  if (!across) return std::nullopt;
  auto plc = in_stage("assembly", [&] { return scene.try_assemble(true); });
  const auto give_up = [&](std::string_view why) {
    exact::log::event(exact::log::Level::Info, "mesher.grazing",
                      format("{}; assembled again with the facets of solids of two regions refined where they "
                             "pass each other at a grazing angle: {}",
                             refusal, why));
    exact::log::stage("mesher.grazing", seconds_since(start));
    return std::nullopt;
  };
  if (!plc) return give_up(format("the assembly failed: {}", plc.error().display()));
  if (plc->vertices.size() == model.plc.vertices.size() && plc->triangles.size() == model.plc.triangles.size()) {
    return give_up("no facet was refined; not meshed again");
  }
  brep::Brep brep = brep::build::from_plc(*plc);
  auto shared = std::make_shared<const brep::Model>(std::move(*plc), std::move(brep));
  const brep::Model& refined = *shared;
  if (!same_topology(model, refined)) return give_up("its faces are not those of the first; not meshed again");
  if (walls_apart_fault(refined, params, surface_only)) return give_up("walls a hair apart there; not meshed again");
  const MeshParams run = surface_only ? params : params.with_thickness_caps(refined.plc);
  DomainTree refined_tree = in_stage("the sizing tree", [&] { return build_sizing_domain(refined, run); });
  if (refined_tree.cubes > std::fmax(kGapGrowth * tree.cubes, kGapRunCubes)) {
    return give_up(format("it asks for {:.3e} tetrahedra against {:.3e}; not meshed again",
                          refined_tree.cubes * kTetsPerCube, tree.cubes * kTetsPerCube));
  }
  try {
    const SizingEstimate estimate = estimate_sizing(refined, run);
    check_tree_memory(refined_tree, estimate.triangles + estimate.edge_points, usable_memory());
  } catch (const TooMuchMesh&) {
    return give_up("more than the memory holds; not meshed again");
  }
  exact::log::event(exact::log::Level::Info, "mesher.grazing",
                    format("{}; assembled again with the facets of solids of two regions refined where they pass "
                           "each other at a grazing angle ({} facets against {}): meshed again",
                           refusal, refined.plc.triangles.size(), model.plc.triangles.size()));
  return Regrazed{std::move(shared), run, std::move(refined_tree)};
}

namespace {

// A run refused for walls that cross, where no gap of the outside was found to mesh
// finer or its run was refused too, is meshed again on the model regrazed gives. A ball
// sunk 5e-4 into a plate meets it at three degrees: the ball's facets, which sag 3e-3 off
// it, crossed the plate in a circle a third as wide as the one where the surfaces cross,
// and the ball's face, meshed on its sphere, ran under the plate in the band between,
// whatever the sizes there. Its volume judges the walls of that model. The mesh, or none
// when it was not run or was refused too; the info events "mesher.grazing" say what was
// tried.
std::optional<TetMesh> mesh_refined_grazing(const geom::Scene& scene, const brep::Model& model,
                                            const DomainTree& tree, const MeshParams& params,
                                            const MeshError& refusal, std::vector<ThinWall>& judged,
                                            const std::vector<bool>& from_file) {
  const auto start = Clock::now();
  auto again = regrazed(scene, model, tree, params, refusal, false, start);
  if (!again) return std::nullopt;
  // The cut model of a run in blocks is assembled from the scene as it was given.
  auto mesh = mesh_again(scene, *again->model, again->tree, again->params, from_file, false, "mesher.grazing",
                         "meshed again with the facets refined", start, judged);
  // The mesh follows the refined facets: its fidelity and diagnostics are measured on them.
  if (mesh) mesh->model = std::move(again->model);
  return mesh;
}

// The most runs again, one after the other, with sizes that keep the regions' volumes, and
// how much larger the sizes of a run again after one refused are.
constexpr int kVolumeRuns = 2;
constexpr double kRelaxed = 1.5;

}  // namespace

double shortfall(const ShortRegion& s) { return s.enclosed > 0.0 ? (s.enclosed - s.meshed) / s.enclosed : 0.0; }

bool by_chords(const std::vector<ShortRegion>& lacking) {
  return std::all_of(lacking.begin(), lacking.end(), [](const ShortRegion& s) { return s.chords(); });
}

void tell_chords(const std::vector<ShortRegion>& lacking, std::string_view sizes) {
  for (const ShortRegion& s : lacking) {
    exact::log::event(exact::log::Level::Info, "mesher.volumes",
                      format("region {} holds {:.1} % less than its solids enclose, what the chords of {} cut off its "
                             "curved walls",
                             s.region, 100.0 * shortfall(s), sizes));
  }
}

MeshError volume_short(const brep::Model& model, const geom::Scene* scene, const std::vector<ShortRegion>& left,
                       MeshError::VolumeShort::Run ran, std::string refusal) {
  auto pick = std::find_if(left.begin(), left.end(), [](const ShortRegion& s) { return s.why == Shortfall::Given; });
  if (pick == left.end()) pick = std::find_if(left.begin(), left.end(), [](const ShortRegion& s) { return !s.chords(); });
  if (pick == left.end()) pick = left.begin();
  if (pick == left.end()) throw InternalError("a volume refusal names a region");
  const ShortRegion& s = *pick;
  using Cause = MeshError::VolumeShort::Cause;
  const Cause cause = s.why == Shortfall::Given ? Cause::Given : s.why == Shortfall::Thin ? Cause::Thin : Cause::Lost;
  MeshError::VolumeShort e{s.region, 0, s.enclosed, s.meshed, s.at, cause, 0, 0.0, ran, std::move(refusal)};
  // The first solid of the region: in the scene's order, or the owner of a face of it.
  if (scene != nullptr) {
    const auto solid = std::find(scene->regions.begin(), scene->regions.end(), s.region);
    e.solid = static_cast<std::uint32_t>(solid - scene->regions.begin());
  } else {
    for (const brep::Face& f : model.brep.faces) {
      if (f.region_back != s.region && f.region_front != s.region) continue;
      e.solid = f.owner;
      break;
    }
  }
  if (cause != Cause::Given) {
    for (const auto& [face, size] : s.sizes) {
      if (e.size > 0.0 && !(size < e.size)) continue;
      e.face = face;
      e.size = size;
    }
  }
  return MeshError(std::move(e));
}

namespace {

// The largest share of its volume that a region short beyond its chords lacks.
double worst_shortfall(const std::vector<ShortRegion>& lacking) {
  double worst = 0.0;
  for (const ShortRegion& s : lacking) {
    if (!s.chords()) worst = std::fmax(worst, shortfall(s));
  }
  return worst;
}

// A mesh whose regions hold less than their solids enclose, by more than a twentieth, is
// handed out as the sizes asked made it where the chords of those sizes account for all that
// every such region lacks (short_regions), whatever its share of the model: that is the
// size asked, not a fault. Regions short beyond their chords (walls closer together than
// their chords sag, which the mesh flattens, or a region lost) are meshed again with the
// sizes on their curved walls that keep them, while those ask for no more than the budget
// of a run again across gaps, at most kVolumeRuns times; regions short only by their chords
// are sized along with them only where they are short still after such a run. A run again
// whose every region lacks no more than its chords cut off is handed out; otherwise the run
// is refused (VolumeShort), naming the solid, the place, why, and the size that keeps it
// with what became of a run at it. A region that the assembly gave to its neighbours is
// refused at once: no size brings it back. The info events and the stage "mesher.volumes"
// tell what was tried; `judged` and `final_tree` become the walls that the volume of the
// mesh handed out judges and its sizing tree.
std::expected<TetMesh, MeshError> keep_volumes(const geom::Scene& scene, const brep::Model& model,
                                               const DomainTree& tree, const MeshParams& params,
                                               const std::vector<bool>& from_file, TetMesh mesh,
                                               std::vector<ThinWall>& judged, std::optional<DomainTree>& final_tree) {
  const auto start = Clock::now();
  std::vector<ShortRegion> lacking = short_regions(model, mesh, tree, &scene);
  if (by_chords(lacking)) {
    tell_chords(lacking, "the sizes asked");
    if (!lacking.empty()) exact::log::stage("mesher.volumes", seconds_since(start));
    return mesh;
  }
  std::erase_if(lacking, [](const ShortRegion& s) { return s.chords(); });
  // What became of the runs again at the sizes that keep the regions, for the refusal.
  using Run = MeshError::VolumeShort::Run;
  Run ran = Run::NotMade;
  std::string refusal;
  const auto settle = [&](const std::vector<ShortRegion>& left) -> std::expected<TetMesh, MeshError> {
    exact::log::stage("mesher.volumes", seconds_since(start));
    return std::unexpected(volume_short(model, &scene, left, ran, refusal));
  };
  // No size brings back what the assembly gave away.
  if (std::any_of(lacking.begin(), lacking.end(), [](const ShortRegion& s) { return s.why == Shortfall::Given; })) {
    exact::log::event(exact::log::Level::Info, "mesher.volumes",
                      format("region {} holds {:.1} % less than its solids enclose, given to the solids beside it in "
                             "the assembly: not meshed again",
                             lacking.front().region, 100.0 * shortfall(lacking.front())));
    return settle(lacking);
  }
  // The run again that keeps the regions least short so far, for the refusal.
  std::vector<ShortRegion> least = lacking;
  // The sizes asked so far, the least of each face's, and the share of them a run again
  // takes: a run refused at them (the surface rounds missing edges where a wall is cut up
  // far finer than the wall beside it) is run again at sizes half as large again, which keep
  // the volumes all the same where the sizes asked keep them well within it.
  IdList asked;
  double relaxed = 1.0;
  for (int run = 0; run < kVolumeRuns; ++run) {
    for (const ShortRegion& s : lacking) {
      for (const auto& [face, size] : s.sizes) lower(asked, face, size);
    }
    if (asked.empty()) return settle(least);
    IdList sizes = asked;
    for (auto& [face, size] : sizes) size *= relaxed;
    KeptSizes kept = sizes_that_keep(model, tree, params, sizes);
    const MeshParams& finer = kept.params;
    const auto first = std::find_if(lacking.begin(), lacking.end(), [](const ShortRegion& s) { return !s.chords(); });
    const std::string what =
        format("region {} holds {:.1} % less than its solids enclose, {} regions short by more than their chords cut "
               "off",
               first->region, 100.0 * shortfall(*first),
               std::count_if(lacking.begin(), lacking.end(), [](const ShortRegion& s) { return !s.chords(); }));
    if (!kept.tree) {
      exact::log::event(exact::log::Level::Info, "mesher.volumes",
                        format("{}; {} keep them: not meshed again", what, kept.tried));
      return settle(least);
    }
    exact::log::event(exact::log::Level::Info, "mesher.volumes", format("{}: meshed again with {}", what, kept.tried));
    DomainTree next = std::move(*kept.tree);
    auto again = mesh_sized(scene, model, next, finer, from_file);
    if (!again) {
      exact::log::event(exact::log::Level::Info, "mesher.volumes",
                        format("meshed again with those sizes: {}", again.error()));
      if (ran != Run::Made) {
        ran = Run::Refused;
        refusal = again.error().display();
      }
      relaxed *= kRelaxed;
      continue;
    }
    ran = Run::Made;
    lacking = short_regions(model, *again, next, &scene);
    if (by_chords(lacking)) {
      tell_chords(lacking, "the sizes of the run again");
      exact::log::stage("mesher.volumes", seconds_since(start));
      judged.clear();
      for (const ThinWall& w : thin_curved_walls(model, next)) {
        if (!w.through) judged.push_back(w);
      }
      final_tree.emplace(std::move(next));
      return std::move(*again);
    }
    if (worst_shortfall(lacking) < worst_shortfall(least)) least = lacking;
  }
  return settle(least);
}

}  // namespace

namespace {

// Where a run failed, as far as its refusal tells: the place of a region's open edge, of a
// face the fill could not close, of what its finished mesh must not hold, of the worst
// edges its surface rounds could not make Delaunay, or of a face that broke or whose
// boundary kept crossing itself.
std::optional<Point> failure_place(const MeshError& error, const brep::Model& model) {
  if (const auto* e = error.as<MeshError::NotClosed>()) return e->at;
  if (const auto* e = error.as<MeshError::NotFilled>()) return e->cause.at;
  if (const auto* e = error.as<MeshError::NotFinished>()) return e->at;
  const auto* failed = error.as<MeshError::SurfaceFailed>();
  if (failed == nullptr) return std::nullopt;
  if (const auto* e = failed->error.as<surface::BoundaryError::Missing>(); e != nullptr && !e->near.empty()) {
    return e->near.front().at;
  }
  if (const auto* e = failed->error.as<surface::BoundaryError::Broken>(); e != nullptr && e->at) return *e->at;
  if (const auto* e = failed->error.as<surface::BoundaryError::Samples>(); e != nullptr && !e->samples.empty()) {
    const auto& [edge, along] = e->samples.front();
    if (edge < model.brep.edges.size()) {
      if (const auto curve = curve::PolylineCurve::make(model.brep.edges[edge].points)) return curve->point_at(along);
    }
  }
  return std::nullopt;
}

// The walls of `walls` that sag through their layer on a face where the run failed with
// `error` (a face its surface rounds left edges missing on or that broke, or a region that
// was not closed, filled or finished, then every such wall of that region), as the refusal
// ThinWalls; none where the failure names no such face or region.
std::optional<MeshError> thin_at_failure(const MeshError& error, const brep::Model& model,
                                         std::span<const ThinWall> walls) {
  std::vector<ThinWall> found;
  const auto take = [&](auto&& failed_here) {
    for (const ThinWall& w : walls) {
      if (w.through && failed_here(w)) found.push_back(w);
    }
  };
  std::optional<std::uint32_t> region;
  if (const auto* e = error.as<MeshError::NotClosed>()) region = e->region;
  if (const auto* e = error.as<MeshError::NotFilled>()) region = e->region;
  if (const auto* e = error.as<MeshError::NotFinished>()) region = e->region;
  if (region) {
    take([&](const ThinWall& w) { return w.region == *region; });
  } else if (const auto* failed = error.as<MeshError::SurfaceFailed>()) {
    if (const auto* e = failed->error.as<surface::BoundaryError::Missing>()) {
      take([&](const ThinWall& w) {
        const auto on_wall = [&](const surface::Near& n) { return n.face == w.face || n.face == w.far; };
        return std::ranges::any_of(e->near, on_wall);
      });
    } else if (const auto* e = failed->error.as<surface::BoundaryError::Broken>()) {
      take([&](const ThinWall& w) { return e->face == w.face || e->face == w.far; });
    }
  }
  if (found.empty()) return std::nullopt;
  const std::optional<Point> place = failure_place(error, model);
  return MeshError(MeshError::ThinWalls{std::move(found), error.display(), place.value_or(Point{})});
}

// The walls of `walls` that sag through a gap between two solids that a region fills, in
// every region where a tetrahedron of `mesh` with a corner on a face of such a wall stands
// less than kStandsDeg, as the refusal ThinWalls at the flattest of those tetrahedra; none
// where there is no such tetrahedron.
// The two faces' meshes may sag alike and keep apart, and the run then fills the layer with
// tetrahedra as flat as it is thin beside the size; or finishing gives the layer to a region
// beside it, whose tetrahedra then reach from the wall over the layer's rim as flat. Every
// such wall of the region is named: a size on some of its faces leaves the others flat.
std::optional<MeshError> thin_flat(const brep::Model& model, std::span<const ThinWall> walls,
                                   const TetMesh& mesh) {
  const brep::Brep& brep = (mesh.model ? *mesh.model : model).brep;
  // A solid's own wall thin beside another's may close in on it along a line where the two
  // touch (a cone touching the inside of another), and no size follows the layer to its
  // end: only gaps that a region between two other solids fills are judged here.
  std::vector<ThinWall> sagging;
  for (const ThinWall& w : walls) {
    if (w.through && w.gap) sagging.push_back(w);
  }
  std::vector<std::uint32_t> faces;
  for (const ThinWall& w : sagging) {
    faces.push_back(w.face);
    faces.push_back(w.far);
  }
  if (faces.empty()) return std::nullopt;
  std::ranges::sort(faces);
  // The faces of the walls that each point of the mesh lies on, as (point, face): by the
  // boundary's triangles, and by the points' classes where finishing gave the layer to a
  // region beside it and the face's triangles went inside with it.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> on;
  for (const SurfaceFace& f : mesh.faces) {
    if (!std::ranges::binary_search(faces, f.face)) continue;
    for (const std::uint64_t v : f.tri) on.emplace_back(v, f.face);
  }
  for (std::size_t v = 0; v < mesh.point_class.size(); ++v) {
    const PointClass& c = mesh.point_class[v];
    if (c.kind == PointClass::Face && std::ranges::binary_search(faces, c.id)) on.emplace_back(v, c.id);
    if (c.kind != PointClass::Edge || c.id >= brep.edges.size()) continue;
    for (const auto use : brep.edges[c.id].coedges) {
      const std::uint32_t face = checked(brep.coedges, use).face;
      if (std::ranges::binary_search(faces, face)) on.emplace_back(v, face);
    }
  }
  std::ranges::sort(on);
  const auto [last, end] = std::ranges::unique(on);
  on.erase(last, end);
  std::vector<bool> touched(mesh.points.size(), false);
  for (const auto& [v, face] : on) checked(touched, v) = true;
  std::vector<std::uint32_t> flat_faces;
  double flattest = kStandsDeg;
  Point at{};
  for (const auto& t : mesh.tets) {
    if (std::none_of(t.begin(), t.end(), [&](std::uint64_t v) { return checked(touched, v); })) continue;
    const double d =
        tet_min_dihedral(checked(mesh.points, t[0]), mesh.points[t[1]], mesh.points[t[2]], mesh.points[t[3]]);
    if (!(d < kStandsDeg)) continue;
    for (const std::uint64_t v : t) {
      for (auto it = std::ranges::lower_bound(on, std::pair{v, std::uint32_t{0}}); it != on.end() && it->first == v;
           ++it) {
        flat_faces.push_back(it->second);
      }
    }
    if (!(d < flattest)) continue;
    flattest = d;
    at = geom::vec::scale(geom::vec::add(geom::vec::add(mesh.points[t[0]], mesh.points[t[1]]),
                                         geom::vec::add(mesh.points[t[2]], mesh.points[t[3]])),
                          0.25);
  }
  if (flat_faces.empty()) return std::nullopt;
  std::ranges::sort(flat_faces);
  std::vector<std::uint32_t> regions;
  for (const ThinWall& w : sagging) {
    if (std::ranges::binary_search(flat_faces, w.face) || std::ranges::binary_search(flat_faces, w.far)) {
      regions.push_back(w.region);
    }
  }
  std::ranges::sort(regions);
  std::vector<ThinWall> found;
  for (const ThinWall& w : sagging) {
    if (std::ranges::binary_search(regions, w.region)) found.push_back(w);
  }
  return MeshError(MeshError::ThinWalls{
      std::move(found), format("its tetrahedra by the layer lie flat, down to {:.3e} degrees", flattest), at,
      flattest});
}

}  // namespace

std::expected<TetMesh, MeshError> mesh_scene(const geom::Scene& scene, const brep::Model& model, MeshParams params,
                                             const std::vector<bool>& from_file, bool flat_checked) {
  // Walls a hair apart are the input's own: where the sizes asked cannot follow the hair, a
  // mesh that follows it costs more than any they ask for, and one that does not has its
  // walls cross or its tetrahedra flat.
  // Judged at the sizes the run uses, the lone corners over planes graded to among them.
  const MeshParams capped = params.with_thickness_caps(model.plc);
  if (auto fault = walls_apart_fault(model, capped)) return std::unexpected(std::move(*fault));
  // Told before the field is built: following such a layer costs more than any mesh that
  // the size asks for, to no end.
  if (auto cause = facets_across_layer(model, from_file, capped)) {
    return std::unexpected(MeshError(MeshError::WallsCross{std::move(*cause)}));
  }

  const auto sizing_start = Clock::now();
  const DomainTree tree = in_stage("the sizing tree", [&] { return build_sizing_domain(model, capped); });
  exact::log::stage("mesher.sizing", seconds_since(sizing_start));
  // The tree counts what the sizes ask for, local sizes and grading included: a request
  // that the memory cannot hold stops here, before any surface is meshed.
  const SizingEstimate estimate = estimate_sizing(model, capped);
  check_tree_memory(tree, estimate.triangles + estimate.edge_points, usable_memory());
  std::vector<ThinWall> walls = thin_curved_walls(model, tree);
  std::vector<ThinWall> judged;
  for (const ThinWall& w : walls) {
    if (!w.through) judged.push_back(w);
  }

  auto result = mesh_sized(scene, model, tree, capped, from_file);
  // The regions' volumes are kept by a run again of the first run's model and sizes; the
  // runs again across gaps or with refined facets have sizes or a model of their own.
  bool first = true;
  if (!result && walls_cross(result.error()) && !crossed_by_facets(result.error(), model, from_file)) {
    first = false;
    const auto gaps_start = Clock::now();
    const std::optional<GapSizes> gaps = sizes_across_gaps(model, tree, capped, result.error(), gaps_start);
    const auto across_gaps = [&](Clock::time_point start, finish::Hold hold) {
      return gaps ? mesh_across_gaps(scene, model, *gaps, judged, from_file, start, hold) : std::nullopt;
    };
    if (auto mesh = across_gaps(gaps_start, finish::Hold::Nothing)) {
      result = std::move(*mesh);
    } else if (auto refined = mesh_refined_grazing(scene, model, tree, params, result.error(), judged, from_file)) {
      result = std::move(*refined);
    } else if (auto held = across_gaps(Clock::now(), finish::Hold::Chords)) {
      // Repair slides points along a curved wall to mend the tetrahedra behind them, each
      // move within the bridge ratio, and a wall beside a gap of a tenth of the size drew
      // its triangles wide enough for their chords to sag across the gap into a rod beside
      // it, wherever the sizes across the gap stood. Last of all, as it costs the
      // tetrahedra some quality, the run across the gaps is finished holding them.
      result = std::move(*held);
    }
  }
  // A run that failed beside an overlap or a step a hair wide, which the rule of walls a
  // hair apart left to the mesh as it stands, failed for it: refused as the hairs judged
  // are, naming the two walls and how far they overlap, within a few sizes of the place.
  if (!result) {
    if (const auto place = failure_place(result.error(), model)) {
      if (auto hair = walls_apart_at_failure(model, capped, *place, 4.0 * tree.size_at(*place))) {
        exact::log::event(exact::log::Level::Info, "mesher.walls_apart",
                          format("{}; it failed beside walls a hair apart that it met as they stand", result.error()));
        result = std::unexpected(std::move(*hair));
      }
    }
  }
  // A run that failed on a face whose chords sag through the layer behind it failed for
  // that layer: the text of the failure names neither the far wall nor the size that
  // follows it, which the walls found before the run tell.
  if (!result) {
    if (auto thin = thin_at_failure(result.error(), model, walls)) {
      exact::log::event(exact::log::Level::Info, "mesher.walls",
                        format("{}; it failed where the chords of curved walls sag through the layer between them",
                               result.error()));
      result = std::unexpected(std::move(*thin));
    }
  }
  std::optional<DomainTree> kept;
  if (result && first) result = keep_volumes(scene, model, tree, capped, from_file, std::move(*result), judged, kept);
  // A lone corner over a plane is followed only by the sizes graded down to it; where its
  // tetrahedra still lie flat, the hair is refused as the run's own sizes would have it.
  if (result && flat_checked) {
    if (auto flat = flat_at_hairs(model, params, *result)) result = std::unexpected(std::move(*flat));
  }
  // Walls thin for the sizes of the first run are told at the sizes of the mesh handed
  // out: a run again that kept the volumes follows them.
  const std::vector<ThinWall> told = kept ? thin_curved_walls(model, *kept) : std::move(walls);
  if (result) {
    if (auto flat = thin_flat(model, told, *result)) result = std::unexpected(std::move(*flat));
  }
  warn_thin_curved_walls(model, told);
  if (result) warn_walls_off_volume(result->model ? *result->model : model, judged, *result);
  return result;
}

}  // namespace tolvex::tet
