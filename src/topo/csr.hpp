#pragma once
// Compressed sparse rows of unsigned 32-bit entries: the store of every one-to-many
// relation of the mesh topologies (node to edges, node to elements, edge to triangles).

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tolvex::topo {

struct Csr {
  std::vector<std::uint32_t> offsets{0};  // rows + 1 entries; row r is columns[offsets[r] .. offsets[r + 1]]
  std::vector<std::uint32_t> columns;

  // Rows from (row, entry) pairs; a row keeps its entries in the order their pairs come.
  // A row id not below `rows` is a broken invariant.
  static Csr from_pairs(std::size_t rows, std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs);

  std::size_t rows() const { return offsets.size() - 1; }
  // Row r; r not below rows() is a broken invariant.
  std::span<const std::uint32_t> row(std::size_t r) const;
};

}  // namespace tolvex::topo
