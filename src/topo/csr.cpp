/*
 * Builds compressed rows by counting then scattering: a count per row, a prefix sum into offsets,
 * then each entry written at its row's cursor.
 */
#include "topo/csr.hpp"

#include "platform/error.hpp"
#include "platform/fmt.hpp"

namespace tolvex::topo {

Csr Csr::from_pairs(std::size_t rows, std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs) {
  // Offsets are 32-bit: the entry count must fit them.
  if (pairs.size() > 0xFFFFFFFFu) throw_internal("too many entries for 32-bit compressed rows");
  Csr csr;
  csr.offsets.assign(rows + 1, 0);
  for (const auto& [r, c] : pairs) {
    if (r >= rows) throw_internal(format("index out of range: row {} of {} compressed rows", r, rows));
    // Counts go one place ahead, at r + 1, so the prefix sum leaves offsets[r] as row r's start:
    // rows of 2, 0 and 1 entries give offsets 0, 2, 2, 3.
    ++csr.offsets[r + 1];
  }
  for (std::size_t i = 1; i <= rows; ++i) csr.offsets[i] += csr.offsets[i - 1];
  csr.columns.resize(pairs.size());
  // Cursors start at each row's start; walking the pairs in order keeps each row's entries in
  // input order.
  std::vector<std::uint32_t> cursor(csr.offsets.begin(), csr.offsets.end() - 1);
  for (const auto& [r, c] : pairs) csr.columns[cursor[r]++] = c;
  return csr;
}

std::span<const std::uint32_t> Csr::row(std::size_t r) const {
  if (r >= rows()) throw_internal(format("index out of range: row {} of {} compressed rows", r, rows()));
  // The row's length is the difference of its two offsets, so an empty row gives an empty span.
  return std::span<const std::uint32_t>(columns).subspan(offsets[r], offsets[r + 1] - offsets[r]);
}

}  // namespace tolvex::topo
