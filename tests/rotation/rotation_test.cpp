// The run's own rules in process: the choice by the clock or at random, and
// phase 1 over a folder of many bitmaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "rotation/choice.h"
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
    EXPECT_EQ(rotation::clock_index(rotation::clock_seed(c.minutes, c.seconds), c.count), c.index);
  }
}

// A random source that gives the numbers it was handed, one per draw.
struct Scripted {
  std::deque<std::uint64_t> draws;
  int drawn = 0;
  rotation::RandomSource source() {
    return [this](std::uint64_t* out) {
      if (draws.empty()) return false;
      *out = draws.front();
      draws.pop_front();
      ++drawn;
      return true;
    };
  }
};

TEST(Shuffle, ThePictureShownBeforeIsSkippedUnlessItIsTheOnlyOne) {
  const std::vector<std::string> abc = {"A.BMZ", "B.BMZ", "C.BMZ"};
  const struct Case {
    std::vector<std::string> listing;
    std::string current;
    std::uint64_t draw;
    std::size_t index;
  } cases[] = {
      {abc, "B.BMZ", 0, 0},
      {abc, "B.BMZ", 1, 2},
      {abc, "B.BMZ", 2, 0},
      {abc, "B.BMZ", 3, 2},
      {abc, "A.BMZ", 0, 1},
      {abc, "C.BMZ", 1, 1},
      {abc, "", 2, 2},
      {abc, "D.BMZ", 2, 2},  // not listed: all three count
      {{"A.BMZ"}, "A.BMZ", 5, 0},
      {{"A.BMZ"}, "", 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "current '" << c.current << "', draw " << c.draw << " of " << c.listing.size());
    Scripted s{{c.draw}};
    EXPECT_EQ(rotation::shuffle_index(c.listing, c.current, s.source()), c.index);
  }
  Scripted none;
  EXPECT_EQ(rotation::shuffle_index(abc, "", none.source()), std::nullopt);
}

TEST(Shuffle, DrawsBeyondTheLastWholeRoundOfPositionsAreDrawnAgain) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<std::string> three = {"A.BMZ", "B.BMZ", "C.BMZ"};
  const std::vector<std::string> four = {"A.BMZ", "B.BMZ", "C.BMZ", "D.BMZ"};
  // 2^64 leaves 1 over three positions: the largest draw would make A more
  // likely and is drawn again. Four positions divide 2^64: nothing is.
  Scripted s{{max, max - 1}};
  EXPECT_EQ(rotation::shuffle_index(three, "", s.source()), (max - 1) % 3);
  EXPECT_EQ(s.drawn, 2);
  Scripted t{{max, 7}};
  EXPECT_EQ(rotation::shuffle_index(four, "", t.source()), 3u);
  EXPECT_EQ(t.drawn, 1);
  // With the picture shown before left out, three positions remain of four.
  Scripted u{{max, 4}};
  EXPECT_EQ(rotation::shuffle_index(four, "A.BMZ", u.source()), 2u);
  EXPECT_EQ(u.drawn, 2);
}

TEST(Shuffle, FromTheSystemsSourceEveryOtherOfAHundredPicturesIsChosen) {
  std::vector<std::string> listing;
  for (int i = 0; i < 100; ++i) listing.push_back("P" + std::to_string(i) + ".BMZ");
  const std::string current = listing[42];
  std::map<std::size_t, int> chosen;
  constexpr int kDraws = 20000;  // about 202 per picture
  for (int i = 0; i < kDraws; ++i) {
    std::optional<std::size_t> k =
        rotation::shuffle_index(listing, current, rotation::system_random);
    ASSERT_TRUE(k.has_value());
    ++chosen[*k];
  }
  EXPECT_EQ(chosen.count(42), 0u);
  EXPECT_EQ(chosen.size(), 99u);
  // Nine standard deviations either side: a fault shows, chance does not.
  for (const auto& [k, n] : chosen) {
    EXPECT_GE(n, 75) << listing[k];
    EXPECT_LE(n, 330) << listing[k];
  }
}

// Without random numbers the clock chooses, over the pictures other than the
// one shown before; the plain clock choice counts every picture.
TEST(Shuffle, WithoutRandomNumbersTheClockNeverChoosesThePictureShownBefore) {
  const std::vector<std::string> abc = {"A.BMZ", "B.BMZ", "C.BMZ"};
  const struct Case {
    std::vector<std::string> listing;
    std::string exclude;
    int seed;
    std::size_t index;
  } cases[] = {
      {abc, "", 405, 0},
      {abc, "", 406, 1},
      {abc, "B.BMZ", 405, 2},
      {abc, "B.BMZ", 406, 0},
      {abc, "A.BMZ", 406, 1},
      {abc, "A.BMZ", 405, 2},
      {abc, "C.BMZ", 405, 1},
      {abc, "D.BMZ", 406, 1},  // not listed: all three count
      {{"A.BMZ", "B.BMZ"}, "A.BMZ", 405, 1},
      {{"A.BMZ", "B.BMZ"}, "B.BMZ", 406, 0},
      {{"A.BMZ"}, "A.BMZ", 405, 0},  // the only one is chosen all the same
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "exclude '" << c.exclude << "', seed " << c.seed << " of " << c.listing.size());
    EXPECT_EQ(rotation::clock_index_excluding(c.listing, c.exclude, c.seed), c.index);
  }
  // Whatever the clock says now, each of two pictures shown before is left
  // out of the choice that stands in for the draw.
  const std::vector<std::string> two = {"A.BMZ", "B.BMZ"};
  const rotation::RandomSource none = [](std::uint64_t*) { return false; };
  for (int round = 0; round < 2; ++round) {
    for (std::size_t shown = 0; shown < two.size(); ++shown) {
      std::string failure;
      const rotation::ChoiceRequest request{rotation::Choice::shuffle, two[shown]};
      EXPECT_EQ(rotation::first_choice(two, request, &failure, none), 1 - shown) << two[shown];
      EXPECT_EQ(failure, "no random numbers from the system; the clock chose the picture");
    }
  }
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
