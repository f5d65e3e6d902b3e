#include "tet/mesher/region_faces.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tolvex::tet {
namespace {

using Tri = std::array<std::uint32_t, 3>;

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
  // interface that the region lies on both sides of. The entries over one place are found
  // by sorting them by their sorted ids, with no table of lists: a region has many
  // thousands of triangles and nearly every place holds one.
  std::vector<std::pair<Tri, std::uint32_t>> places(entries.size());
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    Tri key = entries[i].tri;
    std::sort(key.begin(), key.end());
    places[i] = {key, i};
  }
  std::sort(places.begin(), places.end());
  std::vector<std::uint8_t> dropped(entries.size(), 0);
  for (std::size_t g = 0; g < places.size();) {
    std::size_t end = g + 1;
    while (end < places.size() && places[end].first == places[g].first) ++end;
    if (end - g == 2) {
      const std::uint32_t a = places[g].second, b = places[g + 1].second;
      const Entry& x = entries[a];
      const Entry& y = entries[b];
      if (x.face != y.face && ascending_turn(x.tri) != ascending_turn(y.tri)) dropped[a] = dropped[b] = 1;
    }
    g = end;
  }
  std::vector<RegionFace> out;
  out.reserve(entries.size());
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    if (!dropped[i]) out.push_back({entries[i].tri, entries[i].beyond});
  }
  return out;
}

void join_coincident_faces(std::vector<finish::Face>& faces, std::span<const PointClass> classes) {
  const auto on_edges = [&](std::uint32_t v) {
    return v < classes.size() && (classes[v].kind == PointClass::Vertex || classes[v].kind == PointClass::Edge);
  };
  std::vector<std::pair<Tri, std::uint32_t>> places;
  for (std::uint32_t i = 0; i < faces.size(); ++i) {
    Tri key = faces[i].vertices;
    if (!on_edges(key[0]) || !on_edges(key[1]) || !on_edges(key[2])) continue;
    std::sort(key.begin(), key.end());
    places.push_back({key, i});
  }
  std::sort(places.begin(), places.end());
  std::vector<std::uint8_t> dropped(faces.size(), 0);
  bool any = false;
  for (std::size_t g = 0; g < places.size();) {
    std::size_t end = g + 1;
    while (end < places.size() && places[end].first == places[g].first) ++end;
    if (end - g == 2) {
      const std::uint32_t a = places[g].second, b = places[g + 1].second;
      finish::Face& x = faces[a];
      const finish::Face& y = faces[b];
      // The regions of both as (front, back) of x's turn.
      const std::array<std::uint32_t, 2> xr = x.regions;
      const std::array<std::uint32_t, 2> yr = ascending_turn(x.vertices) == ascending_turn(y.vertices)
                                                  ? y.regions
                                                  : std::array<std::uint32_t, 2>{y.regions[1], y.regions[0]};
      const bool back_between = xr[1] == yr[0], front_between = xr[0] == yr[1];
      if (x.label != y.label && xr[0] != xr[1] && yr[0] != yr[1] && (back_between || front_between)) {
        const std::array<std::uint32_t, 2> joined = back_between ? std::array{xr[0], yr[1]} : std::array{yr[0], xr[1]};
        // With both, or with one region beyond both faces, that region fills through.
        if (joined[0] == joined[1]) {
          dropped[a] = 1;
        } else {
          x.regions = joined;
        }
        dropped[b] = 1;
        any = true;
      }
    }
    g = end;
  }
  if (!any) return;
  std::size_t out = 0;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    if (!dropped[i]) faces[out++] = faces[i];
  }
  faces.resize(out);
}

}  // namespace tolvex::tet
