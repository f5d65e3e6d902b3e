// The scene builder's solids, sheets, moves, size points and assembled model.

#include "front/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "brep/build.hpp"
#include "exact/log.hpp"
#include "front/fields.hpp"
#include "front/shapes.hpp"
#include "front/vec_internal.hpp"
#include "geom/build/nurbs_sheet.hpp"
#include "geom/build/polygon.hpp"
#include "geom/build/sheet.hpp"
#include "platform/checked.hpp"
#include "platform/fmt.hpp"
#include "platform/memory.hpp"

namespace tolvex::front {

namespace {

using geom::Faceted;
using geom::Vec3;
using namespace geom::vec;

constexpr Vec3 kX{1.0, 0.0, 0.0};
constexpr Vec3 kY{0.0, 1.0, 0.0};

// The auxiliary direction of a disc's in-plane axes: x unless the axis is close to it.
Vec3 helper_axis(const Vec3& n) { return std::fabs(n[0]) < 0.9 ? kX : kY; }

// Every number of a sheet description is finite: the reader refuses others, and a
// description built in C++ passes the same test here.
std::expected<void, Error> check_sheet(const Sheet& sheet) {
  if (const auto* r = std::get_if<Sheet::Rect>(&sheet.kind)) {
    if (auto ok = check_finite("rect: `corner`", r->corner); !ok) return ok;
    if (auto ok = check_finite("rect: `u`", r->u); !ok) return ok;
    return check_finite("rect: `v`", r->v);
  }
  if (const auto* p = std::get_if<Sheet::Polygon>(&sheet.kind)) {
    auto ring_ok = [](const std::vector<geom::Point2>& ring) {
      return std::all_of(ring.begin(), ring.end(),
                         [](const geom::Point2& q) { return std::isfinite(q[0]) && std::isfinite(q[1]); });
    };
    if (!ring_ok(p->points)) return invalid("polygon: `points` must be finite");
    for (const geom::Ring& hole : p->holes) {
      if (!ring_ok(hole)) return invalid("polygon: `holes` must be finite");
    }
    return check_finite("polygon: `position`", p->position);
  }
  if (const auto* d = std::get_if<Sheet::Disc>(&sheet.kind)) {
    if (auto ok = check_finite("disc: `radius`", d->radius); !ok) return ok;
    if (d->radius == 0.0) return invalid(format("disc: `radius` must be nonzero, got {}", d->radius));
    if (auto ok = check_finite("disc: `center`", d->center); !ok) return ok;
    if (auto ok = check_finite("disc: `axis`", d->axis); !ok) return ok;
    if (!unit_vector(d->axis)) return invalid("axis must be nonzero");
    // The disc builder only asserts on its segments.
    if (d->segments < 3) return invalid(format("disc: `segments` must be at least 3, got {}", d->segments));
    return {};
  }
  if (std::get<Sheet::Nurbs>(sheet.kind).surface == nullptr) return invalid("nurbs: the patch has no surface");
  return {};
}

std::expected<Faceted, Error> sheet_body(const Sheet& sheet) {
  if (const auto* r = std::get_if<Sheet::Rect>(&sheet.kind)) return geom::sheet_rect(r->corner, r->u, r->v);
  if (const auto* p = std::get_if<Sheet::Polygon>(&sheet.kind)) {
    return geom::sheet_polygon(p->points, p->holes, p->position, kX, kY);
  }
  if (const auto* d = std::get_if<Sheet::Disc>(&sheet.kind)) {
    const auto n = unit_vector(d->axis);
    if (!n) return invalid("axis must be nonzero");
    const auto u = unit_vector(cross(*n, helper_axis(*n)));
    if (!u) return invalid("axis must be nonzero");
    const Vec3 w = cross(*n, *u);
    return geom::sheet_disk(d->center, scale(*u, d->radius), scale(w, d->radius), d->segments);
  }
  const auto& nurbs = std::get<Sheet::Nurbs>(sheet.kind);
  return geom::sheet_nurbs(*nurbs.surface, nurbs.samples);
}

std::vector<double> list(const Vec3& v) { return {v[0], v[1], v[2]}; }

// Whether every triangle of a built sheet, and every flat facet, encloses area as the
// exact predicates see it. Assembly cannot place a collinear triangle or an empty facet,
// and a sheet without triangles would vanish from the model unnoticed.
bool spans_area(const Faceted& body) {
  if (body.tris.empty()) return false;
  const bool flat_tris = std::all_of(body.flats.begin(), body.flats.end(),
                                     [](const geom::FlatFacet& f) { return f.end > f.first; });
  return flat_tris &&
         std::none_of(body.tris.begin(), body.tris.end(), [](const csg::Tri& t) { return t.is_degenerate(); });
}

// Why the built sheet spans no area, in the terms of its fields: the vectors or rings the
// user gave, or a size that rounds away beside the sheet's place.
Error no_area(const Sheet& sheet, const Faceted& body) {
  if (const auto* r = std::get_if<Sheet::Rect>(&sheet.kind)) {
    if (!unit_vector(r->u)) return Error::invalid(format("rect: `u` must be nonzero, got {}", list(r->u)));
    if (!unit_vector(r->v)) return Error::invalid(format("rect: `v` must be nonzero, got {}", list(r->v)));
    if (norm(cross(*unit_vector(r->u), *unit_vector(r->v))) < 1e-12) {
      return Error::invalid(format("rect: `u` and `v` must not be parallel, got {} and {}", list(r->u), list(r->v)));
    }
    return Error::invalid(format("rect: `u` and `v` span no area at `corner` {}, got {} and {}", list(r->corner),
                                 list(r->u), list(r->v)));
  }
  if (const auto* p = std::get_if<Sheet::Polygon>(&sheet.kind)) {
    if (!body.tris.empty()) {
      return Error::invalid(format("polygon: `points` spans no area at `position` {}", list(p->position)));
    }
    if (p->holes.empty() || geom::polygon_orientation(p->points) == exact::Sign::Zero) {
      return Error::invalid("polygon: `points` encloses no area");
    }
    return Error::invalid("polygon: `holes` leave no area of `points`");
  }
  if (const auto* d = std::get_if<Sheet::Disc>(&sheet.kind)) {
    return Error::invalid(format("disc: `radius` spans no area at `center` {}, got {:?}", list(d->center), d->radius));
  }
  return Error::invalid("nurbs: `ctrl` spans no area");
}

// The exact side surface of a disc swept along `vector`: the cylinder of the disc where
// its recorded moves have taken it.
std::expected<geom::SurfaceKind, Error> disc_side(const Sheet::Disc& disc, std::span<const Transform> moves,
                                                  const Vec3& vector) {
  auto n = unit_vector(disc.axis);
  if (!n) return invalid("axis must be nonzero");
  Vec3 c = disc.center;
  double r = disc.radius;
  for (const Transform& move : moves) {
    if (const auto* s = std::get_if<Transform::Stretch>(&move.kind)) {
      const double f = std::fabs(s->factors[0]);
      if (std::fabs(s->factors[1]) != f || std::fabs(s->factors[2]) != f) {
        return invalid("a disc stretched unevenly is an ellipse; it does not extrude");
      }
      // Factors equal in size scale every radius alike; a negative one only reflects, so
      // the radius takes the size of the factor.
      r *= f;
    }
    // The axis moves as a direction: the images of the unit points less the image of the origin.
    const Vec3 o = move.point({0.0, 0.0, 0.0});
    const Vec3 ex = sub(move.point(kX), o);
    const Vec3 ey = sub(move.point(kY), o);
    const Vec3 ez = sub(move.point({0.0, 0.0, 1.0}), o);
    n = unit_vector(add(add(scale(ex, (*n)[0]), scale(ey, (*n)[1])), scale(ez, (*n)[2])));
    if (!n) return invalid("the moves of the disc leave it no axis");
    c = move.point(c);
  }
  if (const auto v = unit_vector(vector); v && norm(cross(*v, *n)) > 1e-9) {
    return invalid("a disc extrudes along its axis only (an oblique sweep is an elliptic cylinder)");
  }
  return geom::SurfaceKind::cylinder(c, *n, r);
}

}  // namespace

void name_role(std::vector<std::string>& roles, std::uint32_t role, std::string_view name) {
  if (role >= roles.size()) roles.resize(static_cast<std::size_t>(role) + 1);
  roles[role] = std::string(name);
}

struct Geometry::ModelCell {
  std::once_flag once;
  std::shared_ptr<const brep::Model> model;
  std::string failure;
  // The warnings the assembly reported: they are about the model, so every run on it
  // reports them, not only the run that happened to assemble it.
  std::vector<exact::log::Event> warnings;
};

Geometry::Geometry() : cell_(std::make_shared<ModelCell>()) {}

std::expected<Geometry, Error> Geometry::make(std::optional<double> maxh, std::optional<double> grading) {
  Geometry g;
  if (maxh) {
    if (auto ok = g.set_maxh(*maxh); !ok) return std::unexpected(ok.error());
  }
  if (grading) {
    if (auto ok = check_grading(*grading); !ok) return std::unexpected(ok.error());
    g.state_.grading = *grading;
  }
  return g;
}

void Geometry::discard_model() { cell_ = std::make_shared<ModelCell>(); }

std::expected<void, Error> Geometry::check_solid(std::uint32_t index) const {
  if (index >= state_.scene.solids.size()) return invalid(format("no solid {}", index));
  return {};
}

std::expected<void, Error> Geometry::set_maxh(double h) {
  if (auto ok = check_size("maxh", h); !ok) return ok;
  state_.maxh = h;
  return {};
}

std::expected<void, Error> Geometry::set_tol(double tol) {
  if (auto ok = check_tolerance("tol", tol); !ok) return ok;
  state_.tol_edge = tol;
  state_.tol_surf = tol;
  return {};
}

std::expected<void, Error> Geometry::refine_surface(std::uint32_t index, double h) {
  if (auto ok = check_size("h", h); !ok) return ok;
  auto [it, fresh] = state_.solid_surface_sizes.try_emplace(index, h);
  if (!fresh) it->second = std::fmin(it->second, h);
  return {};
}

void Geometry::label_solid(std::uint32_t index, std::string name) {
  if (index < state_.solid_info.size()) state_.solid_info[index].label = std::move(name);
}

void Geometry::label_tag(std::uint32_t tag, std::string name) {
  state_.tag_labels.insert_or_assign(tag, std::move(name));
}

std::expected<SolidRef, Error> Geometry::add_solid(std::string_view kind, const Value& fields,
                                                   std::optional<double> maxh, bool is_void) {
  auto shape = Shape::of_kind(kind, fields);
  if (!shape) return std::unexpected(shape.error());
  const std::optional<double> size = maxh ? maxh : state_.maxh;
  auto body = shape->faceted(size);
  if (!body) return std::unexpected(body.error());
  auto added = add_faceted(std::move(*body), shape->role_names(), maxh, is_void);
  if (!added) return added;
  if (std::holds_alternative<Shape::Import>(shape->kind)) state_.solid_info[added->second].from_file = true;
  const bool sized = std::holds_alternative<Shape::Sphere>(shape->kind) || std::holds_alternative<Shape::Revolve>(shape->kind);
  if (sized && size) state_.sized_builds[added->second] = SizedBuild{std::move(*shape), *size, {}};
  return added;
}

std::expected<SolidRef, Error> Geometry::add_faceted(Faceted body, std::vector<std::string> roles,
                                                     std::optional<double> size, bool is_void) {
  if (size) {
    if (auto ok = check_size("maxh", *size); !ok) return std::unexpected(ok.error());
  }
  geom::Scene& scene = state_.scene;
  if (!is_void && scene.last_region == std::numeric_limits<std::uint32_t>::max()) {
    return invalid("every region number is in use");
  }
  // Indexes are u32 across the interface; memory ends long before 2^32 solids.
  const auto index = static_cast<std::uint32_t>(state_.solid_info.size());
  discard_model();
  std::uint32_t region = 0;
  if (!is_void) {
    region = ++scene.last_region;
    if (size) state_.region_maxh.emplace_back(region, *size);
  }
  scene.solids.push_back(std::move(body));
  scene.regions.push_back(region);
  state_.solid_info.push_back(SolidInfo{std::move(roles), std::nullopt, region});
  state_.sized_builds.emplace_back();
  return SolidRef{region, index};
}

std::expected<SheetRef, Error> Geometry::add_sheet(std::string_view kind, const Value& fields, std::uint32_t tag,
                                                   std::optional<double> maxh) {
  auto sheet = Sheet::of_kind(kind, fields);
  if (!sheet) return std::unexpected(sheet.error());
  return add_sheet(std::move(*sheet), tag, maxh);
}

std::expected<SheetRef, Error> Geometry::add_sheet(Sheet sheet, std::uint32_t tag, std::optional<double> size) {
  if (size) {
    if (auto ok = check_size("maxh", *size); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = check_sheet(sheet); !ok) return std::unexpected(ok.error());
  auto body = sheet_body(sheet);
  if (!body) return std::unexpected(body.error());
  if (!spans_area(*body)) return std::unexpected(no_area(sheet, *body));
  if (size) {
    auto [it, fresh] = state_.sheet_sizes.try_emplace(tag, *size);
    if (!fresh) it->second = std::fmin(it->second, *size);
  }
  const auto index = static_cast<std::uint32_t>(state_.sheet_records.size());
  discard_model();
  state_.scene.sheets.emplace_back(std::move(*body), tag);
  state_.sheet_records.push_back(SheetRecord{std::move(sheet), {}});
  return SheetRef{index, tag};
}

std::expected<SolidRef, Error> Geometry::extrude(std::uint32_t index, const Vec3& vector, std::optional<double> size) {
  if (index >= state_.sheet_records.size()) return invalid(format("no sheet {}", index));
  if (auto ok = check_finite("vector", vector); !ok) return std::unexpected(ok.error());
  if (size) {
    if (auto ok = check_size("maxh", *size); !ok) return std::unexpected(ok.error());
  }
  const SheetRecord& record = state_.sheet_records[index];
  std::optional<geom::SurfaceKind> side;
  if (const auto* disc = std::get_if<Sheet::Disc>(&record.sheet.kind)) {
    auto cylinder = disc_side(*disc, record.moves, vector);
    if (!cylinder) return std::unexpected(cylinder.error());
    side = std::move(*cylinder);
  } else if (std::holds_alternative<Sheet::Nurbs>(record.sheet.kind)) {
    return invalid("a NURBS sheet does not extrude (it is not flat)");
  }
  auto solid = geom::extrude_sheet(state_.scene.sheets[index].first, vector, std::move(side));
  if (!solid) return std::unexpected(solid.error());
  return add_faceted(std::move(*solid), {"bottom", "top"}, size, false);
}

std::expected<SolidRef, Error> Geometry::intersect(SolidRef target, std::span<const SolidRef> tools) {
  const std::uint32_t t = target.second;
  if (auto ok = check_solid(t); !ok) return std::unexpected(ok.error());
  Faceted body = state_.scene.solids[t];
  for (const SolidRef& tool : tools) {
    if (tool.second == t) return invalid("a solid cannot be its own tool");
    if (auto ok = check_solid(tool.second); !ok) return std::unexpected(ok.error());
    auto common = Faceted::boolean(body, state_.scene.solids[tool.second], 1);
    if (!common) return invalid("intersect: " + common.error().display());
    body = std::move(*common);
  }
  discard_model();
  state_.scene.solids[t] = std::move(body);
  state_.sized_builds[t].reset();
  for (const SolidRef& tool : tools) {
    state_.scene.solids[tool.second] = Faceted{};
    state_.sized_builds[tool.second].reset();
  }
  return target;
}

std::expected<SolidRef, Error> Geometry::unite(std::span<const SolidRef> solids) {
  if (solids.empty()) return invalid("union needs at least one solid");
  const std::vector<std::uint32_t>& regions = state_.scene.regions;
  // Moving a void's region would turn the void into material, and moving material into
  // region 0 would turn it into a void; a region no solid holds names nothing to fuse.
  for (const SolidRef& s : solids) {
    if (s.first == 0) return invalid("union takes solids, not voids (region 0)");
    if (std::find(regions.begin(), regions.end(), s.first) == regions.end()) {
      return invalid(format("no solid is in region {}", s.first));
    }
  }
  const std::uint32_t d = solids.front().first;
  for (const SolidRef& s : solids.subspan(1)) {
    discard_model();
    const std::uint32_t e = s.first;
    for (std::uint32_t& r : state_.scene.regions) r = r == e ? d : r;
    for (auto& entry : state_.region_maxh) entry.first = entry.first == e ? d : entry.first;
    for (SolidInfo& info : state_.solid_info) info.region = info.region == e ? d : info.region;
  }
  return solids.front();
}

std::expected<void, Error> Geometry::transform(Object object, const Transform& move) {
  if (object.is_sheet) {
    const std::uint32_t i = object.first;
    if (i >= state_.sheet_records.size()) return invalid(format("no sheet {}", i));
    auto moved = move.apply(state_.scene.sheets[i].first);
    if (!moved) return std::unexpected(moved.error());
    discard_model();
    state_.scene.sheets[i].first = std::move(*moved);
    state_.sheet_records[i].moves.push_back(move);
    return {};
  }
  const std::uint32_t i = object.second;
  if (auto ok = check_solid(i); !ok) return ok;
  auto moved = move.apply(state_.scene.solids[i]);
  if (!moved) return std::unexpected(moved.error());
  std::optional<SizedBuild> built = checked(state_.sized_builds, i);
  if (built) {
    built->moves.push_back(move);
    if (const auto* stretch = std::get_if<Transform::Stretch>(&move.kind)) {
      const geom::Vec3& f = stretch->factors;
      const double even = std::fabs(f[0]);
      if (std::fabs(f[1]) != even || std::fabs(f[2]) != even) {
        // Stretched unevenly, the solid has no one size in its own lengths: its facets
        // stay as the stretch leaves them, from now on.
        built.reset();
      } else if (even != 1.0) {
        if (auto again = rebuilt(*built)) moved = std::move(*again);
      }
    }
  }
  discard_model();
  state_.scene.solids[i] = std::move(*moved);
  state_.sized_builds[i] = std::move(built);
  return {};
}

std::optional<Faceted> Geometry::rebuilt(const SizedBuild& built) {
  // The even stretches made so far scale the solid's lengths, and its size with them.
  double scale = 1.0;
  for (const Transform& m : built.moves) {
    if (const auto* stretch = std::get_if<Transform::Stretch>(&m.kind)) scale *= std::fabs(stretch->factors[0]);
  }
  const double size = built.size / scale;
  if (!std::isfinite(size) || !(size > 0.0)) return std::nullopt;
  // A size the builder refuses at this scale (more triangles than one builder makes) is
  // one the model built at full scale refuses as well: the solid then keeps the facets it
  // was first cut into, moved.
  auto body = built.shape.faceted(size);
  if (!body) return std::nullopt;
  Faceted out = std::move(*body);
  for (const Transform& m : built.moves) {
    auto next = m.apply(out);
    if (!next) return std::nullopt;
    out = std::move(*next);
  }
  return out;
}

std::expected<Object, Error> Geometry::copy(Object object) {
  if (object.is_sheet) {
    const std::uint32_t i = object.first;
    if (i >= state_.sheet_records.size()) return invalid(format("no sheet {}", i));
    const auto index = static_cast<std::uint32_t>(state_.sheet_records.size());
    Faceted body = state_.scene.sheets[i].first;
    SheetRecord record = state_.sheet_records[i];
    discard_model();
    state_.scene.sheets.emplace_back(std::move(body), object.second);
    state_.sheet_records.push_back(std::move(record));
    return Object::sheet(index, object.second);
  }
  const std::uint32_t i = object.second;
  if (auto ok = check_solid(i); !ok) return std::unexpected(ok.error());
  // The region the builder holds for the solid: a tuple handed out before a union names
  // a region the solid has left, and a void given with a material region (or the reverse)
  // would turn into the other kind.
  const std::uint32_t region = state_.scene.regions[i];
  std::optional<double> size;
  if (region != 0) {
    const auto& sizes = state_.region_maxh;
    const auto it = std::find_if(sizes.begin(), sizes.end(), [&](const auto& e) { return e.first == region; });
    if (it != sizes.end()) size = it->second;
  }
  std::vector<std::string> roles;
  if (i < state_.solid_info.size()) roles = state_.solid_info[i].roles;
  auto made = add_faceted(state_.scene.solids[i], std::move(roles), size, region == 0);
  if (!made) return std::unexpected(made.error());
  state_.solid_info[made->second].from_file = i < state_.solid_info.size() && state_.solid_info[i].from_file;
  state_.sized_builds[made->second] = state_.sized_builds[i];
  return Object::solid(made->first, made->second);
}

std::expected<std::vector<CutFace>, Error> Geometry::cut_edges(SolidRef solid, std::span<const EdgePick> picks,
                                                               CutKind kind, double size, bool is_void) {
  const std::uint32_t index = solid.second;
  if (auto ok = check_solid(index); !ok) return std::unexpected(ok.error());
  // The cut follows the builder's region of the solid, which a union may have changed since
  // the caller's tuple was handed out; a void is refused whichever of the two says so.
  const std::uint32_t region = state_.scene.regions[index];
  if (solid.first == 0 || region == 0) return invalid("a void has no edges to cut");
  std::optional<double> bound = state_.maxh;
  for (const auto& [r, h] : state_.region_maxh) {
    if (r == region) {
      bound = h;
      break;
    }
  }
  auto model = this->model();
  if (!model) return std::unexpected(model.error());
  const Faceted& body = state_.scene.solids[index];
  auto cut = front::cut_edges(**model, index, region, body, picks, kind, size, bound);
  if (!cut) return std::unexpected(cut.error());
  const std::string_view word = kind_word(kind);
  const std::vector<std::string> roles = index < state_.solid_info.size() ? state_.solid_info[index].roles
                                                                          : std::vector<std::string>{};
  std::vector<CutFace> out;
  if (is_void) {
    // Every piece carries the solid's kinds first, so its cutting face has the role just
    // past them whichever tool it came from.
    const auto role = static_cast<std::uint32_t>(body.surfaces.size());
    std::vector<std::string> piece_roles = roles;
    name_role(piece_roles, role, word);
    const bool from_file = index < state_.solid_info.size() && state_.solid_info[index].from_file;
    for (Faceted& piece : cut->removed) {
      auto added = add_faceted(std::move(piece), piece_roles, std::nullopt, true);
      if (!added) throw_internal("a void always has a region");
      state_.solid_info[added->second].from_file = from_file;
      out.push_back(CutFace{0, added->second, role});
    }
    return out;
  }
  std::vector<std::string> named = roles;
  const auto k = static_cast<std::size_t>(std::count_if(
      roles.begin(), roles.end(), [&](const std::string& name) { return name.starts_with(word); }));
  for (std::size_t j = 0; j < cut->roles.size(); ++j) {
    name_role(named, cut->roles[j], format("{}{}", word, k + j));
    out.push_back(CutFace{region, index, cut->roles[j]});
  }
  discard_model();
  state_.scene.solids[index] = std::move(cut->cut);
  state_.sized_builds[index].reset();
  if (index < state_.solid_info.size()) state_.solid_info[index].roles = std::move(named);
  return out;
}

std::expected<void, Error> Geometry::add_size_points(std::span<const Vec3> points, std::span<const double> sizes) {
  if (points.size() != sizes.size()) return invalid(format("{} points but {} sizes", points.size(), sizes.size()));
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (auto ok = check_finite(format("points[{}]", i), points[i]); !ok) return ok;
    if (auto ok = check_size(format("hs[{}]", i), sizes[i]); !ok) return ok;
  }
  for (std::size_t i = 0; i < points.size(); ++i) state_.size_points.push_back({points[i], sizes[i]});
  return {};
}

std::expected<std::vector<std::uint32_t>, Error> Geometry::mark_dorfler(const tet::SurfaceMesh& mesh,
                                                                        std::span<const double> eta, double theta,
                                                                        double factor, double h_min) {
  if (eta.size() != mesh.faces.size()) {
    return invalid(format("{} indicators for {} triangles", eta.size(), mesh.faces.size()));
  }
  if (!(factor > 0.0) || !std::isfinite(factor)) {
    return invalid(format("factor must be a positive finite number, got {}", factor));
  }
  if (!(h_min >= 0.0) || !std::isfinite(h_min)) {
    return invalid(format("h_min must be a finite size of 0 or more, got {}", h_min));
  }
  auto marked = mesh.dorfler_size_points(eta, theta, factor, h_min);
  if (!marked) return std::unexpected(marked.error());
  if (marked->centroids.size() != marked->sizes.size()) {
    return invalid(format("{} points but {} sizes", marked->centroids.size(), marked->sizes.size()));
  }
  // A degenerate marked triangle would ask for a size of 0 there.
  for (std::size_t k = 0; k < marked->sizes.size(); ++k) {
    const std::uint32_t t = marked->marked[k];
    if (auto ok = check_finite(format("the centroid of triangle {}", t), marked->centroids[k]); !ok) {
      return std::unexpected(ok.error());
    }
    if (auto ok = check_size(format("the size at triangle {}", t), marked->sizes[k]); !ok) {
      return std::unexpected(ok.error());
    }
  }
  for (std::size_t k = 0; k < marked->sizes.size(); ++k) {
    state_.size_points.push_back({marked->centroids[k], marked->sizes[k]});
  }
  return std::move(marked->marked);
}

std::expected<std::shared_ptr<const brep::Model>, Error> Geometry::model() const {
  bool assembled_now = false;
  return model(assembled_now);
}

std::expected<std::shared_ptr<const brep::Model>, Error> Geometry::model_for_run() const {
  bool assembled_now = false;
  auto model = this->model(assembled_now);
  if (model && !assembled_now) {
    for (const exact::log::Event& e : cell_->warnings) exact::log::event(e.level, e.stage, e.message);
  }
  return model;
}

std::expected<std::shared_ptr<const brep::Model>, Error> Geometry::model(bool& assembled_now) const {
  if (cell_ == nullptr) throw_internal("a moved-from builder was used");
  ModelCell& cell = *cell_;
  auto assemble = [&] {
    exact::log::Capture capture;
    auto plc = state_.scene.try_assemble();
    if (!plc) {
      cell.failure = plc.error().display();
      return;
    }
    brep::Brep brep = brep::build::from_plc(*plc);
    cell.model = std::make_shared<const brep::Model>(std::move(*plc), std::move(brep));
    for (exact::log::Event& e : capture.take()) {
      if (e.level >= exact::log::Level::Warn) cell.warnings.push_back(std::move(e));
    }
  };
  // Concurrent first readers wait here for one assembly; a failure is kept like a model,
  // so nothing is retried until the scene changes. Memory that runs out names the stage
  // and the triangles the solids were built with, and leaves the flag unset, so that a
  // later call tries again.
  std::call_once(cell.once, [&] {
    assembled_now = true;
    try {
      assemble();
    } catch (const OutOfMemory&) {
      throw;
    } catch (const std::bad_alloc&) {
      std::size_t triangles = 0;
      for (const auto& solid : state_.scene.solids) triangles += solid.tris.size();
      for (const auto& [sheet, tag] : state_.scene.sheets) triangles += sheet.tris.size();
      throw OutOfMemory(format("memory ran out in assembling the model, whose solids and sheets hold {} triangles; "
                               "build them with fewer segments or rows",
                               triangles));
    }
  });
  if (cell.model) return cell.model;
  return invalid(cell.failure);
}

}  // namespace tolvex::front
