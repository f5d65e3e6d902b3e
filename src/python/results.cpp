/*
 * Copies a mesh's surface face records and point classes into owned NumPy arrays, one row per
 * record. It also turns a writer's failed result into a raised error that names the file path.
 */
#include "python/results.hpp"

#include "python/errors.hpp"

namespace tolvex::python {

nb::object face_points(std::span<const tet::SurfaceFace> faces) {
  std::vector<std::array<std::uint64_t, 3>> rows;
  rows.reserve(faces.size());
  // owned_rows flattens the gathered rows into a (F, 3) uint64 array; an empty span gives shape
  // (0, 3).
  for (const tet::SurfaceFace& f : faces) rows.push_back(f.tri);
  return numpy::owned_rows(rows);
}

nb::object face_regions(std::span<const tet::SurfaceFace> faces) {
  std::vector<std::array<std::uint32_t, 2>> rows;
  rows.reserve(faces.size());
  for (const tet::SurfaceFace& f : faces) rows.push_back(f.regions);
  return numpy::owned_rows(rows);
}

nb::object point_classes(std::span<const tet::PointClass> classes) {
  std::vector<std::array<std::uint32_t, 2>> rows;
  rows.reserve(classes.size());
  for (const tet::PointClass& c : classes) {
    // An interior point has no entity: its id cell reads "none" whatever is stored.
    const std::uint32_t id = c.kind == tet::PointClass::Interior ? tet::kNoId : c.id;
    rows.push_back({static_cast<std::uint32_t>(c.kind), id});
  }
  return numpy::owned_rows(rows);
}

void raise_naming_path(const std::string& path, std::expected<void, Error> written) {
  if (written) return;
  // Only an I/O error gains the path prefix, as "{path}: {text}"; every other kind is raised as it
  // is.
  if (written.error().kind() == Error::Kind::Io) raise_error(Error::io(path + ": " + written.error().display()));
  raise_error(written.error());
}

}  // namespace tolvex::python
