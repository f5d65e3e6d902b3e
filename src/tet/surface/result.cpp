/*
 * Turns surface-meshing outcomes into text: the carrier kind name of a face, the structure form of
 * a Near, and the fixed user-facing sentence of each BoundaryError alternative. The sentence is
 * chosen by visiting the error's variant with one overload per alternative, and the BoundaryError
 * formatter pads that same sentence, so both routes print identical text.
 */
#include "tet/surface/result.hpp"

#include <span>

#include "brep/brep.hpp"
#include "platform/checked.hpp"

namespace tolvex::tet::surface {

std::string_view face_kind(const brep::Brep& brep, std::size_t face) {
  // Both lookups go through checked, so a face id, or a carrier id, outside the model is reported
  // as a broken invariant rather than read past the end of the list.
  return checked(brep.surfaces, checked(brep.faces, face).carrier).name();
}

void format_value(std::string& out, const Near& near, const FormatSpec& spec) {
  fmt_detail::padded(out, spec, [&](std::string& o) {
    // Doubled braces print literal braces; `at` is wrapped in a span so it prints as a bracketed
    // list, and the {:?} fields print in debug form, which quotes the kind.
    o += format("Near {{ face: {}, kind: {:?}, missing: {}, at: {:?}, shortest: {:?}, size: {:?} }}", near.face,
                near.kind, near.missing, std::span<const double>(near.at), near.shortest, near.size);
  });
}

namespace {

struct Display {
  std::string operator()(const BoundaryError::Curved& e) const {
    return format("face {} is curved ({}) beyond its chart: {}", e.face, e.kind, e.reason);
  }
  std::string operator()(const BoundaryError::Empty& e) const { return format("face {} has an empty mesh", e.face); }
  std::string operator()(const BoundaryError::Periodic& e) const {
    return format("periodic face {} does not match its original", e.face);
  }
  std::string operator()(const BoundaryError::Broken& e) const {
    return format("face {} ({}) meshed with {} open edges, {} edges on more than two triangles and {} segments left out",
                  e.face, e.kind, e.open, e.overused, e.left_out);
  }
  std::string operator()(const BoundaryError::Samples& e) const {
    return format("{} edge samples still needed", e.samples.size());
  }
  std::string operator()(const BoundaryError::Missing& e) const {
    // The stalled flag only picks the leading sentence; the per-face details follow in either
    // case, each after a semicolon, in the order of `near`.
    std::string text = e.stalled ? format("{} edges the regions miss, and no edit mends them", e.missing)
                                 : format("{} edges the regions miss, more each round", e.missing);
    for (const Near& n : e.near) {
      text += format("; face {} ({}) misses {} at {:?}, shortest edge {:.3e}, size {:.3e}", n.face, n.kind, n.missing,
                     std::span<const double>(n.at), n.shortest, n.size);
    }
    return text;
  }
};

}  // namespace

std::string BoundaryError::display() const { return std::visit(Display{}, kind); }

void format_value(std::string& out, const BoundaryError& error, const FormatSpec& spec) {
  pad_into(out, error.display(), spec, false);
}

}  // namespace tolvex::tet::surface
