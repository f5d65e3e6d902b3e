#include "csg/cell_grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/cast.hpp"
#include "platform/parallel.hpp"
#include "platform/predicates.hpp"

namespace tolvex::csg {

namespace {

constexpr double kSmallestNormal = 2.2250738585072014e-308;

Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

std::size_t grid_cell(double v, double origin, double size, std::size_t k) {
  const std::int64_t i = tolvex::saturating_cast<std::int64_t>(std::floor((v - origin) / size));
  if (i < 0) return 0;
  return std::min(static_cast<std::size_t>(i), k - 1);
}

// Whether the projections of points p[0 .. n) on the axis a certainly miss those of the
// box of half sides h around the origin; NaN never separates.
bool separates(const Vec3& a, const Vec3* p, int n, const Vec3& h) {
  double lo = dot(a, p[0]), hi = lo;
  for (int i = 1; i < n; ++i) {
    const double x = dot(a, p[i]);
    lo = std::fmin(lo, x);
    hi = std::fmax(hi, x);
  }
  const double r = h[0] * std::fabs(a[0]) + h[1] * std::fabs(a[1]) + h[2] * std::fabs(a[2]);
  return lo > r || hi < -r;
}

// Whether t certainly has area: one of its projections along the axes has.
bool has_area(const Tri& t) {
  for (int k = 0; k < 3; ++k) {
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    const double a[2] = {t.a[i], t.a[j]}, b[2] = {t.b[i], t.b[j]}, c[2] = {t.c[i], t.c[j]};
    const double o = tolvex::orient2d(a, b, c);
    if (o > 0.0 || o < 0.0) return true;
  }
  return false;
}

}  // namespace

namespace detail {

bool misses_box(const Vec3* p, int n, const Vec3& h) {
  for (int d = 0; d < 3; ++d) {
    Vec3 e{0.0, 0.0, 0.0};
    e[static_cast<std::size_t>(d)] = 1.0;
    if (separates(e, p, n, h)) return true;
  }
  const int edges = n == 3 ? 3 : 1;
  for (int k = 0; k < edges; ++k) {
    const Vec3 f = minus(p[(k + 1) % n], p[k]);
    for (int d = 0; d < 3; ++d) {
      Vec3 e{0.0, 0.0, 0.0};
      e[static_cast<std::size_t>(d)] = 1.0;
      if (separates(cross(f, e), p, n, h)) return true;
    }
  }
  return n == 3 && separates(cross(minus(p[1], p[0]), minus(p[2], p[0])), p, n, h);
}

}  // namespace detail

LookupMarks& LookupMarks::start(std::size_t n) {
  thread_local LookupMarks marks;
  if (marks.marks_.size() < n) marks.marks_.resize(n, 0);
  // Each look-up has a number of its own; when the numbers run out, the marks are wiped.
  if (++marks.lookup_ == 0) {
    std::fill(marks.marks_.begin(), marks.marks_.end(), 0);
    marks.lookup_ = 1;
  }
  return marks;
}

CellGrid::CellGrid(std::span<const Tri> tris, std::span<const Box6> boxes, bool by_triangle) {
  const std::size_t n = tris.size();
  if (n == 0) return;
  constexpr double kBig = std::numeric_limits<double>::max();
  Box6 all{kBig, kBig, kBig, -kBig, -kBig, -kBig};
  for (const Box6& b : boxes) {
    for (int d = 0; d < 3; ++d) {
      all[d] = std::fmin(all[d], b[d]);
      all[d + 3] = std::fmax(all[d + 3], b[d + 3]);
    }
  }
  Vec3 extent{};
  double volume = 1.0, longest = 0.0;
  for (int d = 0; d < 3; ++d) {
    extent[d] = std::fmax(all[d + 3] - all[d], 0.0);
    volume *= std::fmax(extent[d], kSmallestNormal);
    longest = std::fmax(longest, extent[d]);
  }
  // About two cells a triangle over the whole box, at most 1024 along an axis. A flat
  // box (a sheet in one plane) has no volume to share out: its cells start at a 1024th
  // of its longest side, and grow from there as a solid's do.
  double side = std::fmax(std::cbrt(volume / (2.0 * static_cast<double>(n))), longest / 1024.0);
  const auto count = [&](double s) {
    std::size_t total = 1;
    for (int d = 0; d < 3; ++d) {
      const double k = std::isfinite(s) && s > 0.0 ? std::ceil(extent[d] / s) : 1.0;
      dims_[d] = static_cast<std::size_t>(std::clamp(std::isfinite(k) ? k : 1.0, 1.0, 1024.0));
      total *= dims_[d];
    }
    return total;
  };
  for (int round = 0; round < 200 && count(side) > 4 * n + 64; ++round) side *= 1.25;
  for (int d = 0; d < 3; ++d) {
    origin_[d] = all[d];
    size_[d] = std::fmax(extent[d] / static_cast<double>(dims_[d]), kSmallestNormal);
  }
  const std::size_t cells = dims_[0] * dims_[1] * dims_[2];
  // The cells of each block of triangles, found on the pool, then counted and filed in
  // triangle order.
  constexpr std::size_t kBlock = 4096;
  const auto filed = tolvex::parallel_map((n + kBlock - 1) / kBlock, [&](std::size_t block) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;  // (cell, triangle)
    for (std::size_t i = block * kBlock; i < std::min(n, (block + 1) * kBlock); ++i) {
      std::array<std::size_t, 3> first{}, last{};
      const Box6& b = boxes[i];
      cell_range({b[0], b[1], b[2]}, {b[3], b[4], b[5]}, first, last);
      const Tri& t = tris[i];
      const bool whole =
          (last[0] - first[0] + 1) * (last[1] - first[1] + 1) * (last[2] - first[2] + 1) <= 2 || !has_area(t);
      // The triangle's plane and the nine directions across an edge of it and an axis,
      // with its extent along each, relative to the grid's origin.
      std::array<Vec3, 10> axes{};
      std::array<double, 10> low{}, high{};
      if (!whole) {
        const Vec3 p[3] = {minus(t.a, origin_), minus(t.b, origin_), minus(t.c, origin_)};
        axes[0] = cross(minus(p[1], p[0]), minus(p[2], p[0]));
        for (int k = 0; k < 3; ++k) {
          const Vec3 f = minus(p[(k + 1) % 3], p[k]);
          for (int d = 0; d < 3; ++d) {
            Vec3 e{0.0, 0.0, 0.0};
            e[static_cast<std::size_t>(d)] = 1.0;
            axes[static_cast<std::size_t>(1 + 3 * k + d)] = cross(f, e);
          }
        }
        for (std::size_t j = 0; j < axes.size(); ++j) {
          const double x = dot(axes[j], p[0]), y = dot(axes[j], p[1]), z = dot(axes[j], p[2]);
          low[j] = std::fmin(x, std::fmin(y, z));
          high[j] = std::fmax(x, std::fmax(y, z));
        }
      }
      for (std::size_t x = first[0]; x <= last[0]; ++x)
        for (std::size_t y = first[1]; y <= last[1]; ++y)
          for (std::size_t z = first[2]; z <= last[2]; ++z) {
            if (!whole) {
              Vec3 centre, half;
              cell_box(x, y, z, centre, half);
              centre = minus(centre, origin_);
              bool apart = false;
              for (std::size_t j = 0; j < axes.size() && !apart; ++j) {
                const Vec3& ax = axes[j];
                const double c = dot(ax, centre);
                const double r = half[0] * std::fabs(ax[0]) + half[1] * std::fabs(ax[1]) + half[2] * std::fabs(ax[2]);
                apart = low[j] - c > r || high[j] - c < -r;
              }
              if (apart) continue;
            }
            out.push_back({static_cast<std::uint32_t>(x + dims_[0] * (y + dims_[1] * z)), static_cast<std::uint32_t>(i)});
          }
    }
    return out;
  });
  start_.assign(cells + 1, 0);
  for (const auto& part : filed)
    for (const auto& [c, i] : part) ++start_[c + 1];
  for (std::size_t c = 0; c < cells; ++c) start_[c + 1] += start_[c];
  items_.resize(start_.back());
  std::vector<std::size_t> next(start_.begin(), start_.end() - 1);
  for (const auto& part : filed)
    for (const auto& [c, i] : part) items_[next[c]++] = i;
  if (!by_triangle) return;
  // The blocks list each triangle's cells together, in triangle order.
  tri_start_.assign(n + 1, 0);
  tri_cells_.reserve(items_.size());
  for (const auto& part : filed)
    for (const auto& [c, i] : part) {
      ++tri_start_[i + 1];
      tri_cells_.push_back(c);
    }
  for (std::size_t t = 0; t < n; ++t) tri_start_[t + 1] += tri_start_[t];
}

void CellGrid::cell_range(const Vec3& lo, const Vec3& hi, std::array<std::size_t, 3>& first,
                          std::array<std::size_t, 3>& last) const {
  for (int d = 0; d < 3; ++d) {
    first[d] = grid_cell(lo[d], origin_[d], size_[d], dims_[d]);
    last[d] = std::max(first[d], grid_cell(hi[d], origin_[d], size_[d], dims_[d]));
  }
}

void CellGrid::cell_box(std::size_t x, std::size_t y, std::size_t z, Vec3& centre, Vec3& half) const {
  const std::size_t at[3] = {x, y, z};
  for (int d = 0; d < 3; ++d) {
    // Widened past the rounding of the cell indices and of the test itself.
    centre[d] = origin_[d] + size_[d] * (static_cast<double>(at[d]) + 0.5);
    half[d] = size_[d] * 0.501 + 1e-12 * (std::fabs(origin_[d]) + size_[d] * static_cast<double>(dims_[d]));
  }
}

}  // namespace tolvex::csg
