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

// One end of a model edge: the edge and whether the end is its start.
struct End {
  std::size_t edge = 0;
  bool at_start = true;
};

// The arc length, counted from the end `at_start` picks, at which the polyline first
// reaches the distance rho from its point at that end; none when it never does.
std::optional<double> arc_at_distance(const curve::PolylineCurve& c, bool at_start, double rho) {
  using geom::vec::dot;
  using geom::vec::sub;
  const auto& pts = c.points();
  const auto& lengths = c.lengths();
  const std::size_t n = pts.size();
  const curve::V3& v = at_start ? pts.front() : pts.back();
  for (std::size_t j = 1; j < n; ++j) {
    const std::size_t i0 = at_start ? j - 1 : n - j;
    const std::size_t i1 = at_start ? j : n - 1 - j;
    const curve::V3 p = sub(pts[i1], v);
    if (dot(p, p) < rho * rho) continue;
    // |q + lambda d| = rho on the segment from the last point inside (q, c0 <= 0).
    const curve::V3 q = sub(pts[i0], v);
    const curve::V3 d = sub(pts[i1], pts[i0]);
    const double a = dot(d, d);
    const double b = dot(q, d);
    const double c0 = dot(q, q) - rho * rho;
    const double lambda = std::clamp((-b + std::sqrt(std::fmax(b * b - a * c0, 0.0))) / a, 0.0, 1.0);
    const double before = at_start ? lengths[i0] : c.length() - lengths[i0];
    return before + lambda * std::sqrt(a);
  }
  return std::nullopt;
}

// The samples of an edge end as arc lengths from that end, ascending.
std::vector<double> from_end(const std::vector<double>& samples, double length, bool at_start) {
  std::vector<double> out(samples);
  if (!at_start) {
    for (double& s : out) s = length - s;
    std::reverse(out.begin(), out.end());
  }
  return out;
}

// Matches the follower of the two ends at one vertex to its leader (see
// match_tangent_edges); true when it changed the follower's samples.
bool match_pair(std::span<const std::optional<curve::PolylineCurve>> curves, std::vector<std::vector<double>>& samples,
                End one, End two) {
  // Ends that part by at most this angle (about two degrees) up to the leader's first sample
  // leave their vertex tangent or nearly so, as the rims of a lens do.
  constexpr double kTangent = 0.035;
  // A point of the one edge nearer than half a segment to the other's segment may lie in
  // its diametral sphere.
  constexpr double kClose = 0.5;
  const curve::PolylineCurve& c1 = *curves[one.edge];
  const curve::PolylineCurve& c2 = *curves[two.edge];
  const std::vector<double> s1 = from_end(samples[one.edge], c1.length(), one.at_start);
  const std::vector<double> s2 = from_end(samples[two.edge], c2.length(), two.at_start);
  if (s1.empty() && s2.empty()) return false;
  // The end with the sample nearer the vertex leads: its spacing is the finer one there.
  const bool first_leads = s2.empty() || (!s1.empty() && s1.front() <= s2.front());
  const End lead = first_leads ? one : two;
  const End follow = first_leads ? two : one;
  const curve::PolylineCurve& cl = first_leads ? c1 : c2;
  const curve::PolylineCurve& cf = first_leads ? c2 : c1;
  const std::vector<double>& sl = first_leads ? s1 : s2;
  const std::vector<double>& sf = first_leads ? s2 : s1;
  const double ll = cl.length();
  const double lf = cf.length();
  auto at = [](const curve::PolylineCurve& c, bool at_start, double t) {
    return c.point_at(at_start ? t : c.length() - t);
  };
  const curve::V3 v = at(cl, lead.at_start, 0.0);
  std::vector<double> matched;
  double last_rho = 0.0;
  for (std::size_t k = 0; k < sl.size(); ++k) {
    const curve::V3 a = at(cl, lead.at_start, sl[k]);
    const double rho = geom::vec::norm(geom::vec::sub(a, v));
    if (!(rho > last_rho)) break;
    const auto t = arc_at_distance(cf, follow.at_start, rho);
    if (!t || !(*t < lf)) break;
    const double d = geom::vec::norm(geom::vec::sub(a, at(cf, follow.at_start, *t)));
    if (k == 0 && !(d <= kTangent * rho)) break;
    const double before = sl[k] - (k == 0 ? 0.0 : sl[k - 1]);
    const double after = (k + 1 < sl.size() ? sl[k + 1] : ll) - sl[k];
    if (!(d <= kClose * std::fmin(before, after))) break;
    matched.push_back(*t);
    last_rho = rho;
  }
  if (matched.empty()) return false;
  // The follower's own samples resume half its last matched segment further on.
  const double previous = matched.size() > 1 ? matched[matched.size() - 2] : 0.0;
  const double resume = matched.back() + 0.5 * (matched.back() - previous);
  for (const double t : sf) {
    if (t > resume) matched.push_back(t);
  }
  std::vector<double>& out = samples[follow.edge];
  out.clear();
  for (const double t : matched) out.push_back(follow.at_start ? t : lf - t);
  return true;
}

}  // namespace

// Two edges that leave a vertex tangent to each other, as the bounds of a lens face do at
// its tip, run so close that a point of the one lies in the diametral sphere of the other's
// segment whenever their samples interleave: the region check then misses that segment,
// and each split it asks for interleaves anew, crowding ever shorter segments into the tip
// (the trouble of small input angles in Delaunay refinement). Samples at equal distances
// from the vertex lie in no such sphere (Shewchuk's concentric shells, 2002), so the
// follower takes the leader's distances as far as the two run closer than half a segment.
void match_tangent_edges(const brep::Brep& brep, std::span<const std::optional<curve::PolylineCurve>> curves,
                         std::vector<std::vector<double>>& samples, double tol) {
  std::vector<std::vector<End>> ends(brep.vertices.size());
  for (std::size_t e = 0; e < brep.edges.size(); ++e) {
    const brep::Edge& edge = brep.edges[e];
    if (!checked(curves, e) || edge.start == edge.end) continue;
    checked(ends, edge.start).push_back({e, true});
    checked(ends, edge.end).push_back({e, false});
  }
  // Edges that join the same two vertices keep their own samples: matched from either end,
  // each end would move what the other placed.
  const auto twins = [&](std::size_t a, std::size_t b) {
    const brep::Edge& x = brep.edges[a];
    const brep::Edge& y = brep.edges[b];
    return std::min(x.start, x.end) == std::min(y.start, y.end) && std::max(x.start, x.end) == std::max(y.start, y.end);
  };
  std::vector<bool> changed(brep.edges.size(), false);
  for (const std::vector<End>& at : ends) {
    for (std::size_t i = 0; i < at.size(); ++i) {
      for (std::size_t j = i + 1; j < at.size(); ++j) {
        if (twins(at[i].edge, at[j].edge)) continue;
        if (match_pair(curves, samples, at[i], at[j])) {
          changed[at[i].edge] = true;
          changed[at[j].edge] = true;
        }
      }
    }
  }
  for (std::size_t e = 0; e < changed.size(); ++e) {
    if (changed[e]) clean_samples(samples[e], curves[e]->length(), tol);
  }
}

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
