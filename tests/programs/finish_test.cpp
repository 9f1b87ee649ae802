// The last instants of a conversion, where a name changes under it: a file
// renamed onto the input's name or onto a judged output, an input written
// to while its times cannot show it. Each moment is held open by strace's
// delay injection on one system call, and the change is made while the
// program is seen held there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/scratch.h"

namespace {

using testing_support::Bytes;
using testing_support::Child;
using testing_support::Finished;
using testing_support::RunOptions;

// x86-64 system call numbers, as /proc/PID/syscall shows them.
const std::set<long> kReads = {0};
const std::set<long> kSyncs = {74, 75};                // fsync, fdatasync
const std::set<long> kRenames = {82, 264, 316};        // rename, renameat, renameat2
const std::set<long> kUnlinks = {87, 263};             // unlink, unlinkat
constexpr const char* kDelay = "delay_enter=1000000";  // a second: far more than a change takes

std::string bmz_binary() {
  const char* p = std::getenv("BMZ_BINARY");
  return p && *p ? p : BMZ_BINARY;
}

std::string real_path(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

// The tracer's children: the program it traces (and, at its start, a
// short-lived one of its own).
std::vector<pid_t> children_of(pid_t tracer) {
  std::ifstream f("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) +
                  "/children");
  std::vector<pid_t> out;
  for (pid_t p = 0; f >> p;) out.push_back(p);
  return out;
}

// Whether `pid` is stopped in one of `calls`, with a first argument that
// `fd_ok` accepts as the path of that descriptor ("" where it is none).
bool in_call(pid_t pid, const std::set<long>& calls,
             const std::function<bool(const std::string&)>& fd_ok) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
  std::string nr, arg;
  if (!(f >> nr >> arg) || nr == "running" || !calls.count(std::strtol(nr.c_str(), nullptr, 10)))
    return false;
  if (!fd_ok) return true;
  char buf[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" +
                           std::to_string(std::strtol(arg.c_str(), nullptr, 16));
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 && fd_ok(std::string(buf, static_cast<std::size_t>(n)));
}

// Waits until the traced program is held in one of `calls`: seen there
// twice, a while apart, as only an injected delay keeps it. False once it
// has ended, or after 20 seconds.
bool wait_held(Child& child, const std::set<long>& calls,
               const std::function<bool(const std::string&)>& fd_ok = {}) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (child.running() && std::chrono::steady_clock::now() < give_up) {
    for (pid_t pid : children_of(child.pid())) {
      if (!in_call(pid, calls, fd_ok)) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      if (in_call(pid, calls, fd_ok)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

auto is_path(const std::string& want) {
  return [want](const std::string& p) { return p == want; };
}

// A program under strace, which delays the `when`-th of `calls_traced`
// (only those on `path`, when given).
RunOptions traced(const std::string& strace, const std::string& dir, bool bmz,
                  const std::vector<std::string>& args, const std::string& calls_traced, int when,
                  const std::string& path = "") {
  RunOptions o;
  o.dir = dir;
  o.args = args;
  if (bmz) {
    o.program = bmz_binary();
    o.capture_output = true;
    o.input = Bytes{};
  }
  o.wrapper = {strace, "-qq", "-o", "/dev/null"};
  if (!path.empty()) o.wrapper.insert(o.wrapper.end(), {"-P", path});
  o.wrapper.insert(o.wrapper.end(),
                   {"-e", "trace=" + calls_traced, "-e",
                    "inject=" + calls_traced + ":" + kDelay + ":when=" + std::to_string(when)});
  return o;
}

// What bmz restores from a compressed file, or nothing.
std::optional<Bytes> restored(const std::string& dir, const std::string& name) {
  RunOptions o;
  o.program = bmz_binary();
  o.dir = dir;
  o.args = {"-d", "-c", name};
  o.capture_output = true;
  o.input = Bytes{};
  Finished f = testing_support::run(o);
  if (!f.exited || f.status != 0) return std::nullopt;
  return Bytes(f.stdout_text.begin(), f.stdout_text.end());
}

// Rewrites a file in place, as an editor that writes through its name does.
void rewrite_in_place(const std::string& path, const Bytes& data) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ASSERT_EQ(close(fd), 0);
}

// The times of a file that was last changed long ago, so that its times
// alone tell whether it changes.
void make_old(const std::string& path) {
  struct timespec ts[2] = {{978307200, 123456789}, {978307200, 123456789}};  // 2001
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
}

std::vector<std::string> sorted_names(const std::string& dir) {
  std::vector<std::string> names = testing_support::list_names(dir);
  std::sort(names.begin(), names.end());
  return names;
}

class LastInstants : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing_support::through_launcher())
      GTEST_SKIP() << testing_support::kNoTraceThroughLauncher;
    std::string why;
    strace_ = testing_support::strace_program(&why);
    if (strace_.empty()) GTEST_SKIP() << why;
  }
  std::string strace_;
  const Bytes pic_ = testing_support::make_picture(1, 256, 256);
  const Bytes other_ = testing_support::make_picture(2, 256, 256);
};

// A picture renamed onto the input's name after the last look at it, just
// before the input is set aside: that picture keeps the name, and the
// output holds what was read. One renamed there just before the set-aside
// input is deleted takes a free name, and stays too.
TEST_F(LastInstants, APictureRenamedOntoTheInputsNameInTheLastInstantIsNotDeleted) {
  const std::string replaced =
      "A.BMP: replaced or removed while it was read; A.BMZ holds what was read\n";
  struct Case {
    const char* what;
    bool bmz;
    const char* calls;
    const std::set<long>& held;
    int when;         // which of the calls is delayed
    int status;       // -1: the run's restore decides it
    std::string err;  // bmz's standard error
  } cases[] = {
      // The first rename puts the output in place.
      {"bmz, just before the input is set aside", true, "rename,renameat,renameat2", kRenames, 2, 1,
       "bmz: " + replaced},
      {"bmz, just before the input's name goes", true, "unlink,unlinkat", kUnlinks, 1, 0, ""},
      {"wallrot, just before the input's name goes", false, "unlink,unlinkat", kUnlinks, 1, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::ScratchDir scratch;
    const std::string dir = real_path(scratch.path());
    testing_support::write_file(dir + "/A.BMP", pic_);
    testing_support::make_dir(dir + "/other");
    testing_support::write_file(dir + "/other/A.BMP", other_);
    Child child(traced(strace_, dir, c.bmz,
                       c.bmz ? std::vector<std::string>{"A.BMP"} : std::vector<std::string>{},
                       c.calls, c.when));
    const bool held = wait_held(child, c.held);
    EXPECT_TRUE(held) << "the program was never held there";
    if (held) {
      ASSERT_EQ(rename((dir + "/other/A.BMP").c_str(), (dir + "/A.BMP").c_str()), 0);
    }
    Finished f = child.wait();
    EXPECT_TRUE(f.exited);
    if (c.status >= 0) {
      EXPECT_EQ(f.status, c.status) << f.stderr_text;
    }
    if (c.bmz) {
      EXPECT_EQ(f.stderr_text, c.err);
    }
    EXPECT_EQ(testing_support::read_file(dir + "/A.BMP"), other_) << "the picture renamed there";
    EXPECT_EQ(restored(dir, "A.BMZ"), pic_) << "the picture read";
    EXPECT_EQ(sorted_names(dir), (std::vector<std::string>{"A.BMP", "A.BMZ", "other"}))
        << "nothing else is left";
  }
}

// The run replaces an A.BMZ that holds the very picture it compresses (left
// by a run that was interrupted); another picture's A.BMZ moved there while
// the output was on its way, before the rename or during it, stays.
TEST_F(LastInstants, AnotherPicturesCompressedFileMovedOntoAJudgedOutputStays) {
  struct Case {
    const char* what;
    const char* calls;
    const std::set<long>& held;
  } cases[] = {
      {"while the output is synced", "fsync,fdatasync", kSyncs},
      {"during the final rename", "rename,renameat,renameat2", kRenames},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::ScratchDir scratch;
    const std::string dir = real_path(scratch.path());
    testing_support::write_file(dir + "/A.BMP", pic_);
    testing_support::make_dir(dir + "/other");
    testing_support::write_file(dir + "/other/A.BMP", other_);
    RunOptions keep;
    keep.program = bmz_binary();
    keep.dir = dir;
    keep.args = {"-k", "A.BMP"};
    keep.input = Bytes{};
    ASSERT_EQ(testing_support::run(keep).status, 0);
    keep.args = {"other/A.BMP"};
    ASSERT_EQ(testing_support::run(keep).status, 0);
    const auto other_z = testing_support::read_file(dir + "/other/A.BMZ");
    ASSERT_TRUE(other_z.has_value());
    Child child(traced(strace_, dir, false, {}, c.calls, 1));
    const bool held = wait_held(child, c.held);
    EXPECT_TRUE(held) << "the run was never held there";
    if (held) {
      ASSERT_EQ(rename((dir + "/other/A.BMZ").c_str(), (dir + "/A.BMZ").c_str()), 0);
    }
    Finished f = child.wait();
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, 1) << f.stderr_text;
    EXPECT_NE(f.stderr_text.find("wallrot: A.BMP: A.BMZ exists and holds another picture\n"),
              std::string::npos)
        << f.stderr_text;
    EXPECT_EQ(testing_support::read_file(dir + "/A.BMP"), pic_);
    EXPECT_EQ(testing_support::read_file(dir + "/A.BMZ"), other_z);
    EXPECT_EQ(sorted_names(dir), (std::vector<std::string>{"A.BMP", "A.BMZ", "other"}))
        << "nothing else is left";
  }
}

// An input written to in place, its modification time then put back, with
// times that tell: last changed more than a tick before its read began.
// While it is read, the look before the output's rename sees the change
// time; once its output is in place, while the folder is synced, the look
// just before the input's name goes sees it.
TEST_F(LastInstants, AnInputRewrittenInPlaceWhereItsTimesTellStays) {
  struct Case {
    const char* what;
    const char* calls;
    int when;
    const std::set<long>& held;
    bool on_input;  // held on the input's descriptor, else on the folder's
  } cases[] = {
      {"while it is read", "read", 2, kReads, true},
      // The first sync is the output's, the second the folder's.
      {"while the folder is synced", "fsync,fdatasync", 2, kSyncs, false},
  };
  std::vector<std::unique_ptr<testing_support::ScratchDir>> scratch;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    scratch.push_back(std::make_unique<testing_support::ScratchDir>());
    testing_support::write_file(real_path(scratch.back()->path()) + "/A.BMP", pic_);
    make_old(real_path(scratch.back()->path()) + "/A.BMP");
  }
  // Its change time is that of its making: past the tick of 2 seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string dir = real_path(scratch[i]->path());
    const std::string input = dir + "/A.BMP";
    struct stat before;
    ASSERT_EQ(stat(input.c_str(), &before), 0);
    Child child(
        traced(strace_, dir, true, {"A.BMP"}, c.calls, c.when, c.on_input ? input : std::string()));
    const bool held = wait_held(child, c.held, is_path(c.on_input ? input : dir));
    EXPECT_TRUE(held) << "bmz was never held there";
    if (held) {
      rewrite_in_place(input, other_);
      struct timespec ts[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, input.c_str(), ts, 0), 0);
    }
    Finished f = child.wait();
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.stderr_text,
              "bmz: A.BMP: changed while it was read; left as it is, A.BMZ not written\n");
    EXPECT_EQ(testing_support::read_file(input), other_);
    EXPECT_EQ(sorted_names(dir), (std::vector<std::string>{"A.BMP"}));
  }
}

// A file system of 1-second times, the ext4 of 128-byte inodes, loop-mounted
// in a scratch folder; why_not() tells why there is none.
class CoarseMount {
 public:
  explicit CoarseMount(const std::string& dir) : image_(dir + "/fs.img"), mount_(dir + "/mnt") {
    if (geteuid() != 0) {
      why_ = "mounting a file system of 1-second times needs the superuser";
      return;
    }
    testing_support::make_dir(mount_);
    const std::string make = "truncate -s 16M '" + image_ + "' && mkfs.ext4 -q -F -I 128 '" +
                             image_ + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      why_ = "mkfs.ext4 -I 128 failed (e2fsprogs missing?)";
      return;
    }
    const std::string mount = "mount -o loop '" + image_ + "' '" + mount_ + "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) {
      why_ = "cannot loop-mount an ext4 image here";
      return;
    }
    mounted_ = true;
  }
  ~CoarseMount() {
    if (mounted_) (void)std::system(("umount '" + mount_ + "'").c_str());
  }
  CoarseMount(const CoarseMount&) = delete;
  CoarseMount& operator=(const CoarseMount&) = delete;
  const std::string& why_not() const { return why_; }
  const std::string& path() const { return mount_; }

 private:
  std::string image_, mount_, why_;
  bool mounted_ = false;
};

// A file system of FAT's times (2-second steps, no change time of its
// own) over a scratch folder, through FUSE; why_not() tells why there is none.
class FatTimesMount {
 public:
  explicit FatTimesMount(const std::string& dir) : source_(dir + "/src"), mount_(dir + "/mnt") {
    if (std::system("/usr/bin/python3 -c 'import pyfuse3, trio' 2>/dev/null") != 0) {
      why_ = "no python3-pyfuse3 for a file system of FAT's times";
      return;
    }
    testing_support::make_dir(source_);
    testing_support::make_dir(mount_);
    const std::string start = "/usr/bin/python3 '" WALLROT_SOURCE_DIR
                              "/tests/programs/coarse_fs.py' '" +
                              source_ + "' '" + mount_ + "' </dev/null >/dev/null 2>&1 &";
    if (std::system(start.c_str()) != 0) {
      why_ = "cannot start the FUSE file system";
      return;
    }
    struct stat top, in;
    for (int i = 0; i < 1000 && !mounted_; ++i) {
      mounted_ =
          stat(dir.c_str(), &top) == 0 && stat(mount_.c_str(), &in) == 0 && top.st_dev != in.st_dev;
      if (!mounted_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!mounted_) why_ = "cannot mount a FUSE file system here";
  }
  ~FatTimesMount() {
    // Unmounted, the file system's program ends.
    if (mounted_) (void)std::system(("umount '" + mount_ + "'").c_str());
  }
  FatTimesMount(const FatTimesMount&) = delete;
  FatTimesMount& operator=(const FatTimesMount&) = delete;
  const std::string& why_not() const { return why_; }
  const std::string& path() const { return mount_; }

 private:
  std::string source_, mount_, why_;
  bool mounted_ = false;
};

// Makes sure that half a second at least is left of the current tick of
// `tick` seconds, sleeping into the next one where less is: time enough for
// a rewrite within the tick (a rewrite that is not is tried again).
void to_a_fresh_tick(int tick) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const long long left = (tick - now.tv_sec % tick) * 1'000'000'000LL - now.tv_nsec;
  if (left < 500'000'000LL) std::this_thread::sleep_for(std::chrono::nanoseconds(left + 5'000'000));
}

enum class Change { none, same_size, size_only };

struct CoarseCase {
  const char* what;
  bool bmz;
  Change change;
};

// On a file system whose times step by `tick` seconds, an input rewritten
// in place within the tick of its last change, while it is read, keeps
// every time it had: it stays, and the output, which holds parts of both
// pictures, is removed. One left alone is compressed as anywhere else.
void rewrite_within_a_tick(const std::string& strace, const std::string& root, int tick,
                           const Bytes& pic, const std::vector<CoarseCase>& cases) {
  const Bytes same_size = testing_support::make_picture(2, 256, 256);
  // Two bytes of padding more: within what a bitmap may hold past its
  // recorded size, so that only the size tells.
  Bytes other_size = same_size;
  other_size.insert(other_size.end(), {0, 0});
  int n = 0;
  for (const CoarseCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes& now_holds = c.change == Change::size_only ? other_size : same_size;
    // A rewrite that has crossed into the next tick shows in the times: the
    // case is tried again, in a new tick.
    bool within_a_tick = false;
    for (int attempt = 0; attempt < 3 && !within_a_tick; ++attempt) {
      const std::string dir = root + "/" + std::to_string(++n);
      testing_support::make_dir(dir);
      const std::string input = dir + "/A.BMP";
      if (c.change != Change::none) to_a_fresh_tick(tick);
      testing_support::write_file(input, pic);
      struct stat made;
      ASSERT_EQ(stat(input.c_str(), &made), 0);
      ASSERT_EQ(made.st_mtim.tv_nsec, 0) << "the file system keeps finer times";
      // Left alone, it needs no holding: it was just made, so its times
      // cannot tell, and it is compared by content all the same.
      RunOptions o = traced(strace, dir, c.bmz,
                            c.bmz ? std::vector<std::string>{"A.BMP"} : std::vector<std::string>{},
                            "read", 2, input);
      if (c.change == Change::none) o.wrapper.clear();
      Child child(o);
      if (c.change != Change::none) {
        const bool held = wait_held(child, kReads, is_path(input));
        EXPECT_TRUE(held) << "the program was never held in its read";
        if (held) rewrite_in_place(input, now_holds);
      }
      struct stat now;
      within_a_tick = c.change == Change::none ||
                      (stat(input.c_str(), &now) == 0 && now.st_ctime == made.st_ctime &&
                       now.st_mtime == made.st_mtime);
      Finished f = child.wait();
      if (!within_a_tick) continue;
      EXPECT_TRUE(f.exited);
      const std::string prefix = c.bmz ? "bmz: " : "wallrot: ";
      if (c.change != Change::none) {
        EXPECT_EQ(f.status, 1);
        EXPECT_NE(f.stderr_text.find(prefix + "A.BMP: changed while it was read; left as it "
                                              "is, A.BMZ not written\n"),
                  std::string::npos)
            << f.stderr_text;
        EXPECT_EQ(testing_support::read_file(input), now_holds);
        EXPECT_EQ(sorted_names(dir), (std::vector<std::string>{"A.BMP"}));
      } else {
        EXPECT_EQ(f.status, 0) << f.stderr_text;
        // wallrot restores the one picture there is.
        if (c.bmz) {
          EXPECT_EQ(restored(dir, "A.BMZ"), pic);
          EXPECT_EQ(sorted_names(dir), (std::vector<std::string>{"A.BMZ"}));
        } else {
          EXPECT_EQ(testing_support::read_file(input), pic);
          EXPECT_EQ(sorted_names(dir), (std::vector<std::string>{"A.BMP"}));
        }
      }
    }
    EXPECT_TRUE(within_a_tick) << "no rewrite came within the tick of the file's making";
  }
}

// ext4 with 128-byte inodes keeps times to the second.
TEST_F(LastInstants, OnOneSecondTimesAnInputRewrittenWithinItsTickStays) {
  testing_support::ScratchDir scratch;
  CoarseMount fs(real_path(scratch.path()));
  if (!fs.why_not().empty()) GTEST_SKIP() << fs.why_not();
  rewrite_within_a_tick(strace_, fs.path(), 1, pic_,
                        {{"bmz, rewritten", true, Change::same_size},
                         {"wallrot, rewritten", false, Change::same_size},
                         {"bmz, left alone", true, Change::none},
                         {"wallrot, left alone", false, Change::none}});
}

// FAT keeps its write time in steps of 2 seconds and has no change time;
// a rewrite that changes only the size is seen by the size.
TEST_F(LastInstants, OnFatTimesAnInputRewrittenWithinItsTickStays) {
  testing_support::ScratchDir scratch;
  FatTimesMount fs(real_path(scratch.path()));
  if (!fs.why_not().empty()) GTEST_SKIP() << fs.why_not();
  rewrite_within_a_tick(strace_, fs.path(), 2, pic_,
                        {{"bmz, rewritten", true, Change::same_size},
                         {"wallrot, rewritten", false, Change::same_size},
                         {"bmz, only its size changed", true, Change::size_only},
                         {"wallrot, left alone", false, Change::none}});
}

}  // namespace
