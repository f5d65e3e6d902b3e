#pragma once
// What the boundary rounds of the surface mesher keep from one round to the next: the
// edge polylines and their samples, per-face and per-edge incidence, the current mesh of
// every face, extra points per face, the regions' kept tetrahedralizations and missing
// counts, and a few counters. Built once per meshing run from the model, the sizing field
// and the parameters, which it borrows for its whole life; only the thread that runs the
// rounds touches it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tet/curve/curve.hpp"
#include "tet/surface/face_mesh.hpp"
#include "tet/surface/periodic.hpp"
#include "tet/surface/topology.hpp"
#include "tet/volume/region.hpp"

namespace tolvex::brep {
class Model;
}

namespace tolvex::tet {
struct MeshParams;
class DomainTree;
}  // namespace tolvex::tet

namespace tolvex::tet::surface {

// A boundary segment by the bit patterns of its two end points' coordinates.
using SegmentKey = std::array<std::uint64_t, 6>;
struct SegmentKeyHash {
  std::size_t operator()(const SegmentKey& k) const noexcept;
};

// Requests for edge samples after which a face leaves its chart for its facets.
inline constexpr std::uint32_t kChartAsks = 3;

struct Rounds {
  // Per model edge: the polyline through the edge's points by arc length; none for an
  // edge with fewer than two distinct points.
  std::vector<std::optional<curve::PolylineCurve>> curves;
  // Per model edge: the interior samples, ascending, each more than tol above the one
  // before (the first above 0) and more than tol below the curve's length; empty for an
  // edge without curve and for an edge inside a composite face.
  std::vector<std::vector<double>> samples;
  Classes classes;        // the periodic classes of edges and faces
  Composites composites;  // the representative of every face, the edges inside composites
  std::vector<std::vector<std::uint32_t>> face_coedges;  // per face its co-edge ids, ascending
  std::vector<std::vector<std::size_t>> face_edges;      // the edge of each of those co-edges
  std::vector<std::vector<std::uint32_t>> face_vertices;  // per face the vertices touching it, ascending
  // Per edge the face of each of its co-edges, in co-edge id order (a face twice when two
  // of its co-edges use the edge).
  std::vector<std::vector<std::size_t>> edge_faces;
  // Per face; none until it is meshed. A face that does not represent its composite
  // holds an empty mesh: it is meshed with its representative.
  std::vector<std::optional<FaceMesh>> meshes;
  std::vector<std::vector<Point>> inside;       // per face, points its next meshing must insert
  const brep::Model& model;
  const DomainTree& tree;
  const MeshParams& params;
  std::unordered_set<SegmentKey, SegmentKeyHash> segments_seen;
  // Per checked region, the Delaunay tetrahedralization of its boundary points that its
  // last check left; what the surface mesher finally hands on.
  std::unordered_map<std::uint32_t, volume::Kept> kept_regions;
  // Per region, how many boundary pieces its last check found missing.
  std::unordered_map<std::uint32_t, std::size_t> region_missing;
  double extent = 1e-12;  // the largest side of the model's bounding box, above 0
  double tol = 1e-21;     // extent * 1e-9: the smallest gap between two samples of an edge
  std::size_t retries = 0;  // requests for more edge samples so far in this run
  // Whether the walls of a thin part of a region take partners across it, as the walls of
  // a thin void do (FacingWalls with `inside`).
  bool inside_walls = false;
  // Whether every point of two walls closing in on each other at a tangent contact takes a
  // partner on the other wall (round_edits), not only those in conflict.
  bool horn_pairs = false;
  // Whether an inside split of a face kept in place has its neighbours flipped to the
  // Delaunay property (edit_inside): set in a run with flips after inside splits once the
  // misses have grown three checks running.
  bool flip_splits = false;
  // Per face: how often its mesher asked for edge samples in this run, and whether it is
  // meshed on its facets from now on because its chart kept drawing its boundary across
  // itself (Rounds::note_asks).
  std::vector<std::uint32_t> asks;
  std::vector<bool> on_facets;

  // Empty lists over borrowed inputs, no periodic class and no composite; `make` fills
  // them.
  Rounds(const brep::Model& m, const DomainTree& t, const MeshParams& p);

  // Samples every edge (in parallel; the result does not depend on the thread count),
  // sets up the incidence lists, the periodic classes of the parameters' pairs (with the
  // samples of every class made to correspond) and, when there is no periodic pair, the
  // composite faces (whose inner edges lose their samples). Never fails; an id out of
  // range in the model or in a periodic pair is a broken invariant.
  static Rounds make(const brep::Model& model, const DomainTree& tree, const MeshParams& params);

  // Counts one more request of each listed face; a face of a kind with a chart of its
  // own (not revolved, NURBS or discrete) whose mesher has asked kChartAsks times is
  // meshed on its facets from then on (samples separate chords that cut across a curve,
  // not a boundary that the chart folds over itself, as when the face's edges stray from
  // its surface). Returns the faces switched now, ascending.
  std::vector<std::uint32_t> note_asks(std::span<const std::uint32_t> faces);

  // Sorts the samples of each listed edge with a curve and drops those within tol of their
  // kept predecessor (or of 0) or of the curve's end.
  void respace(std::span<const std::size_t> edges);

  // Makes the samples of every periodic class correspond again, after samples changed.
  void sync_classes();

  // The faces to mesh, each once, ascending: the list with the originals of its periodic
  // copies (and theirs in turn) added, every face replaced by its composite's
  // representative. Throws InternalError for a face outside the model.
  void with_originals(std::vector<std::size_t>& faces) const;

  // The first broken invariant, or none: one entry per face and per edge in every list,
  // samples only on edges with a curve and kept apart as `respace` leaves them, none on
  // an inner edge, valid classes and composites, an empty mesh for every face that does
  // not represent its composite, and every face mesh valid.
  std::optional<std::string> validate() const;
};

}  // namespace tolvex::tet::surface
