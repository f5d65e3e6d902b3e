#pragma once
// Scope, a selection of regions, faces or edges made from filter dicts, and PyTopology, a
// snapshot of a model's regions, faces and edges. Neither changes after it is made.

#include <nanobind/nanobind.h>

#include <utility>

#include "brep/topology.hpp"
#include "front/geometry.hpp"
#include "python/borrow.hpp"

namespace tolvex::python {

namespace nb = nanobind;

struct PyScope {
  front::Scope scope;
  BorrowFlag flag;

  explicit PyScope(front::Scope s) : scope(std::move(s)) {}
};

struct PyTopology {
  brep::Topology topology;
  BorrowFlag flag;

  explicit PyTopology(brep::Topology t) : topology(std::move(t)) {}
  PyTopology(PyTopology&& other) noexcept : topology(std::move(other.topology)) {}
};

void register_scope(nb::module_& m);
void register_topology(nb::module_& m);

// The selection record of a Scope argument (taken shared while it is copied); any other
// object is the binding layer's TypeError naming the argument.
front::Scope scope_of(nb::handle value, const char* name);

// A new PyTopology owning `topology`.
nb::object wrap_topology(brep::Topology topology);

}  // namespace tolvex::python
