#pragma once
// The Python objects of the module's classes: each owns its library record by value and
// the borrow state that its methods check (python/borrow.hpp).

#include <nanobind/nanobind.h>

#include <utility>

#include "front/geometry.hpp"
#include "front/mesh.hpp"
#include "python/borrow.hpp"

namespace tolvex::python {

namespace nb = nanobind;

struct PyGeometry {
  front::Geometry builder;
  BorrowFlag flag;

  explicit PyGeometry(front::Geometry g) : builder(std::move(g)) {}
};

struct PyMesh {
  front::Mesh result;
  BorrowFlag flag;

  explicit PyMesh(front::Mesh m) : result(std::move(m)) {}
  // A result moves into its Python object once, with a fresh borrow state; its arrays keep
  // their storage, so views made later point at the object's own lists.
  PyMesh(PyMesh&& other) noexcept : result(std::move(other.result)) {}
};

struct PySurfaceMesh {
  front::SurfaceMesh result;
  BorrowFlag flag;

  explicit PySurfaceMesh(front::SurfaceMesh m) : result(std::move(m)) {}
  PySurfaceMesh(PySurfaceMesh&& other) noexcept : result(std::move(other.result)) {}
};

// The classes, each created on its first registration and reused by any later one (an
// import after a failed one), then appended to __all__ and set on the module.
void register_geometry(nb::module_& m);
void register_mesh(nb::module_& m);
void register_surface_mesh(nb::module_& m);

// The module functions, each appended to __all__ and set on the module.
void register_load_msh(nb::module_& m);
void register_polygon_union(nb::module_& m);
void register_dorfler_mark(nb::module_& m);

// The body of Geometry.mesh with the mesher given: the shared borrow, the options, the
// meshing run without the interpreter lock, and the new PyMesh.
nb::object mesh_with(PyGeometry& self, nb::handle opts, const front::Mesher& mesher);
// The same for Geometry.surface_mesh.
nb::object surface_mesh_with(PyGeometry& self, nb::handle opts, const front::Mesher& mesher);

// A new PyMesh holding `result`.
nb::object wrap_mesh(front::Mesh result);
// A new PySurfaceMesh holding `result`.
nb::object wrap_surface_mesh(front::SurfaceMesh result);

}  // namespace tolvex::python
