// Geometry's selections and settings: names, resolution, sizes and tolerances on scopes,
// periodic pairs, the model's topology and size points. None of them discards the
// assembled model; name, resolve, periodic and topology assemble it on first use, with the
// interpreter lock held.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "python/bind.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/geometry_methods.hpp"
#include "python/numpy.hpp"
#include "python/selection.hpp"

namespace tolvex::python {
namespace {

// Holds the geometry's borrow exclusively for the whole call, since naming changes the builder.
// The scope and the text are converted under it, each conversion given its argument's name, and
// the text is then moved into the builder.
void name(PyGeometry& self, nb::handle scope, nb::handle name) {
  BorrowFlag::Exclusive borrow(self.flag);
  front::Scope s = scope_of(scope, "scope");
  std::string n = to_text(name, "name");
  unwrap(self.builder.name(s, std::move(n)));
}

// Only reads the builder, so a shared borrow lets other readers run alongside. Each id the builder
// resolves becomes a Python int, in the order the builder gives them.
nb::list resolve(PyGeometry& self, nb::handle scope) {
  BorrowFlag::Shared borrow(self.flag);
  const front::Scope s = scope_of(scope, "scope");
  nb::list out;
  for (const std::uint32_t id : unwrap(self.builder.resolve(s))) out.append(nb::int_(id));
  return out;
}

// Sets the tolerance for the whole model, unlike set_tol_on, which takes a scope; any error from
// the builder surfaces through unwrap.
void set_tol(PyGeometry& self, nb::handle tol) {
  BorrowFlag::Exclusive borrow(self.flag);
  const double t = to_double(tol, "tol");
  unwrap(self.builder.set_tol(t));
}

// With shift None the optional stays empty and the builder gets no offset. Either way, the offset
// the builder reports as used comes back as an (x, y, z) tuple, so the caller sees the value
// applied.
nb::tuple periodic(PyGeometry& self, nb::handle master, nb::handle slave, nb::handle shift) {
  BorrowFlag::Exclusive borrow(self.flag);
  const front::Scope m = scope_of(master, "master");
  const front::Scope s = scope_of(slave, "slave");
  const std::optional<std::array<double, 3>> d = optional_point(shift, "shift");
  const std::array<double, 3> used = unwrap(self.builder.periodic(m, s, d));
  return nb::make_tuple(used[0], used[1], used[2]);
}

nb::object topology(PyGeometry& self) {
  BorrowFlag::Shared borrow(self.flag);
  return wrap_topology(unwrap(self.builder.topology()));
}

void set_tol_on(PyGeometry& self, nb::handle scope, nb::handle tol) {
  BorrowFlag::Exclusive borrow(self.flag);
  const front::Scope s = scope_of(scope, "scope");
  const double t = to_double(tol, "tol");
  unwrap(self.builder.set_tol_on(s, t));
}

void set_maxh_on(PyGeometry& self, nb::handle scope, nb::handle h) {
  BorrowFlag::Exclusive borrow(self.flag);
  const front::Scope s = scope_of(scope, "scope");
  const double size = to_double(h, "h");
  unwrap(self.builder.set_maxh_on(s, size));
}

// The geometry is borrowed exclusively and the surface mesh shared, so the mesh stays unchanged
// while marking reads it. Omitted theta, factor and h_min fall back to 0.5, 2.0 and 0.0. Marked
// ids are widened from uint32 to int64 into an owned one-dimensional array: marks 3 and 7 give
// int64 [3, 7] of shape (2,).
nb::object mark_dorfler(PyGeometry& self, nb::handle mesh, nb::handle eta, nb::handle theta, nb::handle factor,
                        nb::handle h_min) {
  BorrowFlag::Exclusive borrow(self.flag);
  PySurfaceMesh& surface = to_instance<PySurfaceMesh>(mesh, "mesh", "PySurfaceMesh");
  BorrowFlag::Shared mesh_borrow(surface.flag);
  const std::vector<double> indicators = to_doubles(eta, "eta");
  const double t = optional_double(theta, "theta").value_or(0.5);
  const double f = optional_double(factor, "factor").value_or(2.0);
  const double floor = optional_double(h_min, "h_min").value_or(0.0);
  const std::vector<std::uint32_t> marked =
      unwrap(self.builder.mark_dorfler(surface.result.mesh, indicators, t, f, floor));
  std::vector<std::int64_t> out(marked.begin(), marked.end());
  const std::size_t n = out.size();
  return numpy::owned(std::move(out), {n});
}

void refine_surface(PyGeometry& self, nb::handle region, nb::handle index, nb::handle h) {
  BorrowFlag::Exclusive borrow(self.flag);
  // A solid is found by its index; the region is converted and not used.
  to_u32(region, "region");
  const std::uint32_t i = to_u32(index, "index");
  const double size = to_double(h, "h");
  unwrap(self.builder.refine_surface(i, size));
}

// Points and sizes are converted independently; whether their counts match is left to the builder.
void add_size_points(PyGeometry& self, nb::handle points, nb::handle hs) {
  BorrowFlag::Exclusive borrow(self.flag);
  const std::vector<std::array<double, 3>> p = to_points(points, "points");
  const std::vector<double> sizes = to_doubles(hs, "hs");
  unwrap(self.builder.add_size_points(p, sizes));
}

}  // namespace

// The defaults in the signatures, such as shift=None and theta=None, line up with the optional
// conversions above, which turn None into an empty value or a fixed default.
void define_selection_methods(nb::class_<PyGeometry>& cls) {
  bind::method<&name>(cls, "name($self, scope, name)");
  bind::method<&resolve>(cls, "resolve($self, scope)");
  bind::method<&set_tol>(cls, "set_tol($self, tol)");
  bind::method<&periodic>(cls, "periodic($self, master, slave, shift=None)");
  bind::method<&topology>(cls, "topology($self)", "The region, face and edge topology of the current model.");
  bind::method<&set_tol_on>(cls, "set_tol_on($self, scope, tol)");
  bind::method<&set_maxh_on>(cls, "set_maxh_on($self, scope, h)");
  bind::method<&mark_dorfler>(cls, "mark_dorfler($self, mesh, eta, theta=None, factor=None, h_min=None)");
  bind::method<&refine_surface>(cls, "refine_surface($self, region, index, h)");
  bind::method<&add_size_points>(cls, "add_size_points($self, points, hs)");
}

}  // namespace tolvex::python
