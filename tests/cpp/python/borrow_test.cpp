#include "python/borrow.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tolvex::python {
namespace {

enum class Use { Shared, Exclusive };

// The text of the conflict a new use meets, or "" when it is granted (and released).
std::string conflict(BorrowFlag& flag, Use use) {
  try {
    if (use == Use::Shared) {
      BorrowFlag::Shared r(flag);
    } else {
      BorrowFlag::Exclusive w(flag);
    }
  } catch (const BorrowError& e) {
    return e.what();
  }
  return "";
}

struct Case {
  const char* name;
  int readers;     // shared uses in progress
  bool exclusive;  // an exclusive use in progress
  Use request;
  const char* expected;
};

class BorrowConflict : public testing::TestWithParam<Case> {};

// The text names what the caller wanted: an exclusive request against any use says
// "Already borrowed"; a shared request against an exclusive holder says "Already
// mutably borrowed".
TEST_P(BorrowConflict, TheTextNamesTheRequestAndNeverWaits) {
  const Case& c = GetParam();
  BorrowFlag flag;
  std::unique_ptr<BorrowFlag::Exclusive> writer;
  std::vector<std::unique_ptr<BorrowFlag::Shared>> readers;
  for (int i = 0; i < c.readers; ++i) readers.push_back(std::make_unique<BorrowFlag::Shared>(flag));
  if (c.exclusive) writer = std::make_unique<BorrowFlag::Exclusive>(flag);
  EXPECT_EQ(conflict(flag, c.request), c.expected);
  // A refused request leaves the holders' state as it was.
  EXPECT_EQ(conflict(flag, c.request), c.expected);
  writer.reset();
  readers.clear();
  EXPECT_EQ(conflict(flag, Use::Exclusive), "");
  EXPECT_EQ(conflict(flag, Use::Shared), "");
}

INSTANTIATE_TEST_SUITE_P(
    Borrow, BorrowConflict,
    testing::Values(Case{"SharedBesideNothing", 0, false, Use::Shared, ""},
                    Case{"ExclusiveBesideNothing", 0, false, Use::Exclusive, ""},
                    Case{"SharedBesideReaders", 2, false, Use::Shared, ""},
                    Case{"ExclusiveBesideOneReader", 1, false, Use::Exclusive, "Already borrowed"},
                    Case{"ExclusiveBesideReaders", 3, false, Use::Exclusive, "Already borrowed"},
                    Case{"ExclusiveBesideExclusive", 0, true, Use::Exclusive, "Already borrowed"},
                    Case{"SharedBesideExclusive", 0, true, Use::Shared, "Already mutably borrowed"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvex::python
