#pragma once

// The entity layer: the instances of an `Exchange` read as STEP entities and
// decoded into a `Model` of points, curves, surfaces, edges, faces and solids.
// Every instance is decoded at most once and shared by index afterwards.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "geom/frame.hpp"
#include "step/geometry.hpp"
#include "step/part21.hpp"

namespace tolvex::step {

// A decoding failure and the instance that was being read.
struct StepError {
  std::uint32_t id = 0;
  std::string message;
  // "#{id}: {message}"
  std::string display() const;
};

template <class T>
using Decoded = std::expected<T, StepError>;

// A record as the entity layer reads it; every error names the instance it belongs to.
class Rec {
 public:
  Rec(const Record& record, std::uint32_t id) : record_(&record), id_(id) {}

  const std::string& name() const { return record_->name; }
  std::uint32_t id() const { return id_; }
  std::size_t size() const { return record_->params.size(); }
  const Record& record() const { return *record_; }

  Decoded<const Value*> get(std::size_t index) const;
  Decoded<double> num(std::size_t index) const;
  // The values of parameter 0, which must be a list.
  Decoded<const std::vector<Value>*> list() const;
  Decoded<std::vector<double>> nums(std::size_t index) const;
  Decoded<std::uint32_t> refr(std::size_t index) const;
  // The references of a list parameter, in order; other elements are skipped.
  Decoded<std::vector<std::uint32_t>> refs(std::size_t index) const;
  // A logical parameter: false only when present and written .F.
  bool logical(std::size_t index) const;

  StepError error(std::string message) const { return StepError{id_, std::move(message)}; }

 private:
  const Record* record_;
  std::uint32_t id_;
};

using Index = std::uint64_t;

struct Bound {
  struct VertexLoop {
    Index point;
  };
  struct EdgeLoop {
    // (edge, forward): forward when the loop runs from the edge's start to its end.
    std::vector<std::pair<Index, bool>> edges;
  };
  std::variant<VertexLoop, EdgeLoop> kind;
};

struct Face {
  std::vector<Bound> bounds;
  Index surface = 0;
  std::uint32_t id = 0;
  bool same_sense = true;
};

struct Edge {
  std::vector<std::pair<Index, Curve2>> pcurves;
  Index start = 0;
  Index end = 0;
  Index curve = 0;
  bool same_sense = true;
  std::uint32_t id = 0;  // the EDGE_CURVE instance, by which a message names the edge
};

struct Solid {
  std::string name;
  std::vector<Index> faces;
  geom::Frame placement;
  // One flag per face, true where a reversed oriented shell turns the face over in this
  // solid (the usual way to write a void); empty when no face is turned.
  std::vector<bool> reversed;
};

struct Model {
  std::vector<P3> points;
  std::vector<Curve> curves;
  std::vector<Surface> surfaces;
  std::vector<Edge> edges;
  std::vector<Face> faces;
  std::vector<Solid> solids;
  double length_unit = 0.001;  // metres per file length unit
};

// A B-spline curve's parts before its points are read.
struct SplineParts {
  std::vector<std::uint32_t> points;  // CARTESIAN_POINT ids
  std::vector<double> knots;
  std::size_t degree = 1;
  std::optional<std::vector<double>> weights;
};

// The rigid map that carries one frame onto another: x -> matrix·x + translation.
struct RigidMap {
  std::array<std::array<double, 3>, 3> matrix{};
  P3 translation{};
};

// The largest knot vector a file may ask for. Real splines have a few hundred
// knots; multiplicities that add up past this are an attack on memory.
inline constexpr std::size_t kMaxKnots = std::size_t{1} << 20;

class Decoder {
 public:
  Decoder(const Exchange& exchange, double length_unit, double angle_unit);

  // The single record of a simple instance.
  Decoded<Rec> any(std::uint32_t id) const;
  // The first record named name in instance id.
  Decoded<Rec> rec(std::uint32_t id, std::string_view name) const;

  Decoded<P3> coords3(std::uint32_t id, std::string_view name) const;
  Decoded<P2> coords2(std::uint32_t id, std::string_view name) const;
  // A DIRECTION of some length (none is refused).
  Decoded<P3> direction3(std::uint32_t id) const;
  Decoded<P2> direction2(std::uint32_t id) const;
  Decoded<Axes> placement(std::uint32_t id) const;
  // An AXIS2_PLACEMENT_2D: origin and unit direction.
  Decoded<std::pair<P2, P2>> placement2(std::uint32_t id) const;
  Decoded<Index> vertex(std::uint32_t id);
  Decoded<Index> surface(std::uint32_t id);
  Decoded<SplineParts> spline_parts(std::uint32_t id) const;

  Decoded<Curve> curve3(std::uint32_t id) const;
  Decoded<Curve2> curve2(std::uint32_t id) const;
  // The parameter curves of the edge whose EDGE_CURVE names the geometry id.
  Decoded<std::vector<std::pair<Index, Curve2>>> pcurves(std::uint32_t id);

  // Decodes every solid of the file, with its faces, bounds, edges and geometry.
  Decoded<void> solids();

  // The representation that lists the solid among its items.
  std::optional<std::uint32_t> representation_of(std::uint32_t solid) const;

  const Exchange& exchange() const { return *exchange_; }
  double angle_unit() const { return angle_unit_; }

  Model model;

 private:
  struct Tables;
  Decoded<Index> face(std::uint32_t id);
  Decoded<Index> edge(std::uint32_t id);
  Decoded<Bound> bound(std::uint32_t id);
  Decoded<Solid> solid(std::uint32_t id, const Tables& tables);
  // The name and frame tables; fails only where the file breaks its placements.
  Decoded<Tables> tables() const;

  const Exchange* exchange_;
  // The shape representations in lookup order, gathered on the first lookup so that
  // a file of many solids does not scan all its instances once per solid.
  mutable std::optional<std::vector<std::uint32_t>> representations_;
  std::unordered_map<std::uint32_t, Index> vertex_cache_;
  std::unordered_map<std::uint32_t, Index> curve_cache_;
  std::unordered_map<std::uint32_t, Index> surface_cache_;
  std::unordered_map<std::uint32_t, Index> edge_cache_;
  std::unordered_map<std::uint32_t, Index> face_cache_;
  double angle_unit_;
};

// The full knot vector from a multiplicity list and a knot-value list.
Decoded<std::vector<double>> expand(const Rec& rec, std::size_t multiplicities, std::size_t knots);

// (metres per file length unit, radians per file plane-angle unit).
std::pair<double, double> units(const Exchange& exchange);
// The size of a unit instance in SI units, when it can be valued.
std::optional<double> unit_value(const Exchange& exchange, std::uint32_t id, std::size_t depth);

// The surface itself when both degrees are at most 5, else a refit of degree 5
// when one is close enough, else the surface unchanged.
std::shared_ptr<const geom::NurbsSurface> low_degree(std::shared_ptr<const geom::NurbsSurface> surface);

RigidMap between(const Axes& a, const Axes& b);

// Units, then the solid walk; the model holds the result.
Decoded<Model> decode(const Exchange& exchange);

}  // namespace tolvex::step
