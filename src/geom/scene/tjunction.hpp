#pragma once
// Makes the assembled triangle list conforming after its vertices were rounded and
// welded: a vertex that lies on the inside of a triangle edge (a T-junction) is either
// merged with a neighbour found on the same edge closer than the tolerance, or becomes a
// corner of every triangle on that edge, which is split into a fan through it. Rounds
// repeat until one finds nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "geom/scene/plc.hpp"

namespace tolvex::geom {

// Rounds that still change something before the repair gives up.
inline constexpr int kTJunctionRounds = 64;
// How many times the input's triangle count (at least 1024) the repair may hold, in
// triangles or in the vertices found on edges in one round, before it gives up.
inline constexpr std::size_t kTJunctionGrowth = 16;

struct TJunctionError {
  std::string message;
  const std::string& display() const { return message; }
};

// Repairs the four parallel per-triangle lists in place; the vertices are neither moved
// nor extended. Fails with "T-junction repair did not converge in 64 rounds" (the lists
// as that round left them, still parallel), or, when a round would outgrow the budget
// above, with "T-junction repair gave up: ..." (the lists as the round before left them). Throws InternalError when an attribute list
// is shorter than the triangle list or a vertex id is out of range.
std::expected<void, TJunctionError> repair_t_junctions(std::span<const Vec3> vertices, double tol,
                                                       std::vector<std::array<std::uint32_t, 3>>& triangles,
                                                       std::vector<FaceTag>& tags, std::vector<SurfaceRef>& surfaces,
                                                       std::vector<std::array<RegionTag, 2>>& regions);

// The same repair over the triangles alone, for callers whose per-triangle data is not the
// complex's: `origin` runs parallel to the triangles (its values are the caller's) and
// follows each one to the triangles that replace it, so origin[k] names what triangle k
// came from. Fails as above, the two lists still parallel; an `origin` shorter than the
// triangle list throws InternalError.
std::expected<void, TJunctionError> repair_t_junctions(std::span<const Vec3> vertices, double tol,
                                                       std::vector<std::array<std::uint32_t, 3>>& triangles,
                                                       std::vector<std::uint32_t>& origin);

}  // namespace tolvex::geom
