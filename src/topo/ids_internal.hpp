#pragma once
// Id narrowing and the hash keys shared by the topology builds of this folder.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/error.hpp"
#include "platform/fmt.hpp"
#include "topo/local.hpp"

namespace tolvex::topo::detail {

// Node ids arrive 64-bit wide and are kept in 32 bits; a mesh whose ids do not fit, or an
// id not below the node count, is a broken invariant rather than a silent wrap.
inline void check_node_count(std::size_t n_nodes) {
  if (n_nodes > kNone) throw_internal(format("{} nodes do not fit 32-bit topology ids", n_nodes));
}

inline std::uint32_t node_id(std::uint64_t v, std::size_t n_nodes) {
  if (v >= n_nodes) throw_internal(format("index out of range: vertex {} of {} nodes", v, n_nodes));
  return static_cast<std::uint32_t>(v);
}

// The id the next element of a list of `count` entries gets; all bits set stays "none".
inline std::uint32_t next_id(std::size_t count, const char* what) {
  if (count >= kNone) throw_internal(format("too many {} for 32-bit topology ids", what));
  return static_cast<std::uint32_t>(count);
}

inline std::uint64_t edge_key(std::uint32_t a, std::uint32_t b) {
  return a < b ? (std::uint64_t{a} << 32) | b : (std::uint64_t{b} << 32) | a;
}

// Steele, Lea and Flood's SplitMix64 finaliser (2014): spreads structured keys.
inline std::uint64_t mix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

struct EdgeHash {
  std::size_t operator()(std::uint64_t k) const { return static_cast<std::size_t>(mix64(k)); }
};

using EdgeIds = std::unordered_map<std::uint64_t, std::uint32_t, EdgeHash>;

// The id of the edge {a, b}: the one `ids` holds, else the next, with the edge appended to
// `edges` smaller end first.
inline std::uint32_t edge_id(EdgeIds& ids, std::vector<std::array<std::uint32_t, 2>>& edges, std::uint32_t a,
                             std::uint32_t b) {
  const auto [it, fresh] = ids.try_emplace(edge_key(a, b), 0);
  if (fresh) {
    it->second = next_id(edges.size(), "edges");
    edges.push_back({std::min(a, b), std::max(a, b)});
  }
  return it->second;
}

struct FaceHash {
  std::size_t operator()(const std::array<std::uint32_t, 3>& f) const {
    return static_cast<std::size_t>(mix64(((std::uint64_t{f[0]} << 32) | f[1]) ^ mix64(f[2])));
  }
};

}  // namespace tolvex::topo::detail
