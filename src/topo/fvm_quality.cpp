// Cell centres and volumes of a finite-volume mesh, and the per-face figures a
// finite-volume solver checks before it runs: non-orthogonality, skewness, and how far a
// cell is from closed.

#include <algorithm>
#include <cmath>
#include <limits>

#include "geom/vec.hpp"
#include "platform/fmt.hpp"
#include "topo/foam.hpp"

namespace tolvex::topo {

namespace vec = geom::vec;

namespace {

void check_cells(const PolyMesh& mesh) {
  const std::size_t nf = mesh.faces.size();
  if (mesh.owner.size() != nf || mesh.neighbour.size() != nf) {
    throw_internal(format("index out of range: {} faces, {} owners, {} neighbours", nf, mesh.owner.size(),
                          mesh.neighbour.size()));
  }
  const std::size_t nc = mesh.n_cells();
  for (std::size_t f = 0; f < nf; ++f) {
    if (mesh.owner[f] >= nc || (mesh.neighbour[f] != kNone && mesh.neighbour[f] >= nc)) {
      throw_internal(format("index out of range: face {} between cells {} and {} of {}", f, mesh.owner[f],
                            mesh.neighbour[f], nc));
    }
  }
}

std::vector<FaceGeometry> face_geometries(const PolyMesh& mesh) {
  std::vector<FaceGeometry> g;
  g.reserve(mesh.faces.size());
  for (const auto& ring : mesh.faces) g.push_back(face_geometry(mesh.points, ring));
  return g;
}

// The smallest positive normal double: the floor of every denominator that may vanish.
constexpr double kTiny = std::numeric_limits<double>::min();

constexpr double kDegrees = 57.29577951308232;

// Centres and volumes over the face geometries already measured.
std::pair<std::vector<Point>, std::vector<double>> cells_of(const PolyMesh& mesh, const std::vector<FaceGeometry>& g) {
  const auto& faces = mesh.faces;
  const auto& owner = mesh.owner;
  const auto& neighbour = mesh.neighbour;
  const std::size_t nc = mesh.n_cells();

  // An estimated centre inside each cell, as the apex of the pyramids on its faces.
  std::vector<Point> estimate(nc, Point{0.0, 0.0, 0.0});
  std::vector<std::uint32_t> count(nc, 0);
  for (std::size_t f = 0; f < faces.size(); ++f) {
    for (const std::uint32_t c : {owner[f], neighbour[f]}) {
      if (c == kNone) continue;
      estimate[c] = vec::add(estimate[c], g[f].centre);
      ++count[c];
    }
  }
  for (std::size_t c = 0; c < nc; ++c) estimate[c] = vec::scale(estimate[c], 1.0 / std::max(count[c], 1u));

  std::vector<double> volume(nc, 0.0);
  std::vector<Point> weighted(nc, Point{0.0, 0.0, 0.0});
  for (std::size_t f = 0; f < faces.size(); ++f) {
    for (int side = 0; side < 2; ++side) {
      const std::uint32_t c = side == 0 ? owner[f] : neighbour[f];
      if (c == kNone) continue;
      const Point& e = estimate[c];
      // The face points out of its owner and into its neighbour.
      const double v = vec::dot(g[f].area, vec::sub(g[f].centre, e)) / (side == 0 ? 3.0 : -3.0);
      volume[c] += v;
      // A pyramid's centroid lies a quarter of the way from its base's centre to its apex.
      weighted[c] = vec::add(weighted[c], vec::scale(vec::add(vec::scale(g[f].centre, 0.75), vec::scale(e, 0.25)), v));
    }
  }
  std::vector<Point> centre(nc);
  for (std::size_t c = 0; c < nc; ++c) {
    centre[c] = volume[c] != 0.0 ? vec::scale(weighted[c], 1.0 / volume[c]) : estimate[c];
  }
  return {std::move(centre), std::move(volume)};
}

}  // namespace

std::pair<std::vector<Point>, std::vector<double>> PolyMesh::cells() const {
  check_cells(*this);
  return cells_of(*this, face_geometries(*this));
}

FvmQuality PolyMesh::quality() const {
  check_cells(*this);
  const std::vector<FaceGeometry> g = face_geometries(*this);
  const std::vector<Point> centre = cells_of(*this, g).first;
  const std::size_t nc = n_cells();
  const std::size_t nf = faces.size();
  FvmQuality q;
  q.non_orthogonality.assign(nf, 0.0);
  q.skewness.assign(nf, 0.0);

  std::vector<Point> sum(nc, Point{0.0, 0.0, 0.0});
  std::vector<double> area(nc, 0.0);
  for (std::size_t f = 0; f < nf; ++f) {
    const double a = vec::norm(g[f].area);
    sum[owner[f]] = vec::add(sum[owner[f]], g[f].area);
    area[owner[f]] += a;
    if (neighbour[f] != kNone) {
      sum[neighbour[f]] = vec::sub(sum[neighbour[f]], g[f].area);
      area[neighbour[f]] += a;
    }
  }
  for (std::size_t c = 0; c < nc; ++c) {
    q.max_openness = std::fmax(q.max_openness, vec::norm(sum[c]) / std::max(area[c], kTiny));
  }

  double angle_sum = 0.0;
  std::size_t internal = 0;
  for (std::size_t f = 0; f < nf; ++f) {
    if (neighbour[f] == kNone) continue;
    const Point& co = centre[owner[f]];
    const Point& cn = centre[neighbour[f]];
    const Point& cf = g[f].centre;
    const Point& s = g[f].area;
    const Point d = vec::sub(cn, co);
    const double cosine = std::clamp(vec::dot(s, d) / std::max(vec::norm(s) * vec::norm(d), kTiny), -1.0, 1.0);
    const double angle = std::acos(cosine) * kDegrees;
    // Where the line between the centres crosses the face's plane, by the distances of the
    // two centres from that plane.
    const double to_n = std::abs(vec::dot(s, vec::sub(cf, cn)));
    const double w = to_n / std::max(std::abs(vec::dot(s, vec::sub(cf, co))) + to_n, kTiny);
    const Point p = vec::add(vec::scale(co, w), vec::scale(cn, 1.0 - w));
    const double skew = vec::norm(vec::sub(cf, p)) / std::max(vec::norm(d), kTiny);
    q.non_orthogonality[f] = angle;
    q.skewness[f] = skew;
    q.max_non_orthogonality = std::fmax(q.max_non_orthogonality, angle);
    q.max_skewness = std::fmax(q.max_skewness, skew);
    angle_sum += angle;
    ++internal;
    if (angle > 70.0) ++q.severely_non_orthogonal;
  }
  q.mean_non_orthogonality = angle_sum / static_cast<double>(std::max<std::size_t>(internal, 1));
  return q;
}

}  // namespace tolvex::topo
