// Mangled and truncated MSH files: every one gives a result or a message, never a crash, an
// exception or a hang; the results that come out are whole enough for their views.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "msh_files.hpp"
#include "read_all.hpp"
#include "temp_path.hpp"

namespace tolvex::front {
namespace {

using testing::read_msh;

const std::string kData = std::string(TOLVEX_TEST_DATA) + "/msh/";

// A small 4.1 file with every section the reader reads, two regions and named groups.
const std::string kSmall41 =
    "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n"
    "$PhysicalNames\n3\n2 5 \"wall\"\n3 1 \"left\"\n2 9 \"two words\"\n$EndPhysicalNames\n"
    "$Entities\n1 1 1 2\n1 0 0 0 0\n2 0 0 0 1 0 0 1 4 2 1 -1\n"
    "3 0 0 0 1 1 0 2 5 9 0\n1 0 0 0 1 1 1 1 1 0\n2 0 0 0 1 1 1 0 0\n$EndEntities\n"
    "$Nodes\n4 5 1 5\n0 1 0 1\n1\n0 0 0\n1 2 1 1\n2\n1 0 0 0.5\n2 3 0 1\n3\n0 1 0\n"
    "3 1 0 2\n4\n5\n0 0 1\n1 1 1\n$EndNodes\n"
    "$Elements\n4 5 1 5\n0 1 15 1\n1 1\n1 2 1 1\n2 1 2\n2 3 2 1\n3 1 2 3\n3 1 4 1\n4 1 2 3 4\n"
    "3 2 4 1\n5 2 3 4 5\n$EndElements\n"
    "$Comments\nanything\n$EndComments\n";

// Uses a result the way its callers do: the topology view, the sets and the report.
void use(const Mesh& m) {
  (void)m.view();
  (void)m.sets();
  (void)m.report();
}

// Reads the text; an exception of any kind is a failure, reported with the input. True
// when the read gave a result.
bool read_without_crash(const std::string& text, const std::string& what) {
  try {
    const auto r = read_msh(text);
    if (r) {
      use(*r);
      return true;
    }
    EXPECT_FALSE(r.error().empty()) << what;
  } catch (const std::exception& e) {
    const std::string path = tolvex::testing::temp_path("crash.msh");
    std::ofstream(path, std::ios::binary) << text;
    ADD_FAILURE() << what << ": " << e.what() << " (input kept in " << path << ")";
  }
  return false;
}

TEST(MshFuzz, EveryPrefixOfAFileGivesAResultOrAMessage) {
  ASSERT_TRUE(read_msh(kSmall41)) << read_msh(kSmall41).error();
  for (std::size_t n = 0; n <= kSmall41.size(); ++n) {
    read_without_crash(kSmall41.substr(0, n), "prefix " + std::to_string(n));
  }
}

// Random edits: bytes replaced by digits, signs, markers, white space or bytes that are no
// UTF-8; ranges dropped or repeated; the end cut; tokens replaced by extreme numbers or
// markers; lines moved.
std::string mangle(std::string text, std::mt19937_64& rng) {
  static const std::vector<std::string> kWords{"0",  "-1", "4294967295", "4294967296", "18446744073709551615",
                                               "nan", "inf", "1e308",     "-0",         "$EndNodes",
                                               "$Nodes", "\"", "15",      "4",          "3"};
  static const std::string kBytes = "0123456789-+.e $\n\r\t\"\xff\xc3";
  auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };
  const int edits = 1 + static_cast<int>(rng() % 3);
  for (int e = 0; e < edits && !text.empty(); ++e) {
    const std::size_t at = pick(text.size());
    // Mostly small edits, which leave the rest of the file readable; a cut end seldom.
    const std::size_t kind = pick(20);
    if (kind < 7) {
      text[at] = kBytes[pick(kBytes.size())];
    } else if (kind < 9) {
      text.erase(at, 1 + pick(64));
    } else if (kind < 11) {
      text.insert(at, text.substr(at, 1 + pick(64)));
    } else if (kind < 12) {
      text.resize(at);
    } else if (kind < 18) {
      // A whole token replaced by another word.
      std::size_t start = text.find_last_of(" \n", at);
      start = start == std::string::npos ? 0 : start + 1;
      std::size_t end = text.find_first_of(" \n", at);
      if (end == std::string::npos) end = text.size();
      text.replace(start, end - start, kWords[pick(kWords.size())]);
    } else {
      // A line moved elsewhere.
      const std::size_t a = text.rfind('\n', at);
      const std::size_t b = text.find('\n', at);
      if (a == std::string::npos || b == std::string::npos) continue;
      const std::string line = text.substr(a + 1, b - a);
      text.erase(a + 1, b - a);
      const std::size_t to = text.find('\n', pick(text.size()));
      if (to != std::string::npos) text.insert(to + 1, line);
    }
  }
  return text;
}

TEST(MshFuzz, MangledFilesGiveAResultOrAMessage) {
  const std::vector<std::pair<std::string, std::string>> seeds{
      {"small 4.1", kSmall41},
      {"gmsh 2.2", tolvex::testing::read_all(kData + "gmsh_two_boxes_v22.msh")},
      {"gmsh 4.1", tolvex::testing::read_all(kData + "gmsh_two_boxes_v41.msh")},
  };
  for (const auto& [name, text] : seeds) ASSERT_TRUE(read_msh(text)) << name;
  std::mt19937_64 rng(20240611);
  int results = 0;
  int messages = 0;
  for (int i = 0; i < 1000; ++i) {
    for (const auto& [name, text] : seeds) {
      (read_without_crash(mangle(text, rng), name + " #" + std::to_string(i)) ? results : messages) += 1;
    }
  }
  // Both ways out are taken often, so the edits reach the build as well as the parse.
  EXPECT_GT(results, 300);
  EXPECT_GT(messages, 300);
}

}  // namespace
}  // namespace tolvex::front
