#pragma once
// The run log: per-thread timed stages, statistics and levelled events, with one
// process-wide threshold from which events also print live on standard error.
// Every operation acts on the calling thread's log and never fails.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tolvex::exact::log {

enum class Level : std::uint8_t { Debug, Info, Warn, Error };

// Trimmed, ASCII-case-folded level words: "debug"/"trace", "info"/"true"/"1"/"on"/"yes",
// "warn"/"warning", "error"; anything else is none.
std::optional<Level> parse_level(std::string_view text);
// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);

struct Event {
  std::string stage;
  std::string message;
  double seconds = 0;  // since the thread's log was last cleared (0 if never)
  Level level = Level::Info;
};

struct Contents {
  std::vector<std::pair<std::string, double>> timings;  // one entry per name, first-seen order
  std::vector<std::pair<std::string, double>> stats;    // in recording order, never merged
  std::vector<Event> events;                            // in recording order
};

// Empties the lists, restarts the clock and re-reads TOLVEX_LOG (absent: the threshold
// stays; present: its level, or 0 = silent when it is no level word).
void clear();
// Moves the lists out, leaving them empty.
Contents take();
// Adds seconds to the timing of `name` and records the info event "{:.3}s".
void stage(std::string_view name, double seconds);
void stat(std::string_view name, double value);
void event(Level level, std::string_view stage, std::string message);
// Seconds since the last clear of this thread's log; 0 if it was never cleared.
double elapsed();

// The process-wide live threshold: 0 prints nothing, 1..4 print from debug..error up.
std::uint8_t threshold();
void set_threshold(std::uint8_t value);
// The threshold that a parsed level word stands for (none -> 0).
inline std::uint8_t threshold_of(std::optional<Level> level) {
  return level ? static_cast<std::uint8_t>(static_cast<int>(*level) + 1) : 0;
}

// A thread whose log is never cleared (a pool worker) keeps at most this many events and
// statistics, dropping the oldest, so that a long-lived process does not grow without end.
inline constexpr std::size_t kUnclearedCap = 4096;
// Entries this thread's log has dropped under that cap since it last was taken.
std::size_t dropped();

// While alive, keeps a copy of every event recorded on the thread that made it, for work
// whose result outlives the run that did it: a model assembled once and meshed many times
// keeps what its assembly reported, so that every run on it can report it again. Captures
// nest; each live one on the thread gets every event.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // The events kept so far, moved out.
  std::vector<Event> take() { return std::move(events_); }

 private:
  friend struct CaptureAccess;
  std::vector<Event> events_;
  Capture* outer_;
};

// How far a long stage has come. While one lives on a thread, Progress::report from that
// thread records an info event of its stage, "{done} of {total} {what}", once the stage
// has run for kProgressAfter seconds and then at most every kProgressEvery seconds, so
// that a user watching the log sees which stage runs and that it moves, and a short stage
// logs nothing. The innermost one takes the reports; without one they are dropped, so the
// loops that report need not know who called them.
inline constexpr double kProgressAfter = 2.0;
inline constexpr double kProgressEvery = 2.0;

class Progress {
 public:
  // after and every in seconds; the defaults are the ones above.
  explicit Progress(std::string stage, double after = kProgressAfter, double every = kProgressEvery);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  static void report(std::size_t done, std::size_t total, std::string_view what);

 private:
  std::string stage_;
  double after_ns_, every_ns_;
  std::int64_t start_ns_;
  std::int64_t last_ns_ = 0;  // of the last report, when there was one
  bool reported_ = false;
  Progress* outer_;
};

// Calls f(begin, end) for consecutive batches of [0, n), in order, and reports after each
// batch how many of the n items are done, until f returns false. One batch up to
// kProgressBatch items, else about sixteen: f runs a parallel loop over its batch, so a
// batch must keep every thread busy, and few enough batches keep the waits at their ends
// short.
inline constexpr std::size_t kProgressBatch = 4096;
template <class F>
void in_batches(std::size_t n, std::string_view what, F&& f) {
  const std::size_t sixteenth = (n + 15) / 16;
  const std::size_t batch = sixteenth > kProgressBatch ? sixteenth : kProgressBatch;
  for (std::size_t b = 0; b < n; b += batch) {
    const std::size_t e = n - b > batch ? b + batch : n;
    if (!f(b, e)) return;
    Progress::report(e, n, what);
  }
}

// Times a scope and records it as a stage when the scope ends.
class StageTimer {
 public:
  explicit StageTimer(std::string name);
  ~StageTimer();
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

 private:
  std::string name_;
  std::int64_t start_ns_;
};

// While alive, records the info event (stage, message()) every `period` seconds from a
// thread of its own, timed on the clock of the thread that made it, so that a stage that
// runs long shows on the live log that it is still at work and how far it got. It does
// nothing, and starts no thread, unless the live threshold prints info events when it is
// made. `message` runs on that thread while the stage goes on: it may read only what is
// safe to read then, such as atomics.
class Heartbeat {
 public:
  Heartbeat(std::string stage, std::function<std::string()> message, double period = 5.0);
  ~Heartbeat();
  Heartbeat(const Heartbeat&) = delete;
  Heartbeat& operator=(const Heartbeat&) = delete;

 private:
  struct Beat;
  std::unique_ptr<Beat> beat_;
  std::thread thread_;
};

}  // namespace tolvex::exact::log
