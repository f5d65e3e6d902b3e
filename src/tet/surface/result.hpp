#pragma once
// What the surface mesher answers: the boundary mesh, or the reason it could not make one.
// The texts of BoundaryError reach the user inside the mesher's explanation, so they are
// fixed word for word; Near is the located summary of where regions still miss edges,
// also printed in its structure form by the per-round event.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/fmt.hpp"
#include "tet/boundary.hpp"

namespace tolvex::brep {
struct Brep;
}

namespace tolvex::tet::surface {

using tet::Boundary;

// The kind name of a face meshed as one piece with its neighbours; single faces are named
// by their carrier (brep::Surface::name: "plane", "cylinder", ..., "tube").
inline constexpr std::string_view kCompositeKind = "composite";

// The carrier kind name of a model face; an id outside the model is a broken invariant.
std::string_view face_kind(const brep::Brep& brep, std::size_t face);

// One face on which the regions miss edges inside faces.
struct Near {
  std::uint32_t face = 0;
  std::string kind;         // the face's surface kind name
  std::size_t missing = 0;  // distinct missing inside edges on this face this round
  std::array<double, 3> at{};  // first end point of the smallest of them
  double shortest = std::numeric_limits<double>::infinity();  // shortest curved model edge of the face
  double size = 0.0;  // the sizing field's target at `at`

  friend bool operator==(const Near&, const Near&) = default;
};

// The structure form, as in
//   Near { face: 3, kind: "plane", missing: 2, at: [0.0, 1.5, 2.0], shortest: 0.25, size: 0.5 }
// whatever the placeholder; a list of them prints inside square brackets.
void format_value(std::string& out, const Near& near, const FormatSpec& spec);

// Why surface meshing failed. The alternatives, in this order, are the error's variants:
struct BoundaryError {
  // A face that cannot be laid out in charts; `kind` is its surface kind name or
  // "composite", `reason` the fixed text of the layout step that failed.
  struct Curved {
    std::uint32_t face = 0;
    std::string kind;
    std::string reason;
    std::optional<std::array<double, 3>> at{};  // where the layout gave up, when it knows
    friend bool operator==(const Curved&, const Curved&) = default;
  };
  // A face whose two-dimensional domain yields no triangle.
  struct Empty {
    std::uint32_t face = 0;
    friend bool operator==(const Empty&, const Empty&) = default;
  };
  // A point of a periodic copy face (`face`) without a counterpart on its original.
  struct Periodic {
    std::uint32_t face = 0;
    friend bool operator==(const Periodic&, const Periodic&) = default;
  };
  // A face mesh with open edges, edges on more than two triangles or boundary segments
  // that none of its triangles has; `at` is the middle of the first such edge or segment.
  struct Broken {
    std::uint32_t face = 0;
    std::string kind;
    std::size_t open = 0;
    std::size_t overused = 0;
    std::size_t left_out = 0;
    std::optional<std::array<double, 3>> at{};
    friend bool operator==(const Broken&, const Broken&) = default;
  };
  // Model edges that need samples at these arc lengths before a face can be meshed; the
  // rounds consume it and only an exhausted allowance lets it through.
  struct Samples {
    std::vector<std::pair<std::uint32_t, double>> samples;  // (edge id, arc length)
    // The faces whose meshers asked, ascending; the meshing of all faces fills it in.
    std::vector<std::uint32_t> faces{};
    friend bool operator==(const Samples&, const Samples&) = default;
  };
  // Edges the regions miss that the rounds cannot mend, so that a region missing them
  // could not be filled: the rounds ended as their count grew three checks running, or
  // (`stalled`) with them still missing since a round's edits changed no face or the
  // round limit came.
  struct Missing {
    std::size_t missing = 0;
    std::vector<Near> near;
    bool stalled = false;
    friend bool operator==(const Missing&, const Missing&) = default;
  };

  // The order of the alternatives is data: the index of `kind` is the variant tag.
  using Kind = std::variant<Curved, Empty, Periodic, Broken, Samples, Missing>;
  enum Tag : std::uint8_t { kCurved = 0, kEmpty, kPeriodic, kBroken, kSamples, kMissing };
  static_assert(std::variant_size_v<Kind> == kMissing + 1);

  Kind kind;

  template <class K>
    requires std::is_constructible_v<Kind, K&&>
  BoundaryError(K&& k) : kind(std::forward<K>(k)) {}  // NOLINT: a variant converts implicitly

  Tag tag() const { return static_cast<Tag>(kind.index()); }
  template <class K>
  const K* as() const {
    return std::get_if<K>(&kind);
  }

  // The user-facing text:
  //   Curved    "face {} is curved ({}) beyond its chart: {}"
  //   Empty     "face {} has an empty mesh"
  //   Periodic  "periodic face {} does not match its original"
  //   Broken    "face {} ({}) meshed with {} open edges, {} edges on more than two
  //              triangles and {} segments left out"
  //   Samples   "{} edge samples still needed"
  //   Missing   "{} edges the regions miss, more each round" (stalled: "{} edges the
  //             regions miss, and no edit mends them") and per Near
  //             "; face {} ({}) misses {} at {:?}, shortest edge {:.3e}, size {:.3e}"
  std::string display() const;

  friend bool operator==(const BoundaryError&, const BoundaryError&) = default;
};

// The display text, for use inside other messages.
void format_value(std::string& out, const BoundaryError& error, const FormatSpec& spec);

}  // namespace tolvex::tet::surface
