// The VTK XML unstructured-grid writer (ASCII): tetrahedra, then every face record as a
// triangle, with the integer cell arrays a viewer colours by.

#include <charconv>

#include "platform/fmt.hpp"
#include "topo/export.hpp"

namespace tolvex::topo {
namespace {

// VTK's cell type numbers, written into the types array.
constexpr std::uint8_t kVtkTriangle = 5;
constexpr std::uint8_t kVtkTetra = 10;

void put_int(std::string& s, std::int64_t v) {
  // 24 bytes cover any int64 (at most 19 digits and a sign), so to_chars cannot run out of room.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, res.ptr);
}

// Ids that would point past the points make a file that readers index out of bounds
// with, so a broken mesh stops the writer before it writes.
void check_parts(const Parts& parts) {
  // One region per tetrahedron; face records are checked only for their node ids.
  if (parts.tet_regions.size() != parts.tets.size()) {
    throw_internal(format("index out of range: {} regions for {} tetrahedra", parts.tet_regions.size(),
                          parts.tets.size()));
  }
  const std::size_t n = parts.points.size();
  auto check = [n](std::uint64_t v) {
    if (v >= n) throw_internal(format("index out of range: node {} of {}", v, n));
  };
  for (const auto& t : parts.tets) {
    for (std::uint64_t v : t) check(v);
  }
  for (const auto& f : parts.faces) {
    for (std::uint64_t v : f.tri) check(v);
  }
}

}  // namespace

// Each piece of text is written as soon as it is built, and the first failed write returns
// out.failure() without writing the rest. The sections follow the VTU layout: points,
// connectivity, offsets, types, then the cell arrays.
std::expected<void, Error> write_vtu_parts(const Parts& parts, FileWriter& out) {
  check_parts(parts);
  // Tetrahedra come first and face records after them; the offsets, types and cell arrays all rely
  // on this order.
  const std::size_t cells = parts.tets.size() + parts.faces.size();
  std::string line;
  // The buffer is cleared even when the write fails.
  auto flush_line = [&out, &line] {
    const bool ok = out.write(line);
    line.clear();
    return ok;
  };
  // Writes one Int64 cell array: per tetrahedron, then per face record.
  auto cell_array = [&](const char* name, auto tet_value, auto face_value) {
    line += "<DataArray type=\"Int64\" Name=\"";
    line += name;
    line += "\" format=\"ascii\">\n";
    if (!flush_line()) return false;
    for (std::size_t t = 0; t < parts.tets.size(); ++t) {
      put_int(line, tet_value(t));
      line += '\n';
      if (!flush_line()) return false;
    }
    for (const auto& f : parts.faces) {
      put_int(line, face_value(f));
      line += '\n';
      if (!flush_line()) return false;
    }
    line += "</DataArray>\n";
    return flush_line();
  };
  // A face with no patch, kNone, shows as −1 in the signed array.
  auto widen = [](std::uint32_t v) -> std::int64_t { return v == kNone ? -1 : std::int64_t{v}; };

  line += "<?xml version=\"1.0\"?>\n";
  line += "<VTKFile type=\"UnstructuredGrid\" version=\"0.1\" byte_order=\"LittleEndian\">\n";
  line += "<UnstructuredGrid>\n";
  line += format("<Piece NumberOfPoints=\"{}\" NumberOfCells=\"{}\">\n", parts.points.size(), cells);
  line += "<Points><DataArray type=\"Float64\" NumberOfComponents=\"3\" format=\"ascii\">\n";
  if (!flush_line()) return out.failure();
  for (const Point& p : parts.points) {
    append_point(line, p);
    line += '\n';
    if (!flush_line()) return out.failure();
  }
  line += "</DataArray></Points>\n<Cells>\n<DataArray type=\"Int64\" Name=\"connectivity\" format=\"ascii\">\n";
  if (!flush_line()) return out.failure();
  for (const auto& t : parts.tets) {
    // The last two vertices exchanged, as in the MSH writer: VTK's positive orientation.
    put_int(line, static_cast<std::int64_t>(t[0]));
    line += ' ';
    put_int(line, static_cast<std::int64_t>(t[1]));
    line += ' ';
    put_int(line, static_cast<std::int64_t>(t[3]));
    line += ' ';
    put_int(line, static_cast<std::int64_t>(t[2]));
    line += '\n';
    if (!flush_line()) return out.failure();
  }
  for (const auto& f : parts.faces) {
    put_int(line, static_cast<std::int64_t>(f.tri[0]));
    line += ' ';
    put_int(line, static_cast<std::int64_t>(f.tri[1]));
    line += ' ';
    put_int(line, static_cast<std::int64_t>(f.tri[2]));
    line += '\n';
    if (!flush_line()) return out.failure();
  }
  line += "</DataArray>\n<DataArray type=\"Int64\" Name=\"offsets\" format=\"ascii\">\n";
  if (!flush_line()) return out.failure();
  std::int64_t offset = 0;
  for (std::size_t c = 0; c < cells; ++c) {
    // Offsets are running end positions into the connectivity: two tetrahedra and one face give 4,
    // 8, 11.
    offset += c < parts.tets.size() ? 4 : 3;
    put_int(line, offset);
    line += '\n';
    if (!flush_line()) return out.failure();
  }
  line += "</DataArray>\n<DataArray type=\"UInt8\" Name=\"types\" format=\"ascii\">\n";
  if (!flush_line()) return out.failure();
  for (std::size_t c = 0; c < cells; ++c) {
    put_int(line, c < parts.tets.size() ? kVtkTetra : kVtkTriangle);
    line += '\n';
    if (!flush_line()) return out.failure();
  }
  line += "</DataArray>\n</Cells>\n<CellData Scalars=\"region\">\n";
  if (!flush_line()) return out.failure();
  // The && chain stops at the first failed array. Cells an array does not apply to get −1: faces
  // in "region", tetrahedra in "patch" and "face_tag".
  const bool arrays =
      cell_array(
          "region", [&](std::size_t t) { return std::int64_t{parts.tet_regions[t]}; },
          [](const tet::SurfaceFace&) { return std::int64_t{-1}; }) &&
      cell_array(
          "patch", [](std::size_t) { return std::int64_t{-1}; },
          [&](const tet::SurfaceFace& f) { return widen(f.face); }) &&
      cell_array(
          "face_tag", [](std::size_t) { return std::int64_t{-1}; },
          [](const tet::SurfaceFace& f) { return std::int64_t{f.tag}; });
  if (!arrays) return out.failure();
  line += "</CellData>\n</Piece>\n</UnstructuredGrid>\n</VTKFile>\n";
  if (!flush_line()) return out.failure();
  return {};
}

std::expected<void, Error> write_vtu_file(std::string_view path, const Parts& parts) {
  // The check runs before FileWriter::create, so a broken mesh throws before any file is created.
  // A failed write returns its error without calling finish.
  check_parts(parts);
  auto out = FileWriter::create(path);
  if (!out) return std::unexpected(std::move(out.error()));
  if (auto done = write_vtu_parts(parts, *out); !done) return done;
  return out->finish();
}

}  // namespace tolvex::topo
