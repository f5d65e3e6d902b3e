#pragma once
// Every meshing setting on its way from the front to the mesher, in one plain record. The
// front fills it once per meshing call; the mesher only reads it, apart from the three
// derivations below, which return new records. The header needs nothing above the
// platform layer so that readers of the records do not link the mesher.

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace tolvex::geom {
struct TaggedPlc;
}

namespace tolvex::tet {

// (id, value) pairs of one numbering (regions, sheet tags, solids, B-rep edges or faces).
// Searched linearly; the first entry with a matching id wins, later ones are never used.
using IdList = std::vector<std::pair<std::uint32_t, double>>;

// The value of the first entry of `list` with this id.
std::optional<double> lookup(const IdList& list, std::uint32_t id);
// Lowers the first entry of `list` with this id to `value` (a NaN entry yields), or
// appends one where none has the id.
void lower(IdList& list, std::uint32_t id, double value);

struct SizePoint {
  std::array<double, 3> point{};
  double size = 0.0;
  friend bool operator==(const SizePoint&, const SizePoint&) = default;
};

// A periodic pairing: `shift` carries the master face onto the slave face.
struct PeriodicPair {
  std::array<double, 3> shift{};
  std::uint32_t master = 0;  // B-rep face ids
  std::uint32_t slave = 0;
  friend bool operator==(const PeriodicPair&, const PeriodicPair&) = default;
};

inline constexpr double kUnbounded = std::numeric_limits<double>::infinity();
inline constexpr std::uint64_t kNoPointLimit = ~std::uint64_t{0};

// Sizes are lengths in model units; +inf means unbounded.
struct MeshParams {
  IdList maxh_regions;  // interior size per volume region
  IdList maxh_sheets;   // surface size per open-sheet tag
  IdList maxh_solids;   // surface size per solid of the builder
  std::vector<SizePoint> size_points;
  IdList maxh_edges;  // size along a B-rep edge
  IdList tol_edges;   // chord tolerance of a B-rep edge
  IdList maxh_faces;  // size on a B-rep face
  IdList tol_faces;   // chord tolerance of a B-rep face
  std::vector<PeriodicPair> periodic;
  double maxh = kUnbounded;  // global size; 0, negative, +inf or NaN count as unset
  std::uint64_t max_points = kNoPointLimit;  // point budget of the volume refinement
  double grading = 0.5;                      // 0 or below counts as 0.5
  double tol_edge = 0.05;
  double tol_surf = 0.05;
  double maxh_edge = kUnbounded;
  double maxh_surf = kUnbounded;
  double maxh_vol = kUnbounded;
  double min_h_surf = 0.0;  // size floor; 0 = none
  double min_angle = 0.0;   // degrees for the planar mesher; not above 0 means 28
  std::uint64_t target_triangles = 0;  // face-count target of surface-only meshing; 0 = none
  double cells_across = 0.0;           // cells across a region's thickness; not above 0 = no caps

  friend bool operator==(const MeshParams&, const MeshParams&) = default;

  // A copy whose region sizes are at most thickness / cells_across for every region of
  // `plc` with a thickness: the first entry of a region is lowered (a NaN value yields),
  // a region without an entry gains one at the end; and with a size point of
  // kPointGraded times the hair in the middle of every hair of a solid's lone corner
  // short of a plane with a region between (WallsApart::alone). Applying it twice equals
  // once.
  MeshParams with_thickness_caps(const geom::TaggedPlc& plc) const;

  // A copy with every size multiplied by x and every tolerance by x squared; ids,
  // periodic pairs, the point budget, grading, the size floor, the angle bound, the
  // face-count target and cells_across stay.
  MeshParams scaled(double x) const;

  // The smallest size the surface rounds may use, for a model whose bounding box has
  // `extent` as its largest side: max(min_h_surf, min(g / 8, smallest listed size or
  // global edge size)), g = maxh when finite else extent / 8, and never below 1e-12 x
  // extent.
  double h_floor(double extent) const;

  // maxh as a bound: +inf when it is unset (0, negative, +inf or NaN).
  double global_size() const;

  // Refuses values that would ask the mesher for unbounded work: a per-edge size that is
  // zero, negative, infinite or NaN (the sizing field places one size point per size
  // along the edge). Everything else is accepted as it stands.
  std::expected<void, Error> check() const;
};

}  // namespace tolvex::tet
