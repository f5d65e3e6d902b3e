#pragma once
// Reading MSH text in tests: the parse alone, or the whole read into a result.

#include <expected>
#include <string>

#include "front/msh.hpp"

namespace tolvex::front::testing {

inline std::expected<msh::Parsed, std::string> parse_msh(std::string text) {
  LineReader reader = LineReader::of_text(std::move(text));
  return msh::parse(reader);
}

inline std::expected<Mesh, std::string> read_msh(std::string text) {
  auto parsed = parse_msh(std::move(text));
  if (!parsed) return std::unexpected(parsed.error());
  return msh::build(std::move(*parsed));
}

inline std::expected<Mesh, std::string> read_msh_file(const std::string& path) {
  auto reader = LineReader::open(path);
  if (!reader) return std::unexpected(reader.error().display());
  auto parsed = msh::parse(*reader);
  if (!parsed) return std::unexpected(parsed.error());
  return msh::build(std::move(*parsed));
}

// The message of a read that must fail.
template <class T>
std::string msh_error(const std::expected<T, std::string>& r) {
  return r ? "(no error)" : r.error();
}

inline const std::string kFormat22 = "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n";
inline const std::string kFormat41 = "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n";

// The corners of the unit simplex as 2.2 nodes 1 to 4, and a fifth node 5 above the face
// (2, 3, 4).
inline const std::string kNodes22 =
    "$Nodes\n5\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n5 1 1 1\n$EndNodes\n";

}  // namespace tolvex::front::testing
