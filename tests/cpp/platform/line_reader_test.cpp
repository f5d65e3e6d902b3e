/*
 * Checks LineReader on in-memory text and on files. all_lines reads until read_line reports no
 * more input and turns any error into an exception. Cases cover line-feed endings, a carriage
 * return dropped only before a line feed, lines straddling the read buffer, and the system's error
 * for missing, malformed or unreadable paths.
 */
#include "platform/line_reader.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "temp_path.hpp"

namespace tolvex {
namespace {

using tolvex::testing::temp_path;

std::vector<std::string> all_lines(LineReader& r) {
  std::vector<std::string> lines;
  std::string line;
  for (;;) {
    // read_line gives an error, false at the end of input, or true with the next line in line.
    auto more = r.read_line(line);
    if (!more) throw std::runtime_error(more.error().display());
    if (!*more) return lines;
    lines.push_back(line);
  }
}

struct LineCase {
  const char* text;
  std::vector<std::string> want;
};

TEST(LineReader, EndsLinesAtLineFeedsAndDropsACarriageReturnBeforeOne) {
  // An empty text gives no lines, and a final line without a line feed is still returned.
  const std::vector<LineCase> cases{
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n\r\n", {"a", "b", ""}},
      {"a\rb\n", {"a\rb"}},
      {"last\r", {"last\r"}},  // no line feed follows: the carriage return is text
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.text);
    LineReader r = LineReader::of_text(c.text);
    EXPECT_EQ(all_lines(r), c.want);
  }
}

TEST(LineReader, ReadsAFileInBuffersWithLinesAcrossTheirEdges) {
  const std::string path = temp_path("lines");
  std::vector<std::string> want;
  std::string text;
  // Lines of every length around the buffer's size, ending on and across its edges.
  for (std::size_t n : {0u, 1u, 8190u, 8191u, 8192u, 8193u, 3u, 20000u, 5u}) {
    // Each line has its own letter, and the first, third and later odd-numbered lines end in CRLF,
    // so both endings fall on and across the buffer's edges.
    want.push_back(std::string(n, static_cast<char>('a' + want.size())));
    text += want.back() + (want.size() % 2 ? "\r\n" : "\n");
  }
  std::ofstream(path, std::ios::binary) << text;
  auto r = LineReader::open(path);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(all_lines(*r), want);
  std::remove(path.c_str());
}

TEST(LineReader, GivesTheSystemsErrorForAFileItCannotOpenOrRead) {
  const auto missing = LineReader::open(temp_path("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), Error::Kind::Io);
  EXPECT_EQ(missing.error().os_error(), ENOENT);
  // A name with an embedded NUL is refused.
  EXPECT_FALSE(LineReader::open(std::string("a\0b", 3)).has_value());
  // A folder opens but does not read.
  auto folder = LineReader::open(::testing::TempDir());
  ASSERT_TRUE(folder.has_value());
  std::string line;
  const auto read = folder->read_line(line);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().os_error(), EISDIR);
}

}  // namespace
}  // namespace tolvex
