#pragma once

// Helpers shared by the STEP tests: fixture files, decoding inline text, and the
// consistency check of a decoded closed shell.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "step/entities.hpp"
#include "read_all.hpp"
#include "step/part21.hpp"

namespace tolvex::step::testing {

inline std::string read_fixture(const std::string& name) {
  const std::string path = std::string(TOLVEX_TEST_DATA) + "/step/" + name;
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << name;
  return tolvex::testing::read_all(path);
}

// A data section around the given instances.
inline std::string wrap(const std::string& body) { return "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n" + body + "\nENDSEC;\n"; }

inline Exchange exchange_of(const std::string& body) {
  auto ex = parse(wrap(body));
  EXPECT_TRUE(ex.has_value()) << (ex ? "" : ex.error().display());
  return ex ? std::move(*ex) : Exchange{};
}

// Parses and decodes a whole text, or gives the message the reader would show.
inline std::expected<Model, std::string> decode_text(const std::string& text) {
  auto ex = parse(text);
  if (!ex) return std::unexpected(ex.error().display());
  auto model = decode(*ex);
  if (!model) return std::unexpected(model.error().display());
  return std::move(*model);
}

inline double distance(const P3& a, const P3& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// A closed shell uses every edge exactly twice, once each way, and every loop
// closes: each oriented edge ends where the next one starts.
inline void expect_closed_solid(const Model& m, const Solid& s, const std::string& what) {
  std::map<Index, std::pair<int, int>> uses;  // edge -> (forward uses, backward uses)
  for (Index f : s.faces) {
    ASSERT_LT(f, m.faces.size()) << what;
    const Face& face = m.faces[f];
    ASSERT_LT(face.surface, m.surfaces.size()) << what;
    for (const Bound& b : face.bounds) {
      const auto* loop = std::get_if<Bound::EdgeLoop>(&b.kind);
      if (!loop) continue;
      ASSERT_FALSE(loop->edges.empty()) << what << " face #" << face.id;
      for (std::size_t i = 0; i < loop->edges.size(); ++i) {
        auto [e, forward] = loop->edges[i];
        ASSERT_LT(e, m.edges.size()) << what;
        auto& u = uses[e];
        (forward ? u.first : u.second) += 1;
        auto [next, next_forward] = loop->edges[(i + 1) % loop->edges.size()];
        const Edge& a = m.edges[e];
        const Edge& b = m.edges[next];
        const Index a_end = forward ? a.end : a.start;
        const Index b_start = next_forward ? b.start : b.end;
        EXPECT_LT(distance(m.points.at(a_end), m.points.at(b_start)), 1e-9)
            << what << " face #" << face.id << ": loop is open after edge " << e;
      }
    }
  }
  for (const auto& [e, u] : uses) {
    EXPECT_EQ(u, (std::pair{1, 1})) << what << ": edge " << e << " is not used once each way";
  }
}

}  // namespace tolvex::step::testing
