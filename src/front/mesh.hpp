#pragma once
// The meshing requests and results of the front: the options of a volume and of a
// surface-only run, read by key, the result records a run hands back with their topology
// views, and the seam through which a run reaches the mesher.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brep/model.hpp"
#include "exact/log.hpp"
#include "front/labels.hpp"
#include "front/naming.hpp"
#include "front/value.hpp"
#include "geom/scene/scene.hpp"
#include "platform/error.hpp"
#include "tet/mesh.hpp"
#include "tet/mesher/error.hpp"
#include "tet/params.hpp"
#include "tet/quality.hpp"
#include "topo/classes.hpp"
#include "topo/tet.hpp"
#include "topo/tri.hpp"

namespace tolvex::front {

// The run log a result keeps: timings, statistics and events of the calling thread.
using Run = exact::log::Contents;

// The run's own values of the builder-wide settings; an absent one leaves the builder's.
struct Overrides {
  std::optional<double> maxh;
  std::optional<double> grading;
  std::optional<double> tol_edge;
  std::optional<double> tol_surf;
  std::optional<double> maxh_edge;
  std::optional<double> maxh_surf;
  std::optional<double> maxh_vol;

  // Sizes must be positive and finite, tolerances too, and the grading not infinite (a NaN
  // grading means 0.5): a size of 0 would ask the mesher for unbounded work.
  std::expected<void, Error> check() const;
};

// The options of a volume run, in the order of their keys.
struct MeshOptions {
  std::optional<double> maxh;
  std::uint64_t max_points = 500000;  // point budget of the volume refinement
  std::optional<double> grading;
  std::optional<double> cells_across;  // cells across a region's thickness; absent or not positive: off
  std::optional<double> tol_edge;
  std::optional<double> tol_surf;
  std::optional<double> maxh_edge;
  std::optional<double> maxh_surf;
  std::optional<double> maxh_vol;
  std::optional<std::uint64_t> target_elements;  // tetrahedra aimed at; absent or 0: none
  double min_h_surf = 0.0;                       // size floor of the surface rounds

  // The record read from an option mapping by key; omitted keys keep their defaults. The
  // error carries the reader's text ("unknown field `Maxh`, expected one of ..."), or for a
  // value that does not read the host's conversion error ("TypeError: must be real
  // number, not str").
  static std::expected<MeshOptions, Error> of_value(const Value& opts);
  Overrides overrides() const;
  // The checks of overrides(), a finite cells_across and a finite, non-negative size floor.
  std::expected<void, Error> check() const;
};

// The options of a surface-only run.
struct SurfaceOptions {
  std::optional<double> maxh;
  std::optional<double> grading;
  std::optional<double> tol_edge;
  std::optional<double> tol_surf;
  std::optional<double> maxh_edge;
  std::optional<double> maxh_surf;
  std::optional<double> maxh_vol;
  std::optional<std::uint64_t> target_triangles;  // boundary triangles aimed at; absent or 0: none

  static std::expected<SurfaceOptions, Error> of_value(const Value& opts);
  Overrides overrides() const;
  std::expected<void, Error> check() const;
};

// A value built on first use and then only read. Concurrent first users wait for one
// build; later readers take it without a lock. A build that throws leaves the cell empty,
// so that the next use tries again. (A mutex rather than std::call_once: whether a
// throwing callable resets a once_flag depends on the platform's pthread_once.)
// A copy starts empty, since its record may be changed before its first use; a move takes
// the value along.
template <class T>
class ViewCell {
 public:
  ViewCell() : state_(std::make_unique<State>()) {}
  ViewCell(const ViewCell&) : ViewCell() {}
  ViewCell& operator=(const ViewCell&) {
    state_ = std::make_unique<State>();
    return *this;
  }
  ViewCell(ViewCell&&) noexcept = default;
  ViewCell& operator=(ViewCell&&) noexcept = default;

  // The value, built by `build` unless it is there already.
  template <class F>
  const T& get(F&& build) const {
    if (state_ == nullptr) throw_internal("a moved-from result was used");
    if (const T* v = state_->value.load(std::memory_order_acquire)) return *v;
    std::lock_guard lock(state_->mutex);
    if (const T* v = state_->value.load(std::memory_order_relaxed)) return *v;
    auto built = std::make_unique<const T>(build());
    const T* v = built.get();
    state_->owned = std::move(built);
    state_->value.store(v, std::memory_order_release);
    return *v;
  }

  // The value when it has been built, else none.
  const T* peek() const { return state_ ? state_->value.load(std::memory_order_acquire) : nullptr; }

 private:
  struct State {
    std::mutex mutex;
    std::unique_ptr<const T> owned;
    std::atomic<const T*> value{nullptr};
  };
  std::unique_ptr<State> state_;
};

// The adjacency, element geometry and classification of a volume result's mesh.
struct TetView {
  topo::TetTopology topology;
  topo::TetGeometry geometry;
  topo::Classification classes;
};

// The same for a surface result, its triangles being the face records in order.
struct TriView {
  topo::TriTopology topology;
  topo::TriGeometry geometry;
  topo::TriClassification classes;
};

// The result of a volume run.
struct Mesh {
  tet::TetMesh mesh;
  tet::QualityStats quality;
  Labels labels;  // the builder's names at the time of the run
  Run run;
  std::uint64_t millis = 0;  // whole milliseconds the call took; 0 for a mesh read from a file
  // The model the mesh was made from; absent for a mesh read from a file.
  std::shared_ptr<const brep::Model> model;
  ViewCell<TetView> view_cell;  // empty until view() is first called

  // The topology view, built on first use. A mesh record that breaks an invariant of the
  // topology (a repeated vertex, an id past the points) throws InternalError and leaves
  // the cell empty.
  const TetView& view() const;

  // Named sets of tetrahedra, view faces and view edges: cells per region group, faces
  // per tag label, "boundary" (the faces of one tetrahedron) and per face name, edges per
  // edge name, and the faces and edges of every model face and model edge. Where a tag
  // label and a face name (or two tag labels) are one name, the set holds the faces of
  // both; "boundary" is reserved, so only a face name of that spelling replaces it.
  Sets sets() const;

  // The first line of the report and the Python repr: "Mesh(2 tets, 5 points, min
  // dihedral 12.3 deg, 7 ms)", "min dihedral None" without tetrahedra.
  std::string headline() const;
  // A short text summary: size, stage timings, quality per region and the warnings of
  // the run log.
  std::string report() const;

  // The viewer document (front/viewer.hpp) under `name`, with the located defects.
  std::string viewer_json(std::string_view name) const;
};

// The result of a surface-only run; it keeps no model.
struct SurfaceMesh {
  tet::SurfaceMesh mesh;
  Labels labels;
  Run run;
  std::uint64_t millis = 0;
  ViewCell<TriView> view_cell;

  const TriView& view() const;

  // Sets as for a volume result over the face records and the view's edges: no cells and
  // no "boundary" set.
  Sets sets() const;

  // The boundary edges of the view (edges of one triangle, or between triangles of
  // different tags) whose two ends both lie within tol of the line where coordinate `axis`
  // is `value`, with the other in-plane coordinate (1 for axis 0, else 0) in [lo, hi]; as
  // (smaller, larger) point ids in edge order. An axis past 2 is an error unless there is
  // no boundary edge at all.
  std::expected<std::vector<std::array<std::uint32_t, 2>>, Error> edges_on_line(std::size_t axis, double value,
                                                                                double lo, double hi,
                                                                                double tol) const;

  // The viewer document under `name`: no tetrahedra, edges or defects.
  std::string viewer_json(std::string_view name) const;
};

// How a meshing run reaches the mesher: one volume attempt, and one surface-only run with
// its own coarsening towards a face-count target. A failure comes back already explained
// for the user (the text that begins "cannot mesh"), since only the mesher knows how to
// describe its own errors against the model. Tests drive the runs with a stand-in.
// `from_file` tells, by solid index, the solids read from files, whose faces a failure
// sends the user to the CAD to repair.
struct Mesher {
  using Volume = std::function<std::expected<tet::TetMesh, std::string>(
      const geom::Scene& scene, const std::shared_ptr<const brep::Model>& model, const tet::MeshParams& params,
      const std::vector<bool>& from_file)>;
  using Surface = std::function<std::expected<tet::SurfaceMesh, std::string>(
      const geom::Scene& scene, const std::shared_ptr<const brep::Model>& model, const tet::MeshParams& params,
      const std::vector<bool>& from_file)>;
  Volume volume;
  Surface surface;
  // A volume run that hands out a mesh whose tetrahedra lie flat across walls a hair apart
  // as it is, and the refusal of such a mesh (none where it stands): the runs towards a
  // target before the last have sizes of their own, and only the mesh handed out is judged.
  // Where either is empty, every run is `volume`.
  Volume draft;
  std::function<std::optional<std::string>(const std::shared_ptr<const brep::Model>& model,
                                           const tet::MeshParams& params, const tet::TetMesh& mesh,
                                           const std::vector<bool>& from_file)>
      flat;

  // The library's mesher pipeline (front/mesher.cpp).
  static const Mesher& pipeline();
};

}  // namespace tolvex::front
