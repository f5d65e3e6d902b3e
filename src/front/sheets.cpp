/*
 * Turns a kind name and a field mapping into one sheet record. Sheet::of_kind picks the record by
 * name, fills it through one field reader per field, and puts the kind in front of any reader
 * message. The "nurbs" kind reads its raw net, degrees, weights and knots first and then hands
 * them to Sheet::nurbs. Sheet::nurbs checks the net's shape, flattens the weights and controls row
 * by row, makes or checks the knot vectors, derives the sample counts and builds the surface.
 */
#include "front/sheets.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "front/fields.hpp"
#include "platform/fmt.hpp"

namespace tolvex::front {

namespace {

using geom::Vec3;

// The sheet reader reports a value of the wrong kind as a data format does, and refuses
// non-finite numbers like every reader of geometry.
constexpr ReadContext kSheetContext{.wording = Wording::Format, .finite = true, .field = {}};

// `read` is the finished reading of the fields that `sheet` was filled from.
std::expected<Sheet, Error> prefixed(std::string_view kind, const Read<void>& read, Sheet sheet) {
  // A reader failure becomes, for example, "rect: " followed by the reader's own message. On
  // success the filled record is returned unchanged.
  if (!read) return invalid(std::string(kind) + ": " + read.error());
  return sheet;
}

// A pair read as a two-item array: "invalid length {}, expected an array of length 2".
template <class T>
Field pair_field(std::string_view name, std::array<T, 2>& out, bool required) {
  // The reader captures `out` by reference, so the Field must not outlive the array it fills.
  return Field{name, required, [&out](const Value& v, const ReadContext& c) -> Read<void> {
                 auto r = read_array<T, 2>(v, c, LengthWording::Array);
                 if (!r) return std::unexpected(std::move(r.error()));
                 out = std::move(*r);
                 return {};
               }};
}

// The same, with None as absent.
template <class T>
Field optional_pair_field(std::string_view name, std::optional<std::array<T, 2>>& out) {
  return Field{name, false, [&out](const Value& v, const ReadContext& c) -> Read<void> {
                 // A None value clears any earlier pair instead of being read as an array.
                 if (v.kind() == Value::Kind::None) {
                   out.reset();
                   return {};
                 }
                 auto r = read_array<T, 2>(v, c, LengthWording::Array);
                 if (!r) return std::unexpected(std::move(r.error()));
                 out = std::move(*r);
                 return {};
               }};
}

// Knot i of the clamped uniform vector of n controls and degree p: p + 1 zeros, equal
// inner steps, p + 1 ones.
std::vector<double> clamped_uniform(std::size_t n, std::size_t p) {
  // Needs p < n, or `steps` is zero. Example n = 4, p = 2: seven knots with k = 0,0,0,1,2,2,2,
  // which give 0, 0, 0, 0.5, 1, 1, 1.
  std::vector<double> knots(n + p + 1);
  const double steps = static_cast<double>(n - p);
  for (std::size_t i = 0; i < knots.size(); ++i) {
    // The first p + 1 knots get k = 0, and the clamp to n - p gives the last p + 1 knots the value
    // 1.
    const std::size_t k = std::min(n - p, i > p ? i - p : 0);
    knots[i] = static_cast<double>(k) / steps;
  }
  return knots;
}

// Four samples per non-empty knot span of the domain, kept within 8 ... 64.
std::size_t sample_count(const std::vector<double>& knots, std::size_t n, std::size_t p) {
  std::size_t spans = 0;
  // Only the spans between knots[p] and knots[n] lie in the domain; a repeated knot adds no span.
  // The clamped uniform example with n = 4, p = 2 has 2 spans.
  for (std::size_t i = p; i < n; ++i) spans += knots[i] < knots[i + 1] ? 1 : 0;
  const std::size_t count = 4 * spans;
  // Counts of 0, 4 or 8 all give 8, so every result is 8 or a multiple of 4 from 12 to 64.
  // Example: 2 spans give 8 and 3 spans give 12.
  if (count < 12) return 8;
  return std::min<std::size_t>(count, 64);
}

}  // namespace

std::expected<Sheet, Error> Sheet::of_kind(std::string_view kind, const Value& fields) {
  if (kind == "rect") {
    Rect r;
    const Field f[] = {field("corner", r.corner, kRequired), field("u", r.u, kRequired), field("v", r.v, kRequired)};
    const auto read = read_fields(fields, f, kSheetContext);
    // The record is built even when reading failed, and `prefixed` then discards it.
    return prefixed(kind, read, Sheet{r});
  }
  if (kind == "polygon") {
    Polygon r;
    const Field f[] = {field("points", r.points, kRequired), field("position", r.position), field("holes", r.holes)};
    const auto read = read_fields(fields, f, kSheetContext);
    return prefixed(kind, read, Sheet{std::move(r)});
  }
  if (kind == "disc") {
    Disc r;
    const Field f[] = {field("radius", r.radius, kRequired), field("center", r.center), field("axis", r.axis),
                       field("segments", r.segments)};
    const auto read = read_fields(fields, f, kSheetContext);
    return prefixed(kind, read, Sheet{r});
  }
  if (kind == "nurbs") {
    std::vector<std::vector<Vec3>> ctrl;
    std::array<std::uint64_t, 2> degree{};
    std::optional<std::vector<std::vector<double>>> weights;
    std::optional<std::array<std::vector<double>, 2>> knots;
    const Field f[] = {field("ctrl", ctrl, kRequired), pair_field("degree", degree, kRequired),
                       field("weights", weights), optional_pair_field("knots", knots)};
    // The failure is prefixed here because `prefixed` cannot wrap the result of Sheet::nurbs.
    // Errors from Sheet::nurbs itself go out without a prefix.
    if (auto read = read_fields(fields, f, kSheetContext); !read) return invalid("nurbs: " + read.error());
    return nurbs(ctrl, degree, weights, knots);
  }
  return invalid("unknown sheet " + quote(kind));
}

std::expected<Sheet, Error> Sheet::nurbs(const std::vector<std::vector<Vec3>>& ctrl,
                                         std::array<std::uint64_t, 2> degree,
                                         const std::optional<std::vector<std::vector<double>>>& weights,
                                         const std::optional<std::array<std::vector<double>, 2>>& knots) {
  const std::size_t rows = ctrl.size();
  const std::size_t cols = rows == 0 ? 0 : ctrl[0].size();
  auto has_cols = [&](const auto& row) { return row.size() == cols; };
  // The column count comes from the first row, and every row must have exactly that many points.
  // An empty net or an empty first row is refused.
  const bool rectangular = rows > 0 && cols > 0 && std::all_of(ctrl.begin(), ctrl.end(), has_cols);
  if (!rectangular) return invalid("a NURBS control net must be a non-empty rectangular grid");

  std::vector<double> w;
  if (weights) {
    // Weights need the same grid as the controls: `rows` rows, each of `cols` entries.
    const bool match = weights->size() == rows && std::all_of(weights->begin(), weights->end(), has_cols);
    if (!match) return invalid("NURBS weights must match the control net");
    w.reserve(rows * cols);
    for (const auto& row : *weights) w.insert(w.end(), row.begin(), row.end());
  } else {
    // Without weights every weight is 1.
    w.assign(rows * cols, 1.0);
  }

  // Each degree must be below its count. Example: a 3 x 4 net allows degrees up to (2, 3).
  if (!(degree[0] < rows && degree[1] < cols)) {
    return invalid(tolvex::format("a {} x {} control net allows degrees below ({}, {}), not {}", rows, cols, rows, cols,
                                  std::vector<std::uint64_t>{degree[0], degree[1]}));
  }
  // Both degrees are below the net's sizes, so they fit size_t and the knot counts cannot overflow.
  const std::array<std::size_t, 2> n{rows, cols};
  const std::array<std::size_t, 2> p{static_cast<std::size_t>(degree[0]), static_cast<std::size_t>(degree[1])};
  std::array<std::vector<double>, 2> kv;
  for (int d = 0; d < 2; ++d) {
    // Given knot vectors are taken as they are, and only their length is checked here. Example: 4
    // controls of degree 2 need 7 knots.
    kv[d] = knots ? (*knots)[d] : clamped_uniform(n[d], p[d]);
    const std::size_t need = n[d] + p[d] + 1;
    if (kv[d].size() != need) return invalid(tolvex::format("NURBS patch: {} knots, need {}", kv[d].size(), need));
  }
  // The sample counts must be taken before `kv` is moved into the surface below.
  const std::array<std::size_t, 2> samples{sample_count(kv[0], n[0], p[0]), sample_count(kv[1], n[1], p[1])};

  std::vector<Vec3> controls;
  controls.reserve(rows * cols);
  // Controls are flattened row by row, in the same order as the weights.
  for (const auto& row : ctrl) controls.insert(controls.end(), row.begin(), row.end());
  auto surface = geom::NurbsSurface::try_new(p, std::move(kv), n, std::move(controls), std::move(w));
  if (!surface) return invalid("NURBS patch: " + surface.error().message);
  return Sheet{Nurbs{std::make_shared<const geom::NurbsSurface>(std::move(*surface)), samples}};
}

}  // namespace tolvex::front
