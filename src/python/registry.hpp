#pragma once
// How the initializer puts items on the module: each name is appended to __all__ before
// its attribute is set, so __all__ lists every registered item in registration order.

#include <nanobind/nanobind.h>

namespace tolvex::python {

namespace nb = nanobind;

inline void add_to_all(nb::module_& m, const char* name) {
  nb::borrow<nb::list>(nb::getattr(m, "__all__")).append(nb::str(name));
}

inline void export_item(nb::module_& m, const char* name, nb::handle item) {
  add_to_all(m, name);
  nb::setattr(m, name, item);
}

// Class T under `name`. Its type object is made once per process by `build` (which sets
// the attribute as nanobind creates the class); a later initializer, after an import that
// failed, sets the type it already has.
template <class T, class Build>
void export_class(nb::module_& m, const char* name, Build&& build) {
  add_to_all(m, name);
  if (nb::handle type = nb::type<T>(); type.is_valid()) {
    nb::setattr(m, name, type);
    return;
  }
  build(m);
}

}  // namespace tolvex::python
