// Sizes, tolerances, names and periodic pairings on selections, and their resolution into
// the mesher's parameters.

#include <algorithm>
#include <cmath>
#include <map>

#include "front/fields.hpp"
#include "front/geometry.hpp"
#include "geom/vec.hpp"
#include "platform/fmt.hpp"

namespace tolvex::front {

namespace {

using geom::Vec3;
using namespace geom::vec;

// A scope with any filter is recorded as a setting that params() resolves later; one without
// filters sets that level's default value directly.
bool has_filters(const Scope& s) { return s.region || s.face || s.edge; }

// Only used in messages from name(), which refuses region scopes before calling it, so just the
// surf and edge levels reach here.
std::string_view level_word(Scope::Level level) { return level == Scope::Level::Surf ? "surf" : "edge"; }

// The recorded settings resolved to ids: for one id, the setting recorded last wins.
struct Resolved {
  std::map<std::uint32_t, double> region_sizes;
  std::map<std::uint32_t, double> face_sizes;
  std::map<std::uint32_t, double> edge_sizes;
  std::map<std::uint32_t, double> face_tols;
  std::map<std::uint32_t, double> edge_tols;

  // A Maxh knob picks a size map and any other knob picks a tolerance map; a region scope always
  // lands in region_sizes because set_tol_on refuses regions.
  std::map<std::uint32_t, double>& of(const Setting& s) {
    const bool size = s.knob == Knob::Maxh;
    switch (s.scope.level) {
      case Scope::Level::Region: return region_sizes;  // tolerances on regions are never recorded
      case Scope::Level::Surf: return size ? face_sizes : face_tols;
      case Scope::Level::Edge: return size ? edge_sizes : edge_tols;
    }
    // Reached only for a level value outside the enumerators the switch lists.
    throw_internal("a setting of an unknown level");
  }
};

// The map's ascending id order carries into the list, one entry per id.
tet::IdList id_list(const std::map<std::uint32_t, double>& m) { return tet::IdList(m.begin(), m.end()); }

// The area-weighted mean of the centroids of the faces.
Vec3 area_centroid(const brep::Topology& topo, std::span<const std::uint32_t> faces) {
  // Example: a face of area 1 with centroid (0,0,0) and one of area 2 with centroid (3,0,0) give
  // sum (6,0,0) over area 3, so the result is (2,0,0).
  Vec3 sum{0.0, 0.0, 0.0};
  double area = 0.0;
  for (const std::uint32_t f : faces) {
    const brep::FaceTopo& face = topo.faces.at(f);
    sum = add(sum, scale(face.centroid, face.area));
    area += face.area;
  }
  return scale(sum, 1.0 / area);
}

std::unexpected<Error> bad_filter(std::string_view level, std::string_view key, std::string_view rule) {
  return std::unexpected(Error::invalid(format("{} filter {:?} {}", level, key, rule)));
}

// An absent point passes; only a present point with an infinite or NaN coordinate is refused, and
// the message lists all three coordinates.
std::expected<void, Error> finite_point(std::string_view level, std::string_view key, const std::optional<Vec3>& p) {
  if (!p || (std::isfinite((*p)[0]) && std::isfinite((*p)[1]) && std::isfinite((*p)[2]))) return {};
  return bad_filter(level, key, format("must be finite, got {}", std::vector<double>(p->begin(), p->end())));
}

}  // namespace

// Checks run in the order normal, normal_tol and face near, then edge near, and the first failure
// is returned; region filters are not checked here.
std::expected<void, Error> check_scope(const Scope& scope) {
  if (const auto& f = scope.face) {
    if (auto ok = finite_point("surf", "normal", f->normal); !ok) return ok;
    // A negative tolerance is a wide cone (at -1 every face passes); only a number that no
    // comparison can use is refused.
    const double tol = f->normal_tol;
    if (!std::isfinite(tol)) return bad_filter("surf", "normal_tol", format("must be finite, got {}", tol));
    if (auto ok = finite_point("surf", "near", f->near); !ok) return ok;
  }
  if (const auto& e = scope.edge) return finite_point("edge", "near", e->near);
  return {};
}

// Settings are appended in call order, and that order matters because params() lets the last
// setting for an id win.
std::expected<void, Error> Geometry::set_maxh_on(const Scope& scope, double h) {
  if (auto ok = check_scope(scope); !ok) return ok;
  if (auto ok = check_size("h", h); !ok) return ok;
  if (has_filters(scope)) {
    state_.settings.push_back(Setting{scope, Knob::Maxh, h});
    return {};
  }
  switch (scope.level) {
    case Scope::Level::Region: state_.maxh_vol = h; break;
    case Scope::Level::Surf: state_.maxh_surf = h; break;
    case Scope::Level::Edge: state_.maxh_edge = h; break;
  }
  return {};
}

std::expected<void, Error> Geometry::set_tol_on(const Scope& scope, double tol) {
  // Regions are refused before the scope is checked, so a region scope with bad filters gets this
  // message rather than a filter error.
  if (scope.level == Scope::Level::Region) return invalid("regions have no tolerance (volume follows the surface)");
  if (auto ok = check_scope(scope); !ok) return ok;
  if (auto ok = check_tolerance("tol", tol); !ok) return ok;
  if (has_filters(scope)) {
    state_.settings.push_back(Setting{scope, Knob::Tol, tol});
  } else if (scope.level == Scope::Level::Surf) {
    state_.tol_surf = tol;
  } else {
    state_.tol_edge = tol;
  }
  return {};
}

std::expected<void, Error> Geometry::name(const Scope& scope, std::string name) {
  if (scope.level == Scope::Level::Region) return invalid("name regions with label_solid(solid, name)");
  // The selection is resolved now only so an empty or invalid one is refused early; the scope
  // itself, not the ids, is what gets stored.
  auto ids = resolve(scope);
  if (!ids) return std::unexpected(ids.error());
  if (ids->empty()) return invalid(format("the selection for {:?} matches no {}", name, level_word(scope.level)));
  state_.names.push_back(NamedScope{std::move(name), scope});
  return {};
}

// Pairing is tried now to refuse a bad selection; the stored record keeps the scopes and the shift
// that was used, given or derived, and periodic_pairs() pairs again from them.
std::expected<Vec3, Error> Geometry::periodic(const Scope& master, const Scope& slave, std::optional<Vec3> shift) {
  auto paired = pair_faces(master, slave, shift);
  if (!paired) return std::unexpected(paired.error());
  state_.pairings.push_back(Pairing{master, slave, paired->second});
  return paired->second;
}

// The topology is extracted from the model again on every call, so callers that need several
// resolutions fetch it once.
std::expected<brep::Topology, Error> Geometry::topology() const {
  auto model = this->model();
  if (!model) return std::unexpected(model.error());
  return brep::extract_topology(**model);
}

std::expected<std::vector<std::uint32_t>, Error> Geometry::resolve(const Scope& scope) const {
  if (auto ok = check_scope(scope); !ok) return std::unexpected(ok.error());
  auto topo = topology();
  if (!topo) return std::unexpected(topo.error());
  return topo->resolve(scope);
}

std::expected<tet::MeshParams, Error> Geometry::params(const Overrides& o) const {
  if (auto ok = o.check(); !ok) return std::unexpected(ok.error());
  Resolved resolved;
  if (!state_.settings.empty()) {
    // One topology serves every setting: they all resolve against the same model.
    auto topo = topology();
    if (!topo) return std::unexpected(topo.error());
    for (const Setting& s : state_.settings) {
      std::map<std::uint32_t, double>& m = resolved.of(s);
      // Example: maxh 2 on face 5 recorded first, then maxh 1 on faces 5 and 6, leaves face 5 with
      // 1 and face 6 with 1.
      for (const std::uint32_t id : topo->resolve(s.scope)) m.insert_or_assign(id, s.value);
    }
  }

  tet::MeshParams p;
  // The sizes of solids added with a size, then the region settings: a setting replaces
  // the first entry of its region (after a union a region may have several).
  p.maxh_regions.assign(state_.region_maxh.begin(), state_.region_maxh.end());
  for (const auto& [region, size] : resolved.region_sizes) {
    // Only the first entry of the region is replaced; later entries for the same region keep their
    // recorded sizes.
    auto it = std::find_if(p.maxh_regions.begin(), p.maxh_regions.end(),
                           [r = region](const auto& entry) { return entry.first == r; });
    if (it != p.maxh_regions.end()) {
      it->second = size;
    } else {
      p.maxh_regions.emplace_back(region, size);
    }
  }
  p.maxh_sheets = id_list(state_.sheet_sizes);
  p.maxh_solids = id_list(state_.solid_surface_sizes);
  p.size_points = state_.size_points;
  p.maxh_edges = id_list(resolved.edge_sizes);
  p.tol_edges = id_list(resolved.edge_tols);
  p.maxh_faces = id_list(resolved.face_sizes);
  p.tol_faces = id_list(resolved.face_tols);
  // Precedence is the override, then the geometry's own maxh, then the unbounded sentinel.
  p.maxh = o.maxh ? *o.maxh : state_.maxh.value_or(tet::kUnbounded);
  p.grading = o.grading.value_or(state_.grading);
  p.tol_edge = o.tol_edge.value_or(state_.tol_edge);
  p.tol_surf = o.tol_surf.value_or(state_.tol_surf);
  p.maxh_edge = o.maxh_edge.value_or(state_.maxh_edge);
  p.maxh_surf = o.maxh_surf.value_or(state_.maxh_surf);
  p.maxh_vol = o.maxh_vol.value_or(state_.maxh_vol);
  // Periodic pairs are not filled in here; periodic_pairs() computes them separately, and the
  // knobs below are reset to fixed values whatever the recorded state.
  p.periodic.clear();
  p.max_points = tet::kNoPointLimit;
  p.min_h_surf = 0.0;
  p.min_angle = 0.0;
  p.target_triangles = 0;
  p.cells_across = 0.0;
  return p;
}

// Each recorded pairing is redone in order against the current topology with its stored shift, and
// the first failure ends the whole call.
std::expected<std::vector<tet::PeriodicPair>, Error> Geometry::periodic_pairs() const {
  std::vector<tet::PeriodicPair> pairs;
  for (const Pairing& pairing : state_.pairings) {
    auto paired = pair_faces(pairing.master, pairing.slave, pairing.shift);
    if (!paired) return std::unexpected(paired.error());
    pairs.insert(pairs.end(), paired->first.begin(), paired->first.end());
  }
  return pairs;
}

std::expected<std::pair<std::vector<tet::PeriodicPair>, Vec3>, Error> Geometry::pair_faces(
    const Scope& master, const Scope& slave, std::optional<Vec3> shift) const {
  if (master.level != Scope::Level::Surf || slave.level != Scope::Level::Surf) {
    return invalid("periodic takes two face selections (surf scopes)");
  }
  for (const Scope* s : {&master, &slave}) {
    if (auto ok = check_scope(*s); !ok) return std::unexpected(ok.error());
  }
  if (shift) {
    if (auto ok = check_finite("shift", *shift); !ok) return std::unexpected(ok.error());
  }
  auto topo = topology();
  if (!topo) return std::unexpected(topo.error());
  const std::vector<std::uint32_t> masters = topo->resolve(master);
  const std::vector<std::uint32_t> slaves = topo->resolve(slave);
  if (masters.empty() || slaves.empty()) return invalid("a periodic selection matches no face");

  // Example: master faces centred at x=0 and slave faces centred at x=2 give d = (2,0,0) when no
  // shift is passed.
  const Vec3 d = shift ? *shift : sub(area_centroid(*topo, slaves), area_centroid(*topo, masters));
  // Centroid distances are compared to the model's size, and areas to its square.
  Vec3 lo{INFINITY, INFINITY, INFINITY};
  Vec3 hi{-INFINITY, -INFINITY, -INFINITY};
  for (const brep::FaceTopo& f : topo->faces) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::fmin(lo[a], f.centroid[a]);
      hi[a] = std::fmax(hi[a], f.centroid[a]);
    }
  }
  // The scale is at least 1, so the tolerances below never shrink under absolute values for small
  // models. Example: centroids spanning 0 to 10 in x give s = 10, a distance tolerance of 1e-5 and
  // an area tolerance of 1e-4.
  double s = 1.0;
  for (int a = 0; a < 3; ++a) s = std::fmax(s, hi[a] - lo[a]);

  std::vector<tet::PeriodicPair> pairs;
  pairs.reserve(masters.size());
  for (const std::uint32_t m : masters) {
    const brep::FaceTopo& fm = topo->faces.at(m);
    const Vec3 image = add(fm.centroid, d);
    std::optional<std::uint32_t> best;
    double best_cost = INFINITY, best_dist = 0.0, best_darea = 0.0;
    for (const std::uint32_t c : slaves) {
      const brep::FaceTopo& fs = topo->faces.at(c);
      const double dist = norm(sub(image, fs.centroid));
      const double darea = std::fabs(fm.area - fs.area);
      // Dividing the area difference by s keeps both terms in length units, so a close centroid
      // with the wrong area can lose to a slightly farther face of matching area.
      const double cost = dist + darea / s;
      // Strictly smaller: the earlier slave face keeps a tie, and a NaN cost never wins.
      if (std::isnan(cost)) continue;
      if (!best || cost < best_cost) {
        best = c;
        best_cost = cost;
        best_dist = dist;
        best_darea = darea;
      }
    }
    // The negated comparisons refuse a NaN distance or area as well as one that is too large.
    if (!best || !(best_dist <= 1e-6 * s) || !(best_darea <= 1e-6 * s * s)) {
      return invalid(format("face {} has no image among the slave faces", m));
    }
    pairs.push_back(tet::PeriodicPair{d, m, *best});
  }
  // Two masters mapping to one slave collapse into one covered id. Example: two masters both
  // landing on the first of two slaves leave one covered id against two slaves, so the call is
  // refused.
  std::vector<std::uint32_t> covered;
  covered.reserve(pairs.size());
  for (const tet::PeriodicPair& p : pairs) covered.push_back(p.slave);
  std::sort(covered.begin(), covered.end());
  covered.erase(std::unique(covered.begin(), covered.end()), covered.end());
  if (covered.size() != slaves.size()) {
    return invalid("the slave selection has faces that are no image of a master face");
  }
  // The shift is returned with the pairs so periodic() can store exactly the one that was used.
  return std::pair{std::move(pairs), d};
}

}  // namespace tolvex::front
