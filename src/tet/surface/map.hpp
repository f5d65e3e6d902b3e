#pragma once
// The parametrisation of one face while it is meshed in two dimensions: how a point of
// space is drawn into the face's chart and how a chart point is lifted back. Besides the
// two directions the two-dimensional mesher asks of it how much the chart stretches
// lengths at a point and how large an element may grow across a closed direction.
//
// A face on a plane is held in its plane chart, a face on a cylinder, cone, torus,
// extrusion or tube in its unrolled chart, a sphere face in its stereographic chart, and
// a face (or a piece of a face) without a chart of its own in a flat image of its facets.

#include <array>
#include <variant>

#include "geom/cdt2.hpp"
#include "tet/surface/chart.hpp"
#include "tet/surface/stereo.hpp"
#include "tet/surface/unroll.hpp"

namespace tolvex::tet::surface {

struct Map {
  using V3 = std::array<double, 3>;
  using Kind = std::variant<Chart, Unroll, Stereo>;

  Kind kind;

  // The chart position of a point of space.
  geom::P2 to_chart(const V3& p) const;
  // The point of space of a chart position, on the face's surface.
  V3 lift(const geom::P2& q) const;
  // The point of space of a chart position before any projection onto the surface, where
  // the size field is read.
  V3 size_point(const geom::P2& q) const;
  // The factor by which the chart stretches lengths of the surface at q (1: none).
  double stretch(const geom::P2& q) const;
  // The largest chart size at q that still leaves three elements around a closed
  // direction of the surface; +inf where the chart closes in no direction.
  double cap(const geom::P2& q) const;
  // Whether q lies on the chart's own ground where no loop bounds the face: everywhere
  // but in a facet chart, where q must lie on one of its facets.
  bool covers(const geom::P2& q) const;

  // The chart, when the face is held in one (a plane chart or a facet chart).
  const Chart* chart() const { return std::get_if<Chart>(&kind); }
  // Whether the face is held in the frame of its carrier plane.
  bool is_plane_chart() const {
    const Chart* c = chart();
    return c != nullptr && !c->has_facets();
  }
};

}  // namespace tolvex::tet::surface
