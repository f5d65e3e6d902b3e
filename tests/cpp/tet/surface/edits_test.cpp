// The edits between boundary rounds: new samples in missing segments, flips and splits
// inside faces, the faces listed for the next pass, and whole models whose first checks
// miss edges converging through them.

#include "tet/surface/edits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <vector>

#include "brep/model.hpp"
#include "exact/log.hpp"
#include "geom/index/discrete.hpp"
#include "geom/vec.hpp"
#include "platform/parallel.hpp"
#include "tet/surface/boundary_checks.hpp"
#include "tet/surface/faces_on.hpp"
#include "tet/surface/keeping_run.hpp"
#include "tet/surface/mesh_face.hpp"
#include "tet/surface/model_fixtures.hpp"
#include "tet/surface/sampling_fixtures.hpp"

namespace tolvex::tet::surface {
namespace {

using namespace testing;
namespace log = exact::log;
using geom::vec::add;
using geom::vec::cross;
using geom::vec::norm;
using geom::vec::scale;
using geom::vec::sub;
using V3 = std::array<double, 3>;
using FaceEdge = volume::Check::FaceEdge;

// The unit box meshed once at size 0.25: every edge chain has three samples.
struct Meshed {
  std::unique_ptr<const brep::Model> model;
  MeshParams params;
  DomainTree tree;
  Rounds rounds;
  Boundary boundary;

  FaceMesher mesher;

  explicit Meshed(std::unique_ptr<const brep::Model> m = box({0, 0, 0}, {1, 1, 1}),
                  std::optional<DomainTree> field = std::nullopt, std::vector<PeriodicPair> periodic = {},
                  FaceMesher by = mesh_face)
      : model(std::move(m)),
        params(with_pairs(std::move(periodic))),
        tree(field ? std::move(*field) : build_sizing_domain(*model, params)),
        rounds(Rounds::make(*model, tree, params)),
        mesher(std::move(by)) {
    mesh(all());
  }
  static MeshParams with_pairs(std::vector<PeriodicPair> periodic) {
    MeshParams p = sized(0.25);
    p.periodic = std::move(periodic);
    return p;
  }
  std::vector<std::size_t> all() const {
    std::vector<std::size_t> f(model->brep.faces.size());
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = i;
    return f;
  }
  void mesh(std::vector<std::size_t> faces) {
    rounds.with_originals(faces);
    auto b = faces_on(rounds, faces, mesher);
    ASSERT_TRUE(b.has_value()) << b.error().display();
    boundary = std::move(*b);
  }
  std::vector<std::size_t> sorted_faces_of(std::size_t e) const {
    std::vector<std::size_t> f = rounds.edge_faces[e];
    std::sort(f.begin(), f.end());
    f.erase(std::unique(f.begin(), f.end()), f.end());
    return f;
  }
};

// A unit vector across the segment a, b.
V3 across(const V3& a, const V3& b) {
  const V3 d = sub(b, a);
  V3 n = cross(d, {1, 0, 0});
  if (norm(n) < 1e-9) n = cross(d, {0, 1, 0});
  return scale(n, 1.0 / norm(n));
}

TEST(RoundEdits, ChangeNothingWhenNothingIsMissing) {
  Meshed m;
  const auto samples = m.rounds.samples;
  m.rounds.region_missing[1] = 3;
  const Edited e = round_edits(m.boundary, Missed{}, m.rounds);
  EXPECT_TRUE(e.faces.empty());
  EXPECT_TRUE(e.edited.empty());
  EXPECT_EQ(m.rounds.samples, samples);
  EXPECT_EQ(m.rounds.region_missing.at(1), 3u);
}

TEST(RoundEdits, SplitAMissingSegmentWhereItsDeepestEncroacherProjects) {
  struct Case {
    const char* name;
    std::vector<double> at;  // encroaching points: projections onto the segment, 0 at its start
    double want;             // the new sample's fraction of the segment
  };
  const std::vector<Case> cases = {
      {"nothing inside", {}, 0.5},
      {"near the start", {0.05}, 0.2},
      {"past the middle", {0.7}, 0.7},
      {"near the end", {0.97}, 0.8},
      {"the deeper of two", {0.1, 0.4}, 0.4},
  };
  for (const Case& c : cases) {
    Meshed m;
    const std::size_t edge = 0;
    const auto& chain = m.boundary.chains[edge];
    ASSERT_EQ(chain.size(), 5u);
    const std::uint32_t a = chain[1];
    const std::uint32_t b = chain[2];
    const V3 A = m.boundary.points[a];
    const V3 B = m.boundary.points[b];
    Boundary boundary = m.boundary;
    for (const double f : c.at) {
      boundary.points.push_back(add(add(A, scale(sub(B, A), f)), scale(across(A, B), 0.01 * norm(sub(B, A)))));
    }
    const std::vector<double> before = m.rounds.samples[edge];
    m.rounds.region_missing = {{1, 1}, {7, 2}};
    Missed missed;
    missed.segments = {{a, b}};
    const Edited e = round_edits(boundary, missed, m.rounds);
    const double t = before[0] + c.want * (before[1] - before[0]);
    ASSERT_EQ(m.rounds.samples[edge].size(), 4u) << c.name;
    EXPECT_EQ(m.rounds.samples[edge][0], before[0]) << c.name;
    EXPECT_NEAR(m.rounds.samples[edge][1], t, 1e-12) << c.name;
    EXPECT_EQ(m.rounds.samples[edge][2], before[1]) << c.name;
    EXPECT_EQ(e.faces, m.sorted_faces_of(edge)) << c.name;
    EXPECT_TRUE(e.edited.empty()) << c.name;
    // Region 1 has to be checked again; region 7 has no face here and keeps its count.
    EXPECT_EQ(m.rounds.region_missing, (std::unordered_map<std::uint32_t, std::size_t>{{7, 2}})) << c.name;
    EXPECT_EQ(m.rounds.validate(), std::nullopt);
  }
}

TEST(RoundEdits, PlaceEveryRequestOnAnEdgeInTheSamplesAsTheyStood) {
  Meshed m;
  const std::size_t edge = 3;
  const auto& chain = m.boundary.chains[edge];
  const double length = m.rounds.curves[edge]->length();
  const std::vector<double> before = m.rounds.samples[edge];
  Missed missed;
  missed.segments = {{chain[0], chain[1]}, {chain[3], chain[4]}};
  round_edits(m.boundary, missed, m.rounds);
  ASSERT_EQ(m.rounds.samples[edge].size(), 5u);
  EXPECT_NEAR(m.rounds.samples[edge].front(), before.front() / 2, 1e-12);
  EXPECT_NEAR(m.rounds.samples[edge].back(), (before.back() + length) / 2, 1e-12);
}

TEST(RoundEdits, LeaveUnknownAndTooShortSegmentsAlone) {
  Meshed m;
  const std::size_t edge = 0;
  const double tol = m.rounds.tol;
  const double s0 = m.rounds.samples[edge][0];
  m.rounds.samples[edge].insert(m.rounds.samples[edge].begin() + 1, s0 + 1.5 * tol);
  m.mesh(m.sorted_faces_of(edge));
  const auto& chain = m.boundary.chains[edge];
  ASSERT_EQ(chain.size(), 6u);
  const auto samples = m.rounds.samples;
  Missed missed;
  // The gap of 1.5 tol, and two points that are no consecutive chain points.
  missed.segments = {{chain[1], chain[2]}, {chain[0], chain[3]}};
  const Edited e = round_edits(m.boundary, missed, m.rounds);
  EXPECT_TRUE(e.faces.empty());
  EXPECT_TRUE(e.edited.empty());
  EXPECT_EQ(m.rounds.samples, samples);
}

TEST(RoundEdits, OriginalsAndRepresentativesReplaceCopiesAndMembers) {
  Meshed m;
  m.rounds.classes.faces[3] = FaceClass{1, {1, 0, 0}};
  m.rounds.composites.rep[5] = 4;
  std::vector<std::size_t> faces{5, 3, 5};
  m.rounds.with_originals(faces);
  EXPECT_EQ(faces, (std::vector<std::size_t>{1, 3, 4}));
  std::vector<std::size_t> outside{6};
  EXPECT_THROW(m.rounds.with_originals(outside), InternalError);
}

// The unit box with face 0 on a cylinder carrier as far as the rounds can tell, meshed
// in its plane all the same.
struct CurvedFace {
  static constexpr std::size_t curved = 0;
  std::shared_ptr<const brep::Model> planar = box({0, 0, 0}, {1, 1, 1});
  Meshed m;

  static std::unique_ptr<const brep::Model> bent(const brep::Model& planar) {
    brep::Brep b = planar.brep;
    b.surfaces[b.faces[curved].carrier] = brep::Surface::Cylinder{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 100.0};
    return std::make_unique<const brep::Model>(planar.plc, std::move(b));
  }
  // Meshes through the planar model, so that the face keeps its plane mesher.
  static FaceMesher through(std::shared_ptr<const brep::Model> plane) {
    return [plane](const FaceInputs& in) {
      return mesh_face(FaceInputs{*plane, in.face, in.points, in.chains, in.segment_edges, in.coedges, in.vertices,
                                  in.inside, in.tree, in.params});
    };
  }
  CurvedFace() : m(bent(*planar), build_sizing_domain(*planar, sized(0.25)), {}, through(planar)) {}
};

TEST(RoundEdits, SplitACurvedFaceInPlaceAndMeshItsPlaneNeighbourAgain) {
  CurvedFace c;
  Meshed& m = c.m;
  const std::size_t edge = m.rounds.face_edges[c.curved][0];
  const auto& chain = m.boundary.chains[edge];
  const std::size_t tris = m.rounds.meshes[c.curved]->tris.size();
  Missed missed;
  missed.segments = {{chain[1], chain[2]}};
  const Edited e = round_edits(m.boundary, missed, m.rounds);
  std::vector<std::size_t> neighbours = m.sorted_faces_of(edge);
  std::erase(neighbours, c.curved);
  EXPECT_EQ(e.faces, neighbours);
  EXPECT_EQ(e.edited, std::vector<std::size_t>{c.curved});
  const FaceMesh& mesh = *m.rounds.meshes[c.curved];
  EXPECT_EQ(mesh.validate(), std::nullopt);
  EXPECT_EQ(mesh.tris.size(), tris + 1);
  EXPECT_EQ(mesh.kept.back(), Kept::edge(static_cast<std::uint32_t>(edge), m.rounds.samples[edge][1]));
  // The next pass numbers the new vertex as the edge's new sample, and the faces meet.
  m.mesh(e.faces);
  EXPECT_EQ(unmatched_edges(*m.model, m.boundary), 0u);
  EXPECT_EQ(m.boundary.chains[edge].size(), 6u);
}

TEST(RoundEdits, MeshACurvedFaceAgainWhenItsNewSampleWouldDropAnother) {
  // Samples 3 tol apart and an encroacher near the end of their gap: the new sample lands
  // within tol of the later one, which re-spacing drops. A split in place would leave the
  // curved face naming a sample the edge no longer has.
  CurvedFace c;
  Meshed& m = c.m;
  const std::size_t edge = m.rounds.face_edges[c.curved][0];
  const double s0 = m.rounds.samples[edge][0];
  m.rounds.samples[edge].insert(m.rounds.samples[edge].begin() + 1, s0 + 3 * m.rounds.tol);
  m.mesh(m.sorted_faces_of(edge));
  const auto& chain = m.boundary.chains[edge];
  const V3 A = m.boundary.points[chain[1]];
  const V3 B = m.boundary.points[chain[2]];
  Boundary boundary = m.boundary;
  boundary.points.push_back(add(add(A, scale(sub(B, A), 0.95)), scale(across(A, B), 0.01 * norm(sub(B, A)))));
  const FaceMesh before = *m.rounds.meshes[c.curved];
  Missed missed;
  missed.segments = {{chain[1], chain[2]}};
  const Edited e = round_edits(boundary, missed, m.rounds);
  EXPECT_EQ(m.rounds.samples[edge].size(), 4u);  // one in, one out
  EXPECT_EQ(e.faces, m.sorted_faces_of(edge));
  EXPECT_TRUE(e.edited.empty());
  EXPECT_EQ(m.rounds.meshes[c.curved]->kept, before.kept);
  EXPECT_EQ(m.rounds.validate(), std::nullopt);
}

// The first edge of a face's mesh that lies on two triangles and flips.
std::pair<std::uint32_t, std::uint32_t> flippable(const FaceMesh& mesh, std::span<const Point> points) {
  for (const auto& t : mesh.tris) {
    for (int i = 0; i < 3; ++i) {
      FaceMesh copy = mesh;
      if (flip_local(copy, t[i], t[(i + 1) % 3], points)) return {mesh.ids[t[i]], mesh.ids[t[(i + 1) % 3]]};
    }
  }
  ADD_FAILURE() << "no edge flips";
  return {0, 0};
}

TEST(InsideEdits, FlipAMarkedEdgeOnceAndSplitItsReplacementAfterwards) {
  Meshed m;
  const std::size_t face = 2;
  const auto [a, b] = flippable(*m.rounds.meshes[face], m.boundary.points);
  const std::vector<bool> curved(6, false);
  const std::vector<FaceEdge> flip{{a, b, static_cast<std::uint32_t>(face), true}};
  EXPECT_EQ(edit_inside(m.rounds, m.boundary, flip, {}, curved, nullptr), std::vector<std::size_t>{face});
  const FaceMesh& mesh = *m.rounds.meshes[face];
  EXPECT_EQ(mesh.validate(), std::nullopt);
  EXPECT_FALSE(mesh.on_edge(a, b)->tris.size() == 2);
  ASSERT_EQ(m.rounds.segments_seen.size(), 1u);
  EXPECT_TRUE(m.rounds.inside[face].empty());

  // The edge the flip made, reported missing and marked again, is split at its middle.
  m.mesh({});
  std::optional<std::pair<std::uint32_t, std::uint32_t>> made;
  for (const auto& t : m.rounds.meshes[face]->tris) {
    for (int i = 0; i < 3; ++i) {
      const auto& mm = *m.rounds.meshes[face];
      const V3 p = m.boundary.points[mm.ids[t[i]]];
      const V3 q = m.boundary.points[mm.ids[t[(i + 1) % 3]]];
      if (m.rounds.segments_seen.contains(segment_key(p, q))) made = std::pair{mm.ids[t[i]], mm.ids[t[(i + 1) % 3]]};
    }
  }
  ASSERT_TRUE(made.has_value());
  const std::size_t free_before = m.rounds.meshes[face]->free.size();
  const std::vector<FaceEdge> again{{made->first, made->second, static_cast<std::uint32_t>(face), true}};
  EXPECT_EQ(edit_inside(m.rounds, m.boundary, again, {}, curved, nullptr), std::vector<std::size_t>{face});
  EXPECT_EQ(m.rounds.meshes[face]->free.size(), free_before + 1);
  const V3 middle = scale(add(m.boundary.points[made->first], m.boundary.points[made->second]), 0.5);
  ASSERT_EQ(m.rounds.inside[face].size(), 1u);
  EXPECT_LT(norm(sub(m.rounds.inside[face][0], middle)), 1e-15);
  EXPECT_EQ(m.rounds.meshes[face]->validate(), std::nullopt);
}

TEST(InsideEdits, LeaveShortEdgesAndFacesMeshedAgainAloneAndReportRefusedSplits) {
  struct Case {
    const char* name;
    double field;  // the sizing field's size where the edits read it
    bool again;    // the face is meshed again anyway
    bool curved;
    bool foreign;  // one end is no point of the face
    std::vector<std::size_t> edited;
    const char* event;  // the "surface.split" message, or none
  };
  const std::vector<Case> cases = {
      {"split", 0.25, false, false, false, {2}, nullptr},
      {"shorter than a fifth of the size", 10.0, false, false, false, {}, nullptr},
      {"meshed again", 0.25, true, false, false, {}, nullptr},
      {"meshed again but curved", 0.25, true, true, false, {2}, nullptr},
      {"foreign point", 0.25, false, false, true, {}, "face 2 (plane): edge {}-{} on None triangles kept no split"},
  };
  for (const Case& c : cases) {
    Meshed m(box({0, 0, 0}, {1, 1, 1}), uniform_field(c.field, {0, 0, 0}, {1, 1, 1}));
    const std::size_t face = 2;
    const FaceMesh& mesh = *m.rounds.meshes[face];
    auto [a, b] = flippable(mesh, m.boundary.points);
    if (c.foreign) {
      b = static_cast<std::uint32_t>(m.boundary.points.size() - 1);
      ASSERT_FALSE(mesh.local.contains(b));
    }
    std::vector<bool> curved(6, false);
    curved[face] = c.curved;
    const std::vector<std::size_t> again = c.again ? std::vector<std::size_t>{face} : std::vector<std::size_t>{};
    const std::size_t tris = mesh.tris.size();
    log::clear();
    const std::vector<FaceEdge> split{{a, b, static_cast<std::uint32_t>(face), false}};
    EXPECT_EQ(edit_inside(m.rounds, m.boundary, split, again, curved, nullptr), c.edited) << c.name;
    EXPECT_EQ(mesh.tris.size(), tris + 2 * c.edited.size()) << c.name;
    EXPECT_EQ(m.rounds.inside[face].size(), c.edited.size()) << c.name;
    std::vector<std::string> events;
    for (const auto& e : log::take().events) {
      if (e.stage == "surface.split") events.push_back(e.message);
    }
    EXPECT_EQ(events, c.event ? std::vector<std::string>{format(c.event, a, b)} : std::vector<std::string>{}) << c.name;
  }
}

// The edges of a face's mesh with a free end whose two opposite angles sum to more than a
// half turn: edges that a split left beside its new point, held inside their circles.
std::size_t non_delaunay_edges(const FaceMesh& mesh, std::span<const Point> points) {
  std::map<std::pair<std::size_t, std::size_t>, std::vector<std::size_t>> opposite;
  for (const auto& t : mesh.tris) {
    for (int i = 0; i < 3; ++i) {
      const std::size_t x = t[i], y = t[(i + 1) % 3];
      opposite[{std::min(x, y), std::max(x, y)}].push_back(t[(i + 2) % 3]);
    }
  }
  const auto angle = [&](std::size_t apex, std::size_t x, std::size_t y) {
    const V3 u = sub(mesh.pos(x, points), mesh.pos(apex, points));
    const V3 v = sub(mesh.pos(y, points), mesh.pos(apex, points));
    return std::acos(std::clamp(geom::vec::dot(u, v) / (norm(u) * norm(v)), -1.0, 1.0));
  };
  std::size_t count = 0;
  for (const auto& [edge, across] : opposite) {
    const auto [x, y] = edge;
    if (across.size() != 2 || (mesh.kept[x].tag != Kept::Free && mesh.kept[y].tag != Kept::Free)) continue;
    count += angle(across[0], x, y) + angle(across[1], x, y) > std::numbers::pi + 1e-9 ? 1 : 0;
  }
  return count;
}

// Splits inside a face kept in place, one round after another, leave the face's mesh as
// the splits made it; in rounds asked for flips after inside splits, once the misses have
// grown (flip_splits), each split's neighbours are flipped to the Delaunay property, so
// that no long edge stays beside the new points to go missing in turn.
TEST(InsideEdits, FlipASplitsNeighboursOnceTheMissesGrew) {
  for (const bool flip : {false, true}) {
    Meshed m;
    m.rounds.flip_splits = flip;
    const std::size_t face = 2;
    std::vector<bool> curved(6, false);
    curved[face] = true;
    // Each round splits the face's longest edge that lies on two triangles, as a round
    // splits the edges its check finds missing.
    for (int round = 0; round < 8; ++round) {
      const FaceMesh& mesh = *m.rounds.meshes[face];
      std::optional<std::pair<std::uint32_t, std::uint32_t>> longest;
      double most = 0.0;
      for (const auto& t : mesh.tris) {
        for (int i = 0; i < 3; ++i) {
          const std::uint32_t a = mesh.ids[t[i]], b = mesh.ids[t[(i + 1) % 3]];
          const auto on = mesh.on_edge(a, b);
          const double length = norm(sub(m.boundary.points[a], m.boundary.points[b]));
          if (on && on->tris.size() == 2 && length > most) {
            most = length;
            longest = std::pair{std::min(a, b), std::max(a, b)};
          }
        }
      }
      ASSERT_TRUE(longest.has_value());
      const std::vector<FaceEdge> split{{longest->first, longest->second, static_cast<std::uint32_t>(face), false}};
      ASSERT_EQ(edit_inside(m.rounds, m.boundary, split, {}, curved, nullptr), std::vector<std::size_t>{face});
      ASSERT_EQ(m.rounds.meshes[face]->validate(), std::nullopt);
      m.mesh({});
    }
    const std::size_t left = non_delaunay_edges(*m.rounds.meshes[face], m.boundary.points);
    if (flip) {
      EXPECT_EQ(left, 0u);
    } else {
      EXPECT_GT(left, 0u);
    }
  }
}

// A face that left its chart for its facets is split at the point of its own facets
// nearest the middle of the missing edge: its carrier does not describe it where its edges
// stray, and the middle of a chord lies off the face where the face bends. Any other
// curved face is split on its carrier.
TEST(InsideEdits, SplitAFaceMeshedOnItsFacetsOnItsOwnMesh) {
  // A cylinder side in its chart, on its facets, and joined into a composite that a cap
  // represents: the cap's plane is no surface of the side, so a composite is split on the
  // facets of all its members.
  enum class Mode { Chart, Facets, Composite };
  for (const Mode mode : {Mode::Chart, Mode::Facets, Mode::Composite}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Meshed m(model_of({{geom::frustum({0, 0, 0}, {0, 0, 1}, 48, 1, 1).value(), 1}}));
    std::optional<std::size_t> side;
    std::optional<std::size_t> cap;
    for (std::size_t f = 0; f < m.model->brep.faces.size(); ++f) {
      if (face_kind(m.model->brep, f) == "cylinder") side = f;
      if (face_kind(m.model->brep, f) == "plane") cap = f;
    }
    ASSERT_TRUE(side.has_value());
    ASSERT_TRUE(cap.has_value());
    const FaceMesh& mesh = *m.rounds.meshes[*side];
    // An edge across the axis direction, whose middle lies inside the cylinder, away from
    // the caps.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> edge;
    for (const auto& t : mesh.tris) {
      for (int i = 0; i < 3 && !edge; ++i) {
        const std::uint32_t a = mesh.ids[t[i]];
        const std::uint32_t b = mesh.ids[t[(i + 1) % 3]];
        const V3 mid = scale(add(m.boundary.points[a], m.boundary.points[b]), 0.5);
        const auto on = mesh.on_edge(a, b);
        if (on && on->tris.size() == 2 && std::hypot(mid[0], mid[1]) < 1 - 1e-3 && mid[2] > 0.2 && mid[2] < 0.8) {
          edge = std::pair{a, b};
        }
      }
    }
    ASSERT_TRUE(edge.has_value());
    std::size_t face = *side;
    m.rounds.on_facets[*side] = mode == Mode::Facets;
    if (mode == Mode::Composite) {
      // The composite's mesh is kept under its representative.
      m.rounds.composites.rep[*side] = *cap;
      m.rounds.meshes[*cap] = std::move(m.rounds.meshes[*side]);
      m.rounds.meshes[*side].reset();
      face = *cap;
    }
    std::vector<bool> curved(m.model->brep.faces.size(), false);
    curved[face] = true;
    const std::vector<FaceEdge> split{{edge->first, edge->second, static_cast<std::uint32_t>(face), false}};
    EXPECT_EQ(edit_inside(m.rounds, m.boundary, split, {}, curved, nullptr), std::vector<std::size_t>{face});
    ASSERT_EQ(m.rounds.inside[face].size(), 1u);
    const V3 p = m.rounds.inside[face][0];
    const V3 mid = scale(add(m.boundary.points[edge->first], m.boundary.points[edge->second]), 0.5);
    if (mode != Mode::Chart) {
      const geom::TaggedPlc& plc = m.model->plc;
      double nearest = std::numeric_limits<double>::infinity();
      V3 want{};
      for (const std::size_t f : {*side, *cap}) {
        for (const std::uint32_t t : m.model->brep.faces[f].facets) {
          const auto& c = plc.triangles[t];
          const V3 q = geom::closest_on_triangle(mid, plc.vertices[c[0]], plc.vertices[c[1]], plc.vertices[c[2]]);
          if (norm(sub(q, mid)) < nearest) {
            nearest = norm(sub(q, mid));
            want = q;
          }
        }
      }
      // The middle lies inside the cylinder, deeper than its facets.
      EXPECT_GT(nearest, 1e-4);
      EXPECT_NEAR(norm(sub(p, want)), 0.0, 1e-12);
    } else {
      EXPECT_NEAR(std::hypot(p[0], p[1]), 1.0, 1e-12);
      EXPECT_NEAR(p[2], mid[2], 1e-12);
    }
    EXPECT_EQ(m.rounds.meshes[face]->validate(), std::nullopt);
  }
}

TEST(InsideEdits, EditAPeriodicCopyOnItsOriginal) {
  const auto planar = box({0, 0, 0}, {1, 1, 1});
  const std::size_t x0 = faces_on_plane(*planar, 0, 0.0).at(0);
  const std::size_t x1 = faces_on_plane(*planar, 0, 1.0).at(0);
  Meshed m(box({0, 0, 0}, {1, 1, 1}), std::nullopt,
           {{{1, 0, 0}, static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(x1)}});
  const auto [a, b] = flippable(*m.rounds.meshes[x1], m.boundary.points);
  const V3 middle = scale(add(m.boundary.points[a], m.boundary.points[b]), 0.5);
  const PointIndex index = PointIndex::over(m.boundary.points, 4e-7 * m.rounds.extent);
  const std::vector<bool> curved(6, false);
  const std::vector<FaceEdge> split{{a, b, static_cast<std::uint32_t>(x1), false}};
  EXPECT_EQ(edit_inside(m.rounds, m.boundary, split, {}, curved, &index), std::vector<std::size_t>{x0});
  ASSERT_EQ(m.rounds.inside[x0].size(), 1u);
  EXPECT_LT(norm(sub(add(m.rounds.inside[x0][0], {1, 0, 0}), middle)), 1e-15);
  EXPECT_TRUE(m.rounds.inside[x1].empty());
  // The copy follows at the next pass.
  m.mesh({});
  expect_same_points_moved(corner_points(m.boundary, x0), corner_points(m.boundary, x1), {1, 0, 0}, 1e-12, "copy");
  EXPECT_EQ(unmatched_edges(*m.model, m.boundary), 0u);
}

std::vector<std::string> rounds_of(const log::Contents& c) { return events_of(c, "surface.round"); }

double stat(const log::Contents& c, std::string_view name) {
  for (const auto& [k, v] : c.stats) {
    if (k == name) return v;
  }
  return -1;
}

// A slab and a second slab tilted by a small angle about its near edge, overlapping it.
std::unique_ptr<const brep::Model> grazing_slabs(double angle) {
  auto a = geom::solid_box({0, 0, 0}, {2, 1, 0.1}).value();
  auto b = geom::solid_box({1.5, 0, 0}, {3.5, 1, 0.1}).value().rotated({1.5, 0, 0.1}, {0, 1, 0}, angle).value();
  return model_of({{std::move(a), 1}, {std::move(b), 1}});
}

TEST(BoundaryRounds, ConvergeOnSlabsMeetingAtAGrazingAngle) {
  struct Case {
    double angle;
    double h;
    bool segments;  // the first check misses segments of model edges
  };
  // The tilted slab's faces are planes, flat to within their points' rounding, and no edge
  // inside them is asked of the tetrahedralization, as of the faces along the axes. At
  // 0.005 the edges where the slabs cross leave their corners within a few thousandths of
  // each other's direction: sampled at the same distances from the corners, no sample of
  // the one lies in a diametral sphere of the other's segments, and the first check finds
  // nothing to mend.
  for (const Case& c : {Case{0.05, 0.3, true}, Case{0.02, 0.3, true}, Case{0.005, 0.15, false}}) {
    const auto model = grazing_slabs(c.angle);
    std::vector<Boundary> got;
    for (const std::size_t threads : {1u, 8u}) {
      ThreadLimit limit(threads);
      const Outcome run = keep(*model, c.h);
      ASSERT_TRUE(run.result.has_value()) << run.result.error().display();
      const auto rounds = rounds_of(run.log);
      ASSERT_GE(rounds.size(), c.segments ? 2u : 1u);
      EXPECT_EQ(rounds.front().find(", 0 segments, ") == std::string::npos, c.segments) << rounds.front();
      EXPECT_NE(rounds.front().find(", 0 edges inside missing"), std::string::npos) << rounds.front();
      EXPECT_NE(rounds.back().find(", 0 segments, 0 edges inside missing; most on []"), std::string::npos);
      EXPECT_EQ(stat(run.log, "surface.split_rounds"), static_cast<double>(rounds.size() - 1));
      EXPECT_EQ(stat(run.log, "surface.segments_missing"), 0.0);
      EXPECT_EQ(unmatched_edges(*model, run.result->first), 0u);
      got.push_back(run.result->first);
    }
    EXPECT_EQ(got[0], got[1]) << c.angle;
  }
}

TEST(BoundaryRounds, ConvergeOnADiscNearlyAsWideAsTheCylinderItSitsOn) {
  // The disc's rim runs close to the cylinder's top rim: segments go missing on edges of
  // the curved walls, which take their new samples in place.
  struct Case {
    double radius;
    double h;
  };
  for (const Case& c : {Case{0.97, 0.3}, Case{0.99, 0.15}}) {
    const auto model = model_of({{geom::frustum({0, 0, 0}, {0, 0, 1}, 48, 1, 1).value(), 1},
                                 {geom::frustum({0, 0, 1}, {0, 0, 0.05}, 48, c.radius, c.radius).value(), 1}});
    std::vector<Boundary> got;
    for (const std::size_t threads : {1u, 8u}) {
      ThreadLimit limit(threads);
      RoundSteps steps = default_steps();
      auto in_place = std::make_shared<std::vector<std::size_t>>();
      steps.edit = [in_place](const Boundary& b, const Missed& missed, Rounds& r) {
        Edited e = round_edits(b, missed, r);
        for (const std::size_t f : e.edited) {
          if (!missed.segments.empty() && r.model.brep.surfaces[r.model.brep.faces[f].carrier].tag() != 0) {
            in_place->push_back(f);
          }
        }
        return e;
      };
      const Outcome run = keep(*model, c.h, steps);
      ASSERT_TRUE(run.result.has_value()) << run.result.error().display();
      const auto rounds = rounds_of(run.log);
      ASSERT_GE(rounds.size(), 2u);
      EXPECT_EQ(rounds.front().find(", 0 segments, "), std::string::npos) << rounds.front();
      EXPECT_NE(rounds.back().find(", 0 segments, 0 edges inside missing; most on []"), std::string::npos);
      EXPECT_FALSE(in_place->empty()) << c.radius;
      EXPECT_EQ(unmatched_edges(*model, run.result->first), 0u);
      got.push_back(run.result->first);
    }
    EXPECT_EQ(got[0], got[1]) << c.radius;
  }
}

TEST(BoundaryRounds, StopAfterFortyRoundsOfEditsThatNeverMendTheBoundary) {
  // Every check finds one segment missing, the first of edge k mod 12 at the k-th check:
  // the edits split it, the count never grows, and the rounds stop at their limit with
  // the boundary as the edits left it.
  const auto model = box({0, 0, 0}, {1, 1, 1});
  RoundSteps steps = default_steps();
  auto checks = std::make_shared<std::atomic<std::size_t>>(0);
  steps.check_region = [checks](const Boundary& b, const brep::Brep&, std::uint32_t, std::optional<volume::Kept>) {
    const std::size_t k = checks->fetch_add(1);
    volume::Check c;
    const auto& chain = b.chains[k % 12];
    c.missing.push_back({chain[0], chain[1]});
    return std::pair{std::move(c), volume::Kept{}};
  };
  const Outcome run = keep(*model, 0.25, steps);
  ASSERT_TRUE(run.result.has_value()) << run.result.error().display();
  EXPECT_EQ(checks->load(), 41u);
  const auto rounds = rounds_of(run.log);
  ASSERT_EQ(rounds.size(), 41u);
  EXPECT_TRUE(rounds.back().starts_with("40: ")) << rounds.back();
  EXPECT_EQ(stat(run.log, "surface.split_rounds"), 40.0);
  EXPECT_EQ(stat(run.log, "surface.segments_missing"), 1.0);
  const Boundary& b = run.result->first;
  // Edges 0 to 3 were split four times (checks 0 to 39 split edge k mod 12), the others three.
  for (std::size_t e = 0; e < 12; ++e) EXPECT_EQ(b.chains[e].size(), e < 4 ? 9u : 8u) << e;
  EXPECT_EQ(unmatched_edges(*model, b), 0u);
}


// A prism with a notch cut into one side, its walls meeting at the given angle. An edge of
// the lower wall whose partners on it (the feet of points of the upper wall across the
// notch) leave it standing is split as well only where the walls run nearly parallel, as
// beside a tangent contact; walls meeting at a wider angle keep the edge for the next
// round, which meshes the wedge as it meshes any corner.
TEST(InsideEdits, SplitAnEdgeBesideItsPartnersOnlyBetweenWallsRunningParallel) {
  struct Case {
    double degrees;
    bool split;  // some edge gets partners and its split
  };
  for (const Case c : {Case{22.0, false}, Case{8.0, true}}) {
    SCOPED_TRACE(c.degrees);
    const double apex = 0.5;
    const double w = (2.0 - apex) * std::tan(c.degrees * std::numbers::pi / 360.0);
    const auto notched = [&] {
      return prism({{0, 0}, {2, 0}, {2, 0.5 - w}, {apex, 0.5}, {2, 0.5 + w}, {2, 1}, {0, 1}}, {}, 1);
    };
    const Meshed probe(notched());
    // The lower wall: the face whose points lie on its plane.
    const V3 normal{w, 2.0 - apex, 0.0};
    const auto on_wall = [&](const V3& p) { return std::fabs(geom::vec::dot(sub(p, {apex, 0.5, 0}), normal)) < 1e-9; };
    std::optional<std::size_t> wall;
    for (std::size_t f = 0; f < probe.model->brep.faces.size(); ++f) {
      const auto& ids = probe.rounds.meshes[f]->ids;
      if (std::all_of(ids.begin(), ids.end(), [&](std::uint32_t id) { return on_wall(probe.boundary.points[id]); })) wall = f;
    }
    ASSERT_TRUE(wall.has_value());
    const FaceMesh& mesh = *probe.rounds.meshes[*wall];
    std::size_t paired = 0;
    std::size_t split = 0;
    for (const auto& t : mesh.tris) {
      for (int i = 0; i < 3; ++i) {
        const std::uint32_t a = mesh.ids[t[i]];
        const std::uint32_t b = mesh.ids[t[(i + 1) % 3]];
        Meshed m(notched());
        const std::vector<bool> curved(m.model->brep.faces.size(), false);
        const std::vector<FaceEdge> edge{{a, b, static_cast<std::uint32_t>(*wall), false}};
        edit_inside(m.rounds, m.boundary, edge, {}, curved, nullptr);
        const V3 middle = scale(add(m.boundary.points[a], m.boundary.points[b]), 0.5);
        const auto& placed = m.rounds.inside[*wall];
        const bool halved = std::any_of(placed.begin(), placed.end(), [&](const V3& p) { return norm(sub(p, middle)) < 1e-12; });
        if (placed.size() > (halved ? 1u : 0u)) {
          ++paired;
          split += halved;
        }
      }
    }
    EXPECT_GT(paired, 0u);
    EXPECT_EQ(split > 0, c.split) << split << " of " << paired;
  }
}

// A flip of the edge a-b of the triangles (a, b, c) and (b, a, d) to c-d, and whether it
// keeps the face along its wall.
struct FlipCase {
  const char* name;
  Point a, b, c, d;
  bool keeps;
};

void PrintTo(const FlipCase& f, std::ostream* os) { *os << f.name; }

class FlipTurns : public ::testing::TestWithParam<FlipCase> {};

TEST_P(FlipTurns, AFlipKeepsToTheWallOfAPairLyingAlongOne) {
  const FlipCase& f = GetParam();
  EXPECT_EQ(flip_keeps_to_wall(f.a, f.b, f.c, f.d), f.keeps);
}

const double kRim = 20.0 * std::numbers::pi / 180.0;

INSTANTIATE_TEST_SUITE_P(
    FlipGauge, FlipTurns,
    ::testing::Values(
        // Two triangles up a cylinder's wall from the rim point a: their flip joins a's
        // neighbours on the rim in a triangle lying across the bottom.
        FlipCase{"across_the_cap_beyond_a_rim",
                 {1, 0, 0},
                 {1, 0, 1},
                 {std::cos(kRim), std::sin(kRim), 0},
                 {std::cos(kRim), -std::sin(kRim), 0},
                 false},
        FlipCase{"in_a_plane", {0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, true},
        // A pair folded at a right angle, one triangle on top of a block and one down its
        // side (met meshing a part from an STL file): the new triangles lie along the two
        // sides, each over 60 degrees from the pair's mean.
        FlipCase{"folded_over_a_corner", {0, 0, 0}, {2.04475, -2.26035, 0}, {1.98632, 0.7054, 0}, {0, 0, 1.2}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvex::tet::surface
