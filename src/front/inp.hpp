#pragma once
// Abaqus input files of volume results, first order (C3D4) or second order (C3D10): the
// nodes, the elements in one element set per region group (and "rest" for the others),
// and per named model face selection or labelled surface tag a node set and an element
// surface of its boundary faces.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "front/mesh.hpp"
#include "platform/error.hpp"
#include "tet/mesh.hpp"

namespace tolvex::front {

// Per tetrahedron, its corners with the second and third exchanged where
// (c1 - c0) . ((c2 - c0) x (c3 - c0)) is negative, so that every element has a positive
// volume. A point id past 32 bits is a broken invariant.
std::vector<std::array<std::uint32_t, 4>> c3d4_elements(const tet::TetMesh& mesh);

// Writes `points` and `elements` (element i stands for tetrahedron i of the result, its
// first four nodes the corners; ten-node elements list the midside nodes in C3D10 order)
// under the element type `type` into a file created or truncated at `path`. Builds the
// result's view when needed. More elements than tetrahedra, a node id past the points or a
// named face whose tetrahedron has no element is a broken invariant, found before the file
// is created; otherwise the first I/O error comes back, the file keeping what was written.
std::expected<void, Error> write_inp_of(const Mesh& mesh, std::string_view path, std::span<const tet::Point> points,
                                        std::span<const std::array<std::uint32_t, 4>> elements, std::string_view type);
std::expected<void, Error> write_inp_of(const Mesh& mesh, std::string_view path, std::span<const tet::Point> points,
                                        std::span<const std::array<std::uint32_t, 10>> elements,
                                        std::string_view type);

// Order 1: the result's points and c3d4_elements as "C3D4"; order 2: its second-order form
// as "C3D10"; any other order is refused with "order {order}, expected 1 or 2".
std::expected<void, Error> write_inp(const Mesh& mesh, std::string_view path, std::int64_t order);

}  // namespace tolvex::front
