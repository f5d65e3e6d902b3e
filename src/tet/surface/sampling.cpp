#include "tet/surface/sampling.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "brep/brep.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/checked.hpp"
#include "platform/error.hpp"
#include "tet/params.hpp"
#include "tet/sizing/tree.hpp"

namespace tolvex::tet::surface {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t lo = std::min(a, b);
  const std::uint32_t hi = std::max(a, b);
  return std::uint64_t{lo} << 32 | hi;
}

// The angle between two consecutive polyline steps; 0 when either has no length.
double turn(const curve::V3& u, const curve::V3& v) {
  const double nu = geom::vec::norm(u);
  const double nv = geom::vec::norm(v);
  if (!(nu > 0.0) || !(nv > 0.0)) return 0.0;
  return std::acos(std::clamp(geom::vec::dot(u, v) / (nu * nv), -1.0, 1.0));
}

}  // namespace

void clean_samples(std::vector<double>& samples, double length, double tol) {
  std::sort(samples.begin(), samples.end(), total_less);
  double prev = 0.0;
  std::size_t kept = 0;
  for (const double v : samples) {
    if (v - prev > tol && length - v > tol) {
      samples[kept++] = v;
      prev = v;
    }
  }
  samples.resize(kept);
}

PairCounts edge_pair_counts(const brep::Brep& brep) {
  PairCounts counts;
  for (const brep::Edge& e : brep.edges) ++counts[pair_key(e.start, e.end)];
  return counts;
}

std::vector<double> EdgeSampler::sample_edge(std::size_t edge) const {
  const std::optional<curve::PolylineCurve>& c = checked(curves, edge);
  if (!c) return {};
  const brep::Edge& model_edge = checked(brep.edges, edge);
  const auto id = static_cast<std::uint32_t>(edge);
  const double length = c->length();

  const double h_max =
      std::fmin(std::fmin(lookup(params.maxh_edges, id).value_or(kInf), params.global_size()), params.maxh_edge);
  const double t = lookup(params.tol_edges, id).value_or(params.tol_edge);
  const auto size = [&](const curve::V3& p) { return std::fmin(tree.floored_size_at(p), h_max); };

  double hmin = kInf;
  for (int k = 0; k <= 32; ++k) hmin = std::fmin(hmin, size(c->point_at(length * k / 32.0)));

  std::vector<double> out;
  if (length > 0.0 && hmin > 0.0) {
    const double f = std::sqrt(8.0 * std::fmax(t, 1e-12));
    const double fine = 4.0 * std::ceil(length / std::fmax(f * hmin, 0.05 * hmin));
    // 64 to 8192 steps: at most 8193 size, radius and point evaluations per edge.
    const std::size_t n = saturating_cast<std::size_t>(std::fmin(std::fmax(fine, 64.0), 8192.0));
    const double step = length / static_cast<double>(n);

    std::vector<double> h(n + 1);
    std::vector<curve::V3> pts(n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
      const double s = static_cast<double>(i) * step;
      pts[i] = c->point_at(s);
      // The floor bounds only the edge's own bend: the field's size is the one the faces
      // along the edge are meshed at, and an edge sampled coarser than its faces has their
      // points crowd against its long segments, which no tetrahedralization then keeps.
      double hi = size(pts[i]);
      const double r = c->radius_at(s);
      if (std::isfinite(r)) hi = std::fmin(hi, std::fmax(f * r, h_floor));
      h[i] = std::fmax(hi, 1e-12 * extent);
    }

    // Grading (sizes grow by at most the factor q per own length along the edge), forward
    // and then backward, each pass reading the neighbour it has already lowered.
    const double q = 1.0 + std::fmax(grading, 1e-6);
    for (std::size_t i = 1; i <= n; ++i) h[i] = std::fmin(h[i], h[i - 1] * std::pow(q, step / h[i - 1]));
    for (std::size_t i = n; i-- > 0;) h[i] = std::fmin(h[i], h[i + 1] * std::pow(q, step / h[i + 1]));

    // The element count up to each fine point, by the trapezoid rule on 1 / h.
    std::vector<double> integral(n + 1, 0.0);
    for (std::size_t i = 1; i <= n; ++i) integral[i] = integral[i - 1] + step * (1.0 / h[i - 1] + 1.0 / h[i]) / 2.0;
    double turning = 0.0;
    for (std::size_t i = 1; i < n; ++i) {
      turning += turn(geom::vec::sub(pts[i], pts[i - 1]), geom::vec::sub(pts[i + 1], pts[i]));
    }
    const double total = integral[n];
    // No segment may turn by more than 120 degrees.
    const double by_turning = std::ceil(turning / (2.0 * std::numbers::pi / 3.0) - 1e-9);
    const std::size_t m =
        std::max(saturating_cast<std::size_t>(std::round(total)), saturating_cast<std::size_t>(by_turning));

    std::size_t j = 1;
    for (std::size_t k = 1; k < m; ++k) {
      const double tau = total * static_cast<double>(k) / static_cast<double>(m);
      while (j <= n && integral[j] < tau) ++j;
      const std::size_t hi = std::min(j, n);
      const std::size_t lo = hi - 1;
      const double w = std::fmin(std::fmax((tau - integral[lo]) / std::fmax(integral[hi] - integral[lo], 1e-30), 0.0), 1.0);
      const double s = (static_cast<double>(lo) + w) * step;
      if (s > 0.0 && s < length) out.push_back(s);
    }
  }

  if (model_edge.start == model_edge.end) {
    if (out.size() < 2) out = {length / 3.0, 2.0 * length / 3.0};
  } else {
    const auto it = pairs.find(pair_key(model_edge.start, model_edge.end));
    if (it == pairs.end()) throw InternalError("no entry found for key");
    if (it->second > 1 && out.empty()) out = {length / 2.0};
  }
  return out;
}

}  // namespace tolvex::tet::surface
