#pragma once
// What the two result classes share: the shared borrow around a read, the arrays of their
// face records and point classes, and the writers' errors that name the path.

#include <nanobind/nanobind.h>

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "python/bind.hpp"
#include "python/borrow.hpp"
#include "python/numpy.hpp"
#include "tet/mesh.hpp"

namespace tolvex::python {

namespace nb = nanobind;

// Runs `read` on the object's result under a shared borrow.
template <class Self, class F>
auto reading(Self& self, F&& read) {
  BorrowFlag::Shared borrow(self.flag);
  return read(self.result);
}

// The first value of a list of rows; null for an empty list.
template <class T, std::size_t N>
const T* first(const std::vector<std::array<T, N>>& rows) {
  return rows.empty() ? nullptr : rows.front().data();
}

// One 32-bit field of every face record: shape (F,).
template <class Field>
nb::object face_field(std::span<const tet::SurfaceFace> faces, Field field) {
  std::vector<std::uint32_t> out;
  out.reserve(faces.size());
  for (const tet::SurfaceFace& f : faces) out.push_back(f.*field);
  return numpy::owned(std::move(out), {faces.size()});
}

// The point ids of the face records as uint64 (F, 3).
nb::object face_points(std::span<const tet::SurfaceFace> faces);
// The regions on the front and back side of each face record: uint32 (F, 2).
nb::object face_regions(std::span<const tet::SurfaceFace> faces);
// Rows (kind, id) as uint32 (P, 2); an interior point's id reads "none".
nb::object point_classes(std::span<const tet::PointClass> classes);

// A method of no argument but the instance that hands `Read` the result.
template <class Self, auto Read>
void reader(nb::handle cls, const char* text, const char* doc = nullptr) {
  bind::method<([](Self& self) { return reading(self, Read); })>(cls, text, doc);
}

// The readers of the face records, the surface owners and the point classes, which a volume
// and a surface result hold alike in their `mesh`.
template <class Self>
void face_readers(nb::handle cls) {
  using R = const decltype(Self::result)&;
  reader<Self, [](R r) { return face_points(r.mesh.faces); }>(cls, "faces($self)");
  reader<Self, [](R r) { return face_field(r.mesh.faces, &tet::SurfaceFace::tag); }>(cls, "face_tags($self)");
  reader<Self, [](R r) { return face_field(r.mesh.faces, &tet::SurfaceFace::face); }>(cls, "face_patches($self)");
  reader<Self, [](R r) { return face_field(r.mesh.faces, &tet::SurfaceFace::surface); }>(cls,
                                                                                       "face_surfaces($self)");
  reader<Self, [](R r) { return face_regions(r.mesh.faces); }>(cls, "face_regions($self)");
  reader<Self, [](R r) { return numpy::owned(r.mesh.surface_owners, {r.mesh.surface_owners.size()}); }>(
      cls, "surface_owners($self)");
  reader<Self, [](R r) { return point_classes(r.mesh.point_class); }>(cls, "point_class($self)");
}

// Raises a writer's failure: an I/O error as "{path}: {system text}", any other as it is.
void raise_naming_path(const std::string& path, std::expected<void, Error> written);

}  // namespace tolvex::python
