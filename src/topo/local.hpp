#pragma once
// The one local numbering of a triangle's edges and of a tetrahedron's edges and faces
// that the topologies, the element geometry, the classification and the writers of
// results share, and the orientation of a local edge or face against its global one.
// Face i of a tetrahedron is opposite its vertex i; on a tetrahedron with
// (p1 - p0) . ((p2 - p0) x (p3 - p0)) > 0 every face, in table order, turns
// counter-clockwise seen from outside.

#include <array>
#include <cstdint>
#include <utility>

namespace tolvex::topo {

using Point = std::array<double, 3>;

// All bits set: no id.
inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

inline constexpr std::array<std::array<int, 2>, 3> kTriEdges{{{0, 1}, {1, 2}, {2, 0}}};
inline constexpr std::array<std::array<int, 2>, 6> kTetEdges{{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}};
inline constexpr std::array<std::array<int, 3>, 4> kTetFaces{{{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}}};

// +1 when the local edge runs from the smaller global id to the larger (or both are
// equal), -1 otherwise.
constexpr std::int8_t edge_sign(std::uint32_t a, std::uint32_t b) { return a <= b ? 1 : -1; }

// How a local face (a, b, c) is laid over its global face, which stores its ids
// ascending (s0 < s1 < s2): the permutation code 0..5 of the positions
// (pos a, pos b, pos c) — 0 (0,1,2), 1 (1,2,0), 2 (2,0,1), 3 (0,2,1), 4 (2,1,0),
// 5 (1,0,2) — and its sign, +1 for the identity and the rotations, -1 for the
// transpositions.
struct FaceTurn {
  std::uint8_t perm = 0;
  std::int8_t sign = 1;
};

// Throws InternalError "a permutation of three distinct vertices" when two ids are equal.
FaceTurn face_turn(std::uint32_t a, std::uint32_t b, std::uint32_t c);

// The ascending triple of three ids.
constexpr std::array<std::uint32_t, 3> sorted3(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  if (a > b) std::swap(a, b);
  return {a, b, c};
}

}  // namespace tolvex::topo
