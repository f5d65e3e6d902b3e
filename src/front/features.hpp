#pragma once
// Chamfers and fillets along edges of one solid of the builder. The picked edges of the
// assembled model become cutting tools, a prism swept along a straight edge or a ring
// turned about a circular one, whose cross-section is a chamfer triangle or a fillet
// profile; the exact boolean takes every tool away from the solid. The model and the
// solid are only read.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "brep/model.hpp"
#include "geom/faceted.hpp"
#include "platform/error.hpp"

namespace tolvex::front {

enum class CutKind : std::uint8_t { Chamfer, Fillet };

// "chamfer" or "fillet": the kind word of messages and of the new faces' names.
std::string_view kind_word(CutKind kind);
// The kind a word names, compared exactly; any other word is refused with "unknown edge
// cut {:?}".
std::expected<CutKind, Error> parse_cut_kind(std::string_view word);

// Which edges of the solid a cut takes. Faces are named by (solid index, role).
struct EdgePick {
  enum class Kind : std::uint8_t {
    All,      // every edge at a face of the solid
    Of,       // every edge at the solid's face of role values[0]
    Between,  // every edge where the solid's faces of roles values[0] and values[1] meet
    With,     // every edge where the solid's face of role values[0] meets face (values[1], values[2])
  };
  Kind kind = Kind::All;
  std::array<std::uint32_t, 3> values{};  // the numbers the kind does not use are ignored

  static EdgePick all() { return {Kind::All, {}}; }
  static EdgePick of(std::uint32_t role) { return {Kind::Of, {role, 0, 0}}; }
  static EdgePick between(std::uint32_t a, std::uint32_t b) { return {Kind::Between, {a, b, 0}}; }
  static EdgePick with(std::uint32_t role, std::uint32_t solid, std::uint32_t other_role) {
    return {Kind::With, {role, solid, other_role}};
  }
  // The pick a word ("all", "of", "between", "with", compared exactly) names with its
  // three numbers; any other word is refused with "unknown edge pick {:?}".
  static std::expected<EdgePick, Error> parse(std::string_view word, std::uint32_t a, std::uint32_t b,
                                              std::uint32_t c);

  // Whether an edge whose faces carry `faces` (solid index, role) is picked for solid `index`.
  bool matches(std::uint32_t index, std::span<const std::pair<std::uint32_t, std::uint32_t>> faces) const;

  friend bool operator==(const EdgePick&, const EdgePick&) = default;
};

struct EdgeCut {
  geom::Faceted cut;                   // the solid minus every tool
  std::vector<geom::Faceted> removed;  // per tool, in tool order: the solid's common part with it
  std::vector<std::uint32_t> roles;    // per tool: the role of its cutting face in `cut`
};

// Cuts the edges of solid `index` (in region `region` of `model`) that a pick names, taken
// once each in the model's edge order: a chamfer whose face meets each old face `size`
// from the edge, or a fillet of radius `size`. `size_bound` bounds the facet size of a
// fillet's arc. Fails with an invalid-input error and its message when the size is not a
// positive finite number, no edge is picked, or a picked edge cannot take the cut: not
// straight between two planes or circular between faces square to or about its circle,
// not convex, or with a tool that would reach past a circle's axis.
std::expected<EdgeCut, Error> cut_edges(const brep::Model& model, std::uint32_t index, std::uint32_t region,
                                        const geom::Faceted& solid, std::span<const EdgePick> picks, CutKind kind,
                                        double size, std::optional<double> size_bound);

}  // namespace tolvex::front
