#pragma once
// The mesh files of results: Gmsh MSH 4.1 and VTK unstructured grids of volume and
// surface results, MSH of the ten-node form, and the VTK grid of quadratic tetrahedra.
// Every file is created or truncated at the caller's path and written through one
// 8192-byte buffer; a path with a NUL byte fails before anything is created, and a failed
// write comes back as the first I/O error, the file keeping what was written.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "front/mesh.hpp"
#include "front/second_order.hpp"
#include "platform/error.hpp"
#include "platform/file_writer.hpp"

namespace tolvex::front {

// Order 1: the tetrahedra and boundary faces; order 2: the ten-node form. Any other order
// is refused with "order {order}, expected 1 or 2" before the file is touched, and so are
// physical names the format cannot hold.
std::expected<void, Error> write_msh(const Mesh& mesh, std::string_view path, std::int64_t order);
std::expected<void, Error> write_vtu(const Mesh& mesh, std::string_view path);
// The ten-node tetrahedra as VTK's quadratic tetrahedra (cell type 24), one cell each and
// no other cells, with the cell array "region".
std::expected<void, Error> write_vtu_second_order(const Mesh& mesh, std::string_view path);

// The triangles of a surface result, with its face names as physical groups.
std::expected<void, Error> write_msh(const SurfaceMesh& mesh, std::string_view path);
std::expected<void, Error> write_vtu(const SurfaceMesh& mesh, std::string_view path);

// The text of the second-order grid: one line per record, nothing indented, coordinates
// in shortest round-trip digits without an exponent, one region per ten-node tetrahedron
// (a count that differs is a broken invariant, found before anything is written).
std::expected<void, Error> write_vtu_second_order(const SecondOrder& second, std::span<const std::uint32_t> regions,
                                                  FileWriter& out);

}  // namespace tolvex::front
