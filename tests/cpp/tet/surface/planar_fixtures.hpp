#pragma once
// Small planar domains for the planar mesher's tests: polygons sampled along their edges
// to a size, as the face meshers draw faces in their charts.

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "geom/cdt2.hpp"
#include "tet/surface/level_grid.hpp"

namespace tolvex::tet::surface::fixtures {

using geom::P2;
using Seg = std::pair<std::size_t, std::size_t>;

struct Picture {
  std::vector<P2> points;
  std::vector<Seg> segments;  // sorted
  std::vector<std::vector<P2>> loops;
  double area = 0;  // of the sampled domain: outer loop minus holes
};

inline double shoelace(const std::vector<P2>& loop) {
  double a = 0;
  for (std::size_t i = 0; i < loop.size(); ++i) {
    const P2& p = loop[i];
    const P2& q = loop[(i + 1) % loop.size()];
    a += p[0] * q[1] - q[0] * p[1];
  }
  return a / 2;
}

// Points along a polyline (closed when `closed`) at equal steps of the integral of
// 1 / size, as an edge sampler spaces its samples; the first point is the polyline's
// first, the last (of an open one) its last.
inline std::vector<P2> along(const std::vector<P2>& line, bool closed, const std::function<double(const P2&)>& size) {
  std::vector<P2> fine;
  const std::size_t edges = closed ? line.size() : line.size() - 1;
  constexpr int kSteps = 64;
  for (std::size_t i = 0; i < edges; ++i) {
    const P2& a = line[i];
    const P2& b = line[(i + 1) % line.size()];
    for (int k = 0; k < kSteps; ++k) {
      const double t = static_cast<double>(k) / kSteps;
      fine.push_back({a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])});
    }
  }
  fine.push_back(closed ? line.front() : line.back());
  std::vector<double> cum(fine.size(), 0.0);
  for (std::size_t k = 0; k + 1 < fine.size(); ++k) {
    const P2& a = fine[k];
    const P2& b = fine[k + 1];
    cum[k + 1] = cum[k] + std::hypot(b[0] - a[0], b[1] - a[1]) / size({(a[0] + b[0]) / 2, (a[1] + b[1]) / 2});
  }
  const int parts = std::max(closed ? 3 : 1, static_cast<int>(std::lround(cum.back())));
  std::vector<P2> out{fine.front()};
  for (int k = 1, s = 0; k < parts; ++k) {
    const double want = cum.back() * k / parts;
    while (cum[s + 1] < want) ++s;
    const double t = (want - cum[s]) / (cum[s + 1] - cum[s]);
    out.push_back({fine[s][0] + t * (fine[s + 1][0] - fine[s][0]), fine[s][1] + t * (fine[s + 1][1] - fine[s][1])});
  }
  if (!closed) out.push_back(fine.back());
  return out;
}

// A closed boundary: a polygon whose corners are kept as samples, or a smooth curve
// (given as a fine polygon) sampled as one.
struct Loop {
  std::vector<P2> corners;
  bool smooth = false;
};

// The loops sampled to the size; the first is the outer loop, the others holes.
inline Picture sampled(const std::vector<Loop>& loops, const std::function<double(const P2&)>& size) {
  Picture pic;
  for (std::size_t l = 0; l < loops.size(); ++l) {
    const auto& poly = loops[l].corners;
    const std::size_t first = pic.points.size();
    std::vector<P2> loop;
    if (loops[l].smooth) {
      loop = along(poly, true, size);
    } else {
      for (std::size_t i = 0; i < poly.size(); ++i) {
        std::vector<P2> part = along({poly[i], poly[(i + 1) % poly.size()]}, false, size);
        loop.insert(loop.end(), part.begin(), part.end() - 1);
      }
    }
    for (std::size_t i = 0; i < loop.size(); ++i) {
      pic.points.push_back(loop[i]);
      const std::size_t j = first + (i + 1) % loop.size();
      pic.segments.push_back({std::min(first + i, j), std::max(first + i, j)});
    }
    pic.area += (l == 0 ? 1 : -1) * std::fabs(shoelace(loop));
    pic.loops.push_back(std::move(loop));
  }
  std::sort(pic.segments.begin(), pic.segments.end());
  return pic;
}

inline std::vector<P2> rectangle(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

inline Loop rectangle_loop(double x0, double y0, double x1, double y1) { return {rectangle(x0, y0, x1, y1), false}; }

// A circle as a smooth loop.
inline Loop circle(double cx, double cy, double r) {
  Loop out{{}, true};
  for (int k = 0; k < 512; ++k) {
    const double a = 2 * M_PI * k / 512;
    out.corners.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return out;
}

inline double min_angle_deg(const std::vector<P2>& pts, const std::vector<geom::CdtTri>& tris) {
  double worst = 180;
  for (const auto& t : tris) {
    for (int k = 0; k < 3; ++k) {
      const P2& o = pts[t[k]];
      const P2& a = pts[t[(k + 1) % 3]];
      const P2& b = pts[t[(k + 2) % 3]];
      const double c = ((a[0] - o[0]) * (b[0] - o[0]) + (a[1] - o[1]) * (b[1] - o[1])) /
                       (std::hypot(a[0] - o[0], a[1] - o[1]) * std::hypot(b[0] - o[0], b[1] - o[1]));
      worst = std::min(worst, std::acos(std::clamp(c, -1.0, 1.0)) * 180 / M_PI);
    }
  }
  return worst;
}

inline double signed_area(const P2& a, const P2& b, const P2& c) {
  return ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2;
}

inline double segment_distance(const P2& c, const P2& a, const P2& b) {
  const double ex = b[0] - a[0], ey = b[1] - a[1];
  const double t = std::clamp(((c[0] - a[0]) * ex + (c[1] - a[1]) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
  return std::hypot(c[0] - a[0] - t * ex, c[1] - a[1] - t * ey);
}

}  // namespace tolvex::tet::surface::fixtures
