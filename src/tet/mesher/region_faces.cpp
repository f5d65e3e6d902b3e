#include "tet/mesher/region_faces.hpp"

#include <algorithm>
#include <unordered_map>

#include "platform/error.hpp"
#include "platform/fmt.hpp"

namespace tolvex::tet {
namespace {

using Tri = std::array<std::uint32_t, 3>;

struct SortedHash {
  std::size_t operator()(const Tri& k) const {
    std::uint64_t h = (std::uint64_t{k[0]} << 32 | k[1]) ^ (std::uint64_t{k[2]} * 0x9e3779b97f4a7c15ULL);
    h ^= h >> 31;
    h *= 0xbf58476d1ce4e5b9ULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// Whether the triangle is a cyclic rotation of its ids sorted ascending.
bool ascending_turn(const Tri& t) {
  const int m = t[0] < t[1] ? (t[0] < t[2] ? 0 : 2) : (t[1] < t[2] ? 1 : 2);
  return t[(m + 1) % 3] < t[(m + 2) % 3];
}

}  // namespace

std::vector<RegionFace> region_faces_beyond(std::span<const brep::Face> faces,
                                            std::span<const std::vector<std::array<std::uint32_t, 3>>> face_tris,
                                            std::uint32_t region) {
  struct Entry {
    Tri tri;
    std::uint32_t beyond;
    std::uint32_t face;
  };
  std::vector<Entry> entries;
  const std::size_t n = std::min(faces.size(), face_tris.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t front = faces[i].region_front, back = faces[i].region_back;
    const auto face = static_cast<std::uint32_t>(i);
    for (const Tri& t : face_tris[i]) {
      const Tri reversed{t[0], t[2], t[1]};
      if (region == back && region == front) {
        entries.push_back({reversed, region, face});
        entries.push_back({t, region, face});
      } else if (region == back) {
        entries.push_back({t, front, face});
      } else if (region == front) {
        entries.push_back({reversed, back, face});
      }
    }
  }

  // A pair of entries over one place from two faces, turned against each other, is an
  // interface that the region lies on both sides of.
  std::unordered_map<Tri, std::vector<std::uint32_t>, SortedHash> groups;
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    Tri key = entries[i].tri;
    std::sort(key.begin(), key.end());
    groups[key].push_back(i);
  }
  std::vector<std::uint8_t> dropped(entries.size(), 0);
  for (const auto& [key, list] : groups) {
    if (list.size() != 2) continue;
    if (list[0] >= entries.size() || list[1] >= entries.size()) {
      throw tolvex::InternalError(tolvex::format("region faces: entry beyond {}", entries.size()));
    }
    const Entry& x = entries[list[0]];
    const Entry& y = entries[list[1]];
    if (x.face != y.face && ascending_turn(x.tri) != ascending_turn(y.tri)) dropped[list[0]] = dropped[list[1]] = 1;
  }
  std::vector<RegionFace> out;
  out.reserve(entries.size());
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    if (!dropped[i]) out.push_back({entries[i].tri, entries[i].beyond});
  }
  return out;
}

}  // namespace tolvex::tet
