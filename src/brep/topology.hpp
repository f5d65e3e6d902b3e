#pragma once
// The user-facing summary of a model's boundary representation: its regions with their
// boxes, a record per face and per edge with the measures and labels a user selects by,
// and the resolution of a selection (a Scope) into ascending ids. Built afresh on request
// and owned by the caller; it keeps nothing of the model.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "brep/brep.hpp"
#include "geom/scene/plc.hpp"

namespace tolvex::brep {

class Model;

// The kind of an edge's fitted curve. The order is data (the topology hands kinds out by
// number); it differs from Curve's tags.
enum class EdgeKind : std::uint8_t { Line = 0, Circle, Profile, Intersection, Polyline, Ellipse, Spline };

// "line", "circle", "profile", "intersection", "polyline", "ellipse", "spline".
std::string_view edge_kind_name(EdgeKind kind);
// Exact, case-sensitive match of the whole text with one of the names.
std::optional<EdgeKind> parse_edge_kind(std::string_view text);
EdgeKind edge_kind_of(const Curve& curve);

// Face filters of a selection; every filter that is set must hold.
struct FaceFilter {
  std::optional<std::uint32_t> id;
  std::optional<std::uint32_t> tag;
  std::optional<std::uint32_t> solid;  // the face's owner
  std::optional<std::uint32_t> role;
  // Keeps faces whose normal, dotted with this direction over its length, reaches normal_tol.
  std::optional<V3> normal;
  double normal_tol = 0.9;
  // Of the faces that pass, only the one whose centroid is nearest (lower id on ties).
  std::optional<V3> near;
};

struct EdgeFilter {
  std::optional<std::uint32_t> id;
  std::optional<EdgeKind> kind;
  // Edges where a face on region a meets a face on region b (possibly one face).
  std::optional<std::array<std::uint32_t, 2>> between;
  // Of the edges that pass, only the one whose midpoint is nearest (lower id on ties).
  std::optional<V3> near;
};

// A selection at one level with that level's filters; the front and the Python layer build
// it from the filter dictionaries, whose keys are these field names.
struct Scope {
  enum class Level : std::uint8_t { Region = 0, Surf = 1, Edge = 2 };
  Level level = Level::Region;
  std::optional<std::uint32_t> region;
  std::optional<FaceFilter> face;
  std::optional<EdgeFilter> edge;
};

struct FaceTopo {
  V3 centroid{};  // area-weighted mean of the facet centroids
  V3 normal{};    // summed facet area vectors over the area: unit on a flat face, shorter on a curved one
  double area = 0.0;
  std::uint32_t region_front = 0;
  std::uint32_t region_back = 0;
  std::uint32_t tag = 0;
  std::uint32_t surface = 0;
  std::uint32_t owner = 0;
  std::vector<EdgeId> edge_ids;  // ascending, each once
  std::uint32_t role = 0;
  V3 bbox_min{};
  V3 bbox_max{};
};

struct EdgeTopo {
  V3 p0{};
  V3 p1{};
  V3 midpoint{};  // at half the polyline's length
  double length = 0.0;
  EdgeKind kind = EdgeKind::Polyline;
  std::vector<FaceId> face_ids;  // ascending, each once
  V3 bbox_min{};
  V3 bbox_max{};
};

struct Topology {
  std::vector<std::uint32_t> regions;  // every region on a side of some face, ascending; never 0
  std::vector<std::pair<V3, V3>> region_boxes;  // (min, max), parallel to regions
  std::vector<FaceTopo> faces;
  std::vector<EdgeTopo> edges;

  // Ascending region ids: the given one when the topology has it, else all.
  std::vector<std::uint32_t> resolve_regions(std::optional<std::uint32_t> region) const;
  // Ascending face ids passing every set filter, or the single face chosen by `near`.
  std::vector<FaceId> resolve_faces(std::optional<std::uint32_t> region, const FaceFilter& face) const;
  // Ascending edge ids passing every set filter, or the single edge chosen by `near`.
  std::vector<EdgeId> resolve_edges(std::optional<std::uint32_t> region, const std::optional<FaceFilter>& face,
                                    const EdgeFilter& edge) const;
  // The ids a scope selects at its level: its region alone, its region and face filters
  // (all faces with the default tolerance when it has none), or its region, face filters
  // when given and edge filters (all edges when it has none).
  std::vector<std::uint32_t> resolve(const Scope& scope) const;
};

Topology extract_topology(const geom::TaggedPlc& plc, const Brep& brep);
Topology extract_topology(const Model& model);

}  // namespace tolvex::brep
