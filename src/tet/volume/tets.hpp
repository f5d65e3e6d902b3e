#pragma once
// The store of a tetrahedralization under construction: tetrahedra in slots with
// face-to-face neighbour references, a live flag, a free list and visit stamps, and the
// cone operation that fills a star-shaped cavity. It never looks at coordinates.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvex::tet::volume::tets {

using Tet = std::array<std::uint32_t, 4>;

// A missing vertex id, slot or neighbour reference.
inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Face k is opposite vertex k; (face k's vertices, vertex k) is an even reordering of
// (0, 1, 2, 3), so a face and any point on vertex k's side make a positive tetrahedron.
inline constexpr std::array<std::array<int, 3>, 4> FACES = {{{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}}};

// Face k of the tetrahedron in `slot`; its neighbour reference is slot * 4 + face.
struct SlotFace {
  std::uint32_t slot;
  std::uint32_t face;
};

// Scratch map from an unordered vertex pair to a neighbour reference, by open addressing
// with multiplicative hashing. A table of a few hundred entries stays in the first-level
// cache, and a generation counter empties it in constant time for the next cone.
class EdgeMap {
 public:
  // Empties the map and makes room for `n` keys.
  void reset(std::size_t n);
  // When the pair is present: removes it and returns its reference. Otherwise stores
  // `ref` under it and returns kNone.
  std::uint32_t match(std::uint32_t a, std::uint32_t b, std::uint32_t ref);
  // `match` for at most the `n` calls that the last reset made room for; defined where
  // the store's cone calls it, so that it is inlined there.
  std::uint32_t match_reserved(std::uint32_t a, std::uint32_t b, std::uint32_t ref);
  // The number of pairs stored and not yet matched.
  std::size_t size() const { return count_; }

 private:
  struct Entry {
    std::uint64_t key;
    std::uint32_t ref;  // kNone once matched: the entry stays so that probes walk past it
    std::uint32_t gen;  // the entry is in use only when this equals gen_
  };
  void grow();
  std::vector<Entry> table_;
  std::size_t size_ = 0;  // the entries in use by the current map, a power of two
  int shift_ = 64;
  std::uint32_t gen_ = 0;
  std::size_t used_ = 0;  // entries in use, matched ones included
  std::size_t count_ = 0;
};

struct Tets {
  std::vector<Tet> tets;
  std::vector<Tet> nbrs;
  std::vector<std::uint8_t> alive;
  std::vector<std::uint32_t> free_slots;
  std::vector<std::uint32_t> stamps;
  EdgeMap open_edges;

  std::size_t size() const { return tets.size(); }

  // A new live tetrahedron with every reference none; reuses the slot freed last. Inline,
  // as the cone and the release of a cavity call it per tetrahedron.
  std::uint32_t alloc(const Tet& tet) {
    if (free_slots.empty()) return alloc_at_end(tet);
    const std::uint32_t s = free_slots.back();
    free_slots.pop_back();
    tets[s] = tet;
    nbrs[s] = {kNone, kNone, kNone, kNone};
    alive[s] = 1;
    return s;
  }
  // Marks the slot dead and makes it the next one to reuse; its data stay as they were.
  void release(std::uint32_t slot) {
    if (slot >= tets.size()) release_beyond(slot);
    alive[slot] = 0;
    free_slots.push_back(slot);
  }
  // Fills the cavity bounded by `faces` (faces of still-live cavity tetrahedra) with the
  // tetrahedra (face, apex), links them to each other and to the outside, and appends
  // their slots to `out` in the order of `faces`.
  void cone(std::span<const SlotFace> faces, std::uint32_t apex, std::vector<std::uint32_t>& out);
  // A store of the given tetrahedra, all live and in order, with shared faces linked.
  static Tets from_list(std::span<const Tet> list);

  // `alloc` without a free slot: a new slot at the end.
  std::uint32_t alloc_at_end(const Tet& tet);
  [[noreturn]] void release_beyond(std::uint32_t slot) const;

  // The first broken invariant of the store (sizes, free list, symmetric links between
  // live slots over the same three vertices in opposite orientation), if any.
  std::optional<std::string> validate() const;
};

}  // namespace tolvex::tet::volume::tets
