#pragma once
// The scene builder: the solids and sheets a caller describes, the sizes, tolerances,
// names and periodic pairings recorded on selections of the model, and the model itself,
// assembled exactly once per state of the scene and shared with every reader and result.
//
// Every operation checks everything it is given before its first change, so a failing
// operation leaves the builder as it was. Every change of the solids or sheets discards
// the assembled model; settings, names and labels keep it. Recorded selections are
// resolved against the model of the moment they are used.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brep/model.hpp"
#include "brep/topology.hpp"
#include "front/features.hpp"
#include "front/labels.hpp"
#include "front/mesh.hpp"
#include "front/ops.hpp"
#include "front/shapes.hpp"
#include "front/sheets.hpp"
#include "front/value.hpp"
#include "geom/faceted.hpp"
#include "geom/scene/scene.hpp"
#include "platform/error.hpp"
#include "tet/mesh.hpp"
#include "tet/params.hpp"

namespace tolvex::front {

using Scope = brep::Scope;

// The numbers of the scope's filters are usable: points, directions and the normal
// tolerance finite. A NaN passes or fails every comparison of the resolution alike, so
// it would select everything or nothing. The error names the level and the filter:
// `surf filter "normal" must be finite, got [NaN, 0.0, 1.0]`.
std::expected<void, Error> check_scope(const Scope& scope);

// What a recorded setting sets.
enum class Knob : std::uint8_t { Maxh, Tol };

struct Setting {
  Scope scope;
  Knob knob = Knob::Maxh;
  double value = 0.0;
};

struct NamedScope {
  std::string name;
  Scope scope;
};

struct Pairing {
  Scope master;
  Scope slave;
  geom::Vec3 shift{};  // the shift the pairing was first made with
};

// A sheet's description with the moves applied to it since it was added, in order.
struct SheetRecord {
  Sheet sheet;
  std::vector<Transform> moves;
};

// A solid whose builder cut its facets for the size it was added with (a sphere's
// subdivision, a revolve's steps per turn): its definition, that size and the moves made
// on it since. A size is a length of the model as meshed, so a solid stretched evenly is
// cut again for that size in its own lengths before the moves: a model built and scaled
// down with its size then has the facets of the model built at full scale, instead of a
// thousand times as many.
struct SizedBuild {
  Shape shape;
  double size = 0.0;
  std::vector<Transform> moves;
};

// Everything the builder holds apart from its assembled model; plain data for readers.
struct GeometryState {
  std::optional<double> maxh;  // global size
  double grading = 0.5;
  double tol_edge = 0.05;  // builder-wide tolerances
  double tol_surf = 0.05;
  double maxh_edge = tet::kUnbounded;  // builder-wide sizes of the three levels
  double maxh_surf = tet::kUnbounded;
  double maxh_vol = tet::kUnbounded;
  // The solids with their regions (region 0 is a void), the sheets with their tags, and
  // in last_region the last region number handed out.
  geom::Scene scene;
  std::vector<std::pair<std::uint32_t, double>> region_maxh;  // (region, size) of solids added with a size
  std::vector<SheetRecord> sheet_records;                     // parallel to the sheets
  std::map<std::uint32_t, double> sheet_sizes;                // by sheet tag
  std::map<std::uint32_t, double> solid_surface_sizes;        // by solid index
  std::vector<tet::SizePoint> size_points;
  std::vector<SolidInfo> solid_info;  // parallel to the solids
  std::vector<std::optional<SizedBuild>> sized_builds;  // parallel to the solids
  std::vector<Setting> settings;      // in recording order
  std::vector<NamedScope> names;      // in recording order
  std::vector<Pairing> pairings;      // in recording order
  std::map<std::uint32_t, std::string> tag_labels;
};

// A solid read from a file with the name the file gives it.
struct NamedBody {
  std::string name;
  geom::Faceted body;
};

// A solid as the builder hands it out: (region, index).
using SolidRef = std::pair<std::uint32_t, std::uint32_t>;
// A sheet as the builder hands it out: (index, tag).
using SheetRef = std::pair<std::uint32_t, std::uint32_t>;

// A face made by an edge cut: the solid (region, index) it lives on and its role there.
struct CutFace {
  std::uint32_t region = 0;
  std::uint32_t index = 0;
  std::uint32_t role = 0;
  friend bool operator==(const CutFace&, const CutFace&) = default;
};

// Writes `name` at position `role` of a solid's role names, first growing the list with
// empty names up to that position when it is shorter.
void name_role(std::vector<std::string>& roles, std::uint32_t role, std::string_view name);

class Geometry {
 public:
  // No global size, grading 0.5, tolerances 0.05, unbounded sizes, an empty scene.
  Geometry();
  // The same with a global size and a grading when given; a size that is not positive
  // and finite, or an infinite grading, is refused (check_grading).
  static std::expected<Geometry, Error> make(std::optional<double> maxh, std::optional<double> grading);

  const GeometryState& state() const { return state_; }

  // Builder-wide values and names (none of these discards the model).
  std::expected<void, Error> set_maxh(double h);
  // Both builder-wide tolerances.
  std::expected<void, Error> set_tol(double tol);
  // The surface size of solid `index`: h, or the smaller of h and the size already there.
  std::expected<void, Error> refine_surface(std::uint32_t index, double h);
  // Nothing happens for an index past the solids.
  void label_solid(std::uint32_t index, std::string name);
  void label_tag(std::uint32_t tag, std::string name);

  // Solids and sheets.
  //
  // The solid of kind `kind` read from `fields` (Shape::of_kind), built with `maxh`, or
  // the global size when none is given, and added with `maxh` as given.
  std::expected<SolidRef, Error> add_solid(std::string_view kind, const Value& fields, std::optional<double> maxh,
                                           bool is_void);
  // A void takes region 0 and its size plays no part; any other solid takes the next
  // region number and, with a size, records it for that region.
  std::expected<SolidRef, Error> add_faceted(geom::Faceted body, std::vector<std::string> roles,
                                             std::optional<double> size, bool is_void);
  // Every body as a new non-void solid without role names, `size` recorded for its region
  // when given, labelled with its name trimmed of white space (unlabelled when nothing is
  // left): the solids of an imported file. All or none are added.
  std::expected<std::vector<SolidRef>, Error> add_named_solids(std::vector<NamedBody> bodies,
                                                               std::optional<double> size);
  std::expected<SheetRef, Error> add_sheet(std::string_view kind, const Value& fields, std::uint32_t tag,
                                           std::optional<double> maxh);
  std::expected<SheetRef, Error> add_sheet(Sheet sheet, std::uint32_t tag, std::optional<double> size);
  // The solid that sheet `index` sweeps along `vector`, with roles "bottom" and "top".
  std::expected<SolidRef, Error> extrude(std::uint32_t index, const geom::Vec3& vector, std::optional<double> size);
  // The target cut down to its common part with every tool; the tools become empty
  // bodies that keep their index, region and info.
  std::expected<SolidRef, Error> intersect(SolidRef target, std::span<const SolidRef> tools);
  // Every solid in the region of a later entry moves into the region of the first.
  // Voids and regions that no solid holds are refused.
  std::expected<SolidRef, Error> unite(std::span<const SolidRef> solids);
  // Moves a solid or sheet in place; a sheet records the move.
  std::expected<void, Error> transform(Object object, const Transform& move);
  // Appends an independent copy of a solid or sheet and returns it. A solid's copy takes a
  // new region, with the size recorded for the solid's region, unless the solid is a
  // void; it has the solid's role names and no label. A sheet's copy has the object's tag
  // and the sheet's description with its moves. The builder's own region of the solid
  // decides, not the one written in the object.
  std::expected<Object, Error> copy(Object object);
  // Chamfers or fillets the edges of `solid` that `picks` name (cut_edges in features.hpp),
  // the tools bounded by the size recorded for the solid's region, else the global size.
  // Without `is_void` the solid is replaced by the cut one and the new faces are named
  // "chamfer{k}" or "fillet{k}" on from the number of names already beginning with that
  // word; with it the solid stays and every removed piece is added as a void whose role
  // names are the solid's with the cutting face named by the bare word. Returns one entry
  // per new face. The builder's own region of the solid is used, not the one in `solid`;
  // either being 0 refuses the cut ("a void has no edges to cut").
  std::expected<std::vector<CutFace>, Error> cut_edges(SolidRef solid, std::span<const EdgePick> picks,
                                                       CutKind kind, double size, bool is_void);
  std::expected<void, Error> add_size_points(std::span<const geom::Vec3> points, std::span<const double> sizes);
  // Bulk-marks the triangles of `mesh` by their indicators and adds a size point at each
  // marked triangle; returns the marked indices, ascending.
  std::expected<std::vector<std::uint32_t>, Error> mark_dorfler(const tet::SurfaceMesh& mesh,
                                                                std::span<const double> eta, double theta,
                                                                double factor, double h_min);

  // The assembled model, built on first use and shared until the scene changes; a scene
  // that does not assemble gives its cached failure text until then.
  std::expected<std::shared_ptr<const brep::Model>, Error> model() const;

  // Settings on selections.
  //
  // A scope without filters sets the builder-wide size of its level; any other scope is
  // recorded.
  std::expected<void, Error> set_maxh_on(const Scope& scope, double h);
  // The same for tolerances, which regions do not have.
  std::expected<void, Error> set_tol_on(const Scope& scope, double tol);
  // Records a name for a face or edge selection that selects something now.
  std::expected<void, Error> name(const Scope& scope, std::string name);
  // Pairs the master faces with the slave faces now and records the pairing; returns the
  // shift used (the given one, or the shift between the selections' area centroids).
  std::expected<geom::Vec3, Error> periodic(const Scope& master, const Scope& slave,
                                            std::optional<geom::Vec3> shift);
  // The ids the scope selects in the current model, at its level.
  std::expected<std::vector<std::uint32_t>, Error> resolve(const Scope& scope) const;
  // The topology of the current model, extracted afresh.
  std::expected<brep::Topology, Error> topology() const;
  // The meshing parameters of the recorded settings and the builder-wide values, with the
  // run's overrides; the run fields (periodic pairs, point budget, size floor, angle
  // bound, face target, cells across) keep their neutral values.
  std::expected<tet::MeshParams, Error> params(const Overrides& overrides) const;
  // The recorded pairings resolved again, each with its recorded shift, in order.
  std::expected<std::vector<tet::PeriodicPair>, Error> periodic_pairs() const;
  // One pair per master face, in master id order, and the shift used.
  std::expected<std::pair<std::vector<tet::PeriodicPair>, geom::Vec3>, Error> pair_faces(
      const Scope& master, const Scope& slave, std::optional<geom::Vec3> shift) const;

  // The names of the builder now, selections resolved against the current model.
  std::expected<Labels, Error> labels() const;

  // Meshing runs: the whole request on the calling thread, its run log taken into the
  // result. They leave the builder as it is apart from assembling its model.
  std::expected<Mesh, Error> mesh(const MeshOptions& options) const;
  std::expected<Mesh, Error> mesh(const MeshOptions& options, const Mesher& mesher) const;
  std::expected<SurfaceMesh, Error> surface_mesh(const SurfaceOptions& options) const;
  std::expected<SurfaceMesh, Error> surface_mesh(const SurfaceOptions& options, const Mesher& mesher) const;

 private:
  struct ModelCell;

  // The model for a meshing run, as model(), with the warnings of its assembly in the
  // calling thread's log: an assembly that runs now records them there itself; one that ran
  // before (for an earlier run, or for a topology) has them recorded again.
  std::expected<std::shared_ptr<const brep::Model>, Error> model_for_run() const;
  std::expected<std::shared_ptr<const brep::Model>, Error> model(bool& assembled_now) const;

  // Empties the model cell: a cached model loses the builder's reference, a cached
  // failure text is dropped.
  void discard_model();
  std::expected<void, Error> check_solid(std::uint32_t index) const;
  // The solid of `built` cut again for its size in the lengths its even stretches leave,
  // then moved as recorded; none where the builder refuses that size.
  static std::optional<geom::Faceted> rebuilt(const SizedBuild& built);

  GeometryState state_;
  // Replaced, never changed, by a discard; a copy of the builder shares it until then.
  std::shared_ptr<ModelCell> cell_;
};

}  // namespace tolvex::front
