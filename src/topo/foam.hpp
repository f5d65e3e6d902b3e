#pragma once
// Finite-volume meshes of a tetrahedral mesh, their quality figures, and the OpenFOAM
// polyMesh writer. A PolyMesh lists polygonal faces, each with the cell on its owner side
// and the cell on its neighbour side (none on the boundary); it is made either of the
// tetrahedra themselves or of the median-dual polyhedra around the nodes, split along
// zone interfaces.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "topo/local.hpp"
#include "topo/tet.hpp"

namespace tolvex::topo {

struct FvmQuality;

struct PolyMesh {
  // from_tets: the mesh points under their own ids; dual: the dual points in order of
  // first use.
  std::vector<Point> points;
  // Rings of point ids: triangles in from_tets, four or more points in dual.
  std::vector<std::vector<std::uint32_t>> faces;
  std::vector<std::uint32_t> owner;      // per face
  std::vector<std::uint32_t> neighbour;  // per face; kNone on the boundary
  std::vector<std::uint32_t> patch;      // per face; kNone for an internal face
  std::vector<std::uint32_t> cell_zone;  // per cell; its length is the cell count

  // Every tetrahedron a cell (cell i is tetrahedron i), every topology face a face.
  // `zones` holds one zone per tetrahedron, `patches` one patch per topology face (only
  // those of boundary faces are read). Faces are oriented out of their owner; an internal
  // face has owner < neighbour. Lists of the wrong length and ids out of range are broken
  // invariants (InternalError).
  static PolyMesh from_tets(std::span<const Point> points, const TetTopology& topology,
                            std::span<const std::uint32_t> zones, std::span<const std::uint32_t> patches);

  // One median-dual cell per node and zone meeting there, numbered node by node and
  // within a node by ascending zone. Its faces are built from the nodes, the edge
  // midpoints, the face centroids and the tetrahedron centroids: one ring per edge and
  // zone sector, and three quadrilaterals per boundary or zone-interface triangle. Same
  // arguments and failures as from_tets.
  static PolyMesh dual(std::span<const Point> points, const TetTopology& topology,
                       std::span<const std::uint32_t> zones, std::span<const std::uint32_t> patches);

  std::size_t n_cells() const { return cell_zone.size(); }

  // The first broken invariant, if any: list lengths, ids in range, rings of at least
  // three distinct points, owner < neighbour, patches exactly on boundary faces.
  std::optional<std::string> validate() const;

  // Centre and volume of every cell, from pyramids on its faces over an estimated centre
  // (the mean of its face centres). Volumes are signed: a face turned the wrong way shows
  // as a smaller or negative volume.
  std::pair<std::vector<Point>, std::vector<double>> cells() const;

  // Non-orthogonality, skewness and openness (FvmQuality), over the centres of cells().
  FvmQuality quality() const;
};

// The figures by which a finite-volume solver judges a mesh.
struct FvmQuality {
  // Per face: the angle in degrees between the area vector and the line between the
  // owner's and the neighbour's centre, and the distance of the face centre from where
  // that line crosses the face over the length of the line; 0 on boundary faces.
  std::vector<double> non_orthogonality;
  std::vector<double> skewness;
  double max_non_orthogonality = 0.0;
  double mean_non_orthogonality = 0.0;
  double max_skewness = 0.0;
  std::uint64_t severely_non_orthogonal = 0;  // internal faces above 70 degrees
  // The largest |sum of outward area vectors| / sum of areas over the cells: 0 for a
  // closed cell.
  double max_openness = 0.0;
};

// The centre and the area vector (right-hand normal of the ring, length its area) of a
// polygon. A triangle's centre is its centroid; a larger ring is fanned from its vertex
// average and its centre is the area-weighted mean of the fan triangles' centroids (the
// vertex average when the fan has no area).
struct FaceGeometry {
  Point centre{};
  Point area{};
};
FaceGeometry face_geometry(std::span<const Point> points, std::span<const std::uint32_t> ring);

// What a dual point sits on, and the builder that makes each dual point once, on first
// request, numbering them in order of request.
enum class At : std::uint8_t { Node, Edge, Face, Tet };

class DualPoints {
 public:
  DualPoints(std::span<const Point> points, const TetTopology& topology) : mesh_points_(points), topology_(topology) {}
  // The id of the dual point on entity `id` of kind `at`: the node itself, the midpoint of
  // a topology edge, the centroid of a topology face or of a tetrahedron.
  std::uint32_t get(At at, std::uint32_t id);
  const std::vector<Point>& points() const { return points_; }
  std::vector<Point> take() { return std::move(points_); }

 private:
  std::span<const Point> mesh_points_;
  const TetTopology& topology_;
  std::vector<Point> points_;
  std::unordered_map<std::uint64_t, std::uint32_t> ids_;
};

// A named list of cell or face ids for the writer.
struct FoamZone {
  std::string name;
  std::vector<std::uint32_t> labels;
};

// Writes `mesh` as the ASCII OpenFOAM polyMesh directory `dir` (created with its missing
// parents): points, faces, owner, neighbour and boundary, and cellZones and faceZones when
// there are zones of that kind. Only the points that faces use are written, in their
// order, and the faces name them by their written ids. Faces go in OpenFOAM's order: internal faces by owner,
// then neighbour, then boundary faces by patch, then owner, ties in mesh order; face zone
// labels (faces in the mesh's own order) are renumbered to it. Patch i is named
// patch_names[i]; only patches holding boundary faces are listed. An internal face whose
// owner is not below its neighbour, or a boundary face in no named patch, fails with an
// I/O error before anything is created; a mesh that breaks its other invariants, or a
// zone label out of range, throws InternalError, also before anything is created. A
// failure while writing returns the first I/O error and leaves what was written.
std::expected<void, Error> write_poly_mesh(std::string_view dir, const PolyMesh& mesh,
                                           std::span<const std::string> patch_names,
                                           std::span<const FoamZone> cell_zones, std::span<const FoamZone> face_zones);

}  // namespace tolvex::topo
