#include "geom/io/import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "exact/range.hpp"
#include "geom/io/import_internal.hpp"
#include "platform/fmt.hpp"
#include "platform/open_file.hpp"
#include "platform/parse.hpp"
#include "platform/text.hpp"

namespace tolvex::geom {

std::string ImportError::message() const { return io_ ? io_->display() : message_; }

std::string ImportError::display() const {
  switch (kind_) {
    case Kind::Io:
      return "io error: " + message();
    case Kind::Parse:
      return "parse error: " + message_;
    case Kind::NotClosed:
      return "surface not closed: " + message_;
  }
  return message_;
}

namespace {

using exact::Vec3;

// Closes the descriptor on every way out of the reader.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// ---------------------------------------------------------------- text ---

// Calls f(line, number) for every line, numbered from 1; a carriage return just before a
// line feed is not part of the line. Stops early when f returns an error.
template <class F>
std::expected<void, ImportError> for_each_line(std::string_view text, F&& f) {
  std::size_t number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    ++number;
    std::size_t end = text.find('\n', pos);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto r = f(line, number); !r) return r;
    pos = next;
  }
  return {};
}

// Three finite coordinates from the next words, or nothing.
std::optional<Vec3> read_point(Words& words) {
  Vec3 p{};
  for (double& c : p) {
    const auto w = words.next();
    if (!w) return std::nullopt;
    const auto v = parse_double(*w);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    c = *v;
  }
  return p;
}

// --------------------------------------------------------------- STL ---

std::uint32_t le_u32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

// Text as an ASCII STL holds it: UTF-8 without NUL bytes (binary records are full of them).
bool looks_like_text(std::span<const char> bytes) {
  const std::string_view v(bytes.data(), bytes.size());
  return v.find('\0') == std::string_view::npos && valid_utf8(v);
}

std::expected<TriSoup, ImportError> parse_binary_stl(std::span<const char> bytes, std::uint64_t count) {
  TriSoup soup;
  // The count has been matched against the file's length, so it is safe to reserve.
  soup.reserve(static_cast<std::size_t>(count));
  const char* rec = bytes.data() + 84;
  for (std::uint64_t i = 0; i < count; ++i, rec += 50) {
    std::array<double, 9> c;
    bool finite = true;
    for (int k = 0; k < 9; ++k) {
      const float f = std::bit_cast<float>(le_u32(rec + 12 + 4 * k));
      finite = finite && std::isfinite(f);
      c[k] = f;
    }
    if (!finite) return std::unexpected(ImportError::parse(format("non-finite vertex in facet {}", i)));
    soup.push_back(csg::Tri{{c[0], c[1], c[2]}, {c[3], c[4], c[5]}, {c[6], c[7], c[8]}});
  }
  // A file without facets describes no solid, in this form as in the text forms.
  if (soup.empty()) return std::unexpected(ImportError::parse("no facets found"));
  return soup;
}

std::expected<TriSoup, ImportError> parse_ascii_stl(std::span<const char> bytes) {
  if (!valid_utf8(std::string_view(bytes.data(), bytes.size()))) {
    return std::unexpected(ImportError::parse("ascii stl is not valid utf-8"));
  }
  TriSoup soup;
  // Only the first three pending corners are ever used; the rest are only counted.
  std::array<Vec3, 3> pending{};
  std::size_t n_pending = 0;
  std::size_t first_pending_line = 0;
  // Writers differ in the case of their keywords ("VERTEX", "EndLoop"); skipping the
  // lines of one case would drop whole facets without a word.
  auto done = for_each_line(std::string_view(bytes.data(), bytes.size()),
                            [&](std::string_view line, std::size_t number) -> std::expected<void, ImportError> {
                              Words words(line);
                              const auto first = words.next();
                              if (!first) return {};
                              if (equals_nocase(*first, "vertex")) {
                                const auto p = read_point(words);
                                if (!p) return std::unexpected(ImportError::parse(format("bad vertex on line {}", number)));
                                if (n_pending < 3) pending[n_pending] = *p;
                                if (n_pending == 0) first_pending_line = number;
                                ++n_pending;
                              } else if (equals_nocase(*first, "endloop")) {
                                if (n_pending != 3) {
                                  return std::unexpected(ImportError::parse(
                                      format("facet with {} vertices on line {}", n_pending, number)));
                                }
                                soup.push_back(csg::Tri{pending[0], pending[1], pending[2]});
                                n_pending = 0;
                              }
                              return {};
                            });
  if (!done) return std::unexpected(std::move(done.error()));
  // Corners that no endloop closes are a facet cut short (a truncated file, a garbled
  // keyword), not something to drop quietly.
  if (n_pending != 0) {
    return std::unexpected(ImportError::parse(
        format("{} vertices from line {} are not closed by an endloop", n_pending, first_pending_line)));
  }
  if (soup.empty()) return std::unexpected(ImportError::parse("no facets found"));
  return soup;
}

// --------------------------------------------------------------- OBJ ---

std::expected<TriSoup, ImportError> parse_obj_text(std::string_view text) {
  TriSoup soup;
  std::vector<Vec3> verts;
  std::vector<std::size_t> corners;
  auto done = for_each_line(text, [&](std::string_view line, std::size_t number) -> std::expected<void, ImportError> {
    Words words(line);
    const auto first = words.next();
    if (!first) return {};
    if (*first == "v") {
      const auto p = read_point(words);
      if (!p) return std::unexpected(ImportError::parse(format("bad vertex on line {}", number)));
      verts.push_back(*p);
    } else if (*first == "f") {
      corners.clear();
      // Only vertices read so far count: a face cannot name a later "v" line.
      const auto n = static_cast<std::int64_t>(verts.size());
      while (const auto w = words.next()) {
        const auto k = parse_int<std::int64_t>(w->substr(0, w->find('/')));
        if (!k) return std::unexpected(ImportError::parse(format("bad face index on line {}", number)));
        if (*k == 0) return std::unexpected(ImportError::parse(format("face index 0 on line {}", number)));
        // -1 is the last vertex read; k and n + k stay in range as n is far below 2^62.
        const std::int64_t idx = *k > 0 ? *k - 1 : n + *k;
        if (idx < 0 || idx >= n) {
          return std::unexpected(ImportError::parse(format("face index out of range on line {}", number)));
        }
        corners.push_back(static_cast<std::size_t>(idx));
      }
      if (corners.size() < 3) {
        return std::unexpected(ImportError::parse(format("face with {} corners on line {}", corners.size(), number)));
      }
      for (std::size_t j = 1; j + 1 < corners.size(); ++j) {
        soup.push_back(csg::Tri{verts[corners[0]], verts[corners[j]], verts[corners[j + 1]]});
      }
    }
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  if (soup.empty()) return std::unexpected(ImportError::parse("no faces found"));
  return soup;
}

}  // namespace

std::expected<std::vector<char>, ImportError> read_file_bytes(std::string_view path) {
  const auto opened = tolvex::open_file(path, O_RDONLY | O_CLOEXEC);
  if (!opened) return std::unexpected(ImportError::io(opened.error()));
  Fd f;
  f.fd = *opened;
  std::vector<char> data;
  struct stat st {};
  // The size is only a hint for the first read; the loop reads until the end whatever it is.
  std::size_t chunk = 1 << 16;
  if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    chunk = static_cast<std::size_t>(st.st_size) + 1;
  }
  std::size_t used = 0;
  for (;;) {
    if (data.size() - used < chunk) data.resize(used + chunk);
    const ssize_t got = ::read(f.fd, data.data() + used, data.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ImportError::io(tolvex::Error::io_errno(errno)));
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
    chunk = std::max<std::size_t>(chunk, used);  // grow geometrically when the hint was short
  }
  data.resize(used);
  return data;
}

namespace {

// The soup itself, or a Parse error naming the first facet with a coordinate beyond the
// kernel's range, or the soup's too small box (exact/range.hpp): the weld's tolerance and
// everything after it lose their meaning there.
std::expected<TriSoup, ImportError> within_range(std::expected<TriSoup, ImportError> soup) {
  if (!soup) return soup;
  exact::RangeCheck check;
  for (std::size_t i = 0; i < soup->size(); ++i) {
    const csg::Tri& t = (*soup)[i];
    for (const Vec3* p : {&t.a, &t.b, &t.c}) {
      for (const double x : *p) {
        if (auto bad = exact::coordinate_problem(x)) {
          return std::unexpected(ImportError::parse(tolvex::format("facet {}: {}", i, *bad)));
        }
      }
      check.add(*p);
    }
  }
  if (auto bad = check.problem("the surface")) return std::unexpected(ImportError::parse(std::move(*bad)));
  return soup;
}

std::expected<TriSoup, ImportError> parse_stl_bytes(std::span<const char> bytes) {
  const std::uint64_t n = bytes.size();
  if (n >= 84) {
    const std::uint64_t count = le_u32(bytes.data() + 80);
    // The product fits 64 bits: count < 2^32.
    const std::uint64_t records_end = 84 + 50 * count;
    if (n == records_end) return parse_binary_stl(bytes, count);
    // Some writers leave bytes after the last record. Such a file is still binary when it
    // is not text: in a text file the count field holds four printable characters, at
    // least 0x20202020, so its records would span more than 27 GB.
    if (n > records_end && !looks_like_text(bytes)) return parse_binary_stl(bytes, count);
  }
  return parse_ascii_stl(bytes);
}

}  // namespace

std::expected<TriSoup, ImportError> parse_stl(std::span<const char> bytes) { return within_range(parse_stl_bytes(bytes)); }

std::expected<TriSoup, ImportError> parse_obj(std::span<const char> bytes) {
  if (!valid_utf8(std::string_view(bytes.data(), bytes.size()))) {
    return std::unexpected(ImportError::io(tolvex::Error::io("stream did not contain valid UTF-8")));
  }
  return within_range(parse_obj_text(std::string_view(bytes.data(), bytes.size())));
}

std::expected<TriSoup, ImportError> read_stl_tris(std::string_view path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return parse_stl(*bytes);
}

std::expected<TriSoup, ImportError> read_obj_tris(std::string_view path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return parse_obj(*bytes);
}

namespace {

std::expected<void, ImportError> check_closed(std::span<const csg::Tri> tris, bool pass_over_degenerate) {
  using import_detail::IdTable;
  // -0.0 and 0.0 are one corner here.
  auto bits = [](const Vec3& p) {
    return import_detail::point_bits({p[0] == 0.0 ? 0.0 : p[0], p[1] == 0.0 ? 0.0 : p[1], p[2] == 0.0 ? 0.0 : p[2]});
  };
  IdTable<import_detail::PointBits> corners(tris.size() / 2 + 4);
  IdTable<std::array<std::uint32_t, 3>> sets(tris.size());
  std::vector<std::size_t> set_first;  // per distinct corner set, its first triangle
  set_first.reserve(tris.size());
  // Edges numbered by first use, so which failing edge is reported does not depend on hashing.
  IdTable<std::uint64_t> edge_ids(tris.size() * 3 / 2);
  struct EdgeUse {
    std::int64_t uses = 0;
    std::int64_t winding = 0;
  };
  std::vector<EdgeUse> edges;
  edges.reserve(tris.size() * 3 / 2);
  for (std::size_t i = 0; i < tris.size(); ++i) {
    if (pass_over_degenerate && tris[i].is_degenerate()) continue;
    const std::array<std::uint32_t, 3> v{corners.insert(bits(tris[i].a)).first, corners.insert(bits(tris[i].b)).first,
                                         corners.insert(bits(tris[i].c)).first};
    if (v[0] == v[1] || v[1] == v[2] || v[2] == v[0]) {
      return std::unexpected(ImportError::not_closed(format("facet {} has repeated vertices after welding", i)));
    }
    auto sorted = v;
    std::sort(sorted.begin(), sorted.end());
    const auto [set, fresh_set] = sets.insert(sorted);
    if (!fresh_set) {
      return std::unexpected(ImportError::not_closed(format("facet {} duplicates facet {}", i, set_first[set])));
    }
    set_first.push_back(i);
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t from = v[k], to = v[(k + 1) % 3];
      const std::uint32_t a = std::min(from, to), b = std::max(from, to);
      const auto [e, fresh] = edge_ids.insert((std::uint64_t{a} << 32) | b);
      if (fresh) edges.emplace_back();
      edges[e].uses += 1;
      edges[e].winding += from == a ? 1 : -1;
    }
  }
  for (std::size_t e = 0; e < edges.size(); ++e) {
    if (edges[e].uses != 2 || edges[e].winding != 0) {
      const std::uint64_t key = edge_ids.keys()[e];
      return std::unexpected(ImportError::not_closed(
          format("edge ({}, {}) has {} incident facets (net winding {}), expected 2 with opposite orientation",
                 key >> 32, key & 0xFFFFFFFFu, edges[e].uses, edges[e].winding)));
    }
  }
  return {};
}

}  // namespace

std::expected<void, ImportError> validate_closed(std::span<const csg::Tri> tris) { return check_closed(tris, false); }

std::expected<void, ImportError> validate_closed(const Faceted& solid) { return check_closed(solid.tris, false); }

std::expected<void, ImportError> validate_closed_soup(std::span<const csg::Tri> tris) {
  return check_closed(tris, true);
}

std::expected<Faceted, ImportError> import_stl(std::string_view path, double crease_deg) {
  auto soup = read_stl_tris(path);
  if (!soup) return std::unexpected(std::move(soup.error()));
  return faceted_from_tris(std::move(*soup), crease_deg);
}

std::expected<Faceted, ImportError> import_obj(std::string_view path, double crease_deg) {
  auto soup = read_obj_tris(path);
  if (!soup) return std::unexpected(std::move(soup.error()));
  return faceted_from_tris(std::move(*soup), crease_deg);
}

}  // namespace tolvex::geom
