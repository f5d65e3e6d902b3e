#pragma once
// A scratch file name of the running test: ctest runs every test in its own process, many at
// once, and several checkouts may share the temporary folder, so the name carries the process
// id and the test's own name.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace tolvex::testing {

inline std::string temp_path(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
  for (char& c : test) {
    if (c == '/') c = '_';
  }
  return ::testing::TempDir() + "tolvex_" + std::to_string(::getpid()) + "_" + test + "_" + name;
}

}  // namespace tolvex::testing
