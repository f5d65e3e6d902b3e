// The extension module tolvex._native.

#include <nanobind/nanobind.h>

#include <optional>
#include <string>

#include "exact/log.hpp"
#include "python/errors.hpp"

namespace nb = nanobind;

namespace tolvex::python {
namespace {

// Appends name to __all__ before setting the attribute: __all__ lists every registered
// item in registration order.
void add_to_all(nb::module_& m, const char* name) {
  nb::borrow<nb::list>(nb::getattr(m, "__all__")).append(nb::str(name));
}

void export_item(nb::module_& m, const char* name, nb::handle item) {
  add_to_all(m, name);
  nb::setattr(m, name, item);
}

void register_mesh_error(nb::module_& m) { export_item(m, "MeshError", mesh_error_type()); }

void register_set_log_level(nb::module_& m) {
  // The level is taken as any object so that a wrong type names the argument.
  m.def(
      "set_log_level",
      [](nb::handle level) {
        if (level.is_none()) {
          exact::log::set_threshold(0);
          return;
        }
        if (!nb::isinstance<nb::str>(level)) {
          std::string type = nb::type_name(level.type()).c_str();
          throw nb::type_error(("argument 'level': '" + type + "' object cannot be converted to 'str'").c_str());
        }
        exact::log::set_threshold(exact::log::threshold_of(exact::log::parse_level(nb::borrow<nb::str>(level).c_str())));
      },
      nb::arg("level") = nb::none(), nb::sig("def set_log_level(level=None) -> None"),
      "The level from which the meshing log prints live: \"debug\", \"info\", \"warn\" or \"error\"; "
      "anything else (or `None`) silences it.");
  add_to_all(m, "set_log_level");
}

}  // namespace
}  // namespace tolvex::python

NB_MODULE(_native, m) {
  using namespace tolvex::python;
  m.doc() = "";
  nb::setattr(m, "__all__", nb::list());
  install_exception_translator();
  // The registration list, in the order __all__ lists it: the exception, the classes
  // Geometry, Scope, PyTopology, PyMesh, PySurfaceMesh, then the functions load_msh,
  // polygon_union, dorfler_mark and set_log_level. Each capability adds its line here.
  register_mesh_error(m);
  register_set_log_level(m);
}
