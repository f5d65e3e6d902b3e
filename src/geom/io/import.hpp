#pragma once
// Triangle surfaces read from STL (binary and ASCII) and Wavefront OBJ files, the welding
// of such triangle soups into faceted solids, and the check that a surface is closed and
// consistently oriented.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "csg/tri.hpp"
#include "geom/faceted.hpp"
#include "platform/error.hpp"

namespace tolvex::geom {

// Why a mesh file could not be read or its surface is not closed.
class ImportError {
 public:
  enum class Kind { Io, Parse, NotClosed };

  // The file could not be opened or read; `system` is the library's file error.
  static ImportError io(tolvex::Error system) { return ImportError(Kind::Io, std::move(system)); }
  static ImportError parse(std::string message) { return ImportError(Kind::Parse, std::move(message)); }
  static ImportError not_closed(std::string message) { return ImportError(Kind::NotClosed, std::move(message)); }

  Kind kind() const { return kind_; }
  // The reader's or the check's message; for Io the system's text as displayed.
  std::string message() const;
  // The file error behind an Io error; empty for the other kinds.
  const std::optional<tolvex::Error>& io_error() const { return io_; }
  // "io error: {}", "parse error: {}" or "surface not closed: {}".
  std::string display() const;

 private:
  ImportError(Kind kind, tolvex::Error system) : kind_(kind), io_(std::move(system)) {}
  ImportError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
  std::optional<tolvex::Error> io_;
};

// An STL file (binary or ASCII) or a Wavefront OBJ file (its "v" and "f" lines) read as a
// triangle soup and welded into faces by faceted_from_tris with the given crease angle.
// The surface is not checked for closedness: that is validate_closed's job.
std::expected<Faceted, ImportError> import_stl(std::string_view path, double crease_deg);
std::expected<Faceted, ImportError> import_obj(std::string_view path, double crease_deg);

// A soup of triangles as a solid: triangles whose corners are exactly collinear are
// dropped, identical corners (by their bits) numbered once, then corners within
// 1e-9 x box diagonal of an earlier one welded onto it (triangles that this
// collapses are dropped), and the surface split into faces at edges where the normals
// turn by more than crease_deg degrees; a flat face gets the plane kind, any other a
// discrete surface of its own triangles. Crease lines that end inside a face are kept as
// feature segments. Orientation is kept as given. Never fails.
Faceted faceted_from_tris(std::vector<csg::Tri> tris, double crease_deg);

// The triangles of an STL or OBJ file in file order, corners as the file gives them.
using TriSoup = std::vector<csg::Tri>;

// The whole content of a file. A path holding a NUL byte, or a file that cannot be opened
// or read, gives the Io error with the system's message.
std::expected<std::vector<char>, ImportError> read_file_bytes(std::string_view path);

// An STL file's bytes: binary when the length is exactly 84 + 50 x (the count at offset
// 80), or longer than that and not text (bytes left after the last record); ASCII
// otherwise. ASCII keywords are taken in any letter case. A file without facets, in
// either form, and corners that no endloop closes are Parse errors.
std::expected<TriSoup, ImportError> parse_stl(std::span<const char> bytes);
// The text of an OBJ file: its "v" and "f" lines, faces fanned from their first corner.
// Text that is not UTF-8 is an Io error, as a reading layer reports it.
std::expected<TriSoup, ImportError> parse_obj(std::span<const char> bytes);

std::expected<TriSoup, ImportError> read_stl_tris(std::string_view path);
std::expected<TriSoup, ImportError> read_obj_tris(std::string_view path);

// Succeeds when, with corners welded by their exact coordinates (-0.0 taken as 0.0), no
// triangle repeats a corner or another triangle and every edge has two triangles that
// run along it in opposite directions; otherwise the NotClosed error of the first
// violation.
std::expected<void, ImportError> validate_closed(std::span<const csg::Tri> tris);
std::expected<void, ImportError> validate_closed(const Faceted& solid);
// The same check of a soup before faceted_from_tris: the triangles it drops, those with
// exactly collinear corners, are passed over, and the others keep their numbers in the
// soup for the messages.
std::expected<void, ImportError> validate_closed_soup(std::span<const csg::Tri> tris);

}  // namespace tolvex::geom
