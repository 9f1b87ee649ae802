// The real wallrot binary in scratch folders: a rotation with a fixed clock
// (in zones with half- and three-quarter-hour offsets too), user breaks,
// write errors, the order of syncs, renames and removals, a failed sync, two
// runs at once, leftovers of killed runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/folder.h"
#include "support/codec_helpers.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

using testing_support::Bytes;
using testing_support::Finished;
using testing_support::RunOptions;

using testing_support::progress;

bool is_bitmap_name(const std::string& n) {
  return n[0] != '.' && platform::match_pattern("*.bmp", n);
}
bool is_compressed_name(const std::string& n) {
  return n[0] != '.' && platform::match_pattern("*.BMZ", n);
}

// Each test runs the program in a folder of its own.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(access(testing_support::kFaketimeLibrary, R_OK), 0)
        << testing_support::kFaketimeLibrary << " is missing: install the faketime package";
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
  }
  std::string at(const std::string& name) const { return dir_ + "/" + name; }
  // The clock is fixed only where the choice matters: the preload library
  // writes a file of its own at start, which a file-size limit forbids, and
  // leaves it behind when the program ends by _exit after a break.
  RunOptions options(const std::string& fake_time = "") const {
    RunOptions o;
    o.dir = dir_;
    o.fake_time = fake_time;
    return o;
  }
  std::vector<std::string> names() const { return testing_support::list_names(dir_); }
  std::vector<std::string> sorted_names() const {
    auto v = names();
    std::sort(v.begin(), v.end());
    return v;
  }
  std::vector<std::string> temporaries() const {
    std::vector<std::string> t;
    for (const std::string& n : names())
      if (n.rfind(".wallrot-", 0) == 0) t.push_back(n);
    return t;
  }
  Bytes contents(const std::string& name) const {
    auto b = testing_support::read_file(at(name));
    return b ? *b : Bytes{'?'};
  }
  // Waits until a temporary output is in the folder; false when the run
  // ended first.
  bool wait_for_output_in_progress(const testing_support::Child& c) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (!temporaries().empty()) return true;
      if (!c.running()) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  testing_support::ScratchDir scratch_;
  std::string dir_ = scratch_ / "pics";
};

// A picture that takes a while to convert, made once per test program.
const Bytes& big_picture() {
  static const Bytes b = testing_support::make_picture(99, 4096, 3072);  // 37.7 MB
  return b;
}

TEST_F(EndToEnd, AnEmptyFolderStaysEmptyAndSilent) {
  Finished f = testing_support::run_wallrot(options());
  EXPECT_TRUE(f.exited);
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.stderr_text, "");
  EXPECT_TRUE(names().empty());
}

TEST_F(EndToEnd, ArgumentsAreRefusedAndNothingIsTouched) {
  testing_support::write_file(at("SEA.BMP"), Bytes{1, 2, 3});
  RunOptions o = options();
  o.args = {"."};
  Finished f = testing_support::run_wallrot(o);
  EXPECT_EQ(f.status, 2);
  EXPECT_EQ(f.stderr_text,
            "wallrot: unknown argument '.'\nTry 'wallrot --help' for more information.\n");
  EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP"}));
}

TEST_F(EndToEnd, RotatesAFolderOfBitmaps) {
  struct Picture {
    const char* name;
    const char* compressed;
    unsigned seed;
    int width, height;
    unsigned mode;
    long long mtime_sec, mtime_nsec;
  } pictures[] = {
      {"SEA.BMP", "SEA.BMZ", 1, 1024, 768, 0644, 1000000000, 123456789},
      {"sky.bmp", "sky.bmZ", 2, 640, 480, 0444, 1100000000, 1},
      {"Tree.Bmp", "Tree.BmZ", 3, 800, 600, 0600, 1200000000, 999999999},
      {"A.BMP", "A.BMZ", 4, 320, 200, 0755, 1300000000, 500000000},
      {"B.BMP", "B.BMZ", 5, 1, 1, 0640, 1400000000, 0},
  };
  std::map<std::string, Bytes> data;
  for (const Picture& p : pictures) {
    data[p.name] = testing_support::make_picture(p.seed, p.width, p.height);
    testing_support::write_file(at(p.name), data[p.name], p.mode);
    struct timespec ts[2] = {{p.mtime_sec - 5, 0}, {p.mtime_sec, p.mtime_nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, at(p.name).c_str(), ts, 0), 0);
  }
  // Not pictures of the run: hidden, a folder, a link, another suffix.
  testing_support::write_file(at(".hidden.bmp"), Bytes{1});
  mkdir(at("folder.bmp").c_str(), 0755);
  // Through Wine a link would be taken for the file it points to.
  if (testing_support::program_sees_links()) symlink("SEA.BMP", at("link.bmp").c_str());
  testing_support::write_file(at("notes.txt"), Bytes{2});

  std::string expected_lines;
  for (const std::string& n : testing_support::in_listing_order(names()))
    if (data.count(n)) expected_lines += progress(n);

  Finished f = testing_support::run_wallrot(options("2026-12-22 15:04:05"));
  EXPECT_TRUE(f.exited);
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.stderr_text, expected_lines);

  int restored = 0;
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.name);
    const bool is_bmp = testing_support::exists(at(p.name));
    const bool is_bmz = testing_support::exists(at(p.compressed));
    ASSERT_NE(is_bmp, is_bmz);
    const std::string kept = is_bmp ? p.name : p.compressed;
    if (is_bmp) {
      ++restored;
      EXPECT_EQ(contents(p.name), data[p.name]);
    } else {
      Bytes z = contents(p.compressed);
      EXPECT_EQ(z[3], p.name[std::strlen(p.name) - 1]);  // the saved character
      EXPECT_EQ(testing_support::restore_bytes(z), data[p.name]);
    }
    struct stat st;
    ASSERT_EQ(lstat(at(kept).c_str(), &st), 0);
    if (testing_support::program_keeps_all_mode_bits())
      EXPECT_EQ(st.st_mode & 07777, p.mode);
    else
      EXPECT_EQ((st.st_mode & 0222) == 0, (p.mode & 0222) == 0);  // the read-only attribute
    EXPECT_EQ(st.st_mtim.tv_sec, p.mtime_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, testing_support::carried_nsec(p.mtime_nsec));
  }
  EXPECT_EQ(restored, 1);
  EXPECT_TRUE(temporaries().empty());
  EXPECT_TRUE(testing_support::exists(at(".hidden.bmp")));
  EXPECT_TRUE(testing_support::exists(at("folder.bmp")));
  EXPECT_EQ(testing_support::exists(at("link.bmp")), testing_support::program_sees_links());
}

struct ChoiceCase {
  const char* fake_time;
  int count;
  int index;  // (100 * minutes + seconds) % count
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.fake_time << " over " << c.count;
}

class ChoiceFollowsTheClock : public EndToEnd, public ::testing::WithParamInterface<ChoiceCase> {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    ASSERT_TRUE(testing_support::is_dynamically_linked(testing_support::wallrot_binary()))
        << "wallrot is linked statically: a clock fixed by a preloaded library cannot reach it";
  }
};

TEST_P(ChoiceFollowsTheClock, RestoresTheNameAtTheIndexOfTheListing) {
  const ChoiceCase& c = GetParam();
  for (int i = 0; i < c.count; ++i) {
    // Upper- and lower-case names alike match "*.BMZ".
    char name[16];
    std::snprintf(name, sizeof name, i % 3 ? "P%04d.BMZ" : "p%04d.bmZ", i);
    Bytes pic(32, static_cast<std::uint8_t>(i));
    pic.push_back(static_cast<std::uint8_t>(i >> 8));
    testing_support::write_file(at(name), testing_support::compress_bytes(pic, i % 3 ? 'P' : 'p'));
  }
  // None of these counts among the candidates.
  testing_support::write_file(at(".hidden.BMZ"), testing_support::compress_bytes(Bytes{1}, 'P'));
  mkdir(at("folder.BMZ").c_str(), 0755);
  if (testing_support::program_sees_links()) symlink("P0001.BMZ", at("link.BMZ").c_str());

  std::vector<std::string> listing;
  for (const std::string& n : testing_support::in_listing_order(names()))
    if (is_compressed_name(n) && n != "folder.BMZ" && n != "link.BMZ") listing.push_back(n);
  ASSERT_EQ(listing.size(), static_cast<std::size_t>(c.count));
  const std::string chosen = listing[static_cast<std::size_t>(c.index)];
  std::string bitmap = chosen;
  bitmap.back() = chosen[0] == 'p' ? 'p' : 'P';
  const Bytes chosen_bytes = contents(chosen);

  Finished f = testing_support::run_wallrot(options(c.fake_time));
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.stderr_text, "");
  EXPECT_FALSE(testing_support::exists(at(chosen))) << "listing " << testing::PrintToString(listing)
                                                    << ", now " << testing::PrintToString(names());
  EXPECT_EQ(testing_support::read_file(at(bitmap)), testing_support::restore_bytes(chosen_bytes));
  int bitmaps = 0, compressed = 0;
  for (const std::string& n : names()) {
    bitmaps += is_bitmap_name(n);
    compressed += is_compressed_name(n) && n != "folder.BMZ" && n != "link.BMZ";
  }
  EXPECT_EQ(bitmaps, 1);
  EXPECT_EQ(compressed, c.count - 1);
}

INSTANTIATE_TEST_SUITE_P(Table, ChoiceFollowsTheClock,
                         ::testing::Values(ChoiceCase{"2026-12-22 15:04:05", 7, 6},  // seed 405
                                           ChoiceCase{"2026-12-22 12:34:56", 7, 5},  // seed 3456
                                           ChoiceCase{"2027-01-01 00:00:00", 7, 0},
                                           ChoiceCase{"2026-06-30 23:59:59", 1, 0},
                                           ChoiceCase{"2026-12-22 08:17:42", 100,
                                                      42},  // the seconds
                                           ChoiceCase{"2026-12-22 15:04:05", 1500, 405},
                                           ChoiceCase{"2026-12-22 03:59:59", 5000, 959}));

// Zones whose offset is not a whole number of hours, where local and UTC
// minutes differ and so do the pictures they choose. The clock is fixed at
// the given local time.
struct ZoneCase {
  const char* tz;
  const char* local_time;
  int index;  // (100 * local minutes + seconds) % 7
};

void PrintTo(const ZoneCase& c, std::ostream* os) {
  *os << c.tz << " at " << c.local_time;
}

class ChoiceInTimeZones : public EndToEnd, public ::testing::WithParamInterface<ZoneCase> {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    ASSERT_TRUE(testing_support::is_dynamically_linked(testing_support::wallrot_binary()))
        << "wallrot is linked statically: a clock fixed by a preloaded library cannot reach it";
    const std::string tz = GetParam().tz;
    if (testing_support::through_launcher() && tz.find('/') == std::string::npos)
      GTEST_SKIP() << "Wine takes a zone by its name from the zone files, not from a POSIX TZ rule";
    if (tz.find('/') != std::string::npos) {
      ASSERT_EQ(access(("/usr/share/zoneinfo/" + tz).c_str(), R_OK), 0)
          << "no zone " << tz << ": install the tzdata package";
    }
  }
};

TEST_P(ChoiceInTimeZones, RestoresThePictureOfTheLocalClock) {
  const ZoneCase& c = GetParam();
  for (int i = 0; i < 7; ++i) {
    const std::string name = "P" + std::to_string(i) + ".BMZ";
    testing_support::write_file(
        at(name), testing_support::compress_bytes(Bytes(32, static_cast<std::uint8_t>(i)), 'P'));
  }
  const std::vector<std::string> listing = names();
  const std::string chosen = listing[static_cast<std::size_t>(c.index)];
  const Bytes chosen_bytes = contents(chosen);
  RunOptions o = options(c.local_time);
  o.env = {std::string("TZ=") + c.tz};
  Finished f = testing_support::run_wallrot(o);
  EXPECT_EQ(f.status, 0) << f.stderr_text;
  std::string bitmap = chosen;
  bitmap.back() = 'P';
  EXPECT_EQ(testing_support::read_file(at(bitmap)), testing_support::restore_bytes(chosen_bytes))
      << "listing " << testing::PrintToString(listing) << ", now "
      << testing::PrintToString(names());
  EXPECT_EQ(names().size(), 7u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChoiceInTimeZones,
    ::testing::Values(ZoneCase{"Asia/Kolkata", "2026-12-22 15:04:05", 6},     // UTC: 3
                      ZoneCase{"Asia/Kathmandu", "2026-12-22 15:04:05", 6},   // UTC: 1
                      ZoneCase{"IST-5:30", "2026-12-22 12:34:56", 5},         // UTC: 1
                      ZoneCase{"NPT-5:45", "2026-06-30 23:59:59", 2},         // UTC: 3
                      ZoneCase{"America/St_Johns", "2026-12-22 08:17:42", 6}  // UTC: 3
                      ));

TEST_F(EndToEnd, FiveThousandBitmapsOfEitherCaseEachCompressedOnce) {
  // On tmpfs where there is one: ten thousand syncs would only add time.
  testing_support::ScratchDir tmpfs(/*on_tmpfs=*/true);
  dir_ = tmpfs / "pics";
  ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
  std::set<std::string> bitmaps;
  for (int i = 0; i < 5000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, i % 2 ? "B%04d.BMP" : "b%04d.bmp", i);
    testing_support::write_file(at(name), Bytes(64, static_cast<std::uint8_t>(i)));
    bitmaps.insert(name);
  }
  Finished f = testing_support::run_wallrot(options());
  EXPECT_EQ(f.status, 0);
  std::istringstream lines(f.stderr_text);
  std::multiset<std::string> shown;
  for (std::string line; std::getline(lines, line);) shown.insert(line + "\n");
  std::multiset<std::string> expected;
  for (const std::string& b : bitmaps) expected.insert(progress(b));
  EXPECT_EQ(shown, expected);
  int bmp = 0, bmz = 0;
  for (const std::string& n : names()) {
    bmp += is_bitmap_name(n);
    bmz += is_compressed_name(n);
  }
  EXPECT_EQ(bmp, 1);
  EXPECT_EQ(bmz, 4999);
  EXPECT_TRUE(temporaries().empty());
}

// --- --shuffle ----------------------------------------------------------------------

// A folder of small pictures, the first of them shown (a bitmap), the rest
// compressed; returns each picture's bytes by its bitmap's name.
std::map<std::string, Bytes> put_pictures(const std::string& dir, int count) {
  std::map<std::string, Bytes> pictures;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "P%03d.BMP", i);
    Bytes pic(32, static_cast<std::uint8_t>(i));
    pictures[name] = pic;
    std::string file = dir + "/" + name;
    if (i == 0) {
      testing_support::write_file(file, pic);
    } else {
      file.back() = 'Z';
      testing_support::write_file(file, testing_support::compress_bytes(pic, 'P'));
    }
  }
  return pictures;
}

TEST_F(EndToEnd, ShuffleNeverShowsThePictureOfTheRunBeforeAndReachesMany) {
  testing_support::ScratchDir tmpfs(/*on_tmpfs=*/true);
  const struct Case {
    int pictures, runs;
    std::size_t at_least;  // different pictures shown over the runs
  } cases[] = {
      {3, 60, 3},  // each time one of the other two: a miss has odds of 2^-29
      {100, 30, 20},
      {1, 3, 1},  // the one picture every time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pictures << " pictures");
    dir_ = tmpfs / ("pics" + std::to_string(c.pictures));
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    const std::map<std::string, Bytes> pictures = put_pictures(dir_, c.pictures);
    std::string shown = "P000.BMP";
    std::set<std::string> seen;
    for (int run = 0; run < c.runs; ++run) {
      SCOPED_TRACE(run);
      // The clock stands still: it would choose alike every time.
      RunOptions o = options("2026-12-22 15:04:05");
      o.args = {"--shuffle"};
      Finished f = testing_support::run_wallrot(o);
      ASSERT_EQ(f.status, 0) << f.stderr_text;
      ASSERT_EQ(f.stderr_text, progress(shown));
      std::vector<std::string> bitmaps;
      for (const std::string& n : names())
        if (is_bitmap_name(n)) bitmaps.push_back(n);
      ASSERT_EQ(bitmaps.size(), 1u);
      if (c.pictures > 1) {
        EXPECT_NE(bitmaps[0], shown);
      }
      EXPECT_EQ(contents(bitmaps[0]), pictures.at(bitmaps[0]));
      shown = bitmaps[0];
      seen.insert(shown);
    }
    EXPECT_GE(seen.size(), c.at_least);
  }
}

TEST_F(EndToEnd, ShuffleWithoutRandomNumbersLetsTheClockChooseAndSaysSo) {
  if (testing_support::through_launcher()) GTEST_SKIP() << testing_support::kNoTraceThroughLauncher;
  if (system("strace -o /dev/null true 2>/dev/null") != 0)
    GTEST_SKIP() << "strace cannot trace here: the failing random source cannot be made";
  // Of two pictures the clock's formula alone chooses each at one of these
  // seconds; the one shown before is never chosen all the same.
  for (const char* time : {"2026-12-22 15:04:05", "2026-12-22 15:04:06"}) {
    SCOPED_TRACE(time);
    dir_ = scratch_ / (std::string("pics") + time[18]);
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    const std::map<std::string, Bytes> pictures = put_pictures(dir_, 2);
    RunOptions o = options(time);
    o.program = "/usr/bin/strace";
    o.args = {"-o",
              "/dev/null",
              "-e",
              "trace=getrandom",
              "-e",
              "inject=getrandom:error=EIO",
              testing_support::wallrot_binary(),
              "--shuffle"};
    // The leak check of a sanitized build cannot run under a tracer.
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.env = {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0"};
    Finished f = testing_support::run_wallrot(o);
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.stderr_text, progress("P000.BMP") +
                                 "wallrot: no random numbers from the system; the clock chose the "
                                 "picture\n");
    EXPECT_EQ(sorted_names(), std::vector<std::string>({"P000.BMZ", "P001.BMP"}));
    EXPECT_EQ(contents("P001.BMP"), pictures.at("P001.BMP"));
  }
}

// --- User breaks ---------------------------------------------------------------------

struct BreakCase {
  int sig;
  bool while_compressing;
};

void PrintTo(const BreakCase& c, std::ostream* os) {
  *os << strsignal(c.sig) << (c.while_compressing ? " while compressing" : " while restoring");
}

class UserBreak : public EndToEnd, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(UserBreak, RemovesTheOutputInProgressAndExitsZero) {
  const BreakCase& c = GetParam();
  if (c.sig != SIGINT && testing_support::through_launcher())
    GTEST_SKIP() << "Wine ends the process on this signal without a console event; what it stands"
                    " for on Windows, a closing console or a shutdown, Wine cannot send";
  const std::string input = c.while_compressing ? "BIG.BMP" : "BIG.BMZ";
  const Bytes in_bytes =
      c.while_compressing ? big_picture() : testing_support::compress_bytes(big_picture(), 'P');
  testing_support::write_file(at(input), in_bytes);

  testing_support::Child child(options());
  ASSERT_TRUE(wait_for_output_in_progress(child)) << "the conversion ended before it was seen";
  child.signal(c.sig);
  Finished f = child.wait();
  EXPECT_TRUE(f.exited) << "ended by signal " << f.status;
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.stderr_text, c.while_compressing ? progress("BIG.BMP") : "");
  EXPECT_EQ(names(), std::vector<std::string>({input}));
  EXPECT_EQ(contents(input), in_bytes);
}

INSTANTIATE_TEST_SUITE_P(Signals, UserBreak,
                         ::testing::Values(BreakCase{SIGINT, true}, BreakCase{SIGINT, false},
                                           BreakCase{SIGTERM, true}, BreakCase{SIGTERM, false},
                                           BreakCase{SIGHUP, true}, BreakCase{SIGHUP, false}),
                         [](const ::testing::TestParamInfo<BreakCase>& param_info) {
                           const int s = param_info.param.sig;
                           return std::string(s == SIGINT    ? "SIGINT"
                                              : s == SIGTERM ? "SIGTERM"
                                                             : "SIGHUP") +
                                  (param_info.param.while_compressing ? "_compressing"
                                                                      : "_restoring");
                         });

// Another file renamed onto the chosen compressed file's name while it is
// restored: the bitmap holds what was read, the new file stays, and the
// line says so (the picture is shown, not kept compressed).
TEST_F(EndToEnd, ACompressedFileReplacedWhileItIsRestoredIsReportedAsSuch) {
  const Bytes z = testing_support::compress_bytes(big_picture(), 'P');
  testing_support::write_file(at("BIG.BMZ"), z);
  const Bytes other =
      testing_support::compress_bytes(testing_support::make_picture(7, 20, 20), 'P');
  testing_support::write_file(at("NEW"), other);
  testing_support::Child child(options());
  ASSERT_TRUE(wait_for_output_in_progress(child)) << "the restore ended before it was seen";
  ASSERT_EQ(rename(at("NEW").c_str(), at("BIG.BMZ").c_str()), 0);
  Finished f = child.wait();
  ASSERT_TRUE(f.exited) << "ended by signal " << f.status;
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(
      f.stderr_text,
      "wallrot: BIG.BMZ: replaced or removed while it was read; BIG.BMP holds what was read\n");
  EXPECT_EQ(sorted_names(), std::vector<std::string>({"BIG.BMP", "BIG.BMZ"}));
  EXPECT_EQ(contents("BIG.BMZ"), other);
  EXPECT_TRUE(contents("BIG.BMP") == big_picture()) << "the restored bitmap differs";
}

TEST_F(EndToEnd, AnInheritedIgnoreOfTheInterruptIsKept) {
  if (testing_support::through_launcher())
    GTEST_SKIP() << "Wine turns the interrupt into a Ctrl-C event whatever the process inherited;"
                    " Windows itself keeps breaks off for a program started without them";
  // As a background job of a non-interactive shell: the terminal's
  // interrupt was never meant for it, and the run goes on.
  testing_support::write_file(at("BIG.BMP"), big_picture());
  const Bytes small = testing_support::make_picture(5, 64, 64);
  testing_support::write_file(at("SMALL.BMP"), small);
  RunOptions o = options();
  o.start_with_sigint_ignored = true;
  testing_support::Child child(o);
  ASSERT_TRUE(wait_for_output_in_progress(child));
  child.signal(SIGINT);
  Finished f = child.wait();
  EXPECT_TRUE(f.exited);
  EXPECT_EQ(f.status, 0);
  EXPECT_NE(f.stderr_text.find(progress("BIG.BMP")), std::string::npos);
  EXPECT_NE(f.stderr_text.find(progress("SMALL.BMP")), std::string::npos);
  // Both compressed, then one of them restored.
  auto n = sorted_names();
  EXPECT_TRUE(n == std::vector<std::string>({"BIG.BMP", "SMALL.BMZ"}) ||
              n == std::vector<std::string>({"BIG.BMZ", "SMALL.BMP"}))
      << testing::PrintToString(n);
}

TEST_F(EndToEnd, ABreakWhileWaitingForAnotherRunDeletesNothing) {
  if (testing_support::through_launcher())
    GTEST_SKIP() << "Wine waits for a lock held by a Linux process by trying again, which shows"
                    " as no waiter";
  const Bytes pic = testing_support::make_picture(6, 100, 100);
  testing_support::write_file(at("SEA.BMP"), pic);
  {
    testing_support::FolderLock other_run(dir_);
    testing_support::Child child(options());
    ASSERT_TRUE(testing_support::wait_until_lock_awaited(at(".wallrot.lock")));
    EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP"}));
    child.signal(SIGINT);
    Finished f = child.wait();
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.stderr_text, "");
  }
  EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP"}));
  EXPECT_EQ(contents("SEA.BMP"), pic);
}

// --- Standard error ------------------------------------------------------------------

TEST_F(EndToEnd, AStandardErrorThatNobodyReadsStopsNothing) {
  // Every progress line then meets a broken pipe, and so does the failure
  // line of STUCK.BMP, whose compressed name a folder takes: none of them
  // may end the run before it has rotated.
  const Bytes a = testing_support::make_picture(61, 40, 30);
  const Bytes b = testing_support::make_picture(62, 40, 30);
  testing_support::write_file(at("A.BMP"), a);
  testing_support::write_file(at("B.BMP"), b);
  testing_support::write_file(at("STUCK.BMP"), Bytes{1, 2, 3});
  ASSERT_EQ(mkdir(at("STUCK.BMZ").c_str(), 0755), 0);
  testing_support::write_file(at("win.ini"),
                              testing_support::to_bytes("Wallpaper=C:\\OLD.BMP\r\n"));
  RunOptions o = options();
  o.stderr_unread = true;
  Finished f = testing_support::run_wallrot(o);
  ASSERT_TRUE(f.exited) << "ended by signal " << f.status;
  EXPECT_EQ(f.status, 1);
  std::vector<std::string> bitmaps;
  for (const std::string& n : testing_support::in_listing_order(names()))
    if (is_bitmap_name(n)) bitmaps.push_back(n);
  ASSERT_EQ(bitmaps.size(), 2u) << testing::PrintToString(names());
  const std::string restored = bitmaps[0] == "STUCK.BMP" ? bitmaps[1] : bitmaps[0];
  EXPECT_EQ(contents(restored), restored == "A.BMP" ? a : b);
  EXPECT_EQ(contents("temp.ini"),
            testing_support::to_bytes("Wallpaper=C:\\" + bitmaps[0] + "\r\n"));
}

// --- A folder listing that fails ------------------------------------------------------

// Runs wallrot under strace, which traces `call` into `trace` and, with
// `fail_at` > 0, makes its fail_at-th occurrence fail with EIO.
RunOptions traced(RunOptions o, const std::string& call, const std::string& trace,
                  int fail_at = 0) {
  o.program = "/usr/bin/strace";
  o.args = {"-f", "-qq", "-o", trace, "-e", "trace=" + call};
  if (fail_at > 0) {
    o.args.push_back("-e");
    o.args.push_back("inject=" + call + ":error=EIO:when=" + std::to_string(fail_at));
  }
  o.args.push_back(testing_support::wallrot_binary());
  return o;
}

// Sets an environment variable for the programs started while it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(EndToEnd, EachFailedReadOfTheFolderIsReportedAndLosesNothing) {
  if (testing_support::through_launcher()) GTEST_SKIP() << testing_support::kNoTraceThroughLauncher;
  ASSERT_EQ(access("/usr/bin/strace", X_OK), 0) << "strace is missing: install the strace package";
  RunOptions probe = options();
  probe.dir = scratch_.path();
  probe.program = "/usr/bin/strace";
  probe.args = {"-f", "-qq", "-o", "/dev/null", "/bin/true"};
  if (Finished p = testing_support::run(probe); !p.exited || p.status != 0)
    GTEST_SKIP() << "strace cannot trace a program here (no ptrace?): " << p.stderr_text;
  // A sanitized build's leak check cannot run under a tracer; the other
  // tests make it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  ScopedEnv no_leak_check("ASAN_OPTIONS", std::string(asan && *asan ? asan : "") +
                                              (asan && *asan ? ":" : "") + "detect_leaks=0");
  const std::map<std::string, Bytes> pictures = {{"A", testing_support::make_picture(81, 60, 40)},
                                                 {"B", testing_support::make_picture(82, 60, 40)},
                                                 {"C", testing_support::make_picture(83, 60, 40)}};
  int folder = 0;
  auto fresh_folder = [&] {
    dir_ = scratch_ / ("pics" + std::to_string(++folder));
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    testing_support::write_file(at("A.BMP"), pictures.at("A"));
    testing_support::write_file(at("B.BMP"), pictures.at("B"));
    testing_support::write_file(at("C.BMZ"),
                                testing_support::compress_bytes(pictures.at("C"), 'P'));
    testing_support::write_file(at("win.ini"),
                                testing_support::to_bytes("Wallpaper=C:\\OLD.BMP\r\n"));
  };
  // How often the run reads the folder: the cleanup and each phase list it.
  ASSERT_NO_FATAL_FAILURE(fresh_folder());
  const std::string trace = scratch_ / "trace";
  Finished first = testing_support::run(traced(options(), "getdents64", trace));
  ASSERT_EQ(first.status, 0) << first.stderr_text;
  const Bytes trace_text = testing_support::read_file(trace).value_or(Bytes{});
  std::istringstream calls(std::string(trace_text.begin(), trace_text.end()));
  int n_calls = 0;
  for (std::string line; std::getline(calls, line);)
    n_calls += line.find("getdents64(") != std::string::npos;
  ASSERT_GE(n_calls, 4) << "strace traced too few folder reads";

  for (int n = 1; n <= n_calls; ++n) {
    SCOPED_TRACE("folder read " + std::to_string(n) + " of " + std::to_string(n_calls) + " fails");
    ASSERT_NO_FATAL_FAILURE(fresh_folder());
    Finished f = testing_support::run(traced(options(), "getdents64", trace, n));
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, 1);
    std::istringstream lines(f.stderr_text);
    std::vector<std::string> failures;
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("wallrot: ", 0) == 0) failures.push_back(line);
    ASSERT_EQ(failures.size(), 1u) << f.stderr_text;
    EXPECT_NE(failures[0].find("list"), std::string::npos) << failures[0];
    EXPECT_NE(failures[0].find(": Input/output error"), std::string::npos) << failures[0];
    // Every picture is complete in one form, and nothing is half written.
    for (const auto& [stem, data] : pictures) {
      const bool is_bmp = testing_support::exists(at(stem + ".BMP"));
      ASSERT_NE(is_bmp, testing_support::exists(at(stem + ".BMZ"))) << stem;
      if (is_bmp)
        EXPECT_EQ(contents(stem + ".BMP"), data) << stem;
      else
        EXPECT_EQ(testing_support::restore_bytes(contents(stem + ".BMZ")), data) << stem;
    }
    EXPECT_TRUE(temporaries().empty());
  }
}

// --- Write errors ----------------------------------------------------------------------

class WriteErrors : public EndToEnd, public ::testing::WithParamInterface<long long> {};

TEST_P(WriteErrors, AFileSizeLimitKeepsEveryInputAndTheRunGoesOn) {
  const long long limit = GetParam();
  struct Picture {
    std::string name, compressed;
    Bytes data;
    long long compressed_size;
  };
  std::vector<Picture> pictures;
  const int sizes[][2] = {{1, 1}, {100, 60}, {400, 300}, {800, 600}, {1024, 768}};
  for (int i = 0; i < 5; ++i) {
    Picture p;
    p.name = std::string("P") + std::to_string(i) + ".BMP";
    p.compressed = std::string("P") + std::to_string(i) + ".BMZ";
    p.data = testing_support::make_picture(static_cast<unsigned>(20 + i), sizes[i][0], sizes[i][1]);
    p.compressed_size = static_cast<long long>(testing_support::compress_bytes(p.data, 'P').size());
    testing_support::write_file(at(p.name), p.data);
    pictures.push_back(std::move(p));
  }
  RunOptions o = options();
  o.file_size_limit = limit;  // SIGXFSZ is left at its default: the program must cope
  Finished f = testing_support::run_wallrot(o);
  ASSERT_TRUE(f.exited) << "ended by signal " << f.status;
  for (const Picture& p : pictures)
    EXPECT_NE(f.stderr_text.find(progress(p.name)), std::string::npos) << p.name;

  int restored_small = 0, small = 0;
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.name);
    const bool is_bmp = testing_support::exists(at(p.name));
    const bool is_bmz = testing_support::exists(at(p.compressed));
    ASSERT_NE(is_bmp, is_bmz);
    small += p.compressed_size <= limit;
    if (is_bmp) {
      EXPECT_EQ(contents(p.name), p.data);
      // A picture that fits compressed was compressed; only the one restored
      // in phase 2 can be back, and only when its bitmap fits.
      if (p.compressed_size <= limit) {
        ++restored_small;
        EXPECT_LE(static_cast<long long>(p.data.size()), limit);
      }
    } else {
      EXPECT_LE(p.compressed_size, limit);
      EXPECT_EQ(testing_support::restore_bytes(contents(p.compressed)), p.data);
    }
  }
  EXPECT_LE(restored_small, 1);
  EXPECT_TRUE(temporaries().empty());
  // The exit status tells whether a conversion failed: one in phase 1, or
  // the restore of phase 2, where a smaller picture may be shown after the
  // chosen one did not fit.
  const bool failed = small < 5 || (small > 0 && restored_small == 0) ||
                      f.stderr_text.find(", kept compressed\n") != std::string::npos;
  EXPECT_EQ(f.status, failed ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Limits, WriteErrors,
                         ::testing::Values(0LL, 3LL, 4LL, 100LL, 20000LL, 150000LL, 1000000LL,
                                           3000000LL));

// --- What reaches the disk, and when ---------------------------------------------------

// A call of a run that makes its changes durable or final, as the system-call
// tracer shows it with the paths of descriptors.
struct Event {
  enum Kind { file_sync, folder_sync, rename, removal, other } kind = other;
  std::string name, to;  // the file synced, renamed or removed; the rename's new name
};

std::string to_string(const Event& e) {
  switch (e.kind) {
    case Event::file_sync:
      return "sync " + e.name;
    case Event::folder_sync:
      return "sync the folder";
    case Event::rename:
      return "rename " + e.name + " to " + e.to;
    case Event::removal:
      return "remove " + e.name;
    case Event::other:
      break;
  }
  return "other: " + e.name;
}

// The successful calls of a trace of fsync, fdatasync, the renames and the
// unlinks, in a run in the folder `dir` (its real path).
std::vector<Event> durability_events(const std::string& trace, const std::string& dir) {
  std::vector<Event> events;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t open = line.find('(');
    if (open == std::string::npos || !line.ends_with(" = 0")) continue;
    const std::size_t space = line.rfind(' ', open);  // after the process id
    const std::string call = line.substr(space + 1, open - space - 1);
    std::vector<std::string> quoted;  // the names among the arguments
    for (std::size_t q = line.find('"', open); q != std::string::npos;) {
      const std::size_t end = line.find('"', q + 1);
      if (end == std::string::npos) break;
      quoted.push_back(line.substr(q + 1, end - q - 1));
      q = line.find('"', end + 1);
    }
    Event e;
    if (call == "fsync" || call == "fdatasync") {
      const std::size_t lt = line.find('<', open), gt = line.find('>', lt);
      const std::string path = line.substr(lt + 1, gt - lt - 1);
      if (path == dir) {
        e.kind = Event::folder_sync;
      } else if (path.starts_with(dir + "/")) {
        e.kind = Event::file_sync;
        e.name = path.substr(dir.size() + 1);
      } else {
        e.name = path;
      }
    } else if (call.starts_with("rename") && quoted.size() == 2) {
      e = {Event::rename, quoted[0], quoted[1]};
    } else if (call.starts_with("unlink") && quoted.size() == 1) {
      e = {Event::removal, quoted[0], ""};
    } else {
      e.name = line;
    }
    events.push_back(e);
  }
  return events;
}

TEST_F(EndToEnd, EachOutputIsSyncedRenamedAndItsFolderSyncedBeforeTheInputIsRemoved) {
  std::string why;
  const std::string strace = testing_support::strace_program(&why);
  if (strace.empty()) GTEST_SKIP() << why;
  // One bitmap: compressed in the first phase, restored in the second, and
  // named in the settings copy of the third.
  testing_support::write_file(at("SEA.BMP"), testing_support::make_picture(8, 64, 48));
  testing_support::write_file(at("win.ini"),
                              testing_support::to_bytes("[Desktop]\r\nWallpaper=C:\\X.BMP\r\n"));
  const std::string trace = scratch_ / "trace";
  RunOptions o = options();
  o.wrapper = {
      strace, "-f",  "-qq", "-y",
      "-o",   trace, "-e",  "trace=fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat"};
  Finished f = testing_support::run_wallrot(o);
  ASSERT_EQ(f.status, 0) << f.stderr_text;
  char real[PATH_MAX];
  ASSERT_NE(realpath(dir_.c_str(), real), nullptr);
  auto text = testing_support::read_file(trace);
  ASSERT_TRUE(text.has_value());
  const std::vector<Event> events =
      durability_events(std::string(text->begin(), text->end()), real);
  std::string shown;
  for (const Event& e : events) shown += "\n  " + to_string(e);
  SCOPED_TRACE("the run's calls:" + shown);

  // The position of the first event from `from` on that `is` accepts; the
  // end when there is none.
  auto find = [&](std::size_t from, const std::function<bool(const Event&)>& is) {
    while (from < events.size() && !is(events[from])) ++from;
    return from;
  };
  struct Step {
    const char* output;
    const char* input;  // removed once the output is durable; "" for none
  } steps[] = {{"SEA.BMZ", "SEA.BMP"}, {"SEA.BMP", "SEA.BMZ"}, {"temp.ini", ""}};
  std::size_t begin = 0;  // each step's rename comes after the one before
  for (const Step& s : steps) {
    SCOPED_TRACE(s.output);
    const std::size_t rename =
        find(begin, [&](const Event& e) { return e.kind == Event::rename && e.to == s.output; });
    ASSERT_LT(rename, events.size()) << "no rename onto " << s.output;
    const std::string temp = events[rename].name;
    EXPECT_TRUE(temp.starts_with(".wallrot-")) << temp;
    const std::size_t file_sync =
        find(begin, [&](const Event& e) { return e.kind == Event::file_sync && e.name == temp; });
    EXPECT_LT(file_sync, rename) << "the output is not synced before its rename";
    const std::size_t folder_sync =
        find(rename, [](const Event& e) { return e.kind == Event::folder_sync; });
    ASSERT_LT(folder_sync, events.size()) << "the folder is not synced after the rename";
    begin = rename + 1;
    if (*s.input) {
      // The input's name goes by a removal, or by a rename to a hidden name
      // that is then removed.
      const std::size_t removal = find(0, [&](const Event& e) {
        return e.name == s.input &&
               (e.kind == Event::removal || (e.kind == Event::rename && e.to.starts_with(".")));
      });
      ASSERT_LT(removal, events.size()) << s.input << " is not removed";
      EXPECT_GT(removal, folder_sync) << s.input << " is removed before the folder is synced";
      if (events[removal].kind == Event::rename) {
        const std::string hidden = events[removal].to;
        EXPECT_LT(
            find(removal,
                 [&](const Event& e) { return e.kind == Event::removal && e.name == hidden; }),
            events.size())
            << s.input << " is set aside as " << hidden << " and never removed";
      }
    }
  }
}

TEST_F(EndToEnd, AFailedSyncOfAnOutputKeepsItsInputAndLeavesNothingBehind) {
  std::string why;
  const std::string strace = testing_support::strace_program(&why);
  if (strace.empty()) GTEST_SKIP() << why;
  const Bytes bitmap = testing_support::make_picture(9, 64, 48);
  const Bytes settings = testing_support::to_bytes("[Desktop]\r\nWallpaper=C:\\X.BMP\r\n");
  struct Case {
    const char* what;
    const char* input;  // the one file of the folder
    Bytes bytes;
  } cases[] = {
      {"compressing", "SEA.BMP", bitmap},
      {"restoring", "SEA.BMZ", testing_support::compress_bytes(bitmap, 'P')},
      {"writing the settings copy", "win.ini", settings},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_ = scratch_ / c.input;  // a folder of its own
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    testing_support::write_file(at(c.input), c.bytes);
    RunOptions o = options();
    o.wrapper = {strace,        "-f",        "-qq",
                 "-o",          "/dev/null", "-e",
                 "trace=fsync", "-e",        "inject=fsync:error=EIO:when=1"};
    Finished f = testing_support::run_wallrot(o);
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, 1) << f.stderr_text;
    EXPECT_EQ(names(), std::vector<std::string>({c.input}));
    EXPECT_EQ(contents(c.input), c.bytes);
  }
}

TEST_F(EndToEnd, AFullDiskEndsTheRestoreTriesAtOnce) {
  // Every bitmap is larger than the file-size limit: after the chosen one
  // fails, trying the others would only fail the same way, file by file.
  std::map<std::string, Bytes> compressed;
  for (int i = 0; i < 6; ++i) {
    std::string name = "P" + std::to_string(i) + ".BMZ";
    compressed[name] = testing_support::compress_bytes(
        testing_support::make_picture(static_cast<unsigned>(70 + i), 200, 150), 'P');
    testing_support::write_file(at(name), compressed[name]);
  }
  RunOptions o = options();
  o.file_size_limit = 20000;
  Finished f = testing_support::run_wallrot(o);
  ASSERT_TRUE(f.exited) << "ended by signal " << f.status;
  EXPECT_EQ(f.status, 1);
  std::istringstream lines(f.stderr_text);
  std::vector<std::string> shown;
  for (std::string line; std::getline(lines, line);) shown.push_back(line);
  ASSERT_EQ(shown.size(), 1u) << f.stderr_text;
  EXPECT_EQ(shown[0].rfind("wallrot: P", 0), 0u) << shown[0];
  // Wine reports a write past the file-size limit as a general failure.
  const std::string too_large =
      testing_support::through_launcher() ? "General failure" : "File too large";
  EXPECT_NE(shown[0].find(": " + too_large + ", kept compressed"), std::string::npos) << shown[0];
  for (const auto& [name, bytes] : compressed) EXPECT_EQ(contents(name), bytes) << name;
  EXPECT_EQ(names().size(), compressed.size()) << testing::PrintToString(names());
}

// A file system that turned read-only refuses every restore alike: after
// the first temporary cannot be made, no other compressed file is tried.
TEST_F(EndToEnd, AReadOnlyFileSystemEndsTheRestoreTriesAtOnce) {
  std::string why;
  const std::string strace = testing_support::strace_program(&why);
  if (strace.empty()) GTEST_SKIP() << why;
  std::map<std::string, Bytes> compressed;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "P" + std::to_string(i) + ".BMZ";
    compressed[name] = testing_support::compress_bytes(
        testing_support::make_picture(static_cast<unsigned>(90 + i), 40, 30), 'P');
  }
  auto lay_out = [&](const std::string& dir) {
    for (const auto& [name, bytes] : compressed)
      testing_support::write_file(dir + "/" + name, bytes);
  };
  // Which open makes the first temporary, counted in a run like it.
  const std::string counted = scratch_ / "counted", trace = scratch_ / "trace";
  ASSERT_EQ(mkdir(counted.c_str(), 0755), 0);
  lay_out(counted);
  RunOptions c;
  c.dir = counted;
  c.wrapper = {strace, "-qq", "-o", trace, "-e", "trace=openat"};
  Finished counting = testing_support::run_wallrot(c);
  ASSERT_EQ(counting.status, 0) << counting.stderr_text;
  auto text = testing_support::read_file(trace);
  ASSERT_TRUE(text.has_value());
  std::istringstream lines(std::string(text->begin(), text->end()));
  int occurrence = 0, creation = 0;
  for (std::string line; creation == 0 && std::getline(lines, line);) {
    if (line.rfind("openat(", 0) != 0) continue;
    ++occurrence;
    if (line.find("\".wallrot-") != std::string::npos && line.find("O_CREAT") != std::string::npos)
      creation = occurrence;
  }
  ASSERT_GT(creation, 0) << "no temporary was made in the counted run";

  lay_out(dir_);
  RunOptions o = options();
  o.wrapper = {
      strace, "-qq",          "-o", "/dev/null",
      "-e",   "trace=openat", "-e", "inject=openat:error=EROFS:when=" + std::to_string(creation)};
  Finished f = testing_support::run_wallrot(o);
  ASSERT_TRUE(f.exited) << "ended by signal " << f.status;
  EXPECT_EQ(f.status, 1);
  std::istringstream err(f.stderr_text);
  std::vector<std::string> shown;
  for (std::string line; std::getline(err, line);) shown.push_back(line);
  ASSERT_EQ(shown.size(), 1u) << f.stderr_text;
  EXPECT_EQ(shown[0].rfind("wallrot: P", 0), 0u) << shown[0];
  EXPECT_NE(shown[0].find(": Read-only file system, kept compressed"), std::string::npos)
      << shown[0];
  EXPECT_EQ(sorted_names(), std::vector<std::string>({"P0.BMZ", "P1.BMZ", "P2.BMZ"}));
  for (const auto& [name, bytes] : compressed) EXPECT_EQ(contents(name), bytes) << name;
}

// No room for the chosen bitmap leaves room for a smaller one: after the
// failure only the compressed files whose bitmap is smaller are tried, and
// the first that fits is shown.
TEST_F(EndToEnd, AfterAFullDiskASmallerPictureIsTriedAndShown) {
  const std::set<std::string> files = {"A.BMZ", "B.BMZ", "C.BMZ"};
  for (const std::string& n : files) testing_support::write_file(at(n), Bytes{'x'});
  std::vector<std::string> order;
  for (const std::string& n : testing_support::in_listing_order(names()))
    if (files.count(n)) order.push_back(n);
  ASSERT_EQ(order.size(), 3u);
  // At 15:04:02 the seed is 402, and 402 % 3 picks the first of the
  // listing: the largest picture, then one too large for the limit as well,
  // then one that fits.
  const Bytes big = testing_support::make_picture(90, 200, 150);
  const Bytes mid = testing_support::make_picture(91, 160, 120);
  const Bytes small = testing_support::make_picture(92, 64, 48);
  const long long limit = 30000;
  ASSERT_GT(static_cast<long long>(mid.size()), limit);
  ASSERT_LT(static_cast<long long>(small.size()), limit);
  const Bytes zs[] = {testing_support::compress_bytes(big, 'P'),
                      testing_support::compress_bytes(mid, 'P'),
                      testing_support::compress_bytes(small, 'P')};
  for (std::size_t i = 0; i < 3; ++i) testing_support::write_file(at(order[i]), zs[i]);
  testing_support::write_file(at("win.ini"), testing_support::to_bytes("Wallpaper=C:\\X.BMP\r\n"));
  RunOptions o = options("2026-12-22 15:04:02");
  o.file_size_limit = limit;
  Finished f = testing_support::run_wallrot(o);
  ASSERT_TRUE(f.exited) << "ended by signal " << f.status;
  EXPECT_EQ(f.status, 1);
  const std::string too_large =
      testing_support::through_launcher() ? "General failure" : "File too large";
  auto bitmap = [](std::string n) {
    n.back() = 'P';
    return n;
  };
  EXPECT_EQ(f.stderr_text, "wallrot: " + order[0] + ": cannot write " + bitmap(order[0]) + ": " +
                               too_large + ", kept compressed\nwallrot: " + order[1] +
                               ": cannot write " + bitmap(order[1]) + ": " + too_large +
                               ", kept compressed\n");
  EXPECT_EQ(contents(order[0]), zs[0]);
  EXPECT_EQ(contents(order[1]), zs[1]);
  EXPECT_EQ(contents(bitmap(order[2])), small);
  EXPECT_FALSE(testing_support::exists(at(order[2])));
  EXPECT_EQ(contents("temp.ini"),
            testing_support::to_bytes("Wallpaper=C:\\" + bitmap(order[2]) + "\r\n"));
  EXPECT_TRUE(temporaries().empty());
}

// With a full quota or disk (the system's answer when the output reaches
// the disk) only the pictures smaller than the one that failed are tried,
// each smaller than the last: a larger one later in the listing is not.
TEST_F(EndToEnd, AfterAFullQuotaOnlySmallerPicturesAreTried) {
  if (testing_support::through_launcher()) GTEST_SKIP() << testing_support::kNoTraceThroughLauncher;
  std::string why;
  const std::string strace = testing_support::strace_program(&why);
  if (strace.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* error;
    const char* text;
  } cases[] = {{"EDQUOT", "Disk quota exceeded"}, {"ENOSPC", "No space left on device"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    dir_ = scratch_ / c.error;  // a folder of its own
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    const std::set<std::string> files = {"A.BMZ", "B.BMZ", "C.BMZ", "D.BMZ"};
    for (const std::string& n : files) testing_support::write_file(at(n), Bytes{'x'});
    std::vector<std::string> order;
    for (const std::string& n : testing_support::in_listing_order(names()))
      if (files.count(n)) order.push_back(n);
    ASSERT_EQ(order.size(), 4u);
    // At 15:04:00 the seed is 400, and 400 % 4 picks the first of the
    // listing; after it come a larger picture, a smaller one, and one
    // larger than that.
    const int sides[][2] = {{100, 75}, {160, 120}, {40, 30}, {64, 48}};
    std::vector<Bytes> zs;
    for (std::size_t i = 0; i < 4; ++i) {
      zs.push_back(testing_support::compress_bytes(
          testing_support::make_picture(static_cast<unsigned>(93 + i), sides[i][0], sides[i][1]),
          'P'));
      testing_support::write_file(at(order[i]), zs.back());
    }
    RunOptions o = options("2026-12-22 15:04:00");
    o.wrapper = {strace,        "-f",        "-qq",
                 "-o",          "/dev/null", "-e",
                 "trace=fsync", "-e",        std::string("inject=fsync:error=") + c.error};
    Finished f = testing_support::run_wallrot(o);
    ASSERT_TRUE(f.exited) << "ended by signal " << f.status;
    EXPECT_EQ(f.status, 1);
    std::string lines;
    for (std::size_t i : {0u, 2u}) {
      std::string bitmap = order[i];
      bitmap.back() = 'P';
      lines += "wallrot: " + order[i] + ": cannot write " + bitmap + ": " + c.text +
               ", kept compressed\n";
    }
    EXPECT_EQ(f.stderr_text, lines);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(contents(order[i]), zs[i]) << order[i];
    EXPECT_EQ(names().size(), 4u) << testing::PrintToString(names());
  }
}

// A bitmap restored in full is a picture shown, even when its compressed
// file cannot then be deleted: the run tries no other, so that one bitmap is
// in the folder and temp.ini names it.
TEST_F(EndToEnd, ARestoredBitmapWhoseCompressedFileStaysEndsTheRestoreTries) {
  std::string why;
  const std::string strace = testing_support::strace_program(&why);
  if (strace.empty()) GTEST_SKIP() << why;
  std::map<std::string, Bytes> pictures;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "P" + std::to_string(i) + ".BMP";
    pictures[name] = testing_support::make_picture(static_cast<unsigned>(80 + i), 40, 30);
    testing_support::write_file(at(name.substr(0, 2) + ".BMZ"),
                                testing_support::compress_bytes(pictures[name], 'P'));
  }
  testing_support::write_file(at("win.ini"), testing_support::to_bytes("Wallpaper=C:\\X.BMP\r\n"));
  RunOptions o = options();
  o.wrapper = {strace,
               "-f",
               "-qq",
               "-o",
               "/dev/null",
               "-e",
               "trace=unlink,unlinkat",
               "-e",
               "inject=unlink,unlinkat:error=EIO"};
  Finished f = testing_support::run_wallrot(o);
  ASSERT_TRUE(f.exited) << "ended by signal " << f.status;
  EXPECT_EQ(f.status, 1);
  std::vector<std::string> bitmaps;
  for (const std::string& n : names())
    if (is_bitmap_name(n)) bitmaps.push_back(n);
  ASSERT_EQ(bitmaps.size(), 1u) << testing::PrintToString(names());
  EXPECT_EQ(contents(bitmaps[0]), pictures[bitmaps[0]]);
  EXPECT_EQ(f.stderr_text, "wallrot: " + bitmaps[0].substr(0, 2) + ".BMZ: restored as " +
                               bitmaps[0] + ", but cannot be deleted: Input/output error\n");
  EXPECT_EQ(contents("temp.ini"),
            testing_support::to_bytes("Wallpaper=C:\\" + bitmaps[0] + "\r\n"));
}

// --- Two runs, leftovers ---------------------------------------------------------------

TEST_F(EndToEnd, TwoRunsAtOnceEndWithOneRestoredPicture) {
  std::vector<Bytes> data;
  for (unsigned i = 0; i < 4; ++i) data.push_back(testing_support::make_picture(40 + i, 300, 200));
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    for (unsigned i = 0; i < data.size(); ++i) {
      std::string n = std::string("P") + std::to_string(i);
      unlink(at(n + ".BMZ").c_str());
      testing_support::write_file(at(n + ".BMP"), data[i]);
    }
    testing_support::Child a(options()), b(options());
    EXPECT_EQ(a.wait().status, 0);
    EXPECT_EQ(b.wait().status, 0);
    int bitmaps = 0;
    for (unsigned i = 0; i < data.size(); ++i) {
      std::string n = std::string("P") + std::to_string(i);
      const bool is_bmp = testing_support::exists(at(n + ".BMP"));
      ASSERT_NE(is_bmp, testing_support::exists(at(n + ".BMZ"))) << n;
      bitmaps += is_bmp;
      if (is_bmp)
        EXPECT_EQ(contents(n + ".BMP"), data[i]);
      else
        EXPECT_EQ(testing_support::restore_bytes(contents(n + ".BMZ")), data[i]);
    }
    EXPECT_EQ(bitmaps, 1);
    EXPECT_TRUE(temporaries().empty());
  }
}

// Rounds of runs at once over `dir`, of the Linux build and of the program
// under test (the Windows one, through Wine), as two machines that share a
// folder start them: one run, of each build in turn, is let into its first
// conversion, then the others start. After each round nothing is lost and
// exactly one picture is restored.
void runs_of_both_builds(const std::string& dir, int rounds, int runs) {
  std::vector<Bytes> data;
  for (unsigned i = 0; i < 4; ++i) data.push_back(testing_support::make_picture(50 + i, 640, 480));
  auto at = [&](const std::string& n) { return dir + "/" + n; };
  auto converting = [&] {
    for (const std::string& n : testing_support::list_names(dir))
      if (n.rfind(".wallrot-", 0) == 0) return true;
    return false;
  };
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    for (unsigned i = 0; i < data.size(); ++i) {
      std::string n = std::string("P") + std::to_string(i);
      unlink(at(n + ".BMZ").c_str());
      testing_support::write_file(at(n + ".BMP"), data[i]);
    }
    std::vector<std::unique_ptr<testing_support::Child>> children;
    for (int r = 0; r < runs; ++r) {
      RunOptions o;
      o.dir = dir;
      o.native = (r + round) % 2 == 0;
      children.push_back(std::make_unique<testing_support::Child>(o));
      // The first one holds the folder while the others come.
      while (r == 0 && !converting() && children[0]->running())
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    for (auto& c : children) {
      Finished f = c->wait();
      EXPECT_EQ(f.status, 0) << f.stderr_text;
    }
    int bitmaps = 0;
    for (unsigned i = 0; i < data.size(); ++i) {
      std::string n = std::string("P") + std::to_string(i);
      const bool is_bmp = testing_support::exists(at(n + ".BMP"));
      ASSERT_NE(is_bmp, testing_support::exists(at(n + ".BMZ"))) << n;
      bitmaps += is_bmp;
      auto b = testing_support::read_file(at(n + (is_bmp ? ".BMP" : ".BMZ")));
      ASSERT_TRUE(b) << n;
      EXPECT_EQ(is_bmp ? *b : testing_support::restore_bytes(*b), data[i]) << n;
    }
    EXPECT_EQ(bitmaps, 1);
    EXPECT_FALSE(converting()) << "a temporary file left behind";
    if (::testing::Test::HasFailure()) return;
  }
}

TEST_F(EndToEnd, TheLinuxAndTheWindowsBuildExcludeEachOtherOnOneFolder) {
  if (!testing_support::through_launcher())
    GTEST_SKIP() << "runs with the Windows programs through Wine (WALLROT_LAUNCHER=wine), where"
                    " half of the runs are the Linux build's";
  runs_of_both_builds(dir_, 24, 8);
}

// A folder on a network file system that another machine may share, given
// by the caller (a loopback NFS or SMB mount), or none.
std::string network_folder(std::string* why_not) {
  const char* dir = std::getenv("WALLROT_NETWORK_FOLDER");
  if (dir && *dir) return dir;
  std::ifstream in("/proc/filesystems");
  bool client = false;
  for (std::string line; std::getline(in, line);)
    client |= line.ends_with("\tnfs") || line.ends_with("\tnfs4") || line.ends_with("\tcifs") ||
              line.ends_with("\tsmb3");
  *why_not = client ? "set WALLROT_NETWORK_FOLDER to an empty folder on an NFS or SMB mount"
                      " (one of 127.0.0.1 will do) to run this case there"
                    : "this kernel has no NFS or SMB client (see /proc/filesystems), so no"
                      " network share can be mounted here";
  return {};
}

TEST_F(EndToEnd, RunsOnANetworkShareExcludeEachOther) {
  std::string why_not;
  const std::string share = network_folder(&why_not);
  if (share.empty()) GTEST_SKIP() << why_not;
  const std::string dir = share + "/wallrot-lock-" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
  runs_of_both_builds(dir, 24, 8);
  for (const std::string& n : testing_support::list_names(dir)) unlink((dir + "/" + n).c_str());
  unlink((dir + "/.wallrot.lock").c_str());
  rmdir(dir.c_str());
}

TEST_F(EndToEnd, TheLockFileIsKeptAsItIsAndAnythingElseAtItsNameEndsTheRun) {
  const Bytes pic = testing_support::make_picture(7, 100, 100);
  const std::string lock = at(testing_support::kLockFile);
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string line;  // empty: the run goes on
  } cases[] = {
      {"our file, with something in it",
       [&] {
         testing_support::write_file(lock, Bytes{'k', 'e', 'e', 'p'}, 0600);
       },
       ""},
      {"a link to no file", [&] { ASSERT_EQ(symlink("made", lock.c_str()), 0); },
       "a symbolic link"},
      {"a link to a picture", [&] { ASSERT_EQ(symlink("SEA.BMP", lock.c_str()), 0); },
       "a symbolic link"},
      {"a folder", [&] { ASSERT_EQ(mkdir(lock.c_str(), 0755), 0); }, "a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool is_link = std::string(c.what).rfind("a link", 0) == 0;
    if (is_link && !testing_support::program_sees_links()) continue;
    testing_support::write_file(at("SEA.BMP"), pic);
    c.plant();
    struct stat before;
    ASSERT_EQ(lstat(lock.c_str(), &before), 0);
    Finished f = testing_support::run_wallrot(options());
    struct stat after;
    ASSERT_EQ(lstat(lock.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (c.line.empty()) {
      EXPECT_EQ(f.status, 0);
      EXPECT_EQ(f.stderr_text, progress("SEA.BMP"));
      EXPECT_EQ(contents(testing_support::kLockFile), (Bytes{'k', 'e', 'e', 'p'}));
    } else {
      EXPECT_EQ(f.status, 1);
      EXPECT_EQ(f.stderr_text, "wallrot: cannot lock the folder: .wallrot.lock is " + c.line +
                                   ", not a lock file; left alone\n");
      EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP"}));
      EXPECT_EQ(contents("SEA.BMP"), pic);
    }
    testing_support::remove_path(lock);
    for (const std::string& n : names()) testing_support::remove_path(at(n));
  }
}

TEST_F(EndToEnd, LeftoversOfAKilledRunAreRemovedButOwnedOnesStay) {
  testing_support::write_file(at(".wallrot-4242-00000000deadbeef.tmp"), Bytes(1000, 7));
  testing_support::write_file(at(".wallrot-4243-00000000cafebabe.tmp"), Bytes(10, 7));
  testing_support::write_file(at(".mine.tmp"), Bytes(10, 7));
  int owner = open(at(".wallrot-4243-00000000cafebabe.tmp").c_str(), O_RDWR);
  // A conversion still writing it, perhaps of the other system's build.
  ASSERT_TRUE(testing_support::lock_file(owner, true, true));
  Finished f = testing_support::run_wallrot(options());
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(sorted_names(),
            std::vector<std::string>({".mine.tmp", ".wallrot-4243-00000000cafebabe.tmp"}));
  close(owner);
}

}  // namespace
