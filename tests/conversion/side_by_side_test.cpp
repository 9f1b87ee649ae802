// The side-by-side conversions' own rules: which names keep two files one
// after the other, and that tasks that share one never overlap.
#include "conversion/side_by_side.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using conversion::Direction;

// Two files whose conversions may meet at a name share a key; others need not.
TEST(SideBySideKeys, FilesThatMayMeetAtANameShareAKey) {
  struct Case {
    const char* a;
    const char* b;
    Direction direction;
    bool shared;
  } cases[] = {
      {"A.BMP", "A.BMp", Direction::compress, true},       // both compress to A.BMZ
      {"A.BMP", "a.bmp", Direction::compress, true},       // one file where case is ignored
      {"PICS/A.BMP", "A.BMP", Direction::compress, true},  // maybe one folder
      {"./A.BMP", "A.BMP", Direction::compress, true},
      {"README", "readme", Direction::compress, true},
      {"A.BMPX", "A.BMP", Direction::compress, true},  // both compress to A.BMZ
      {"A.BMP", "B.BMP", Direction::compress, false},
      {"A.BMZ", "A.BMz", Direction::restore, true},  // both may restore to A.BMP
      {"AZ", "AB.Z", Direction::restore, true},      // AZ saving B, and AB.Z, restore to AB
      {"XZ.Z", "XZ", Direction::restore, true},      // XZ.Z restores to the input XZ
      {"XZZ", "XZ", Direction::restore, true},       // so does XZZ without a saved character
      {"A.BMZ", "B.BMZ", Direction::restore, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    const std::vector<std::string> a = conversion::name_keys(c.a, c.direction),
                                   b = conversion::name_keys(c.b, c.direction);
    bool shared = false;
    for (const std::string& k : a) shared |= std::find(b.begin(), b.end(), k) != b.end();
    EXPECT_EQ(shared, c.shared);
  }
}

// Tasks that share a key run one after the other in the order they were
// added; the others run beside them; a failure is counted once.
TEST(SideBySideTasks, TasksThatShareAKeyNeverOverlap) {
  using Clock = std::chrono::steady_clock;
  struct Span {
    Clock::time_point start, end;
  };
  constexpr int kTasks = 12;
  std::vector<Span> spans(kTasks);
  std::atomic<int> running{0}, most{0};
  const char* names[] = {"S.BMP", "s.bmp", "S.BMp"};
  {
    conversion::SideBySide side(4);
    for (int i = 0; i < kTasks; ++i) {
      const std::string name = i % 3 == 0 ? names[i / 3 % 3] : "F" + std::to_string(i) + ".BMP";
      side.add(name, Direction::compress, [&, i] {
        spans[static_cast<std::size_t>(i)].start = Clock::now();
        const int now = ++running;
        for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
        }
        // The first ones longest, so that later ones would pass them.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * (kTasks - i)));
        --running;
        spans[static_cast<std::size_t>(i)].end = Clock::now();
        return i == 5 ? 1 : 0;
      });
    }
    EXPECT_EQ(side.finish(), 1);
    EXPECT_EQ(side.finish(), 0);
  }
  for (int i = 0; i + 3 < kTasks; i += 3)
    EXPECT_LE(spans[static_cast<std::size_t>(i)].end, spans[static_cast<std::size_t>(i + 3)].start)
        << "task " << i + 3 << " began before task " << i << " had ended";
  EXPECT_GT(most.load(), 1) << "no two tasks ran at once";
  EXPECT_LE(most.load(), 4);
}

// With one job each task runs when it is added, on the calling thread.
TEST(SideBySideTasks, OneJobRunsEachTaskAtOnce) {
  conversion::SideBySide side(1);
  const std::thread::id here = std::this_thread::get_id();
  int ran = 0;
  side.add("A.BMP", Direction::compress, [&] {
    EXPECT_EQ(std::this_thread::get_id(), here);
    ++ran;
    return 1;
  });
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(side.finish(), 1);
}

}  // namespace
