// The one file that speaks to Clipper (Johnson's Vatti-based polygon clipper), so that its
// header stays out of every other translation unit.
#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>

#include "geom/build/polygon.hpp"
#include "platform/predicates.hpp"

namespace tolvex::geom {

namespace {

// The plain floating shoelace sum: the union only needs a ring's rough turning sense.
double shoelace(const Ring& r) {
  double s = 0.0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    const Point2& a = r[i];
    const Point2& b = r[(i + 1) % r.size()];
    s += a[0] * b[1] - b[0] * a[1];
  }
  return s;
}

// Every point of the ring on one line (or all of them one point), decided exactly: such a
// ring encloses nothing.
bool on_one_line(const Ring& r) {
  const auto other =
      std::find_if(r.begin(), r.end(), [&](const Point2& p) { return p[0] != r[0][0] || p[1] != r[0][1]; });
  if (other == r.end()) return true;
  return std::all_of(r.begin(), r.end(),
                     [&](const Point2& p) { return orient2d(r[0].data(), other->data(), p.data()) == 0.0; });
}

struct Grid {
  Point2 centre{0.0, 0.0};
  int shift = 0;  // points are scaled by 2^shift

  ClipperLib::IntPoint to_int(const Point2& p) const {
    return {static_cast<ClipperLib::cInt>(std::llround(std::ldexp(p[0] - centre[0], shift))),
            static_cast<ClipperLib::cInt>(std::llround(std::ldexp(p[1] - centre[1], shift)))};
  }
  Point2 to_point(const ClipperLib::IntPoint& q) const {
    return {std::ldexp(static_cast<double>(q.X), -shift) + centre[0],
            std::ldexp(static_cast<double>(q.Y), -shift) + centre[1]};
  }
};

Ring to_ring(const ClipperLib::Path& path, const Grid& g, bool ccw) {
  Ring r;
  r.reserve(path.size());
  for (const auto& q : path) r.push_back(g.to_point(q));
  if ((ClipperLib::Orientation(path)) != ccw) std::reverse(r.begin(), r.end());
  return r;
}

// An outer node becomes a shape with its holes; islands inside its holes follow it.
void collect(const ClipperLib::PolyNode& outer, const Grid& g, std::vector<std::vector<Ring>>& shapes) {
  std::vector<Ring> shape{to_ring(outer.Contour, g, true)};
  for (const ClipperLib::PolyNode* hole : outer.Childs) shape.push_back(to_ring(hole->Contour, g, false));
  shapes.push_back(std::move(shape));
  for (const ClipperLib::PolyNode* hole : outer.Childs) {
    for (const ClipperLib::PolyNode* island : hole->Childs) collect(*island, g, shapes);
  }
}

}  // namespace

std::expected<std::vector<std::vector<Ring>>, Error> polygon_union(std::span<const PolygonWithHoles> polygons) {
  // A non-finite coordinate has no place on the integer grid (its conversion would be
  // undefined), so it is refused before anything is mapped.
  auto finite = [](const Ring& r) {
    return std::all_of(r.begin(), r.end(), [](const Point2& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); });
  };
  for (const PolygonWithHoles& poly : polygons) {
    if (poly.outer.size() < 3) continue;
    bool ok = finite(poly.outer);
    for (const Ring& h : poly.holes) ok = ok && (h.size() < 3 || finite(h));
    if (!ok) return std::unexpected(Error::invalid("polygon coordinates must be finite"));
  }
  std::vector<Ring> subject;
  for (const PolygonWithHoles& poly : polygons) {
    // An outline that encloses nothing takes its holes with it, as a short one does: a
    // hole on its own would be filled by the winding rule.
    if (poly.outer.size() < 3 || on_one_line(poly.outer)) continue;
    Ring outer = poly.outer;
    if (!(shoelace(outer) > 0.0)) std::reverse(outer.begin(), outer.end());
    subject.push_back(std::move(outer));
    for (const Ring& h : poly.holes) {
      if (h.size() < 3 || on_one_line(h)) continue;
      Ring hole = h;
      if (shoelace(hole) > 0.0) std::reverse(hole.begin(), hole.end());
      subject.push_back(std::move(hole));
    }
  }
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  for (const Ring& r : subject) {
    for (const Point2& p : r) {
      min_x = std::fmin(min_x, p[0]);
      min_y = std::fmin(min_y, p[1]);
      max_x = std::fmax(max_x, p[0]);
      max_y = std::fmax(max_y, p[1]);
    }
  }
  if (subject.empty()) return std::vector<std::vector<Ring>>{};

  Grid g;
  // Halves first, so that a box as wide as the double range does not overflow.
  g.centre = {min_x / 2.0 + max_x / 2.0, min_y / 2.0 + max_y / 2.0};
  const double half = std::fmax(max_x / 2.0 - min_x / 2.0, max_y / 2.0 - min_y / 2.0);
  if (half > 0.0) {
    const int e = static_cast<int>(std::lround(std::log2(half)));
    g.shift = 29 - e;
  }

  ClipperLib::Paths paths;
  paths.reserve(subject.size());
  for (const Ring& r : subject) {
    ClipperLib::Path path;
    path.reserve(r.size());
    for (const Point2& p : r) path.push_back(g.to_int(p));
    paths.push_back(std::move(path));
  }
  ClipperLib::Clipper clipper;
  // Clipper takes no ring that collapses on the grid (a sliver far below the grid spacing
  // of a large box); with none left there is nothing to fill, and Execute would fail.
  if (!clipper.AddPaths(paths, ClipperLib::ptSubject, true)) return std::vector<std::vector<Ring>>{};
  ClipperLib::PolyTree tree;
  if (!clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero))
    throw InternalError("the polygon union runs on in-range integer coordinates");

  std::vector<std::vector<Ring>> shapes;
  for (const ClipperLib::PolyNode* outer : tree.Childs) collect(*outer, g, shapes);
  return shapes;
}

}  // namespace tolvex::geom
