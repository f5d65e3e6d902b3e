#include "exact/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvex::exact::log {
namespace {

// Restores the live threshold and TOLVEX_LOG around each test.
class RunLog : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TOLVEX_LOG");
    set_threshold(0);
    clear();
  }
  void TearDown() override {
    unsetenv("TOLVEX_LOG");
    set_threshold(0);
    take();
  }
};

TEST_F(RunLog, StagesAccumulateByNameAndRecordInfoEvents) {
  stage("x", 0.5);
  stage("y", 0.25);
  stage("x", 0.5);
  auto c = take();
  ASSERT_EQ(c.timings.size(), 2u);
  EXPECT_EQ(c.timings[0].first, "x");
  EXPECT_EQ(c.timings[0].second, 1.0);
  EXPECT_EQ(c.timings[1].first, "y");
  ASSERT_EQ(c.events.size(), 3u);
  EXPECT_EQ(c.events[0].message, "0.500s");
  EXPECT_EQ(c.events[1].message, "0.250s");
  EXPECT_EQ(c.events[2].stage, "x");
  EXPECT_EQ(c.events[2].level, Level::Info);
}

TEST_F(RunLog, StatsAreNeverMergedAndTakeEmptiesTheLists) {
  stat("mesh.tets", 1);
  stat("mesh.tets", 2);
  auto c = take();
  ASSERT_EQ(c.stats.size(), 2u);
  EXPECT_EQ(c.stats[1].second, 2);
  auto again = take();
  EXPECT_TRUE(again.timings.empty() && again.stats.empty() && again.events.empty());
  clear();
  auto fresh = take();
  EXPECT_TRUE(fresh.timings.empty() && fresh.stats.empty() && fresh.events.empty());
}

TEST_F(RunLog, NeverClearedThreadHasZeroSecondsAndBoundedLists) {
  double secs = -1;
  std::size_t kept = 0, dropped_count = 0;
  std::thread worker([&] {
    secs = elapsed();
    for (std::size_t i = 0; i < kUnclearedCap + 10; ++i) event(Level::Debug, "w", "e");
    auto c = take();
    kept = c.events.size();
    EXPECT_EQ(c.events.front().seconds, 0.0);
    for (std::size_t i = 0; i < kUnclearedCap + 3; ++i) event(Level::Debug, "w", "e");
    dropped_count = dropped();
  });
  worker.join();
  EXPECT_EQ(secs, 0.0);
  EXPECT_EQ(kept, kUnclearedCap);
  EXPECT_EQ(dropped_count, 3u);
}

TEST_F(RunLog, ClearedThreadKeepsEveryEvent) {
  for (std::size_t i = 0; i < kUnclearedCap + 10; ++i) event(Level::Debug, "s", "e");
  EXPECT_EQ(take().events.size(), kUnclearedCap + 10);
}

TEST_F(RunLog, CapturesKeepTheEventsOfTheirThreadWhileAliveAndNestedOnesShareThem) {
  auto messages = [](const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const Event& e : events) out.push_back(e.stage + ":" + e.message);
    return out;
  };
  event(Level::Warn, "before", "a");
  std::vector<Event> outer_events, inner_events;
  {
    Capture outer;
    event(Level::Warn, "outer", "b");
    {
      Capture inner;
      stage("inner", 0.25);
      // A worker's events stay in its own log.
      std::thread([] { event(Level::Warn, "worker", "c"); }).join();
      inner_events = inner.take();
    }
    event(Level::Debug, "outer", "d");
    outer_events = outer.take();
  }
  event(Level::Warn, "after", "e");
  EXPECT_EQ(messages(outer_events), (std::vector<std::string>{"outer:b", "inner:0.250s", "outer:d"}));
  EXPECT_EQ(messages(inner_events), (std::vector<std::string>{"inner:0.250s"}));
  EXPECT_EQ(outer_events[0].level, Level::Warn);
  // The log itself keeps everything, captured or not.
  EXPECT_EQ(take().events.size(), 5u);
}

TEST(LevelParse, WordsAndWhiteSpace) {
  struct Case {
    const char* text;
    std::optional<Level> level;
  };
  for (const Case& c : {Case{"debug", Level::Debug}, Case{"TRACE", Level::Debug}, Case{"ON", Level::Info},
                        Case{"Yes", Level::Info}, Case{"TRUE", Level::Info}, Case{"1", Level::Info},
                        Case{" Warning ", Level::Warn}, Case{"\t\nwarn\r", Level::Warn}, Case{"error", Level::Error},
                        Case{"\xC2\xA0info\xE3\x80\x80", Level::Info}, Case{"0", std::nullopt},
                        Case{"off", std::nullopt}, Case{"inf", std::nullopt}, Case{"", std::nullopt},
                        Case{"   ", std::nullopt}, Case{"d\xC3\xA9" "bug", std::nullopt}, Case{"\xFF" "info", std::nullopt},
                        Case{"verbose", std::nullopt},
                        // Malformed sequences are no white space: an overlong no-break space
                        // (C0 A0, E0 82 A0), a surrogate, a truncated no-break space.
                        Case{"\xC0\xA0info", std::nullopt}, Case{"info\xE0\x82\xA0", std::nullopt},
                        Case{"\xED\xA0\x80info", std::nullopt}, Case{"info\xC2", std::nullopt},
                        Case{"info\xC2\x85", Level::Info}}) {
    EXPECT_EQ(parse_level(c.text), c.level) << '"' << c.text << '"';
  }
}

TEST_F(RunLog, EnvironmentSetsTheThresholdAtClear) {
  set_threshold(2);
  clear();  // unset: keeps what was stored
  EXPECT_EQ(threshold(), 2);
  setenv("TOLVEX_LOG", " Warning ", 1);
  clear();
  EXPECT_EQ(threshold(), 3);
  setenv("TOLVEX_LOG", "nonsense", 1);
  clear();
  EXPECT_EQ(threshold(), 0);
  setenv("TOLVEX_LOG", "", 1);
  set_threshold(4);
  clear();
  EXPECT_EQ(threshold(), 0);
}

TEST_F(RunLog, LiveLinesFollowTheThreshold) {
  set_threshold(3);  // warn and up
  ::testing::internal::CaptureStderr();
  event(Level::Debug, "a", "hidden");
  event(Level::Info, "a", "hidden");
  event(Level::Warn, "assemble", "triangles meet improperly");
  stage("assemble.total", 1.0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("hidden"), std::string::npos);
  EXPECT_EQ(err.find("assemble.total"), std::string::npos);
  EXPECT_NE(err.find(" WARN assemble] triangles meet improperly\n"), std::string::npos);
  EXPECT_EQ(take().events.size(), 4u);  // recorded whether printed or not

  set_threshold(2);
  ::testing::internal::CaptureStderr();
  stage("assemble.total", 1.2345);
  err = ::testing::internal::GetCapturedStderr();
  // "[{:8.3}s {:>5} {}] {}": seconds in eight columns, the level right-aligned in five.
  ASSERT_EQ(err.size(), std::string("[   0.000s  INFO assemble.total] 1.234s\n").size()) << err;
  EXPECT_EQ(err.front(), '[');
  EXPECT_EQ(err.substr(9), "s  INFO assemble.total] 1.234s\n");
}

// A heartbeat prints its stage's progress live while the stage runs and stops when it
// ends; below the info threshold it starts no thread and says nothing.
TEST_F(RunLog, HeartbeatPrintsProgressOnlyWhileAliveAndOnlyAtInfo) {
  for (const std::uint8_t level : {0, 1, 2, 3}) {
    set_threshold(level);
    std::atomic<int> calls{0};
    ::testing::internal::CaptureStderr();
    {
      const Heartbeat beat("surface.faces", [&] { return "3 of 7 done, call " + std::to_string(++calls); }, 0.01);
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    const int after = calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls.load(), after) << "level " << int(level);
    if (level == 1 || level == 2) {
      EXPECT_GE(after, 1) << "level " << int(level);
      EXPECT_NE(err.find(" INFO surface.faces] 3 of 7 done, call 1\n"), std::string::npos) << err;
    } else {
      EXPECT_EQ(after, 0) << "level " << int(level);
      EXPECT_EQ(err, "");
    }
  }
  // The beats are the heartbeat thread's own: the stage's log holds none of them.
  EXPECT_TRUE(take().events.empty());
}

// A long stage reports how far it has come from loops that do not know it: the innermost
// Progress on the thread takes the reports; none is kept before its delay, and a short
// stage (or a loop with no Progress around it) logs nothing.
TEST_F(RunLog, ProgressReportsGoToTheInnermostStageAfterItsDelay) {
  Progress::report(1, 2, "items");  // no stage around it
  {
    Progress slow("stage.slow", 3600.0, 0.0);
    Progress::report(1, 2, "items");  // before the delay
    {
      Progress now("stage.inner", 0.0, 0.0);
      Progress::report(1, 4, "facets triangulated");
      Progress::report(2, 4, "facets triangulated");
    }
    Progress::report(2, 2, "items");  // the outer one again, still early
  }
  {
    Progress sparse("stage.sparse", 0.0, 3600.0);
    Progress::report(1, 3, "pieces");
    Progress::report(2, 3, "pieces");  // within the interval after the first report
  }
  Progress::report(2, 2, "items");
  const auto events = take().events;
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].stage, "stage.inner");
  EXPECT_EQ(events[0].message, "1 of 4 facets triangulated");
  EXPECT_EQ(events[0].level, Level::Info);
  EXPECT_EQ(events[1].message, "2 of 4 facets triangulated");
  EXPECT_EQ(events[2].stage, "stage.sparse");
  EXPECT_EQ(events[2].message, "1 of 3 pieces");
}

// The batches cover the items once, in order: one batch up to kProgressBatch items, else
// sixteen at most; a report follows each, and a batch that fails ends the loop there.
TEST_F(RunLog, BatchesCoverTheItemsInOrderAndStopWhenAsked) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{5}, kProgressBatch, 16 * kProgressBatch + 1,
                              std::size_t{1000003}}) {
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    Progress p("stage", 0.0, 0.0);
    in_batches(n, "items", [&](std::size_t b, std::size_t e) {
      seen.emplace_back(b, e);
      return true;
    });
    std::size_t next = 0;
    for (const auto& [b, e] : seen) {
      EXPECT_EQ(b, next);
      EXPECT_LT(b, e);
      next = e;
    }
    EXPECT_EQ(next, n);
    EXPECT_LE(seen.size(), 16u);
    EXPECT_EQ(seen.size() > 1, n > kProgressBatch) << n;
    const auto events = take().events;
    ASSERT_EQ(events.size(), seen.size());
    if (!events.empty()) EXPECT_EQ(events.back().message, std::to_string(n) + " of " + std::to_string(n) + " items");
  }
  std::size_t calls = 0;
  in_batches(20 * kProgressBatch, "items", [&](std::size_t, std::size_t) { return ++calls < 2; });
  EXPECT_EQ(calls, 2u);
}

}  // namespace
}  // namespace tolvex::exact::log
