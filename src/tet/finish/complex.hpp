#pragma once
// The tetrahedral complex that the volume pipeline merges from its regions and that the
// finishing steps improve in place, with 32-bit ids throughout.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tet/mesh.hpp"

namespace tolvex::tet::finish {

// What finishing holds its moves to, beyond the tetrahedra's tests: nothing, boundary
// faces kept from folding over their neighbours on one model face (Improver::folds), or
// that and points kept from sliding so as to draw their triangles' chords further off their
// faces than the furthest of them stood (Improver::hold_chords).
enum class Hold : std::uint8_t { Nothing, Folds, Chords };

// One boundary or interface triangle of the complex.
struct Face {
  std::array<std::uint32_t, 2> regions{};  // in the order the model face stores them
  std::array<std::uint32_t, 3> vertices{};  // in the surface mesher's order
  std::uint32_t label = kNoId;              // the model face, or none
  friend bool operator==(const Face&, const Face&) = default;
};

// The per-point and per-tetrahedron lists stay parallel through every change.
struct Complex {
  std::vector<Point> points;
  std::vector<PointClass> point_class;
  std::vector<std::array<std::uint32_t, 4>> tets;
  std::vector<std::uint32_t> tet_regions;
  std::vector<Face> faces;
  std::vector<std::array<std::uint32_t, 3>> edge_segments;  // two point ids and the model edge
  friend bool operator==(const Complex&, const Complex&) = default;
};

// The first broken invariant of the complex, or none: parallel lists, ids in range,
// tetrahedra with four distinct corners and a strictly positive orientation, no triangle
// in more than two tetrahedra, and every triangle on the hull or between two regions
// carried by a face.
std::optional<std::string> validate(const Complex& complex);

// Six times the volume over the cube of the longest edge, below which a tetrahedron is flat.
// One whose corners stand apart by a few roundings passes the exact orientation and keeps a
// dihedral angle above 0, yet it holds no volume a solver can use: between faces that
// nearly touch such tetrahedra measure about 1e-17.
inline constexpr double kFlatVolume = 1e-10;

// Whether 6V / L^3 of the tetrahedron is below kFlatVolume (V its volume, L its longest
// edge), whichever way it turns; a measure that is not a number counts as flat.
bool flat_tet(const Point& a, const Point& b, const Point& c, const Point& d);

// The tetrahedra a finished mesh must not hold: inverted or flat ones, whose orientation is
// not strictly positive, whose corners lie in one plane within the rounding of the
// dihedral measure (smallest dihedral angle 0), or that flat_tet calls flat. Finishing
// neither makes them nor keeps those it is given where it can mend them; any left are
// counted here, with the first in slot order.
struct Unsound {
  std::size_t count = 0;
  std::size_t first = 0;  // meaningful when count > 0
};
Unsound unsound_tets(const Complex& complex);

}  // namespace tolvex::tet::finish
