// Drawing one face of an unrollable surface into its chart (Unroll::domain).

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <unordered_set>
#include <vector>

#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/checked.hpp"
#include "platform/predicates.hpp"
#include "tet/surface/curved_internal.hpp"
#include "tet/surface/level_grid.hpp"
#include "tet/surface/unroll.hpp"

namespace tolvex::tet::surface {

using namespace geom::vec;  // NOLINT

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kInf = std::numeric_limits<double>::infinity();

using Ids = std::vector<std::uint32_t>;

// Angle and height of one point, and whether it sits on a cone's apex.
struct Ah {
  double a = 0.0;
  double h = 0.0;
  bool apex = false;
};

// Sign of the turn a → b → c in double precision.
double turn(const P2& a, const P2& b, const P2& c) {
  return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

bool opposite(double x, double y) { return (x < 0.0 && y > 0.0) || (x > 0.0 && y < 0.0); }

double distance(const P2& a, const P2& b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

// Distance from q to the segment [a, b], the projection parameter clamped to [0, 1].
double segment_distance(const P2& q, const P2& a, const P2& b) {
  const double dx = b[0] - a[0];
  const double dy = b[1] - a[1];
  const double l2 = std::fmax(dx * dx + dy * dy, 1e-300);
  const double t = std::clamp(((q[0] - a[0]) * dx + (q[1] - a[1]) * dy) / l2, 0.0, 1.0);
  return std::hypot(q[0] - (a[0] + t * dx), q[1] - (a[1] + t * dy));
}

// A seam piece whose even samples stand more than this many times the size at one of its
// ends apart is sampled by the size along it instead. Below it the faces mesh as they
// always have (a thin conical shell whose seam runs from caps thirty times finer than its
// middle closes its boundary in rounds of splits as it is); a seam graded from a ring
// hundreds of times finer than the face does not.
constexpr double kSeamStretch = 64.0;
// The most steps a walk along a seam piece takes before it keeps the even samples.
constexpr std::size_t kSeamSteps = 1u << 16;

// The fractions along a seam piece of chart length `length` at which its m - 1 inner
// samples stand, given the size at a fraction of it. Evenly spaced at the size of its
// middle, which is what the face needs where the size varies little along it. Segments of
// a chart are never split, so a seam sampled at the size of its middle keeps a chord
// hundreds of times the size at an end where the size grows fast along it (a cone cut a
// millimetre from its apex by a ball it is sunk into, its seam graded from the ring's
// size to the face's): the face fans out from the seam's end point into needles, whose
// edges the volume cannot recover. There the samples are placed by the size along the
// piece, each about the size where it stands from the last: the walk takes steps of the
// size at their middle and counts them fractionally, and the samples divide that count
// evenly.
std::vector<double> seam_fractions(double length, std::size_t m, const std::function<double(double)>& size_at) {
  const auto even = [](std::size_t n) {
    std::vector<double> out;
    for (std::size_t j = 1; j < n; ++j) out.push_back(static_cast<double>(j) / static_cast<double>(n));
    return out;
  };
  const double spacing = length / static_cast<double>(m);
  const double ends = std::fmin(size_at(0.0), size_at(1.0));
  if (!(spacing > kSeamStretch * ends) || !(length > 0.0) || !std::isfinite(length)) return even(m);
  std::vector<double> at{0.0};
  std::vector<double> count{0.0};
  double t = 0.0;
  while (t < 1.0) {
    if (at.size() > kSeamSteps) return even(m);
    const double h = size_at(t);
    const double step = std::fmin(h, size_at(std::fmin(1.0, t + 0.5 * h / length))) / length;
    if (!(step > 0.0) || !std::isfinite(step)) return even(m);
    const double next = std::fmin(1.0, t + step);
    count.push_back(count.back() + (next - t) / step);
    at.push_back(next);
    t = next;
  }
  const std::size_t n = std::max<std::size_t>(saturating_cast<std::size_t>(std::ceil(count.back())), 1);
  std::vector<double> out;
  std::size_t k = 0;
  for (std::size_t j = 1; j < n; ++j) {
    const double c = count.back() * static_cast<double>(j) / static_cast<double>(n);
    while (k + 2 < count.size() && count[k + 1] < c) ++k;
    const double w = (c - count[k]) / std::fmax(count[k + 1] - count[k], 1e-300);
    out.push_back(at[k] + std::clamp(w, 0.0, 1.0) * (at[k + 1] - at[k]));
  }
  return out;
}

// Whether the segment from the domain's point `apex` to q meets a segment of the domain
// other than at the apex: crosses it, touches it, or runs along it from the apex.
bool meets_segments(const Domain2& d, std::size_t apex, const P2& q) {
  const P2& a = checked(d.points, apex);
  auto ahead = [&](const P2& w) { return (w[0] - a[0]) * (q[0] - a[0]) + (w[1] - a[1]) * (q[1] - a[1]) > 0.0; };
  for (const auto& [i, j] : d.segments) {
    const P2& u = checked(d.points, i);
    const P2& v = checked(d.points, j);
    if (i == apex || j == apex) {
      const P2& w = i == apex ? v : u;
      if (orient2d(a.data(), q.data(), w.data()) == 0.0 && ahead(w)) return true;
      continue;
    }
    const double su = orient2d(a.data(), q.data(), u.data());
    const double sv = orient2d(a.data(), q.data(), v.data());
    const double sa = orient2d(u.data(), v.data(), a.data());
    const double sq = orient2d(u.data(), v.data(), q.data());
    if (su == 0.0 && sv == 0.0) {
      // On one line: they meet when their extents overlap.
      const int k = std::fabs(q[0] - a[0]) >= std::fabs(q[1] - a[1]) ? 0 : 1;
      const auto [lo, hi] = std::minmax(a[k], q[k]);
      if (std::fmax(u[k], v[k]) >= lo && std::fmin(u[k], v[k]) <= hi) return true;
      continue;
    }
    if (su * sv <= 0.0 && sa * sq <= 0.0) return true;
  }
  return false;
}

// One point of a walk around a wound loop: its index in the loop and its walked angle.
struct Step {
  std::size_t index = 0;
  double angle = 0.0;
};

}  // namespace

std::optional<Domain2> Unroll::domain(std::span<const Point> points, const std::vector<Ids>& loops,
                                      const std::vector<Ids>& chains, std::span<const std::uint32_t> inner,
                                      const SizeAt& size, std::span<const std::array<Point, 3>> facets) {
  ring_radius = 0.0;
  // The face's own size, the widest side of its loop points' box: what counts as at the
  // apex, or as beside a seam's end, is small against the face. Measured from the origin
  // instead, a cone set 1e6 out took every point within a unit of its apex for the apex.
  constexpr double kBig = std::numeric_limits<double>::max();
  Point lo{kBig, kBig, kBig};
  Point hi{-kBig, -kBig, -kBig};
  for (const Ids& loop : loops) {
    for (const std::uint32_t id : loop) grow(lo, hi, checked(points, id));
  }
  double S = 1e-300;
  for (int k = 0; k < 3; ++k) S = std::fmax(S, hi[k] - lo[k]);

  // Step 1: a whole torus is cut into a rectangle; a torus face with a boundary turns
  // conformal about the mean minor angle of its boundary.
  if (const auto* t = std::get_if<Torus>(&kind)) {
    const double R = scale;
    const double r = t->minor;
    if (loops.empty()) {
      if (!(r <= R / 4.0) || !chains.empty()) return std::nullopt;
      start = 0.0;
      full_turn = true;
      Domain2 d;
      double hu = kInf;
      double hv = kInf;
      for (int k = 0; k < 32; ++k) {
        const double f = kTwoPi * k / 32.0;
        hu = std::fmin(hu, size(lift(f * R, 0.0)));
        hv = std::fmin(hv, size(lift(0.0, f * r)));
      }
      hu = std::fmax(hu, 1e-300);
      hv = std::fmax(hv, 1e-300);
      const std::size_t nu = std::max<std::size_t>(saturating_cast<std::size_t>(std::ceil(kTwoPi * (R + r) / hu)), 3);
      const std::size_t nv = std::max<std::size_t>(saturating_cast<std::size_t>(std::ceil(kTwoPi * r / hv)), 3);
      const double W = kTwoPi * R;
      const double H = kTwoPi * r;
      auto ux = [&](std::size_t k) { return kTwoPi * static_cast<double>(k) / static_cast<double>(nu) * R; };
      auto vy = [&](std::size_t j) { return kTwoPi * static_cast<double>(j) / static_cast<double>(nv) * r; };
      d.made.push_back(lift(0.0, 0.0));
      for (std::size_t k = 1; k < nu; ++k) d.made.push_back(lift(ux(k), 0.0));
      for (std::size_t j = 1; j < nv; ++j) d.made.push_back(lift(0.0, vy(j)));
      auto u_ring = [&](std::size_t k) { return Slot::made(static_cast<std::uint32_t>(k)); };
      auto v_ring = [&](std::size_t j) { return Slot::made(static_cast<std::uint32_t>(nu - 1 + j)); };
      const Slot corner = Slot::made(0);
      std::vector<SlotPoint> ring;
      ring.reserve(2 * (nu + nv));
      ring.push_back({corner, {0.0, 0.0}});
      for (std::size_t k = 1; k < nu; ++k) ring.push_back({u_ring(k), {ux(k), 0.0}});
      ring.push_back({corner, {W, 0.0}});
      for (std::size_t j = 1; j < nv; ++j) ring.push_back({v_ring(j), {W, vy(j)}});
      ring.push_back({corner, {W, H}});
      for (std::size_t k = nu - 1; k >= 1; --k) ring.push_back({u_ring(k), {ux(k), H}});
      ring.push_back({corner, {0.0, H}});
      for (std::size_t j = nv - 1; j >= 1; --j) ring.push_back({v_ring(j), {0.0, vy(j)}});
      d.add_loop(ring);
      // A vertex on the cut (where another face touches the torus at a point) would stand
      // on the rectangle's side between two of its samples, where the face is meshed past
      // it: such a face is left to the facet chart.
      const double tol = (W + H) * 1e-9;
      for (const std::uint32_t id : inner) {
        const P2 q = to_chart(checked(points, id));
        if (!(q[0] > tol && q[0] < W - tol && q[1] > tol && q[1] < H - tol)) return std::nullopt;
        d.add_point(Slot::model(id), q);
      }
      return d;
    }
    double ss = 0.0;
    double sc = 0.0;
    std::size_t count = 0;
    std::vector<std::vector<double>> minors(loops.size());
    for (std::size_t l = 0; l < loops.size(); ++l) {
      for (const std::uint32_t id : loops[l]) {
        const double v = surface->project_uv(points[id])[1];
        minors[l].push_back(v);
        ss += std::sin(v);
        sc += std::cos(v);
        ++count;
      }
    }
    std::vector<std::array<double, 3>> corners(facets.size());
    for (std::size_t f = 0; f < facets.size(); ++f) {
      for (std::size_t k = 0; k < 3; ++k) corners[f][k] = surface->project_uv(facets[f][k])[1];
    }
    double psi = count == 0 ? 0.0 : std::atan2(ss, sc);
    // The loops alone do not say which side of them the face lies on: a loop that goes
    // round neither circle of the torus bounds a patch, and it bounds just as well the
    // rest of the torus around a drilled hole. A face of holes alone reaches every minor
    // angle, far outside the band of its loops, where the chart would draw the holes
    // themselves; the facets show it, and such a face is left to the atlas.
    double spread = 0.0;
    for (const std::vector<double>& vs : minors) {
      for (const double v : vs) spread = std::fmax(spread, std::fabs(wrap_half(v - psi)));
    }
    for (const auto& vs : corners) {
      for (const double v : vs) spread = std::fmax(spread, std::fabs(wrap_half(v - psi)));
    }
    if (!(R > r)) return std::nullopt;
    if (!(spread < kPi / 2.0)) {
      // The conformal chart is one to one over the minor angles less than half a turn
      // from psi and is cut along the tube's circle opposite psi. A face that reaches a
      // quarter turn from the mean of its boundary samples (a half tube, a fillet wrapped
      // round a groove) is drawn about its own middle instead, from which samples crowding
      // on one rim can pull the mean far: the cut runs through the middle of the widest
      // range of minor angles that no loop point and no facet corner takes, and the face
      // is drawn when no loop chord and no facet side passes it on its short way round.
      std::vector<double> taken;
      for (const std::vector<double>& vs : minors) {
        for (const double v : vs) taken.push_back(wrap_turn(v));
      }
      for (const auto& vs : corners) {
        for (const double v : vs) taken.push_back(wrap_turn(v));
      }
      // A point off the surface's reach has no minor angle to place.
      if (!std::all_of(taken.begin(), taken.end(), [](double v) { return std::isfinite(v); })) return std::nullopt;
      std::sort(taken.begin(), taken.end());
      double widest = -1.0;
      double cut_at = 0.0;
      for (std::size_t i = 0; i < taken.size(); ++i) {
        const double next = i + 1 < taken.size() ? taken[i + 1] : taken.front() + kTwoPi;
        if (next - taken[i] > widest) {
          widest = next - taken[i];
          cut_at = taken[i] + widest / 2.0;
        }
      }
      psi = wrap_half(cut_at - kPi);
      auto passes_cut = [&](double a, double b) {
        return !(std::fabs(wrap_half(a - psi) - wrap_half(b - psi)) <= kPi);
      };
      for (const std::vector<double>& vs : minors) {
        for (std::size_t i = 0; i < vs.size(); ++i) {
          if (passes_cut(vs[i], vs[(i + 1) % vs.size()])) return std::nullopt;
        }
      }
      for (const auto& vs : corners) {
        for (std::size_t k = 0; k < 3; ++k) {
          if (passes_cut(vs[k], vs[(k + 1) % 3])) return std::nullopt;
        }
      }
    }
    kind = TorusConformal{R, r, psi};
    scale = R + r * std::cos(psi);
  }
  // A face without a boundary is only drawn for a whole torus; the face mesher falls
  // back to a facet chart for any other.
  if (loops.empty()) return std::nullopt;

  const bool cone = std::holds_alternative<Cone>(kind);
  auto at = [&](const Point& p) {
    const auto [a, h] = angle_height(p);
    return Ah{a, h, cone && std::fabs(h) <= S * 1e-6};
  };
  std::vector<std::vector<Ah>> ah(loops.size());
  for (std::size_t l = 0; l < loops.size(); ++l) {
    for (const std::uint32_t id : loops[l]) {
      ah[l].push_back(at(points[id]));
      // A point off the surface's reach (NaN or infinite) cannot be placed in the chart.
      if (!std::isfinite(ah[l].back().a) || !std::isfinite(ah[l].back().h)) return std::nullopt;
    }
  }
  std::vector<std::vector<Ah>> chain_ah(chains.size());
  for (std::size_t c = 0; c < chains.size(); ++c) {
    for (const std::uint32_t id : chains[c]) chain_ah[c].push_back(at(checked(points, id)));
  }

  // Step 2: winding numbers, apex points left out.
  std::vector<long long> winding(loops.size(), 0);
  for (std::size_t l = 0; l < loops.size(); ++l) {
    std::vector<double> as;
    for (const Ah& p : ah[l]) {
      if (!p.apex) as.push_back(p.a);
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < as.size(); ++i) sum += wrap_half(as[(i + 1) % as.size()] - as[i]);
    winding[l] = saturating_cast<long long>(std::round(sum / kTwoPi));
  }
  std::vector<std::size_t> wound;
  for (std::size_t l = 0; l < loops.size(); ++l) {
    if (winding[l] != 0) wound.push_back(l);
  }

  Domain2 d;
  auto item = [&](Slot s, double alpha, double h) { return SlotPoint{s, chart(alpha, h)}; };

  // Step 3: no loop goes around; the chart is centred on the widest loop.
  if (wound.empty()) {
    std::vector<std::vector<double>> un(loops.size());
    for (std::size_t l = 0; l < loops.size(); ++l) {
      const std::vector<Ah>& L = ah[l];
      const std::size_t n = L.size();
      un[l].assign(n, 0.0);
      std::size_t first = 0;
      if (cone) {
        for (std::size_t i = 0; i < n; ++i) {
          if (L[i].apex) {
            first = (i + 1) % n;
            break;
          }
        }
      }
      // An apex point has no angle of its own: it takes the running angle and is never
      // the point the next difference is taken from.
      bool seen = false;
      double cur = 0.0;
      double prev = 0.0;
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = (first + k) % n;
        if (L[i].apex) {
          un[l][i] = seen ? cur : L[i].a;
          continue;
        }
        cur = seen ? cur + wrap_half(L[i].a - prev) : L[i].a;
        seen = true;
        prev = L[i].a;
        un[l][i] = cur;
      }
    }
    double widest = -kInf;
    double lo = 0.0;
    double hi = 0.0;
    for (std::size_t l = 0; l < loops.size(); ++l) {
      if (un[l].empty()) continue;
      const auto [mn, mx] = std::minmax_element(un[l].begin(), un[l].end());
      if (*mx - *mn >= widest) {
        widest = *mx - *mn;
        lo = *mn;
        hi = *mx;
      }
    }
    if (!(widest >= 0.0) || widest > kTwoPi * 1.000000001) return std::nullopt;
    start = (hi + lo) / 2.0;
    for (std::size_t l = 0; l < loops.size(); ++l) {
      double sum = 0.0;
      for (const double a : un[l]) sum += a;
      const double mean = sum / static_cast<double>(std::max<std::size_t>(un[l].size(), 1));
      const double shift = kTwoPi * std::round((start - mean) / kTwoPi) - start;
      std::vector<SlotPoint> items;
      for (std::size_t i = 0; i < loops[l].size(); ++i) {
        items.push_back(item(Slot::model(loops[l][i]), un[l][i] + shift, ah[l][i].h));
      }
      d.add_loop(items);
    }
    for (std::size_t c = 0; c < chains.size(); ++c) {
      std::vector<SlotPoint> items;
      for (std::size_t i = 0; i < chains[c].size(); ++i) {
        items.push_back(item(Slot::model(chains[c][i]), wrap_half(chain_ah[c][i].a - start), chain_ah[c][i].h));
      }
      d.add_chain(items);
    }
    for (const std::uint32_t id : inner) {
      const Ah p = at(checked(points, id));
      d.add_point(Slot::model(id), chart(wrap_half(p.a - start), p.h));
    }
    // A cone face that reaches its apex without going round it (a cone cut through its
    // axis, a drill point split into quarters) has the apex on a loop. The
    // size cap of a third of the way round the cone at a point, which keeps three
    // triangles round a closed face, falls to nothing there. On a wide cone it stays
    // above the point's distance from the apex, and a triangle reaching the apex meets it
    // at its far corners; on a slender one, a third of the way round is shorter than the
    // way to the apex, no triangle reaching the apex ever met the cap, and they shrank
    // towards it a thousandfold, into slivers the tetrahedra beside them took on. There
    // the cap is held about the apex at half the distance of the nearer loop point beside
    // it, so that the triangles there end one step finer than the loop.
    if (const auto* c = std::get_if<Cone>(&kind)) {
      double beside = kInf;
      for (const std::vector<Ah>& L : ah) {
        const std::size_t n = L.size();
        for (std::size_t i = 0; i < n; ++i) {
          if (!L[i].apex) continue;
          for (const Ah& q : {L[(i + n - 1) % n], L[(i + 1) % n]}) {
            if (!q.apex) beside = std::fmin(beside, std::fabs(q.h) / c->cos_half);
          }
        }
      }
      // The chart radius at which a third of the way round is half that distance (the
      // chart's radius is the distance from the apex).
      if (std::isfinite(beside) && kTwoPi * scale / 3.0 < 1.0) ring_radius = 3.0 * (beside / 2.0) / (kTwoPi * scale);
    }
    return d;
  }

  // Step 4: one or two loops go around. One must close at a cone's apex; two bound a
  // strip between them.
  if (wound.size() > 2 || (wound.size() == 1 && !cone)) return std::nullopt;
  const std::size_t A = wound[0];
  const bool two = wound.size() == 2;
  const std::size_t B = two ? wound[1] : A;
  const std::vector<Ah>& LA = ah[A];
  const std::size_t nA = LA.size();

  std::optional<std::uint32_t> apex_id;
  double apex_h = 0.0;
  if (!two) {
    for (const std::uint32_t id : inner) {
      const Ah p = at(checked(points, id));
      if (p.apex) {
        apex_id = id;
        apex_h = p.h;
        break;
      }
    }
    for (std::size_t l = 0; l < loops.size() && !apex_id; ++l) {
      for (std::size_t i = 0; i < loops[l].size(); ++i) {
        if (ah[l][i].apex) {
          apex_id = loops[l][i];
          apex_h = ah[l][i].h;
          break;
        }
      }
    }
  }

  // An edge the seam may not cross: a loop edge, or the edge from point i to i + 1 of
  // chain `chain`.
  constexpr std::size_t kNoChain = std::numeric_limits<std::size_t>::max();
  struct Edge {
    Ah p0;
    Ah p1;
    std::size_t chain = kNoChain;
    std::size_t i = 0;
    std::array<std::uint32_t, 2> ids{};
  };
  std::vector<Edge> obstacles;
  for (std::size_t l = 0; l < ah.size(); ++l) {
    const std::vector<Ah>& L = ah[l];
    for (std::size_t i = 0; i < L.size(); ++i) {
      const std::size_t k = (i + 1) % L.size();
      obstacles.push_back({L[i], L[k], kNoChain, i, {loops[l][i], loops[l][k]}});
    }
  }
  for (std::size_t c = 0; c < chain_ah.size(); ++c) {
    const std::vector<Ah>& C = chain_ah[c];
    for (std::size_t i = 0; i + 1 < C.size(); ++i) {
      obstacles.push_back({C[i], C[i + 1], c, i, {chains[c][i], chains[c][i + 1]}});
    }
  }
  std::unordered_set<std::uint32_t> on_loops;
  for (const Ids& loop : loops) on_loops.insert(loop.begin(), loop.end());

  // The point of B nearest in angle to `a` (the first on ties).
  auto nearest_in_b = [&](double a) {
    std::size_t best = 0;
    double gap = kInf;
    for (std::size_t i = 0; i < ah[B].size(); ++i) {
      const double g = std::fabs(wrap_half(ah[B][i].a - a));
      if (g < gap) {
        gap = g;
        best = i;
      }
    }
    return best;
  };

  // A chain point the seam runs through, at its angle from the seam's start.
  struct Way {
    std::uint32_t id = 0;
    double x = 0.0;
    double h = 0.0;
  };
  struct Route {
    std::vector<Way> ways;
    std::size_t far = 0;  // B's point the seam ends at
    double clearance = kInf;
    bool meets_vertex = false;  // runs through a vertex of `lone`
  };
  // The model vertices inside the face, off its loops, its chains and the apex (where
  // another face touches this one at a point, as a ball resting on a rod): a seam drawn
  // through one would hold it on the strip's outline between two seam samples, where the
  // face is meshed past it.
  std::vector<Ah> lone;
  {
    std::unordered_set<std::uint32_t> drawn;
    for (const Ids& l : loops) drawn.insert(l.begin(), l.end());
    for (const Ids& c : chains) drawn.insert(c.begin(), c.end());
    for (const std::uint32_t id : inner) {
      const Ah p = at(checked(points, id));
      if (!p.apex && !drawn.contains(id)) lone.push_back(p);
    }
  }
  // The seam leaves A's point c for the point of B nearest in angle (or the apex). A
  // chain that goes around the axis (a sheet through a cylinder, cut at any height)
  // meets every such line: the seam then runs through the chain point nearest where it
  // would cross, and on from there, so that it touches the chain at its own points and
  // crosses nothing; the chain is drawn from one copy of that point to the other. None
  // when the seam would cross a loop, or cannot get past a chain at its points.
  const std::size_t chain_points = [&] {
    std::size_t n = 0;
    for (const Ids& c : chains) n += c.size();
    return n;
  }();
  auto route = [&](const Ah& pc) -> std::optional<Route> {
    Route r;
    auto seg_of = [&](const Edge& e) {
      const double o0 = wrap_half(e.p0.a - pc.a);
      const double o1 = o0 + wrap_half(e.p1.a - e.p0.a);
      return std::pair{chart(o0, e.p0.h), chart(o1, e.p1.h)};
    };
    // The obstacle crossed first on the way from s0 to s1, with its crossing parameter.
    // The edges at a chain point the seam runs through only touch it there, whatever the
    // rounding of their unrolled ends says.
    constexpr std::uint32_t kNoPoint = std::numeric_limits<std::uint32_t>::max();
    auto first_cross = [&](const P2& s0, const P2& s1, std::uint32_t from,
                           std::uint32_t to) -> std::optional<std::pair<std::size_t, double>> {
      std::optional<std::pair<std::size_t, double>> best;
      const double dx = s1[0] - s0[0];
      const double dy = s1[1] - s0[1];
      const double l2 = dx * dx + dy * dy;
      const double tol = (std::sqrt(l2) + S) * 1e-9;
      for (std::size_t k = 0; k < obstacles.size(); ++k) {
        const auto& ids = obstacles[k].ids;
        if ((from != kNoPoint && (ids[0] == from || ids[1] == from)) ||
            (to != kNoPoint && (ids[0] == to || ids[1] == to))) {
          continue;
        }
        const auto [q0, q1] = seg_of(obstacles[k]);
        const double t0 = turn(q0, q1, s0);
        const double t1 = turn(q0, q1, s1);
        if (opposite(turn(s0, s1, q0), turn(s0, s1, q1)) && opposite(t0, t1)) {
          const double t = t0 / (t0 - t1);
          if (!best || t < best->second) best = std::pair{k, t};
          continue;
        }
        // Samples placed alike on curves of one kind (a sheet's curve beside the cuts of
        // a block split, all across the same facets) put a chain point on the seam line
        // itself, where the crossing test sees only a touch. A seam drawn past such a
        // point would cut the chain's edge there in the chart: it meets the chain at it.
        if (obstacles[k].chain == kNoChain || !(l2 > 0.0)) continue;
        for (const P2& q : {q0, q1}) {
          const double t = ((q[0] - s0[0]) * dx + (q[1] - s0[1]) * dy) / l2;
          if (!(t > 0.0 && t < 1.0) || segment_distance(q, s0, s1) > tol || distance(q, s0) <= tol ||
              distance(q, s1) <= tol) {
            continue;
          }
          if (!best || t < best->second) best = std::pair{k, t};
        }
      }
      return best;
    };
    double x = 0.0;
    double h = pc.h;
    double a = pc.a;
    std::vector<P2> nodes{chart(0.0, pc.h)};
    for (std::size_t round = 0;; ++round) {
      double tx = 0.0;
      double th = apex_h;
      if (two) {
        r.far = nearest_in_b(a);
        tx = wrap_half(ah[B][r.far].a - pc.a);
        th = ah[B][r.far].h;
      } else if (!r.ways.empty()) {
        tx = x;  // the apex has every angle: the seam runs straight down to it
      }
      const P2 s0 = chart(x, h);
      const P2 s1 = chart(tx, th);
      const std::uint32_t from = r.ways.empty() ? kNoPoint : r.ways.back().id;
      const auto hit = first_cross(s0, s1, from, kNoPoint);
      if (!hit) {
        nodes.push_back(s1);
        break;
      }
      const Edge& e = obstacles[hit->first];
      if (e.chain == kNoChain || round > chain_points) return std::nullopt;
      // Of the crossed chain edge's two ends, the nearer to the crossing that the seam
      // reaches without crossing anything.
      const P2 at{s0[0] + hit->second * (s1[0] - s0[0]), s0[1] + hit->second * (s1[1] - s0[1])};
      const auto [q0, q1] = seg_of(e);
      std::array<std::size_t, 2> ends{e.i, e.i + 1};
      if (distance(q1, at) < distance(q0, at)) std::swap(ends[0], ends[1]);
      std::optional<Way> way;
      for (const std::size_t i : ends) {
        const std::uint32_t id = chains[e.chain][i];
        const Ah& p = chain_ah[e.chain][i];
        // Not a point of a loop, nor one the seam came from along the chain: the seam would
        // run along the chain's own edge.
        if (p.apex || on_loops.contains(id) ||
            (from != kNoPoint && ((i > 0 && chains[e.chain][i - 1] == from) ||
                                  (i + 1 < chains[e.chain].size() && chains[e.chain][i + 1] == from)))) {
          continue;
        }
        if (std::any_of(r.ways.begin(), r.ways.end(), [&](const Way& w) { return w.id == id; })) continue;
        const double wx = wrap_half(p.a - pc.a);
        if (first_cross(s0, chart(wx, p.h), from, id)) continue;
        way = Way{id, wx, p.h};
        break;
      }
      if (!way) return std::nullopt;
      r.ways.push_back(*way);
      x = way->x;
      h = way->h;
      a = pc.a + way->x;
      nodes.push_back(chart(x, h));
    }
    for (const Edge& e : obstacles) {
      const P2 q0 = seg_of(e).first;
      double near = kInf;
      bool at_node = false;
      for (std::size_t k = 0; k + 1 < nodes.size(); ++k) {
        const double tol = (distance(nodes[k], nodes[k + 1]) + S) * 1e-9;
        if (distance(q0, nodes[k]) <= tol || distance(q0, nodes[k + 1]) <= tol) at_node = true;
        near = std::fmin(near, segment_distance(q0, nodes[k], nodes[k + 1]));
      }
      if (!at_node) r.clearance = std::fmin(r.clearance, near);
    }
    for (const Ah& p : lone) {
      const P2 q = chart(wrap_half(p.a - pc.a), p.h);
      for (std::size_t k = 0; k + 1 < nodes.size(); ++k) {
        const double tol = (distance(nodes[k], nodes[k + 1]) + S) * 1e-9;
        if (segment_distance(q, nodes[k], nodes[k + 1]) <= tol) r.meets_vertex = true;
      }
    }
    return r;
  };

  // The seam leaves A at the sampled point with the most room around it whose seam
  // crosses no boundary or chain edge; one that runs through chain points only when no
  // seam misses every chain.
  std::optional<std::size_t> cut;
  Route chosen;
  std::optional<std::size_t> cut_through;
  Route chosen_through;
  bool met_vertex = false;
  const std::size_t stride = std::max<std::size_t>((nA + 127) / 128, 1);
  for (std::size_t c = 0; c < nA; c += stride) {
    const Ah& pc = LA[c];
    if (pc.apex) continue;
    auto r = route(pc);
    if (!r) continue;
    if (r->meets_vertex) {
      met_vertex = true;
      continue;
    }
    if (r->ways.empty()) {
      if (!cut || r->clearance >= chosen.clearance) {
        chosen = std::move(*r);
        cut = c;
      }
    } else if (!cut_through || r->clearance >= chosen_through.clearance) {
      chosen_through = std::move(*r);
      cut_through = c;
    }
  }
  if (!cut && cut_through) {
    cut = cut_through;
    chosen = std::move(chosen_through);
  }
  const bool cut_from_route = cut.has_value();
  if (!cut) {
    // Every seam crosses something: leave A where the holes are farthest away in angle.
    double best = -kInf;
    for (std::size_t i = 0; i < nA; ++i) {
      if (LA[i].apex) continue;
      double score = kPi;
      for (std::size_t l = 0; l < loops.size(); ++l) {
        if (winding[l] != 0) continue;
        for (const Ah& q : ah[l]) score = std::fmin(score, std::fabs(wrap_half(LA[i].a - q.a)));
      }
      if (score >= best) {
        best = score;
        cut = i;
      }
    }
  }
  bool seam_is_edge = false;
  if (apex_id) {
    const auto it = std::find(loops[A].begin(), loops[A].end(), *apex_id);
    if (it != loops[A].end()) {
      // The loop runs through the apex itself: its edge from the apex is the seam.
      const std::size_t ia = static_cast<std::size_t>(it - loops[A].begin());
      cut = winding[A] > 0 ? (ia + 1) % nA : (ia + nA - 1) % nA;
      seam_is_edge = true;
      chosen = Route{};
    }
  }
  // Where every seam that crosses nothing runs through a vertex inside the face, the face
  // is left to the facet chart.
  if (!cut_from_route && met_vertex && !seam_is_edge) return std::nullopt;
  if (!cut) return std::nullopt;
  start = LA[*cut].a;
  full_turn = true;

  // Step 5: the strip.
  auto walk = [&](std::size_t l, std::size_t from, double x0) {
    const std::vector<Ah>& L = ah[l];
    const std::size_t n = L.size();
    const bool forward = winding[l] > 0;
    std::vector<Step> steps;
    steps.reserve(n + 1);
    double cur = x0;
    double prev = L[from].a;
    steps.push_back({from, cur});
    for (std::size_t k = 1; k <= n; ++k) {
      const std::size_t i = forward ? (from + k) % n : (from + n - k % n) % n;
      if (!L[i].apex) {
        cur += wrap_half(L[i].a - prev);
        prev = L[i].a;
      }
      steps.push_back({i, cur});
    }
    return steps;
  };
  const std::vector<Step> walk_a = walk(A, *cut, 0.0);
  if (!(std::fabs(walk_a.back().angle - kTwoPi) <= 1e-6)) return std::nullopt;
  const double h_a = LA[*cut].h;

  std::vector<Step> walk_b;
  double x_far = 0.0;
  double h_far = apex_h;
  Slot far_slot = Slot::model(0);
  if (two) {
    std::size_t bc = 0;
    if (chosen.ways.empty()) {
      double gap = kInf;
      for (std::size_t i = 0; i < ah[B].size(); ++i) {
        const double g = std::fabs(wrap_half(ah[B][i].a - start));
        if (g < gap) {
          gap = g;
          bc = i;
        }
      }
    } else {
      bc = chosen.far;
    }
    x_far = wrap_half(ah[B][bc].a - start);
    walk_b = walk(B, bc, x_far);
    if (!(std::fabs(walk_b.back().angle - (x_far + kTwoPi)) <= 1e-6)) return std::nullopt;
    h_far = ah[B][bc].h;
  } else if (apex_id) {
    far_slot = Slot::model(*apex_id);
  } else {
    d.made.push_back(lift(chart(0.0, 0.0)));
    far_slot = Slot::made(static_cast<std::uint32_t>(d.made.size() - 1));
  }

  struct SeamPoint {
    Slot slot;
    double angle;
    double h;
  };
  std::vector<SeamPoint> seam;
  // The seam runs from A's cut point through the chain points of its route to the far
  // end; with one wound loop and a route, straight down to the apex from the last of them.
  double x_last = 0.0;
  if (!two && !chosen.ways.empty()) x_far = x_last = chosen.ways.back().x;
  std::vector<SeamPoint> nodes{{Slot::model(loops[A][*cut]), 0.0, h_a}};
  for (const Way& w : chosen.ways) nodes.push_back({Slot::model(w.id), w.x, w.h});
  nodes.push_back({far_slot, x_far, h_far});
  for (std::size_t k = 0; k + 1 < nodes.size(); ++k) {
    const SeamPoint& n0 = nodes[k];
    const SeamPoint& n1 = nodes[k + 1];
    std::vector<double> fractions;
    if (!seam_is_edge) {
      const P2 e0 = chart(n0.angle, n0.h);
      const P2 e1 = chart(n1.angle, n1.h);
      const double s = std::fmax(size(lift({(e0[0] + e1[0]) / 2.0, (e0[1] + e1[1]) / 2.0})), 1e-300);
      const std::size_t m = std::max<std::size_t>(saturating_cast<std::size_t>(std::ceil(distance(e0, e1) / s)), 1);
      fractions = seam_fractions(distance(e0, e1), m, [&](double f) {
        return std::fmax(size(lift(chart(n0.angle + (n1.angle - n0.angle) * f, n0.h + f * (n1.h - n0.h)))), 1e-300);
      });
    }
    for (const double f : fractions) {
      const double angle = n0.angle + (n1.angle - n0.angle) * f;
      const double h = n0.h + f * (n1.h - n0.h);
      d.made.push_back(lift(chart(angle, h)));
      seam.push_back({Slot::made(static_cast<std::uint32_t>(d.made.size() - 1)), angle, h});
    }
    if (k + 2 < nodes.size()) seam.push_back(n1);
  }
  if (!two && !seam_is_edge) {
    if (const auto* c = std::get_if<Cone>(&kind)) {
      // The apex closes the strip with the seam sample next to it and the two ring points
      // at that height: in space a needle whose circumsphere's radius is half its length
      // over the half-angle's cosine. Sampled at the size, the needle is as long as the
      // size, and the volume's refinement puts the circumcentre on the axis inside it,
      // which leaves three slivers against the cone. Seam samples that halve the distance
      // to the apex, until the needle's circumsphere is half the size there, keep that
      // sphere small enough for the refinement to leave it.
      const double fit = size(lift(chart(0.0, h_far))) * c->cos_half * c->cos_half;
      double gap = (seam.empty() ? h_a : seam.back().h) - h_far;
      for (int k = 0; k < 64 && fit > 0.0 && fit < 0.75 * gap; ++k) {
        gap = std::fmax(fit, gap / 2.0);
        d.made.push_back(lift(chart(x_last, h_far + gap)));
        seam.push_back({Slot::made(static_cast<std::uint32_t>(d.made.size() - 1)), x_last, h_far + gap});
      }
    }
  }

  std::vector<SlotPoint> outer;
  const std::size_t walked = seam_is_edge ? nA : nA + 1;
  for (std::size_t k = 0; k < walked; ++k) {
    const Step& st = walk_a[k];
    outer.push_back(item(Slot::model(loops[A][st.index]), st.angle, LA[st.index].h));
  }
  for (const SeamPoint& sp : seam) outer.push_back(item(sp.slot, sp.angle + kTwoPi, sp.h));
  if (two) {
    for (auto it = walk_b.rbegin(); it != walk_b.rend(); ++it) {
      outer.push_back(item(Slot::model(loops[B][it->index]), it->angle, ah[B][it->index].h));
    }
  } else {
    outer.push_back(item(far_slot, x_last, h_far));
  }
  for (auto it = seam.rbegin(); it != seam.rend(); ++it) outer.push_back(item(it->slot, it->angle, it->h));
  d.add_loop(outer);
  // What the strip covers, for placing the holes; a hole may touch the outer boundary at
  // the points they share.
  const PipRows strip = PipRows::build({d.loops.back()});
  std::unordered_set<std::uint32_t> on_outer(loops[A].begin(), loops[A].end());
  if (two) on_outer.insert(loops[B].begin(), loops[B].end());

  // A chain the seam runs through, drawn in pieces between the seam's chain points. A
  // piece is drawn unwrapped from one end, at the turn that puts the middles of all its
  // edges inside the strip; an end on the seam lands on the left or the right copy of
  // that seam point, whichever the unwrapped angle reaches. False when a piece fits at no
  // turn or misses both copies.
  auto draw_through = [&](std::size_t c) {
    const Ids& ids = chains[c];
    const std::vector<Ah>& C = chain_ah[c];
    const auto way_of = [&](std::uint32_t id) -> const Way* {
      for (const Way& w : chosen.ways) {
        if (w.id == id) return &w;
      }
      return nullptr;
    };
    std::vector<std::size_t> order(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) order[i] = i;
    const auto first_way =
        std::find_if(ids.begin(), ids.end(), [&](std::uint32_t id) { return way_of(id) != nullptr; });
    if (ids.size() > 2 && ids.front() == ids.back() && first_way != ids.end()) {
      // A closed chain starts and ends at its first point on the seam.
      const auto k = static_cast<std::size_t>(first_way - ids.begin());
      order.clear();
      for (std::size_t i = k; i + 1 < ids.size(); ++i) order.push_back(i);
      for (std::size_t i = 0; i <= k; ++i) order.push_back(i);
    }
    std::vector<std::vector<std::size_t>> pieces{{}};
    for (std::size_t n = 0; n < order.size(); ++n) {
      pieces.back().push_back(order[n]);
      if (n > 0 && n + 1 < order.size() && way_of(ids[order[n]]) != nullptr) pieces.push_back({order[n]});
    }
    for (const std::vector<std::size_t>& piece : pieces) {
      if (piece.size() < 2) continue;
      std::vector<double> un{0.0};
      for (std::size_t n = 1; n < piece.size(); ++n) {
        un.push_back(un.back() + wrap_half(C[piece[n]].a - C[piece[n - 1]].a));
      }
      const Way* w0 = way_of(ids[piece.front()]);
      const Way* w1 = way_of(ids[piece.back()]);
      std::vector<double> bases;
      if (w0 != nullptr) {
        bases = {w0->x, w0->x + kTwoPi};
      } else if (w1 != nullptr) {
        bases = {w1->x - un.back(), w1->x + kTwoPi - un.back()};
      } else {
        const double b = wrap_turn(C[piece.front()].a - start);
        bases = {b, b - kTwoPi, b + kTwoPi};
      }
      std::optional<std::vector<SlotPoint>> drawn;
      for (const double base : bases) {
        std::vector<SlotPoint> items;
        for (std::size_t n = 0; n < piece.size(); ++n) {
          double angle = base + un[n];
          if (const Way* w = way_of(ids[piece[n]])) {
            // The unrolled angle reaches the seam point's left or right copy; land on it.
            const double tol = 1e-6;
            if (std::fabs(angle - w->x) <= tol) {
              angle = w->x;
            } else if (std::fabs(angle - (w->x + kTwoPi)) <= tol) {
              angle = w->x + kTwoPi;
            } else {
              break;
            }
            items.push_back(item(Slot::model(ids[piece[n]]), angle, w->h));
          } else {
            items.push_back(item(Slot::model(ids[piece[n]]), angle, C[piece[n]].h));
          }
        }
        if (items.size() != piece.size()) continue;
        bool inside = true;
        for (std::size_t n = 0; n + 1 < items.size() && inside; ++n) {
          const P2& u = items[n].second;
          const P2& v = items[n + 1].second;
          inside = strip.contains({(u[0] + v[0]) / 2.0, (u[1] + v[1]) / 2.0});
        }
        if (inside) {
          drawn = std::move(items);
          break;
        }
      }
      if (!drawn) return false;
      d.add_chain(*drawn);
    }
    return true;
  };

  for (std::size_t l = 0; l < loops.size(); ++l) {
    if (winding[l] != 0) continue;
    const std::vector<Ah>& L = ah[l];
    std::vector<double> un;
    for (std::size_t i = 0; i < L.size(); ++i) {
      un.push_back(i == 0 ? wrap_turn(L[0].a - start) : un.back() + wrap_half(L[i].a - L[i - 1].a));
    }
    double sum = 0.0;
    for (const double a : un) sum += a;
    const double mean = un.empty() ? 0.0 : sum / static_cast<double>(un.size());
    // A hole goes where the strip holds the face around it. That is most often the turn
    // that centres it in the strip, but the strip's ends are not straight: past a slanted
    // seam, or a boundary that runs back across it, the face near the seam lies one turn
    // over, and a hole drawn at the centred turn would sit outside the strip, meshed over
    // while the face around it stays bare. A hole the strip holds at no turn cannot be
    // drawn.
    const double centred = kTwoPi * std::round((kPi - mean) / kTwoPi);
    std::vector<SlotPoint> items;
    for (const double shift : {centred, centred - kTwoPi, centred + kTwoPi}) {
      items.clear();
      for (std::size_t i = 0; i < L.size(); ++i) {
        const SlotPoint p = item(Slot::model(loops[l][i]), un[i] + shift, L[i].h);
        if (!on_outer.contains(loops[l][i]) && !strip.contains(p.second)) break;
        items.push_back(p);
      }
      if (items.size() == L.size()) break;
    }
    if (items.size() != L.size()) return std::nullopt;
    d.add_loop(items);
  }
  for (std::size_t c = 0; c < chains.size(); ++c) {
    const bool through = std::any_of(chains[c].begin(), chains[c].end(), [&](std::uint32_t id) {
      return std::any_of(chosen.ways.begin(), chosen.ways.end(), [&](const Way& w) { return w.id == id; });
    });
    std::vector<SlotPoint> items;
    bool whole = !through;
    for (std::size_t i = 0; i < chains[c].size() && whole; ++i) {
      items.push_back(item(Slot::model(chains[c][i]), wrap_turn(chain_ah[c][i].a - start), chain_ah[c][i].h));
      // A chain beside a slanted seam may pass angle 0 inside the strip: drawn point by
      // point it would jump across the strip there.
      if (!chosen.ways.empty() && i > 0) {
        const P2& u = items[i - 1].second;
        const P2& v = items[i].second;
        whole = std::fabs(wrap_turn(chain_ah[c][i].a - start) - wrap_turn(chain_ah[c][i - 1].a - start)) < kPi &&
                strip.contains({(u[0] + v[0]) / 2.0, (u[1] + v[1]) / 2.0});
      }
    }
    if (whole) {
      d.add_chain(items);
    } else if (!draw_through(c)) {
      return std::nullopt;
    }
  }
  if (!two) {
    // Both copies of the seam meet at the apex, so a point of the strip that reaches the
    // seam sample next to the apex on both sides folds the face over itself there: its
    // two triangles beside the apex are one triangle of space, seen from both sides. Two
    // points at the height of that sample, a third and two thirds of the way round, joined
    // to the apex by fixed segments, cut the apex's disc into three sectors that each touch
    // one copy of the seam at most, whatever the size asks for inside them. A ring point
    // the face does not hold, or whose segment would meet the face's boundary or chains
    // (a hole or an edge reaching that close to the apex), is left out.
    const double h_ring = seam.empty() ? h_a : seam.back().h;
    const std::size_t apex = d.add_point(far_slot, chart(x_last, h_far));
    const PipRows face = PipRows::build(d.loops);
    for (const double angle : {kTwoPi / 3.0, 2.0 * kTwoPi / 3.0}) {
      const P2 ring = chart(angle, h_ring);
      if (!face.contains(ring) || meets_segments(d, apex, ring)) continue;
      d.made.push_back(lift(ring));
      d.add_segment(apex, d.add_point(Slot::made(static_cast<std::uint32_t>(d.made.size() - 1)), ring));
    }
    if (const auto* c = std::get_if<Cone>(&kind)) ring_radius = h_ring / c->cos_half;
  }
  for (const std::uint32_t id : inner) {
    if (apex_id && id == *apex_id) continue;
    const Ah p = at(checked(points, id));
    d.add_point(Slot::model(id), chart(wrap_turn(p.a - start), p.h));
  }
  return d;
}

}  // namespace tolvex::tet::surface
