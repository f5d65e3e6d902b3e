// The extension module tolvex._native.
//
// The entry point is written by hand instead of with NB_MODULE: nanobind's module is
// built in multi-phase form, so an import after the module was dropped from sys.modules
// would run the initializer again and yield a second module, and nothing would stop a
// sub-interpreter from sharing the process's exception classes. Here the module is a
// single-phase one kept for the process, and every interpreter but the first is refused.

#include <nanobind/nanobind.h>

#include <cstddef>
#include <exception>
#include <iterator>
#include <optional>
#include <string>

#include "exact/log.hpp"
#include "platform/error.hpp"
#include "python/bind.hpp"
#include "python/classes.hpp"
#include "python/errors.hpp"
#include "python/registry.hpp"
#include "python/selection.hpp"
#include "python/startup.hpp"

namespace nb = nanobind;

namespace tolvex::python {
namespace {

void register_mesh_error(nb::module_& m) { export_item(m, "MeshError", mesh_error_type()); }

// The level is taken as any object so that a wrong type names the argument.
void set_log_level(nb::handle level) {
  if (level.is_none()) {
    exact::log::set_threshold(0);
    return;
  }
  if (!nb::isinstance<nb::str>(level)) {
    std::string type = nb::type_name(level.type()).c_str();
    throw nb::type_error(("argument 'level': '" + type + "' object cannot be converted to 'str'").c_str());
  }
  exact::log::set_threshold(exact::log::threshold_of(exact::log::parse_level(nb::borrow<nb::str>(level).c_str())));
}

void register_set_log_level(nb::module_& m) {
  bind::function<&set_log_level>(m, "set_log_level(level=None)",
                                 "The level from which the meshing log prints live: \"debug\", \"info\", \"warn\" or "
                                 "\"error\"; anything else (or `None`) silences it.");
}

#if defined(TOLVEX_PYTHON_TESTING)
struct BrokenStart {
  std::string message;
  std::size_t after = 1;
};
std::optional<BrokenStart> broken_start;
#endif

// Fills the module; the first failure stops it (by an exception).
void initialize(nb::module_& m) {
  nb::setattr(m, "__all__", nb::list());
  // The registration list, in the order __all__ lists it: the exception, the classes
  // Geometry, Scope, PyTopology, PyMesh, PySurfaceMesh, then the functions load_msh,
  // polygon_union, dorfler_mark and set_log_level. Each capability adds its line here.
  using Registration = void (*)(nb::module_&);
  const Registration registrations[] = {
      register_mesh_error,
      register_geometry,
      register_scope,
      register_topology,
      register_mesh,
      register_surface_mesh,
      register_load_msh,
      register_polygon_union,
      register_dorfler_mark,
      register_set_log_level,
  };
  for (std::size_t i = 0; i < std::size(registrations); ++i) {
    registrations[i](m);
#if defined(TOLVEX_PYTHON_TESTING)
    if (broken_start && broken_start->after == i + 1) {
      std::string message = std::move(broken_start->message);
      broken_start.reset();
      throw_internal(message);
    }
#endif
  }
}

// No per-module state and no functions in the definition: the initializer adds all.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "_native",  // the importer puts the package in front
    "",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Made once per process under the interpreter lock and never released: a second import
// (after the entry in sys.modules was removed) gets this very object back.
PyObject* the_module = nullptr;

}  // namespace

#if defined(TOLVEX_PYTHON_TESTING)
void testing::break_next_initializer(const char* message, std::size_t after) {
  broken_start = BrokenStart{message, after};
}
#endif

}  // namespace tolvex::python

PyMODINIT_FUNC PyInit__native() {
  using namespace tolvex::python;
  if (!enter_interpreter()) return nullptr;
  if (the_module) return Py_NewRef(the_module);
  if (!start_binding()) return nullptr;
  PyObject* m = PyModule_Create(&definition);
  if (!m) return nullptr;
  try {
    nb::module_ module = nb::borrow<nb::module_>(m);
    initialize(module);
  } catch (...) {
    // A half-filled module is dropped; the next import starts from a new one.
    set_python_error(std::current_exception());
    Py_DECREF(m);
    return nullptr;
  }
  the_module = m;
  return Py_NewRef(m);
}
