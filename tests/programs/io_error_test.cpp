// Every system call of a small run that touches the file system fails in
// turn, at each of its occurrences, with EIO (through strace's fault
// injection). After each run: no picture is lost, nothing partial carries a
// final name, nothing is left behind, and a run that reports success has
// really done its work; then a clean run settles the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/codec_helpers.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

using testing_support::Bytes;
using testing_support::Finished;
using testing_support::RunOptions;

// The calls that reach files, folders and their names, as x86-64 Linux has them.
constexpr const char* kCalls[] = {"open",       "openat", "read",     "write",     "fsync",
                                  "fdatasync",  "rename", "renameat", "renameat2", "unlink",
                                  "unlinkat",   "stat",   "lstat",    "fstat",     "newfstatat",
                                  "statx",      "chmod",  "fchmod",   "fchmodat",  "utimensat",
                                  "getdents64", "close",  "fcntl",    "link",      "linkat"};

const std::size_t kPictures = 3;

std::string bitmap_name(std::size_t i) {
  return "P" + std::to_string(i) + ".BMP";
}
std::string compressed_name(std::size_t i) {
  return "P" + std::to_string(i) + ".BMZ";
}

std::string settings_naming(const std::string& picture) {
  return "[windows]\r\nload=\r\n\r\n[Desktop]\r\nWallpaper=C:\\PICS\\" + picture +
         "\r\nTileWallpaper=0\r\n";
}

// The folder before each run: two bitmaps, one compressed picture, win.ini.
struct Pictures {
  std::vector<Bytes> bitmap, compressed;
  Pictures() {
    for (std::size_t i = 0; i < kPictures; ++i) {
      bitmap.push_back(testing_support::make_picture(static_cast<unsigned>(60 + i), 16, 12));
      compressed.push_back(testing_support::compress_bytes(bitmap.back(), 'P'));
    }
  }
  void lay_out(const std::string& dir) const {
    for (std::size_t i = 0; i < kPictures; ++i) {
      if (i < 2)
        testing_support::write_file(dir + "/" + bitmap_name(i), bitmap[i]);
      else
        testing_support::write_file(dir + "/" + compressed_name(i), compressed[i]);
    }
    testing_support::write_file(dir + "/win.ini",
                                testing_support::to_bytes(settings_naming("OLD.BMP")));
  }
};

const std::string kUndone = "reported success, but ";

// What is wrong with the folder after a run, one finding a line; none when
// all is well. With `settled` (the run reported success) its work must be
// done too.
std::vector<std::string> audit(const std::string& dir, const Pictures& p, bool exited,
                               bool settled) {
  std::vector<std::string> findings;
  std::map<std::string, Bytes> files;
  for (const std::string& n : testing_support::list_names(dir)) {
    auto b = testing_support::read_file(dir + "/" + n);
    files[n] = b ? *b : Bytes{};
    if (!b) findings.push_back("unreadable " + n);
  }
  int bitmaps = 0;
  std::string the_bitmap;
  for (std::size_t i = 0; i < kPictures; ++i) {
    const auto bmp = files.find(bitmap_name(i)), bmz = files.find(compressed_name(i));
    const bool has_bmp = bmp != files.end(), has_bmz = bmz != files.end();
    const bool bmp_whole = has_bmp && bmp->second == p.bitmap[i];
    const bool bmz_whole = has_bmz && bmz->second == p.compressed[i];
    if (has_bmp && !bmp_whole) findings.push_back("partial " + bitmap_name(i));
    if (has_bmz && !bmz_whole) findings.push_back("partial " + compressed_name(i));
    if (!bmp_whole && !bmz_whole) findings.push_back("lost picture " + bitmap_name(i));
    if (settled && has_bmp && has_bmz)
      findings.push_back(kUndone + "in both forms " + bitmap_name(i));
    if (has_bmp) {
      ++bitmaps;
      the_bitmap = bitmap_name(i);
    }
    files.erase(bitmap_name(i));
    files.erase(compressed_name(i));
  }
  if (settled && bitmaps != 1) findings.push_back(kUndone + std::to_string(bitmaps) + " bitmaps");
  if (files["win.ini"] != testing_support::to_bytes(settings_naming("OLD.BMP")))
    findings.push_back("changed win.ini");
  files.erase("win.ini");
  if (auto t = files.find("temp.ini"); t != files.end()) {
    bool whole = t->second == testing_support::to_bytes(settings_naming("OLD.BMP"));
    for (std::size_t i = 0; i < kPictures; ++i)
      whole |= t->second == testing_support::to_bytes(settings_naming(bitmap_name(i)));
    if (!whole) findings.push_back("partial temp.ini");
    if (settled && bitmaps == 1 &&
        t->second != testing_support::to_bytes(settings_naming(the_bitmap)))
      findings.push_back(kUndone + "temp.ini does not name " + the_bitmap);
    files.erase(t);
  } else if (settled) {
    findings.push_back(kUndone + "no temp.ini");
  }
  for (const auto& [name, bytes] : files) {
    // A killed run may leave its temporary file; the next run removes it.
    if (name.rfind(".wallrot-", 0) == 0 && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".tmp") == 0) {
      if (exited) findings.push_back("left behind: .wallrot-*.tmp");
    } else {
      findings.push_back("unexpected file " + name);
    }
  }
  return findings;
}

struct Injection {
  std::string call;
  int occurrence;    // from 1
  std::string line;  // the call as a run without faults made it
};

// A traced call as it reads in any folder: the process id dropped, the
// folder's path and the random part of temporary names replaced.
std::string normalized(std::string line, const std::string& dir) {
  line = std::regex_replace(line, std::regex("^[0-9]+ +"), "");
  for (std::size_t at; (at = line.find("<" + dir)) != std::string::npos;)
    line.replace(at + 1, dir.size(), "folder");
  line =
      std::regex_replace(line, std::regex("\\.wallrot-[0-9]+-[0-9a-f]+\\.tmp"), ".wallrot-*.tmp");
  return line.size() > 160 ? line.substr(0, 160) + "..." : line;
}

struct Outcome {
  std::string run;                    // how the run ended
  std::vector<std::string> findings;  // of the run, then of the clean run after it
};

class IoErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    strace_ = testing_support::strace_program(&why);
    if (strace_.empty()) GTEST_SKIP() << why;
  }

  // A fresh folder of its own, laid out.
  std::string folder(const std::string& name) const {
    const std::string dir = scratch_ / name;
    if (mkdir(dir.c_str(), 0755) != 0) return "";
    pictures_.lay_out(dir);
    return dir;
  }

  Finished run(const std::string& dir, const std::vector<std::string>& tracing) const {
    RunOptions o;
    o.dir = dir;
    o.wrapper = {strace_, "-f", "-qq"};
    o.wrapper.insert(o.wrapper.end(), tracing.begin(), tracing.end());
    return testing_support::run_wallrot(o);
  }

  // Each call of kCalls that a traced run without faults makes, in order;
  // the run must succeed. A run is one process, so that the occurrences
  // counted here are those that the fault injection counts.
  std::vector<Injection> calls_of_a_run() const {
    const std::string dir = folder("counted");
    const std::string trace = scratch_ / "trace";
    std::string calls = "trace=";
    for (const char* c : kCalls) calls += std::string(c) + ",";
    calls.pop_back();
    Finished f = run(dir, {"-y", "-o", trace, "-e", calls});
    EXPECT_EQ(f.status, 0) << f.stderr_text;
    EXPECT_EQ(audit(dir, pictures_, true, true), std::vector<std::string>());
    char real[PATH_MAX];
    if (!realpath(dir.c_str(), real)) return {};
    std::vector<Injection> injections;
    std::map<std::string, int> counts;
    std::set<std::string> processes;
    auto text = testing_support::read_file(trace);
    std::istringstream lines(text ? std::string(text->begin(), text->end()) : "");
    for (std::string line; std::getline(lines, line);) {
      processes.insert(line.substr(0, line.find(' ')));
      line = normalized(line, real);
      const std::string call = line.substr(0, line.find('('));
      if (std::find(std::begin(kCalls), std::end(kCalls), call) == std::end(kCalls)) continue;
      injections.push_back({call, ++counts[call], line});
    }
    EXPECT_EQ(processes.size(), 1u) << "the run is more than one process";
    return injections;
  }

  Outcome inject(const Injection& in, int index) const {
    Outcome out;
    const std::string dir = folder("run" + std::to_string(index));
    if (dir.empty()) return {"no folder", {"cannot make the folder"}};
    Finished f =
        run(dir, {"-o", "/dev/null", "-e", "trace=" + in.call, "-e",
                  "inject=" + in.call + ":error=EIO:when=" + std::to_string(in.occurrence)});
    out.run = f.exited ? "exit " + std::to_string(f.status) : "signal " + std::to_string(f.status);
    if (f.stderr_text.find("strace: ") != std::string::npos)
      out.findings.push_back("the tracer failed: " + f.stderr_text);
    // A sanitized build's runtime makes calls of its own and gives up when
    // one fails, whatever its exit status says: a run ended from outside.
    const bool runtime_gave_up =
        f.stderr_text.find("CHECK failed") != std::string::npos ||
        f.stderr_text.find("LeakSanitizer has encountered a fatal error") != std::string::npos;
    if (runtime_gave_up) out.run += ", the sanitizer's runtime gave up";
    if (f.stderr_text.find("Sanitizer") != std::string::npos && !runtime_gave_up)
      out.findings.push_back("sanitizer: " + f.stderr_text);
    const bool exited = f.exited && !runtime_gave_up;
    for (const std::string& s : audit(dir, pictures_, exited, exited && f.status == 0))
      out.findings.push_back(s);
    RunOptions clean;
    clean.dir = dir;
    Finished g = testing_support::run_wallrot(clean);
    if (!g.exited || g.status != 0) out.findings.push_back("the clean run after it failed");
    for (const std::string& s : audit(dir, pictures_, g.exited, true))
      out.findings.push_back("after the clean run: " + s);
    return out;
  }

  testing_support::ScratchDir scratch_{/*on_tmpfs=*/true};
  Pictures pictures_;
  std::string strace_;
};

TEST_F(IoErrors, EachCallFailingAtEachOccurrenceLosesNothingAndNeverPassesForSuccess) {
  const std::vector<Injection> injections = calls_of_a_run();
  ASSERT_FALSE(injections.empty());
  ASSERT_FALSE(HasFailure()) << "the traced run without a fault did not succeed";

  std::vector<Outcome> outcomes(injections.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  const unsigned n_workers = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  for (unsigned w = 0; w < n_workers; ++w)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < injections.size();)
        outcomes[i] = inject(injections[i], static_cast<int>(i));
    });
  for (std::thread& t : workers) t.join();

  bool any_failed = false;
  for (std::size_t i = 0; i < injections.size(); ++i) {
    const Injection& in = injections[i];
    const Outcome& o = outcomes[i];
    any_failed |= o.run != "exit 0";
    if (o.findings.empty()) continue;
    std::string line =
        in.call + " #" + std::to_string(in.occurrence) + ", " + in.line + "\n    " + o.run + ":";
    for (const std::string& f : o.findings) line += " " + f + ";";
    ADD_FAILURE() << "EIO from " << line;
  }
  EXPECT_TRUE(any_failed) << "no injected fault reached the run";
  std::printf("%zu injections\n", injections.size());
}

}  // namespace
