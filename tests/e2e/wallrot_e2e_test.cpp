// The real wallrot binary in scratch folders: a rotation with a fixed clock,
// user breaks, write errors, two runs at once, leftovers of killed runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/find.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

using testing_support::Bytes;
using testing_support::Finished;
using testing_support::RunOptions;

// Tests compare the whole of standard error with lines built here, so the wording, the case of the
// name and the line end must match the program's output exactly.
std::string progress(const std::string& name) {
  return name + " is being compressed...\n";
}

// The tests pass upper-case names such as B0001.BMP to this lower-case pattern, so their counts
// rest on a match that ignores case. The dot is tested apart because a hidden name is no picture
// of the run.
bool is_bitmap_name(const std::string& n) {
  return n[0] != '.' && platform::match_pattern("*.bmp", n);
}
// Only the name is judged, so a folder called folder.BMZ passes too; a test that makes such decoys
// has to leave them out itself.
bool is_compressed_name(const std::string& n) {
  return n[0] != '.' && platform::match_pattern("*.BMZ", n);
}

// Each test runs the program in a folder of its own.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running. With the real clock, the picture
    // restored would not be the one that the table of choices expects.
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
  // For comparisons with a fixed list: the order in which a folder lists its names depends on the
  // file system.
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
  // An unreadable file gives the single byte '?', so that a comparison fails with a message
  // instead of reading an empty optional. An empty file still gives empty contents.
  Bytes contents(const std::string& name) const {
    auto b = testing_support::read_file(at(name));
    return b ? *b : Bytes{'?'};
  }
  // Waits until a temporary output is in the folder; false when the run
  // ended first.
  bool wait_for_output_in_progress(const testing_support::Child& c) const {
    // The folder is looked at before the child, so an output left by a run that has just ended
    // still counts as seen. Running out of the 60 seconds gives false as well.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (!temporaries().empty()) return true;
      if (!c.running()) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  // This must stay declared before dir_, whose initializer uses it: members are initialized in the
  // order of their declaration.
  testing_support::ScratchDir scratch_;
  std::string dir_ = scratch_ / "pics";
};

// A picture that takes a while to convert, made once per test program.
const Bytes& big_picture() {
  // Built at the first call, so tests that do not use it do not pay for it. The pixels alone take
  // 4096 x 3072 x 3 = 37,748,736 bytes, which gives the polling time to see the temporary output
  // and send a signal while the conversion still runs.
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
  // A run without arguments would take this file for a bitmap to compress, so its unchanged name
  // shows that the refusal came first. The argument "." is refused although it only names the
  // folder the program is in already.
  testing_support::write_file(at("SEA.BMP"), Bytes{1, 2, 3});
  RunOptions o = options();
  o.args = {"."};
  Finished f = testing_support::run_wallrot(o);
  EXPECT_EQ(f.status, 2);
  EXPECT_NE(f.stderr_text.find("usage"), std::string::npos);
  EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP"}));
}

TEST_F(EndToEnd, RotatesAFolderOfBitmaps) {
  // Only the last character of a name changes, to 'Z' whatever the case of the rest: sky.bmp
  // becomes sky.bmZ. The rows also vary the permissions, the nanoseconds and the size, down to a
  // picture of one pixel.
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
    // Set after the file is written, since writing would change the time again. The access time is
    // put 5 seconds earlier than the modification time, so that a program mixing up the two would
    // be noticed.
    struct timespec ts[2] = {{p.mtime_sec - 5, 0}, {p.mtime_sec, p.mtime_nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, at(p.name).c_str(), ts, 0), 0);
  }
  // Not pictures of the run: hidden, a folder, a link, another suffix.
  testing_support::write_file(at(".hidden.bmp"), Bytes{1});
  mkdir(at("folder.bmp").c_str(), 0755);
  // Through Wine a link would be taken for the file it points to.
  if (testing_support::program_sees_links()) symlink("SEA.BMP", at("link.bmp").c_str());
  testing_support::write_file(at("notes.txt"), Bytes{2});

  // The lines must be worked out before the run, while the folder still holds the original names.
  // They follow the listing order, and the lookup in data drops the decoys.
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
    // Comparing the two flags for inequality demands exactly one form: both files at once fail as
    // much as neither.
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
    // The restored picture has gone through two conversions, compression and restoring, so its
    // mode and its time had to be carried over twice. lstat looks at the entry itself and would
    // not follow a link.
    struct stat st;
    ASSERT_EQ(lstat(at(kept).c_str(), &st), 0);
    // Where the mode bits are not all kept, only the presence of a write bit is compared: 0444 has
    // none and must stay read-only, while 0640 has one and must stay writable.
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
  // Where the program does not see links none was made, so the name must be absent there and
  // present elsewhere.
  EXPECT_EQ(testing_support::exists(at("link.bmp")), testing_support::program_sees_links());
}

// The expected index is written out in each row, not computed by the test, so a change of the
// program's formula shows up as a failure.
struct ChoiceCase {
  const char* fake_time;
  int count;
  int index;  // (100 * minutes + seconds) % count
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ChoiceCase.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.fake_time << " over " << c.count;
}

class ChoiceFollowsTheClock : public EndToEnd, public ::testing::WithParamInterface<ChoiceCase> {
 protected:
  // This replaces the base class's SetUp, so it must call that one itself, or the test would have
  // no folder.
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
    // Each third name, from 0 on, is lower case: p0000.bmZ, P0001.BMZ, P0002.BMZ, p0003.bmZ. The
    // number stays below 5000, so name and terminator fit the 16 bytes.
    std::snprintf(name, sizeof name, i % 3 ? "P%04d.BMZ" : "p%04d.bmZ", i);
    Bytes pic(16, static_cast<std::uint8_t>(i));
    // The high byte keeps the pictures distinct past 256: numbers 44 and 300 share the low byte 44
    // but end in 0 and 1. Restoring the wrong picture therefore cannot pass for the right one.
    pic.push_back(static_cast<std::uint8_t>(i >> 8));
    testing_support::write_file(at(name), testing_support::compress_bytes(pic, i % 3 ? 'P' : 'p'));
  }
  // None of these counts among the candidates.
  testing_support::write_file(at(".hidden.BMZ"), testing_support::compress_bytes(Bytes{1}, 'P'));
  mkdir(at("folder.BMZ").c_str(), 0755);
  if (testing_support::program_sees_links()) symlink("P0001.BMZ", at("link.BMZ").c_str());

  // The index counts in the listing order, not in sorted order, and the list must be taken before
  // the run changes the folder.
  std::vector<std::string> listing;
  for (const std::string& n : testing_support::in_listing_order(names()))
    if (is_compressed_name(n) && n != "folder.BMZ" && n != "link.BMZ") listing.push_back(n);
  // Fatal, because the next line indexes the list: each index of the table is below its count, but
  // not necessarily below the size of a shorter list.
  ASSERT_EQ(listing.size(), static_cast<std::size_t>(c.count));
  const std::string chosen = listing[static_cast<std::size_t>(c.index)];
  // The last character goes back to the one given to compress_bytes above, so p0000.bmZ must
  // return as p0000.bmp and P0001.BMZ as P0001.BMP.
  std::string bitmap = chosen;
  bitmap.back() = chosen[0] == 'p' ? 'p' : 'P';
  // Read now, since the run removes the compressed file once its bitmap is restored.
  const Bytes chosen_bytes = contents(chosen);

  Finished f = testing_support::run_wallrot(options(c.fake_time));
  EXPECT_EQ(f.status, 0);
  // There is no bitmap to compress here, and restoring a picture prints nothing.
  EXPECT_EQ(f.stderr_text, "");
  EXPECT_FALSE(testing_support::exists(at(chosen))) << "listing " << testing::PrintToString(listing)
                                                    << ", now " << testing::PrintToString(names());
  // read_file returns an optional, which equals the bytes only if the file exists, so this also
  // checks the name of the bitmap.
  EXPECT_EQ(testing_support::read_file(at(bitmap)), testing_support::restore_bytes(chosen_bytes));
  int bitmaps = 0, compressed = 0;
  for (const std::string& n : names()) {
    bitmaps += is_bitmap_name(n);
    compressed += is_compressed_name(n) && n != "folder.BMZ" && n != "link.BMZ";
  }
  EXPECT_EQ(bitmaps, 1);
  EXPECT_EQ(compressed, c.count - 1);
}

// The hour plays no part: 15:04:05 gives 100 * 4 + 5 = 405, and 405 % 7 = 6. Over 100 names the
// minutes drop out, so 08:17:42 gives 1742 % 100 = 42. Over 5000 names 03:59:59 gives 5959 % 5000
// = 959, while 405 is below 1500 and stays as it is.
INSTANTIATE_TEST_SUITE_P(Table, ChoiceFollowsTheClock,
                         ::testing::Values(ChoiceCase{"2026-12-22 15:04:05", 7, 6},  // seed 405
                                           ChoiceCase{"2026-12-22 12:34:56", 7, 5},  // seed 3456
                                           ChoiceCase{"2027-01-01 00:00:00", 7, 0},
                                           ChoiceCase{"2026-06-30 23:59:59", 1, 0},
                                           ChoiceCase{"2026-12-22 08:17:42", 100,
                                                      42},  // the seconds
                                           ChoiceCase{"2026-12-22 15:04:05", 1500, 405},
                                           ChoiceCase{"2026-12-22 03:59:59", 5000, 959}));

TEST_F(EndToEnd, FiveThousandBitmapsEachCompressedOnce) {
  // On tmpfs where there is one: ten thousand syncs would only add time.
  testing_support::ScratchDir tmpfs(/*on_tmpfs=*/true);
  // The fixture's helpers all go through dir_, so from here on they work in this folder; the one
  // made by SetUp stays empty.
  dir_ = tmpfs / "pics";
  ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
  std::set<std::string> bitmaps;
  for (int i = 0; i < 5000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "B%04d.BMP", i);
    // The fill value repeats after 256 files, which does no harm: this test checks names and
    // counts, not contents.
    testing_support::write_file(at(name), Bytes(64, static_cast<std::uint8_t>(i)));
    bitmaps.insert(name);
  }
  Finished f = testing_support::run_wallrot(options());
  EXPECT_EQ(f.status, 0);
  std::istringstream lines(f.stderr_text);
  // A multiset keeps duplicates, so a picture compressed twice would show as an extra line. The
  // order of the lines is left out of the comparison.
  std::multiset<std::string> shown;
  // getline drops the line end, which progress() includes, so it is put back before the
  // comparison.
  for (std::string line; std::getline(lines, line);) shown.insert(line + "\n");
  std::multiset<std::string> expected;
  for (const std::string& b : bitmaps) expected.insert(progress(b));
  EXPECT_EQ(shown, expected);
  int bmp = 0, bmz = 0;
  for (const std::string& n : names()) {
    bmp += is_bitmap_name(n);
    bmz += is_compressed_name(n);
  }
  // All 5000 are compressed and one of them is restored, which leaves 4999 compressed files.
  EXPECT_EQ(bmp, 1);
  EXPECT_EQ(bmz, 4999);
  EXPECT_TRUE(temporaries().empty());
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
  // A lone BIG.BMZ leaves nothing to compress, so the temporary output seen below can only be that
  // of the restore.
  const std::string input = c.while_compressing ? "BIG.BMP" : "BIG.BMZ";
  const Bytes in_bytes =
      c.while_compressing ? big_picture() : testing_support::compress_bytes(big_picture(), 'P');
  testing_support::write_file(at(input), in_bytes);

  testing_support::Child child(options());
  // The signal has to wait for the temporary file: sent sooner, it could end the run before there
  // was any output to remove.
  ASSERT_TRUE(wait_for_output_in_progress(child)) << "the conversion ended before it was seen";
  child.signal(c.sig);
  Finished f = child.wait();
  EXPECT_TRUE(f.exited) << "ended by signal " << f.status;
  EXPECT_EQ(f.status, 0);
  // The progress line is expected even though the compression never finished: it is printed when
  // the work on a picture begins.
  EXPECT_EQ(f.stderr_text, c.while_compressing ? progress("BIG.BMP") : "");
  // The exact listing rules out a leftover temporary as well as a finished output beside its
  // input.
  EXPECT_EQ(names(), std::vector<std::string>({input}));
  EXPECT_EQ(contents(input), in_bytes);
}

// Test names may hold only letters, digits and underscores, so the cases are named here and not by
// the text of PrintTo, which has spaces.
INSTANTIATE_TEST_SUITE_P(Signals, UserBreak,
                         ::testing::Values(BreakCase{SIGINT, true}, BreakCase{SIGINT, false},
                                           BreakCase{SIGTERM, true}, BreakCase{SIGTERM, false},
                                           BreakCase{SIGHUP, true}, BreakCase{SIGHUP, false}),
                         [](const ::testing::TestParamInfo<BreakCase>& info) {
                           const int s = info.param.sig;
                           return std::string(s == SIGINT    ? "SIGINT"
                                              : s == SIGTERM ? "SIGTERM"
                                                             : "SIGHUP") +
                                  (info.param.while_compressing ? "_compressing" : "_restoring");
                         });

TEST_F(EndToEnd, AnInheritedIgnoreOfTheInterruptIsKept) {
  if (testing_support::through_launcher())
    GTEST_SKIP() << "Wine turns the interrupt into a Ctrl-C event whatever the process inherited;"
                    " Windows itself keeps breaks off for a program started without them";
  // As a background job of a non-interactive shell: the terminal's
  // interrupt was never meant for it, and the run goes on.
  testing_support::write_file(at("BIG.BMP"), big_picture());
  const Bytes small = testing_support::make_picture(5, 64, 64);
  // With a second picture there is more work than the one conversion seen in progress, whichever
  // of the two the listing puts first.
  testing_support::write_file(at("SMALL.BMP"), small);
  RunOptions o = options();
  o.start_with_sigint_ignored = true;
  testing_support::Child child(o);
  ASSERT_TRUE(wait_for_output_in_progress(child));
  child.signal(SIGINT);
  Finished f = child.wait();
  EXPECT_TRUE(f.exited);
  EXPECT_EQ(f.status, 0);
  // Status 0 alone proves little, since a run that is broken off also ends with 0. The lines for
  // both pictures and the final listing show that the run went on.
  EXPECT_NE(f.stderr_text.find(progress("BIG.BMP")), std::string::npos);
  EXPECT_NE(f.stderr_text.find(progress("SMALL.BMP")), std::string::npos);
  // Both compressed, then one of them restored.
  auto n = sorted_names();
  // The clock is not fixed in this test, so either picture may be the one restored.
  EXPECT_TRUE(n == std::vector<std::string>({"BIG.BMP", "SMALL.BMZ"}) ||
              n == std::vector<std::string>({"BIG.BMZ", "SMALL.BMP"}))
      << testing::PrintToString(n);
}

TEST_F(EndToEnd, ABreakWhileWaitingForAnotherRunDeletesNothing) {
  if (!testing_support::program_sees_our_locks())
    GTEST_SKIP() << "the folder lock of the Windows program is a mutex of Wine's, which a Linux"
                    " process cannot hold";
  const Bytes pic = testing_support::make_picture(6, 100, 100);
  testing_support::write_file(at("SEA.BMP"), pic);
  {
    // The lock is held until the end of this block, beyond the child's end, so the child cannot
    // get hold of the folder and start work in the meantime.
    testing_support::FolderLock other_run(dir_);
    testing_support::Child child(options());
    // Only a child known to be blocked on the lock is in the state under test; an earlier signal
    // could reach it while it was still starting.
    ASSERT_TRUE(testing_support::wait_until_waiting_for_lock(child.pid()));
    EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP"}));
    child.signal(SIGINT);
    Finished f = child.wait();
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, 0);
    // No progress line means that the child never went on to compress the bitmap.
    EXPECT_EQ(f.stderr_text, "");
  }
  EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP"}));
  EXPECT_EQ(contents("SEA.BMP"), pic);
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
  // The sizes run from one pixel to 1024 x 768, whose pixels alone take 2,359,296 bytes, so that a
  // limit can let some outputs through and stop others.
  const int sizes[][2] = {{1, 1}, {100, 60}, {400, 300}, {800, 600}, {1024, 768}};
  for (int i = 0; i < 5; ++i) {
    Picture p;
    p.name = std::string("P") + std::to_string(i) + ".BMP";
    p.compressed = std::string("P") + std::to_string(i) + ".BMZ";
    p.data = testing_support::make_picture(static_cast<unsigned>(20 + i), sizes[i][0], sizes[i][1]);
    // The expected outcome for each picture follows from this size, worked out with the test's own
    // codec helper, and not from what the run leaves behind.
    p.compressed_size = static_cast<long long>(testing_support::compress_bytes(p.data, 'P').size());
    testing_support::write_file(at(p.name), p.data);
    pictures.push_back(std::move(p));
  }
  RunOptions o = options();
  o.file_size_limit = limit;  // SIGXFSZ is left at its default: the program must cope
  Finished f = testing_support::run_wallrot(o);
  // Writing past the limit raises SIGXFSZ, whose default action ends the process, so a normal exit
  // shows that the signal was dealt with.
  ASSERT_TRUE(f.exited) << "ended by signal " << f.status;
  // The line is expected for pictures whose output does not fit too, which shows that one failed
  // conversion does not stop those after it.
  for (const Picture& p : pictures)
    EXPECT_NE(f.stderr_text.find(progress(p.name)), std::string::npos) << p.name;

  int restored_small = 0, small = 0;
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.name);
    const bool is_bmp = testing_support::exists(at(p.name));
    const bool is_bmz = testing_support::exists(at(p.compressed));
    ASSERT_NE(is_bmp, is_bmz);
    // A file of exactly the limit still fits, hence <= and not <.
    small += p.compressed_size <= limit;
    // A bitmap can be here for two reasons: its compressed form did not fit and the input was
    // kept, or it was compressed and then restored.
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
  // the restore of phase 2.
  const bool failed = small < 5 || (small > 0 && restored_small == 0);
  // With a limit of 0 or 3 no compressed file fits, since byte 3 holds the saved character: small
  // is 0 and the status must be 1. It is 0 only if all five fit compressed and one of them came
  // back as a bitmap.
  EXPECT_EQ(f.status, failed ? 1 : 0);
}

// The largest limit exceeds even the biggest bitmap, so no bitmap is too large to restore.
// 1,000,000 lies between the pixels of 400 x 300 (360,000 bytes) and those of 800 x 600
// (1,440,000), so there a restore can fail after compressions that succeeded.
INSTANTIATE_TEST_SUITE_P(Limits, WriteErrors,
                         ::testing::Values(0LL, 3LL, 4LL, 100LL, 20000LL, 150000LL, 1000000LL,
                                           3000000LL));

// --- Two runs, leftovers ---------------------------------------------------------------

TEST_F(EndToEnd, TwoRunsAtOnceEndWithOneRestoredPicture) {
  std::vector<Bytes> data;
  for (unsigned i = 0; i < 4; ++i) data.push_back(testing_support::make_picture(40 + i, 300, 200));
  // How the two runs overlap differs from one time to the next, so the race is repeated.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    for (unsigned i = 0; i < data.size(); ++i) {
      std::string n = std::string("P") + std::to_string(i);
      // Each round starts again from bitmaps only; a compressed file kept from the last round
      // would leave a picture in both forms. In the first round there is nothing to remove, and
      // the failure is ignored.
      unlink(at(n + ".BMZ").c_str());
      testing_support::write_file(at(n + ".BMP"), data[i]);
    }
    // Both are started before either is waited for, so that they can overlap.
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
    // One bitmap and not two: the run that comes second compresses what the first restored, then
    // restores one itself.
    EXPECT_EQ(bitmaps, 1);
    EXPECT_TRUE(temporaries().empty());
  }
}

TEST_F(EndToEnd, LeftoversOfAKilledRunAreRemovedButOwnedOnesStay) {
  if (!testing_support::program_sees_our_locks())
    GTEST_SKIP() << "a lock taken by a Linux process is not seen by Wine's LockFileEx; the"
                    " Windows suite checks owned and stale temporaries with its own locks";
  testing_support::write_file(at(".wallrot-4242-00000000deadbeef.tmp"), Bytes(1000, 7));
  testing_support::write_file(at(".wallrot-4243-00000000cafebabe.tmp"), Bytes(10, 7));
  // Hidden and ending in .tmp, but without the program's prefix, so it must be left alone although
  // nobody holds a lock on it.
  testing_support::write_file(at(".mine.tmp"), Bytes(10, 7));
  // Read access is enough for flock. If the open fails, flock fails on the bad descriptor and the
  // assertion stops the test.
  int owner = open(at(".wallrot-4243-00000000cafebabe.tmp").c_str(), O_RDONLY);
  ASSERT_EQ(flock(owner, LOCK_EX), 0);  // a conversion still writing it
  Finished f = testing_support::run_wallrot(options());
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(sorted_names(),
            std::vector<std::string>({".mine.tmp", ".wallrot-4243-00000000cafebabe.tmp"}));
  // Closing the descriptor gives up the lock, so it has to come after the run and the check of the
  // listing.
  close(owner);
}

}  // namespace
