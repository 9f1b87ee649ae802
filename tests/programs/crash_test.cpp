// Kills the real wallrot binary with SIGKILL, or breaks it with SIGINT, at
// random moments over a folder of real-size pictures, and checks after each
// that every picture is still complete in at least one form and that no
// partial file carries a bitmap or compressed name (after a break, that no
// temporary file is left either); after a clean run, that each picture is in
// exactly one form and exactly one is uncompressed.
//
// WALLROT_CRASH_KILLS sets the number of kills that must come while the run
// is going (300) and of breaks (half as many), WALLROT_CRASH_SEED the seed of
// the moments (printed).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/codec_helpers.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

using testing_support::Bytes;

long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

struct Picture {
  Bytes bitmap;      // the bitmap file
  Bytes compressed;  // its compressed file: the codec's output is exactly determined
};

class Folder {
 public:
  Folder(const std::string& dir, const std::map<std::string, Picture>& pictures)
      : dir_(dir), pictures_(pictures) {}

  // After a kill: what may be there and what must be.
  void expect_every_picture_complete(int kill) const {
    SCOPED_TRACE("after kill " + std::to_string(kill));
    std::map<std::string, int> forms;
    for (const std::string& n : testing_support::list_names(dir_)) {
      if (n[0] == '.') {
        // A killed conversion's temporary output; a later run removes it.
        EXPECT_EQ(n.rfind(".wallrot-", 0), 0u) << n;
        continue;
      }
      const std::string base = n.substr(0, n.size() - 4);
      auto it = pictures_.find(base);
      ASSERT_NE(it, pictures_.end()) << "unexpected file " << n;
      auto bytes = testing_support::read_file(dir_ + "/" + n);
      ASSERT_TRUE(bytes.has_value()) << n;
      const std::string ext = n.substr(n.size() - 4);
      if (ext == ".BMP") {
        EXPECT_TRUE(*bytes == it->second.bitmap) << "partial bitmap " << n;
      } else {
        ASSERT_EQ(ext, ".BMZ") << n;
        EXPECT_TRUE(*bytes == it->second.compressed) << "partial compressed file " << n;
      }
      ++forms[base];
    }
    for (const auto& [base, p] : pictures_) EXPECT_GE(forms[base], 1) << base << " is lost";
  }

  // After a clean run: one form each, one bitmap, nothing left over.
  void expect_settled() const {
    int bitmaps = 0;
    std::map<std::string, int> forms;
    for (const std::string& n : testing_support::list_names(dir_)) {
      EXPECT_NE(n[0], '.') << "left over: " << n;
      if (n[0] == '.') continue;
      ++forms[n.substr(0, n.size() - 4)];
      bitmaps += n.substr(n.size() - 4) == ".BMP";
    }
    for (const auto& [base, p] : pictures_) EXPECT_EQ(forms[base], 1) << base;
    EXPECT_EQ(bitmaps, 1);
  }

 private:
  std::string dir_;
  const std::map<std::string, Picture>& pictures_;
};

// Whether the child ends within `seconds`.
bool ends_within(const testing_support::Child& child, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (child.running()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> temporaries(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& n : testing_support::list_names(dir))
    if (n.rfind(".wallrot-", 0) == 0) names.push_back(n);
  return names;
}

// Sends `sig` to runs at random moments until `rounds` signals came while the
// run was still going, checking the folder after each. With several `jobs`,
// every picture is a bitmap again before each run, so that the run
// compresses them all side by side.
void interrupt_at_random_moments(int sig, long rounds, int jobs = 1) {
  const unsigned seed = static_cast<unsigned>(env_number("WALLROT_CRASH_SEED", 20261222));
  std::printf("%s %ld times, seed %u (WALLROT_CRASH_SEED), %d jobs\n", strsignal(sig), rounds, seed,
              jobs);

  testing_support::ScratchDir scratch;
  const std::string dir = scratch / "pics";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::map<std::string, Picture> pictures;
  for (unsigned i = 0; i < 5; ++i) {
    Picture p;
    p.bitmap = testing_support::make_picture(100 + i);  // 1024x768, 24 bits: 2.4 MB
    p.compressed = testing_support::compress_bytes(p.bitmap, 'P');
    std::string base = "PIC" + std::to_string(i);
    testing_support::write_file(dir + "/" + base + ".BMP", p.bitmap);
    pictures[base] = std::move(p);
  }
  Folder folder(dir, pictures);
  testing_support::RunOptions o;
  o.dir = dir;
  if (jobs > 1) o.args = {"-j", std::to_string(jobs)};
  ASSERT_EQ(testing_support::run_wallrot(o).status, 0);
  // An input that a kill left set aside goes back to its name in the next
  // run, if that name is free: it stays free.
  auto all_bitmaps = [&] {
    if (jobs <= 1) return;
    const std::vector<std::string> left = temporaries(dir);
    for (const auto& [base, p] : pictures) {
      const std::string name = base + ".BMP";
      const bool aside = std::any_of(left.begin(), left.end(), [&](const std::string& t) {
        return t.size() > name.size() && t.ends_with("-" + name);
      });
      if (!aside && !testing_support::exists(dir + "/" + name))
        testing_support::write_file(dir + "/" + name, p.bitmap);
    }
  };

  // The moments are spread over the time of a steady-state run (one bitmap
  // compressed, one picture restored), measured anew every few rounds so
  // that they follow the machine's load. A signal that came after the run
  // had ended tests nothing and is not counted: the rounds go on until
  // enough came mid-run, within a bound that a working spread never nears.
  std::vector<long long> recent_us;
  long long run_us = 0;
  auto measure = [&] {
    // The first run finishes what the last signal cut short.
    ASSERT_EQ(testing_support::run_wallrot(o).status, 0);
    folder.expect_settled();
    all_bitmaps();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(testing_support::run_wallrot(o).status, 0);
    recent_us.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count());
    if (recent_us.size() > 3) recent_us.erase(recent_us.begin());
    std::vector<long long> sorted = recent_us;
    std::sort(sorted.begin(), sorted.end());
    run_us = sorted[sorted.size() / 2];
  };

  std::mt19937 rng(seed);
  const long max_rounds = 3 * rounds;
  long k = 0, midway = 0, caught_writing = 0, launcher_hangs = 0;
  long long slowest_us = 0, fastest_us = 0;
  while (midway < rounds && k < max_rounds) {
    if (k % 25 == 0) {
      measure();
      if (testing::Test::HasFatalFailure()) return;
      slowest_us = std::max(slowest_us, run_us);
      fastest_us = fastest_us ? std::min(fastest_us, run_us) : run_us;
    }
    ++k;
    all_bitmaps();
    const std::vector<std::string> left_before = temporaries(dir);
    std::uniform_int_distribution<long long> moment(0, run_us + run_us / 10);
    testing_support::Child child(o);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(rng)));
    const bool going = child.running();
    child.signal(sig);
    if (sig != SIGKILL && testing_support::through_launcher() && !ends_within(child, 20)) {
      // Wine can hang for good when a signal comes during its own start
      // (exiting a thread while the signal interrupted malloc): that is no
      // run of ours to wait for, so it is killed, as a kill round.
      ++launcher_hangs;
      child.signal(SIGKILL);
    }
    testing_support::Finished f = child.wait();
    midway += going;
    folder.expect_every_picture_complete(static_cast<int>(k));
    // A temporary output of this run: the kill came while a picture was
    // being written.
    if (going && sig == SIGKILL)
      for (const std::string& n : temporaries(dir))
        if (std::find(left_before.begin(), left_before.end(), n) == left_before.end()) {
          ++caught_writing;
          break;
        }
    // Through its handler a break ends with 0 and takes the output in
    // progress with it. (One before the handler is armed ends the program
    // as the system does, before it has written anything.)
    if (sig != SIGKILL && f.exited && f.status == 0) {
      for (const std::string& n : testing_support::list_names(dir))
        EXPECT_NE(n.rfind(".wallrot-", 0), 0u) << "left by a break: " << n;
    }
    if (testing::Test::HasFailure()) break;
  }
  std::printf(
      "%ld of %ld runs were still going when the signal came (a steady-state run took "
      "%lld to %lld us)\n",
      midway, k, fastest_us, slowest_us);
  if (sig == SIGKILL)
    std::printf("%ld kills came while a picture was being written\n", caught_writing);
  if (launcher_hangs)
    std::printf("%ld runs hung in the launcher and were killed\n", launcher_hangs);
  EXPECT_EQ(midway, rounds) << "the moments missed the runs";
  if (sig == SIGKILL) {
    EXPECT_GT(caught_writing, 0) << "no kill came while a picture was written";
  }

  ASSERT_EQ(testing_support::run_wallrot(o).status, 0);
  folder.expect_settled();
}

TEST(CrashSafety, EveryPictureSurvivesKillsAtRandomMoments) {
  interrupt_at_random_moments(SIGKILL, env_number("WALLROT_CRASH_KILLS", 300));
}

// A break removes at most the output in progress, never one just finished:
// on Windows the handler runs on a thread of its own beside the conversion.
TEST(CrashSafety, EveryPictureSurvivesBreaksAtRandomMoments) {
  interrupt_at_random_moments(SIGINT, (env_number("WALLROT_CRASH_KILLS", 300) + 1) / 2);
}

// The same with every bitmap compressed by one of four workers at once: a
// kill leaves several temporaries, and a break removes them all while the
// other workers rename theirs.
TEST(CrashSafety, EveryPictureSurvivesKillsWithSeveralWorkers) {
  interrupt_at_random_moments(SIGKILL, (env_number("WALLROT_CRASH_KILLS", 300) + 5) / 6, 4);
}

TEST(CrashSafety, EveryPictureSurvivesBreaksWithSeveralWorkers) {
  interrupt_at_random_moments(SIGINT, (env_number("WALLROT_CRASH_KILLS", 300) + 11) / 12, 4);
}

}  // namespace
