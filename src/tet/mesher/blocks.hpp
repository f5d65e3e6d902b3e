#pragma once
// Block splitting of large models. The work of a model is estimated from its sizing field;
// when it is large, axis-aligned cuts are planned where no model vertex is near (a binary
// tree of cells, each cut through the densest part of its cell), one flat sheet per cut is
// added to a copy of the scene, and the scene is assembled exactly into the cut model.
// Every pair of model region and block becomes a region of its own, so the volume pipeline
// meshes many bounded regions in parallel; the pieces of the cut sheets are faces shared by
// two block regions, so neighbouring blocks conform by construction. Name tables record
// which model entity every face, edge and vertex of the cut model lies on, so that the
// finished complex can be mapped back onto the model.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "brep/model.hpp"
#include "geom/scene/plc.hpp"
#include "tet/finish/complex.hpp"
#include "tet/mesh.hpp"
#include "tet/mesher/error.hpp"
#include "tet/params.hpp"

namespace tolvex::geom {
struct Scene;
}

namespace tolvex::tet {

class DomainTree;

namespace blocks {

inline constexpr std::size_t kSlabs = 32;
// Tetrahedra per cube of the local size in the estimate.
inline constexpr double kTetsPerCube = 8.5;
// Below this estimate a model is meshed whole.
inline constexpr double kWholeBelow = 500000;
inline constexpr double kTargetMin = 100000;
inline constexpr double kTargetMax = 250000;

// The estimated tetrahedron counts of the 32 slabs of the box along `axis`, in increasing
// coordinate order: 8 × 8 samples of the sizing field per slab, each counting 8.5 / h³ of
// its share of the box's volume; sizes that are not positive and finite count nothing.
std::array<double, kSlabs> work(const DomainTree& tree, const Point& min, const Point& max, std::size_t axis);

// The block size a plan aims at: a quarter of a thread's share of the estimate, kept within
// 100000..250000.
double block_target(double total, std::size_t threads);

struct Leaf {
  std::uint32_t block = 0;
  friend bool operator==(const Leaf&, const Leaf&) = default;
};
struct Split {
  std::size_t axis = 0;
  double pos = 0.0;
  std::uint32_t low = 0;   // node of the part below pos
  std::uint32_t high = 0;  // node of the part above pos
  friend bool operator==(const Split&, const Split&) = default;
};
using PlanNode = std::variant<Leaf, Split>;

// One cut: the plane coordinate `axis` = `pos` inside the box of the cell it divided.
struct Cut {
  std::size_t axis = 0;
  double pos = 0.0;
  Point min{};
  Point max{};
  friend bool operator==(const Cut&, const Cut&) = default;
};

struct Plan {
  std::vector<PlanNode> nodes;  // a binary tree rooted at entry 0
  std::vector<Cut> cuts;        // in the order they were made
  double tol = 0.0;             // within this of a cut plane a sheet triangle lies on it

  // The plan of a model's complex for a pool of `threads` threads: none when the complex
  // has no vertices, when the estimate of its grown bounding box is below 500000, or when
  // no cut can be placed. Records the statistic "mesher.cells" when there is a cut.
  static std::optional<Plan> make(std::span<const geom::Vec3> vertices, const DomainTree& tree, std::size_t threads);

  // The block holding c: at each split, above when c[axis] > pos, else below.
  std::uint32_t block_at(const Point& c) const;
  std::uint32_t block_count() const;
};

// Plans the cells of the box [min, max] holding these vertices: a cell is cut while its
// estimate reaches `threshold`, at the candidate farthest from the cell's vertices in
// their own sizes (capped at 4, at least 1) and then nearest to the work median; a plane
// within `tol` of any vertex's coordinate, in the cell or not, is never cut. Records a
// debug event "mesher.blocks" "cut x{} = {} over {}..{}" per cut; high cells are planned,
// and numbered, before low ones.
Plan split(std::span<const geom::Vec3> vertices, const DomainTree& tree, const Point& min, const Point& max,
           double tol, double threshold);

// The cut model and the tables that map it back onto the model.
struct Blocks {
  std::shared_ptr<const brep::Model> model;
  std::vector<std::uint32_t> regions;  // per block region, its model region; entry 0 is 0
  std::vector<std::uint32_t> faces;    // per cut face, the model face it lies on, or none
  std::vector<PointClass> edges;       // per cut edge, the model entity it lies on
  std::vector<PointClass> vertices;    // per cut vertex, the model entity it is or lies on

  // The parameters for the cut model: per-face sizes and tolerances and per-edge sizes and
  // tolerances moved onto the cut faces and edges that lie on the model's; the rest as given.
  MeshParams params(const MeshParams& params) const;
};

// Gives every triangle of the cut complex the block regions of its sides and removes the
// pieces of the cut sheets that lie outside every solid: the cut sheets are those whose
// surfaces come at or after `cut_surfaces`, the count of the scene's own surfaces. The
// scene's sheets keep their pieces outside, as the model does. A sheet triangle on a cut
// plane takes, as its first region, the block on the side its normal points to. Answers the
// block-region table.
std::vector<std::uint32_t> block_regions(geom::TaggedPlc& cut, const Plan& plan, std::size_t cut_surfaces);

// Makes every vertex of the cut complex that sits at a model vertex a corner, so that the
// cut model has a vertex there too: a model vertex that only closes a loop edge would
// otherwise vanish once a cut divides the loop.
void keep_model_vertices(geom::TaggedPlc& cut, const brep::Model& model);

// The cut model of a scene under a plan, or none (warn event "mesher.blocks" "no cut
// model: {}" when the cut scene does not assemble, "the cut model lost a corner" when a
// model vertex or a model face does not come through). `model` is the scene's model.
std::optional<Blocks> cut_model(const geom::Scene& scene, const brep::Model& model, const Plan& plan);

// The name tables of a cut model against the model it was cut from. The faces of the cut
// sheets, whose surface kinds come after all of the model's, lie on no model face; every
// other cut face lies on the model face of its nearest model triangle of the same role.
std::optional<Blocks> name(std::shared_ptr<const brep::Model> cut, std::vector<std::uint32_t> regions,
                           const brep::Model& model);

// Maps a complex meshed on the cut model back onto the model: cut vertices named as model
// vertices take their ids and every other point the next id after the model's vertices;
// point classes, tetrahedron regions, faces and edge segments through the tables; faces on
// no model face and segments on no model edge are dropped.
void to_model(const Blocks& blocks, std::uint32_t model_vertices, finish::Complex& complex);

// The error of a cut-model run in the model's ids: regions through the block-region table,
// faces through the face table (none for a cut face on no model face).
MeshError to_model(const Blocks& blocks, MeshError error);

}  // namespace blocks

// The block plan and cut model of a model whose estimate asks for it, for the pool the
// caller runs in; none means that the model is meshed whole.
std::optional<std::pair<blocks::Plan, blocks::Blocks>> mesh_in_blocks(const geom::Scene& scene,
                                                                      const brep::Model& model,
                                                                      const DomainTree& tree);

}  // namespace tolvex::tet
