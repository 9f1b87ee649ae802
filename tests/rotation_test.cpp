// The run's own rules in process: the choice by the clock, and phase 1 over
// a folder of many bitmaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "rotation/run.h"
#include "support/scratch.h"

namespace {

TEST(Choice, SeedIsMinutesAndSecondsAndIndexIsItsRemainder) {
  struct Case {
    int minutes, seconds;
    std::size_t count, index;
  } cases[] = {
      {4, 5, 7, 6},                            // 15:04:05 with seven names: the seventh
      {34, 56, 7, 5},                          // 12:34:56: seed 3456, the sixth
      {0, 0, 7, 0},        {59, 59, 1, 0},     // one name is always chosen
      {59, 59, 100, 59},                       // with 100 names the index is the seconds
      {17, 42, 100, 42},   {4, 5, 1500, 405},  // more than 1000 names, same formula
      {59, 59, 5000, 959}, {59, 59, 7000, 5959},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.minutes << ":" << c.seconds << " over " << c.count);
    EXPECT_EQ(rotation::randnum_of(rotation::seed_of(c.minutes, c.seconds), c.count), c.index);
  }
}

// More than the run's lists of 1000 names ever held; the Windows suites run
// under Wine, where each conversion costs several times as much, with fewer.
#ifndef WALLROT_MANY_BITMAPS
#define WALLROT_MANY_BITMAPS 5000
#endif
constexpr int kManyBitmaps = WALLROT_MANY_BITMAPS;

TEST(BitmapCollection, MeetsEachOfThousandsOfBitmapsExactlyOnce) {
  testing_support::ScratchDir scratch(/*on_tmpfs=*/true);
  testing_support::ChangeDir cd(scratch.path());
  std::set<std::string> bitmaps;
  for (int i = 0; i < kManyBitmaps; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, i % 2 ? "P%04d.BMP" : "p%04d.bmp", i);
    testing_support::write_file(name, testing_support::Bytes(40, static_cast<std::uint8_t>(i)));
    bitmaps.insert(name);
  }
  testing::internal::CaptureStderr();
  rotation::phase1_collect();
  std::istringstream lines(testing::internal::GetCapturedStderr());

  std::multiset<std::string> shown;
  for (std::string line; std::getline(lines, line);) {
    const std::string tail = " is being compressed...";
    ASSERT_GT(line.size(), tail.size());
    ASSERT_EQ(line.substr(line.size() - tail.size()), tail);
    shown.insert(line.substr(0, line.size() - tail.size()));
  }
  EXPECT_EQ(shown, std::multiset<std::string>(bitmaps.begin(), bitmaps.end()));
  std::vector<std::string> left = testing_support::list_names(".");
  EXPECT_EQ(left.size(), static_cast<std::size_t>(kManyBitmaps));
  for (const std::string& n : left) EXPECT_EQ(n.back(), 'Z') << n;
}

TEST(RandomChoice, AFolderWithoutCompressedFilesRestoresNothing) {
  testing_support::ScratchDir scratch;
  testing_support::ChangeDir cd(scratch.path());
  testing_support::write_file("notes.txt", testing_support::Bytes{1});
  testing_support::make_dir("DIR.BMZ");
  rotation::phase2_restore();
  auto names = testing_support::list_names(".");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, std::vector<std::string>({"DIR.BMZ", "notes.txt"}));
}

}  // namespace
