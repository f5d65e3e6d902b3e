/*
 * Turns a kind name and a field mapping into a Shape record, and names the face roles of each
 * kind. of_kind finds the kind in the kKinds table and runs that kind's reader with a context that
 * demands finite numbers. Each reader binds field names to the members of a record that starts
 * with its defaults, and finish runs read_fields over those bindings and then moves the filled
 * record into a Shape. The Reader specializations for profile edges and the up axis serve the
 * field reading. kind_name indexes the same table by the variant's index, so the table must keep
 * the order of Shape::Kind.
 */
#include "front/shapes.hpp"

#include <span>
#include <utility>

#include "front/fields.hpp"
#include "platform/fmt.hpp"

namespace tolvex::front {

using profile_edges::Edge;

// A Line assigns nothing, so e keeps the kind that geom::ProfileEdge is built with; an Arc carries
// over its bulge and a Spline copies its interior points.
geom::ProfileEdge Edge::to_kernel() const {
  geom::ProfileEdge e;
  if (const auto* arc = std::get_if<Arc>(&kind)) e.kind = geom::ProfileEdge::Arc{arc->bulge};
  else if (const auto* spline = std::get_if<Spline>(&kind)) e.kind = geom::ProfileEdge::Spline{spline->points};
  return e;
}

// Only ASCII A–Z are lowered, so "Z" gives Up::Z and other bytes pass through unchanged; the error
// quotes the lowered text, so "X" is reported as "x".
std::expected<Up, Error> parse_up(std::string_view text) {
  std::string lower(text);
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  if (lower == "y") return Up::Y;
  if (lower == "z") return Up::Z;
  return invalid(tolvex::format("unknown up axis {} (expected \"y\" or \"z\")", quote(lower)));
}

// A profile edge: the bare string "line", or a one-key mapping naming its variant.
template <>
struct Reader<Edge> {
  // The order of the names in the unknown-variant message.
  static constexpr std::array<std::string_view, 3> kVariants{"line", "arc", "spline"};

  // A bare "arc" or "spline" gets a message of its own because those variants need a value. In the
  // mapping form, a read error already stored on the map comes first, then the one-key rule, and
  // values[0] is the value of keys[0]; {"line": anything} gives a Line and never reads the value.
  static Read<Edge> read(const Value& v, const ReadContext& c) {
    if (const auto* s = std::get_if<std::string>(&v.data)) {
      if (*s == "line") return Edge{};
      if (*s == "arc" || *s == "spline") return std::unexpected("invalid type: unit variant, expected newtype variant");
      return std::unexpected(unknown(*s));
    }
    const auto* m = std::get_if<Value::Map>(&v.data);
    if (m == nullptr) return std::unexpected("expected either a str or dict for enum");
    if (m->unread) return std::unexpected(*m->unread);
    if (m->keys.size() != 1) return std::unexpected("expected tagged enum dict to have exactly 1 key");
    const auto* key = std::get_if<std::string>(&m->keys[0].data);
    if (key == nullptr) return std::unexpected("dict keys must have type str");
    if (*key == "line") return Edge{};
    if (*key == "arc") {
      // The profile's pieces refuse a bulge that is not below 1e6 in magnitude, NaN too.
      ReadContext bulge_context = c;
      // Only this read differs from c: finiteness still applies, so an infinite bulge is refused
      // here while a NaN is left to the profile's check. Spline points are read with c unchanged,
      // so a NaN among them is refused by the reader.
      bulge_context.nan_checked_later = true;
      auto bulge = read_number(m->values[0], bulge_context);
      if (!bulge) return std::unexpected(std::move(bulge.error()));
      return Edge{Edge::Arc{*bulge}};
    }
    if (*key == "spline") {
      auto points = Reader<std::vector<Point2>>::read(m->values[0], c);
      if (!points) return std::unexpected(std::move(points.error()));
      return Edge{Edge::Spline{std::move(*points)}};
    }
    return std::unexpected(unknown(*key));
  }

  // An unknown "curve" gives "unknown variant `curve`, expected " followed by the three names as
  // expected_names joins them.
  static std::string unknown(const std::string& name) {
    return "unknown variant `" + name + "`, expected " + expected_names(kVariants);
  }
};

template <>
struct Reader<Up> {
  // The text is read with the caller's context and then parsed, so "Y" and "y" both give Up::Y.
  // parse_up's Error is reduced to its message because this reader's failures are plain text.
  static Read<Up> read(const Value& v, const ReadContext& c) {
    auto text = read_text(v, c);
    if (!text) return std::unexpected(std::move(text.error()));
    auto up = parse_up(*text);
    if (!up) return std::unexpected(up.error().message());
    return *up;
  }
};

namespace {

using ReadKind = Read<Shape> (*)(const Value&, const ReadContext&);

// The fields write through their bindings into record, so record has to live until read_fields
// returns and is moved only afterwards. A failure returns the reader's text without a Shape.
template <class K>
Read<Shape> finish(const Value& m, std::span<const Field> fields, const ReadContext& c, K& record) {
  if (auto ok = read_fields(m, fields, c); !ok) return std::unexpected(std::move(ok.error()));
  return Shape{std::move(record)};
}

// Every number of a shape must be finite. A NaN fails every comparison, so where a check
// of the builder (or the front's check where the builder would only assert) compares the
// field, the NaN is left to that check and its words: extents, radii, heights and spans
// beside their axes, axes, a wedge's top_x, a loft's volume, a revolve's profile, axis and
// angle and arc bulges, a triangle solid's volume. In the other fields (positions, paths,
// rings, a wing's chord, a helix's radius and pitch, spline points) nothing would catch it
// before it reached the solid, and the reader refuses it as it refuses every infinity.
Read<Shape> read_box(const Value& m, const ReadContext& c) {
  Shape::Box r;
  const Field f[] = {nan_checked_later(field("size", r.size, kRequired)),
                     nan_checked_later(field("position", r.position))};
  return finish(m, f, c, r);
}

Read<Shape> read_cylinder(const Value& m, const ReadContext& c) {
  Shape::Cylinder r;
  const Field f[] = {nan_checked_later(field("radius", r.radius, kRequired)),
                     nan_checked_later(field("height", r.height, kRequired)),
                     field("position", r.position),
                     nan_checked_later(field("axis", r.axis)),
                     field("segments", r.segments),
                     field("uniform", r.uniform),
                     field("rows", r.rows)};
  return finish(m, f, c, r);
}

Read<Shape> read_sphere(const Value& m, const ReadContext& c) {
  Shape::Sphere r;
  const Field f[] = {nan_checked_later(field("radius", r.radius, kRequired)), field("position", r.position),
                     field("segments", r.segments)};
  return finish(m, f, c, r);
}

Read<Shape> read_icosphere(const Value& m, const ReadContext& c) {
  Shape::Icosphere r;
  const Field f[] = {nan_checked_later(field("radius", r.radius, kRequired)), field("position", r.position),
                     field("subdivisions", r.subdivisions)};
  return finish(m, f, c, r);
}

Read<Shape> read_naca0012(const Value& m, const ReadContext& c) {
  Shape::Naca0012 r;
  const Field f[] = {field("chord", r.chord, kRequired),
                     nan_checked_later(field("span", r.span, kRequired)),
                     field("position", r.position),
                     nan_checked_later(field("span_axis", r.span_axis)),
                     field("n_per_side", r.n_per_side),
                     field("n_seg", r.n_seg)};
  return finish(m, f, c, r);
}

Read<Shape> read_cone(const Value& m, const ReadContext& c) {
  Shape::Cone r;
  const Field f[] = {nan_checked_later(field("r1", r.r1, kRequired)),
                     nan_checked_later(field("r2", r.r2, kRequired)),
                     nan_checked_later(field("height", r.height, kRequired)),
                     field("position", r.position),
                     nan_checked_later(field("axis", r.axis)),
                     field("segments", r.segments),
                     field("uniform", r.uniform),
                     field("rows", r.rows)};
  return finish(m, f, c, r);
}

Read<Shape> read_prism(const Value& m, const ReadContext& c) {
  Shape::Prism r;
  const Field f[] = {field("points", r.points, kRequired), field("holes", r.holes),
                     nan_checked_later(field("height", r.height, kRequired)), field("position", r.position)};
  return finish(m, f, c, r);
}

Read<Shape> read_torus(const Value& m, const ReadContext& c) {
  Shape::Torus r;
  const Field f[] = {nan_checked_later(field("major_radius", r.major_radius, kRequired)),
                     nan_checked_later(field("minor_radius", r.minor_radius, kRequired)),
                     field("position", r.position),
                     nan_checked_later(field("axis", r.axis)),
                     field("segments", r.segments),
                     field("tube_segments", r.tube_segments)};
  return finish(m, f, c, r);
}

Read<Shape> read_wedge(const Value& m, const ReadContext& c) {
  Shape::Wedge r;
  const Field f[] = {nan_checked_later(field("size", r.size, kRequired)), field("position", r.position),
                     nan_checked_later(field("top_x", r.top_x))};
  return finish(m, f, c, r);
}

Read<Shape> read_sweep(const Value& m, const ReadContext& c) {
  Shape::Sweep r;
  const Field f[] = {field("path", r.path, kRequired), nan_checked_later(field("radius", r.radius, kRequired)),
                     field("segments", r.segments)};
  return finish(m, f, c, r);
}

// Radius and pitch keep the reader's NaN refusal because no later check compares them; turns and
// wire_radius leave a NaN to the builder.
Read<Shape> read_helix(const Value& m, const ReadContext& c) {
  Shape::Helix r;
  const Field f[] = {field("radius", r.radius, kRequired),
                     field("pitch", r.pitch, kRequired),
                     nan_checked_later(field("turns", r.turns, kRequired)),
                     nan_checked_later(field("wire_radius", r.wire_radius, kRequired)),
                     field("position", r.position),
                     field("points_per_turn", r.points_per_turn),
                     field("segments", r.segments)};
  return finish(m, f, c, r);
}

Read<Shape> read_loft(const Value& m, const ReadContext& c) {
  Shape::Loft r;
  const Field f[] = {nan_checked_later(field("profile_a", r.profile_a, kRequired)),
                     nan_checked_later(field("profile_b", r.profile_b, kRequired))};
  return finish(m, f, c, r);
}

Read<Shape> read_revolve(const Value& m, const ReadContext& c) {
  Shape::Revolve r;
  const Field f[] = {nan_checked_later(field("points", r.points, kRequired)),
                     field("edges", r.edges),
                     field("position", r.position),
                     nan_checked_later(field("axis", r.axis)),
                     nan_checked_later(field("angle", r.angle)),
                     field("segments", r.segments)};
  return finish(m, f, c, r);
}

// Indices are read as unsigned triples without comparing them to verts; check_indices does that
// before any index is used.
Read<Shape> read_triangles(const Value& m, const ReadContext& c) {
  Shape::Triangles r;
  const Field f[] = {nan_checked_later(field("verts", r.verts, kRequired)), field("tris", r.tris, kRequired)};
  return finish(m, f, c, r);
}

// up goes through Reader<Up>, so "Y" is accepted; crease_deg and up keep 40 and Z when absent.
Read<Shape> read_import(const Value& m, const ReadContext& c) {
  Shape::Import r;
  const Field f[] = {field("path", r.path, kRequired), field("crease_deg", r.crease_deg), field("up", r.up)};
  return finish(m, f, c, r);
}

// One table row: the kind name as of_kind matches it, and the reader for its record.
struct KindEntry {
  std::string_view name;
  ReadKind read;
};

// In the order of Shape::Kind.
constexpr std::array<KindEntry, 15> kKinds{{
    {"box", read_box},
    {"cylinder", read_cylinder},
    {"sphere", read_sphere},
    {"icosphere", read_icosphere},
    {"naca0012", read_naca0012},
    {"cone", read_cone},
    {"prism", read_prism},
    {"torus", read_torus},
    {"wedge", read_wedge},
    {"sweep", read_sweep},
    {"helix", read_helix},
    {"loft", read_loft},
    {"revolve", read_revolve},
    {"triangles", read_triangles},
    {"import", read_import},
}};

// This checks only the count. The order, which kind_name relies on, is kept by hand.
static_assert(std::variant_size_v<Shape::Kind> == kKinds.size());

}  // namespace

// A linear scan with an exact, case-sensitive match, so "Box" falls through to "unknown shape".
// Each reader gets the same context, with finite set and no field path yet.
std::expected<Shape, Error> Shape::of_kind(std::string_view kind, const Value& fields) {
  for (const KindEntry& entry : kKinds) {
    if (entry.name != kind) continue;
    // Every number of a shape is a coordinate, a vector component, a size or an angle that
    // the exact layers below take as given: none may be infinite or NaN.
    const ReadContext ctx{.wording = Wording::Conversion, .finite = true, .field = {}};
    auto shape = entry.read(fields, ctx);
    // The reader's failure is plain text, and the kind is put in front of it: "box: " and then the
    // message.
    if (!shape) return invalid(std::string(kind) + ": " + shape.error());
    return std::move(*shape);
  }
  return invalid("unknown shape " + quote(kind));
}

// The variant always holds one of the fifteen alternatives, so its index is always inside the
// table.
std::string_view Shape::kind_name() const { return kKinds[kind.index()].name; }

// Role i is the name at index i; kinds not listed here, such as spheres, get an empty list, so
// none of their roles has a name.
std::vector<std::string> Shape::role_names() const {
  if (std::holds_alternative<Box>(kind)) return {"-z", "+z", "-y", "+y", "-x", "+x"};
  if (std::holds_alternative<Cylinder>(kind)) return {"side", "top", "bottom"};
  if (const auto* cone = std::get_if<Cone>(&kind)) {
    // A cone ending in a point has no top face.
    if (cone->r2 == 0.0) return {"side", "bottom"};
    return {"side", "top", "bottom"};
  }
  if (std::holds_alternative<Prism>(kind)) return {"bottom", "top"};
  if (const auto* rev = std::get_if<Revolve>(&kind)) {
    std::vector<std::string> names;
    names.reserve(rev->points.size() + 2);
    // One side role per profile point, named for the edge that runs from that point to the next.
    for (std::size_t i = 0; i < rev->points.size(); ++i) names.push_back("edge" + std::to_string(i));
    // A NaN angle fails this comparison and gets no cut faces. For example, three points at 90
    // degrees give edge0, edge1, edge2, start and end, while 360 gives only the three edges.
    if (rev->angle < 360.0) {
      names.emplace_back("start");
      names.emplace_back("end");
    }
    return names;
  }
  return {};
}

}  // namespace tolvex::front
