/*
 * Turns run logs and numbers into report text, cleans names into identifiers for mesh files, maps
 * named ids to positions in a result, and integrates the volume of ten-node tetrahedra. foam_word
 * and inp_name both rest on replace_characters. distinct_words takes either one as its `clean`
 * step, and cell_zones uses it with foam_word. named_sets builds its lists through name_positions
 * and group_by. second_order_volumes sums weighted tet10_jacobian values at fixed rule points. No
 * state is shared between calls.
 */
#include "front/naming.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/error.hpp"
#include "platform/fmt.hpp"

namespace tolvex::front {

namespace {

bool ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Every character failing `keep` becomes one '_'; a code point of several UTF-8 bytes is
// one character.
template <class Keep>
std::string replace_characters(std::string_view name, Keep keep) {
  std::string out;
  out.reserve(name.size());
  // A lead byte sets this flag, and continuation bytes are skipped only while it is set, so "é"
  // (two bytes) gives one '_' and "éé" gives "__"; a stray continuation byte with the flag clear
  // starts a new '_'.
  bool in_code_point = false;  // inside a multi-byte UTF-8 sequence already replaced
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      // An ASCII byte ends any code point, so the next non-ASCII byte gets its own '_'.
      in_code_point = false;
      out += keep(c) ? ch : '_';
    } else if ((c & 0xC0) == 0x80 && in_code_point) {
      continue;  // a continuation byte of the code point already written
    } else {
      in_code_point = true;
      out += '_';
    }
  }
  return out;
}

// Trailing zeros of a text with a decimal point, then the point itself.
std::string trimmed(std::string s) {
  // Without a point the zeros are integer digits and must stay: "1000" is returned as it is.
  if (s.find('.') == std::string::npos) return s;
  while (!s.empty() && s.back() == '0') s.pop_back();
  // "2.000" loses its zeros and then its point, giving "2".
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

std::string_view level_word(exact::log::Level level) {
  switch (level) {
    case exact::log::Level::Debug: return "debug";
    case exact::log::Level::Info: return "info";
    case exact::log::Level::Warn: return "warn";
    case exact::log::Level::Error: return "error";
  }
  return "error";
}

std::string log_text(std::span<const exact::log::Event> events) {
  std::string out;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const exact::log::Event& e = events[i];
    if (i != 0) out += '\n';
    out += format("[{:8.3}s {:>5} {}] {}", e.seconds, level_word(e.level), e.stage, e.message);
  }
  return out;
}

std::string fmt_g4(double x) {
  if (x == 0.0 || !std::isfinite(x)) return show(x);
  // The exponent after rounding to four digits: 9999.6 reads 1.000e4.
  const std::string sci = show_exp(x, 3);
  const std::size_t e_at = sci.find('e');
  if (e_at == std::string::npos) throw_internal("fmt_g4: no exponent in " + sci);
  // atoi takes the sign and digits after the 'e' whether or not the exponent text carries a '+'.
  const int e = std::atoi(sci.c_str() + e_at + 1);
  // The number 123456 has exponent 5 and takes the exponent form, while 0.00012345 has exponent -4
  // and stays fixed.
  if (e < -4 || e > 3) {
    const int mag = std::abs(e);
    // The mantissa is trimmed and the exponent rebuilt with a sign and two digits: 123456 gives
    // "1.235e+05", and 0.00001 gives "1e-05".
    return trimmed(sci.substr(0, e_at)) + 'e' + (e < 0 ? '-' : '+') + (mag < 10 ? "0" : "") + std::to_string(mag);
  }
  // 3 - e decimals keep four significant digits: 0.5 has e = -1, prints as "0.5000" and is trimmed
  // to "0.5".
  return trimmed(show_fixed(x, 3 - e));
}

std::string foam_word(std::string_view name) {
  std::string out = replace_characters(
      name, [](unsigned char c) { return ascii_letter(c) || ascii_digit(c) || c == '_' || c == '-' || c == '.'; });
  // A name starting with a digit, '-' or '.' gets the prefix: "3d" becomes "_3d", and an empty
  // name becomes "_".
  if (out.empty() || !(ascii_letter(static_cast<unsigned char>(out[0])) || out[0] == '_')) out.insert(0, 1, '_');
  return out;
}

std::string inp_name(std::string_view name) {
  std::string out = replace_characters(name, [](unsigned char c) { return ascii_letter(c) || ascii_digit(c); });
  // "1 face" becomes "1_face" and then "_1_face".
  if (out.empty() || !ascii_letter(static_cast<unsigned char>(out[0]))) out.insert(0, 1, '_');
  return out;
}

std::vector<std::string> distinct_words(std::span<const std::string> names, std::string (*clean)(std::string_view)) {
  std::set<std::string> own;  // the word of every name, left free for it
  // Every clean word is collected before any is handed out, so a suffix never takes a word that a
  // later name would get unchanged. For "a b", "a_b", "a_b_2" with foam_word, the second name
  // skips "a_b_2" and gets "a_b_3".
  for (const std::string& name : names) own.insert(clean(name));
  std::map<std::string, std::string> given;  // name -> its word
  std::set<std::string> taken;
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    // The lookup is by the raw name, so a repeated name reuses its word instead of taking a
    // suffix.
    if (const auto it = given.find(name); it != given.end()) {
      out.push_back(it->second);
      continue;
    }
    std::string word = clean(name);
    if (taken.contains(word)) {
      const std::string base = word;
      // The loop ends because both sets are finite.
      for (std::uint64_t k = 2;; ++k) {
        word = base + "_" + std::to_string(k);
        if (!taken.contains(word) && !own.contains(word)) break;
      }
    }
    taken.insert(word);
    given.emplace(name, word);
    out.push_back(std::move(word));
  }
  return out;
}

std::map<std::uint32_t, std::vector<std::uint32_t>> group_by(std::span<const std::uint32_t> keys) {
  std::map<std::uint32_t, std::vector<std::uint32_t>> out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Positions come out ascending because i only grows.
    if (keys[i] != tet::kNoId) out[keys[i]].push_back(static_cast<std::uint32_t>(i));
  }
  return out;
}

namespace {

void name_positions(std::span<const NamedIds> names, std::span<const std::uint32_t> keys,
                    std::map<std::string, std::vector<std::uint32_t>>& into) {
  for (const NamedIds& named : names) {
    // A sorted copy makes binary_search valid; duplicate ids do no harm, and scanning keys in
    // order keeps positions ascending.
    std::vector<std::uint32_t> ids = named.ids;
    std::sort(ids.begin(), ids.end());
    std::vector<std::uint32_t> positions;
    for (std::size_t j = 0; j < keys.size(); ++j) {
      if (std::binary_search(ids.begin(), ids.end(), keys[j])) positions.push_back(static_cast<std::uint32_t>(j));
    }
    // The name replaces any list already under it in `into`, including one present before the
    // call.
    into.insert_or_assign(named.name, std::move(positions));
  }
}

}  // namespace

void named_sets(const Labels& labels, std::span<const std::uint32_t> face_keys,
                std::span<const std::uint32_t> edge_keys, Sets& sets) {
  name_positions(labels.face_names, face_keys, sets.faces);
  name_positions(labels.edge_names, edge_keys, sets.edges);
  sets.patches = group_by(face_keys);
  sets.curves = group_by(edge_keys);
}

std::vector<std::array<std::uint32_t, 2>> edges_on_line(std::span<const std::array<double, 3>> points,
                                                        std::span<const std::array<std::uint32_t, 3>> boundary_edges,
                                                        std::uint32_t axis, double value, double lo, double hi,
                                                        double tol) {
  if (axis > 2) throw_internal(format("edges_on_line: axis {} is not 0, 1 or 2", axis));
  // Axis 0 runs along coordinate 1, and axes 1 and 2 run along coordinate 0: with axis 1 and value
  // 0 the line is y = 0 for x in [lo, hi].
  const std::size_t other = axis == 0 ? 1 : 0;  // the in-plane direction the line runs along
  auto on_line = [&](std::uint32_t v) {
    if (v >= points.size()) throw_internal(format("edges_on_line: vertex {} of {} points", v, points.size()));
    const std::array<double, 3>& p = points[v];
    // tol widens both the distance to the value and each end of the range.
    return std::fabs(p[axis] - value) <= tol && lo - tol <= p[other] && p[other] <= hi + tol;
  };
  std::vector<std::array<std::uint32_t, 2>> out;
  for (const auto& e : boundary_edges) {
    // Both ends must be on the line; the triangle entry e[2] is not read, and duplicate edges are
    // kept.
    if (on_line(e[0]) && on_line(e[1])) out.push_back({e[0], e[1]});
  }
  return out;
}

std::vector<std::uint32_t> select_regions(std::span<const std::uint32_t> tet_regions,
                                          std::span<const std::uint32_t> selected) {
  // A sorted copy allows binary_search; duplicates in `selected` do no harm, and an empty
  // selection gives an empty result.
  std::vector<std::uint32_t> wanted(selected.begin(), selected.end());
  std::sort(wanted.begin(), wanted.end());
  std::vector<std::uint32_t> out;
  for (std::size_t t = 0; t < tet_regions.size(); ++t) {
    if (std::binary_search(wanted.begin(), wanted.end(), tet_regions[t])) out.push_back(static_cast<std::uint32_t>(t));
  }
  return out;
}

std::vector<NamedIds> cell_zones(std::span<const NamedIds> region_groups, std::span<const std::uint32_t> cell_zone) {
  std::vector<std::vector<std::uint32_t>> cells(region_groups.size());
  for (std::size_t c = 0; c < cell_zone.size(); ++c) {
    // A zone index past the groups, such as the all-bits "none", leaves the cell in no zone.
    if (cell_zone[c] < cells.size()) cells[cell_zone[c]].push_back(static_cast<std::uint32_t>(c));
  }
  std::vector<std::string> names;
  names.reserve(region_groups.size());
  for (const NamedIds& group : region_groups) names.push_back(group.name);
  // Words are made for every group, including those later dropped for having no cells, so an empty
  // group's name can still push a later group to a suffix.
  const std::vector<std::string> words = distinct_words(names, foam_word);
  std::vector<NamedIds> out;
  for (std::size_t j = 0; j < region_groups.size(); ++j) {
    if (!cells[j].empty()) out.push_back(NamedIds{words[j], std::move(cells[j])});
  }
  return out;
}

double tet10_jacobian(const std::array<std::array<double, 3>, 10>& x, const std::array<double, 4>& l) {
  // The midside node of the edge between two corners, by its position in the element.
  constexpr int kMid[4][4] = {{-1, 4, 6, 7}, {4, -1, 5, 8}, {6, 5, -1, 9}, {7, 8, 9, -1}};
  // d[k] = dx/dL_k = (4 L_k - 1) x_k + sum over the other corners m of 4 L_m x_mid(k, m).
  std::array<std::array<double, 3>, 4> d{};
  for (int k = 0; k < 4; ++k) {
    for (int c = 0; c < 3; ++c) d[k][c] = (4.0 * l[k] - 1.0) * x[k][c];
    for (int m = 0; m < 4; ++m) {
      if (m == k) continue;
      for (int c = 0; c < 3; ++c) d[k][c] += 4.0 * l[m] * x[kMid[k][m]][c];
    }
  }
  std::array<std::array<double, 3>, 3> col;
  for (int j = 0; j < 3; ++j) {
    // Chain rule for L0 = 1 - L1 - L2 - L3: column j is dx/dL_{j+1} minus dx/dL_0. With midside
    // nodes at edge midpoints every d[k] equals x_k plus one common term, so the columns reduce to
    // x_{j+1} - x_0.
    for (int c = 0; c < 3; ++c) col[j][c] = d[j + 1][c] - d[0][c];
  }
  const std::array<double, 3> cr = {col[1][1] * col[2][2] - col[1][2] * col[2][1],
                                    col[1][2] * col[2][0] - col[1][0] * col[2][2],
                                    col[1][0] * col[2][1] - col[1][1] * col[2][0]};
  // The triple product col0 . (col1 x col2) is the 3x3 determinant.
  return col[0][0] * cr[0] + col[0][1] * cr[1] + col[0][2] * cr[2];
}

std::vector<double> second_order_volumes(std::span<const std::array<double, 3>> points,
                                         std::span<const std::array<std::uint32_t, 10>> tets) {
  struct RulePoint {
    double w;
    std::array<double, 4> l;
  };
  constexpr double p = 0.7857142857142857, q = 0.07142857142857142;  // 11/14 and 1/14
  constexpr double a = 0.3994035761667992, b = 0.1005964238332008;    // (1 ± sqrt(5/14)) / 4
  // w1 + 4 w2 + 6 w3 = 1/6, so a straight element yields its determinant over six, the volume of a
  // straight tetrahedron.
  constexpr double w1 = -0.01315555555555556, w2 = 0.007622222222222222, w3 = 0.02488888888888889;
  const RulePoint rule[11] = {
      {w1, {0.25, 0.25, 0.25, 0.25}}, {w2, {p, q, q, q}}, {w2, {q, p, q, q}}, {w2, {q, q, p, q}},
      {w2, {q, q, q, p}},             {w3, {a, a, b, b}}, {w3, {b, a, a, b}}, {w3, {a, b, a, b}},
      {w3, {a, b, b, a}},             {w3, {b, a, b, a}}, {w3, {b, b, a, a}},
  };

  std::vector<double> out;
  out.reserve(tets.size());
  for (const auto& tet : tets) {
    std::array<std::array<double, 3>, 10> x;
    for (int i = 0; i < 10; ++i) {
      // Each node id is checked before it is read, so a bad id throws rather than reading past the
      // points.
      if (tet[i] >= points.size()) throw_internal(format("second-order node {} of {} points", tet[i], points.size()));
      x[i] = points[tet[i]];
    }
    double volume = 0.0;
    // An element with negative orientation gives a negative volume.
    for (const RulePoint& r : rule) volume += r.w * tet10_jacobian(x, r.l);
    out.push_back(volume);
  }
  return out;
}

}  // namespace tolvex::front
