#pragma once
// The parametric solids a caller describes by a kind name and a field mapping: the record
// of each of the fifteen kinds with its defaults, the reading of the mapping by field
// name, the names of each kind's face roles, and the building of the closed faceted solid
// through the geometry kernel's builders and mesh importers.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "front/value.hpp"
#include "geom/build/polygon.hpp"
#include "geom/build/profile.hpp"
#include "geom/faceted.hpp"
#include "platform/error.hpp"

namespace tolvex::front {

using geom::Point2;
using geom::Ring;
using geom::Vec3;

// The readable form of one edge of a revolve profile, from its point to the next; kept in
// its own namespace because a bare `Edge` in the front would read as a model edge.
namespace profile_edges {

struct Edge {
  struct Line {};
  struct Arc {
    double bulge = 0.0;
  };
  struct Spline {
    std::vector<Point2> points;  // the interior points
  };
  std::variant<Line, Arc, Spline> kind = Line{};

  geom::ProfileEdge to_kernel() const;
};

}  // namespace profile_edges

// The axis that points up in an imported file.
enum class Up : std::uint8_t { Y, Z };

// "y" or "z", ASCII case ignored; otherwise "unknown up axis \"x\" (expected \"y\" or \"z\")"
// with the lower-cased text.
std::expected<Up, Error> parse_up(std::string_view text);

struct Shape {
  struct Box {
    Vec3 size{};
    Vec3 position{};
  };
  struct Cylinder {
    double radius = 0.0;
    double height = 0.0;
    Vec3 position{};
    Vec3 axis{0.0, 0.0, 1.0};
    std::uint64_t segments = 24;
    bool uniform = false;
    std::optional<std::uint64_t> rows;
  };
  struct Sphere {
    double radius = 0.0;
    Vec3 position{};
    std::uint64_t segments = 24;
  };
  struct Icosphere {
    double radius = 0.0;
    Vec3 position{};
    std::uint64_t subdivisions = 3;
  };
  struct Naca0012 {
    double chord = 0.0;
    double span = 0.0;
    Vec3 position{};
    Vec3 span_axis{0.0, 0.0, 1.0};
    std::uint64_t n_per_side = 40;
    std::uint64_t n_seg = 120;
  };
  struct Cone {
    double r1 = 0.0;
    double r2 = 0.0;
    double height = 0.0;
    Vec3 position{};
    Vec3 axis{0.0, 0.0, 1.0};
    std::uint64_t segments = 24;
    bool uniform = false;
    std::optional<std::uint64_t> rows;
  };
  struct Prism {
    std::vector<Point2> points;
    std::vector<Ring> holes;
    double height = 0.0;
    Vec3 position{};
  };
  struct Torus {
    double major_radius = 0.0;
    double minor_radius = 0.0;
    Vec3 position{};
    Vec3 axis{0.0, 0.0, 1.0};
    std::uint64_t segments = 32;
    std::uint64_t tube_segments = 16;
  };
  struct Wedge {
    Vec3 size{};
    Vec3 position{};
    double top_x = 0.0;
  };
  struct Sweep {
    std::vector<Vec3> path;
    double radius = 0.0;
    std::uint64_t segments = 16;
  };
  struct Helix {
    double radius = 0.0;
    double pitch = 0.0;
    double turns = 0.0;
    double wire_radius = 0.0;
    Vec3 position{};
    std::uint64_t points_per_turn = 24;
    std::uint64_t segments = 12;
  };
  struct Loft {
    std::vector<Vec3> profile_a;
    std::vector<Vec3> profile_b;
  };
  struct Revolve {
    std::vector<Point2> points;
    std::vector<profile_edges::Edge> edges;
    Vec3 position{};
    Vec3 axis{0.0, 0.0, 1.0};
    double angle = 360.0;  // degrees
    std::uint64_t segments = 24;
  };
  struct Triangles {
    std::vector<Vec3> verts;
    std::vector<std::array<std::uint32_t, 3>> tris;
  };
  struct Import {
    std::string path;
    double crease_deg = 40.0;
    Up up = Up::Z;
  };

  // The order of the alternatives is the order of the kinds.
  using Kind = std::variant<Box, Cylinder, Sphere, Icosphere, Naca0012, Cone, Prism, Torus, Wedge, Sweep, Helix, Loft,
                            Revolve, Triangles, Import>;
  Kind kind;

  // The record of kind `kind` read from `fields` by field name. Every failure is invalid
  // input: "unknown shape \"Box\"" for a kind that is none of the fifteen, otherwise
  // "{kind}: {message}" with the reader's message (front/fields.hpp). Every number must be
  // finite ("box: `size` must be finite, got inf"), but a NaN that a builder's check
  // refuses is left to it (faceted gives "box must have positive extent").
  static std::expected<Shape, Error> of_kind(std::string_view kind, const Value& fields);

  // The kind name, as of_kind takes it.
  std::string_view kind_name() const;

  // The names of the face roles, role i at index i; roles past the list have no name.
  std::vector<std::string> role_names() const;

  // The closed solid, with the identity frame. `maxh` is the optional target element size
  // (only spheres and revolves use it); when given it must be finite and positive. Values
  // outside a builder's domain fail with the builder's text ("box must have positive
  // extent", "revolve: " and the revolve builder's text), except where the builder only
  // asserts: those name the kind, the field and the rule ("sphere: `radius` must be
  // positive, got -1"). A prism's rings and a triangle solid's surface are checked as
  // shapes_internal.hpp and validate_closed say.
  std::expected<geom::Faceted, Error> faceted(std::optional<double> maxh) const;
};

// The subdivision level of a sphere: enough for `segments` points around a great circle,
// and for maxh when given, clamped to 1 ... 6.
std::uint64_t sphere_level(std::uint64_t segments, double radius, std::optional<double> maxh);

// The rows of a uniform side wall of `segments` columns about a mean radius r and of the
// given height: `rows` when given, else the height over the arc length per column,
// rounded half to even, at least 1.
std::uint64_t uniform_rows(std::optional<std::uint64_t> rows, double r, double height, std::uint64_t segments);

// Whether an imported file is read as STL: its name's extension is "stl" in any case.
bool is_stl_path(std::string_view path);

}  // namespace tolvex::front
