#pragma once
// How much memory this process can still use, so that a request whose estimate exceeds it
// can be refused before it runs instead of failing half-way.

#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace tolvex {

// The bytes this process may still take: the machine's physical memory, bounded by a
// memory limit of its control group and by its address-space limit less the address space
// it already holds (the limit that prlimit and ulimit -v set). +inf when none is known.
double usable_memory();

// A count or an amount for a message, in two significant digits: "950", "130 million",
// "2.3 billion", then "2.3e29"; "512 MB", "14 GB" (decimal units).
std::string count_text(double n);
std::string bytes_text(double bytes);

// Memory that ran out inside a request, with a text that says in which stage and what to
// change, so that the user is not left with a bare out-of-memory error. Copies share the
// text, so that copying the exception never allocates.
class OutOfMemory : public std::bad_alloc {
 public:
  explicit OutOfMemory(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  const char* what() const noexcept override { return text_->c_str(); }

 private:
  std::shared_ptr<const std::string> text_;
};

// Runs f(); memory that runs out inside it (a bare bad_alloc) becomes an OutOfMemory
// naming the stage, "memory ran out in <stage>"; one that already names its stage passes
// unchanged. Unwinding has freed what the stage held, so the text can be made.
template <class F>
decltype(auto) in_stage(std::string_view stage, F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const OutOfMemory&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw OutOfMemory("memory ran out in " + std::string(stage));
  }
}

}  // namespace tolvex
