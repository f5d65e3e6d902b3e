#pragma once
// What the boundary of a whole model must satisfy, for the tests of the boundary rounds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "brep/model.hpp"
#include "geom/vec.hpp"
#include "tet/boundary.hpp"

namespace tolvex::tet::surface::testing {

// The faces whose facets all have coordinate x on axis k.
inline std::vector<std::size_t> faces_on_plane(const brep::Model& m, int k, double x) {
  std::vector<std::size_t> out;
  for (std::size_t f = 0; f < m.brep.faces.size(); ++f) {
    bool all = !m.brep.faces[f].facets.empty();
    for (const auto t : m.brep.faces[f].facets) {
      for (const auto v : m.plc.triangles[t]) all = all && m.plc.vertices[v][k] == x;
    }
    if (all) out.push_back(f);
  }
  return out;
}

// How often each directed triangle edge is used.
using Directed = std::map<std::pair<std::uint32_t, std::uint32_t>, int>;

// Counts the three directed edges of t, walked backwards when `reversed`.
inline void add_edges(Directed& directed, const std::array<std::uint32_t, 3>& t, bool reversed) {
  for (int i = 0; i < 3; ++i) {
    const std::uint32_t p = t[i];
    const std::uint32_t q = t[(i + 1) % 3];
    ++directed[reversed ? std::pair{q, p} : std::pair{p, q}];
  }
}

// How many directed edges are not used exactly once with their reverse used exactly once:
// 0 when the triangles close up and are oriented consistently.
inline std::size_t unpaired(const Directed& directed) {
  std::size_t bad = 0;
  for (const auto& [e, n] : directed) {
    const auto it = directed.find({e.second, e.first});
    if (n != 1 || it == directed.end() || it->second != 1) ++bad;
  }
  return bad;
}

// How many directed triangle edges of the faces around a region are not used exactly
// once each way: 0 when the region's boundary is closed, consistently oriented and its
// faces meet edge to edge. A face's triangles point to its front region.
inline std::size_t unmatched_edges(const brep::Model& model, const Boundary& b, std::uint32_t region = 1) {
  Directed directed;
  for (std::size_t f = 0; f < b.face_tris.size(); ++f) {
    const brep::Face& face = model.brep.faces[f];
    if (face.region_front == face.region_back || (face.region_front != region && face.region_back != region)) continue;
    for (const auto& t : b.face_tris[f]) add_edges(directed, t, face.region_back != region);
  }
  return unpaired(directed);
}

// The same over every face's triangles as they stand: for a boundary around one region
// whose faces all point the same way.
inline std::size_t unmatched_edges(const Boundary& b) {
  Directed directed;
  for (const auto& tris : b.face_tris) {
    for (const auto& t : tris) add_edges(directed, t, false);
  }
  return unpaired(directed);
}

// The distinct positions of the corners of a face's triangles, sorted.
inline std::vector<std::array<double, 3>> corner_points(const Boundary& b, std::size_t face) {
  std::vector<std::array<double, 3>> out;
  for (const auto& t : b.face_tris[face]) {
    for (const auto v : t) out.push_back(b.points[v]);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Every point of `a` moved by `shift` lies within tol of a point of `b` and the counts agree.
inline void expect_same_points_moved(const std::vector<std::array<double, 3>>& a,
                                     const std::vector<std::array<double, 3>>& b, const std::array<double, 3>& shift,
                                     double tol, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (const auto& p : a) {
    double best = std::numeric_limits<double>::infinity();
    for (const auto& q : b) best = std::fmin(best, geom::vec::norm(geom::vec::sub(geom::vec::add(p, shift), q)));
    EXPECT_LE(best, tol) << what << " at " << p[0] << " " << p[1] << " " << p[2];
  }
}

}  // namespace tolvex::tet::surface::testing
