#include "geom/scene/scene.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "csg/selfcheck.hpp"
#include "geom/scene/assemble_internal.hpp"
#include "exact/log.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/chain_table.hpp"
#include "platform/fmt.hpp"

namespace tolvex::geom {

std::string AssembleError::display() const {
  if (kind == Kind::Sheet) return tolvex::format("sheet {} does not assemble: {}", id, message);
  return tolvex::format("solid {} does not assemble: {}", id, message);
}

namespace {

using BitsKey = std::array<std::uint64_t, 3>;

// Every point the snap looks at, in the order the assembly reads them.
template <class F>
void for_each_point(const Faceted& s, F&& f) {
  for (const csg::Tri& t : s.tris) {
    f(t.a);
    f(t.b);
    f(t.c);
  }
  for (const FlatFacet& ff : s.flats) {
    for (const Vec3& p : ff.polygon.outer()) f(p);
    for (const auto& hole : ff.polygon.holes()) {
      for (const Vec3& p : hole) f(p);
    }
  }
  for (const auto& [a, b] : s.features) {
    f(a);
    f(b);
  }
}

// One coordinate of a distinct point and the solid or sheet that first holds the point
// (solids, then sheets, counted from 0).
struct AxisValue {
  double value = 0.0;
  std::uint32_t body = 0;
};

// The map of one axis: runs of values chained within tol, and inside a run the values
// that at least three distinct points share move to the most shared one, when there are
// at least two such values (a lone shared value has nothing to agree with). Then every
// value that only one or two points hold joins the most shared value within tol of it
// (the lowest of equally shared ones) and goes where that one goes, in a run that holds
// values of two solids or sheets. Two touching solids that a file places and writes on
// its own (a bolt through a plate and a thin nut, each circle its own spline) agree only
// to their last bits, and a thin part holds a line of its surface at two points or one:
// left apart, their nearly coplanar facets cross each other in slivers once the exact
// assembly rounds them. One body's own facets already meet as they should and keep their
// few-point values.
std::unordered_map<std::uint64_t, double> axis_map(std::vector<AxisValue> taken, double tol) {
  std::unordered_map<std::uint64_t, double> map;
  std::stable_sort(taken.begin(), taken.end(),
                   [](const AxisValue& a, const AxisValue& b) { return tolvex::total_less(a.value, b.value); });
  std::vector<double> values(taken.size());
  for (std::size_t k = 0; k < taken.size(); ++k) values[k] = taken[k].value;
  struct Group {
    std::size_t first = 0;
    std::size_t count = 0;
  };
  std::size_t i = 0;
  const std::size_t n = values.size();
  std::vector<Group> groups;
  std::vector<std::size_t> candidates, order;
  std::vector<std::uint8_t> joined;
  const auto move = [&](const Group& g, double target) {
    // Every bit pattern of a group moves, so that a -0.0 beside 0.0 is not left behind.
    for (std::size_t k = g.first; k < g.first + g.count; ++k) map[tolvex::bits_key(values[k])] = target;
  };
  while (i < n) {
    std::size_t end = i + 1;
    while (end < n && values[end] - values[end - 1] <= tol) ++end;
    groups.clear();
    candidates.clear();
    for (std::size_t g = i; g < end;) {
      std::size_t h = g + 1;
      while (h < end && values[h] == values[g]) ++h;
      if (h - g >= 3) candidates.push_back(groups.size());
      groups.push_back({g, h - g});
      g = h;
    }
    const std::size_t first = i;
    i = end;
    if (groups.size() < 2) continue;
    if (candidates.size() >= 2) {
      std::size_t best = candidates[0];
      for (const std::size_t c : candidates) {
        if (groups[c].count > groups[best].count) best = c;
      }
      const double target = values[groups[best].first];
      for (const std::size_t c : candidates) move(groups[c], target);
    }
    const bool bodies = std::any_of(taken.begin() + static_cast<std::ptrdiff_t>(first),
                                    taken.begin() + static_cast<std::ptrdiff_t>(end),
                                    [&](const AxisValue& v) { return v.body != taken[first].body; });
    if (!bodies) continue;
    // The few-point values, most shared first: each value not yet joined gathers those
    // within tol of it, so that none moves farther than tol (plus the move of the value
    // it joins).
    order.resize(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) order[g] = g;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return groups[a].count > groups[b].count; });
    joined.assign(groups.size(), 0);
    for (const std::size_t g : order) {
      if (joined[g]) continue;
      const double at = values[groups[g].first];
      const auto found = map.find(tolvex::bits_key(at));
      const double target = found == map.end() ? at : found->second;
      const auto gather = [&](std::size_t h) {
        if (joined[h] || groups[h].count >= 3) return;
        joined[h] = 1;
        if (values[groups[h].first] != target) move(groups[h], target);
      };
      joined[g] = 1;
      for (std::size_t h = g; h-- > 0 && at - values[groups[h].first] <= tol;) gather(h);
      for (std::size_t h = g + 1; h < groups.size() && values[groups[h].first] - at <= tol; ++h) gather(h);
    }
  }
  return map;
}

}  // namespace

Scene Scene::snapped() const {
  // The distinct points: a point's key is filed the first time it is met.
  ChainTable<std::uint64_t> seen;
  std::array<std::vector<AxisValue>, 3> axis;
  std::uint32_t body = 0;
  constexpr double kMax = std::numeric_limits<double>::max();
  Vec3 lo{kMax, kMax, kMax};
  Vec3 hi{-kMax, -kMax, -kMax};
  const auto take = [&](const Vec3& p) {
    const BitsKey key{tolvex::bits_key(p[0]), tolvex::bits_key(p[1]), tolvex::bits_key(p[2])};
    if (seen.first(key) != ChainTable<std::uint64_t>::kEnd) return;
    seen.add(key);
    for (int d = 0; d < 3; ++d) axis[d].push_back({p[d], body});
    vec::grow(lo, hi, p);
  };
  for (const Faceted& s : solids) {
    for_each_point(s, take);
    ++body;
  }
  for (const auto& [s, tag] : sheets) {
    for_each_point(s, take);
    ++body;
  }

  const double tol = detail::snap_tolerance(lo, hi);

  std::array<std::unordered_map<std::uint64_t, double>, 3> maps;
  for (int d = 0; d < 3; ++d) maps[d] = axis_map(std::move(axis[d]), tol);

  Scene out;
  out.regions = regions;
  out.last_region = last_region;
  if (maps[0].empty() && maps[1].empty() && maps[2].empty()) {
    out.solids = solids;
    out.sheets = sheets;
    return out;
  }
  const auto move = [&](const Vec3& p) {
    Vec3 q = p;
    for (int d = 0; d < 3; ++d) {
      const auto it = maps[d].find(tolvex::bits_key(p[d]));
      if (it != maps[d].end()) q[d] = it->second;
    }
    return q;
  };
  out.solids.reserve(solids.size());
  for (const Faceted& s : solids) out.solids.push_back(s.with_points(move));
  out.sheets.reserve(sheets.size());
  for (const auto& [s, tag] : sheets) out.sheets.emplace_back(s.with_points(move), tag);
  return out;
}

double detail::snap_tolerance(const Vec3& lo, const Vec3& hi) {
  double d2 = 0.0;
  for (int d = 0; d < 3; ++d) {
    const double side = std::fmax(hi[d] - lo[d], 0.0);
    d2 += side * side;
  }
  // An empty box (no points: lo above hi) reaches nowhere.
  const bool empty = !(lo[0] <= hi[0] && lo[1] <= hi[1] && lo[2] <= hi[2]);
  const double reach = empty ? 0.0 : vec::reach(lo, hi);
  return std::fmax(std::fmax(std::sqrt(d2), reach), std::numeric_limits<double>::min()) * 1e-12;
}

std::pair<Vec3, Vec3> detail::corner_box(const Scene& scene) {
  constexpr double kMax = std::numeric_limits<double>::max();
  Vec3 lo{kMax, kMax, kMax}, hi{-kMax, -kMax, -kMax};
  const auto grow_by = [&](const Faceted& f) {
    for (const csg::Tri& t : f.tris) {
      for (const Vec3* v : {&t.a, &t.b, &t.c}) vec::grow(lo, hi, *v);
    }
  };
  for (const Faceted& f : scene.solids) grow_by(f);
  for (const auto& [f, tag] : scene.sheets) grow_by(f);
  return {lo, hi};
}

std::optional<AssembleError> detail::out_of_range_input(const Scene& scene) {
  const auto non_finite = [](const Faceted& s) {
    bool found = false;
    for_each_point(s, [&](const Vec3& p) {
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) found = true;
    });
    return found;
  };
  for (std::size_t i = 0; i < scene.solids.size(); ++i) {
    if (non_finite(scene.solids[i])) return AssembleError::solid(i, "a coordinate is not finite");
  }
  for (const auto& [s, tag] : scene.sheets) {
    if (non_finite(s)) return AssembleError::sheet(tag, "a coordinate is not finite");
  }
  for (std::size_t i = 0; i < scene.solids.size(); ++i) {
    if (auto bad = range_problem(scene.solids[i], "it")) return AssembleError::solid(i, std::move(*bad));
  }
  for (const auto& [s, tag] : scene.sheets) {
    if (auto bad = range_problem(s, "it")) return AssembleError::sheet(tag, std::move(*bad));
  }
  return std::nullopt;
}

namespace {

std::string describe(const TaggedPlc& plc, std::uint32_t t) {
  constexpr std::uint32_t kNone = 0xffffffffu;
  std::uint32_t solid = kNone;
  std::uint32_t role = kNone;
  if (t < plc.surfaces.size()) {
    const std::uint32_t s = plc.surfaces[t];
    if (s < plc.surface_solids.size()) solid = plc.surface_solids[s];
    if (s < plc.surface_roles.size()) role = plc.surface_roles[s];
  }
  std::array<RegionTag, 2> regions{0, 0};
  if (t < plc.regions.size()) regions = plc.regions[t];
  return tolvex::format("triangle {} (solid {}, role {}, regions [{}, {}])", t, solid, role, regions[0], regions[1]);
}

}  // namespace

std::expected<TaggedPlc, AssembleError> Scene::try_assemble(bool grazing_across_regions) const {
  if (auto e = detail::out_of_range_input(*this)) return std::unexpected(std::move(*e));
  std::expected<TaggedPlc, AssembleError> r;
  std::vector<GrazingContact> grazing;
  std::vector<detail::NearWalls> near;
  {
    const std::optional<Scene> twins = detail::twin_walls(*this);
    std::optional<Scene> joined = detail::one_walls(twins ? *twins : *this, &near);
    if (twins && !joined) joined = *twins;
    Scene s = joined ? joined->snapped() : snapped();
    joined.reset();
    if (std::optional<Scene> rings = detail::tangent_rings(s)) s = std::move(*rings);
    if (std::optional<Scene> refined = detail::refined_grazing(s, &grazing, grazing_across_regions)) {
      s = std::move(*refined);
    }
    if (std::optional<Scene> shared = detail::shared_contacts(s)) s = std::move(*shared);
    r = s.assemble_exact();
    if (r && !near.empty()) r->apart = detail::walls_apart(s, *r, near);
    if (r) r->solid_regions = regions;
  }
  if (!r) return r;
  if (!r->apart.empty()) {
    const WallsApart& w = r->apart.front();
    const auto body = [](bool sheet, std::uint32_t i) { return tolvex::format("{} {}", sheet ? "sheet" : "solid", i); };
    exact::log::event(exact::log::Level::Info, "assemble.walls_apart",
                      tolvex::format("{} pairs of walls of two bodies lie a hair apart, first {} and {}, {:.3e} apart "
                                     "at {}",
                                     r->apart.size(), body(w.sheet[0], w.solid), body(w.sheet[1], w.other), w.apart,
                                     std::span<const double>(w.at)));
  }
  if (!grazing.empty()) {
    // Told once: the mesher reads them where a run fails.
    const GrazingContact& c = grazing.front();
    const std::string first =
        c.met ? tolvex::format("solids {} and {} meeting at {:.3} degrees at {}", c.solid, c.other, c.degrees,
                               std::span<const double>(c.at))
              : tolvex::format("solids {} and {} passing within their facets' sag at {}", c.solid, c.other,
                               std::span<const double>(c.at));
    exact::log::event(exact::log::Level::Info, "assemble.grazing",
                      tolvex::format("{} places where the walls of two solids of one region meet more grazing than "
                                     "their facets can follow, first {}",
                                     grazing.size(), first));
    r->grazing = std::move(grazing);
  }

  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::array<std::uint32_t, 2>> pairs;
  {
    exact::log::Progress progress("assemble.check");
    pairs = csg::improper_pairs(r->vertices, r->triangles);
  }
  const auto t1 = std::chrono::steady_clock::now();
  exact::log::stage("assemble.check", t1 > t0 ? std::chrono::duration<double>(t1 - t0).count() : 0.0);
  if (!pairs.empty()) {
    const auto [a, b] = pairs.front();
    exact::log::event(exact::log::Level::Warn, "assemble",
                      tolvex::format("{} pairs of PLC triangles meet improperly, first {} and {}", pairs.size(),
                                     describe(*r, a), describe(*r, b)));
  }
  return r;
}

}  // namespace tolvex::geom
