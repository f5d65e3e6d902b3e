#pragma once
// The borrow state of one Python object of the module's classes. A method that changes
// the object takes it exclusively, a method that reads it takes it shared; a conflicting
// use fails at once instead of waiting, since the holder may be waiting on the
// interpreter lock that the caller holds. The two texts say what the caller wanted: a
// shared use that meets an exclusive one is "Already mutably borrowed"; an exclusive use
// that meets any other use, shared or exclusive, is "Already borrowed".

#include <atomic>
#include <stdexcept>

namespace tolvex::python {

// Raised to Python as RuntimeError with its message.
class BorrowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class BorrowFlag {
 public:
  class Shared {
   public:
    explicit Shared(BorrowFlag& flag) : flag_(&flag) {
      int s = flag.state_.load(std::memory_order_relaxed);
      do {
        if (s < 0) throw BorrowError("Already mutably borrowed");
      } while (!flag.state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed));
    }
    ~Shared() { flag_->state_.fetch_sub(1, std::memory_order_release); }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

   private:
    BorrowFlag* flag_;
  };

  class Exclusive {
   public:
    explicit Exclusive(BorrowFlag& flag) : flag_(&flag) {
      int expected = 0;
      if (!flag.state_.compare_exchange_strong(expected, -1, std::memory_order_acquire, std::memory_order_relaxed)) {
        throw BorrowError("Already borrowed");
      }
    }
    ~Exclusive() { flag_->state_.store(0, std::memory_order_release); }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

   private:
    BorrowFlag* flag_;
  };

 private:
  std::atomic<int> state_{0};  // readers in use, or -1 while taken exclusively
};

}  // namespace tolvex::python
