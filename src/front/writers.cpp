/*
 * Writes volume and surface meshes to Gmsh and VTK files. The first-order writers hand the mesh's
 * parts and names to the topo writers. Second-order .msh output attaches the second-order lists to
 * those parts. The second-order .vtu writer is written here as ASCII through Lines, which gathers
 * lines into chunks for the FileWriter. Every write result is checked, writing stops at the first
 * failure, and that failure is returned from out.failure().
 */
#include "front/writers.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>
#include <string>
#include <vector>

#include "platform/fmt.hpp"
#include "topo/export.hpp"

namespace tolvex::front {
namespace {

// A uint64 has at most 20 digits, so the 24-character buffer always suffices and the result code
// is not checked.
void put_uint(std::string& s, std::uint64_t v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, res.ptr);
}

// Lines are gathered into a chunk and handed to the writer a chunk at a time.
class Lines {
 public:
  explicit Lines(FileWriter& out) : out_(out) {}
  std::string& line() { return text_; }
  // A chunk goes to the writer as soon as it reaches kBufferSize, so every chunk but the last is
  // at least that long.
  bool end_line() {
    text_ += '\n';
    if (text_.size() < FileWriter::kBufferSize) return true;
    return flush();
  }
  bool put(std::string_view whole_line) {
    text_ += whole_line;
    return end_line();
  }
  bool flush() {
    const bool ok = out_.write(text_);
    // The text is cleared even after a failed write, and the caller stops on the false result.
    text_.clear();
    return ok;
  }

 private:
  FileWriter& out_;
  std::string text_;
};

}  // namespace

std::expected<void, Error> write_msh(const Mesh& mesh, std::string_view path, std::int64_t order) {
  if (order != 1 && order != 2) return invalid(format("order {}, expected 1 or 2", order));
  auto names = mesh.labels.msh_names(true, mesh.mesh.faces);
  if (!names) return std::unexpected(std::move(names.error()));
  topo::Parts parts = topo::Parts::of(mesh.mesh);
  if (order == 1) return topo::write_msh_file(path, parts, *names);
  // `second` and `lists` must stay alive until the file is written, because `parts.second` points
  // into them.
  const SecondOrder second = second_order(mesh);
  const topo::SecondParts lists = second.parts();
  parts.second = &lists;
  return topo::write_msh_file(path, parts, *names);
}

std::expected<void, Error> write_vtu(const Mesh& mesh, std::string_view path) {
  return topo::write_vtu_file(path, topo::Parts::of(mesh.mesh));
}

std::expected<void, Error> write_vtu_second_order(const Mesh& mesh, std::string_view path) {
  const SecondOrder second = second_order(mesh);
  auto out = FileWriter::create(path);
  if (!out) return std::unexpected(std::move(out.error()));
  // finish() runs only after the body was written without error; a failed body returns its own
  // error at once.
  if (auto written = write_vtu_second_order(second, mesh.mesh.tet_regions, *out); !written) return written;
  return out->finish();
}

std::expected<void, Error> write_msh(const SurfaceMesh& mesh, std::string_view path) {
  auto names = mesh.labels.msh_names(false, mesh.mesh.faces);
  if (!names) return std::unexpected(std::move(names.error()));
  return topo::write_msh_file(path, topo::Parts::of(mesh.mesh), *names);
}

std::expected<void, Error> write_vtu(const SurfaceMesh& mesh, std::string_view path) {
  return topo::write_vtu_file(path, topo::Parts::of(mesh.mesh));
}

std::expected<void, Error> write_vtu_second_order(const SecondOrder& second, std::span<const std::uint32_t> regions,
                                                  FileWriter& out) {
  // A mismatch is an internal fault rather than invalid input, so it throws instead of returning
  // an error.
  if (regions.size() != second.tets.size()) {
    throw_internal(format("index out of range: {} regions for {} ten-node tetrahedra", regions.size(),
                          second.tets.size()));
  }
  auto check = [&](std::uint32_t v) {
    if (v >= second.points.size()) throw_internal(format("index out of range: node {} of {}", v, second.points.size()));
  };
  // Every node index is checked before any line is written, so an out-of-range index throws
  // instead of producing a cell that points past the points.
  for (const auto& t : second.tets) {
    for (const std::uint32_t v : t) check(v);
  }
  // The grid is the ten-node tetrahedra alone; the midside nodes of faces on no
  // tetrahedron (a sheet sticking out of a solid) stay among the points, used by no cell.
  const std::size_t n_cells = second.tets.size();
  Lines o(out);
  // The lambda is invoked at once, so that any failed write can leave with `return false`, and
  // `ok` then picks the error.
  const bool ok = [&] {
    if (!o.put("<?xml version=\"1.0\"?>")) return false;
    if (!o.put("<VTKFile type=\"UnstructuredGrid\" version=\"0.1\" byte_order=\"LittleEndian\">")) return false;
    if (!o.put("<UnstructuredGrid>")) return false;
    if (!o.put(format("<Piece NumberOfPoints=\"{}\" NumberOfCells=\"{}\">", second.points.size(), n_cells))) {
      return false;
    }
    if (!o.put("<Points><DataArray type=\"Float64\" NumberOfComponents=\"3\" format=\"ascii\">")) return false;
    for (const tet::Point& p : second.points) {
      // The point is appended straight into the pending chunk, and end_line closes it.
      std::string& s = o.line();
      append_point(s, p);
      if (!o.end_line()) return false;
    }
    if (!o.put("</DataArray></Points>") || !o.put("<Cells>")) return false;
    if (!o.put("<DataArray type=\"Int64\" Name=\"connectivity\" format=\"ascii\">")) return false;
    auto put_nodes = [&](std::span<const std::uint32_t> nodes) {
      std::string& s = o.line();
      for (std::size_t k = 0; k < nodes.size(); ++k) {
        if (k > 0) s += ' ';
        put_uint(s, nodes[k]);
      }
      return o.end_line();
    };
    for (const auto& t : second.tets) {
      if (!put_nodes(t)) return false;
    }
    if (!o.put("</DataArray>") || !o.put("<DataArray type=\"Int64\" Name=\"offsets\" format=\"ascii\">")) return false;
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < n_cells; ++i) {
      // Offsets are cumulative ends of each cell's ten nodes: 10, 20, 30, and so on.
      offset += 10;
      put_uint(o.line(), offset);
      if (!o.end_line()) return false;
    }
    if (!o.put("</DataArray>") || !o.put("<DataArray type=\"UInt8\" Name=\"types\" format=\"ascii\">")) return false;
    for (std::size_t i = 0; i < n_cells; ++i) {
      // VTK's quadratic tetrahedron.
      if (!o.put("24")) return false;
    }
    if (!o.put("</DataArray>") || !o.put("</Cells>")) return false;
    if (!o.put(format("<CellData Scalars=\"{}\">", "region"))) return false;
    if (!o.put(format("<DataArray type=\"Int64\" Name=\"{}\" format=\"ascii\">", "region"))) return false;
    // One region per cell, in tetrahedron order, as the check at the top requires.
    for (const std::uint32_t r : regions) {
      put_uint(o.line(), r);
      if (!o.end_line()) return false;
    }
    for (const char* tail : {"</DataArray>", "</CellData>", "</Piece>", "</UnstructuredGrid>", "</VTKFile>"}) {
      if (!o.put(tail)) return false;
    }
    // The last flush writes whatever chunk is still pending.
    return o.flush();
  }();
  // out.failure() yields the error of the write that failed.
  if (!ok) return out.failure();
  return {};
}

}  // namespace tolvex::front
