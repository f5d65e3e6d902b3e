#pragma once
// How finishing asks the exact model where a boundary point belongs: `Shape` is the
// query interface (nearest points on model edges and faces, carrier parameters, whether a
// point may slide), `BrepShape` its implementation over a boundary representation, with
// one arc-length curve and sample table per edge. Immutable once made, so pool threads
// query it concurrently without locks.
//
// A model entity is named by a `PointClass`: `Vertex` v names model vertex v, `Edge` e
// model edge e, `Face` f model face f. Every query answers none (or false) for any other
// kind and for an id outside the model.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "brep/brep.hpp"
#include "geom/index/bvh.hpp"
#include "tet/curve/curve.hpp"
#include "tet/mesh.hpp"

namespace tolvex::tet::finish {

using Uv = std::array<double, 2>;

class Shape {
 public:
  struct Found {
    Point point{};
    Uv uv{};
  };

  virtual ~Shape() = default;

  // The nearest point of the entity.
  virtual std::optional<Point> project(PointClass entity, const Point& p) const = 0;
  // On an edge, the nearest point of the polyline through its sample table (cheap, for
  // trial positions); otherwise as `project`.
  virtual std::optional<Point> project_near(PointClass entity, const Point& p) const = 0;
  // Carrier parameters of p, only on faces whose carrier has a parameter search.
  virtual std::optional<Uv> param(PointClass entity, const Point& p) const = 0;
  // The nearest point found by a local search from the seed parameters, with its
  // parameters (the seed handed back where the entity has no search).
  virtual std::optional<Found> project_from(PointClass entity, const Point& p, Uv seed) const = 0;
  // Whether points on the entity may slide along it.
  virtual bool smooth(PointClass entity) const = 0;

 protected:
  Shape() = default;
  Shape(const Shape&) = default;
  Shape& operator=(const Shape&) = default;
};

class BrepShape final : public Shape {
 public:
  struct EdgeCurve {
    std::unique_ptr<const curve::Curve> curve;
    // 4n + 1 samples at equal arc-length steps, n the edge's sample count raised to 16:
    // the starting brackets of the nearest-point search and the cheap polyline.
    std::vector<curve::ArcSample> table;
    // A box tree over the table's segments, for tables long enough to pay for one.
    std::optional<geom::Bvh> segments;
  };

  // The brep must outlive the shape. Edge curves are made in parallel, kept in edge
  // order.
  explicit BrepShape(const brep::Brep& brep);

  std::optional<Point> project(PointClass entity, const Point& p) const override;
  std::optional<Point> project_near(PointClass entity, const Point& p) const override;
  std::optional<Uv> param(PointClass entity, const Point& p) const override;
  std::optional<Found> project_from(PointClass entity, const Point& p, Uv seed) const override;
  bool smooth(PointClass entity) const override;

  // Per edge, its curve and table, or none when its samples give no polyline or its kind
  // no curve.
  const std::vector<std::optional<EdgeCurve>>& edges() const { return edges_; }

 private:
  // What a model vertex lies on: the carriers of its faces, the curves of its smooth edges
  // other than those two of the carriers draw, and how far it may move at most (its
  // longest edge).
  struct Meeting {
    std::vector<std::uint32_t> carriers;
    std::vector<std::uint32_t> edges;
    double reach = 0.0;
  };

  const brep::Surface* carrier(PointClass entity) const;
  std::optional<Point> project_vertex(std::uint32_t v, const Point& p) const;

  std::vector<std::optional<EdgeCurve>> edges_;
  // True when the edge has a polyline and was not fitted as one.
  std::vector<bool> smooth_;
  std::vector<Meeting> meetings_;
  // Per vertex, the one closed smooth edge it starts, or kNoId.
  std::vector<std::uint32_t> closing_;
  // The extent of the model's vertices (their box's longest side, or how far from the
  // origin they lie when that is more): what a vertex's rounding is measured against.
  double scale_ = 0.0;
  const brep::Brep* brep_;
};

// The point of the polyline through the table's points nearest to p, the first of equally
// near segments in table order; searched through `segments`, a box tree over the
// segments (BrepShape's), when one is given, else segment by segment, with the same
// answer. None for a table of fewer than two samples.
std::optional<Point> nearest_on_polyline(std::span<const curve::ArcSample> table, const geom::Bvh* segments,
                                         const Point& p);

}  // namespace tolvex::tet::finish
