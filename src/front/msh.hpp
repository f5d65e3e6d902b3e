#pragma once
// Reading Gmsh MSH files (ASCII, versions 2.2 and 4.1) back into volume-mesh results,
// without remeshing. One forward pass reads the file into a plain record (parse); a second
// step turns the record into a result (build): nodes become points in tag order, tetrahedra
// cells turned the mesher's way, triangles and the exposed tetrahedron faces boundary faces,
// volume entities regions, and physical groups names.
//
// Counts written in a file are never trusted with memory: every list grows with the data
// actually read, so a count of 10^18 costs nothing before its data run out.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "front/mesh.hpp"
#include "platform/line_reader.hpp"
#include "tet/mesh.hpp"

namespace tolvex::front::msh {

// (dimension, tag) of a model entity or a physical group.
using Key = std::pair<std::uint8_t, std::uint32_t>;

// Gmsh's numbers of the element types that are read.
inline constexpr std::uint32_t kPoint = 15;
inline constexpr std::uint32_t kLine = 1;
inline constexpr std::uint32_t kTriangle = 2;
inline constexpr std::uint32_t kTet = 4;

struct Node {
  std::uint64_t tag = 0;
  tet::Point position{};
  std::uint8_t dim = 3;  // the entity the node lies on
  std::uint32_t entity = 0;
};

struct Element {
  std::uint8_t dim = 0;
  std::uint32_t entity = 0;
  std::uint32_t type = 0;  // one of the four types above
  std::array<std::uint64_t, 4> node_tags{};  // the first nodes() entries are used
  std::span<const std::uint64_t> nodes() const;
};

// The nodes a type has: 1, 2, 3 or 4, and 0 for a type that is not read.
std::size_t nodes_of_type(std::uint32_t type);

struct Parsed {
  std::vector<Node> nodes;        // in file order
  std::vector<Element> elements;  // in file order
  std::map<Key, std::string> names;  // (dimension, physical tag) -> name
  // (dimension, entity tag) -> physical tags, from $Entities (version 4) or gathered from
  // the element tags (version 2.2).
  std::map<Key, std::vector<std::uint32_t>> entities;
};

// The token reader of one parse: lines outside sections, whitespace-separated tokens
// inside them, tokens running on across line breaks. Errors are the texts the user sees.
class Tokens {
 public:
  explicit Tokens(LineReader& reader) : reader_(reader) {}

  // Drops what is left of the current line and reads the next one, whole (no token of it is
  // pending); false at the end of the file. The line must be UTF-8.
  std::expected<bool, std::string> line();
  // The text of the line last read by line().
  std::string_view text() const { return line_; }
  // The next token, reading on over blank lines, whose tokens it then hands out; at the end of the file "the file ends
  // inside a section". The view lasts until the next call.
  std::expected<std::string_view, std::string> next();
  // Whether the current line has tokens left.
  bool pending() const;
  // Skips lines up to one that reads `marker` when trimmed; "no {marker}" at the end.
  std::expected<void, std::string> skip_to(std::string_view marker);
  // The next token as a double.
  std::expected<double, std::string> real();
  // The next token as an unsigned integer of T's width (an optional '+', decimal digits).
  template <class T>
  std::expected<T, std::string> integer();
  // The next token as a signed 64-bit integer, its magnitude's low 32 bits.
  std::expected<std::uint32_t, std::string> signed_tag();

 private:
  LineReader& reader_;
  std::string line_;
  std::size_t pos_ = 0;  // where the pending tokens of line_ start
};

// Reads a whole MSH file. The first error ends the pass and is returned; nothing partial.
std::expected<Parsed, std::string> parse(LineReader& reader);

// The volume-mesh result of a parsed file: no model, an empty run log, no elapsed time.
std::expected<Mesh, std::string> build(Parsed parsed);

}  // namespace tolvex::front::msh
