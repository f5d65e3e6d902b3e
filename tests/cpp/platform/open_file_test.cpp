#include "platform/open_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/file_writer.hpp"
#include "platform/line_reader.hpp"
#include "temp_path.hpp"

namespace tolvex {
namespace {

using tolvex::testing::temp_path;

// The error of opening `path` for writing or for reading lines ("opened" when it opened).
Error writing_error(const std::string& path) {
  const auto w = FileWriter::create(path);
  return w ? Error::io("opened") : w.error();
}
Error reading_error(const std::string& path) {
  const auto r = LineReader::open(path);
  return r ? Error::io("opened") : r.error();
}

// The writer and the reader open their files alike: a NUL byte in the name is refused
// before the system sees the name, and a missing folder comes back with the system's number.
TEST(OpenFile, WriterAndReaderRefuseANulInTheNameAndReportTheSystemsFailure) {
  const std::string with_nul = temp_path("a") + std::string(1, '\0') + "b";
  const std::string missing = temp_path("no_such_dir/file.txt");
  for (Error (*open)(const std::string&) : {writing_error, reading_error}) {
    const Error nul = open(with_nul);
    EXPECT_EQ(nul.kind(), Error::Kind::Io);
    EXPECT_EQ(nul.message(), "file name contained an unexpected NUL byte");
    EXPECT_EQ(nul.os_error(), std::nullopt);
    const Error absent = open(missing);
    EXPECT_EQ(absent.kind(), Error::Kind::Io);
    EXPECT_EQ(absent.os_error(), ENOENT);
  }
}

}  // namespace
}  // namespace tolvex
