// Files converted side by side (-j): bmz and wallrot's phase 1 on several
// workers end with the files, the lines and the status of one worker; a
// failure in one file leaves the others done; a break removes every output
// in progress and nothing else; the terminal's question comes in its turn.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/codec_helpers.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

using testing_support::Bytes;
using testing_support::Child;
using testing_support::Finished;
using testing_support::RunOptions;

std::string bmz_binary() {
  const char* p = std::getenv("BMZ_BINARY");
  return p && *p ? p : BMZ_BINARY;
}

// Every file under `root` by its path and bytes, and every folder.
std::map<std::string, std::string> snapshot(const std::string& root, const std::string& sub = "") {
  std::map<std::string, std::string> all;
  for (const std::string& n : testing_support::list_names(sub.empty() ? root : root + "/" + sub)) {
    const std::string rel = sub.empty() ? n : sub + "/" + n;
    struct stat st;
    if (lstat((root + "/" + rel).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      all[rel] = "<dir>";
      auto inner = snapshot(root, rel);
      all.insert(inner.begin(), inner.end());
    } else {
      auto b = testing_support::read_file(root + "/" + rel);
      all[rel] = b ? std::string(b->begin(), b->end()) : "<unreadable>";
    }
  }
  return all;
}

std::vector<std::string> temporaries(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& n : testing_support::list_names(dir))
    if (n.rfind(".wallrot-", 0) == 0) names.push_back(n);
  return names;
}

// A picture that takes long beside the small ones, made once.
const Bytes& slow_picture() {
  static const Bytes b = testing_support::make_picture(41, 1600, 1200);  // 5.8 MB
  return b;
}
Bytes small_picture(unsigned seed) {
  return testing_support::make_picture(seed, 64, 48);
}

// A folder whose first file takes long and whose later ones are quick, so
// that the later ones end first; with pictures that share a compressed name,
// and files that fail. Compressed forms for the restore direction.
void fill_folder(const std::string& dir, bool compressed) {
  auto put = [&](const std::string& name, const Bytes& picture) {
    if (!compressed) return testing_support::write_file(dir + "/" + name + "P", picture);
    testing_support::write_file(dir + "/" + name + "Z",
                                testing_support::compress_bytes(picture, 'P'));
  };
  put("A0.BM", slow_picture());
  for (unsigned i = 1; i <= 6; ++i) put("B" + std::to_string(i) + ".BM", small_picture(i));
  if (!compressed) {
    testing_support::write_file(dir + "/B3.BMp", small_picture(33));  // B3.BMZ once more
    // Shorter than a bitmap, and its compressed name a folder's.
    testing_support::write_file(dir + "/C.BMP", Bytes(10, 'x'));
    testing_support::make_dir(dir + "/C.BMZ");
  } else {
    // Compressed, but cut short: a walk that restores takes it, and it fails.
    Bytes cut = testing_support::compress_bytes(small_picture(7), 'P');
    cut.resize(30);
    testing_support::write_file(dir + "/C.BMZ", cut);
    testing_support::write_file(dir + "/B3.BMz", testing_support::compress_bytes(small_picture(33),
                                                                                 'P'));  // B3.BMP
  }
  put("D.BM", small_picture(9));
}

struct Outcome {
  Finished finished;
  std::map<std::string, std::string> files;
};

// The names whose contents differ, or that only one side has.
std::string differing(const std::map<std::string, std::string>& a,
                      const std::map<std::string, std::string>& b) {
  std::string names;
  for (const auto& [name, bytes] : a)
    if (auto it = b.find(name); it == b.end() || it->second != bytes) names += " " + name;
  for (const auto& [name, bytes] : b)
    if (!a.count(name)) names += " +" + name;
  return names;
}

Outcome run_in_fresh_folder(const std::string& root,
                            const std::function<void(const std::string&)>& fill, RunOptions o) {
  testing_support::make_dir(root);
  fill(root);
  o.dir = root;
  Outcome out{testing_support::run(o), {}};
  out.files = snapshot(root);
  return out;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The same folder converted by one worker and by several, in each of bmz's
// ways: the same files, the same lines in the same order, the same status.
TEST(SideBySide, BmzGivesTheFilesAndLinesOfOneWorker) {
  struct Case {
    const char* what;
    bool compressed;  // the folder holds the compressed forms
    bool tree;        // in folders, given to -r
    std::vector<std::string> args;
    const char* failing;  // the one file that fails
    const char* last;     // what the file after it leaves
  } cases[] = {
      {"compress", false, false, {"-v", "-b", "12"}, "C.BMP", "D.BMZ"},
      {"compress, keeping", false, false, {"-v", "-k"}, "C.BMP", "D.BMZ"},
      {"restore", true, false, {"-d", "-v"}, "C.BMZ", "D.BMP"},
      {"test", true, false, {"-t", "-v"}, "C.BMZ", "D.BMZ"},
      {"compress a tree", false, true, {"-r", "-v"}, "C.BMP", "D.BMZ"},
      {"restore a tree", true, true, {"-d", "-r", "-v"}, "C.BMZ", "D.BMP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::ScratchDir scratch(true);
    auto fill = [&c](const std::string& dir) {
      if (!c.tree) return fill_folder(dir, c.compressed);
      // A tree: files before, between and after folders, in name order.
      fill_folder(dir, c.compressed);
      testing_support::make_dir(dir + "/B5sub");
      fill_folder(dir + "/B5sub", c.compressed);
      testing_support::make_dir(dir + "/B5sub/deeper");
      fill_folder(dir + "/B5sub/deeper", c.compressed);
    };
    std::vector<std::string> names;
    {
      testing_support::ScratchDir probe(true);
      fill(probe.path());
      for (const std::string& n : testing_support::list_names(probe.path()))
        if (n.find("sub") == std::string::npos) names.push_back(n);
    }
    std::map<int, Outcome> by_jobs;
    for (int jobs : {1, 4}) {
      RunOptions o;
      o.program = bmz_binary();
      o.capture_output = true;
      o.args = c.args;
      o.args.insert(o.args.begin(), {"-j", std::to_string(jobs)});
      if (c.tree)
        o.args.push_back(".");
      else
        o.args.insert(o.args.end(), names.begin(), names.end());
      by_jobs[jobs] = run_in_fresh_folder(scratch / ("j" + std::to_string(jobs)), fill, o);
    }
    const Outcome &one = by_jobs[1], &four = by_jobs[4];
    EXPECT_EQ(four.finished.stderr_text, one.finished.stderr_text);
    EXPECT_EQ(four.finished.stdout_text, one.finished.stdout_text);
    EXPECT_EQ(four.finished.status, one.finished.status);
    EXPECT_TRUE(four.files == one.files) << "the files differ:" << differing(one.files, four.files);
    // The failing file once per folder, the status of a failure; the others done.
    EXPECT_EQ(four.finished.status, 1);
    EXPECT_EQ(count(four.finished.stderr_text, std::string(c.failing) + ": "), c.tree ? 3u : 1u)
        << four.finished.stderr_text;
    EXPECT_TRUE(four.files.count(c.last)) << c.last;
  }
}

// wallrot's phase 1 with several workers: the progress lines in the listing's
// order, the same failure lines, files and picture chosen (which phase 2's
// listing decides, and on tmpfs that lists the names in the order they came).
TEST(SideBySide, WallrotGivesTheFilesAndLinesOfOneWorker) {
  testing_support::ScratchDir scratch(true);
  auto fill = [](const std::string& dir) {
    fill_folder(dir, false);
    testing_support::write_file(
        dir + "/win.ini", Bytes{'[', 'x', ']', '\r', '\n', 'W', 'a', 'l', 'l', '=', '\r', '\n'});
  };
  std::map<int, Outcome> by_jobs;
  // Under Wine the fake clock runs on from the time given, and a slow run
  // reads the next second, which chooses another picture: such a pair is
  // run again. A choice that differs for any other reason differs each time.
  for (int attempt = 0; attempt < 3; ++attempt) {
    for (int jobs : {1, 4}) {
      RunOptions o;
      o.fake_time = "2026-12-22 15:04:05";
      o.args = {"--jobs=" + std::to_string(jobs)};
      by_jobs[jobs] = run_in_fresh_folder(
          scratch / ("j" + std::to_string(jobs) + "-" + std::to_string(attempt)), fill, o);
    }
    if (!testing_support::through_launcher() || by_jobs[1].files == by_jobs[4].files) break;
  }
  const Outcome &one = by_jobs[1], &four = by_jobs[4];
  EXPECT_EQ(four.finished.stderr_text, one.finished.stderr_text);
  EXPECT_EQ(four.finished.status, one.finished.status);
  EXPECT_EQ(four.finished.status, 1);
  EXPECT_TRUE(four.files == one.files) << "the files differ:" << differing(one.files, four.files);
  EXPECT_EQ(count(four.finished.stderr_text, "wallrot: C.BMP: "), 1u) << four.finished.stderr_text;
  EXPECT_EQ(count(four.finished.stderr_text, "wallrot: B3.BM"), 1u);
  EXPECT_EQ(count(four.finished.stderr_text, " is being compressed...\n"), 10u);
}

// A break while several workers write: every output in progress goes, every
// picture stays whole in one form at least, nothing else is left. wallrot
// then ends with 0, bmz by the signal.
TEST(SideBySide, ABreakRemovesEveryOutputInProgressAndNothingElse) {
  std::map<std::string, Bytes> pictures;
  for (unsigned i = 0; i < 6; ++i)
    pictures["P" + std::to_string(i)] = testing_support::make_picture(70 + i, 2048, 1536);
  std::map<std::string, Bytes> compressed;
  for (const auto& [base, bitmap] : pictures)
    compressed[base] = testing_support::compress_bytes(bitmap, 'P');
  // While several are written, and once one is done and others are not:
  // the one done stays.
  for (const bool bmz : {false, true})
    for (const bool one_done : {false, true}) {
      SCOPED_TRACE(std::string(bmz ? "bmz" : "wallrot") + (one_done ? ", one done" : ""));
      testing_support::ScratchDir scratch(true);
      std::vector<std::string> args = {"-j", "4"};
      for (const auto& [base, bitmap] : pictures) {
        testing_support::write_file(scratch / (base + ".BMP"), bitmap);
        if (bmz) args.push_back(base + ".BMP");
      }
      RunOptions o;
      o.dir = scratch.path();
      o.args = args;
      if (bmz) o.program = bmz_binary();
      Child child(o);
      // Several outputs in progress at once, or one done beside one in progress.
      auto seen = [&] {
        const std::vector<std::string> names = testing_support::list_names(scratch.path());
        const std::size_t writing = temporaries(scratch.path()).size();
        const bool done = std::any_of(names.begin(), names.end(),
                                      [](const std::string& n) { return n.ends_with(".BMZ"); });
        return one_done ? done && writing >= 1 : writing >= 2;
      };
      bool ready = false;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (child.running() && !ready && std::chrono::steady_clock::now() < until) {
        ready = seen();
        if (!ready) std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      ASSERT_TRUE(ready) << "the conversions ended before the moment was seen";
      child.signal(SIGINT);
      Finished f = child.wait();
      if (bmz) {
        // Through Wine the status of a command that Ctrl-C ended is Windows'.
        if (!testing_support::through_launcher()) {
          EXPECT_FALSE(f.exited);
          EXPECT_EQ(f.status, SIGINT);
        }
      } else {
        EXPECT_TRUE(f.exited);
        EXPECT_EQ(f.status, 0);
      }
      // Wine removes a file deleted while it is open once its server has
      // closed the ended process's handles, which may come a moment later.
      for (int ms = 0; testing_support::through_launcher() && ms < 5000; ms += 10) {
        if (temporaries(scratch.path()).empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::map<std::string, int> forms;
      for (const std::string& n : testing_support::list_names(scratch.path())) {
        ASSERT_NE(n[0], '.') << "left by the break: " << n;
        const std::string base = n.substr(0, n.size() - 4), ext = n.substr(n.size() - 4);
        ASSERT_TRUE(pictures.count(base)) << n;
        auto bytes = testing_support::read_file(scratch / n);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_TRUE(*bytes == (ext == ".BMP" ? pictures[base] : compressed[base]))
            << "partial " << n;
        ++forms[base];
      }
      for (const auto& [base, bitmap] : pictures) EXPECT_GE(forms[base], 1) << base << " is lost";
    }
}

// At a terminal each question about an existing output comes after the
// lines of the files before it, and is answered before the next is asked:
// the lines of the files after it come after the answer, though they were
// converted meanwhile.
TEST(SideBySide, TheQuestionsAtATerminalComeInTheirTurn) {
  if (testing_support::through_launcher())
    GTEST_SKIP() << "through Wine a pseudo-terminal is no console for the question";
  testing_support::ScratchDir scratch(true);
  testing_support::write_file(scratch / "A0.BMP", slow_picture());
  const Bytes old(20, 'o');
  const std::string asked = "BCDE", answers = "ynyn";
  for (char n : asked + "F") {
    testing_support::write_file(scratch / (std::string(1, n) + ".BMP"),
                                small_picture(static_cast<unsigned char>(n)));
    if (n != 'F') testing_support::write_file(scratch / (std::string(1, n) + ".BMZ"), old);
  }
  RunOptions o;
  o.program = bmz_binary();
  o.dir = scratch.path();
  o.args = {"-v", "-j", "4", "A0.BMP", "B.BMP", "C.BMP", "D.BMP", "E.BMP", "F.BMP"};
  o.terminal = testing_support::Terminal::input_and_error;
  Child child(o);
  std::vector<std::string> in_order = {"A0.BMP:\t"};
  for (std::size_t k = 0; k < asked.size(); ++k) {
    const std::string n(1, asked[k]);
    const std::string question = "bmz: " + n + ".BMZ already exists; replace it? (y/N) ";
    ASSERT_TRUE(child.wait_for_screen(question)) << n;
    child.type(std::string(1, answers[k]) + "\n");
    in_order.push_back(question);
    in_order.push_back(answers[k] == 'y'
                           ? n + ".BMP:\t"
                           : "bmz: " + n + ".BMP: " + n + ".BMZ already exists; not replaced\r\n");
  }
  in_order.push_back("F.BMP:\t");
  Finished f = child.wait();
  ASSERT_TRUE(f.exited);
  EXPECT_EQ(f.status, 1);
  std::size_t last = 0;
  for (const std::string& part : in_order) {
    const std::size_t at = f.stderr_text.find(part, last);
    ASSERT_NE(at, std::string::npos) << part << " is not after " << last << " in:\n"
                                     << f.stderr_text;
    last = at;
  }
  for (std::size_t k = 0; k < asked.size(); ++k) {
    const std::string n(1, asked[k]);
    SCOPED_TRACE(n);
    const auto z = testing_support::read_file(scratch / (n + ".BMZ"));
    if (answers[k] == 'y') {
      EXPECT_TRUE(z == testing_support::compress_bytes(
                           small_picture(static_cast<unsigned char>(asked[k])), 'P'));
      EXPECT_FALSE(testing_support::exists(scratch / (n + ".BMP")));
    } else {
      EXPECT_TRUE(z == old);
      EXPECT_TRUE(testing_support::exists(scratch / (n + ".BMP")));
    }
  }
  EXPECT_TRUE(testing_support::exists(scratch / "F.BMZ"));
}

// The number of workers is a whole number from 1 up, in both programs.
TEST(SideBySide, ANumberOfJobsThatIsNoneIsAUsageError) {
  for (const bool bmz : {false, true}) {
    for (const char* v : {"0", "x", "", "-1", "2x", "1.5"}) {
      SCOPED_TRACE(std::string(bmz ? "bmz " : "wallrot ") + v);
      testing_support::ScratchDir scratch(true);
      testing_support::write_file(scratch / "A.BMP", small_picture(1));
      RunOptions o;
      o.dir = scratch.path();
      o.args = {std::string("--jobs=") + v};
      if (bmz) {
        o.program = bmz_binary();
        o.args.push_back("A.BMP");
      }
      Finished f = testing_support::run(o);
      EXPECT_EQ(f.status, 2);
      EXPECT_EQ(f.stderr_text, std::string(bmz ? "bmz" : "wallrot") +
                                   ": the number of jobs must be a whole number from 1 up, not '" +
                                   v + "'\nTry '" + (bmz ? "bmz" : "wallrot") +
                                   " --help' for more information.\n");
      EXPECT_EQ(testing_support::list_names(scratch.path()), std::vector<std::string>{"A.BMP"});
    }
  }
}

}  // namespace
