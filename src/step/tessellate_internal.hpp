#pragma once

// Shared inside the tessellation only: between the two halves of the face tessellation,
// the body assembly and its searches for faces that come too near.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "step/tessellate.hpp"

namespace tolvex::step {

// How far, in chords, a face's facets may stray from its surface; a point of its bounds
// farther off than that lies off the face.
inline constexpr double kOffSurface = 4.0;

// The border of a closed surface's whole parameter domain as one loop, or none when the
// surface does not close (each direction must be periodic or end in a pole at both
// ends, and one must be periodic). A periodic direction d spans [start[d], start[d] +
// period), start[d] being the domain's own start when it is NaN.
std::optional<Loop> whole_surface(const Surface& s, double chord, std::array<double, 2> start);

// Even-odd crossing rule: whether p lies inside the ring.
bool inside_ring(const std::vector<P2>& ring, const P2& p);

// inside_ring for many points against one ring: its edges listed by bands of the
// parameter v (the second coordinate), so that a point visits only the edges of its own
// band. An edge crossing the point's line spans the point's v, so it is listed in the
// point's band (the band of a value never decreases as the value grows); the crossings
// are tested as inside_ring tests them and their parity is the same.
class RingBands {
 public:
  explicit RingBands(const std::vector<P2>& ring);
  bool inside(const P2& p) const;

 private:
  std::size_t band(double v) const;

  const std::vector<P2>& ring_;
  double lo_ = 0.0;
  double scale_ = 0.0;
  std::size_t bands_ = 1;
  std::vector<std::size_t> first_;  // per band, its first entry in edges_
  std::vector<std::size_t> edges_;  // edge k runs from ring[k - 1] (cyclically) to ring[k]
};

// Corner indices of a triangle into a face's point lists.
using Tri3 = std::array<std::size_t, 3>;

// Edge flips towards better 3D shapes (the largest corner cosine of the two triangles
// goes down), keeping both triangles counter-clockwise in the parameter plane, the new
// edge within chord of the surface and each new facet facing the way of the quad it
// cuts; at most one flip per triangle per pass, at most 32 passes. bounds are the
// face's loop segments (from a point to the next one of its loop) when no flip may make
// a triangle of three consecutive loop points: on a curved surface that facet lies in
// the plane of the bound's curve, where the face beyond the bound may make the same.
void flip_to_shape(std::vector<Tri3>& tris, const std::vector<P2>& uv, const std::vector<P3>& xyz,
                   const Surface& surface, double chord, const Tess::Abandon& abandon = {},
                   const std::vector<std::pair<std::size_t, std::size_t>>& bounds = {});

// The whole periods to add to an edge's parameters (params, in edge order) before the
// spline parameter curve c reads them, for an edge on a closed curve of that period: 0
// when c is no spline, the curve is not closed, or the parameters lie in c's domain.
double period_shift(const Curve2& c, const std::vector<double>& params, std::optional<double> period);

// The segments (index pairs into points, whose 3D points are xyz) that meet another
// segment with which they share no end, in the plane or in space: they cross it, touch
// it or overlap it; and of two segments that share an end and leave it along one line in
// the plane (their far ends apart), the longer. Ascending indices.
std::vector<std::size_t> meeting_segments(const std::vector<P2>& points, const std::vector<P3>& xyz,
                                          const std::vector<std::pair<std::size_t, std::size_t>>& segments);

// The loop segments (index pairs into xyz), as pairs of their 3D points, that no triangle
// has as a side: the face's triangles leave them open. Segments of one point, and those
// that the loops also run the other way (a seam inside the face), are not asked for.
std::vector<std::pair<P3, P3>> uncovered_chords(const std::vector<csg::Tri>& tris, const std::vector<P3>& xyz,
                                                const std::vector<std::pair<std::size_t, std::size_t>>& segments);

// The loop segments that meet another loop segment in the parameter plane: each as the
// pair of its 3D points, and (in spans, alike in order) its length in that plane.
struct CrossingChords {
  std::vector<std::pair<P3, P3>> chords;
  std::vector<double> spans;
};
CrossingChords crossing_chords(const std::vector<Loop>& loops);

// The grid points a face keeps as interior points: inside its outer loop, outside every
// hole (even-odd rule) and farther than a third of a grid step from every loop segment,
// distances taken with u divided by su and v by sv.
class GridFilter {
 public:
  static constexpr double kClearance = 0.33;

  GridFilter(const std::vector<std::vector<P2>>& rings, std::size_t outer, double su, double sv);
  // Every ring and every segment tested: the general rule.
  bool keeps(const P2& p) const;

  // The same answers for the points of one grid row, from the row's crossings with the
  // rings and the few segments that come near it: a grid costs about its points and
  // its boundary instead of their product.
  class Row {
   public:
    bool keeps(double u) const;
    // Whether the point lies inside the face, however near its loops.
    bool inside(double u) const;
    // Whether the point lies within `reach` of a loop segment (scaled as the clearance).
    bool on_loops(double u, double reach) const;

   private:
    friend class GridFilter;
    const GridFilter* filter_ = nullptr;
    double v_ = 0.0;
    std::vector<std::vector<double>> crossings_;  // per ring, ascending
    std::vector<std::size_t> near_;               // indices into segments_
  };
  Row row(double v) const;

 private:
  struct Segment {
    P2 a, b;     // scaled
    double lo, hi;  // scaled v range
  };
  const std::vector<std::vector<P2>>& rings_;
  std::size_t outer_;
  double su_, sv_;
  std::vector<Segment> segments_;
};

// Where faces of different solids come closer than their facets can tell: per face (by
// slot of `order`), the chord its facets must keep to (infinite where it keeps its own),
// and per model edge the intervals whose chords stray farther than that beside the place.
// A vertex of one solid's face within twice the two faces' sags of another solid's curved
// facets, on no face of that solid (which would make it a contact), is measured against
// those facets and the exact surface of their face; per pair of faces, the least gap
// between the two surfaces is then sought from the vertex nearest the other's surface.
// Where the surfaces keep a gap, the facets tell it wrong at the vertices where they show
// less than a quarter of it (or cross), and are asked to stray at most a quarter of the
// least gap. Where the surfaces cross (vertices of one lie on both sides of the other) no
// deeper than twice the faces' sags, both faces are asked to stray at most a quarter of
// the depth, whatever their vertices show: coarse facets may miss such a crossing
// altogether. Surfaces that cross deeper cross at an angle, and surfaces that come within
// tol of each other touch: they ask nothing. Edges of different solids whose curves come
// nearer each other than the chord, without meeting or touching anywhere down the gap's
// slope from there, have the intervals beside the place cut until they stray at most half
// the least gap between the curves. fresh (by slot, or empty for all): the faces
// tessellated since the last call; only they and the solids that hold them, and the edges
// along them, are asked.
struct NearFaces {
  std::vector<double> chord;
  std::vector<std::vector<std::size_t>> split;
  std::size_t pairs = 0;  // pairs of faces, or of edges, that ask for finer facets
};
NearFaces near_other_solids(const Model& model, const Tess& tess, const std::vector<Index>& order,
                            const std::vector<std::size_t>& slot, const std::vector<std::optional<FaceMesh>>& meshes,
                            const std::vector<std::uint8_t>& fresh = {});

// Two faces of one solid (by slot, a below b) that share no vertex in the B-rep and whose
// facets meet: they pass through each other, which the assembly would take for a real
// intersection of the solid's own surface and join its two sides along (a wall whose two
// skins' facets, each straying from its own surface by up to four chords, cross through
// it, leaving holes in the wall). The faces beside one edge share its samples exactly, so
// welded by their bits the facets of faces apart meet nowhere in a sound solid.
struct FacetCrossing {
  std::size_t a = 0, b = 0;
  std::size_t pairs = 0;  // how many pairs of their triangles meet
  // Those pairs, sorted: a triangle of face a's mesh, then one of face b's (a face that
  // a solid lists twice, or that two solids share, gives its pairs once per listing).
  std::vector<std::array<std::uint32_t, 2>> tris;
};

// Per solid, the pairs of faces whose facets cross, sorted by slots, the counts summed
// over the solids. face_by_face: the triangles of each pair of faces are paired by a box
// tree of one face; otherwise, and for facets too far out for the tree's boxes, by the
// general search over all the solid's triangles at once. Both give the same pairs.
// beside: the pairs of faces that share a vertex in the B-rep instead, whose facets meet
// other than at the samples of the bounds they share (the two faces of a lens thinner than
// their facets sag).
std::vector<FacetCrossing> facets_crossing(const Model& model, const std::vector<std::size_t>& slot,
                                           const std::vector<std::optional<FaceMesh>>& meshes,
                                           bool face_by_face = true, bool beside = false);

// How finely two faces of one solid that meet along bounds they share must be faceted for
// their facets to part beside those bounds. At a bound where their surfaces meet at the
// angle a, their gap grows about a times the way from the bound, while a facet of length L
// on a surface of curvature k sags about k L^2 / 8 off it: the facets of the first row beside
// the bound, a third of L from it on the whole, keep apart where L < 8 a / (3 k). `size` is
// the least such L over the samples of the shared bounds, with k the larger curvature of
// the two there, and `bend` the curvature of each face at that sample; a size of 0 where
// the surfaces meet at no angle somewhere (a shaft touching its bore along a line, which no
// facets part), or where the faces share no bound or bend nowhere.
struct Parting {
  double size = 0.0;
  std::array<double, 2> bend{};
};
Parting parting(const Model& model, const Tess& tess, const Face& a, const Face& b);

// Whether the crossing of two faces' facets stays however finely they are faceted: at a
// pair of its crossing triangles, two corners of one, points of its face's surface (all
// corners but those of its bounds, which count where they lie within tol of it), lie on
// either side of the other face's exact surface, farther than tol from it and no farther
// than the triangle is long and the other's facets may stray, with their feet on it inside
// that face (as near its facets as they may stray from it, and farther than that from its
// bounds). The surfaces then cross inside both faces, and facets that follow them cross
// there too. Facets that cross only because they stray from their surfaces (two skins of
// a thin wall) show no such pair. A few hundred pairs spread over the crossing are tried.
bool crossing_stays(const Model& model, const Tess& tess, const std::vector<Index>& order,
                    const std::vector<std::optional<FaceMesh>>& meshes, const FacetCrossing& c);

// The point where two surfaces touch, within tol (balls inside or beside each other, a
// ball inside or beside a cylinder, a ball on a plane), and the least difference of their
// curvatures there over the directions of their tangent plane, by which they part. None
// for surfaces that meet otherwise or not at all, or whose touching is no single point (a
// ball on a cylinder's axis, balls about one centre).
std::optional<std::pair<P3, double>> touching_point(const Surface& a, const Surface& b, double tol);

// A line or a circle along which two surfaces touch, within tol: a cylinder lying on a
// plane or beside a cylinder of a parallel axis, a ball in a conical seat or a bore about
// its axis. `origin` is a point of the line or the circle's centre, `dir` the line's
// direction or the circle's axis (unit), `parting` the difference of the surfaces' bends
// across the curve, by which they part there.
struct TouchingCurve {
  bool circle = false;
  P3 origin{};
  P3 dir{};
  double radius = 0.0;
  // The surfaces' common normal: for a line, itself; for a circle, its parts along the
  // circle's radius and its axis, the same all round.
  P3 normal{};
  double normal_out = 0.0, normal_up = 0.0;
  double parting = 0.0;
  // How far p lies from the curve.
  double distance(const P3& p) const;
  // The unit direction across the curve at its point p, in the surfaces' common tangent plane.
  P3 across(const P3& p) const;
};
std::optional<TouchingCurve> touching_curve(const Surface& a, const Surface& b, double tol);

}  // namespace tolvex::step
