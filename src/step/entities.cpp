/*
 * Reads STEP records through `Rec` accessors that turn each wrongly shaped parameter into a
 * `StepError` naming its instance, and finds instances by id through `Decoder::any` and
 * `Decoder::rec`. It also expands knot vectors and values the file's length and angle units.
 * `decode` picks the units with `units`, builds a `Decoder` with them, runs its solid walk and
 * moves out the model the walk filled. `unit_value` follows conversion-based units down a bounded
 * chain of measures.
 */
#include "step/entities.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

#include "platform/fmt.hpp"

namespace tolvex::step {

std::string StepError::display() const { return tolvex::format("#{}: {}", id, message); }

// Every other accessor starts here, so an index past the end always gives an error naming the
// record and the index rather than a read out of range.
Decoded<const Value*> Rec::get(std::size_t index) const {
  if (index >= record_->params.size()) {
    return std::unexpected(error(tolvex::format("{} has no parameter {}", record_->name, index)));
  }
  return &record_->params[index];
}

Decoded<double> Rec::num(std::size_t index) const {
  auto v = get(index);
  if (!v) return std::unexpected(v.error());
  if (auto d = (*v)->as_f64()) return *d;
  return std::unexpected(error(tolvex::format("parameter {} of {} is no number", index, record_->name)));
}

Decoded<const std::vector<Value>*> Rec::list() const {
  auto v = get(0);
  if (!v) return std::unexpected(v.error());
  if (auto* l = (*v)->as_list()) return l;
  return std::unexpected(error(tolvex::format("parameter {} of {} is no list", 0, record_->name)));
}

Decoded<std::vector<double>> Rec::nums(std::size_t index) const {
  auto v = get(index);
  if (!v) return std::unexpected(v.error());
  auto* l = (*v)->as_list();
  if (!l) return std::unexpected(error(tolvex::format("parameter {} of {} is no list", index, record_->name)));
  std::vector<double> out;
  out.reserve(l->size());
  for (const auto& item : *l) {
    auto d = item.as_f64();
    if (!d) return std::unexpected(error(tolvex::format("parameter {} of {} holds no number", index, record_->name)));
    out.push_back(*d);
  }
  return out;
}

Decoded<std::uint32_t> Rec::refr(std::size_t index) const {
  auto v = get(index);
  if (!v) return std::unexpected(v.error());
  if (auto r = (*v)->as_ref()) return *r;
  return std::unexpected(error(tolvex::format("parameter {} of {} is no reference", index, record_->name)));
}

// An empty list gives an empty vector, and a list holding no references does too, without an
// error.
Decoded<std::vector<std::uint32_t>> Rec::refs(std::size_t index) const {
  auto v = get(index);
  if (!v) return std::unexpected(v.error());
  auto* l = (*v)->as_list();
  if (!l) return std::unexpected(error(tolvex::format("parameter {} of {} is no list", index, record_->name)));
  std::vector<std::uint32_t> out;
  out.reserve(l->size());
  for (const auto& item : *l) {
    if (auto r = item.as_ref()) out.push_back(*r);
  }
  return out;
}

// A missing parameter reads as true, and so does any value other than the enum F, such as .U. or a
// number.
bool Rec::logical(std::size_t index) const {
  if (index >= record_->params.size()) return true;
  const auto* e = record_->params[index].as_enum();
  return !(e && *e == "F");
}

// The length unit goes into the model so that it travels with the decoded result; the angle unit
// stays with the decoder.
Decoder::Decoder(const Exchange& exchange, double length_unit, double angle_unit)
    : exchange_(&exchange), angle_unit_(angle_unit) {
  model.length_unit = length_unit;
}

Decoded<Rec> Decoder::any(std::uint32_t id) const {
  const auto* records = exchange_->find(id);
  if (!records) return std::unexpected(StepError{id, "no such instance"});
  // An instance of several records (a complex instance) is refused here; `rec` is the way to pick
  // one record out of such an instance.
  if (records->size() != 1) return std::unexpected(StepError{id, "a complex instance where a simple one was expected"});
  return Rec(records->front(), id);
}

Decoded<Rec> Decoder::rec(std::uint32_t id, std::string_view name) const {
  const auto* records = exchange_->find(id);
  if (!records) return std::unexpected(StepError{id, "no such instance"});
  for (const auto& r : *records) {
    if (r.name == name) return Rec(r, id);
  }
  // The error lists every record name of the instance, separated by spaces, so the message shows
  // what the instance was.
  std::string names;
  for (const auto& r : *records) {
    if (!names.empty()) names.push_back(' ');
    names += r.name;
  }
  return std::unexpected(StepError{id, tolvex::format("{} where {} was expected", names, name)});
}

// Multiplicities (3, 1, 3) with knots (0, 0.5, 1) give 0, 0, 0, 0.5, 1, 1, 1. Entries past the
// shorter list are ignored, and a negative multiplicity counts as zero.
Decoded<std::vector<double>> expand(const Rec& rec, std::size_t multiplicities, std::size_t knots) {
  auto m = rec.get(multiplicities);
  if (!m) return std::unexpected(m.error());
  const auto* mults = (*m)->as_list();
  if (!mults) {
    return std::unexpected(rec.error(tolvex::format("parameter {} of {} is no list", multiplicities, rec.name())));
  }
  auto values = rec.nums(knots);
  if (!values) return std::unexpected(values.error());
  std::vector<double> out;
  const std::size_t pairs = std::min(mults->size(), values->size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    auto k = (*mults)[i].as_int();
    if (!k) return std::unexpected(rec.error("a knot multiplicity is no integer"));
    const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(*k, 0));
    // Checked before anything is allocated: one huge multiplicity must not take the memory.
    if (count > kMaxKnots - total) {
      return std::unexpected(rec.error(tolvex::format("the knot multiplicities add up to more than {} knots", kMaxKnots)));
    }
    // Since total never exceeds kMaxKnots, kMaxKnots - total above cannot wrap round.
    total += static_cast<std::size_t>(count);
  }
  out.reserve(total);
  for (std::size_t i = 0; i < pairs; ++i) {
    // The first pass already proved every multiplicity an integer, so the optional is read here
    // without a check.
    const auto count = static_cast<std::size_t>(std::max<std::int64_t>(*(*mults)[i].as_int(), 0));
    out.insert(out.end(), count, (*values)[i]);
  }
  return out;
}

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool has_record(const Exchange& ex, std::uint32_t id, std::string_view name) { return ex.record(id, name) != nullptr; }

}  // namespace

// An SI_UNIT is worth its prefix factor, or 1.0 with no prefix or an unknown one; its base unit is
// not looked at. A conversion-based unit is worth its measure times the value of the measure's own
// unit, so 25.4 of a MILLI unit gives 0.0254.
std::optional<double> unit_value(const Exchange& ex, std::uint32_t id, std::size_t depth) {
  if (const Record* si = ex.record(id, "SI_UNIT")) {
    double factor = 1.0;
    if (!si->params.empty()) {
      if (const auto* prefix = si->params[0].as_enum()) {
        if (*prefix == "KILO") factor = 1000.0;
        else if (*prefix == "CENTI") factor = 0.01;
        else if (*prefix == "MILLI") factor = 0.001;
        else if (*prefix == "MICRO") factor = 1e-6;
        else if (*prefix == "NANO") factor = 1e-9;
      }
    }
    return factor;
  }
  const Record* cb = ex.record(id, "CONVERSION_BASED_UNIT");
  if (!cb) return std::nullopt;
  if (cb->params.size() >= 2) {
    if (auto m = cb->params[1].as_ref()) {
      const Record* measure = ex.record(*m, "LENGTH_MEASURE_WITH_UNIT");
      if (!measure) measure = ex.record(*m, "PLANE_ANGLE_MEASURE_WITH_UNIT");
      if (!measure) measure = ex.record(*m, "MEASURE_WITH_UNIT");
      // Only four levels of nested units are valued (depths 0 to 3), so a chain of units that
      // refer back to each other still ends.
      if (measure && measure->params.size() >= 2 && depth <= 3) {
        auto v = measure->params[0].as_f64();
        auto u = measure->params[1].as_ref();
        if (v && u) {
          if (auto s = unit_value(ex, *u, depth + 1)) {
            const double f = *v * *s;
            // Files round the degree to a few decimals; the exact value keeps the
            // angles of analytic surfaces exact.
            if (std::fabs(f / kDegree - 1.0) < 1e-6) return kDegree;
            return f;
          }
        }
      }
    }
  }
  // When no measure could be valued, the unit's name is searched case-blind as a last resort; INCH
  // is tried before FOOT and DEGREE.
  std::string name;
  if (!cb->params.empty()) {
    if (const auto* s = cb->params[0].as_string()) name = upper(*s);
  }
  if (name.find("INCH") != std::string::npos) return 0.0254;
  if (name.find("FOOT") != std::string::npos) return 0.3048;
  if (name.find("DEGREE") != std::string::npos) return kDegree;
  return std::nullopt;
}

// Units named by a GLOBAL_UNIT_ASSIGNED_CONTEXT are preferred. Only when none of them is of the
// kind wanted is every instance of that kind tried. The first that can be valued wins, else
// millimetres and radians.
std::pair<double, double> units(const Exchange& ex) {
  std::vector<std::uint32_t> assigned;
  for (auto id : ex.all("GLOBAL_UNIT_ASSIGNED_CONTEXT")) {
    const Record* r = ex.record(id, "GLOBAL_UNIT_ASSIGNED_CONTEXT");
    if (!r || r->params.empty()) continue;
    if (const auto* l = r->params[0].as_list()) {
      for (const auto& item : *l) {
        if (auto ref = item.as_ref()) assigned.push_back(*ref);
      }
    }
  }
  auto pick = [&](std::string_view kind, double fallback) {
    std::vector<std::uint32_t> candidates;
    for (auto id : assigned) {
      if (has_record(ex, id, kind)) candidates.push_back(id);
    }
    if (candidates.empty()) candidates = ex.all(kind);
    for (auto id : candidates) {
      if (auto v = unit_value(ex, id, 0)) return *v;
    }
    return fallback;
  };
  const double length = pick("LENGTH_UNIT", 0.001);
  const double angle = pick("PLANE_ANGLE_UNIT", 1.0);
  return {length, angle};
}

// Unit errors never fail decoding, because `units` always falls back on a value; only the solid
// walk can return an error.
Decoded<Model> decode(const Exchange& exchange) {
  auto [length, angle] = units(exchange);
  Decoder decoder(exchange, length, angle);
  if (auto ok = decoder.solids(); !ok) return std::unexpected(ok.error());
  return std::move(decoder.model);
}

}  // namespace tolvex::step
