// The triangles of one face: interior points on a parameter grid sized by the surface's
// bending and the chord tolerance, the constrained Delaunay triangulation of the
// parameter plane with the boundary loops forced, the triangles inside the face, edge
// flips towards better 3D shapes, and the orientation by the face's sense.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <set>
#include <variant>

#include "exact/log.hpp"
#include "geom/build/polygon.hpp"
#include "geom/cdt2.hpp"
#include "geom/vec.hpp"
#include "platform/cast.hpp"
#include "platform/fmt.hpp"
#include "platform/face_table.hpp"
#include "step/tessellate.hpp"
#include "step/tessellate_internal.hpp"

namespace tolvex::step {

namespace {

double dist(const P3& a, const P3& b) {
  const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  return std::sqrt(x * x + y * y + z * z);
}

P3 sub(const P3& a, const P3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const P3& a, const P3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double shoelace(const std::vector<P2>& ring) {
  double sum = 0.0;
  for (std::size_t k = 0; k < ring.size(); ++k) {
    const P2& a = ring[k];
    const P2& b = ring[(k + 1) % ring.size()];
    sum += a[0] * b[1] - a[1] * b[0];
  }
  return sum;
}

}  // namespace

bool inside_ring(const std::vector<P2>& ring, const P2& p) {
  bool in = false;
  for (std::size_t k = 0, j = ring.size() - 1; k < ring.size(); j = k++) {
    const P2& a = ring[k];
    const P2& b = ring[j];
    if ((a[1] > p[1]) != (b[1] > p[1])) {
      const double x = a[0] + (p[1] - a[1]) * (b[0] - a[0]) / (b[1] - a[1]);
      if (p[0] < x) in = !in;
    }
  }
  return in;
}

RingBands::RingBands(const std::vector<P2>& ring) : ring_(ring) {
  const std::size_t n = ring.size();
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const P2& p : ring) {
    if (std::isfinite(p[1])) {
      lo = std::fmin(lo, p[1]);
      hi = std::fmax(hi, p[1]);
    }
  }
  // An edge with a NaN coordinate never toggles inside_ring's parity: left out.
  auto usable = [&](std::size_t k, std::size_t j) {
    return !std::isnan(ring[k][0]) && !std::isnan(ring[k][1]) && !std::isnan(ring[j][0]) && !std::isnan(ring[j][1]);
  };
  // Tall edges are listed in every band they span: fewer bands where they would list
  // the ring many times over.
  for (std::size_t bands = std::clamp<std::size_t>(n / 8, 1, 1024);; bands /= 2) {
    lo_ = lo;
    scale_ = hi > lo ? static_cast<double>(bands) / (hi - lo) : 0.0;
    bands_ = std::isfinite(scale_) && scale_ > 0.0 ? bands : 1;
    std::size_t entries = 0;
    for (std::size_t k = 0, j = n - 1; k < n; j = k++) {
      if (usable(k, j)) entries += band(std::fmax(ring[k][1], ring[j][1])) - band(std::fmin(ring[k][1], ring[j][1])) + 1;
    }
    if (entries <= 8 * n + bands_ || bands_ == 1) break;
  }
  first_.assign(bands_ + 1, 0);
  for (std::size_t k = 0, j = n - 1; k < n; j = k++) {
    if (!usable(k, j)) continue;
    for (std::size_t b = band(std::fmin(ring[k][1], ring[j][1])); b <= band(std::fmax(ring[k][1], ring[j][1])); ++b) ++first_[b + 1];
  }
  for (std::size_t b = 0; b < bands_; ++b) first_[b + 1] += first_[b];
  edges_.resize(first_[bands_]);
  std::vector<std::size_t> fill(first_.begin(), first_.end() - 1);
  for (std::size_t k = 0, j = n - 1; k < n; j = k++) {
    if (!usable(k, j)) continue;
    for (std::size_t b = band(std::fmin(ring[k][1], ring[j][1])); b <= band(std::fmax(ring[k][1], ring[j][1])); ++b) {
      edges_[fill[b]++] = k;
    }
  }
}

bool RingBands::inside(const P2& p) const {
  if (std::isnan(p[1])) return false;
  bool in = false;
  const std::size_t b = band(p[1]);
  const std::size_t n = ring_.size();
  for (std::size_t e = first_[b]; e < first_[b + 1]; ++e) {
    const std::size_t k = edges_[e];
    const P2& a = ring_[k];
    const P2& c = ring_[k == 0 ? n - 1 : k - 1];
    if ((a[1] > p[1]) != (c[1] > p[1])) {
      const double x = a[0] + (p[1] - a[1]) * (c[0] - a[0]) / (c[1] - a[1]);
      if (p[0] < x) in = !in;
    }
  }
  return in;
}

std::size_t RingBands::band(double v) const {
  if (bands_ == 1 || !(v > lo_)) return 0;
  const double t = (v - lo_) * scale_;
  return t < static_cast<double>(bands_ - 1) ? static_cast<std::size_t>(t) : bands_ - 1;
}

namespace {

// The largest cosine of a 3D triangle's corner angles: near 1 for a sliver.
double worst_cos(const P3& a, const P3& b, const P3& c) {
  auto cosine = [](const P3& o, const P3& p, const P3& q) {
    const P3 u = sub(p, o), v = sub(q, o);
    const double l = std::sqrt(dot(u, u)) * std::sqrt(dot(v, v));
    return dot(u, v) / std::fmax(l, std::numeric_limits<double>::min());
  };
  return std::fmax(cosine(a, b, c), std::fmax(cosine(b, c, a), cosine(c, a, b)));
}

// Distance from p to the segment a-b (a zero-length segment is its first point).
double segment_distance(const P2& p, const P2& a, const P2& b) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  const double len2 = dx * dx + dy * dy;
  double t = 0.0;
  if (len2 > 0.0) t = std::clamp(((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2, 0.0, 1.0);
  const double x = a[0] + t * dx - p[0], y = a[1] + t * dy - p[1];
  return std::sqrt(x * x + y * y);
}

// The surface kind of a face, from its surface and the parameters of its points. A cone
// is two nappes that meet at the apex, and a spindle torus (minor radius above the major)
// two sheets that meet on the axis, while a kind stands for one nappe or one sheet: the
// face's own is the one where its points lie, where the radius r + v tan(a) of the cone,
// or R + r cos(v) of the torus, has the sign of its mean over the face.
//
// A spline written for a cylinder (spline_cylinder over the box of the face's
// parameters) is that cylinder: the later stages then place their points on it and lay
// out its facets by its turns and its length, as they do on a cylinder written as one,
// rather than on a spline chart stretched along a shaft many times its radius. So is a
// spline written for a plane, a cone, a ring torus or a sphere that kind: a flat face on
// a spline chart grades poorly from a finely cut rim to its coarse middle.
geom::SurfaceKind kind_of(const Surface& s, const std::vector<P2>& uv) {
  using K = geom::SurfaceKind;
  if (std::holds_alternative<Surface::Nurbs>(s.kind) && !uv.empty()) {
    P2 lo = uv.front(), hi = uv.front();
    for (const P2& p : uv) {
      for (std::size_t k = 0; k < 2; ++k) {
        lo[k] = std::fmin(lo[k], p[k]);
        hi[k] = std::fmax(hi[k], p[k]);
      }
    }
    if (auto plane = spline_plane(s, lo, hi)) return *plane;
    if (auto cylinder = spline_cylinder(s, lo, hi)) {
      const Axes& axes = cylinder->second.axes;
      return K::Cylinder{axes.origin, axes.z, axes.x, cylinder->second.radius};
    }
    if (auto revolved = spline_revolved(s, lo, hi)) return *revolved;
    if (auto sphere = spline_sphere(s, lo, hi)) return *sphere;
  }
  auto beyond = [&](auto&& radius) {
    double sum = 0.0;
    for (const P2& p : uv) sum += radius(p);
    return sum < 0.0;
  };
  struct V {
    decltype(beyond)& far;
    K operator()(const Surface::Plane& p) const { return K::Plane{p.axes.origin, p.axes.z}; }
    K operator()(const Surface::Cylinder& c) const { return K::Cylinder{c.axes.origin, c.axes.z, c.axes.x, c.radius}; }
    K operator()(const Surface::Cone& c) const {
      const double slope = std::tan(c.semi_angle);
      const P3& z = c.axes.z;
      const double back = c.radius / slope;
      const P3 apex{c.axes.origin[0] - z[0] * back, c.axes.origin[1] - z[1] * back, c.axes.origin[2] - z[2] * back};
      // The kind's axis runs from the apex into the face's nappe, whichever way the
      // file's semi-angle opens the cone and whichever nappe the face lies on.
      const bool other = far([&](const P2& p) { return c.radius + p[1] * slope; });
      if ((slope < 0.0) != other) return K::Cone{apex, {-z[0], -z[1], -z[2]}, c.axes.x, std::fabs(slope)};
      return K::Cone{apex, z, c.axes.x, std::fabs(slope)};
    }
    K operator()(const Surface::Sphere& s) const { return K::Sphere{s.axes.origin, s.axes.z, s.axes.x, s.radius}; }
    K operator()(const Surface::Torus& t) const {
      // The inner sheet of a spindle torus turns its tube circles round the axis: each
      // lies on the far side of it, at the major radius taken negative.
      if (far([&](const P2& p) { return t.major + t.minor * std::cos(p[1]); })) {
        return K::Torus{t.axes.origin, t.axes.z, t.axes.x, -t.major, t.minor};
      }
      return K::Torus{t.axes.origin, t.axes.z, t.axes.x, t.major, t.minor};
    }
    K operator()(const Surface::Nurbs& n) const { return K::Nurbs{n.surface}; }
  };
  return std::visit(V{beyond}, s.kind);
}

// Whether flipping the diagonal s-p of the quad p, y, s, x (old triangles (p, s, x) and
// (s, p, y)) to y-x turns a new facet more than 60 degrees away from the quad. A
// parameter triangle whose corners are three samples of one boundary edge (a rim that
// runs straight in the parameter plane, so only the rounding of its parameters keeps
// the three apart) passes the orientation test in the plane, yet in space it lies across
// the surface, in the plane of the rim: the face would fold onto its neighbour there.
// The quad's vector area, the sum of the old facets' normals, is the same whichever way
// the quad is cut, so it is the direction both new facets must keep. A degenerate facet
// or quad has no direction to keep.
bool turns_away(const P3& p, const P3& s, const P3& x, const P3& y) {
  namespace vec = geom::vec;
  const P3 n1 = vec::cross(vec::sub(y, p), vec::sub(x, p));
  const P3 n2 = vec::cross(vec::sub(s, y), vec::sub(x, y));
  const P3 quad = vec::add(vec::cross(vec::sub(s, p), vec::sub(x, p)), vec::cross(vec::sub(p, s), vec::sub(y, s)));
  const double lq = vec::norm(quad);
  for (const P3& n : {n1, n2}) {
    const double ln = vec::norm(n);
    if (ln > 0.0 && lq > 0.0 && !(vec::dot(n, quad) > 0.5 * ln * lq)) return true;
  }
  return false;
}

// The debug event "step.facets" when a facet's centroid lies more than 4 chord off the
// surface. The distance to the surface at the triangle's mean parameter bounds the true
// distance from above and costs one evaluation; only the triangles with the largest
// bounds are projected onto the surface, most suspect first, until the next bound cannot
// beat the worst distance found. A projection costs a closest-point search whose length
// grows with how far the surface strays, so at most kProjected of them are made: a face
// whose every facet lies far off still costs one evaluation per triangle.
// Passes that add the middles of facets straying from a curved surface, and the most
// points they may add to a face, as a multiple of the points it had before: a centroid
// cuts a long facet into long facets too, so a strip may take a dozen passes, while a
// surface that strays without end (a control point far out) must not grow without end.
constexpr int kStrayPasses = 24;
constexpr std::size_t kStrayGrowth = 4;

// The size, as a share of the chord, below which a facet is too small for its middle to
// tell anything about the surface.
constexpr double kNegligibleFacet = 1e-6;

void report_stray_facets(const Face& face, const Surface& surf, const std::vector<Tri3>& tris,
                         const std::vector<P2>& uv, const std::vector<P3>& xyz, double chord) {
  constexpr std::size_t kProjected = 32;
  struct Suspect {
    double bound;
    P3 centroid;
  };
  std::vector<Suspect> suspects;
  for (const Tri3& t : tris) {
    const P3 c{(xyz[t[0]][0] + xyz[t[1]][0] + xyz[t[2]][0]) / 3.0, (xyz[t[0]][1] + xyz[t[1]][1] + xyz[t[2]][1]) / 3.0,
               (xyz[t[0]][2] + xyz[t[1]][2] + xyz[t[2]][2]) / 3.0};
    const P2 m{(uv[t[0]][0] + uv[t[1]][0] + uv[t[2]][0]) / 3.0, (uv[t[0]][1] + uv[t[1]][1] + uv[t[2]][1]) / 3.0};
    const double bound = dist(surf.eval(m), c);
    if (bound > 4.0 * chord) suspects.push_back({bound, c});
  }
  auto larger = [](const Suspect& a, const Suspect& b) { return total_less(b.bound, a.bound); };
  const std::size_t n = std::min(suspects.size(), kProjected);
  std::partial_sort(suspects.begin(), suspects.begin() + static_cast<std::ptrdiff_t>(n), suspects.end(), larger);
  double worst = 0.0;
  for (std::size_t k = 0; k < n && suspects[k].bound > worst; ++k) {
    const P3& c = suspects[k].centroid;
    worst = std::fmax(worst, dist(surf.eval(surf.param(c)), c));
  }
  if (worst > 4.0 * chord) {
    exact::log::event(exact::log::Level::Debug, "step.facets",
                      tolvex::format("face #{}: a facet {:.3e} off its surface (chord {:.3e})", face.id, worst, chord));
  }
}

// Whether the segments a-b and c-d meet: they cross, one touches the other, or they
// overlap on one line. Exact signs, so the answer is the one the triangulation acts on.
bool segments_meet(const P2& a, const P2& b, const P2& c, const P2& d) {
  using exact::Sign;
  const Sign o1 = geom::orient(a, b, c), o2 = geom::orient(a, b, d);
  const Sign o3 = geom::orient(c, d, a), o4 = geom::orient(c, d, b);
  if (o1 == Sign::Zero && o2 == Sign::Zero) {
    // On one line: the two overlap where their spans along the longer axis do.
    const int k = std::fabs(b[0] - a[0]) + std::fabs(d[0] - c[0]) >= std::fabs(b[1] - a[1]) + std::fabs(d[1] - c[1]) ? 0 : 1;
    return std::fmax(std::fmin(a[k], b[k]), std::fmin(c[k], d[k])) <= std::fmin(std::fmax(a[k], b[k]), std::fmax(c[k], d[k]));
  }
  return o1 != o2 && o3 != o4;
}

// Where the border of a closed surface's whole domain may cross periodic direction d
// without cutting through a loop. It goes half a turn from the middle of the loop given,
// unless a loop lies across that line: two holes drilled right through a sphere lie half
// a turn apart, so a border placed half a turn from one of them runs through the other.
// It then goes through the middle of the widest span of d that no loop reaches, and the
// loops move by whole periods to lie beyond it.
double seam_between(std::vector<Loop>& loops, int d, double period, std::size_t given) {
  struct Span {
    double lo, hi;
  };
  std::vector<Span> spans;
  for (const Loop& loop : loops) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const P2& p : loop.uv) {
      lo = std::fmin(lo, p[d]);
      hi = std::fmax(hi, p[d]);
    }
    spans.push_back({lo, hi});
  }
  const double middle = (spans[given].lo + spans[given].hi) / 2.0 - period / 2.0;
  const bool clear = std::all_of(spans.begin(), spans.end(), [&](const Span& s) {
    // Whole periods from the line to the loop's ends: none in between.
    return std::floor((s.lo - middle) / period) == std::floor((s.hi - middle) / period);
  });
  if (clear) return middle;
  // The spans round one turn, from their starts taken modulo the period.
  std::vector<Span> round;
  for (const Span& s : spans) {
    if (!(s.hi - s.lo < period)) return middle;
    const double lo = s.lo - period * std::floor(s.lo / period);
    round.push_back({lo, lo + (s.hi - s.lo)});
  }
  std::sort(round.begin(), round.end(), [](const Span& a, const Span& b) { return a.lo < b.lo; });
  double widest = 0.0, seam = middle, reach = round.front().hi;
  for (std::size_t k = 1; k <= round.size(); ++k) {
    const double next = k < round.size() ? round[k].lo : round.front().lo + period;
    if (next - reach > widest) {
      widest = next - reach;
      seam = (reach + next) / 2.0;
    }
    if (k < round.size()) reach = std::fmax(reach, round[k].hi);
  }
  if (!(widest > 0.0)) return middle;
  for (std::size_t l = 0; l < loops.size(); ++l) {
    const double shift = -period * std::floor((spans[l].lo - seam) / period);
    for (P2& p : loops[l].uv) p[d] += shift;
  }
  return seam;
}

bool straight_along_v(const Surface& surf) {
  return std::holds_alternative<Surface::Cylinder>(surf.kind) || std::holds_alternative<Surface::Cone>(surf.kind);
}

// Along a cylinder or a cone the surface runs straight, and a facet between two of its
// lines stays within the chord of the turn step however long it is: its own curvature
// asks for no line across the axis. The lines that the aspect of the turn step spaces are
// kept only where the facets must turn: within two lines of a loop point between the
// face's ends (a cross hole, a slanted or mitred end) and, on a cone, of its ends, whose
// circles are cut on their own grids and not on the cone's. A long bore is then its two
// end circles and the strips between them, not hundreds of rings that every later stage
// pays for.
void keep_lines_near_bends(std::vector<double>& lines, const std::vector<P2>& uv, const Surface& surf, double vmin,
                           double vmax, double spacing) {
  const double end = 1e-9 * (vmax - vmin);
  std::vector<double> bends;
  for (const P2& p : uv) {
    if (p[1] > vmin + end && p[1] < vmax - end) bends.push_back(p[1]);
  }
  if (std::holds_alternative<Surface::Cone>(surf.kind)) {
    bends.push_back(vmin);
    bends.push_back(vmax);
  }
  std::sort(bends.begin(), bends.end());
  const double reach = 2.0 * spacing * (1.0 + 1e-9);
  std::erase_if(lines, [&](double v) {
    const auto near = std::lower_bound(bends.begin(), bends.end(), v - reach);
    return !(near != bends.end() && *near <= v + reach);
  });
}

constexpr std::size_t kNoTriangle = std::numeric_limits<std::size_t>::max();

// The neighbours of each triangle: [t][k] the triangle across the edge from corner k to
// corner k + 1 of t, kNoTriangle where no triangle runs that edge the other way. n is the
// number of points.
std::vector<std::array<std::size_t, 3>> neighbours(const std::vector<Tri3>& tris, std::size_t n) {
  const std::size_t nt = tris.size();
  std::vector<std::array<std::size_t, 3>> nbr(nt, {kNoTriangle, kNoTriangle, kNoTriangle});
  std::vector<std::pair<std::uint64_t, std::size_t>> directed;
  directed.reserve(3 * nt);
  auto key = [n](std::size_t a, std::size_t b) { return static_cast<std::uint64_t>(a) * n + b; };
  for (std::size_t t = 0; t < nt; ++t) {
    for (int k = 0; k < 3; ++k) directed.emplace_back(key(tris[t][k], tris[t][(k + 1) % 3]), 3 * t + k);
  }
  std::sort(directed.begin(), directed.end());
  for (std::size_t t = 0; t < nt; ++t) {
    for (int k = 0; k < 3; ++k) {
      const std::uint64_t reverse = key(tris[t][(k + 1) % 3], tris[t][k]);
      auto it = std::lower_bound(directed.begin(), directed.end(), std::pair{reverse, std::size_t{0}});
      if (it != directed.end() && it->first == reverse) nbr[t][k] = it->second / 3;
    }
  }
  return nbr;
}

// The loop neighbours of each bound point, to tell a triangle of three consecutive ones.
class LoopOrder {
 public:
  LoopOrder(std::size_t n, const std::vector<std::pair<std::size_t, std::size_t>>& bounds)
      : before_(n, kNoTriangle), after_(n, kNoTriangle) {
    for (const auto& [a, b] : bounds) {
      after_[a] = b;
      before_[b] = a;
    }
  }
  bool ear(std::size_t a, std::size_t b, std::size_t c) const {
    for (const auto& [p, m, q] : {std::array{a, b, c}, std::array{b, c, a}, std::array{c, a, b}}) {
      if (after_[m] != kNoTriangle && ((before_[m] == p && after_[m] == q) || (before_[m] == q && after_[m] == p))) {
        return true;
      }
    }
    return false;
  }
  // Whether a and b follow each other along a loop.
  bool bound(std::size_t a, std::size_t b) const { return after_[a] == b || after_[b] == a; }

 private:
  std::vector<std::size_t> before_, after_;
};

// Flips the edge that t's corner k starts to its neighbour t2 across it, whose corner k2
// the edge's other end is: (p, s, x) and (s, p, y) become (p, y, x) and (y, s, x), and
// the neighbour lists follow.
void flip_edge(std::vector<Tri3>& tris, std::vector<std::array<std::size_t, 3>>& nbr, std::size_t t, int k,
               std::size_t t2, int k2) {
  const std::size_t p = tris[t][k], s = tris[t][(k + 1) % 3], x = tris[t][(k + 2) % 3];
  const std::size_t y = tris[t2][(k2 + 2) % 3];
  // The outer neighbours: a across s-x and b across x-p (of t), c across p-y and d
  // across y-s (of t2); a now borders t2 and c borders t.
  const std::size_t a = nbr[t][(k + 1) % 3], b = nbr[t][(k + 2) % 3];
  const std::size_t c = nbr[t2][(k2 + 1) % 3], d = nbr[t2][(k2 + 2) % 3];
  tris[t] = {p, y, x};
  tris[t2] = {y, s, x};
  nbr[t] = {c, t2, b};
  nbr[t2] = {d, a, t};
  auto repoint = [&](std::size_t o, std::size_t from, std::size_t to) {
    if (o == kNoTriangle) return;
    for (int j = 0; j < 3; ++j) {
      if (nbr[o][j] == from) nbr[o][j] = to;
    }
  };
  repoint(a, t, t2);
  repoint(c, t2, t);
}

// Whether the facet t faces against its surface: its normal, taken the way its corners
// turn in the parameter plane, points away from S_u x S_v at its mean parameter, the
// derivatives taken by central differences of the given steps. A facet flat in the
// parameters or in space, or at a point where the surface has no normal, faces neither way.
bool faces_against(const Tri3& t, const std::vector<P2>& uv, const std::vector<P3>& xyz, const Surface& surface,
                   const P2& step) {
  namespace vec = geom::vec;
  const P3 n = vec::cross(vec::sub(xyz[t[1]], xyz[t[0]]), vec::sub(xyz[t[2]], xyz[t[0]]));
  const exact::Sign turn = geom::orient(uv[t[0]], uv[t[1]], uv[t[2]]);
  if (turn == exact::Sign::Zero || !(vec::dot(n, n) > 0.0)) return false;
  const P2 m{(uv[t[0]][0] + uv[t[1]][0] + uv[t[2]][0]) / 3.0, (uv[t[0]][1] + uv[t[1]][1] + uv[t[2]][1]) / 3.0};
  const P3 su = vec::sub(surface.eval({m[0] + step[0], m[1]}), surface.eval({m[0] - step[0], m[1]}));
  const P3 sv = vec::sub(surface.eval({m[0], m[1] + step[1]}), surface.eval({m[0], m[1] - step[1]}));
  const double d = vec::dot(n, vec::cross(su, sv));
  return turn == exact::Sign::Positive ? d < 0.0 : d > 0.0;
}

// faces_against of the facets of one face, each asked once: a point's parameters and
// place never change once it is made, so a facet's answer depends on its corners alone,
// and unfold asks it of every facet after each triangulation of the face, most of them
// the same as the time before (a face pulled far out of shape is triangulated again some
// twenty times).
class Facing {
 public:
  Facing(const std::vector<P2>& uv, const std::vector<P3>& xyz, const Surface& surface, const P2& step)
      : uv_(uv), xyz_(xyz), surface_(surface), step_(step) {}
  bool against(const Tri3& t) {
    // A face of more points than 32-bit ids is asked afresh each time.
    if ((t[0] | t[1] | t[2]) > std::numeric_limits<std::uint32_t>::max()) {
      return faces_against(t, uv_, xyz_, surface_, step_);
    }
    const FaceIds key{static_cast<std::uint32_t>(t[0]), static_cast<std::uint32_t>(t[1]),
                      static_cast<std::uint32_t>(t[2])};
    if (const bool* known = known_.find(key)) return *known;
    return known_.put(key, faces_against(t, uv_, xyz_, surface_, step_));
  }

 private:
  const std::vector<P2>& uv_;
  const std::vector<P3>& xyz_;
  const Surface& surface_;
  P2 step_;
  FaceTable<bool> known_;
};

// Passes of unfold; a pass that flips nothing ends them.
constexpr int kUnfoldPasses = 16;

// unfold: facets that face against their surface are flipped away where a flip can.
//
// The parameter plane may hold a triangle the way the face runs while its corners in
// space turn the other way. Beside a pole (a side of the parameter domain that the
// surface collapses into one point) the plane spreads the points near the pole far
// apart: a lens face whose two bounds leave the pole touching, with no angle between
// them, has its Delaunay triangles there fan from the pole to neighbouring samples of
// one bound, and where that bound curves away from the other such a facet lies outside
// the bound, folded back over its neighbour. Shape flips keep it, its corners being wider
// than those of any facet across the lens, and every mesh made on the facets later folds
// with it. An edge inside the face of such a facet is flipped when the two new facets
// turn the plane's way and fewer of them face against the surface, however thin they
// are: narrower than a chord, the lens has no other facets that keep to it. facing tells
// which facets face against the surface.
void unfold(std::vector<Tri3>& tris, const std::vector<P2>& uv, Facing& facing, const Tess::Abandon& abandon,
            const std::vector<std::pair<std::size_t, std::size_t>>& bounds) {
  auto against = [&](const Tri3& t) { return facing.against(t); };
  std::vector<std::size_t> folded;
  for (std::size_t t = 0; t < tris.size(); ++t) {
    if (against(tris[t])) folded.push_back(t);
  }
  if (folded.empty()) return;
  const LoopOrder order(uv.size(), bounds);
  std::vector<std::array<std::size_t, 3>> nbr = neighbours(tris, uv.size());
  for (int pass = 0; pass < kUnfoldPasses && !folded.empty() && !(abandon && abandon()); ++pass) {
    std::vector<std::size_t> left;
    for (const std::size_t t : folded) {
      if (!against(tris[t])) continue;
      bool flipped = false;
      for (int k = 0; k < 3 && !flipped; ++k) {
        const std::size_t t2 = nbr[t][k];
        const std::size_t p = tris[t][k], s = tris[t][(k + 1) % 3], x = tris[t][(k + 2) % 3];
        if (t2 == kNoTriangle || t2 == t || order.bound(p, s)) continue;
        int k2 = 0;
        while (k2 < 3 && tris[t2][k2] != s) ++k2;
        if (k2 == 3 || tris[t2][(k2 + 1) % 3] != p) continue;
        const std::size_t y = tris[t2][(k2 + 2) % 3];
        if (y == x) continue;
        if (geom::orient(uv[p], uv[y], uv[x]) != exact::Sign::Positive) continue;
        if (geom::orient(uv[y], uv[s], uv[x]) != exact::Sign::Positive) continue;
        if (order.ear(p, y, x) || order.ear(y, s, x)) continue;
        // Fewer facets against the surface than before, t itself being one: each flip
        // lowers their count, so the flips end.
        const int before = 1 + (against(tris[t2]) ? 1 : 0);
        if ((against({p, y, x}) ? 1 : 0) + (against({y, s, x}) ? 1 : 0) >= before) continue;
        flip_edge(tris, nbr, t, k, t2, k2);
        flipped = true;
      }
      if (!flipped) left.push_back(t);
    }
    if (left.size() == folded.size()) break;
    folded = std::move(left);
  }
}

// The sine of the angle below which two chords from one point count as running along one
// line: far below any angle that samplings of two curves part by, far above the rounding.
constexpr double kOneLine = 1e-9;

}  // namespace

std::vector<std::size_t> meeting_segments(const std::vector<P2>& points, const std::vector<P3>& xyz,
                                          const std::vector<std::pair<std::size_t, std::size_t>>& segments) {
  // A sweep along u over the segments' spans: only segments whose spans overlap are
  // compared.
  const std::size_t n = segments.size();
  std::vector<std::size_t> by_start(n);
  for (std::size_t i = 0; i < n; ++i) by_start[i] = i;
  auto lo = [&](std::size_t i, int k) { return std::fmin(points[segments[i].first][k], points[segments[i].second][k]); };
  auto hi = [&](std::size_t i, int k) { return std::fmax(points[segments[i].first][k], points[segments[i].second][k]); };
  std::sort(by_start.begin(), by_start.end(), [&](std::size_t a, std::size_t b) { return total_less(lo(a, 0), lo(b, 0)); });
  std::vector<std::uint8_t> meets(n, 0);
  // Two curves that touch at a point, cut there at the same angle, leave it with chords
  // along one line: the outer and inner circles of a crescent, or a cusp where two arcs
  // of one loop meet. Whichever way the rounding puts the shorter chord's far end, on the
  // longer one or a hair to either side, the face has no width between the two, and no
  // triangulation keeps both. The longer chord is handed back to be cut in two: its first
  // half leaves the point half as steeply from the curves' common tangent, and the two
  // part. (A chord run both ways, a seam or a slit, has the same far end and is none of
  // these.)
  auto along_one_line = [&](std::size_t i, std::size_t j) -> std::optional<std::size_t> {
    const auto& [i0, i1] = segments[i];
    const auto& [j0, j1] = segments[j];
    auto same = [&](std::size_t p, std::size_t q) { return points[p] == points[q] || xyz[p] == xyz[q]; };
    std::size_t vi = i0, fi = i1, vj = j0, fj = j1;
    if (same(i0, j0)) {
    } else if (same(i0, j1)) {
      std::swap(vj, fj);
    } else if (same(i1, j0)) {
      std::swap(vi, fi);
    } else if (same(i1, j1)) {
      std::swap(vi, fi);
      std::swap(vj, fj);
    } else {
      return std::nullopt;
    }
    if (same(fi, fj) || xyz[vi] == xyz[fi] || xyz[vj] == xyz[fj]) return std::nullopt;
    const P2 u{points[fi][0] - points[vi][0], points[fi][1] - points[vi][1]};
    const P2 w{points[fj][0] - points[vj][0], points[fj][1] - points[vj][1]};
    const double lu = std::hypot(u[0], u[1]), lw = std::hypot(w[0], w[1]);
    if (!(u[0] * w[0] + u[1] * w[1] > 0.0) || !(lu > 0.0) || !(lw > 0.0)) return std::nullopt;
    if (!(std::fabs(u[0] * w[1] - u[1] * w[0]) <= kOneLine * lu * lw)) return std::nullopt;
    return lu >= lw ? i : j;
  };
  for (std::size_t x = 0; x < n; ++x) {
    const std::size_t i = by_start[x];
    const P2 &a = points[segments[i].first], &b = points[segments[i].second];
    for (std::size_t y = x + 1; y < n && lo(by_start[y], 0) <= hi(i, 0); ++y) {
      const std::size_t j = by_start[y];
      if (lo(j, 1) > hi(i, 1) || lo(i, 1) > hi(j, 1)) continue;
      const P2 &c = points[segments[j].first], &d = points[segments[j].second];
      // Segments that share an end (the next piece of a loop, or a loop that touches
      // itself at one point) meet there by right, and so do those that share an end in
      // space: a seam or a slit run up and down again gives the same sample two
      // parameter points that may differ in their last bits. Unless they leave it along
      // one line (along_one_line above).
      const P3 &pa = xyz[segments[i].first], &pb = xyz[segments[i].second];
      const P3 &pc = xyz[segments[j].first], &pd = xyz[segments[j].second];
      if (a == c || a == d || b == c || b == d || pa == pc || pa == pd || pb == pc || pb == pd) {
        if (const auto longer = along_one_line(i, j)) meets[*longer] = 1;
        continue;
      }
      if (segments_meet(a, b, c, d)) meets[i] = meets[j] = 1;
    }
  }
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < n; ++i) {
    if (meets[i]) out.push_back(i);
  }
  return out;
}

CrossingChords crossing_chords(const std::vector<Loop>& loops) {
  std::vector<P2> uv;
  std::vector<P3> xyz;
  std::vector<std::pair<std::size_t, std::size_t>> segs;
  for (const Loop& loop : loops) {
    const std::size_t o = uv.size(), n = loop.uv.size();
    for (std::size_t k = 0; k < n; ++k) segs.emplace_back(o + k, o + (k + 1) % n);
    uv.insert(uv.end(), loop.uv.begin(), loop.uv.end());
    xyz.insert(xyz.end(), loop.points.begin(), loop.points.end());
  }
  CrossingChords out;
  for (std::size_t i : meeting_segments(uv, xyz, segs)) {
    const auto [a, b] = segs[i];
    out.chords.emplace_back(xyz[a], xyz[b]);
    out.spans.push_back(std::hypot(uv[b][0] - uv[a][0], uv[b][1] - uv[a][1]));
  }
  return out;
}

// flip_to_shape: edge flips that make the worst 3D corner of two neighbouring triangles
// better, keep both counter-clockwise in the parameter plane and keep the new edge within
// chord of the surface; each triangle flips at most once per pass.
//
// The answer for a pair of triangles depends only on the two triangles, so a pair that
// neither this pass nor the last one changed answers as it did before: no flip. A pass
// after the first therefore visits only the triangles beside the last pass's flips, and
// the neighbours are kept up to date across each flip instead of being indexed anew, so
// the work follows the flips made rather than the face's size times the passes.
void flip_to_shape(std::vector<Tri3>& tris, const std::vector<P2>& uv, const std::vector<P3>& xyz,
                   const Surface& surface, double chord, const Tess::Abandon& abandon,
                   const std::vector<std::pair<std::size_t, std::size_t>>& bounds) {
  const std::size_t nt = tris.size();
  const LoopOrder order(uv.size(), bounds);
  auto ear = [&](std::size_t a, std::size_t b, std::size_t c) { return order.ear(a, b, c); };
  std::vector<std::array<std::size_t, 3>> nbr = neighbours(tris, uv.size());
  // The corner of t where its edge to s begins, s being one of its corners.
  auto corner_of = [&](std::size_t t, std::size_t v) {
    for (int k = 0; k < 3; ++k) {
      if (tris[t][k] == v) return k;
    }
    return 3;
  };
  auto worst = [&](std::size_t t) { return worst_cos(xyz[tris[t][0]], xyz[tris[t][1]], xyz[tris[t][2]]); };
  std::vector<double> quality(nt);
  for (std::size_t t = 0; t < nt; ++t) quality[t] = worst(t);

  // changed: flipped in this pass; last: flipped in the last one (every triangle counts
  // as new before the first pass).
  std::vector<std::uint8_t> changed(nt, 0), last(nt, 1);
  std::vector<std::size_t> visit(nt), touched, before_touched;
  for (std::size_t t = 0; t < nt; ++t) visit[t] = t;
  for (int pass = 0; pass < 32 && !visit.empty() && !(abandon && abandon()); ++pass) {
    touched.clear();
    for (std::size_t t : visit) {
      for (int k = 0; k < 3 && !changed[t]; ++k) {
        const std::size_t t2 = nbr[t][k];
        if (t2 == kNoTriangle || t2 == t || changed[t2]) continue;
        // Unchanged since their last look, or already looked at from the other side in
        // this pass: the same two triangles give the same answer.
        if (!last[t] && !last[t2]) continue;
        if (t2 < t) continue;
        const std::size_t p = tris[t][k], s = tris[t][(k + 1) % 3], x = tris[t][(k + 2) % 3];
        const int k2 = corner_of(t2, s);
        if (k2 == 3 || tris[t2][(k2 + 1) % 3] != p) continue;
        const std::size_t y = tris[t2][(k2 + 2) % 3];
        if (y == x) continue;
        // Old: (p, s, x) and (s, p, y); new: (p, y, x) and (y, s, x) across the edge y-x.
        if (geom::orient(uv[p], uv[y], uv[x]) != exact::Sign::Positive) continue;
        if (geom::orient(uv[y], uv[s], uv[x]) != exact::Sign::Positive) continue;
        const double before = std::fmax(quality[t], quality[t2]);
        const double q1 = worst_cos(xyz[p], xyz[y], xyz[x]), q2 = worst_cos(xyz[y], xyz[s], xyz[x]);
        if (!(std::fmax(q1, q2) < before - 1e-9)) continue;
        if (turns_away(xyz[p], xyz[s], xyz[x], xyz[y])) continue;
        if (!bounds.empty() && (ear(p, y, x) || ear(y, s, x))) continue;
        const P2 m{(uv[x][0] + uv[y][0]) / 2.0, (uv[x][1] + uv[y][1]) / 2.0};
        const P3 chord_mid{(xyz[x][0] + xyz[y][0]) / 2.0, (xyz[x][1] + xyz[y][1]) / 2.0,
                           (xyz[x][2] + xyz[y][2]) / 2.0};
        if (!(dist(surface.eval(m), chord_mid) <= chord)) continue;
        flip_edge(tris, nbr, t, k, t2, k2);
        quality[t] = q1;
        quality[t2] = q2;
        changed[t] = changed[t2] = 1;
        touched.push_back(t);
        touched.push_back(t2);
      }
    }
    if (pass == 0) std::fill(last.begin(), last.end(), 0);
    for (std::size_t t : before_touched) last[t] = 0;
    visit.clear();
    for (std::size_t t : touched) {
      changed[t] = 0;
      last[t] = 1;
      visit.push_back(t);
      for (std::size_t o : nbr[t]) {
        if (o != kNoTriangle) visit.push_back(o);
      }
    }
    std::sort(visit.begin(), visit.end());
    visit.erase(std::unique(visit.begin(), visit.end()), visit.end());
    std::swap(before_touched, touched);
  }
}

GridFilter::GridFilter(const std::vector<std::vector<P2>>& rings, std::size_t outer, double su, double sv)
    : rings_(rings), outer_(outer), su_(su), sv_(sv) {
  for (const auto& ring : rings_) {
    for (std::size_t k = 0; k < ring.size(); ++k) {
      const P2& a = ring[k];
      const P2& b = ring[(k + 1) % ring.size()];
      const P2 sa{a[0] / su_, a[1] / sv_}, sb{b[0] / su_, b[1] / sv_};
      segments_.push_back({sa, sb, std::fmin(sa[1], sb[1]), std::fmax(sa[1], sb[1])});
    }
  }
}

bool GridFilter::keeps(const P2& p) const {
  if (!inside_ring(rings_[outer_], p)) return false;
  for (std::size_t r = 0; r < rings_.size(); ++r) {
    if (r != outer_ && inside_ring(rings_[r], p)) return false;
  }
  const P2 q{p[0] / su_, p[1] / sv_};
  for (const Segment& s : segments_) {
    if (segment_distance(q, s.a, s.b) <= kClearance) return false;
  }
  return true;
}

GridFilter::Row GridFilter::row(double v) const {
  Row out;
  out.filter_ = this;
  out.v_ = v;
  // The crossings of the line v = const with each ring, by the same formula as the
  // even-odd rule, so that counting those to the right gives the same parity.
  out.crossings_.resize(rings_.size());
  for (std::size_t r = 0; r < rings_.size(); ++r) {
    const auto& ring = rings_[r];
    for (std::size_t k = 0, j = ring.size() - 1; k < ring.size(); j = k++) {
      const P2& a = ring[k];
      const P2& b = ring[j];
      if ((a[1] > v) != (b[1] > v)) out.crossings_[r].push_back(a[0] + (v - a[1]) * (b[0] - a[0]) / (b[1] - a[1]));
    }
    std::sort(out.crossings_[r].begin(), out.crossings_[r].end());
  }
  // Only segments that reach within the clearance of the row can be near its points; the
  // margin covers the rounding of the scaled coordinates.
  const double y = v / sv_;
  for (std::size_t k = 0; k < segments_.size(); ++k) {
    if (segments_[k].lo - (kClearance + 0.01) <= y && y <= segments_[k].hi + (kClearance + 0.01)) out.near_.push_back(k);
  }
  return out;
}

bool GridFilter::Row::inside(double u) const {
  auto in = [&](std::size_t r) {
    const auto& xs = crossings_[r];
    const auto right = xs.end() - std::upper_bound(xs.begin(), xs.end(), u);
    return right % 2 == 1;
  };
  if (!in(filter_->outer_)) return false;
  for (std::size_t r = 0; r < crossings_.size(); ++r) {
    if (r != filter_->outer_ && in(r)) return false;
  }
  return true;
}

bool GridFilter::Row::on_loops(double u, double reach) const {
  const P2 q{u / filter_->su_, v_ / filter_->sv_};
  for (std::size_t k : near_) {
    const Segment& s = filter_->segments_[k];
    if (segment_distance(q, s.a, s.b) <= reach) return true;
  }
  return false;
}

bool GridFilter::Row::keeps(double u) const {
  if (!inside(u)) return false;
  const P2 q{u / filter_->su_, v_ / filter_->sv_};
  for (std::size_t k : near_) {
    const Segment& s = filter_->segments_[k];
    if (segment_distance(q, s.a, s.b) <= kClearance) return false;
  }
  return true;
}

Decoded<FaceMesh> Tess::mesh(const Face& face, std::vector<Loop> loops, const Abandon& abandon, LoopReading read,
                             std::span<const P3> closer, double finer, std::span<const Touch> touching) const {
  const Surface& surf = read.surface != nullptr ? *read.surface : model->surfaces.at(face.surface);
  const bool plane = std::holds_alternative<Surface::Plane>(surf.kind);
  const double fine = finer * chord_of(face);
  auto fail = [&] { return std::unexpected(StepError{face.id, "its bounds do not triangulate in its parameters"}); };
  auto abandoned = [&] { return abandon && abandon(); };
  auto dropped = [&] { return std::unexpected(StepError{face.id, "abandoned"}); };
  if (abandoned()) return dropped();
  const double phi = 2.0 * std::numbers::pi / static_cast<double>(std::max<std::size_t>(segments, 1));

  // A piece of a pole line between two samples of one 3D point is cut like a turn.
  for (Loop& loop : loops) {
    Loop out;
    const std::size_t n = loop.points.size();
    for (std::size_t k = 0; k < n; ++k) {
      out.points.push_back(loop.points[k]);
      out.uv.push_back(loop.uv[k]);
      const std::size_t j = (k + 1) % n;
      if (loop.points[k] != loop.points[j] || loop.uv[k] == loop.uv[j]) continue;
      const P2 p = loop.uv[k], q = loop.uv[j];
      const double steps = std::ceil(std::fmax(std::fabs(q[0] - p[0]), std::fabs(q[1] - p[1])) / phi);
      const std::size_t pieces = std::min<std::size_t>(saturating_cast<std::size_t>(steps), kMaxEdgeSamples);
      for (std::size_t i = 1; i < pieces; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(pieces);
        out.points.push_back(loop.points[k]);
        out.uv.push_back({p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t});
      }
    }
    loop = std::move(out);
  }

  std::size_t outer = 0;
  double largest = -1.0;
  for (std::size_t l = 0; l < loops.size(); ++l) {
    const double area = std::fabs(shoelace(loops[l].uv));
    if (area >= largest) {
      largest = area;
      outer = l;
    }
  }
  const auto [pu, pv] = surf.periods();
  const std::array<std::optional<double>, 2> periods{pu, pv};
  auto span = [](const Loop& loop, int d) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const P2& p : loop.uv) {
      lo = std::fmin(lo, p[d]);
      hi = std::fmax(hi, p[d]);
    }
    return std::pair{lo, hi};
  };
  for (int d = 0; d < 2; ++d) {
    if (!periods[d]) continue;
    const double P = *periods[d];
    double m0 = 0.0;
    for (const P2& p : loops[outer].uv) m0 += p[d];
    m0 /= static_cast<double>(loops[outer].uv.size());
    const auto [lo0, hi0] = span(loops[outer], d);
    for (std::size_t l = 0; l < loops.size(); ++l) {
      if (l == outer) continue;
      double m = 0.0;
      for (const P2& p : loops[l].uv) m += p[d];
      m /= static_cast<double>(loops[l].uv.size());
      double shift = -P * std::floor((P / 2.0 + (m - m0)) / P);
      // The middle of an outer loop that runs a whole period round (up a seam and down
      // again) lies wherever its points crowd, so a hole half a turn from it may land
      // beyond the loop's own ends: a turn either way brings it back between them.
      const auto [lo, hi] = span(loops[l], d);
      auto within = [&](double s) { return lo + s >= lo0 && hi + s <= hi0; };
      if (!within(shift)) {
        if (within(shift - P)) {
          shift -= P;
        } else if (within(shift + P)) {
          shift += P;
        }
      }
      for (P2& p : loops[l].uv) p[d] += shift;
    }
  }

  // On a closed surface a face may lie outside all its loops (a sphere with a hole cut
  // in it): the loops then run the other way round than a face inside them would, and
  // the face's outer border is the border of the whole parameter domain, placed so that
  // the loops lie inside it. A face bounded by vertices alone has that border as its
  // loop already, run the way the parameters run whatever the face's sense.
  const bool whole_already = std::none_of(face.bounds.begin(), face.bounds.end(), [](const Bound& b) {
    return std::holds_alternative<Bound::EdgeLoop>(b.kind);
  });
  if (!whole_already && (shoelace(loops[outer].uv) > 0.0) != (face.same_sense != read.turned)) {
    std::array<double, 2> start{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    for (int d = 0; d < 2; ++d) {
      if (periods[d]) start[d] = seam_between(loops, d, *periods[d], outer);
    }
    if (auto whole = whole_surface(surf, fine, start)) {
      loops.push_back(std::move(*whole));
      outer = loops.size() - 1;
    }
  }

  std::vector<P3> xyz;
  std::vector<P2> uv;
  std::vector<std::pair<std::size_t, std::size_t>> segs;
  std::vector<std::vector<P2>> rings;
  for (const Loop& loop : loops) {
    const std::size_t o = xyz.size(), n = loop.points.size();
    for (std::size_t k = 0; k < n; ++k) segs.emplace_back(o + k, o + (k + 1) % n);
    xyz.insert(xyz.end(), loop.points.begin(), loop.points.end());
    uv.insert(uv.end(), loop.uv.begin(), loop.uv.end());
    rings.push_back(loop.uv);
  }
  if (xyz.size() < 3) return fail();
  const std::size_t on_loops = xyz.size();

  // The bending of the surface over the outer loop's box sets the grid steps.
  double Su = 1.0, Sv = 1.0;
  // The difference steps of the surface's derivatives, as its bending takes them.
  P2 derivative_step{};
  if (!plane) {
    double umin = std::numeric_limits<double>::infinity(), umax = -umin, vmin = umin, vmax = -umin;
    for (const P2& p : rings[outer]) {
      umin = std::fmin(umin, p[0]);
      umax = std::fmax(umax, p[0]);
      vmin = std::fmin(vmin, p[1]);
      vmax = std::fmax(vmax, p[1]);
    }
    // A parameter that is a length (a cylinder's height) spans as little as the model; only
    // a loop of no span at all takes the stand-in 1e-12.
    const double du = umax - umin > 0.0 ? umax - umin : 1e-12, dv = vmax - vmin > 0.0 ? vmax - vmin : 1e-12;
    derivative_step = {du * 1e-4, dv * 1e-4};
    // A speed is a length where its parameter is an angle and a pure number where it is a
    // length, so no start but the smallest positive double keeps out of the way at every
    // scale; it only keeps the ratios below finite.
    constexpr double kLeast = std::numeric_limits<double>::min();
    double su_speed = kLeast, sv_speed = kLeast, kuu = 0.0, kvv = 0.0, kuv = 0.0;
    for (int i = 0; i <= 4; ++i) {
      for (int j = 0; j <= 4; ++j) {
        const auto b = surf.bend({umin + du * i / 4.0, vmin + dv * j / 4.0}, derivative_step);
        su_speed = std::fmax(su_speed, b[0]);
        sv_speed = std::fmax(sv_speed, b[1]);
        kuu = std::fmax(kuu, b[2]);
        kvv = std::fmax(kvv, b[3]);
        kuv = std::fmax(kuv, b[4]);
      }
    }
    auto step = [&](double k, double speed, double extent) {
      if (!(k > 0.0)) return extent;
      return std::fmin(std::fmin(std::sqrt(8.0 * fine / k), phi * speed / k), extent);
    };
    double su = step(kuu, su_speed, du), sv = step(kvv, sv_speed, dv);
    const double twist = kuv * su * sv * 0.25;
    if (twist > fine) {
      const double f = std::sqrt(fine / twist);
      su *= f;
      sv *= f;
    }
    if (su * su_speed > 4.0 * sv * sv_speed) su = 4.0 * sv * sv_speed / su_speed;
    if (sv * sv_speed > 4.0 * su * su_speed) sv = 4.0 * su * su_speed / sv_speed;
    auto count = [](double extent, double s) {
      return std::clamp<std::size_t>(saturating_cast<std::size_t>(std::ceil(extent / s)), 1, 200);
    };
    const std::size_t nu = count(du, su), nv = count(dv, sv);
    {
      const GridFilter filter(rings, outer, su, sv);
      std::vector<double> lines;
      for (std::size_t j = 1; j < nv; ++j) lines.push_back(vmin + dv * static_cast<double>(j) / static_cast<double>(nv));
      if (straight_along_v(surf) && through_of(face).empty()) keep_lines_near_bends(lines, uv, surf, vmin, vmax, dv / static_cast<double>(nv));
      // A cylinder is cut along the lines of its circles' turn grid, so that the facets of
      // two solids on one cylinder lie in the same planes.
      std::vector<double> columns;
      int turns_d = -1, along = -1;
      // A cylinder off the model axes that another solid's shares is cut into a whole
      // lattice of its grid's lines (see below).
      bool lattice = false;
      if (const auto* cylinder = std::get_if<Surface::Cylinder>(&surf.kind)) {
        const TurnGrid grid =
            TurnGrid::about(cylinder->axes, cylinder->radius, chord, segments, through_of(face), apart,
                            std::numeric_limits<double>::infinity(), &frame_of(face));
        columns = grid.cut(umin, umax);
        columns.erase(columns.begin());
        columns.pop_back();
        lattice = !through_of(face).empty() && model_axis(placed(cylinder->axes, frame_of(face)).z) < 0;
      } else {
        for (std::size_t i = 1; i < nu; ++i) columns.push_back(umin + du * static_cast<double>(i) / static_cast<double>(nu));
        // A spline written for a cylinder is cut on that cylinder's grid.
        if (auto cylinder = spline_cylinder(surf, {umin, vmin}, {umax, vmax})) {
          const auto& [d, arc] = *cylinder;
          const int o = 1 - d;
          const double w = d == 0 ? vmin : umin;
          std::vector<double> at = arc.params(
              [&surf, d, o, w](double t) {
                P2 p{};
                p[static_cast<std::size_t>(d)] = t;
                p[static_cast<std::size_t>(o)] = w;
                return surf.eval(p);
              },
              TurnGrid::about(arc.axes, arc.radius, chord, segments, through_of(face), apart,
                              std::numeric_limits<double>::infinity(), &frame_of(face))
                  .cut(0.0, arc.sweep));
          at.erase(at.begin());
          at.pop_back();
          (d == 0 ? columns : lines) = std::move(at);
          turns_d = d;
          along = model_axis(arc.axes.z);
          lattice = model_axis(placed(arc.axes, frame_of(face)).z) < 0 && !through_of(face).empty();
          // In such a lattice the lines across the axis also pass through the loop points
          // between the ends (a spline seam is sampled along its length).
          if (lattice) {
            std::vector<double>& across = d == 0 ? lines : columns;
            const double lo = d == 0 ? vmin : umin, hi = d == 0 ? vmax : umax;
            const double gap = across.size() > 0 ? (hi - lo) / static_cast<double>(across.size() + 1) : hi - lo;
            // Loop points that lie within the rounding of each other or of the face's ends
            // along the axis (the two seams of a half turn, sampled alike, and its rims,
            // far from the origin) give one line, or none: lines so close together would cut
            // slivers of no width, and a line along a rim would split its chords.
            const auto on_axis = [&](double x) {
              P2 q{};
              q[static_cast<std::size_t>(d)] = d == 0 ? umin : vmin;
              q[static_cast<std::size_t>(o)] = x;
              return surf.eval(q);
            };
            const auto close = [&](double a, double b) {
              return b - a <= 1e-9 * (hi - lo) || geom::vec::norm(geom::vec::sub(on_axis(b), on_axis(a))) <= apart;
            };
            std::vector<double> extra;
            for (const P2& p : uv) {
              const double x = p[static_cast<std::size_t>(o)];
              if (x > lo && x < hi && !close(lo, x) && !close(x, hi)) extra.push_back(x);
            }
            std::sort(extra.begin(), extra.end());
            extra.erase(std::unique(extra.begin(), extra.end(), close), extra.end());
            if (!extra.empty()) {
              std::erase_if(across, [&](double x) {
                const auto it = std::lower_bound(extra.begin(), extra.end(), x - 0.25 * gap);
                return it != extra.end() && *it < x + 0.25 * gap;
              });
              across.insert(across.end(), extra.begin(), extra.end());
              std::sort(across.begin(), across.end());
            }
          }
        }
      }
      // Every facet of a lattice lies between two of its neighbouring lines along the axis,
      // as the other solid's facets do, and so in their plane whatever the two cut across
      // the axis: the triangulation of a whole lattice keeps to its cells. Each point of it
      // inside the face is kept, however near the loops (a line of another solid's seam
      // beside the face's own): a point dropped there lets a facet reach across a line.
      // (Along a model axis the seams of a bolt and its hole lie on the grid and their
      // facets agree as they are.) A face too short for a grid of its own (a nut's bore,
      // fewer than four strips of its turn grid long) is still cut into its lattice: the
      // points of its seam would otherwise fan facets out across the strips beside it,
      // which then stray from the planes of the other solid's facets by their sagitta.
      if (!(nu >= 2 && nv >= 2) && !lattice) {
        columns.clear();
        lines.clear();
      }
      std::vector<GridFilter::Row> rows;
      rows.reserve(lines.size());
      for (const double v : lines) rows.push_back(filter.row(v));
      // A lattice point on a loop but for the rounding (a column through a corner of the
      // face's own bounds, along the straight edge from it) would split that edge's chord
      // in the face's facets alone: the faces beside the edge keep it whole, and the
      // assembly finds a corner a rounding off their facet that it cannot weld.
      const double on_loop = apart / std::fmax(std::fmin(su * su_speed, sv * sv_speed), kLeast);
      for (const double u : columns) {
        for (std::size_t j = 0; j < lines.size(); ++j) {
          const P2 p{u, lines[j]};
          if (!(lattice ? rows[j].inside(p[0]) && !rows[j].on_loops(p[0], on_loop) : rows[j].keeps(p[0]))) continue;
          uv.push_back(p);
          xyz.push_back(surf.eval(p));
          // On a spline cylinder along a model axis every point of one line along the axis
          // takes the coordinates across the axis of the first, as a cylinder's points do:
          // evaluated one by one they differ in their last bits, and the assembly only
          // makes coordinates agree that several points share exactly.
          if (along >= 0) {
            const P2 foot = turns_d == 0 ? P2{u, vmin} : P2{umin, lines[j]};
            const P3 ref = surf.eval(foot);
            for (int k = 0; k < 3; ++k) {
              if (k != along) xyz.back()[static_cast<std::size_t>(k)] = ref[static_cast<std::size_t>(k)];
            }
          }
        }
      }
    }
    Su = su_speed;
    Sv = sv_speed;
  }

  if (abandoned()) return dropped();
  // Where another face touches this one at a point, both are faceted alike about it: a
  // fan from the point to a ring of corners in the same directions of the tangent plane
  // they share, no other corner inside. Facets of the two surfaces each cut to their own
  // chords would cross around the point. Each point is placed in the parameters beside
  // the face's own loops, a whole period on where its surface closes on itself.
  const auto of_a_curve = [](const Touch& t) { return t.across != P3{0.0, 0.0, 0.0}; };
  // The box of the loops' parameters, which the points below leave as it is.
  std::array<double, 2> lo{std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
  std::array<double, 2> hi{-lo[0], -lo[1]};
  for (std::size_t k = 0; k < on_loops; ++k) {
    for (int d = 0; d < 2; ++d) {
      lo[d] = std::fmin(lo[d], uv[k][d]);
      hi[d] = std::fmax(hi[d], uv[k][d]);
    }
  }
  for (const Touch& touch : touching) {
    if (of_a_curve(touch)) continue;
    P2 centre = surf.param(touch.at);
    for (int d = 0; d < 2; ++d) {
      if (periods[d] && *periods[d] > 0.0) {
        centre[d] += *periods[d] * std::round((0.5 * (lo[d] + hi[d]) - centre[d]) / *periods[d]);
      }
    }
    std::size_t kept = on_loops;
    for (std::size_t k = on_loops; k < uv.size(); ++k) {
      if (geom::vec::dist(xyz[k], touch.at) < 1.25 * touch.ring) continue;
      uv[kept] = uv[k];
      xyz[kept] = xyz[k];
      ++kept;
    }
    uv.resize(kept);
    xyz.resize(kept);
    // A point on the face's own bounds (a seam or an edge through it, where the file
    // splits the face) is a corner of its loops already, and the ring about it lies partly
    // across them: each corner of the ring goes where it lies inside the face, a whole
    // period on or back where its surface closes on itself, and none within a quarter of
    // the ring of the bounds, whose own samples stand for it there.
    const double same = 1e-6 * touch.ring;
    bool on_bound = false;
    for (std::size_t k = 0; k < on_loops && !on_bound; ++k) on_bound = geom::vec::dist(xyz[k], touch.at) <= same;
    if (!on_bound) {
      uv.push_back(centre);
      xyz.push_back(touch.at);
    }
    // A pole of the surface there (a ball resting on its pole) is the surface's own point,
    // a few bits off the file's vertex that the other face's corner is: the pole line's
    // corners are put on that vertex, which no other face's bounds share.
    for (const Pole& pole : surf.poles()) {
      if (!(geom::vec::dist(pole.point, touch.at) <= same)) continue;
      for (std::size_t k = 0; k < on_loops; ++k) {
        if (geom::vec::dist(xyz[k], touch.at) <= same && geom::vec::dist(xyz[k], pole.point) <= same) xyz[k] = touch.at;
      }
    }
    const auto inside_face = [&](const P2& p) {
      if (!inside_ring(rings[outer], p)) return false;
      for (std::size_t r = 0; r < rings.size(); ++r) {
        if (r != outer && inside_ring(rings[r], p)) return false;
      }
      return true;
    };
    const auto clear_of_bounds = [&](const P3& q) {
      for (const auto& [a, b] : segs) {
        if (geom::vec::dist_to_segment(q, xyz[a], xyz[b]) < 0.25 * touch.ring) return false;
      }
      return true;
    };
    // Nor does a corner of the ring go beside a pole of the surface (a wide ring on a small
    // ball reaching its pole), where the pole's fan stands for it: placed on the pole line,
    // it would make two facets of the fan one.
    const std::vector<Pole> poles = surf.poles();
    const auto clear_of_poles = [&](const P3& q) {
      return std::none_of(poles.begin(), poles.end(),
                          [&](const Pole& pole) { return geom::vec::dist(q, pole.point) < 0.25 * touch.ring; });
    };
    const P3 su = geom::vec::sub(surf.eval({centre[0] + derivative_step[0], centre[1]}),
                                 surf.eval({centre[0] - derivative_step[0], centre[1]}));
    const P3 sv = geom::vec::sub(surf.eval({centre[0], centre[1] + derivative_step[1]}),
                                 surf.eval({centre[0], centre[1] - derivative_step[1]}));
    const P3 n = geom::vec::cross(su, sv);
    const double ln = geom::vec::norm(n);
    if (!(ln > 0.0) || !(touch.ring > 0.0)) continue;
    const P3 unit = geom::vec::scale(n, 1.0 / ln);
    // The model axis the normal leans on least, either way: the same for both faces.
    int least = 0;
    for (int k = 1; k < 3; ++k) {
      if (std::fabs(unit[static_cast<std::size_t>(k)]) < std::fabs(unit[static_cast<std::size_t>(least)])) least = k;
    }
    P3 axis{0.0, 0.0, 0.0};
    axis[static_cast<std::size_t>(least)] = 1.0;
    P3 e1 = geom::vec::cross(unit, axis);
    e1 = geom::vec::scale(e1, 1.0 / geom::vec::norm(e1));
    const P3 e2 = geom::vec::cross(unit, e1);
    for (int k = 0; k < 6; ++k) {
      const double a = std::numbers::pi / 3.0 * static_cast<double>(k);
      const P3 q = geom::vec::add(touch.at, geom::vec::add(geom::vec::scale(e1, touch.ring * std::cos(a)),
                                                             geom::vec::scale(e2, touch.ring * std::sin(a))));
      P2 at = surf.param(q);
      for (int d = 0; d < 2; ++d) {
        if (periods[d] && *periods[d] > 0.0) at[d] += *periods[d] * std::round((centre[d] - at[d]) / *periods[d]);
      }
      if (!clear_of_poles(surf.eval(at))) continue;
      if (on_bound) {
        std::optional<P2> found;
        for (int du = -1; du <= 1 && !found; ++du) {
          for (int dv = -1; dv <= 1 && !found; ++dv) {
            if ((du != 0 && !periods[0]) || (dv != 0 && !periods[1])) continue;
            const P2 c{at[0] + du * (periods[0] ? *periods[0] : 0.0), at[1] + dv * (periods[1] ? *periods[1] : 0.0)};
            if (inside_face(c)) found = c;
          }
        }
        if (!found || !clear_of_bounds(surf.eval(*found))) continue;
        at = *found;
      }
      uv.push_back(at);
      xyz.push_back(surf.eval(at));
    }
  }
  // Along a curve where another face touches this one: every corner inside the band about
  // the row is dropped first, then each point of the row and its two flanks are placed
  // where they lie inside the face, clear of its bounds (a row's point on them is a corner
  // of its loops already) and of its poles.
  if (std::any_of(touching.begin(), touching.end(), of_a_curve)) {
    const std::array<double, 2> mid{0.5 * (lo[0] + hi[0]), 0.5 * (lo[1] + hi[1])};
    std::size_t kept = on_loops;
    for (std::size_t k = on_loops; k < uv.size(); ++k) {
      const bool inside = std::any_of(touching.begin(), touching.end(), [&](const Touch& t) {
        return of_a_curve(t) && geom::vec::dist(xyz[k], t.at) < 1.25 * t.ring;
      });
      if (inside) continue;
      uv[kept] = uv[k];
      xyz[kept] = xyz[k];
      ++kept;
    }
    uv.resize(kept);
    xyz.resize(kept);
    const std::vector<Pole> poles = surf.poles();
    // Where the point lies in the face's parameters, a whole period on or back where its
    // surface closes on itself; none outside the face.
    const auto placed = [&](const P3& q) -> std::optional<P2> {
      P2 at = surf.param(q);
      for (int d = 0; d < 2; ++d) {
        if (periods[d] && *periods[d] > 0.0) at[d] += *periods[d] * std::round((mid[d] - at[d]) / *periods[d]);
      }
      for (int du = -1; du <= 1; ++du) {
        for (int dv = -1; dv <= 1; ++dv) {
          if ((du != 0 && !periods[0]) || (dv != 0 && !periods[1])) continue;
          const P2 c{at[0] + du * (periods[0] ? *periods[0] : 0.0), at[1] + dv * (periods[1] ? *periods[1] : 0.0)};
          bool in = inside_ring(rings[outer], c);
          for (std::size_t r = 0; r < rings.size() && in; ++r) {
            if (r != outer) in = !inside_ring(rings[r], c);
          }
          if (in) return c;
        }
      }
      return std::nullopt;
    };
    const auto clear = [&](const P3& q, double reach) {
      for (const auto& [a, b] : segs) {
        if (geom::vec::dist_to_segment(q, xyz[a], xyz[b]) < reach) return false;
      }
      return std::none_of(poles.begin(), poles.end(),
                          [&](const Pole& pole) { return geom::vec::dist(q, pole.point) < reach; });
    };
    for (const Touch& touch : touching) {
      if (!of_a_curve(touch) || !(touch.ring > 0.0)) continue;
      const double same = 1e-6 * touch.ring;
      bool on_bound = false;
      for (std::size_t k = 0; k < on_loops && !on_bound; ++k) on_bound = geom::vec::dist(xyz[k], touch.at) <= same;
      if (!on_bound) {
        const std::optional<P2> at = placed(touch.at);
        if (!at || !clear(touch.at, 0.1 * touch.ring)) continue;
        uv.push_back(*at);
        xyz.push_back(touch.at);
      }
      for (const double side : {-1.0, 1.0}) {
        const P3 off = geom::vec::add(touch.at, geom::vec::scale(touch.across, side * touch.ring));
        const std::optional<P2> at = placed(off);
        if (!at) continue;
        const P3 q = surf.eval(*at);
        if (!clear(q, 0.25 * touch.ring)) continue;
        uv.push_back(*at);
        xyz.push_back(q);
      }
    }
  }
  std::vector<geom::P2> scaled(uv.size());
  for (std::size_t k = 0; k < uv.size(); ++k) scaled[k] = {uv[k][0] * Su, uv[k][1] * Sv};
  // Bounds that meet other bounds cannot all be edges of the triangulation: the face
  // would not close along them. They are handed back to be cut finer.
  std::vector<std::pair<P3, P3>> crossed;
  for (std::size_t i : meeting_segments(scaled, xyz, segs)) crossed.emplace_back(xyz[segs[i].first], xyz[segs[i].second]);
  std::vector<Tri3> tris;
  std::vector<RingBands> bands;
  bands.reserve(rings.size());
  for (const auto& ring : rings) bands.emplace_back(ring);
  auto triangulate = [&] {
    auto [cdt, constrained] = geom::Cdt::new_constrained(scaled, segs);
    tris.clear();
    for (const auto& t : cdt.triangles()) {
      const P2 c{(uv[t[0]][0] + uv[t[1]][0] + uv[t[2]][0]) / 3.0, (uv[t[0]][1] + uv[t[1]][1] + uv[t[2]][1]) / 3.0};
      bool in = bands[outer].inside(c);
      for (std::size_t r = 0; r < rings.size() && in; ++r) {
        if (r != outer) in = !bands[r].inside(c);
      }
      if (in) tris.push_back(t);
    }
  };
  triangulate();
  if (tris.empty()) return fail();

  if (abandoned()) return dropped();
  const auto bounds = plane ? std::vector<std::pair<std::size_t, std::size_t>>{} : segs;
  Facing facing(uv, xyz, surf, derivative_step);
  // A plane's parameters are its coordinates: its facets cannot turn against it.
  auto shape = [&] {
    flip_to_shape(tris, uv, xyz, surf, fine, abandon, bounds);
    if (!plane) unfold(tris, uv, facing, abandon, segs);
  };
  shape();
  if (abandoned()) return dropped();

  // The grid keeps no point within a third of a cell of the loops, so where loops run
  // closer than a cell apart (a narrow strip of a cylinder between a notch and a rim) the
  // facets span from loop to loop across the bending, however far that strays from the
  // surface. Such a facet would let the faces beside it pass for the surface's faceting
  // error and swallow a real face narrower than that: the middle of every facet from
  // which the surface bends away by more than four chords is added, and the face
  // triangulated again, until none does or the passes run out. The facet is that of the
  // surface's own points at the corners' parameters, so that a loop which itself runs off
  // the surface (a chord of a sphere as its edge) asks for no point that cannot help.
  // Beside the points `closer` (the loops shared with a face that these facets would
  // otherwise make pass for a sliver) two chords are allowed instead of four.
  // The answer for a triangle depends on its corners' parameters and on whether a corner
  // is one of those points: each corner's surface point is evaluated once, and a triangle
  // that asked for no point in an earlier pass and kept its corners is not asked again.
  const std::size_t most = uv.size() * (kStrayGrowth + 1);
  std::vector<P3> on_surface;
  std::set<Tri3> judged;
  for (int pass = 0; pass < kStrayPasses && !plane; ++pass) {
    const std::size_t before = uv.size();
    while (on_surface.size() < uv.size()) on_surface.push_back(surf.eval(uv[on_surface.size()]));
    for (const Tri3& t : tris) {
      if (uv.size() >= most) break;
      if (!judged.insert(t).second) continue;
      // A triangle that is flat in the parameters has its centroid on one of its sides.
      if (geom::orient(uv[t[0]], uv[t[1]], uv[t[2]]) == exact::Sign::Zero) continue;
      const P2 m{(uv[t[0]][0] + uv[t[1]][0] + uv[t[2]][0]) / 3.0, (uv[t[0]][1] + uv[t[1]][1] + uv[t[2]][1]) / 3.0};
      const P3 &a = on_surface[t[0]], &b = on_surface[t[1]], &c = on_surface[t[2]];
      const P3 normal = geom::vec::cross(geom::vec::sub(b, a), geom::vec::sub(c, a));
      const double area = geom::vec::norm(normal);
      // A facet pinched at a pole has no plane to stray from. Nor does one far narrower
      // than the chord: beside a pole every corner may lie within rounding of the pole
      // itself, and its middle would only make facets whose corners are too close to keep
      // any area once rounded, which every later exact test stops on.
      if (!(area > 0.0)) continue;
      const double longest = std::max({dist(a, b), dist(b, c), dist(c, a)});
      if (!(longest > kNegligibleFacet * fine)) continue;
      const P3 on = surf.eval(m);
      const bool beside = std::any_of(t.begin(), t.end(), [&](auto k) {
        return std::binary_search(closer.begin(), closer.end(), xyz[k]);
      });
      // How far the surface bends away from the facet's plane in its middle; measured
      // across the plane, so that a surface whose parameters crowd (a patch pinched at one
      // side) does not count its own stretching as bending. A facet that no flip could
      // turn the surface's way (the bound it reaches across from the pole curves too far
      // for any facet of bound samples alone) gets its middle as well.
      if (!(std::fabs(geom::vec::dot(geom::vec::sub(on, a), normal)) > (beside ? 2.0 : 4.0) * fine * area) &&
          !facing.against(t)) {
        continue;
      }
      judged.erase(t);
      uv.push_back(m);
      xyz.push_back(on);
      scaled.push_back({m[0] * Su, m[1] * Sv});
    }
    if (uv.size() == before) break;
    triangulate();
    if (tris.empty()) return fail();
    if (abandoned()) return dropped();
    shape();
    if (abandoned()) return dropped();
  }

  // The distance of the facets from the surface only feeds a debug line.
  if (exact::log::threshold() == exact::log::threshold_of(exact::log::Level::Debug)) {
    report_stray_facets(face, surf, tris, uv, xyz, fine);
  }

  FaceMesh out;
  out.kind = kind_of(surf, uv);
  out.crossed = std::move(crossed);
  out.tris.reserve(tris.size());
  for (const Tri3& t : tris) {
    const P3 &a = xyz[t[0]], &b = xyz[t[1]], &c = xyz[t[2]];
    if (a == b || b == c || a == c) continue;
    const std::array<geom::Point2, 3> ring{uv[t[0]], uv[t[1]], uv[t[2]]};
    const bool positive = geom::polygon_orientation(ring) == exact::Sign::Positive;
    if (positive == face.same_sense) {
      out.tris.push_back(csg::Tri{a, b, c});
    } else {
      out.tris.push_back(csg::Tri{a, c, b});
    }
    if (plane) {
      out.stray.push_back(0.0);
      out.lift.push_back(0.0);
    } else {
      const P2 m{(uv[t[0]][0] + uv[t[1]][0] + uv[t[2]][0]) / 3.0, (uv[t[0]][1] + uv[t[1]][1] + uv[t[2]][1]) / 3.0};
      const P3 centroid{(a[0] + b[0] + c[0]) / 3.0, (a[1] + b[1] + c[1]) / 3.0, (a[2] + b[2] + c[2]) / 3.0};
      const P3 on = surf.eval(m);
      out.stray.push_back(dist(on, centroid));
      const csg::Tri& kept = out.tris.back();
      const P3 n = geom::vec::cross(geom::vec::sub(kept.b, kept.a), geom::vec::sub(kept.c, kept.a));
      const double length = geom::vec::norm(n);
      out.lift.push_back(length > 0.0 ? geom::vec::dot(geom::vec::sub(on, centroid), n) / length : 0.0);
    }
  }
  out.uncovered = uncovered_chords(out.tris, xyz, segs);
  return out;
}

std::vector<std::pair<P3, P3>> uncovered_chords(const std::vector<csg::Tri>& tris, const std::vector<P3>& xyz,
                                                const std::vector<std::pair<std::size_t, std::size_t>>& segments) {
  // Points compared by their bits: the triangles' corners are copies of the loop points.
  using Key = std::array<std::uint64_t, 3>;
  auto key = [](const P3& p) { return Key{std::bit_cast<std::uint64_t>(p[0]), std::bit_cast<std::uint64_t>(p[1]),
                                          std::bit_cast<std::uint64_t>(p[2])}; };
  auto unordered = [](const Key& a, const Key& b) { return a < b ? std::pair{a, b} : std::pair{b, a}; };
  std::vector<std::pair<Key, Key>> sides;
  sides.reserve(3 * tris.size());
  for (const csg::Tri& t : tris) {
    const Key a = key(t.a), b = key(t.b), c = key(t.c);
    sides.push_back(unordered(a, b));
    sides.push_back(unordered(b, c));
    sides.push_back(unordered(c, a));
  }
  std::sort(sides.begin(), sides.end());
  // A chord that the loops also run the other way is a seam or a slit inside the face: its
  // two sides are the face's own, and its triangles may cross it.
  std::vector<std::pair<Key, Key>> directed;
  directed.reserve(segments.size());
  for (const auto& [i, j] : segments) directed.emplace_back(key(xyz[i]), key(xyz[j]));
  std::sort(directed.begin(), directed.end());
  std::vector<std::pair<P3, P3>> out;
  for (const auto& [i, j] : segments) {
    const Key a = key(xyz[i]), b = key(xyz[j]);
    if (xyz[i] == xyz[j]) continue;
    if (std::binary_search(directed.begin(), directed.end(), std::pair{b, a})) continue;
    if (!std::binary_search(sides.begin(), sides.end(), unordered(a, b))) out.emplace_back(xyz[i], xyz[j]);
  }
  return out;
}

}  // namespace tolvex::step
