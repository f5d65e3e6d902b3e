#pragma once

// The tessellation of decoded STEP solids into faceted bodies: every model edge is
// sampled once, so the two faces beside it share its points exactly; every face is
// triangulated in its surface's parameter plane with those samples as its boundary;
// every solid's faces are gathered into one `Faceted` with a surface kind per face and
// an edge curve per model edge.

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "csg/tri.hpp"
#include "geom/faceted.hpp"
#include "step/entities.hpp"

namespace tolvex::step {

// The samples of one model edge, from its start vertex to its end vertex.
struct Samples {
  std::vector<double> params;  // curve parameters, at least two
  std::vector<P3> points;      // the first is exactly the start vertex, the last the end vertex
};

// A face boundary in the parameter plane: each 3D point with its (u, v).
struct Loop {
  std::vector<P3> points;
  std::vector<P2> uv;
};

// One face's triangles and the exact surface under them.
struct FaceMesh {
  geom::SurfaceKind kind;
  std::vector<csg::Tri> tris;
  // The boundary segments (pairs of samples) that the triangulation could not keep as
  // edges because they cross other boundary segments in the parameter plane, with the
  // segments they cross: the chords of a face narrower than its chord tolerance. Empty
  // when the triangles run along every bound.
  std::vector<std::pair<P3, P3>> crossed;
  // The boundary segments that no triangle of the face has as a side, whatever the cause
  // (crossing bounds, or loops that double back on a surface read the wrong way round):
  // the face leaves a gap there that its neighbours cannot close. Empty when the face
  // covers its bounds.
  std::vector<std::pair<P3, P3>> uncovered;
  // Per triangle of tris: the distance from its centroid to the surface's point at its
  // corners' mean parameters, which is at least how far it strays from the surface (zero
  // on a plane).
  std::vector<double> stray;
  // Per triangle of tris: how far that point of the surface lies from the centroid along the
  // triangle's normal, as it faces: positive where the surface bulges out beyond it.
  std::vector<double> lift;
};

// How a face's loops are read.
struct LoopReading {
  // On a closed surface a face's loops alone do not say which side of them it covers
  // (a torus strip, or the rest of the torus): their direction does, read with the
  // face's sense. Some exporters write a face's loops the way its surface runs rather
  // than the way the face does, so that they run along its edges the same way as its
  // neighbours' loops instead of against them; such a face is read with its loops
  // turned, on the side that closes the shell. Its triangles still face the way its
  // sense says.
  bool turned = false;
  // The loop points placed in the parameter plane by the surface's own inversion of
  // the edge samples rather than by the edges' parameter curves, which an exporter
  // writes only to its own tolerance: on a face narrower than that tolerance they can
  // cross each other.
  bool by_inversion = false;
  // The face's own surface written in other axes (a sphere turned so that no bound runs
  // through a pole), its loops placed by its inversion; none: the model's.
  const Surface* surface = nullptr;
};

// A point where two faces touch, and the radius of the ring of facet corners about it:
// both faces are faceted there as a fan of six facets from the point to corners in the
// same directions of their common tangent plane, and the surfaces part by more than their
// chords beyond the ring.
// Along a curve where two faces touch (a rod lying on a plate, a ball in a conical seat),
// each point of a row along it is a Touch with the direction across the curve in that
// plane: a corner at the point and two at the ring's distance either way across, the row
// and its two flanks a band of facets alike on both faces.
struct Touch {
  P3 at{};
  double ring = 0.0;
  P3 across{};  // zero for a point
};

// The read-only context every face job shares.
class Tess {
 public:
  // The model scale, the absolute tolerances and the samples of every model edge (in
  // parallel). chord is relative to the model scale; never fails.
  static Tess make(const Model& model, std::size_t segments, double chord);

  // Asked between the stages of a face: true when its result is no longer wanted (an
  // earlier face of the solids failed), so that a refusal need not wait for a large face
  // tessellated beside it.
  using Abandon = std::function<bool()>;

  // The face's surface kind and triangles, or why it cannot be triangulated (the
  // error names the face). An abandoned face gives an error that is never shown.
  // closer: points of the loops (sorted) beside which the facets are refined until they
  // stray at most two chords from the surface instead of four (see mesh). finer: the
  // fraction of the face's chord (chord_of) that its facets are held to inside its loops.
  // touching: points of the surface inside the face where another face touches it, each
  // a corner of its facets with a ring of corners about it (see Touch).
  Decoded<FaceMesh> face(const Face& face, const Abandon& abandon = {}, LoopReading read = {},
                         std::span<const P3> closer = {}, double finer = 1.0,
                         std::span<const Touch> touching = {}) const;
  // First half: the face's boundary loops in its parameter plane, continuous across
  // seams, with poles opened into pole lines and windings joined into simple polygons.
  Decoded<std::vector<Loop>> loops(const Face& face, LoopReading read = {}) const;
  // The face's sphere in axes whose poles lie farthest from its bounds (and from the
  // points where other faces touch it, whose seam lies half way round from them), for a
  // face a bound of which runs through a pole of its own axes off the meridians, or which
  // another face touches on or beside its seam or a pole; none otherwise.
  std::optional<Surface> turned_sphere(const Face& face, std::span<const Touch> touching = {}) const;
  // Second half: interior points, the constrained triangulation, shape flips and the
  // orientation by the face's sense.
  Decoded<FaceMesh> mesh(const Face& face, std::vector<Loop> loops, const Abandon& abandon = {},
                         LoopReading read = {}, std::span<const P3> closer = {}, double finer = 1.0,
                         std::span<const Touch> touching = {}) const;

  // The chord tolerance of the face's facets (surface_chord of its surface).
  double chord_of(const Face& face) const;

  // The points that a face's cut passes through (`through`).
  std::span<const P3> through_of(const Face& face) const;
  // The placement that lays out a face's turn grids (`face_frames`).
  const geom::Frame& frame_of(const Face& face) const;

  std::vector<Samples> samples;  // by model edge index
  std::vector<double> surface_chords;  // by model surface index: surface_chord of each
  // By model face index: the seams and split vertices of the other solids' cylinders
  // that its cylinder shares (the same axis line and radius where the solids' placements
  // put them), with its own where there are such, which its cut passes through
  // (TurnGrid::about), in the face's own coordinates; empty for other faces.
  std::vector<std::vector<P3>> through;
  // By model face index: the placement that lays out the face's turn grids (TurnGrid::
  // about): that of the first solid that holds it where it shares its cylinder with a
  // solid placed otherwise, so that both are cut at the same angles where the assembly
  // puts them; the identity elsewhere.
  std::vector<geom::Frame> face_frames;
  // The distance within which such a point is taken as one the cut has already: the
  // rounding of the written coordinates within which two solids' cylinders count as one
  // (1e-11 of the model scale, or of the largest coordinate where that is larger), as
  // their points at one angle lie that far apart.
  double apart = 0.0;
  const Model* model = nullptr;
  double chord = 0.0;  // absolute: the largest gap between a curve or surface and its facets
  double tol = 0.0;    // absolute closeness, 1e-4 of the model scale
  std::size_t segments = 12;  // the least segment count of a full turn
};

// The model scale: the diagonal of the box of all model points; 1e-12 when they coincide.
double model_scale(const Model& model);

// The samples of one edge (chord absolute).
// A spline edge that is a circle arc is cut on the turn grid of its circle when it bounds
// a cylinder (`on_cylinder`), where it must meet a touching solid's cylinder facet to
// facet; elsewhere it is cut as any spline.
// The cylinder (its frame: origin on the axis, z along it; and radius) a spline arc edge
// bounds: an arc that a file approximates (a spline within a ten-thousandth of its radius
// of a circle about that axis) is cut on the cylinder's grid and its samples put on the
// cylinder, where a touching solid's cylinder passes.
struct Round {
  Axes axes;
  double radius = 0.0;
};
// `through` lists the points (seams and split vertices of other solids' coaxial
// cylinders) that a circle's cut passes through as well, `apart` the distance within which
// one is taken as a point the cut has already (TurnGrid::about). finer: the chord that a
// face beside the edge asks for where it is below chord (a torus round a thin tube, see
// surface_chord); circles then halve the steps of their turn grid until they meet it, so
// the finer grid still holds every angle of the coarser one.
// frame: the placement that lays out the edge's turn grids (Tess::face_frames); none
// for the identity.
Samples sample_edge(const Model& model, const Edge& edge, double chord, std::size_t segments,
                    bool on_cylinder = false, const Round* round = nullptr, std::span<const P3> through = {},
                    double apart = 0.0, double finer = std::numeric_limits<double>::infinity(),
                    const geom::Frame* frame = nullptr);

// The axes where a placement puts them: the origin placed, the directions turned.
Axes placed(const Axes& axes, const geom::Frame& frame);

// The chord tolerance of the facets of a face on s, chord being the model's: on a torus
// at most a twentieth of its tube's radius, and likewise on a spline bent everywhere
// round a tube (spline_chord). The facets of a ring sag along it as the ring's circle
// does, by the model's chord on the largest ring; a tube thinner than that chord (a small
// fillet or groove round a large part) would be faceted off its own surface by more than
// its radius, and the faces beside it would pass for its faceting error and swallow it.
// Exporters write such fillets as splines as often as tori.
double surface_chord(const Surface& s, double chord);

// surface_chord of a spline surface: a twentieth of the radius of the tube it bends
// round where its facets could sag farther than that along its other, gentler bend. The
// tube's radius is the largest, over 3 x 3 points inside each pair of its knot spans (in
// at most 32 spans each way), of its smallest radius of curvature there: a surface flat
// or degenerate at a sample is no tube, however sharply it bends elsewhere, and keeps
// the model's chord.
double spline_chord(const geom::NurbsSurface& s, double chord);

// Where circles about one axis line, and cylinders round it, are cut: a whole turn in a
// number of equal steps that four divides, starting from a direction that depends on the
// axis line alone (not on its sense, a frame, a seam or a vertex). Two solids that touch
// on such a face, a bolt in its hole, are then cut at the same angles and their facets
// meet facet to facet; cut each at its own seam or split vertices, they cross in slivers
// of contact and gap far below any mesh size. Four steps to the turn put the seams and
// split vertices that frames along the model's axes make on the grid; a frame turned off
// them puts a solid's seam anywhere, so the grid also passes through the seams and split
// vertices of the other solids' cylinders on its axis line (`through`), which each of the
// two cuts at.
struct TurnGrid {
  double step = 0.0;    // the angle of one step
  double offset = 0.0;  // the grid's parameters are offset + k step, offset in [0, step)
  // The angles in [0, 2 pi) that the cut passes through besides the grid's, and the angle
  // within which such an angle is taken as an end or a grid parameter already there.
  std::vector<double> fixed;
  double same = 0.0;

  // In the angle parameter of a circle or cylinder with frame `axes` and this radius: at
  // least `segments` steps to the turn, each of whose chords stays within `chord` of the
  // circle; passing through the angles of the points `through` as well, where they lie
  // farther than `apart` from an end or a grid point. With finer below the chord of those
  // steps, the steps are halved until their chords stay within finer too.
  // With a placement, the grid starts from the direction that depends on the axis line
  // where the placement puts it: two solids placed each by its own placement are cut at
  // the same angles where the assembly puts them.
  static TurnGrid about(const Axes& axes, double radius, double chord, std::size_t segments,
                        std::span<const P3> through = {}, double apart = 0.0,
                        double finer = std::numeric_limits<double>::infinity(),
                        const geom::Frame* placement = nullptr);
  // The parameters from t0 to t1, either way round: both ends and every grid parameter
  // between them that lies farther than a quarter step from both. A piece beside an end
  // off the grid is thus between a quarter and one and a quarter steps long. A fixed angle
  // between them is a parameter too, and the grid parameters within a quarter step of it
  // give way to it, as they do to an end.
  std::vector<double> cut(double t0, double t1) const;
};

// The model axis (0, 1 or 2) that a unit direction runs along but for rounding, or -1.
int model_axis(const P3& direction);

// A parametric curve that is an arc of a circle (a spline that a file writes for a
// circle), found by sampling: its circle's frame (origin at the centre, the angle counted
// from x about z growing with the curve's parameter) and the sampled parameters and
// angles, by which the angles of a turn grid are taken back to the curve's parameters.
struct Arc {
  Axes axes;
  double radius = 0.0;
  double sweep = 0.0;  // the angle from the first end to the last, in (0, 2 pi]
  std::vector<double> ts, angles;

  // The arc of f from t0 to t1 (t1 may lie below t0), when every sample of it lies within
  // a millionth of its radius of one circle and runs round it one way, at most one turn.
  // Samples that stray from their chord by no more than their coordinates' rounding (1e-12
  // of the largest coordinate) make no arc.
  static std::optional<Arc> of(const std::function<P3(double)>& f, double t0, double t1, std::size_t samples,
                               double tolerance = 1e-6);
  // The angle of a point about the arc's axis, taken within half a turn of `near`.
  double angle(const P3& p, double near) const;
  // The parameters of f at these angles (each in [0, sweep]).
  std::vector<double> params(const std::function<P3(double)>& f, const std::vector<double>& at) const;
};

// For a spline surface that is a patch of a cylinder over the parameter box [lo, hi] (a
// file that writes its cylinders as splines): the direction whose lines are the
// cylinder's circles, and the arc of the line along it at the low end of the other
// direction. Every line along it is that arc moved along the axis.
std::optional<std::pair<int, Arc>> spline_cylinder(const Surface& surf, const P2& lo, const P2& hi);

// For a spline surface that is a patch of a cone or a ring torus over the parameter box
// [lo, hi] (a file that writes its fillets and chamfers as splines): that surface's kind.
// The lines of one direction are arcs about one axis line, at the same angles, and the
// lines across them, turned into one plane through the axis, lie on one straight line
// (a cone's) or one circle whose centre lies farther from the axis than its radius (a
// torus's), all within a millionth of the patch's reach from the axis.
std::optional<geom::SurfaceKind> spline_revolved(const Surface& surf, const P2& lo, const P2& hi);

// The points of a surface on an (n + 1) x (n + 1) grid over the parameter box [lo, hi],
// u running fastest.
std::vector<P3> spline_samples(const Surface& surf, const P2& lo, const P2& hi, int n);

// For a spline surface whose every pole lies within a millionth of their reach of one
// plane (a file that writes its flat faces as splines): that plane, its normal the way the
// spline's own normal points in the middle of the parameter box [lo, hi].
std::optional<geom::SurfaceKind> spline_plane(const Surface& surf, const P2& lo, const P2& hi);

// For a spline surface that is a patch of a sphere over the parameter box [lo, hi]: that
// sphere, when every point of a dense grid over the box lies within a millionth of its
// radius of it, whatever the spline's parameters and weights.
std::optional<geom::SurfaceKind> spline_sphere(const Surface& surf, const P2& lo, const P2& hi);

// Splits the intervals k (between samples k and k + 1) of an edge's samples at their
// parameter midpoints. An interval whose chord is no longer than shortest stays whole,
// and so does every interval once the edge holds kMaxEdgeSamples. Returns whether any
// interval was split.
bool split_samples(const Model& model, const Edge& edge, Samples& samples, std::vector<std::size_t> intervals,
                   double shortest);

// The most parameters one edge is cut into: a huge circle on a tiny model, or a file's
// long spline, must not take the memory.
inline constexpr std::size_t kMaxEdgeSamples = std::size_t{1} << 16;

struct Body {
  std::string name;
  geom::Faceted faceted;
};

// Per model face: true when most of the edges it shares with other faces of its solid
// (the first solid that holds it) are run the same way by them as by its own loops, a
// face turned over in its solid counting its edges the other way.
std::vector<bool> loops_against_shell(const Model& model);

// Per model face, the earlier face (in solid order, then face order) of another solid
// placed alike that it repeats: the same surface written with the same numbers, bounded
// by edges sampled at the same points, covering the same side of them (its loops read as
// `turned`, from loops_against_shell, says). A file that writes each solid of an assembly
// on its own writes the face between two of them once for each; the copies are one face,
// tessellated once. `turned` when the two face opposite ways on it.
inline constexpr Index kNoTwin = static_cast<Index>(-1);
struct Twin {
  Index of = kNoTwin;
  bool turned = false;
};
std::vector<Twin> twin_faces(const Model& model, const Tess& tess, const std::vector<bool>& turned);

// One body per solid of the model, in solid order, or the failure of the first face (in
// solid order, then face order) that does not triangulate.
Decoded<std::vector<Body>> bodies(const Model& model, std::size_t segments, double chord);

// Whether the shell of every solid closes along its edges, or the first edge (in solid,
// face and loop order) that one face of a solid bounds and no other face of it does, and
// that lies somewhere farther than the chord from the solid's other such edges: no
// faceting closes the shell there. The error names that face and the edge, and how far
// the other edges lie from it at most. chord is relative to the model scale, as for
// bodies.
Decoded<void> shells_close(const Model& model, std::size_t segments, double chord);

}  // namespace tolvex::step
