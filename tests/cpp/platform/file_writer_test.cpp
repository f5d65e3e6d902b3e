#include "platform/file_writer.hpp"

#include <gtest/gtest.h>

#include "read_all.hpp"
#include "temp_path.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

namespace tolvex {
namespace {

using tolvex::testing::read_all;

using tolvex::testing::temp_path;

TEST(FileWriter, PiecesOfEverySizeArriveInOrderAndTruncateTheOldFile) {
  const std::string path = temp_path("order");
  std::ofstream(path) << std::string(50000, 'x');
  std::string want;
  {
    auto w = FileWriter::create(path);
    ASSERT_TRUE(w.has_value());
    // Small pieces, one that overflows the buffer, one larger than it, then small again.
    for (std::size_t size : {1u, 100u, 8000u, 300u, 20000u, 8192u, 7u, 8191u, 2u}) {
      const std::string piece(size, static_cast<char>('a' + want.size() % 26));
      want += piece;
      ASSERT_TRUE(w->write(piece));
    }
    ASSERT_TRUE(w->finish().has_value());
  }
  EXPECT_EQ(read_all(path), want);
}

TEST(FileWriter, FailuresComeBackWithTheSystemsText) {
  const auto missing = FileWriter::create(temp_path("no_such_dir/file.txt"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().os_error(), ENOENT);
  EXPECT_EQ(missing.error().kind(), Error::Kind::Io);

  // /dev/full accepts the open and fails every write with ENOSPC; the first failure
  // sticks and later writes do nothing.
  auto full = FileWriter::create("/dev/full");
  ASSERT_TRUE(full.has_value());
  EXPECT_TRUE(full->write("buffered"));
  EXPECT_FALSE(full->write(std::string(10000, 'z')));
  EXPECT_FALSE(full->ok());
  EXPECT_EQ(full->error().display(), "No space left on device (os error 28)");
  EXPECT_FALSE(full->write("more"));
  const auto done = full->finish();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().os_error(), ENOSPC);
}

}  // namespace
}  // namespace tolvex
