#pragma once
// The amount of mesh a run's sizes ask for, estimated from the model and the parameters
// alone before the sizing tree or any surface is built, so that sizes far too small for
// the model fail at once with a clear error instead of exhausting time or memory.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace tolvex::brep {
class Model;
}

namespace tolvex::tet {

struct MeshParams;
class DomainTree;

// Element ids are 32-bit with all bits set meaning none; no run may ask for this many
// boundary triangles, tetrahedra or edge points.
inline constexpr double kElementBudget = 2147483648.0;  // 2^31

// The peak memory of a run per element the estimates count, with a margin: bench/mesher's
// boxes at 0.23 and 0.98 million tetrahedra peak at 150 to 175 bytes per estimated regular
// tetrahedron (the true count is about three quarters of the estimate) beside their
// boundary, and surface-only runs at about 1600 bytes per boundary triangle (the rounds
// keep several copies of each face's mesh).
inline constexpr double kBytesPerTet = 250.0;
inline constexpr double kBytesPerTriangle = 2000.0;

struct SizingEstimate {
  // What the sizes ask for, each a count of equilateral elements of the local size over
  // the model's areas, volumes and lengths, with the field that grades about edges of a
  // size of their own. The grading about small faces and size points is left out (the
  // sizing tree measures it before any surface is meshed): the true counts are larger.
  double triangles = 0.0;
  double tets = 0.0;
  double edge_points = 0.0;
  // The setting that asks for the most of the largest count, named as the user sets it
  // ("maxh", "maxh_vol", ...), and the region it sized when that is a region size.
  std::string setting;
  std::optional<std::uint32_t> region;

  // The largest of the three counts and the element kind it counts.
  double largest() const;
  const char* kind() const;
  bool over_budget() const { return !(largest() <= kElementBudget); }
  // The peak memory the counts ask for; a surface-only run makes no tetrahedra.
  double bytes(bool surface_only) const {
    return (surface_only ? 0.0 : tets * kBytesPerTet) + (triangles + edge_points) * kBytesPerTriangle;
  }
};

// The sizing tree of a run shows that its sizes ask for more tetrahedra than the memory
// this process can use holds: thrown before any surface is meshed.
class TooMuchMesh : public std::runtime_error {
 public:
  TooMuchMesh(double tets, double bytes, double usable);
  double tets;
  double bytes;
  double usable;
};

// Throws TooMuchMesh when the tetrahedra that the tree's cubes of the local size ask for
// need more than `usable` bytes.
void check_tree_memory(const DomainTree& tree, double usable);

SizingEstimate estimate_sizing(const brep::Model& model, const MeshParams& params);

// Regular elements per unit of measure at size 1: a tetrahedron of edge h covers
// h^3 / (6 sqrt(2)), an equilateral triangle sqrt(3) / 4 h^2.
inline constexpr double kTetsPerCube = 8.485281374238571;        // 6 sqrt(2)
inline constexpr double kTrianglesPerSquare = 2.309401076758503;  // 4 / sqrt(3)

// The area of every triangle of the model and the volume its regions enclose.
struct Measures {
  double area = 0.0;
  double volume = 0.0;
};
Measures measures(const brep::Model& model);

// The global size at which regular elements would give about `count` of them: tetrahedra
// over the model's volume, or triangles over its area for a surface mesh. None when the
// model has no such measure or the count is 0.
std::optional<double> size_for_count(const brep::Model& model, std::uint64_t count, bool triangles);

}  // namespace tolvex::tet
