#include "python/borrow.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvex::python {
namespace {

std::string conflict(auto&& take) {
  try {
    take();
  } catch (const BorrowError& e) {
    return e.what();
  }
  return "";
}

TEST(BorrowFlag, ReadersShareAndWritersExcludeWithoutWaiting) {
  BorrowFlag flag;
  {
    BorrowFlag::Shared a(flag), b(flag);
    EXPECT_EQ(conflict([&] { BorrowFlag::Exclusive w(flag); }), "Already borrowed");
  }
  {
    BorrowFlag::Exclusive w(flag);
    EXPECT_EQ(conflict([&] { BorrowFlag::Shared r(flag); }), "Already mutably borrowed");
    EXPECT_EQ(conflict([&] { BorrowFlag::Exclusive w2(flag); }), "Already mutably borrowed");
  }
  // Released borrows leave the object free for either use.
  EXPECT_EQ(conflict([&] { BorrowFlag::Exclusive w(flag); }), "");
  EXPECT_EQ(conflict([&] { BorrowFlag::Shared r(flag); }), "");
}

}  // namespace
}  // namespace tolvex::python
