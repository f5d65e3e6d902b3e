#include "tet/mesh.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>

#include "geom/vec.hpp"
#include "platform/checked.hpp"
#include "tet/measures.hpp"

namespace tolvex::tet {

namespace {

using Edge = std::array<std::uint64_t, 2>;

Edge ascending(std::uint64_t a, std::uint64_t b) { return a < b ? Edge{a, b} : Edge{b, a}; }

// What tells two faces meeting at an edge apart when their surfaces agree: the model face
// on flat surfaces only (a curved surface spans its model faces smoothly), the tag and the
// unordered region pair.
struct FaceKey {
  std::optional<std::uint32_t> model_face;
  std::uint32_t tag;
  std::array<std::uint32_t, 2> regions;
  friend bool operator==(const FaceKey&, const FaceKey&) = default;
};

FaceKey key_of(const SurfaceFace& f, const std::vector<geom::SurfaceKind>& surfaces) {
  // A face may name no surface kind at all (a mesh read back from a file carries none);
  // it is then treated as lying on a curved surface.
  const bool flat = f.surface < surfaces.size() && surfaces[f.surface].is_flat();
  return FaceKey{flat ? std::optional<std::uint32_t>(f.face) : std::nullopt, f.tag,
                 {std::min(f.regions[0], f.regions[1]), std::max(f.regions[0], f.regions[1])}};
}

}  // namespace

std::vector<std::array<std::uint64_t, 2>> TetMesh::feature_edges() const {
  // Every edge use as (edge, face, position); sorting groups the uses of one edge with the
  // first use in face-list order at the front, which is the one the others compare with.
  struct Use {
    Edge edge;
    std::uint64_t order;
  };
  std::vector<Use> uses;
  uses.reserve(faces.size() * 3);
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const auto& t = faces[i].tri;
    for (int k = 0; k < 3; ++k) uses.push_back({ascending(t[k], t[(k + 1) % 3]), i * 3 + k});
  }
  std::sort(uses.begin(), uses.end(),
            [](const Use& a, const Use& b) { return std::tie(a.edge, a.order) < std::tie(b.edge, b.order); });

  std::vector<Edge> out;
  std::vector<Edge> all;  // every face edge once, ascending
  for (std::size_t g = 0; g < uses.size();) {
    std::size_t end = g + 1;
    while (end < uses.size() && uses[end].edge == uses[g].edge) ++end;
    const SurfaceFace& first = faces[uses[g].order / 3];
    const FaceKey first_key = key_of(first, surfaces);
    bool flagged = false;
    for (std::size_t u = g + 1; u < end && !flagged; ++u) {
      const SurfaceFace& f = faces[uses[u].order / 3];
      flagged = f.surface != first.surface || !(key_of(f, surfaces) == first_key);
    }
    all.push_back(uses[g].edge);
    if (flagged || end - g != 2) out.push_back(uses[g].edge);
    g = end;
  }
  for (const EdgeSegment& s : edge_segments) {
    const Edge e = ascending(s.a, s.b);
    if (std::binary_search(all.begin(), all.end(), e)) out.push_back(e);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<double> SurfaceMesh::tri_local_h() const {
  using geom::vec::norm;
  using geom::vec::sub;
  std::vector<double> h;
  h.reserve(faces.size());
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const auto& t = faces[i].tri;
    const Point& a = checked(points, t[0]);
    const Point& b = checked(points, t[1]);
    const Point& c = checked(points, t[2]);
    h.push_back((norm(sub(a, c)) + (norm(sub(a, b)) + norm(sub(b, c)))) / 3.0);
  }
  return h;
}

std::expected<SurfaceMesh::SizePoints, Error> SurfaceMesh::dorfler_size_points(std::span<const double> eta,
                                                                               double theta, double factor,
                                                                               double h_min) const {
  auto marked = dorfler_mark(eta, theta);
  if (!marked) return std::unexpected(std::move(marked.error()));
  const std::vector<double> h = tri_local_h();
  SizePoints out;
  out.marked = std::move(*marked);
  out.centroids.reserve(out.marked.size());
  out.sizes.reserve(out.marked.size());
  for (const std::uint32_t t : out.marked) {
    const auto& tri = checked(faces, t).tri;
    const Point& a = points[tri[0]];
    const Point& b = points[tri[1]];
    const Point& c = points[tri[2]];
    out.centroids.push_back({(a[0] + b[0] + c[0]) / 3.0, (a[1] + b[1] + c[1]) / 3.0, (a[2] + b[2] + c[2]) / 3.0});
    double size = h[t] / factor;
    if (h_min > 0.0) size = std::fmax(size, h_min);
    out.sizes.push_back(size);
  }
  return out;
}

}  // namespace tolvex::tet
