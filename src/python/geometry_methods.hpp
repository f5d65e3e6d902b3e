#pragma once
// The methods of Geometry beyond construction, meshing and adding solids and sheets, each
// group defined on the class by its own file.

#include <nanobind/nanobind.h>

#include "python/classes.hpp"

namespace tolvex::python {

namespace nb = nanobind;

// name, resolve, set_tol, periodic, topology, set_tol_on, set_maxh_on, mark_dorfler,
// refine_surface, add_size_points.
void define_selection_methods(nb::class_<PyGeometry>& cls);
// copy, transform, array, union, extrude, intersect, label_solid, roles, role, label_tag,
// cut_edges and import_step.
void define_edit_methods(nb::class_<PyGeometry>& cls);

}  // namespace tolvex::python
