#pragma once
// The mesh writers: Gmsh MSH 4.1 and VTK XML unstructured grids, both ASCII, both reading
// a mesh through the borrowed lists of `Parts`.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/file_writer.hpp"
#include "tet/mesh.hpp"
#include "topo/local.hpp"

namespace tolvex::topo {

// The quadratic form of a volume mesh: the points with the mid-edge nodes appended,
// per tetrahedron its corners then the mid-edge nodes of (0,1), (1,2), (2,0), (0,3),
// (1,3), (2,3), per face record its corners then those of (0,1), (1,2), (2,0).
struct SecondParts {
  std::span<const Point> points;
  std::span<const std::array<std::uint32_t, 10>> tets;
  std::span<const std::array<std::uint32_t, 6>> faces;
};

// A mesh as the writers read it; the writers own nothing of it.
struct Parts {
  std::span<const Point> points;  // node i is written with tag i + 1
  std::span<const tet::PointClass> point_class;
  std::span<const std::array<std::uint64_t, 4>> tets;  // empty for a surface mesh
  std::span<const std::uint32_t> tet_regions;
  std::span<const tet::SurfaceFace> faces;
  std::span<const tet::EdgeSegment> edge_segments;
  const SecondParts* second = nullptr;

  // (dimension, entity tag): 3 and the region for a volume node, 2 and model face + 1
  // for a surface node.
  using Home = std::optional<std::pair<std::uint8_t, std::uint32_t>>;
  // Per point of `points`: the region of the last tetrahedron using it; without
  // tetrahedra, the model face of the last face record with a model face using it.
  std::vector<Home> homes() const;

  static Parts of(const tet::TetMesh& mesh);
  static Parts of(const tet::SurfaceMesh& mesh);
};

// The physical groups of an MSH file.
struct NamedGroup {
  std::string name;
  std::uint32_t phys = 0;
  std::uint8_t dim = 0;
  std::vector<std::uint32_t> members;  // zero-based model entity ids
};

struct Names {
  std::vector<NamedGroup> groups;
  std::map<std::uint32_t, std::pair<std::uint32_t, std::string>> regions;  // region -> (physical tag, name)
  std::map<std::uint32_t, std::string> tags;  // physical tag of dimension < 3 -> name
};

// Writes a Gmsh MSH 4.1 file. Fails before writing anything with an invalid-input error
// when a physical name the file needs holds a double quote, a line break or a NUL (the
// format has no escape for them), and otherwise with the first I/O error; a mesh that
// breaks its own invariants (ids out of range) throws InternalError, also before writing.
std::expected<void, Error> write_parts(const Parts& parts, const Names& names, FileWriter& out);
// Writes a VTK XML unstructured grid: one cell per tetrahedron, then one per face record,
// with the cell arrays "region", "patch" and "face_tag".
std::expected<void, Error> write_vtu_parts(const Parts& parts, FileWriter& out);

// The same, into a file created or truncated at `path` and flushed; a refused name
// leaves an existing file untouched.
std::expected<void, Error> write_msh_file(std::string_view path, const Parts& parts, const Names& names);
std::expected<void, Error> write_vtu_file(std::string_view path, const Parts& parts);

}  // namespace tolvex::topo
