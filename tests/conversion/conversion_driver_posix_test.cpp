// The one-file driver on real files, with POSIX means: what is carried
// over, existing outputs of every kind, write errors, standard output.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "conversion/driver.h"
#include "conversion/names.h"
#include "platform/temp_file.h"
#include "platform/user_break.h"
#include "support/codec_helpers.h"
#include "support/driver_fixture.h"
#include "support/scratch.h"

namespace {

using namespace driver_tests;

struct stat status(const std::string& name) {
  struct stat st {};
  lstat(name.c_str(), &st);
  return st;
}

TEST_F(InputChecks, InputsThatAreNoRegularFilesAreRefused) {
  mkdir("DIR.BMP", 0755);
  symlink("/etc/hostname", "LINK.BMP");
  mkfifo("PIPE.BMP", 0644);  // must not hang the open
  for (const char* n : {"DIR.BMP", "LINK.BMP", "PIPE.BMP"}) {
    SCOPED_TRACE(n);
    testing::internal::CaptureStderr();
    conversion::Result r = conversion::convert_file(n, compress_opts());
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
    struct timespec ts[2] = {{900000000, 987654321}, {1000000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, "SEA.BMP", ts, 0), 0);

    ASSERT_EQ(conversion::convert_file("SEA.BMP", compress_opts()).outcome, Outcome::ok);
    struct stat z = status("SEA.BMZ");
    EXPECT_EQ(z.st_mode & 07777, mode);
    EXPECT_EQ(z.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(z.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(z.st_atim.tv_sec, 900000000);
    EXPECT_EQ(z.st_atim.tv_nsec, 987654321);
    // A read-only input is deleted like any other: here the folder decides.
    EXPECT_FALSE(testing_support::exists("SEA.BMP"));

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

// An id that owns nothing here: the one of "nobody".
constexpr uid_t kOtherId = 65534;

// Runs `work` in a child process as the user and group kOtherId, in the
// current folder, and returns its exit status; -1 when the child cannot
// take that id or reach the folder (a scratch folder under a private one).
int as_other_user(const std::function<int()>& work) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kOtherId) != 0 || setuid(kOtherId) != 0) _exit(255);
    if (access(".", W_OK | X_OK) != 0) _exit(255);
    _exit(work());
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) != 255 ? WEXITSTATUS(st) : -1;
}

// Owner and group go with the picture where the process may give them, and
// the set-user-ID and set-group-ID bits only with them: a program planted
// by another user never comes back as one that runs as the converting user.
TEST_F(CarriedOver, OwnerAndGroupWhereTheProcessMayAndSetIdBitsOnlyWithThem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser, to give files to another user";
  const Bytes data = picture();
  const Bytes z = testing_support::compress_bytes(data, 'P');
  struct Case {
    unsigned mode;
    unsigned carried;      // the output's mode when owner and group go with it
    unsigned not_carried;  // when they cannot; 0: the other user cannot read the input
  } cases[] = {
      {04755, 04755, 0755}, {02755, 02755, 0755}, {06755, 06755, 0755},
      {01755, 0755, 0755},  {0775, 0775, 0755},   {0640, 0640, 0},
  };
  ASSERT_EQ(chmod(".", 0777), 0);  // the other user converts here too
  for (Direction dir : {Direction::compress, Direction::restore}) {
    const bool compress = dir == Direction::compress;
    const std::string in = compress ? "SEA.BMP" : "SEA.BMZ";
    const std::string out = compress ? "SEA.BMZ" : "SEA.BMP";
    Options opt;
    opt.direction = dir;
    for (const Case& c : cases) {
      char what[40];
      std::snprintf(what, sizeof what, "%s, mode %04o", compress ? "compress" : "restore", c.mode);
      SCOPED_TRACE(what);
      // The superuser converts another user's file: it stays theirs.
      testing_support::write_file(in, compress ? data : z);
      ASSERT_EQ(chown(in.c_str(), kOtherId, kOtherId), 0);
      ASSERT_EQ(chmod(in.c_str(), c.mode), 0);
      ASSERT_EQ(conversion::convert_file(in, opt).outcome, Outcome::ok);
      struct stat st = status(out);
      EXPECT_EQ(st.st_uid, kOtherId);
      EXPECT_EQ(st.st_gid, kOtherId);
      EXPECT_EQ(st.st_mode & 07777, c.carried);
      unlink(out.c_str());

      // Another user converts the superuser's file: it becomes theirs.
      if (c.not_carried == 0) continue;  // they could not read it
      testing_support::write_file(in, compress ? data : z);
      ASSERT_EQ(chmod(in.c_str(), c.mode), 0);
      int outcome = as_other_user(
          [&] { return static_cast<int>(conversion::convert_file(in, opt).outcome); });
      if (outcome < 0) GTEST_SKIP() << "a child as user " << kOtherId << " cannot work here";
      ASSERT_EQ(outcome, static_cast<int>(Outcome::ok));
      st = status(out);
      EXPECT_EQ(st.st_uid, kOtherId);
      EXPECT_EQ(st.st_mode & 07777, c.not_carried);
      EXPECT_EQ(contents(out), compress ? z : data);
      unlink(out.c_str());
    }
  }
}

// --- An existing file at the output name ------------------------------------------

struct ExistingCase {
  const char* what;
  std::function<void(const std::string& out)> make;
  Outcome outcome;  // in both directions
  bool replaced;
};

TEST_F(ExistingOutput, AnExistingOutputIsReplacedButNeverWrittenThrough) {
  const Bytes data = picture();
  const Bytes old_bytes = testing_support::to_bytes("old contents");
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
      testing_support::write_file(in, in_bytes);
      c.make(out);
      struct stat before = status(out);
      Options opt;
      opt.direction = dir;
      std::string shown;
      opt.compressing = [&shown](std::string_view name) { shown += std::string(name) + "\n"; };
      conversion::Result r = conversion::convert_file(in, opt);
      EXPECT_EQ(r.outcome, c.outcome) << conversion::describe(r);
      // The progress line comes before the output is looked at.
      EXPECT_EQ(shown, compress ? "SEA.BMP\n" : "");
      EXPECT_EQ(contents("../target"), old_bytes);
      if (c.replaced) {
        EXPECT_FALSE(testing_support::exists(in));
        EXPECT_TRUE(S_ISREG(status(out).st_mode));
        EXPECT_EQ(contents(out), new_bytes);
      } else {
        EXPECT_EQ(contents(in), in_bytes);
        struct stat after = status(out);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
      }
      EXPECT_EQ(names().size(), c.replaced ? 1u : 2u);
      chmod(out.c_str(), 0644);
      unlink(in.c_str());
      if (unlink(out.c_str()) != 0) rmdir(out.c_str());
    }
  }
}

// A link is judged as a link: what it points to would refuse the
// replacement (read-only, a folder), but the link itself is only a name.
TEST_F(ExistingOutput, ALinkToAReadOnlyFileOrAFolderIsReplacedAndItsTargetKept) {
  const Bytes data = picture();
  const Bytes z = testing_support::compress_bytes(data, 'P');
  const Bytes target_bytes = testing_support::to_bytes("a read-only file beside the folder");
  ASSERT_EQ(mkdir("pics", 0755), 0);
  testing_support::write_file("read-only", target_bytes, 0444);
  ASSERT_EQ(mkdir("folder", 0755), 0);
  testing_support::write_file("folder/inside", target_bytes);
  for (const char* target : {"../read-only", "../folder"}) {
    for (Direction dir : {Direction::compress, Direction::restore}) {
      const bool compress = dir == Direction::compress;
      SCOPED_TRACE(std::string(compress ? "compress, link to " : "restore, link to ") + target);
      const std::string in = compress ? "pics/SEA.BMP" : "pics/SEA.BMZ";
      const std::string out = compress ? "pics/SEA.BMZ" : "pics/SEA.BMP";
      testing_support::write_file(in, compress ? data : z);
      ASSERT_EQ(symlink(target, out.c_str()), 0);
      Options opt;
      opt.direction = dir;
      conversion::Result r = conversion::convert_file(in, opt);
      EXPECT_EQ(r.outcome, Outcome::ok) << conversion::describe(r);
      EXPECT_TRUE(S_ISREG(status(out).st_mode));
      EXPECT_EQ(contents(out), compress ? z : data);
      EXPECT_EQ(names("pics"), std::vector<std::string>({out.substr(5)}));
      unlink(out.c_str());
      unlink(in.c_str());
    }
  }
  EXPECT_EQ(contents("read-only"), target_bytes);
  EXPECT_EQ(status("read-only").st_mode & 07777, 0444u);
  EXPECT_EQ(names("folder"), std::vector<std::string>({"inside"}));
  EXPECT_EQ(contents("folder/inside"), target_bytes);
}

// Two bitmaps of one compressed name, as the run meets them (names that
// differ only in case are two files here): the first takes the name, the
// second stays a bitmap, and the reason says why.
TEST_F(ExistingOutput, OfTwoBitmapsOfOneCompressedNameTheSecondStays) {
  const Bytes data = picture();
  const Bytes other = testing_support::make_picture(8, 160, 120);
  const Bytes z = testing_support::compress_bytes(data, 'P');
  testing_support::write_file("SEA.BMP", data);
  testing_support::write_file("SEA.BMp", other);
  Options run;
  run.replace_same_only = true;
  EXPECT_EQ(conversion::convert_file("SEA.BMP", run).outcome, Outcome::ok);
  conversion::Result r = conversion::convert_file("SEA.BMp", run);
  EXPECT_EQ(r.outcome, Outcome::output_holds_other);
  EXPECT_EQ(conversion::describe(r), "SEA.BMZ exists and holds another picture");
  EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMZ", "SEA.BMp"}));
  EXPECT_EQ(contents("SEA.BMZ"), z);
  EXPECT_EQ(contents("SEA.BMp"), other);
}

TEST_F(ExistingOutput, AnOutputThatIsTheInputItselfIsRefused) {
  // A hard link: the names differ, the file is the same. Replacing the
  // output and then deleting the input would delete the only copy.
  const Bytes z = testing_support::compress_bytes(picture(), 'P');
  testing_support::write_file("SEA.BMZ", z);
  ASSERT_EQ(link("SEA.BMZ", "SEA.BMP"), 0);
  EXPECT_EQ(conversion::convert_file("SEA.BMP", compress_opts()).outcome, Outcome::same_as_input);
  EXPECT_EQ(conversion::convert_file("SEA.BMZ", restore_opts()).outcome, Outcome::same_as_input);
  EXPECT_EQ(contents("SEA.BMZ"), z);
  EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP", "SEA.BMZ"}));
}

// Converts in a child process under a file-size limit, as a full disk would
// stop it, and returns the outcome.
Outcome convert_under_limit(const std::string& name, const Options& opt, long long limit) {
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit rl;
    rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(limit);
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(200);
    platform::ignore_file_size_signal();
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
  ASSERT_GT(z.size(), 131073u);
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
    EXPECT_EQ(contents(out), old_out);
    EXPECT_EQ(names(), (std::vector<std::string>{"SEA.BMP", "SEA.BMZ"}));
  }
  // At exactly the size needed, both directions succeed.
  Options opt;
  unlink("SEA.BMZ");
  testing_support::write_file("SEA.BMP", data);
  EXPECT_EQ(convert_under_limit("SEA.BMP", opt, static_cast<long long>(z.size())), Outcome::ok);
  opt.direction = Direction::restore;
  EXPECT_EQ(convert_under_limit("SEA.BMZ", opt, static_cast<long long>(data.size())), Outcome::ok);
  EXPECT_EQ(contents("SEA.BMP"), data);
  EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP"}));
}

// bmz's refusal of a file with other names applies only where the input
// would be deleted; the run (convert_for_run) converts such a file like any other.
TEST_F(BmzOptions, AFileWithOtherLinksIsRefusedOnlyWhereItWouldBeDeleted) {
  const Bytes data = picture();
  const Bytes z = testing_support::compress_bytes(data, 'P');
  for (Direction dir : {Direction::compress, Direction::restore}) {
    const bool compress = dir == Direction::compress;
    SCOPED_TRACE(compress ? "compress" : "restore");
    const std::string in = compress ? "SEA.BMP" : "SEA.BMZ";
    const std::string out = compress ? "SEA.BMZ" : "SEA.BMP";
    testing_support::write_file(in, compress ? data : z);
    ASSERT_EQ(link(in.c_str(), "OTHER"), 0);
    Options opt;
    opt.direction = dir;
    opt.refuse_linked = true;
    conversion::Result r = conversion::convert_file(in, opt);
    EXPECT_EQ(r.outcome, Outcome::input_has_links);
    EXPECT_EQ(r.input_links, 2u);
    EXPECT_EQ(names(), std::vector<std::string>({"OTHER", in}));

    Options test = opt;
    test.test_only = true;
    EXPECT_EQ(conversion::convert_file(in, test).outcome, Outcome::ok);
    Options keep = opt;
    keep.keep_input = true;
    EXPECT_EQ(conversion::convert_file(in, keep).outcome, Outcome::ok);
    unlink(out.c_str());

    testing::internal::CaptureStderr();
    EXPECT_EQ(conversion::convert_for_run(in, compress ? Direction::compress : Direction::restore)
                  .outcome,
              Outcome::ok);
    testing::internal::GetCapturedStderr();
    // The other name keeps the file as it was.
    EXPECT_EQ(names(), std::vector<std::string>({"OTHER", out}));
    EXPECT_EQ(contents("OTHER"), compress ? data : z);
    EXPECT_EQ(contents(out), compress ? z : data);
    unlink("OTHER");
    unlink(out.c_str());
  }
}

// Runs the driver with standard output sent to a file, and returns the file.
Bytes convert_to_stdout(const std::string& name, Options opt, Outcome* outcome) {
  opt.to_stdout = true;
  int saved = dup(1);
  int fd = open("../stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 1);
  close(fd);
  *outcome = conversion::convert_file(name, opt).outcome;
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
  const Bytes bad =
      testing_support::concat({0x1F, 0x9D, 0xAC, 'P'}, testing_support::pack_codes({65, 300}, 9));
  testing_support::write_file("BAD.BMZ", bad);
  EXPECT_EQ(conversion::convert_file("BAD.BMZ", test).outcome, Outcome::damaged);
  EXPECT_EQ(names(), std::vector<std::string>({"BAD.BMZ", "SEA.BMP", "SKY.BMZ"}));
  EXPECT_EQ(contents("SEA.BMP"), data);
  EXPECT_EQ(contents("SKY.BMZ"), z);
}

// --- The size a bitmap's header records ------------------------------------------------------

// A bitmap file of `total` bytes whose header records `size` as the file's
// size, `pixels_at` as the pixels' offset and `info` as its second header's
// length; the rest is picture-like bytes.
// `b` with the 32-bit field at `at` set to `v`.
Bytes with32(Bytes b, std::size_t at, std::uint32_t v) {
  for (std::size_t k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  return b;
}

Bytes bitmap_like(std::size_t total, std::uint32_t size, std::uint32_t pixels_at = 54,
                  std::uint32_t info = 40) {
  Bytes b = testing_support::make_picture(5, 100, 100);
  auto put32 = [&b](std::size_t at, std::uint32_t v) {
    for (std::size_t k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  put32(2, size);
  put32(10, pixels_at);
  put32(14, info);
  b.resize(total, 0x5A);
  return b;
}

// Restored data that begins with a plausible bitmap header is damaged when
// it is shorter than the size the header records, or longer by more than 3
// bytes of padding than that size or the size of its headers and pixels
// (some writers record the size without the headers); data shorter than a bitmap's headers is no
// picture to the run, which takes only pictures. Either way, whichever way it is restored, and such
// data is not compressed either: it would never restore. bmz converts any other data, a header
// without a usable size included.
TEST_F(DamagedFiles, DataTheBitmapHeaderDoesNotAccountForIsDamaged) {
  constexpr std::uint32_t kPad = 3;
  struct Case {
    const char* what;
    Bytes data;
    Outcome run, any;  // the run's verdict (convert_for_run), and that of any other conversion
    std::string text;  // the failure's, when there is one
  } cases[] = {
      {"the size recorded", bitmap_like(30054, 30054), Outcome::ok, Outcome::ok, ""},
      {"padded to a 4-byte boundary", bitmap_like(30056, 30054), Outcome::ok, Outcome::ok, ""},
      {"a size without the file header", bitmap_like(30054, 30040), Outcome::ok, Outcome::ok, ""},
      {"a size of the pixels alone", bitmap_like(30054, 30000), Outcome::ok, Outcome::ok, ""},
      {"the pixels alone, and padding", bitmap_like(30054 + kPad, 30000), Outcome::ok, Outcome::ok,
       ""},
      {"the size of the headers alone", bitmap_like(30054, 54), Outcome::ok, Outcome::ok, ""},
      {"no size recorded", bitmap_like(30054, 0), Outcome::ok, Outcome::ok, ""},
      {"a byte past the padding", bitmap_like(30054 + kPad + 1, 30054), Outcome::past_bitmap,
       Outcome::past_bitmap, "runs past its bitmap header's size (more than 30057 of 30054 bytes)"},
      {"a size of the pixels alone, a byte past", bitmap_like(30054 + kPad + 1, 30000),
       Outcome::past_bitmap, Outcome::past_bitmap,
       "runs past its bitmap header's size (more than 30057 of 30000 bytes)"},
      {"two pictures in one", bitmap_like(60108, 30054), Outcome::past_bitmap, Outcome::past_bitmap,
       "runs past its bitmap header's size (more than 30057 of 30054 bytes)"},
      {"more pixels than the header's size: those the header gives",
       bitmap_like(30054 + kPad, 20000), Outcome::ok, Outcome::ok, ""},
      // Compressed pixels, or a 12-byte header without a sound size: the
      // pixels' size is unknown, and the writer may have left the headers
      // out of the size it records.
      {"compressed pixels, the headers left out", with32(bitmap_like(11081, 10000, 1078), 30, 1),
       Outcome::ok, Outcome::ok, ""},
      {"compressed pixels, a byte past", with32(bitmap_like(11082, 10000, 1078), 30, 1),
       Outcome::past_bitmap, Outcome::past_bitmap,
       "runs past its bitmap header's size (more than 11081 of 10000 bytes)"},
      {"compressed pixels, the size of the headers alone",
       with32(bitmap_like(30054, 1078, 1078), 30, 1), Outcome::ok, Outcome::ok, ""},
      {"a 12-byte header without a sound size, past", bitmap_like(3000, 1000, 26, 12),
       Outcome::past_bitmap, Outcome::past_bitmap,
       "runs past its bitmap header's size (more than 1029 of 1000 bytes)"},
      {"a byte short", bitmap_like(30053, 30054), Outcome::short_of_bitmap,
       Outcome::short_of_bitmap, "ends before its bitmap header's size (30053 of 30054 bytes)"},
      {"much shorter", bitmap_like(2000, 30054), Outcome::short_of_bitmap, Outcome::short_of_bitmap,
       "ends before its bitmap header's size (2000 of 30054 bytes)"},
      {"a 12-byte header, short", bitmap_like(2000, 30054, 26, 12), Outcome::short_of_bitmap,
       Outcome::short_of_bitmap, "ends before its bitmap header's size (2000 of 30054 bytes)"},
      {"a 124-byte header, short", bitmap_like(2000, 30054, 138, 124), Outcome::short_of_bitmap,
       Outcome::short_of_bitmap, "ends before its bitmap header's size (2000 of 30054 bytes)"},
      {"an unknown header length", bitmap_like(2000, 30054, 54, 41), Outcome::ok, Outcome::ok, ""},
      {"pixels beyond the size", bitmap_like(2000, 30054, 30055), Outcome::ok, Outcome::ok, ""},
      {"no signature",
       [] {
         Bytes b = bitmap_like(2000, 30054);
         b[1] = 'A';
         return b;
       }(),
       Outcome::ok, Outcome::ok, ""},
      {"26 bytes of no bitmap", Bytes(26, 'x'), Outcome::ok, Outcome::ok, ""},
      {"25 bytes of a bitmap header", bitmap_like(25, 30054), Outcome::no_bitmap_header,
       Outcome::short_of_bitmap, "too short to be a bitmap (25 bytes)"},
      {"fewer bytes than the header's fields", bitmap_like(17, 30054), Outcome::no_bitmap_header,
       Outcome::ok, "too short to be a bitmap (17 bytes)"},
      {"a short text", testing_support::to_bytes("BMW 320i"), Outcome::no_bitmap_header,
       Outcome::ok, "too short to be a bitmap (8 bytes)"},
      {"nothing", Bytes{}, Outcome::no_bitmap_header, Outcome::ok,
       "too short to be a bitmap (0 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes z = testing_support::compress_bytes(c.data, 'P');

    // Compressing: the run refuses what its restore would refuse, and so
    // does every other compression of what no restore takes.
    testing_support::write_file("SEA.BMP", c.data);
    conversion::Result made = conversion::convert_for_run("SEA.BMP", Direction::compress);
    EXPECT_EQ(made.outcome, c.run) << conversion::describe(made);
    if (c.run != Outcome::ok) {
      EXPECT_EQ(conversion::describe(made), c.text);
      EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP"}));
      EXPECT_EQ(contents("SEA.BMP"), c.data);
    } else {
      EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMZ"}));
      EXPECT_EQ(contents("SEA.BMZ"), z);
    }
    testing_support::write_file("SEA.BMP", c.data);
    Options keep = compress_opts();
    keep.keep_input = true;
    conversion::Result any = conversion::convert_file("SEA.BMP", keep);
    EXPECT_EQ(any.outcome, c.any) << conversion::describe(any);
    EXPECT_EQ(testing_support::exists("SEA.BMZ"), c.any == Outcome::ok);
    unlink("SEA.BMP");
    unlink("SEA.BMZ");

    testing_support::write_file("SEA.BMZ", z);
    Options test = restore_opts();
    test.test_only = true;
    conversion::Result r = conversion::convert_file("SEA.BMZ", test);
    EXPECT_EQ(r.outcome, c.any);
    if (c.any != Outcome::ok && c.any == c.run) {
      EXPECT_EQ(conversion::describe(r), c.text);
    }
    Outcome o;
    // Standard output gets all that was decoded, up to the most the header allows.
    Bytes want = c.data;
    if (c.any == Outcome::past_bitmap) want.resize(r.bitmap_have);
    EXPECT_EQ(convert_to_stdout("SEA.BMZ", restore_opts(), &o), want);
    EXPECT_EQ(o, c.any);

    // The run's restore keeps the compressed file and leaves no partial bitmap.
    conversion::Result back = conversion::convert_for_run("SEA.BMZ", Direction::restore);
    EXPECT_EQ(back.outcome, c.run);
    if (c.run != Outcome::ok) {
      EXPECT_EQ(conversion::describe(back), c.text);
      EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMZ"}));
      EXPECT_EQ(contents("SEA.BMZ"), z);
    } else {
      EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP"}));
      EXPECT_EQ(contents("SEA.BMP"), c.data);
    }
    unlink("SEA.BMZ");
    unlink("SEA.BMP");
  }
}

// A code stream of a few kilobytes decodes to 16 MB, far more than the
// picture of 30054 bytes that its header records: the decoding stops at the
// most that the header allows, long before the stream's end, and neither
// the folder nor standard output gets more.
TEST_F(DamagedFiles, DecodingStopsOnceTheDataRunsPastItsBitmap) {
  Bytes data = bitmap_like(54, 30054);
  data.resize(16u << 20, 0);
  const Bytes z = testing_support::compress_bytes(data, 'P');
  ASSERT_LT(z.size(), 16000u);
  testing_support::write_file("SEA.BMZ", z);
  const std::uint64_t most = 30054 + 3;
  Options test = restore_opts();
  test.test_only = true;
  for (const Options& opt : {test, restore_opts()}) {
    SCOPED_TRACE(opt.test_only ? "testing" : "restoring");
    conversion::Result r = conversion::convert_file("SEA.BMZ", opt);
    EXPECT_EQ(r.outcome, Outcome::past_bitmap) << conversion::describe(r);
    EXPECT_EQ(r.bitmap_have, most);
    EXPECT_LT(r.bytes_in, z.size() / 2) << "the whole stream was decoded";
    EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMZ"}));
  }
  Outcome o;
  EXPECT_EQ(convert_to_stdout("SEA.BMZ", restore_opts(), &o),
            Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(most)));
  EXPECT_EQ(o, Outcome::past_bitmap);
}

// A compressed file cut in its first codes (at 4, 9, 12 or 13 bytes) holds
// less than a bitmap's headers: the run keeps it, bmz restores what it holds.
TEST_F(DamagedFiles, ACutBeforeTheBitmapsHeadersEndIsNoPictureToTheRun) {
  const Bytes z = testing_support::compress_bytes(picture(), 'P');
  for (std::size_t cut : {4u, 9u, 12u, 13u}) {
    SCOPED_TRACE(cut);
    const Bytes cut_z(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(cut));
    const auto held = testing_support::restore_bytes(cut_z);
    ASSERT_TRUE(held.has_value()) << "the stream shows this cut";
    ASSERT_LT(held->size(), 26u);
    testing_support::write_file("SEA.BMZ", cut_z);
    conversion::Result r = conversion::convert_for_run("SEA.BMZ", Direction::restore);
    EXPECT_EQ(r.outcome, Outcome::no_bitmap_header) << conversion::describe(r);
    EXPECT_EQ(conversion::describe(r),
              "too short to be a bitmap (" + std::to_string(held->size()) + " bytes)");
    EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMZ"}));
    EXPECT_EQ(contents("SEA.BMZ"), cut_z);
    r = conversion::convert_file("SEA.BMZ", restore_opts());
    EXPECT_EQ(r.outcome, Outcome::ok) << conversion::describe(r);
    EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP"}));
    EXPECT_EQ(contents("SEA.BMP"), *held);
    unlink("SEA.BMP");
  }
}

// Only this system's separator, '/', ends a folder part: a backslash or a
// colon is part of a file name here, and shows in the progress line.
TEST(NamingRules, ABackslashOrAColonIsPartOfTheName) {
  for (const char* name : {"a\\b.bmp", "c:pic.bmp"}) {
    SCOPED_TRACE(name);
    conversion::CompressedName cn;
    ASSERT_TRUE(conversion::compressed_name(name, &cn));
    EXPECT_EQ(cn.output_name, std::string(name, std::strlen(name) - 1) + "Z");
    EXPECT_EQ(cn.progress_name, name);
  }
}

// A header that cannot be read is a read failure, not a file that cannot be
// opened: /proc/self/mem opens, but its first page is no memory.
TEST_F(RestoreHeaders, AHeaderThatCannotBeReadIsAReadFailure) {
  Options opt = restore_opts();
  opt.test_only = true;
  conversion::Result r = conversion::convert_file("/proc/self/mem", opt);
  EXPECT_EQ(r.outcome, Outcome::read_failed);
  EXPECT_EQ(conversion::describe(r), "read failed: Input/output error");
}

}  // namespace
