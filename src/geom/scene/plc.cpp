#include "geom/scene/plc.hpp"

#include <cmath>
#include <limits>
#include <map>

#include "geom/scene/assemble_internal.hpp"
#include "geom/vec.hpp"

namespace tolvex::geom {

std::vector<RegionVolume> TaggedPlc::region_volumes() const {
  // Volumes are summed as tetrahedra towards the box centre rather than the origin, so
  // that a model far from the origin does not lose its volume to cancellation.
  constexpr double kBig = std::numeric_limits<double>::infinity();
  Vec3 lo{kBig, kBig, kBig};
  Vec3 hi{-kBig, -kBig, -kBig};
  for (const Vec3& v : vertices) vec::grow(lo, hi, v);
  const Vec3 o{(lo[0] + hi[0]) * 0.5, (lo[1] + hi[1]) * 0.5, (lo[2] + hi[2]) * 0.5};

  std::map<RegionTag, std::pair<double, double>> acc;  // region -> (volume, area)
  const std::size_t n = std::min(triangles.size(), regions.size());
  for (std::size_t k = 0; k < n; ++k) {
    const auto [r0, r1] = regions[k];
    if (r0 == r1) continue;
    const auto& t = triangles[k];
    const Vec3& va = detail::checked(vertices, t[0]);
    const Vec3& vb = detail::checked(vertices, t[1]);
    const Vec3& vc = detail::checked(vertices, t[2]);
    const Vec3 p{va[0] - o[0], va[1] - o[1], va[2] - o[2]};
    const Vec3 q{vb[0] - o[0], vb[1] - o[1], vb[2] - o[2]};
    const Vec3 r{vc[0] - o[0], vc[1] - o[1], vc[2] - o[2]};
    const Vec3 nrm{(q[1] - p[1]) * (r[2] - p[2]) - (q[2] - p[2]) * (r[1] - p[1]),
                   (q[2] - p[2]) * (r[0] - p[0]) - (q[0] - p[0]) * (r[2] - p[2]),
                   (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0])};
    const double area = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]) * 0.5;
    const double v = (p[0] * nrm[0] + p[1] * nrm[1] + p[2] * nrm[2]) / 6.0;
    // The normal points out of the region behind the triangle (side 1), into side 0's.
    if (r1 != 0) {
      auto& e = acc[r1];
      e.first += v;
      e.second += area;
    }
    if (r0 != 0) {
      auto& e = acc[r0];
      e.first -= v;
      e.second += area;
    }
  }
  std::vector<RegionVolume> out;
  for (const auto& [region, va] : acc) out.push_back({region, va.first, va.second});
  return out;
}

std::vector<std::pair<RegionTag, double>> TaggedPlc::region_thickness() const {
  std::vector<std::pair<RegionTag, double>> out;
  for (const auto& [region, volume, area] : region_volumes()) {
    if (volume > 0.0 && area > 0.0) out.emplace_back(region, 2.0 * volume / area);
  }
  return out;
}

}  // namespace tolvex::geom
