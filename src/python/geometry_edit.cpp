// Geometry's edits of the objects already in the builder (moves, fusing, sweeping,
// intersecting, the names of solids, roles and tags) and the import of STEP files. The
// scene changes discard the assembled model; the names keep it.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "front/features.hpp"
#include "geom/build/prim.hpp"
#include "geom/io/import.hpp"
#include "platform/fmt.hpp"
#include "platform/text.hpp"
#include "python/bind.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/geometry_methods.hpp"
#include "step/read.hpp"

namespace tolvex::python {
namespace {

using front::Object;
using front::Transform;
using Point = std::array<double, 3>;

[[noreturn]] void raise_invalid(std::string message) { raise_error(Error::invalid(std::move(message))); }

nb::tuple tuple_of(const front::SolidRef& ref) { return nb::make_tuple(ref.first, ref.second); }

nb::tuple tuple_of(const Object& o) { return nb::make_tuple(o.is_sheet, o.first, o.second); }

// (is_sheet, first, second).
Object to_object(nb::handle value, const char* name) {
  return as_argument(name, [&] {
    nb::tuple t = bare::tuple(value, 3);
    const bool is_sheet = bare::flag(t[0]);
    const std::uint32_t first = bare::u32(t[1]);
    return Object{is_sheet, first, bare::u32(t[2])};
  });
}

Transform transform_of(const std::string& kind, const Point& a, const Point& b, double angle) {
  if (kind == "translate") return Transform{Transform::Translate{a}};
  if (kind == "rotate") return Transform{Transform::Rotate{angle, a, b}};
  if (kind == "mirror") return Transform{Transform::Mirror{a, b}};
  if (kind == "stretch") return Transform{Transform::Stretch{a, b}};
  raise_invalid(format("unknown transform {:?}", kind));
}

// kind, a, b and angle, converted in that order, then read as a move.
Transform move_of(nb::handle kind, nb::handle a, nb::handle b, nb::handle angle) {
  const std::string k = to_text(kind, "kind");
  const Point pa = to_point(a, "a");
  const Point pb = to_point(b, "b");
  const double theta = to_double(angle, "angle");
  return transform_of(k, pa, pb, theta);
}

void transform(PyGeometry& self, nb::handle obj, nb::handle kind, nb::handle a, nb::handle b, nb::handle angle) {
  BorrowFlag::Exclusive borrow(self.flag);
  const Object o = to_object(obj, "obj");
  const Transform move = move_of(kind, a, b, angle);
  unwrap(self.builder.transform(o, move));
}

nb::tuple copy(PyGeometry& self, nb::handle obj) {
  BorrowFlag::Exclusive borrow(self.flag);
  const Object o = to_object(obj, "obj");
  return tuple_of(unwrap(self.builder.copy(o)));
}

// The step `move` taken i times (i >= 1): a translation or rotation i times as far, a
// mirror on odd i and the identity on even i, factors raised to the power i.
Transform step_times(const Transform& move, std::uint32_t i) {
  const double n = i;
  if (const auto* t = std::get_if<Transform::Translate>(&move.kind)) {
    return Transform{Transform::Translate{{n * t->offset[0], n * t->offset[1], n * t->offset[2]}}};
  }
  if (const auto* r = std::get_if<Transform::Rotate>(&move.kind)) {
    return Transform{Transform::Rotate{n * r->angle, r->axis, r->point}};
  }
  if (std::holds_alternative<Transform::Mirror>(move.kind)) {
    return i % 2 == 1 ? move : Transform{Transform::Translate{{0.0, 0.0, 0.0}}};
  }
  const auto& s = std::get<Transform::Stretch>(move.kind);
  return Transform{Transform::Stretch{
      {std::pow(s.factors[0], n), std::pow(s.factors[1], n), std::pow(s.factors[2], n)}, s.centre}};
}

// The triangles of the solid or sheet an object names; none for an index past the lists.
std::size_t triangles_of(const front::GeometryState& state, const Object& o) {
  if (o.is_sheet) return o.first < state.scene.sheets.size() ? state.scene.sheets[o.first].first.tris.size() : 0;
  return o.second < state.scene.solids.size() ? state.scene.solids[o.second].tris.size() : 0;
}

nb::list array(PyGeometry& self, nb::handle obj, nb::handle count, nb::handle kind, nb::handle a, nb::handle b,
               nb::handle angle) {
  BorrowFlag::Exclusive borrow(self.flag);
  const Object o = to_object(obj, "obj");
  const std::uint32_t n = to_u32(count, "count");
  const Transform move = move_of(kind, a, b, angle);
  nb::list out;
  out.append(tuple_of(o));
  if (n <= 1) return out;
  // The copies are bounded as one builder call is, each counted as at least one triangle,
  // before any step is checked: a count near the top of its range would otherwise copy
  // until memory runs out.
  const double each = std::max(1.0, static_cast<double>(triangles_of(self.builder.state(), o)));
  unwrap(geom::check_triangle_budget(format("an array of {} copies", n - 1), each * static_cast<double>(n - 1),
                                     "copies"));
  // Every step is checked before the first copy, so that a step the builder would refuse
  // (a power of the factors that overflows, say) fails the call with nothing added. A copy
  // can then fail only on the first, before anything is added.
  for (std::uint32_t i = 1; i < n; ++i) unwrap(step_times(move, i).check());
  for (std::uint32_t i = 1; i < n; ++i) {
    const Object copied = unwrap(self.builder.copy(o));
    unwrap(self.builder.transform(copied, step_times(move, i)));
    out.append(tuple_of(copied));
  }
  return out;
}

nb::tuple unite(PyGeometry& self, nb::handle solids) {
  BorrowFlag::Exclusive borrow(self.flag);
  const std::vector<front::SolidRef> list = to_u32_pairs(solids, "solids");
  return tuple_of(unwrap(self.builder.unite(list)));
}

nb::tuple extrude(PyGeometry& self, nb::handle sheet, nb::handle vector, nb::handle maxh) {
  BorrowFlag::Exclusive borrow(self.flag);
  const front::SheetRef s = to_u32_pair(sheet, "sheet");
  const Point v = to_point(vector, "vector");
  const std::optional<double> h = optional_double(maxh, "maxh");
  return tuple_of(unwrap(self.builder.extrude(s.first, v, h)));
}

nb::tuple intersect(PyGeometry& self, nb::handle target, nb::handle tools) {
  BorrowFlag::Exclusive borrow(self.flag);
  const front::SolidRef t = to_u32_pair(target, "target");
  const std::vector<front::SolidRef> list = to_u32_pairs(tools, "tools");
  return tuple_of(unwrap(self.builder.intersect(t, list)));
}

void label_solid(PyGeometry& self, nb::handle region, nb::handle index, nb::handle name) {
  BorrowFlag::Exclusive borrow(self.flag);
  to_u32(region, "region");  // a solid is found by its index alone
  const std::uint32_t i = to_u32(index, "index");
  self.builder.label_solid(i, to_text(name, "name"));
}

// The face-role names of solid `index`; none past the solids.
const std::vector<std::string>& role_names(const PyGeometry& self, std::uint32_t index) {
  static const std::vector<std::string> kNone;
  const std::vector<front::SolidInfo>& infos = self.builder.state().solid_info;
  return index < infos.size() ? infos[index].roles : kNone;
}

nb::list roles(PyGeometry& self, nb::handle region, nb::handle index) {
  BorrowFlag::Shared borrow(self.flag);
  to_u32(region, "region");
  const std::uint32_t i = to_u32(index, "index");
  nb::list out;
  for (const std::string& name : role_names(self, i)) out.append(text(name));
  return out;
}

nb::int_ role(PyGeometry& self, nb::handle region, nb::handle index, nb::handle name) {
  BorrowFlag::Shared borrow(self.flag);
  to_u32(region, "region");
  const std::uint32_t i = to_u32(index, "index");
  const std::string n = to_text(name, "name");
  const std::vector<std::string>& names = role_names(self, i);
  const auto it = std::find(names.begin(), names.end(), n);
  if (it == names.end()) raise_invalid(format("role {:?} is not one of {:?}", n, names));
  return nb::int_(it - names.begin());
}

void label_tag(PyGeometry& self, nb::handle tag, nb::handle name) {
  BorrowFlag::Exclusive borrow(self.flag);
  const std::uint32_t t = to_u32(tag, "tag");
  self.builder.label_tag(t, to_text(name, "name"));
}

// (word, a, b, c) picks, converted as the argument `edges`.
std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t, std::uint32_t>> picks_of(nb::handle edges) {
  return as_argument("edges", [&] {
    return bare::list(edges, [](nb::handle item) {
      nb::tuple t = bare::tuple(item, 4);
      std::string word = bare::str(t[0]);
      const std::uint32_t x = bare::u32(t[1]);
      const std::uint32_t y = bare::u32(t[2]);
      return std::tuple{std::move(word), x, y, bare::u32(t[3])};
    });
  });
}

nb::list cut_edges(PyGeometry& self, nb::handle region, nb::handle index, nb::handle edges, nb::handle kind,
                   nb::handle size, nb::handle is_void) {
  BorrowFlag::Exclusive borrow(self.flag);
  const std::uint32_t r = to_u32(region, "region");
  const std::uint32_t i = to_u32(index, "index");
  const auto tuples = picks_of(edges);
  const std::string k = to_text(kind, "kind");
  const double h = to_double(size, "size");
  const bool v = to_bool(is_void, "void");
  // The kind is read before any pick, and the first pick that names nothing ends the call.
  const front::CutKind cut = unwrap(front::parse_cut_kind(k));
  std::vector<front::EdgePick> picks;
  picks.reserve(tuples.size());
  for (const auto& [word, x, y, z] : tuples) picks.push_back(unwrap(front::EdgePick::parse(word, x, y, z)));
  nb::list out;
  for (const front::CutFace& face : unwrap(self.builder.cut_edges({r, i}, picks, cut, h, v))) {
    out.append(nb::make_tuple(face.region, face.index, face.role));
  }
  return out;
}

// The text of the file, or "{path}: {why not}".
std::string step_text(const std::string& path) {
  auto bytes = geom::read_file_bytes(path);
  if (!bytes) {
    const Error& system = *bytes.error().io_error();
    raise_invalid(path + ": " + system.display());
  }
  std::string text(bytes->begin(), bytes->end());
  if (!valid_utf8(text)) raise_invalid(path + ": stream did not contain valid UTF-8");
  return text;
}

// The STEP reader's least segment count of a full turn and its chord tolerance, relative
// to the model's size.
constexpr std::size_t kStepSegments = 12;
constexpr double kStepChord = 0.001;

nb::list import_step(PyGeometry& self, nb::handle path, nb::handle maxh) {
  BorrowFlag::Exclusive borrow(self.flag);
  const std::string p = to_path(path, "path");
  const std::optional<double> h = optional_double(maxh, "maxh");
  auto read = step::read(step_text(p), kStepSegments, kStepChord);
  if (!read) raise_invalid(p + ": " + read.error());
  std::vector<front::NamedBody> bodies;
  bodies.reserve(read->bodies.size());
  for (step::Body& b : read->bodies) bodies.push_back({std::move(b.name), std::move(b.faceted)});
  nb::list out;
  for (const front::SolidRef& ref : unwrap(self.builder.add_named_solids(std::move(bodies), h))) out.append(tuple_of(ref));
  return out;
}

}  // namespace

void define_edit_methods(nb::class_<PyGeometry>& cls) {
  bind::method<&copy>(cls, "copy($self, obj)", "A copy of the object, as `(is_sheet, first, second)`.");
  bind::method<&array>(cls, "array($self, obj, count, kind, a, b, angle)",
      "`count` objects: the object, then copies of it moved by the step (as in `transform`)\n"
      "taken once, twice, and so on; as `(is_sheet, first, second)`. A step that cannot be\n"
      "taken adds no copy.");
  bind::method<&transform>(cls, "transform($self, obj, kind, a, b, angle)",
      "Moves the object in place: \"translate\" by the offset `a`; \"rotate\" by `angle` radians\n"
      "about the axis `a` through `b`; \"mirror\" in the plane with normal `a` through `b`;\n"
      "\"stretch\" by the factors `a` about `b`. The object is `(False, region, index)` for a\n"
      "solid or `(True, index, tag)` for a sheet.");
  bind::method<&unite>(cls, "union($self, solids)", "Fuses the solids given as (region, index); returns the first.");
  bind::method<&extrude>(cls, "extrude($self, sheet, vector, maxh=None)",
      "The solid that the sheet (index, tag) sweeps along `vector`, as (region, index).");
  bind::method<&intersect>(cls, "intersect($self, target, tools)",
      "Cuts the target (region, index) down to what it has in common with the tools,\n"
      "which are used up; returns the target.");
  bind::method<&label_solid>(cls, "label_solid($self, region, index, name)");
  bind::method<&roles>(cls, "roles($self, region, index)", "The names of the solid's faces by role.");
  bind::method<&role>(cls, "role($self, region, index, name)", "The role of the solid's face called `name`.");
  bind::method<&label_tag>(cls, "label_tag($self, tag, name)");
  bind::method<&cut_edges>(cls, "cut_edges($self, region, index, edges, kind, size, void=False)",
      "Chamfers or fillets (`kind`) edges of the solid (region, index) by `size`. The edges\n"
      "are picked by (\"all\", 0, 0, 0), (\"of\", role, 0, 0), (\"between\", role_a, role_b, 0)\n"
      "or (\"with\", role, other solid, its role). Returns the origin (region, index, role)\n"
      "of every new face; with `void` the cut pieces are added as voids instead.");
  bind::method<&import_step>(cls, "import_step($self, path, maxh=None)");
}

}  // namespace tolvex::python
