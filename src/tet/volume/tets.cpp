/*
 * Implements the slot store of tets.hpp and its scratch edge map. cone allocates one tetrahedron
 * per cavity face, links it across that face to whatever lay outside, and pairs its three side
 * faces through open_edges, which reset sizes so that match_reserved can probe without checking
 * fullness. from_list instead links shared faces through a hash map of sorted vertex triples, and
 * validate checks the links either way produces. A neighbour reference packs slot * 4 + face, so r
 * >> 2 and r & 3 recover the slot and the face.
 */
#include "tet/volume/tets.hpp"

#include <algorithm>
#include <bit>
#include <unordered_map>

#include "platform/error.hpp"
#include "platform/fmt.hpp"

namespace tolvex::tet::volume::tets {
namespace {

// Orders the pair so that (3, 7) and (7, 3) give the same key, with 3 in the high half and 7 in
// the low.
inline std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) {
  return a < b ? (std::uint64_t{a} << 32 | b) : (std::uint64_t{b} << 32 | a);
}

// Folds high bits into low ones before and after a 64-bit multiply, so that every input bit can
// reach the result.
inline std::size_t mix(std::uint64_t k) {
  k ^= k >> 29;
  k *= 0xbf58476d1ce4e5b9ULL;
  k ^= k >> 32;
  return static_cast<std::size_t>(k);
}

[[noreturn]] void broken(const std::string& what) { throw tolvex::InternalError(what); }

struct FaceKey {
  std::array<std::uint32_t, 3> v;
  bool operator==(const FaceKey&) const = default;
};

struct FaceKeyHash {
  std::size_t operator()(const FaceKey& k) const {
    // The first two ids fill one 64-bit word and the third is multiplied in, so all three sorted
    // ids affect the hash.
    return mix((std::uint64_t{k.v[0]} << 32 | k.v[1]) ^ (std::uint64_t{k.v[2]} * 0x9e3779b97f4a7c15ULL));
  }
};

// Sorting makes a face seen from either of its two tetrahedra give the same key, whatever order
// FACES lists it in there.
FaceKey sorted_face(const Tet& t, int k) {
  FaceKey key{{t[FACES[k][0]], t[FACES[k][1]], t[FACES[k][2]]}};
  std::sort(key.v.begin(), key.v.end());
  return key;
}

}  // namespace

void EdgeMap::reset(std::size_t n) {
  // The smallest power of two, at least 64, that is at least 2n: n = 100 goes 64, 128, 256.
  std::size_t want = 64;
  while (want < 2 * n) want *= 2;
  // The backing table only grows; a smaller request keeps it and probes just its first `want`
  // entries.
  if (table_.size() < want) {
    table_.assign(want, Entry{0, kNone, 0});
    gen_ = 0;
  }
  // Probe only as much of the table as this map needs: a table once grown by a large
  // cavity would otherwise spread the small ones over many cache lines.
  size_ = want;
  // shift_ keeps the top log2(want) bits of the 64-bit product in match_reserved: want = 256 gives
  // a shift of 56.
  shift_ = 64 - std::countr_zero(want);
  // Bumping the generation empties every entry at once; when it wraps to 0, entries still marked 0
  // would look live, so all are cleared and counting restarts at 1.
  if (++gen_ == 0) {
    for (Entry& e : table_) e.gen = 0;
    gen_ = 1;
  }
  used_ = 0;
  count_ = 0;
}

// Doubles the probed size and re-inserts the stored, unmatched pairs under a fresh generation;
// tombstones are dropped, which is what brings used_ back down.
void EdgeMap::grow() {
  std::vector<Entry> old;
  old.swap(table_);
  const std::uint32_t old_gen = gen_;
  const std::size_t old_size = size_;
  size_ = old_size == 0 ? 64 : old_size * 2;
  // A larger backing table left by an earlier reset is kept at its size rather than shrunk.
  table_.assign(std::max(size_, old.size()), Entry{0, kNone, 0});
  shift_ = 64 - std::countr_zero(size_);
  // Generation 1 cannot meet stale entries, since the table was just filled with generation 0.
  gen_ = 1;
  used_ = 0;
  count_ = 0;
  // Only the first old_size entries were probed by the map, so only they are read.
  for (std::size_t i = 0; i < old_size; ++i) {
    const Entry& e = old[i];
    if (e.gen == old_gen && e.ref != kNone) match(static_cast<std::uint32_t>(e.key >> 32), static_cast<std::uint32_t>(e.key), e.ref);
  }
}

std::uint32_t EdgeMap::match(std::uint32_t a, std::uint32_t b, std::uint32_t ref) {
  // Matched entries stay as tombstones, so keep the table at most half full of them.
  if (2 * (used_ + 1) > size_) grow();
  return match_reserved(a, b, ref);
}

// reset(n) leaves at least 2n entries, and each call uses at most one more, so the table
// stays at most half full for n calls without a check.
inline std::uint32_t EdgeMap::match_reserved(std::uint32_t a, std::uint32_t b, std::uint32_t ref) {
  const std::uint64_t key = pair_key(a, b);
  const std::size_t mask = size_ - 1;
  // Multiplicative hashing: the top bits of the product give a start index below size_.
  std::size_t h = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
  for (;; h = (h + 1) & mask) {
    Entry& e = table_[h];
    // An entry of an older generation is empty for this map, so the key is new and the probe ends
    // here.
    if (e.gen != gen_) {
      e = Entry{key, ref, gen_};
      ++used_;
      ++count_;
      return kNone;
    }
    // Linear probing walks past other keys and tombstones; it ends because the table stays at most
    // half full.
    if (e.key != key) continue;
    const std::uint32_t q = e.ref;
    // Second sighting of the pair: hand back the stored reference and leave a tombstone in place.
    if (q != kNone) {
      e.ref = kNone;
      --count_;
      return q;
    }
    // A third sighting reuses the tombstone and stores again, so a pair alternates between stored
    // and matched.
    e.ref = ref;
    ++count_;
    return kNone;
  }
}

std::uint32_t Tets::alloc_at_end(const Tet& tet) {
  // Slot * 4 + face must fit 32 bits and stay distinct from kNone, so the slot count stays below
  // kNone / 4.
  if (tets.size() >= kNone / 4) broken("tet store: too many slots");
  const auto s = static_cast<std::uint32_t>(tets.size());
  tets.push_back(tet);
  nbrs.push_back({kNone, kNone, kNone, kNone});
  alive.push_back(1);
  stamps.push_back(0);
  return s;
}

void Tets::release_beyond(std::uint32_t slot) const {
  broken(tolvex::format("tet store: release of slot {} beyond {}", slot, tets.size()));
}

void Tets::cone(std::span<const SlotFace> faces, std::uint32_t apex, std::vector<std::uint32_t>& out) {
  // Each cavity face brings three edges, so 3 * faces.size() calls of match_reserved fit this
  // reset without growth.
  open_edges.reset(faces.size() * 3);
  for (const SlotFace& f : faces) {
    if (f.slot >= tets.size() || f.face > 3) {
      broken(tolvex::format("tet store: cone face ({}, {}) beyond {} slots", f.slot, f.face, tets.size()));
    }
    const std::uint32_t e = nbrs[f.slot][f.face];
    const Tet& b = tets[f.slot];
    const auto& fv = FACES[f.face];
    // The vertices are copied before alloc, whose push_back can reallocate tets and leave `b`
    // dangling.
    const std::uint32_t v[3] = {b[fv[0]], b[fv[1]], b[fv[2]]};
    // The face's vertices then the apex: the new tetrahedron's face 3 is the cavity face, and by
    // FACES it is positive when the apex lies on the side of the cavity tetrahedron's vertex
    // opposite that face.
    const std::uint32_t n = alloc({v[0], v[1], v[2], apex});
    out.push_back(n);
    // Face 3 takes over the cavity face's outside link, and the outside tetrahedron is pointed
    // back at it; e is kNone on the hull.
    nbrs[n][3] = e;
    if (e != kNone) nbrs[e >> 2][e & 3] = n * 4 + 3;
    // Edge (v[i], v[i+1]) lies in the side face opposite local vertex 2, 0, 1.
    static constexpr int kOpposite[3] = {2, 0, 1};
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t r = n * 4 + static_cast<std::uint32_t>(kOpposite[i]);
      // The first new tetrahedron to reach an edge stores its side face under it; the next gets
      // that reference back and the two side faces are linked both ways.
      const std::uint32_t q = open_edges.match_reserved(v[i], v[(i + 1) % 3], r);
      if (q != kNone) {
        nbrs[n][kOpposite[i]] = q;
        nbrs[q >> 2][q & 3] = r;
      }
    }
  }
}

// Each face is looked up by its sorted vertices: the first sighting stores it as open, the second
// links both faces and removes it; faces never seen twice keep kNone.
Tets Tets::from_list(std::span<const Tet> list) {
  Tets s;
  s.tets.assign(list.begin(), list.end());
  s.nbrs.assign(list.size(), {kNone, kNone, kNone, kNone});
  s.alive.assign(list.size(), 1);
  s.stamps.assign(list.size(), 0);
  std::unordered_map<FaceKey, std::uint32_t, FaceKeyHash> open;
  open.reserve(list.size() * 2);
  for (std::uint32_t t = 0; t < list.size(); ++t) {
    for (int k = 0; k < 4; ++k) {
      const FaceKey key = sorted_face(s.tets[t], k);
      const std::uint32_t r = t * 4 + static_cast<std::uint32_t>(k);
      auto it = open.find(key);
      if (it != open.end()) {
        const std::uint32_t q = it->second;
        s.nbrs[t][k] = q;
        s.nbrs[q >> 2][q & 3] = r;
        open.erase(it);
      } else {
        open.emplace(key, r);
      }
    }
  }
  return s;
}

std::optional<std::string> Tets::validate() const {
  const std::size_t n = tets.size();
  if (nbrs.size() != n || alive.size() != n || stamps.size() != n) {
    return tolvex::format("slot lists differ in length: {} tets, {} nbrs, {} alive, {} stamps", n, nbrs.size(),
                          alive.size(), stamps.size());
  }
  for (std::uint32_t s : free_slots) {
    if (s >= n) return tolvex::format("free slot {} beyond {} slots", s, n);
    if (alive[s]) return tolvex::format("free slot {} is live", s);
  }
  for (std::size_t t = 0; t < n; ++t) {
    if (!alive[t]) continue;
    const Tet& tv = tets[t];
    for (int i = 0; i < 4; ++i) {
      for (int j = i + 1; j < 4; ++j) {
        if (tv[i] == tv[j]) return tolvex::format("tet {} repeats vertex {}", t, tv[i]);
      }
    }
    for (int k = 0; k < 4; ++k) {
      const std::uint32_t r = nbrs[t][k];
      if (r == kNone) continue;
      const std::uint32_t u = r >> 2, j = r & 3;
      if (u >= n) return tolvex::format("tet {} face {} refers to slot {} beyond {}", t, k, u, n);
      if (!alive[u]) return tolvex::format("tet {} face {} refers to dead slot {}", t, k, u);
      // The link must be symmetric: the neighbour's face j has to point back at t * 4 + k.
      if (nbrs[u][j] != t * 4 + static_cast<std::uint32_t>(k)) {
        return tolvex::format("tet {} face {} refers to {} face {}, which does not refer back", t, k, u, j);
      }
      // The same three vertices, in opposite cyclic orientation.
      const Tet& uv = tets[u];
      const std::uint32_t a[3] = {tv[FACES[k][0]], tv[FACES[k][1]], tv[FACES[k][2]]};
      const std::uint32_t b[3] = {uv[FACES[j][0]], uv[FACES[j][1]], uv[FACES[j][2]]};
      bool opposite = false;
      for (int rot = 0; rot < 3; ++rot) {
        // a = (1, 2, 3) and b = (3, 2, 1) match at rot 2, as b[2], b[1], b[0] read 1, 2, 3.
        if (a[0] == b[rot] && a[1] == b[(rot + 2) % 3] && a[2] == b[(rot + 1) % 3]) opposite = true;
      }
      if (!opposite) return tolvex::format("tet {} face {} and tet {} face {} do not match", t, k, u, j);
    }
  }
  return std::nullopt;
}

}  // namespace tolvex::tet::volume::tets
