/*
 * Checks each Error kind's display text, including the system's text and number for an errno, and
 * that throw_internal raises an InternalError whose what() is its message.
 */
#include "platform/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace tolvex {
namespace {

TEST(Error, DisplayTextPerKind) {
  EXPECT_EQ(Error::invalid("maxh must be positive").display(), "maxh must be positive");
  EXPECT_EQ(Error::mesh("cannot mesh region 2").display(), "cannot mesh region 2");
  EXPECT_EQ(Error::io_errno(ENOENT).display(), "No such file or directory (os error 2)");
  EXPECT_EQ(Error::io("unexpected end of file").display(), "unexpected end of file");
  // The kind is checked separately, because the display text of an errno error names no kind.
  EXPECT_EQ(Error::io_errno(EACCES).kind(), Error::Kind::Io);
}

TEST(InternalError, CarriesItsFixedMessage) {
  std::string what;
  try {
    throw_internal("a positive tet has a nonzero cofactor");
  } catch (const InternalError& e) {
    what = e.what();
  }
  EXPECT_EQ(what, "a positive tet has a nonzero cofactor");
}

}  // namespace
}  // namespace tolvex
