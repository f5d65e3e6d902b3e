// The MSH reader's single pass: lines outside sections are scanned for section headers,
// the known sections are read as token streams, and every section ends by skipping lines
// up to its end marker. Sections not read are skipped whole.

#include <set>
#include <tuple>
#include <type_traits>

#include "front/msh.hpp"
#include "platform/fmt.hpp"
#include "platform/parse.hpp"
#include "platform/text.hpp"

namespace tolvex::front::msh {

std::span<const std::uint64_t> Element::nodes() const {
  return std::span<const std::uint64_t>(node_tags.data(), nodes_of_type(type));
}

std::size_t nodes_of_type(std::uint32_t type) {
  switch (type) {
    case kPoint: return 1;
    case kLine: return 2;
    case kTriangle: return 3;
    case kTet: return 4;
    default: return 0;
  }
}

// ------------------------------------------------------------------ tokens ---

std::expected<bool, std::string> Tokens::line() {
  auto read = reader_.read_line(line_);
  if (!read) {
    line_.clear();
    return std::unexpected(read.error().display());
  }
  if (!*read) {
    line_.clear();
    return false;
  }
  if (!valid_utf8(line_)) {
    line_.clear();
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  // Taken as a whole line: none of its tokens is pending.
  pos_ = line_.size();
  return true;
}

bool Tokens::pending() const { return has_word(line_, pos_); }

std::expected<std::string_view, std::string> Tokens::next() {
  for (;;) {
    const std::string_view s = line_;
    while (pos_ < s.size()) {
      const std::size_t w = space_len(s, pos_);
      if (w == 0) break;
      pos_ += w;
    }
    if (pos_ < s.size()) {
      const std::size_t start = pos_;
      while (pos_ < s.size() && space_len(s, pos_) == 0) ++pos_;
      return s.substr(start, pos_ - start);
    }
    auto more = line();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::unexpected(std::string("the file ends inside a section"));
    pos_ = 0;
  }
}

std::expected<void, std::string> Tokens::skip_to(std::string_view marker) {
  for (;;) {
    auto more = line();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::unexpected(format("no {}", marker));
    if (trim_space(line_) == marker) return {};
  }
}

namespace {

std::string not_a_number(std::string_view token) { return format("{:?} is not a number here", token); }

}  // namespace

std::expected<double, std::string> Tokens::real() {
  auto token = next();
  if (!token) return std::unexpected(std::move(token.error()));
  if (const auto v = parse_double(*token)) return *v;
  return std::unexpected(not_a_number(*token));
}

template <class T>
std::expected<T, std::string> Tokens::integer() {
  static_assert(std::is_unsigned_v<T>);
  auto token = next();
  if (!token) return std::unexpected(std::move(token.error()));
  if (const auto v = parse_int<T>(*token)) return *v;
  return std::unexpected(not_a_number(*token));
}

template std::expected<std::uint8_t, std::string> Tokens::integer<std::uint8_t>();
template std::expected<std::uint32_t, std::string> Tokens::integer<std::uint32_t>();
template std::expected<std::uint64_t, std::string> Tokens::integer<std::uint64_t>();

std::expected<std::uint32_t, std::string> Tokens::signed_tag() {
  auto token = next();
  if (!token) return std::unexpected(std::move(token.error()));
  const auto v = parse_int<std::int64_t>(*token);
  if (!v) return std::unexpected(not_a_number(*token));
  const std::uint64_t magnitude = *v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(*v)
                                         : static_cast<std::uint64_t>(*v);
  return static_cast<std::uint32_t>(magnitude);
}

// --------------------------------------------------------------- sections ---

namespace {

// The first error of a section, carried out of the reading code to parse(), which hands it
// back as its value.
struct Fail {
  std::string text;
};

template <class T>
T need(std::expected<T, std::string> r) {
  if (!r) throw Fail{std::move(r.error())};
  return std::move(*r);
}

void need(std::expected<void, std::string> r) {
  if (!r) throw Fail{std::move(r.error())};
}

[[noreturn]] void fail(std::string text) { throw Fail{std::move(text)}; }

// Gmsh's 4.0 files lay out their blocks otherwise than 4.1 (entity tag before dimension,
// no tag ranges, each node's tag beside its coordinates): read with the 4.1 layout every
// number would land in the wrong field, so 4.0 is refused like any version not read.
bool version_read(double v) { return v == 2.2 || (v > 4.0 && v < 4.2); }

struct Reader {
  Tokens& tokens;
  Parsed& out;
  std::map<Key, std::vector<std::uint32_t>>& entities_22;
  double& version;
  std::set<std::tuple<std::uint8_t, std::uint32_t, std::uint32_t>> seen_22;  // (dimension, entity, physical)

  bool layout_4() const { return version >= 4.0; }

  void mesh_format() {
    const auto v = need(tokens.real());
    const auto file_type = need(tokens.integer<std::uint32_t>());
    if (file_type != 0) fail("binary MSH files are not read; save as ASCII");
    if (!version_read(v)) fail(format("MSH version {} is not read (2.2 or 4.1)", v));
    version = v;
    need(tokens.skip_to("$EndMeshFormat"));
  }

  void physical_names() {
    const auto count = need(tokens.integer<std::uint64_t>());
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto dim = need(tokens.integer<std::uint8_t>());
      const auto tag = need(tokens.integer<std::uint32_t>());
      const auto first = need(tokens.next());
      std::string name(first);
      // A quoted name with blanks spans several tokens of its line.
      while ((name.size() < 2 || name.back() != '"') && tokens.pending()) {
        const auto more = need(tokens.next());
        name += ' ';
        name += more;
      }
      const std::size_t start = name.find_first_not_of('"');
      name = start == std::string::npos ? std::string() : name.substr(start, name.find_last_not_of('"') + 1 - start);
      out.names.insert_or_assign(Key{dim, tag}, std::move(name));
    }
    need(tokens.skip_to("$EndPhysicalNames"));
  }

  void skip_tokens(std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) need(tokens.next());
  }

  void entities() {
    std::array<std::uint64_t, 4> counts{};
    for (auto& c : counts) c = need(tokens.integer<std::uint64_t>());
    for (std::uint8_t dim = 0; dim < 4; ++dim) {
      for (std::uint64_t i = 0; i < counts[dim]; ++i) {
        const auto tag = need(tokens.integer<std::uint32_t>());
        skip_tokens(dim == 0 ? 3 : 6);
        const auto n_phys = need(tokens.integer<std::uint64_t>());
        std::vector<std::uint32_t> phys;
        for (std::uint64_t k = 0; k < n_phys; ++k) phys.push_back(need(tokens.signed_tag()));
        out.entities.insert_or_assign(Key{dim, tag}, std::move(phys));
        if (dim > 0) {
          const auto n_bounds = need(tokens.integer<std::uint64_t>());
          skip_tokens(n_bounds);
        }
      }
    }
    need(tokens.skip_to("$EndEntities"));
  }

  void nodes() {
    if (!layout_4()) {
      const auto count = need(tokens.integer<std::uint64_t>());
      for (std::uint64_t i = 0; i < count; ++i) {
        Node node;
        node.tag = need(tokens.integer<std::uint64_t>());
        for (double& c : node.position) c = need(tokens.real());
        out.nodes.push_back(node);
      }
      need(tokens.skip_to("$EndNodes"));
      return;
    }
    const auto blocks = need(tokens.integer<std::uint64_t>());
    need(tokens.integer<std::uint64_t>());  // the node count, not needed
    skip_tokens(2);                         // the smallest and largest tag
    for (std::uint64_t b = 0; b < blocks; ++b) {
      const auto dim = need(tokens.integer<std::uint8_t>());
      const auto entity = need(tokens.integer<std::uint32_t>());
      const auto parametric = need(tokens.integer<std::uint32_t>());
      const auto count = need(tokens.integer<std::uint64_t>());
      // All tags of the block come first, then the coordinates in the same order.
      const std::size_t first = out.nodes.size();
      for (std::uint64_t i = 0; i < count; ++i) {
        const auto tag = need(tokens.integer<std::uint64_t>());
        out.nodes.push_back(Node{tag, {}, dim, entity});
      }
      const std::uint64_t extra = parametric != 0 ? dim : 0;
      for (std::size_t i = first; i < out.nodes.size(); ++i) {
        for (double& c : out.nodes[i].position) c = need(tokens.real());
        skip_tokens(extra);
      }
    }
    need(tokens.skip_to("$EndNodes"));
  }

  static std::string type_error(std::uint32_t type) {
    return format("element type {} is not read (points, lines, triangles, tets)", type);
  }

  static std::uint8_t dim_of_type(std::uint32_t type) {
    switch (type) {
      case kPoint: return 0;
      case kLine: return 1;
      case kTriangle: return 2;
      default: return 3;
    }
  }

  void node_tags(Element& e) {
    const std::size_t n = nodes_of_type(e.type);
    for (std::size_t k = 0; k < n; ++k) e.node_tags[k] = need(tokens.integer<std::uint64_t>());
  }

  void elements() {
    if (!layout_4()) {
      const auto count = need(tokens.integer<std::uint64_t>());
      for (std::uint64_t i = 0; i < count; ++i) {
        need(tokens.next());  // the element number
        const auto type = need(tokens.integer<std::uint32_t>());
        const auto n_tags = need(tokens.integer<std::uint64_t>());
        // Tag 1 is the physical group, tag 2 the elementary entity; further tags are read
        // and dropped.
        std::array<std::uint32_t, 2> tags{};
        for (std::uint64_t k = 0; k < n_tags; ++k) {
          const auto t = need(tokens.integer<std::uint32_t>());
          if (k < 2) tags[k] = t;
        }
        if (nodes_of_type(type) == 0) fail(type_error(type));
        Element e;
        e.type = type;
        e.dim = dim_of_type(type);
        e.entity = n_tags >= 2 ? tags[1] : 0;
        node_tags(e);
        if (n_tags >= 1) {
          // Each distinct physical tag once, in order of first appearance; the set keeps an
          // entity with many physical tags from being searched once per element.
          std::vector<std::uint32_t>& list = entities_22[Key{e.dim, e.entity}];
          const std::uint32_t p = tags[0];
          if (p != 0 && (list.empty() || list.back() != p) && seen_22.insert({e.dim, e.entity, p}).second) {
            list.push_back(p);
          }
        }
        out.elements.push_back(e);
      }
      need(tokens.skip_to("$EndElements"));
      return;
    }
    const auto blocks = need(tokens.integer<std::uint64_t>());
    skip_tokens(3);  // element count, smallest and largest tag
    for (std::uint64_t b = 0; b < blocks; ++b) {
      const auto dim = need(tokens.integer<std::uint8_t>());
      const auto entity = need(tokens.integer<std::uint32_t>());
      const auto type = need(tokens.integer<std::uint32_t>());
      if (nodes_of_type(type) == 0) fail(type_error(type));
      const auto count = need(tokens.integer<std::uint64_t>());
      for (std::uint64_t i = 0; i < count; ++i) {
        need(tokens.next());  // the element tag
        Element e;
        e.dim = dim;  // the block's, not the type's
        e.entity = entity;
        e.type = type;
        node_tags(e);
        out.elements.push_back(e);
      }
    }
    need(tokens.skip_to("$EndElements"));
  }
};

}  // namespace

std::expected<Parsed, std::string> parse(LineReader& reader) {
  Tokens tokens(reader);
  Parsed out;
  std::map<Key, std::vector<std::uint32_t>> entities_22;
  double version = 0;
  Reader r{tokens, out, entities_22, version, {}};
  try {
    while (need(tokens.line())) {
      const std::string_view head = trim_space(tokens.text());
      if (head == "$MeshFormat") {
        r.mesh_format();
      } else if (head == "$PhysicalNames") {
        r.physical_names();
      } else if (head == "$Entities") {
        r.entities();
      } else if (head == "$Nodes") {
        r.nodes();
      } else if (head == "$Elements") {
        r.elements();
      } else if (head.starts_with('$') && !(head.size() > 3 && head.starts_with("$End"))) {
        // Any other section is skipped to its own end marker; a stray end marker, a blank
        // line and a line outside sections are passed over.
        need(tokens.skip_to(format("$End{}", head.substr(1))));
      }
    }
  } catch (const Fail& f) {
    return std::unexpected(f.text);
  }
  if (version == 0) return std::unexpected(std::string("no $MeshFormat: not an MSH file"));
  if (version == 2.2) out.entities = std::move(entities_22);
  return out;
}

}  // namespace tolvex::front::msh
