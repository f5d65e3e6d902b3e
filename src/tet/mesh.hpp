#pragma once
// The records in which the mesher hands its results on: plain data, owned by value and
// moved whole into the front's result records; nothing here refers back to the model.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "geom/faceted.hpp"
#include "platform/error.hpp"

namespace tolvex::brep {
class Model;
}

namespace tolvex::tet {

inline constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

// Where a mesh point lies on the model: a B-rep vertex, edge or face id, or nowhere.
struct PointClass {
  enum Kind : std::uint32_t { Vertex = 0, Edge = 1, Face = 2, Interior = 3 };
  Kind kind = Interior;
  std::uint32_t id = kNoId;  // all bits set for Interior

  static PointClass vertex(std::uint32_t v) { return {Vertex, v}; }
  static PointClass edge(std::uint32_t e) { return {Edge, e}; }
  static PointClass face(std::uint32_t f) { return {Face, f}; }
  static PointClass interior() { return {}; }
  friend bool operator==(const PointClass&, const PointClass&) = default;
};

// One boundary or interface triangle of a finished mesh.
struct SurfaceFace {
  std::array<std::uint64_t, 3> tri{};
  std::array<std::uint32_t, 2> regions{kNoId, kNoId};
  std::uint32_t tag = 0;
  std::uint32_t face = kNoId;  // the model face id
  std::uint32_t surface = 0;   // index into the mesh's surfaces
  friend bool operator==(const SurfaceFace&, const SurfaceFace&) = default;
};

// Two consecutive samples along a model edge.
struct EdgeSegment {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint32_t edge = kNoId;
  friend bool operator==(const EdgeSegment&, const EdgeSegment&) = default;
};

using Point = std::array<double, 3>;

struct TetMesh {
  std::vector<Point> points;  // the first plc_points are the B-rep vertices
  std::vector<std::array<std::uint64_t, 4>> tets;
  std::vector<std::uint32_t> tet_regions;
  // Vertices ascending and regions ascending as unsigned numbers (a missing side comes second).
  std::vector<SurfaceFace> faces;
  std::vector<geom::SurfaceKind> surfaces;
  std::vector<std::uint32_t> surface_owners;
  std::vector<PointClass> point_class;
  std::vector<EdgeSegment> edge_segments;
  std::vector<std::array<std::uint64_t, 2>> periodic_points;  // (master face point, slave face point)
  std::vector<std::uint64_t> exempt_faces;  // ascending indices into faces
  std::uint64_t plc_points = 0;
  // The model the mesh was made from where a retry assembled the scene again (its facets
  // refined where walls graze), with the first model's faces, edges and vertices; none
  // where it is the model the run was given.
  std::shared_ptr<const brep::Model> model;

  // The feature edges of the boundary as ascending point pairs, sorted, each once: edges
  // used by other than two faces, edges between faces that differ in surface, tag, region
  // pair or (on flat surfaces) model face, and model-edge segments that are face edges.
  // No angle is measured.
  std::vector<std::array<std::uint64_t, 2>> feature_edges() const;
};

struct SurfaceMesh {
  std::vector<Point> points;
  std::vector<SurfaceFace> faces;  // vertices in the surface mesher's order
  std::vector<geom::SurfaceKind> surfaces;
  std::vector<std::uint32_t> surface_owners;
  std::vector<EdgeSegment> edge_segments;
  std::vector<PointClass> point_class;

  // Per face, its mean edge length.
  std::vector<double> tri_local_h() const;

  struct SizePoints {
    std::vector<std::uint32_t> marked;  // ascending face indices
    std::vector<Point> centroids;       // one per marked face
    std::vector<double> sizes;          // one per marked face
  };
  // Bulk-marks the faces by their error indicators eta (one per face; dorfler_mark with
  // theta) and gives each marked face's centroid and a target size: its mean edge length
  // / factor, raised to h_min when h_min > 0. Fails only as dorfler_mark does.
  std::expected<SizePoints, Error> dorfler_size_points(std::span<const double> eta, double theta, double factor,
                                                       double h_min) const;
};

}  // namespace tolvex::tet
