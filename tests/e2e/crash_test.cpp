// Kills the real wallrot binary with SIGKILL, or breaks it with SIGINT, at
// random moments over a folder of real-size pictures, and checks after each
// that every picture is still complete in at least one form and that no
// partial file carries a bitmap or compressed name (after a break, that no
// temporary file is left either); after a clean run, that each picture is in
// exactly one form and exactly one is uncompressed.
//
// WALLROT_CRASH_KILLS sets the number of kills (300) and of breaks (half as
// many), WALLROT_CRASH_SEED the seed of the moments (printed, so that a
// failure can be replayed).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>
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

// Ends `rounds` runs with `sig` at random moments, checking the folder after each.
// Whether the child ends within `seconds`.
bool ends_within(const testing_support::Child& child, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (child.running()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void interrupt_at_random_moments(int sig, long rounds) {
  const unsigned seed = static_cast<unsigned>(env_number("WALLROT_CRASH_SEED", 20261222));
  std::printf("%s %ld times, seed %u (WALLROT_CRASH_SEED)\n", strsignal(sig), rounds, seed);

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

  // The moments are spread over the time of a steady-state run: one bitmap
  // compressed, one picture restored.
  ASSERT_EQ(testing_support::run_wallrot(o).status, 0);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(testing_support::run_wallrot(o).status, 0);
  ASSERT_EQ(testing_support::run_wallrot(o).status, 0);
  const auto run_us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count() /
                      2;
  std::printf("a steady-state run takes %lld us\n", static_cast<long long>(run_us));

  std::mt19937 rng(seed);
  std::uniform_int_distribution<long long> moment(0, run_us + run_us / 5);
  int ended_midway = 0, launcher_hangs = 0;
  for (int k = 1; k <= rounds; ++k) {
    testing_support::Child child(o);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(rng)));
    const bool midway = child.running();
    child.signal(sig);
    if (sig != SIGKILL && testing_support::through_launcher() && !ends_within(child, 20)) {
      // Wine can hang for good when a signal comes during its own start
      // (exiting a thread while the signal interrupted malloc): that is no
      // run of ours to wait for, so it is killed, as a kill round.
      ++launcher_hangs;
      child.signal(SIGKILL);
    }
    testing_support::Finished f = child.wait();
    ended_midway += midway;
    folder.expect_every_picture_complete(k);
    // Through its handler a break ends with 0 and takes the output in
    // progress with it. (One before the handler is armed ends the program
    // as the system does, before it has written anything.)
    if (sig != SIGKILL && f.exited && f.status == 0) {
      for (const std::string& n : testing_support::list_names(dir))
        EXPECT_NE(n.rfind(".wallrot-", 0), 0u) << "left by a break: " << n;
    }
    if (testing::Test::HasFailure()) break;
  }
  std::printf("%d of %ld runs were still going when the signal came\n", ended_midway, rounds);
  if (launcher_hangs) std::printf("%d runs hung in the launcher and were killed\n", launcher_hangs);
  EXPECT_GT(ended_midway, rounds / 4);  // else the moments missed the runs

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

}  // namespace
