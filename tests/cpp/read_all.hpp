#pragma once
// A file's whole contents, byte for byte: what the writers' tests compare and search; a file
// that cannot be opened reads as empty.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tolvex::testing {

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tolvex::testing
