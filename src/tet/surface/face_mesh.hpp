#pragma once
// The triangle mesh of one face (or one composite face) as the surface rounds keep it
// between passes. A face mesher builds it with local vertex ids; the boundary assembly
// gives each vertex its global point id; the rounds then edit it in place with the small
// local operations below (look-ups, one edge flip, one edge split). Nothing here meshes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvex::tet::surface {

using Point = std::array<double, 3>;

// The global id of a vertex whose global point does not exist yet.
inline constexpr std::uint32_t kNoPoint = 0xFFFFFFFFu;

// A boundary point shared between faces: a model vertex, or the sample of a model edge at
// an exact arc length. The boundary assembly numbers each one once.
struct Fixed {
  enum Tag : std::uint8_t { Vertex = 0, Edge = 1 };
  Tag tag = Vertex;
  std::uint32_t id = 0;  // model vertex id or model edge id
  double at = 0.0;       // arc length along the edge; 0 for a vertex

  static Fixed vertex(std::uint32_t v) { return {Vertex, v, 0.0}; }
  static Fixed edge(std::uint32_t e, double t) { return {Edge, e, t}; }
  // Same variant and payload, the arc length compared by its bits.
  friend bool operator==(const Fixed& a, const Fixed& b);
};

// What one vertex of a face mesh is: a shared Fixed point, or a point of this face alone.
struct Kept {
  enum Tag : std::uint8_t { Vertex = 0, Edge = 1, Free = 2 };
  Tag tag = Vertex;
  std::uint32_t id = 0;  // model vertex id, model edge id, or index into FaceMesh::free
  double at = 0.0;       // arc length along the edge; 0 otherwise

  static Kept vertex(std::uint32_t v) { return {Vertex, v, 0.0}; }
  static Kept edge(std::uint32_t e, double t) { return {Edge, e, t}; }
  static Kept free_point(std::uint32_t i) { return {Free, i, 0.0}; }
  Kept() = default;
  Kept(Tag t, std::uint32_t i, double a) : tag(t), id(i), at(a) {}
  Kept(const Fixed& f) : tag(static_cast<Tag>(f.tag)), id(f.id), at(f.at) {}  // NOLINT: a subset converts implicitly

  // The shared point, or none for a Free vertex.
  std::optional<Fixed> fixed() const;
  // Same variant and payload, the arc length compared by its bits.
  friend bool operator==(const Kept& a, const Kept& b);
};

struct FaceMesh {
  std::vector<Kept> kept;  // per local vertex
  std::vector<Point> free;  // positions of the Free vertices
  std::vector<std::array<std::size_t, 3>> tris;  // local vertex ids, consistently oriented
  // Filled by the boundary assembly, then kept up to date by the edits:
  std::vector<std::uint32_t> ids;  // per local vertex its global point id, or kNoPoint
  std::vector<std::vector<std::size_t>> around;  // per local vertex the triangles using it
  std::unordered_map<std::uint32_t, std::size_t> local;  // global point id -> local vertex
  // Positions of Vertex and Edge vertices added by a split, until they have a global point.
  std::unordered_map<std::size_t, Point> pending;

  // The position of local vertex v: its free point, its pending position, or the boundary
  // point of its global id.
  Point pos(std::size_t v, std::span<const Point> points) const;

  // Removes every occurrence of t from around[v], keeping the order of the rest.
  static void unlink(std::vector<std::vector<std::size_t>>& around, std::size_t v, std::size_t t);

  struct EdgeTris {
    std::size_t a = 0;  // local vertices of the two global points
    std::size_t b = 0;
    std::vector<std::size_t> tris;  // triangles around a that also use b, in around[a]'s order
  };
  // The local vertices of global points a and b and the triangles on the edge between
  // them; none when the face does not know a or b.
  std::optional<EdgeTris> on_edge(std::uint32_t a, std::uint32_t b) const;

  // The first broken invariant, or none: corners and free indices in range, triangles
  // with three distinct corners, and once assembled, ids and around with one entry per
  // vertex, around[v] listing exactly the triangles with corner v (each once), local the
  // inverse of ids, pending positions exactly for the unnumbered shared vertices.
  std::optional<std::string> validate() const;
};

// Flips the edge between local vertices a and b of the two triangles on it, when the two
// new triangles keep the orientation of the old pair; returns the new edge (c, d), or
// none, changing nothing, when the edge is not on exactly two triangles, the opposite
// corners are already joined, or a new triangle would fold over.
std::optional<std::pair<std::size_t, std::size_t>> flip_local(FaceMesh& mesh, std::size_t a, std::size_t b,
                                                              std::span<const Point> points);

// Splits the edge between global points a and b at p, adding one vertex of the given kind
// (a Free kind must carry the index free.size()), when the edge lies on exactly `expected`
// triangles (at least one) and p keeps both halves of each on the triangle's side.
// Returns whether it split; a refusal changes nothing.
bool split_kept_as(FaceMesh& mesh, std::uint32_t a, std::uint32_t b, const Point& p, std::span<const Point> points,
                   Kept kind, std::size_t expected);

// Splits triangle t into three at p, adding one vertex of the given kind (a Free kind must
// carry the index free.size()), when each of the three new triangles keeps the old one's
// side. Returns whether it split; a refusal changes nothing.
bool split_triangle_as(FaceMesh& mesh, std::size_t t, const Point& p, std::span<const Point> points, Kept kind);

}  // namespace tolvex::tet::surface

template <>
struct std::hash<tolvex::tet::surface::Fixed> {
  std::size_t operator()(const tolvex::tet::surface::Fixed& f) const noexcept;
};
template <>
struct std::hash<tolvex::tet::surface::Kept> {
  std::size_t operator()(const tolvex::tet::surface::Kept& k) const noexcept;
};
