// The one-file driver on real files, with POSIX means: what is carried
// over, existing outputs of every kind, write errors, standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "conversion/driver.h"
#include "driver_fixture.h"
#include "platform/temp_file.h"
#include "platform/user_break.h"
#include "support/scratch.h"

namespace {

using namespace driver_tests;

// Uses lstat, so a symbolic link is reported as itself. The S_ISREG check on a replaced link
// relies on this: stat would follow a surviving link to its regular target and pass.
struct stat status(const std::string& name) {
  struct stat st {};
  lstat(name.c_str(), &st);
  return st;
}

TEST_F(InputChecks, InputsThatAreNoRegularFilesAreRefused) {
  mkdir("DIR.BMP", 0755);
  // Where the target exists it is a regular file, so a check that followed the link would let this
  // input through.
  symlink("/etc/hostname", "LINK.BMP");
  mkfifo("PIPE.BMP", 0644);  // must not hang the open
  for (const char* n : {"DIR.BMP", "LINK.BMP", "PIPE.BMP"}) {
    SCOPED_TRACE(n);
    testing::internal::CaptureStderr();
    conversion::Result r = conversion::convert_file(n, compress_opts());
    // Nothing printed means the refusal came before the progress line that compressing otherwise
    // writes.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.outcome, Outcome::input_not_regular);
  }
  EXPECT_EQ(names(), std::vector<std::string>({"DIR.BMP", "LINK.BMP", "PIPE.BMP"}));
}

// --- What the output takes over from the input ----------------------------------

TEST_F(CarriedOver, PermissionBitsAndTimesAreCarriedOverAtFullPrecision) {
  const Bytes data = picture();
  for (unsigned mode : {0644u, 0444u, 0600u, 0755u, 0640u}) {
    SCOPED_TRACE(mode);
    testing_support::write_file("SEA.BMP", data, mode);
    // utimensat takes the access time first, then the modification time. All nine digits of the
    // nanoseconds are used, so a copy through microseconds would show: 123456789 would come back
    // as 123456000.
    struct timespec ts[2] = {{900000000, 987654321}, {1000000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, "SEA.BMP", ts, 0), 0);

    ASSERT_EQ(conversion::convert_file("SEA.BMP", compress_opts()).outcome, Outcome::ok);
    struct stat z = status("SEA.BMZ");
    // 07777 drops the file type but keeps the set-id and sticky bits, so a stray one fails too.
    // The match is exact, so a umask must not take bits away from the output either.
    EXPECT_EQ(z.st_mode & 07777, mode);
    EXPECT_EQ(z.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(z.st_mtim.tv_nsec, 123456789);
    // The time expected is the one from before the conversion, though reading the input may itself
    // move its access time on some mounts.
    EXPECT_EQ(z.st_atim.tv_sec, 900000000);
    EXPECT_EQ(z.st_atim.tv_nsec, 987654321);
    // A read-only input is deleted like any other: here the folder decides.
    EXPECT_FALSE(testing_support::exists("SEA.BMP"));

    // The input is now the file just written, so mode and times have to survive two conversions in
    // a row.
    ASSERT_EQ(conversion::convert_file("SEA.BMZ", restore_opts()).outcome, Outcome::ok);
    struct stat b = status("SEA.BMP");
    EXPECT_EQ(b.st_mode & 07777, mode);
    EXPECT_EQ(b.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(b.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(contents("SEA.BMP"), data);
    EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP"}));
    chmod("SEA.BMP", 0644);
    unlink("SEA.BMP");
  }
}

// --- An existing file at the output name ------------------------------------------

struct ExistingCase {
  const char* what;
  // Puts the obstacle at the name given; the name is a parameter because each case runs once per
  // direction, with SEA.BMZ and then SEA.BMP as the output.
  std::function<void(const std::string& out)> make;
  Outcome outcome;  // in both directions
  bool replaced;
};

TEST_F(ExistingOutput, AnExistingOutputIsReplacedButNeverWrittenThrough) {
  const Bytes data = picture();
  const Bytes old_bytes = testing_support::to_bytes("old contents");
  // Lies outside the folder that names() lists, so it does not disturb the counts below. A write
  // that went through the symbolic link would change these bytes.
  testing_support::write_file("../target", old_bytes);
  const ExistingCase cases[] = {
      {"regular file", [&](const std::string& o) { testing_support::write_file(o, old_bytes); },
       Outcome::ok, true},
      {"symbolic link", [](const std::string& o) { symlink("../target", o.c_str()); }, Outcome::ok,
       true},
      {"dangling link", [](const std::string& o) { symlink("../nowhere", o.c_str()); }, Outcome::ok,
       true},
      {"read-only file",
       [&](const std::string& o) { testing_support::write_file(o, old_bytes, 0444); },
       Outcome::output_read_only, false},
      {"folder", [](const std::string& o) { mkdir(o.c_str(), 0755); }, Outcome::output_not_regular,
       false},
      {"fifo", [](const std::string& o) { mkfifo(o.c_str(), 0644); }, Outcome::output_not_regular,
       false},
  };
  for (Direction dir : {Direction::compress, Direction::restore}) {
    const bool compress = dir == Direction::compress;
    const std::string in = compress ? "SEA.BMP" : "SEA.BMZ";
    const std::string out = compress ? "SEA.BMZ" : "SEA.BMP";
    const Bytes in_bytes = compress ? data : testing_support::compress_bytes(data, 'P');
    const Bytes out_bytes = compress ? in_bytes : data;
    const Bytes new_bytes = compress ? testing_support::compress_bytes(data, 'P') : data;
    for (const ExistingCase& c : cases) {
      SCOPED_TRACE(std::string(compress ? "compress, " : "restore, ") + c.what);
      // Written anew for each case, since a conversion that succeeds deletes its input.
      testing_support::write_file(in, in_bytes);
      c.make(out);
      struct stat before = status(out);
      testing::internal::CaptureStderr();
      Options opt;
      opt.direction = dir;
      conversion::Result r = conversion::convert_file(in, opt);
      std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(r.outcome, c.outcome) << conversion::describe(r);
      // The progress line comes before the output is looked at.
      EXPECT_EQ(err, compress ? "SEA.BMP is being compressed...\n" : "");
      EXPECT_EQ(contents("../target"), old_bytes);
      if (c.replaced) {
        EXPECT_FALSE(testing_support::exists(in));
        EXPECT_TRUE(S_ISREG(status(out).st_mode));
        EXPECT_EQ(contents(out), new_bytes);
      } else {
        EXPECT_EQ(contents(in), in_bytes);
        // The same inode and mode show that the obstacle was not removed and made again. The bytes
        // are not read back here: opening a fifo without a writer would block.
        struct stat after = status(out);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
      }
      // One file when the output replaced the obstacle and the input went, two when both stayed. A
      // temporary file left behind would raise either count.
      EXPECT_EQ(names().size(), c.replaced ? 1u : 2u);
      chmod(out.c_str(), 0644);
      unlink(in.c_str());
      // unlink fails on a folder, and rmdir then clears the name for the next case.
      if (unlink(out.c_str()) != 0) rmdir(out.c_str());
    }
  }
}

TEST_F(ExistingOutput, AnOutputThatIsTheInputItselfIsRefused) {
  // A hard link: the names differ, the file is the same. Replacing the
  // output and then deleting the input would delete the only copy.
  const Bytes z = testing_support::compress_bytes(picture(), 'P');
  testing_support::write_file("SEA.BMZ", z);
  ASSERT_EQ(link("SEA.BMZ", "SEA.BMP"), 0);
  EXPECT_EQ(conversion::convert_file("SEA.BMP", compress_opts()).outcome, Outcome::same_as_input);
  // Needs the refusal above to have deleted nothing, as this call goes through the other name of
  // the same file.
  EXPECT_EQ(conversion::convert_file("SEA.BMZ", restore_opts()).outcome, Outcome::same_as_input);
  EXPECT_EQ(contents("SEA.BMZ"), z);
  EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP", "SEA.BMZ"}));
}

// Converts in a child process, because a lowered hard limit cannot be raised again without
// privilege and would bind the tests that follow. The outcome travels as the exit status, so its
// value has to fit in eight bits; 200 means the limit could not be set, and -1 that the child did
// not exit normally.
Outcome convert_under_limit(const std::string& name, const Options& opt, long long limit) {
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit rl;
    rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(limit);
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(200);
    // By default SIGXFSZ ends a process that writes past the limit. Only with the signal ignored
    // does the write return an error that the driver can report.
    platform::ignore_file_size_signal();
    // _exit skips the exit handlers and the flushing of stdio buffers that the child copied from
    // the test process.
    _exit(static_cast<int>(conversion::convert_file(name, opt).outcome));
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? static_cast<Outcome>(WEXITSTATUS(st)) : static_cast<Outcome>(-1);
}

TEST_F(WriteErrors, AWriteErrorAnywhereRemovesTheOutputAndKeepsTheInput) {
  const Bytes data = testing_support::make_picture(3, 400, 300);  // 360 KB: several blocks
  const Bytes z = testing_support::compress_bytes(data, 'P');
  const Bytes old_out = testing_support::to_bytes("an older file of the output's name");
  struct Case {
    Direction dir;
    long long limit;
  };
  std::vector<Case> cases;
  // Keeps every compress limit below the size needed: with at least 131074 bytes, even the limit
  // of 131073 cuts the output short.
  ASSERT_GT(z.size(), 131073u);
  // From no byte at all, past the four-byte header (3, 4 and 5 lie around its end), to one byte
  // short of the whole.
  for (long long l :
       {0LL, 1LL, 3LL, 4LL, 5LL, 4096LL, 131072LL, 131073LL, static_cast<long long>(z.size()) - 1})
    cases.push_back({Direction::compress, l});
  for (long long l :
       {0LL, 1LL, 4096LL, 131072LL, 262144LL, static_cast<long long>(data.size()) - 1})
    cases.push_back({Direction::restore, l});
  for (const Case& c : cases) {
    const bool compress = c.dir == Direction::compress;
    SCOPED_TRACE((compress ? "compress, limit " : "restore, limit ") + std::to_string(c.limit));
    const std::string in = compress ? "SEA.BMP" : "SEA.BMZ";
    const std::string out = compress ? "SEA.BMZ" : "SEA.BMP";
    const Bytes& in_bytes = compress ? data : z;
    testing_support::write_file(in, in_bytes);
    testing_support::write_file(out, old_out);
    Options opt;
    opt.direction = c.dir;
    EXPECT_EQ(convert_under_limit(in, opt, c.limit), Outcome::write_failed);
    EXPECT_EQ(contents(in), in_bytes);
    // The older file survives even when most of the new output had been written, so the new bytes
    // must not reach this name before they are complete.
    EXPECT_EQ(contents(out), old_out);
    EXPECT_EQ(names(), (std::vector<std::string>{"SEA.BMP", "SEA.BMZ"}));
  }
  // At exactly the size needed, both directions succeed.
  Options opt;
  // The last round left an old output here; without it the final listing depends on these two
  // conversions alone.
  unlink("SEA.BMZ");
  testing_support::write_file("SEA.BMP", data);
  EXPECT_EQ(convert_under_limit("SEA.BMP", opt, static_cast<long long>(z.size())), Outcome::ok);
  opt.direction = Direction::restore;
  // Restores the file that the call above wrote, so a failure there makes this one fail as well.
  EXPECT_EQ(convert_under_limit("SEA.BMZ", opt, static_cast<long long>(data.size())), Outcome::ok);
  EXPECT_EQ(contents("SEA.BMP"), data);
  EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP"}));
}

// Points descriptor 1 at a file for the length of one conversion and returns what arrived there.
// The file is outside the listed folder, so names() does not see it. If it cannot be read the
// result is empty, which matches no picture.
Bytes convert_to_stdout(const std::string& name, Options opt, Outcome* outcome) {
  opt.to_stdout = true;
  int saved = dup(1);
  int fd = open("../stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 1);
  close(fd);
  *outcome = conversion::convert_file(name, opt).outcome;
  // Has to come before anything else is printed, or the test's own output would land in the file.
  dup2(saved, 1);
  close(saved);
  auto b = testing_support::read_file("../stdout");
  unlink("../stdout");
  return b ? *b : Bytes{};
}

TEST_F(BmzOptions, ToStandardOutputAndTestOnlyCreateAndDeleteNothing) {
  const Bytes data = picture();
  const Bytes z = testing_support::compress_bytes(data, 'P');
  testing_support::write_file("SEA.BMP", data);
  testing_support::write_file("SKY.BMZ", z);
  Outcome o;
  EXPECT_EQ(convert_to_stdout("SEA.BMP", compress_opts(), &o), z);
  EXPECT_EQ(o, Outcome::ok);
  EXPECT_EQ(convert_to_stdout("SKY.BMZ", restore_opts(), &o), data);
  EXPECT_EQ(o, Outcome::ok);

  Options test = restore_opts();
  test.test_only = true;
  EXPECT_EQ(conversion::convert_file("SKY.BMZ", test).outcome, Outcome::ok);
  // Code 65 is a plain byte and adds no table entry, so the next code can be 257 at most. 300 fits
  // in nine bits but names no entry, which makes the stream damaged although its header is valid.
  const Bytes bad =
      testing_support::concat({0x1F, 0x9D, 0xAC, 'P'}, testing_support::pack_codes({65, 300}, 9));
  testing_support::write_file("BAD.BMZ", bad);
  EXPECT_EQ(conversion::convert_file("BAD.BMZ", test).outcome, Outcome::damaged);
  // BAD.BMZ and the two inputs are all there is: neither the conversions to standard output nor
  // the tests left a file or deleted one.
  EXPECT_EQ(names(), std::vector<std::string>({"BAD.BMZ", "SEA.BMP", "SKY.BMZ"}));
  EXPECT_EQ(contents("SEA.BMP"), data);
  EXPECT_EQ(contents("SKY.BMZ"), z);
}

}  // namespace
