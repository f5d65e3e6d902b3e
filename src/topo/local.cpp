/*
 * Classifies how a local face (a, b, c) lies over its ascending global face, giving the
 * permutation code and its sign.
 */
#include "topo/local.hpp"

#include <algorithm>

#include "platform/error.hpp"

namespace tolvex::topo {

FaceTurn face_turn(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  const auto s = sorted3(a, b, c);
  if (s[0] == s[1] || s[1] == s[2]) throw_internal("a permutation of three distinct vertices");
  auto pos = [&s](std::uint32_t x) { return x == s[0] ? 0 : x == s[1] ? 1 : 2; };
  // Indexed by 3 * pos(a) + pos(b); pos(c) is then fixed.
  static constexpr std::uint8_t kCode[9] = {0xFF, 0, 3, 5, 0xFF, 1, 2, 4, 0xFF};
  FaceTurn turn;
  turn.perm = kCode[3 * pos(a) + pos(b)];
  // The sign is the parity of inversions: (2, 0, 1) starts at -1, then flips once because 2 > 1,
  // giving +1.
  std::int8_t sign = a <= b ? 1 : -1;
  if (std::max(a, b) > c) sign = static_cast<std::int8_t>(-sign);
  if (c < std::min(a, b)) sign = static_cast<std::int8_t>(-sign);
  turn.sign = sign;
  return turn;
}

}  // namespace tolvex::topo
