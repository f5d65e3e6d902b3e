// The module functions that need no builder: reading an MSH file into a volume-mesh
// result, the bulk marking of error indicators and the union of planar polygons. All run
// with the interpreter lock held from start to end.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "front/msh.hpp"
#include "geom/build/polygon.hpp"
#include "platform/line_reader.hpp"
#include "python/bind.hpp"
#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/numpy.hpp"
#include "python/registry.hpp"
#include "tet/measures.hpp"

namespace tolvex::python {
namespace {

// A file that cannot be opened is the system's error alone; what the reader or the builder
// of the result refuses is "{path}: {text}".
nb::object load_msh(nb::handle path_arg) {
  const std::string path = to_text(path_arg, "path");
  LineReader reader = unwrap(LineReader::open(path));
  auto parsed = front::msh::parse(reader);
  if (!parsed) raise_error(Error::invalid(path + ": " + parsed.error()));
  auto built = front::msh::build(std::move(*parsed));
  if (!built) raise_error(Error::invalid(path + ": " + built.error()));
  return wrap_mesh(std::move(*built));
}

// A point of two numbers: "expected a sequence of length 2 (got {})" otherwise.
geom::Point2 point2(nb::handle value) {
  const std::vector<nb::object> xy = bare::items(value);
  if (xy.size() != 2) {
    throw nb::value_error(("expected a sequence of length 2 (got " + std::to_string(xy.size()) + ")").c_str());
  }
  return {bare::number(xy[0]), bare::number(xy[1])};
}

geom::Ring ring(nb::handle value) {
  if (std::optional<std::vector<double>> xy = array_numbers(value, 2)) return rows_of<2>(*xy);
  return bare::list(value, point2);
}

// An (outer, holes) pair, which must be a tuple of two.
geom::PolygonWithHoles polygon(nb::handle value) {
  const nb::tuple pair = bare::tuple(value, 2);
  return {ring(pair[0]), bare::list(pair[1], ring)};
}

nb::list ring_list(const geom::Ring& points) {
  nb::list out;
  for (const geom::Point2& p : points) {
    nb::list xy;
    xy.append(nb::float_(p[0]));
    xy.append(nb::float_(p[1]));
    out.append(xy);
  }
  return out;
}

nb::list polygon_union(nb::handle polygons_arg) {
  const std::vector<geom::PolygonWithHoles> polygons =
      as_argument("polygons", [&] { return bare::list(polygons_arg, polygon); });
  const std::vector<std::vector<geom::Ring>> shapes = unwrap(geom::polygon_union(polygons));
  nb::list out;
  for (const std::vector<geom::Ring>& shape : shapes) {
    if (shape.empty()) continue;
    nb::list holes;
    for (std::size_t k = 1; k < shape.size(); ++k) holes.append(ring_list(shape[k]));
    out.append(nb::make_tuple(ring_list(shape.front()), holes));
  }
  return out;
}

nb::object dorfler_mark(nb::handle eta_arg, nb::handle theta_arg) {
  const std::vector<double> eta = to_doubles(eta_arg, "eta");
  const double theta = theta_arg.is_none() ? 0.5 : to_double(theta_arg, "theta");
  return numpy::owned_as<std::int64_t>(unwrap(tet::dorfler_mark(eta, theta)));
}

}  // namespace

void register_load_msh(nb::module_& m) {
  bind::function<&load_msh>(m, "load_msh(path)",
      "The volume mesh in a gmsh MSH file (4.1 or 2.2, ASCII), its physical\n"
      "groups as the names; no remeshing.");
}

void register_polygon_union(nb::module_& m) {
  bind::function<&polygon_union>(m, "polygon_union(polygons)",
      "The union of planar polygons, each `(outer, holes)`, into connected shapes\n"
      "`(outer, holes)` (outer counter-clockwise, holes clockwise).");
}

void register_dorfler_mark(nb::module_& m) {
  bind::function<&dorfler_mark>(m, "dorfler_mark(eta, theta=None)",
      "Doerfler bulk marking; returns the marked indices, ascending.");
}

}  // namespace tolvex::python
