/*
 * Keeps a log per thread in a thread_local ThreadLog, fed by stage, stat, event, Progress::report
 * and Heartbeat, and gated by one process-wide atomic threshold. record is the single path for
 * events: it prints a line on stderr when the threshold admits the level, appends the event,
 * copies it into every live Capture on the thread, then applies the cap. Capture and Progress form
 * per-thread stacks linked through outer_, so each must be destroyed on its own thread in reverse
 * order of creation. A Heartbeat's thread records into its own thread-local log, not into the log
 * of the thread that made it.
 */
#include "exact/log.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "platform/fmt.hpp"
#include "platform/text.hpp"

namespace tolvex::exact::log {
namespace {

using Clock = std::chrono::steady_clock;

// TOLVEX_LOG as the process starts, so that work before the first meshing call (the
// assembly behind Geometry.topology) prints live too.
std::uint8_t threshold_from_environment() {
  const char* value = std::getenv("TOLVEX_LOG");
  // TOLVEX_LOG="warn" parses to Warn, index 2, so the threshold is 3 and only warn and error
  // print; an unset variable or an unknown word gives 0, silent.
  return value ? threshold_of(parse_level(value)) : 0;
}

std::atomic<std::uint8_t> g_threshold{threshold_from_environment()};

struct ThreadLog {
  std::vector<std::pair<std::string, double>> timings;
  std::deque<std::pair<std::string, double>> stats;
  std::deque<Event> events;
  std::optional<Clock::time_point> start;
  std::size_t dropped = 0;

  // Only logs that are never cleared are capped: a meshing run clears its own thread's
  // log and must hand every record to its result.
  template <class Q>
  void bound(Q& q) {
    // Only clear sets start, so an empty start marks a never-cleared thread. Each push past 4096
    // pops one oldest entry, holding the size at 4096 and counting the loss in dropped.
    if (!start && q.size() > kUnclearedCap) {
      q.pop_front();
      ++dropped;
    }
  }
};

ThreadLog& local() {
  thread_local ThreadLog log;
  return log;
}

// Whole seconds and the nanosecond remainder are converted separately so a long run keeps
// nanosecond detail in the double; a never-cleared log or a negative duration gives 0.
double seconds_since_start(const ThreadLog& log) {
  if (!log.start) return 0;
  auto d = Clock::now() - *log.start;
  if (d.count() < 0) return 0;
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d - s);
  return static_cast<double>(s.count()) + static_cast<double>(ns.count()) / 1e9;
}

// Innermost live Capture on this thread; following outer_ reaches the enclosing ones.
thread_local Capture* g_capture = nullptr;

}  // namespace

struct CaptureAccess {
  static void keep(const Event& e) {
    // Walks from the innermost Capture outward, so every nested live Capture gets its own copy.
    for (Capture* c = g_capture; c != nullptr; c = c->outer_) c->events_.push_back(e);
  }
};

namespace {

void record(ThreadLog& log, Level level, std::string_view stage, std::string message) {
  const double secs = seconds_since_start(log);
  const std::uint8_t t = g_threshold.load(std::memory_order_relaxed);
  // Level index must be at least t - 1: with t = 2, Info (1), Warn and Error print but Debug (0)
  // does not. Values above 4 print nothing.
  if (t >= 1 && t <= 4 && static_cast<int>(level) >= t - 1) {
    std::string line = tolvex::format("[{:8.3}s {:>5} {}] {}\n", secs, level_name(level), stage, message);
    // One write call per line, under stderr's lock, so lines of threads never interleave.
    std::FILE* err = stderr;
    flockfile(err);
    std::fwrite(line.data(), 1, line.size(), err);
    std::fflush(err);
    funlockfile(err);
  }
  log.events.push_back(Event{std::string(stage), std::move(message), secs, level});
  if (g_capture != nullptr) CaptureAccess::keep(log.events.back());
  // The cap runs after the Capture copy, so a capture keeps an event even when the capped log
  // drops it.
  log.bound(log.events);
}

}  // namespace

std::optional<Level> parse_level(std::string_view text) {
  // Text that is not well-formed UTF-8 reads with replacement characters, and no level
  // word holds one: an overlong or otherwise malformed byte is never taken for white space.
  if (!valid_utf8(text)) return std::nullopt;
  const std::string_view word = trim_space(text);
  const auto is = [&](std::string_view w) { return equals_nocase(word, w); };
  if (is("debug") || is("trace")) return Level::Debug;
  if (is("info") || is("true") || is("1") || is("on") || is("yes")) return Level::Info;
  if (is("warn") || is("warning")) return Level::Warn;
  if (is("error")) return Level::Error;
  return std::nullopt;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "ERROR";
}

void clear() {
  ThreadLog& log = local();
  log.timings.clear();
  log.stats.clear();
  log.events.clear();
  log.dropped = 0;
  log.start = Clock::now();
  if (const char* value = std::getenv("TOLVEX_LOG")) {
    // Invalid UTF-8 decodes to replacement characters, which are no level word.
    set_threshold(threshold_of(parse_level(value)));
  }
}

// start is left alone, so event times keep counting from the last clear. The lists are cleared
// explicitly because the deques are only moved from element by element and stay full.
Contents take() {
  ThreadLog& log = local();
  Contents c;
  c.timings = std::move(log.timings);
  c.stats.assign(std::make_move_iterator(log.stats.begin()), std::make_move_iterator(log.stats.end()));
  c.events.assign(std::make_move_iterator(log.events.begin()), std::make_move_iterator(log.events.end()));
  log.timings.clear();
  log.stats.clear();
  log.events.clear();
  log.dropped = 0;
  return c;
}

void stage(std::string_view name, double seconds) {
  ThreadLog& log = local();
  bool found = false;
  // A linear search by name: stage("x", 0.5) twice leaves one entry of 1.0 at its first-seen
  // position.
  for (auto& [n, s] : log.timings) {
    if (n == name) {
      s += seconds;
      found = true;
      break;
    }
  }
  if (!found) log.timings.emplace_back(std::string(name), seconds);
  record(log, Level::Info, name, tolvex::format("{:.3}s", seconds));
}

void stat(std::string_view name, double value) {
  ThreadLog& log = local();
  log.stats.emplace_back(std::string(name), value);
  log.bound(log.stats);
}

void event(Level level, std::string_view stage, std::string message) {
  record(local(), level, stage, std::move(message));
}

double elapsed() { return seconds_since_start(local()); }

std::uint8_t threshold() { return g_threshold.load(std::memory_order_relaxed); }
void set_threshold(std::uint8_t value) { g_threshold.store(value, std::memory_order_relaxed); }

std::size_t dropped() { return local().dropped; }

namespace {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

thread_local Progress* g_progress = nullptr;

}  // namespace

Progress::Progress(std::string stage, double after, double every)
    : stage_(std::move(stage)), after_ns_(after * 1e9), every_ns_(every * 1e9), start_ns_(now_ns()), outer_(g_progress) {
  g_progress = this;
}

Progress::~Progress() { g_progress = outer_; }

void Progress::report(std::size_t done, std::size_t total, std::string_view what) {
  Progress* p = g_progress;
  if (!p) return;
  const std::int64_t now = now_ns();
  // With after = 2 and every = 2, a report at 1 s is dropped, one at 2.1 s is recorded, one at 3 s
  // is dropped and one at 4.2 s is recorded.
  if (static_cast<double>(now - p->start_ns_) < p->after_ns_) return;
  if (p->reported_ && static_cast<double>(now - p->last_ns_) < p->every_ns_) return;
  p->reported_ = true;
  p->last_ns_ = now;
  record(local(), Level::Info, p->stage_, tolvex::format("{} of {} {}", done, total, what));
}

Capture::Capture() : outer_(g_capture) { g_capture = this; }

Capture::~Capture() { g_capture = outer_; }

StageTimer::StageTimer(std::string name) : name_(std::move(name)), start_ns_(now_ns()) {}

// Goes through stage, so repeated timers of one name add up in one timing entry.
StageTimer::~StageTimer() { stage(name_, static_cast<double>(now_ns() - start_ns_) / 1e9); }

struct Heartbeat::Beat {
  std::string stage;
  std::function<std::string()> message;
  std::chrono::duration<double> period;
  std::optional<Clock::time_point> start;
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
};

Heartbeat::Heartbeat(std::string stage, std::function<std::string()> message, double period) {
  const std::uint8_t t = threshold();
  // Only thresholds 1 and 2 print info events; otherwise beat_ stays null and the destructor
  // returns at once.
  if (!(t >= 1 && t <= 2)) return;
  beat_ = std::make_unique<Beat>();
  beat_->stage = std::move(stage);
  beat_->message = std::move(message);
  beat_->period = std::chrono::duration<double>(std::fmax(period, 0.0));
  // Copies the maker's start so the beat's event times match the maker's clock; if the maker never
  // cleared its log, they read 0.
  beat_->start = local().start;
  thread_ = std::thread([beat = beat_.get()] {
    ThreadLog& log = local();
    log.start = beat->start;
    std::unique_lock lock(beat->mutex);
    // wait_for returns false on a timeout while done is still false, which triggers a beat. The
    // mutex is held while message and record run, so the destructor waits for a beat in progress.
    while (!beat->wake.wait_for(lock, beat->period, [beat] { return beat->done; })) {
      record(log, Level::Info, beat->stage, beat->message());
    }
  });
}

Heartbeat::~Heartbeat() {
  if (!beat_) return;
  {
    const std::lock_guard lock(beat_->mutex);
    // done is set under the mutex so the waiting thread cannot miss it between its predicate check
    // and going to sleep. The join then ends the thread before beat_ is freed.
    beat_->done = true;
  }
  beat_->wake.notify_one();
  thread_.join();
}

}  // namespace tolvex::exact::log
