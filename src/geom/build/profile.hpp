#pragma once
// Closed plane profiles swept straight along a direction: the cutting of a profile of
// lines, bulge arcs and splines into sampled pieces with exact curves, the prism of a
// polygon with holes, the extrusion of a mixed profile whose walls keep their exact
// kinds, the extrusion of one spline curve, and the NACA 0012 section.
//
// A profile point (x, y) sits at o + x·u + y·v; the solid's bottom lies in that plane and
// its top at the same point moved by h.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "geom/faceted.hpp"
#include "geom/nurbs/nurbs.hpp"
#include "geom/build/polygon.hpp"
#include "platform/error.hpp"

namespace tolvex::geom {

// One edge of a closed profile, from vertex i to vertex i + 1 (the last one closing).
struct ProfileEdge {
  struct Line {};
  // A circular arc of included angle 4·atan(bulge), counter-clockwise for a positive
  // bulge; bulge 0 is a line.
  struct Arc {
    double bulge = 0.0;
  };
  // The cubic through the edge's start, these points in order, and its end.
  struct Spline {
    std::vector<Point2> interior;
  };
  std::variant<Line, Arc, Spline> kind = Line{};
};

// The exact curve of one profile edge.
struct Piece {
  struct Line {
    Point2 start{};
    Point2 end{};
  };
  struct Arc {
    double radius = 0.0;
    Point2 centre{};
    double start_angle = 0.0;  // of the edge's start point about the centre
    double sweep = 0.0;        // signed included angle
  };
  struct Spline {
    std::shared_ptr<const NurbsCurve<2>> curve;
  };
  std::variant<Line, Arc, Spline> kind = Line{};
};

// Per edge its samples, from its start point up to but not including its end point, and
// its exact piece.
struct ProfilePieces {
  std::vector<std::vector<Point2>> samples;
  std::vector<Piece> pieces;
};

// The profile cut into pieces. Arcs take steps per full turn from the target size (when
// positive and finite) and the relative chord tolerance, clamped to [1e-9, 0.5].
std::expected<ProfilePieces, Error> profile_pieces(std::span<const Point2> vertices,
                                                   std::span<const ProfileEdge> edges,
                                                   std::optional<double> target_size, double tolerance);

std::expected<Faceted, Error> extrude_polygon(std::span<const Point2> outer, std::span<const Ring> holes,
                                              const Vec3& o, const Vec3& u, const Vec3& v, const Vec3& h);
// The checks extrude_polygon makes before it triangulates, in its order: the sweep must
// leave the plane on the side of u x v, and every ring (the outer one, then each hole)
// must enclose some area. A caller that checks more of the rings runs these first.
std::expected<void, Error> check_extrusion(std::span<const Point2> outer, std::span<const Ring> holes,
                                           const Vec3& u, const Vec3& v, const Vec3& h);

std::expected<Faceted, Error> extrude_profile(std::span<const Point2> vertices, std::span<const ProfileEdge> edges,
                                              const Vec3& o, const Vec3& u, const Vec3& v, const Vec3& h,
                                              std::optional<double> target_size, double tolerance);

std::expected<Faceted, Error> extrude_spline_profile(std::shared_ptr<const NurbsCurve<2>> curve,
                                                     std::uint64_t segments, const Vec3& o, const Vec3& u,
                                                     const Vec3& v, const Vec3& h);

// The NACA 0012 section of the given chord through 2·n_per_side + 1 cosine-spaced points,
// from the upper trailing edge over the leading edge to the lower one.
std::expected<std::shared_ptr<const NurbsCurve<2>>, Error> naca0012_profile(std::uint64_t n_per_side,
                                                                           double chord);

}  // namespace tolvex::geom
