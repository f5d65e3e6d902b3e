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

// The peak memory of a run per element the estimates count, measured as the growth of
// the address space from the check to the end of a run holding its mesh, on one and on
// four threads (the pool exists before the check), with a margin of a few percent:
// - a tetrahedron: boxes of 8.5 to 33 million estimated (6.3 to 25 million made) peak
//   at 73 to 80 bytes per estimated one, their boundary beside them;
// - a boundary triangle: a bar with 144 narrow bores (3.8 million estimated, 3.3 million
//   made, 19 million tetrahedra the estimate does not count) peaks at 985 bytes per
//   estimated triangle as a volume and 990 as a surface, and surface runs of boxes at
//   about 950: a triangle carries the tetrahedra that grade away from it where they lie
//   beyond what the interior size asks for, and the surface rounds' copies of its face;
// - beside the tetrahedra of the sizing tree, which counts the graded ones, a boundary
//   triangle takes about 530 bytes from the tree's check on (the same bar);
// - a run of a small model grows the address space by 35 to 50 MB whatever it meshes.
// A volume graded steeply off one small face and meshed whole peaks higher (a unit box
// whose top face is 60 times finer: 1550 bytes per estimated triangle, about 250 per
// tetrahedron at the end of refinement, against about 100 in boxes and blocks): there
// the estimate lies about 30 % below the peak.
inline constexpr double kBytesPerTet = 80.0;
inline constexpr double kBytesPerTriangle = 1000.0;
inline constexpr double kBytesPerTriangleBesideTree = 550.0;
inline constexpr double kBytesPerRun = 40e6;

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
    return kBytesPerRun + (surface_only ? 0.0 : tets * kBytesPerTet) + (triangles + edge_points) * kBytesPerTriangle;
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

// Throws TooMuchMesh when the tetrahedra that the tree's cubes of the local size ask for,
// with the estimate's `triangles` on the boundary beside them, need more than `usable`
// bytes.
void check_tree_memory(const DomainTree& tree, double triangles, double usable);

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
