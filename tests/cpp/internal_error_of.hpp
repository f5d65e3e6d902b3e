#pragma once
// The fixed message of the InternalError that a call throws, or "no error" when it returns.

#include <string>
#include <utility>

#include "platform/error.hpp"

namespace tolvex::testing {

template <class F>
std::string internal_error_of(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const InternalError& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace tolvex::testing
