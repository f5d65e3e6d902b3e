// Geometry's edits of the objects already in the builder (moves, fusing, sweeping,
// intersecting, the names of solids, roles and tags) and the import of STEP files. The
// scene changes discard the assembled model; the names keep it.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "geom/io/import.hpp"
#include "platform/fmt.hpp"
#include "platform/text.hpp"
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
  cls.def("transform", &transform, nb::arg("obj").none(), nb::arg("kind").none(), nb::arg("a").none(),
          nb::arg("b").none(), nb::arg("angle").none(), nb::sig("def transform(self, obj, kind, a, b, angle)"),
          "Moves the object in place: \"translate\" by the offset `a`; \"rotate\" by `angle` radians\n"
          "about the axis `a` through `b`; \"mirror\" in the plane with normal `a` through `b`;\n"
          "\"stretch\" by the factors `a` about `b`. The object is `(False, region, index)` for a\n"
          "solid or `(True, index, tag)` for a sheet.");
  cls.def("union", &unite, nb::arg("solids").none(), nb::sig("def union(self, solids)"),
          "Fuses the solids given as (region, index); returns the first.");
  cls.def("extrude", &extrude, nb::arg("sheet").none(), nb::arg("vector").none(), nb::arg("maxh").none() = nb::none(),
          nb::sig("def extrude(self, sheet, vector, maxh=None)"),
          "The solid that the sheet (index, tag) sweeps along `vector`, as (region, index).");
  cls.def("intersect", &intersect, nb::arg("target").none(), nb::arg("tools").none(),
          nb::sig("def intersect(self, target, tools)"),
          "Cuts the target (region, index) down to what it has in common with the tools,\n"
          "which are used up; returns the target.");
  cls.def("label_solid", &label_solid, nb::arg("region").none(), nb::arg("index").none(), nb::arg("name").none(),
          nb::sig("def label_solid(self, region, index, name)"));
  cls.def("roles", &roles, nb::arg("region").none(), nb::arg("index").none(), nb::sig("def roles(self, region, index)"),
          "The names of the solid's faces by role.");
  cls.def("role", &role, nb::arg("region").none(), nb::arg("index").none(), nb::arg("name").none(),
          nb::sig("def role(self, region, index, name)"), "The role of the solid's face called `name`.");
  cls.def("label_tag", &label_tag, nb::arg("tag").none(), nb::arg("name").none(),
          nb::sig("def label_tag(self, tag, name)"));
  cls.def("import_step", &import_step, nb::arg("path").none(), nb::arg("maxh").none() = nb::none(),
          nb::sig("def import_step(self, path, maxh=None)"));
}

}  // namespace tolvex::python
