// The platform layer's own rules on POSIX systems: the directory search,
// the ownership of temporary files, the atomic replacement of a file, and
// the walk into a tree, and the programs it starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/lock.h"
#include "platform/spawn.h"
#include "platform/temp_file.h"
#include "platform/user_break.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

using testing_support::Bytes;

std::vector<std::string> search(const char* pattern) {
  return platform::search_folder(pattern).files;
}

TEST(FolderSearch, FindsOrdinaryFilesOnlyInTheFoldersOwnOrder) {
  testing_support::ScratchDir scratch;
  testing_support::ChangeDir cd(scratch.path());
  for (const char* n : {"SEA.BMP", "sea.bmp", "Tree.Bmp", "ro.bmp", "a.bmpx", "b.bm", "c.BMZ"})
    testing_support::write_file(n, Bytes{1});
  chmod("ro.bmp", 0444);  // read-only files are found like any other
  testing_support::write_file(".hidden.bmp", Bytes{1});
  mkdir("folder.bmp", 0755);
  symlink("SEA.BMP", "link.bmp");
  mkfifo("pipe.bmp", 0644);

  std::vector<std::string> expected;
  for (const std::string& n : testing_support::list_names("."))
    if (n == "SEA.BMP" || n == "sea.bmp" || n == "Tree.Bmp" || n == "ro.bmp") expected.push_back(n);
  EXPECT_EQ(search("*.bmp"), expected);
  EXPECT_EQ(search("*.BMZ"), std::vector<std::string>({"c.BMZ"}));
  EXPECT_EQ(search("*.gif"), std::vector<std::string>());
}

TEST(FolderSearch, TheEndOfTheFolderIsNoFailureAndARemovedFolderFindsNothing) {
  testing_support::ScratchDir scratch;
  testing_support::ChangeDir cd(scratch.path());
  testing_support::write_file("SEA.BMP", Bytes{1});
  platform::FolderSearch found = platform::search_folder("*.bmp");
  EXPECT_EQ(found.files, std::vector<std::string>({"SEA.BMP"}));
  EXPECT_TRUE(found.error.ok()) << found.error.text();  // the end, not a failure

  mkdir("gone", 0755);
  testing_support::ChangeDir into("gone");
  rmdir((scratch.path() + "/gone").c_str());
  found = platform::search_folder("*");
  EXPECT_TRUE(found.files.empty());
  EXPECT_TRUE(found.devices.empty());
}

TEST(TemporaryFiles, AreHiddenOursAndLockedWhileOwned) {
  testing_support::ScratchDir scratch;
  platform::File f;
  std::string temp;
  ASSERT_TRUE(platform::create_temporary_beside(scratch / "SEA.BMZ", &f, &temp).ok());
  std::string name = temp.substr(temp.rfind('/') + 1);
  EXPECT_EQ(temp.substr(0, temp.rfind('/')), scratch.path());
  EXPECT_EQ(name[0], '.');
  EXPECT_TRUE(platform::is_temporary_name(name));
  // .wallrot-<pid>-<16 hex digits>.tmp: the pid tells whose it was.
  const std::string head = ".wallrot-" + std::to_string(getpid()) + "-";
  ASSERT_EQ(name.size(), head.size() + 16 + 4);
  EXPECT_EQ(name.substr(0, head.size()), head);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", head.size()), head.size() + 16);
  // Read-only, as the removal of stale ones opens them: its shared lock
  // fails while the owner holds its own.
  int fd = open(temp.c_str(), O_RDONLY);
  EXPECT_FALSE(testing_support::lock_file(fd, false, false));  // owned: someone else's fails
  ASSERT_TRUE(platform::remove_stale_temporaries(scratch.path()).ok());
  EXPECT_TRUE(testing_support::exists(temp));
  ASSERT_TRUE(f.close().ok());
  EXPECT_TRUE(testing_support::lock_file(fd, false, false));  // the owner is gone
  close(fd);
}

// An input set aside just before its deletion may be the only copy of a
// picture (one renamed onto the input's name in that instant): what a
// killed run leaves of it goes back to its name, or stays, never away.
TEST(TemporaryFiles, AnInputSetAsideByAKilledRunGoesBackAndIsNeverRemoved) {
  testing_support::ScratchDir scratch;
  const std::string aside = platform::set_aside_name(scratch / "SEA.BMP", 0xab);
  ASSERT_EQ(aside, scratch / ".wallrot-aside-00000000000000ab-SEA.BMP");
  EXPECT_TRUE(platform::is_temporary_name(".wallrot-aside-00000000000000ab-SEA.BMP"));
  EXPECT_EQ(platform::set_aside_origin(".wallrot-aside-00000000000000ab-SEA.BMP"), "SEA.BMP");
  // Even a name of the temporary files' form is put back, not removed.
  EXPECT_EQ(platform::set_aside_origin(".wallrot-aside-00000000000000ab-x.tmp"), "x.tmp");
  EXPECT_EQ(platform::set_aside_origin(".wallrot-aside-00000000000000ab"), "");
  EXPECT_EQ(platform::set_aside_name(scratch / std::string(240, 'a'), 1), "");

  testing_support::write_file(aside, Bytes{1, 2, 3});
  const std::string taken = platform::set_aside_name(scratch / "SKY.BMP", 0xcd);
  testing_support::write_file(taken, Bytes{4, 5});
  testing_support::write_file(scratch / "SKY.BMP", Bytes{6});
  ASSERT_TRUE(platform::remove_stale_temporaries(scratch.path()).ok());
  EXPECT_FALSE(testing_support::exists(aside));
  EXPECT_EQ(testing_support::read_file(scratch / "SEA.BMP"), (Bytes{1, 2, 3}));
  // Its name is taken: both stay.
  EXPECT_EQ(testing_support::read_file(taken), (Bytes{4, 5}));
  EXPECT_EQ(testing_support::read_file(scratch / "SKY.BMP"), (Bytes{6}));
}

TEST(TemporaryFiles, OnlyStaleOnesOfOursAreRemoved) {
  testing_support::ScratchDir scratch;
  struct Entry {
    const char* name;
    bool stays;
  } entries[] = {
      {".wallrot-123-00000000000000ab.tmp", false},  // left by a killed conversion
      {".wallrot-1-x.tmp", false},
      {".wallrot-9-locked.tmp", true},  // owned: its lock is held below
      {".other.tmp", true},
      {"wallrot-1-x.tmp", true},  // not hidden, so not ours
      {".wallrot-1-x.tmpx", true},
      {".wallrot-1-x.txt", true},
  };
  for (const Entry& e : entries) testing_support::write_file(scratch / e.name, Bytes{1, 2, 3});
  mkdir((scratch / ".wallrot-2-dir.tmp").c_str(), 0755);
  symlink("SEA.BMP", (scratch / ".wallrot-3-link.tmp").c_str());
  int owner = open((scratch / ".wallrot-9-locked.tmp").c_str(), O_RDWR);
  ASSERT_TRUE(testing_support::lock_file(owner, true, true));

  ASSERT_TRUE(platform::remove_stale_temporaries(scratch.path()).ok());
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(testing_support::exists(scratch / e.name), e.stays);
  }
  EXPECT_TRUE(testing_support::exists(scratch / ".wallrot-2-dir.tmp"));
  EXPECT_TRUE(testing_support::exists(scratch / ".wallrot-3-link.tmp"));
  close(owner);
}

// A process that takes the folder lock, says so on `ready`, and waits to be killed.
pid_t holder_of(const std::string& dir, int ready) {
  pid_t pid = fork();
  if (pid == 0) {
    platform::FolderLock lock;
    char ok = platform::FolderLock::acquire(dir, &lock).ok() ? 'y' : 'n';
    (void)!write(ready, &ok, 1);
    for (;;) pause();
  }
  return pid;
}

TEST(FolderLock, ExcludesAnotherProcessUntilItsHolderIsKilled) {
  testing_support::ScratchDir scratch;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = holder_of(scratch.path(), ready[1]);
  ASSERT_GT(holder, 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{holder};
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  // What another system's build, or another machine, takes: an fcntl lock.
  int fd = open((scratch / ".wallrot.lock").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(testing_support::lock_file(fd, false, false));  // held: even a shared one fails
  std::atomic<bool> got{false};
  // By another name of the same folder, as a second run elsewhere would.
  std::thread second([&] {
    platform::FolderLock lock;
    got = platform::FolderLock::acquire(scratch / ".", &lock).ok();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(got);
  kill(holder, SIGKILL);
  second.join();
  EXPECT_TRUE(got);
  EXPECT_TRUE(testing_support::lock_file(fd, true, false));  // and let go again
  close(fd);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(testing_support::read_file(scratch / ".wallrot.lock"), Bytes());
}

TEST(FolderLock, AnythingButARegularFileAtItsNameIsRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
    platform::FileKind kind;
  } cases[] = {
      {"a link to no file",
       [](const std::string& at) { ASSERT_EQ(symlink("made.txt", at.c_str()), 0); },
       platform::FileKind::symlink},
      {"a link to a file",
       [](const std::string& at) { ASSERT_EQ(symlink("target.txt", at.c_str()), 0); },
       platform::FileKind::symlink},
      {"a folder", [](const std::string& at) { ASSERT_EQ(mkdir(at.c_str(), 0777), 0); },
       platform::FileKind::folder},
      {"a pipe", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); },
       platform::FileKind::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::ScratchDir scratch;
    testing_support::write_file(scratch / "target.txt", Bytes{1, 2, 3}, 0600);
    c.plant(scratch / ".wallrot.lock");
    struct stat before;
    ASSERT_EQ(lstat((scratch / ".wallrot.lock").c_str(), &before), 0);
    platform::FolderLock lock;
    platform::FolderLock::Failure why;
    EXPECT_FALSE(platform::FolderLock::acquire(scratch.path(), &lock, &why).ok());
    EXPECT_TRUE(why.at_lock_file);
    EXPECT_EQ(why.planted, c.kind);
    struct stat after;
    ASSERT_EQ(lstat((scratch / ".wallrot.lock").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(testing_support::read_file(scratch / "target.txt"), (Bytes{1, 2, 3}));
    struct stat target;
    ASSERT_EQ(stat((scratch / "target.txt").c_str(), &target), 0);
    EXPECT_EQ(target.st_mode & 07777, 0600u);
    EXPECT_FALSE(testing_support::exists(scratch / "made.txt"));
    if (c.kind == platform::FileKind::folder) {
      EXPECT_EQ(testing_support::list_names(scratch / ".wallrot.lock"), std::vector<std::string>());
    }
  }
}

TEST(FolderLock, ItsFileIsKeptAsItIsAndAMadeOneGivesWhatTheFolderGives) {
  // Each class that may write the folder may take the lock, and no one
  // else may even read the file (a shared lock would keep runs waiting);
  // in a sticky folder only its owner's. The umask plays no part.
  struct Case {
    unsigned folder, file;
  } cases[] = {{0755, 0600},  {0700, 0600},  {0775, 0660}, {0777, 0666},
               {01777, 0600}, {02770, 0660}, {0757, 0606}};
  const mode_t old_umask = umask(077);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    testing_support::ScratchDir scratch;
    ASSERT_EQ(chmod(scratch.path().c_str(), c.folder), 0);
    {
      platform::FolderLock lock;
      ASSERT_TRUE(platform::FolderLock::acquire(scratch.path(), &lock).ok());
    }
    struct stat st, folder;
    ASSERT_EQ(lstat((scratch / ".wallrot.lock").c_str(), &st), 0);
    ASSERT_EQ(stat(scratch.path().c_str(), &folder), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.file);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_gid, folder.st_gid);
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  }
  umask(old_umask);
  // One that is there is opened as it is: never emptied, its mode kept.
  testing_support::ScratchDir scratch;
  testing_support::write_file(scratch / ".wallrot.lock", Bytes{'x', 'y'}, 0640);
  {
    platform::FolderLock lock;
    ASSERT_TRUE(platform::FolderLock::acquire(scratch.path(), &lock).ok());
  }
  struct stat st;
  ASSERT_EQ(lstat((scratch / ".wallrot.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(testing_support::read_file(scratch / ".wallrot.lock"), (Bytes{'x', 'y'}));
}

TEST(WholeFiles, AtomicWriteReplacesAndLeavesNoTemporary) {
  testing_support::ScratchDir scratch;
  const std::string path = scratch / "temp.ini";
  ASSERT_TRUE(platform::write_file_atomically(path, "first\r\n", 0644).ok());
  testing_support::write_file(scratch / "other", Bytes{});
  symlink("other", (scratch / "link.ini").c_str());
  ASSERT_TRUE(platform::write_file_atomically(path, "second\r\n", 0600).ok());
  ASSERT_TRUE(platform::write_file_atomically(scratch / "link.ini", "x", 0644).ok());

  std::string s;
  ASSERT_TRUE(platform::read_small_file(path, 100, &s).ok());
  EXPECT_EQ(s, "second\r\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The link was replaced, its target left alone.
  EXPECT_EQ(testing_support::read_file(scratch / "other"), Bytes{});
  auto names = testing_support::list_names(scratch.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, std::vector<std::string>({"link.ini", "other", "temp.ini"}));
}

// The folder the walk is in stays its folder when it is renamed away and a
// link to another folder takes its name; leaving goes back up one folder,
// by what was entered and not by name, and a link is never entered.
TEST(FolderWalk, StaysInTheFolderItEnteredAndNeverEntersALink) {
  testing_support::ScratchDir scratch;
  testing_support::ChangeDir cd(scratch.path());
  for (const char* d : {"outside", "tree", "tree/sub"}) mkdir(d, 0755);
  testing_support::write_file("outside/E.BMP", Bytes{1});
  testing_support::write_file("tree/sub/A.BMP", Bytes{1});
  symlink("../outside", "tree/link");
  auto names = [](const platform::FolderWalk& walk) {
    std::vector<platform::FolderEntry> entries;
    EXPECT_TRUE(walk.list(&entries).ok());
    std::vector<std::string> v;
    for (const auto& e : entries) v.push_back(e.name);
    std::sort(v.begin(), v.end());
    return v;
  };
  struct stat here;
  {
    platform::FolderWalk walk;
    ASSERT_TRUE(walk.enter("tree").ok());
    EXPECT_FALSE(walk.enter("link").ok());
    EXPECT_EQ(names(walk), (std::vector<std::string>{"link", "sub"}));
    ASSERT_TRUE(walk.enter("sub").ok());
    // Renamed away from both sides: the walk's folder and the one above it.
    ASSERT_EQ(rename((scratch.path() + "/tree/sub").c_str(), (scratch.path() + "/moved").c_str()),
              0);
    ASSERT_EQ(rename((scratch.path() + "/tree").c_str(), (scratch.path() + "/tree2").c_str()), 0);
    ASSERT_EQ(symlink("outside", (scratch.path() + "/tree").c_str()), 0);
    EXPECT_EQ(names(walk), std::vector<std::string>{"A.BMP"});
    EXPECT_EQ(access("A.BMP", F_OK), 0);
    ASSERT_TRUE(walk.leave().ok());
    EXPECT_EQ(names(walk), std::vector<std::string>{"link"});
    ASSERT_EQ(stat(".", &here), 0);
    struct stat tree2;
    ASSERT_EQ(stat((scratch.path() + "/tree2").c_str(), &tree2), 0);
    EXPECT_TRUE(here.st_ino == tree2.st_ino && here.st_dev == tree2.st_dev);
    // The destruction ends the walk where it began.
  }
  struct stat start;
  ASSERT_EQ(stat(".", &here), 0);
  ASSERT_EQ(stat(scratch.path().c_str(), &start), 0);
  EXPECT_TRUE(here.st_ino == start.st_ino && here.st_dev == start.st_dev);
}

// --- Programs started ------------------------------------------------------------

// Sets an environment variable (or removes it, for nullopt) while it lives.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* v = getenv(name)) old_ = v;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

platform::ProgramOptions with_output(platform::ProgramOutput output,
                                     std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  platform::ProgramOptions o;
  o.output = output;
  o.time_limit = limit;
  return o;
}

// Whether the process is gone (or only waits for its parent to collect its
// status); waits up to ten seconds for it.
bool ended(pid_t pid) {
  for (int tries = 0; tries < 1000; ++tries) {
    std::optional<Bytes> stat =
        testing_support::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    const std::string s(stat->begin(), stat->end());
    const std::size_t paren = s.rfind(')');
    if (paren != std::string::npos && s.compare(paren, 4, ") Z ") == 0) return true;
    timespec nap{0, 10 * 1000 * 1000};
    nanosleep(&nap, nullptr);
  }
  return false;
}

TEST(Programs, OneStillRunningAtItsTimeLimitIsEndedWithWhatItStarted) {
  testing_support::ScratchDir scratch;
  const std::string pids = scratch / "child";
  using platform::ProgramOutput;
  const struct Case {
    const char* what;
    ProgramOutput output;
    std::string script;
  } cases[] = {
      // The child would outlive the ten seconds that ended() waits.
      {"waits for its child", ProgramOutput::discarded,
       "sleep 40 & echo $! > '" + pids + "'; wait"},
      {"ends, leaving its child with the output", ProgramOutput::captured,
       "sleep 40 & echo $! > '" + pids + "'; echo started"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(pids.c_str());
    platform::ProgramEnd end;
    std::string captured;
    platform::Error e = platform::run_program(
        {"sh", "-c", c.script}, with_output(c.output, std::chrono::milliseconds(1000)), &end,
        c.output == ProgramOutput::captured ? &captured : nullptr);
    ASSERT_TRUE(e.ok()) << e.text();
    EXPECT_TRUE(end.stopped);
    EXPECT_FALSE(end.succeeded());
    // On a machine so slow that the shell had not started it, there is no child.
    std::optional<Bytes> pid = testing_support::read_file(pids);
    if (pid && !pid->empty()) {
      EXPECT_TRUE(ended(std::stoi(std::string(pid->begin(), pid->end()))));
    }
  }
  // One that ends in its time is not stopped, whatever its status.
  platform::ProgramEnd end;
  ASSERT_TRUE(
      platform::run_program({"sh", "-c", "exit 3"}, with_output(ProgramOutput::discarded), &end)
          .ok());
  EXPECT_FALSE(end.stopped);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 3);
}

TEST(Programs, GetTheUsualActionOfTheSignalsThisProcessIgnores) {
  for (int sig : {SIGPIPE, SIGXFSZ}) {
    SCOPED_TRACE(sig);
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(sig, &ignore, &old), 0);
    platform::ProgramEnd end;
    // A shell cannot undo an inherited "ignore": it ends by the signal only
    // when it got the usual action.
    platform::Error e =
        platform::run_program({"sh", "-c", "kill -" + std::to_string(sig) + " $$; exit 7"},
                              with_output(platform::ProgramOutput::discarded), &end);
    sigaction(sig, &old, nullptr);
    ASSERT_TRUE(e.ok()) << e.text();
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.status, sig);
  }
}

// Runs `child` in a forked process and returns its wait status.
int in_child(const std::function<void()>& child) {
  pid_t pid = fork();
  if (pid == 0) {
    child();
    _exit(99);  // a break was expected to end it
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Waits, generously for a slow machine, until `path` exists.
bool appears(const std::string& path) {
  for (int tries = 0; tries < 3000 && !testing_support::exists(path); ++tries) {
    timespec nap{0, 10 * 1000 * 1000};
    nanosleep(&nap, nullptr);
  }
  return testing_support::exists(path);
}

// The program runs in a process group of its own, which a terminal's
// interrupt does not reach: a break of this process is passed on to it.
TEST(Programs, AUserBreakReachesTheProgram) {
  // A break signal inherited as ignored stays so (a program started in the
  // background): then there is no break to pass on.
  struct sigaction inherited {};
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &inherited), 0);
  if (inherited.sa_handler == SIG_IGN) GTEST_SKIP() << "SIGTERM is ignored in this process";
  testing_support::ScratchDir scratch;
  const std::string started = scratch / "started", reached = scratch / "reached";
  const std::string script =
      "trap ': > \'" + reached + "\'; exit' TERM; : > '" + started + "'; sleep 40 & wait";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    platform::handle_user_breaks(platform::BreakEnding::status_zero);
    platform::ProgramEnd end;
    (void)platform::run_program({"sh", "-c", script},
                                with_output(platform::ProgramOutput::discarded), &end);
    _exit(99);
  }
  const bool running = appears(started);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(running);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(appears(reached)) << "the program did not get the break";
}

// A break removes every output in progress, of every thread, and none that
// is disarmed or given back; then the program ends as its main chose.
TEST(UserBreak, RemovesEveryOutputInProgressAndEndsAsChosen) {
  testing_support::ScratchDir scratch;
  for (platform::BreakEnding ending :
       {platform::BreakEnding::status_zero, platform::BreakEnding::by_signal}) {
    const std::vector<std::string> names = {scratch / "a.tmp", scratch / "b.tmp",
                                            scratch / "disarmed", scratch / "given-back",
                                            scratch / "armed-before"};
    for (const std::string& n : names) testing_support::write_file(n, {}, 0644);
    int status = in_child([&] {
      platform::handle_user_breaks(ending);
      platform::OutputInProgress a, disarmed;
      {
        platform::BreakDeferral no_breaks;
        if (!a.arm(names[4]).ok() || !a.arm(names[0]).ok() || !disarmed.arm(names[2]).ok())
          _exit(98);
        disarmed.disarm();
        platform::OutputInProgress given_back;
        if (!given_back.arm(names[3]).ok()) _exit(98);
      }
      std::thread other([&] {
        platform::OutputInProgress b;
        {
          platform::BreakDeferral no_breaks;
          if (!b.arm(names[1]).ok()) _exit(98);
        }
        kill(getpid(), SIGTERM);
        for (;;) pause();
      });
      other.join();
    });
    if (ending == platform::BreakEnding::status_zero)
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    else
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_FALSE(testing_support::exists(names[0]));
    EXPECT_FALSE(testing_support::exists(names[1]));
    EXPECT_TRUE(testing_support::exists(names[2]));
    EXPECT_TRUE(testing_support::exists(names[3]));
    EXPECT_TRUE(testing_support::exists(names[4])) << "a name armed before another stays";
  }
}

// A break that comes while another thread holds breaks back waits for it:
// the output it arms in that time is removed too.
TEST(UserBreak, WaitsForAThreadThatHoldsBreaksBack) {
  testing_support::ScratchDir scratch;
  const std::string late = scratch / "late.tmp";
  testing_support::write_file(late, {}, 0644);
  int status = in_child([&] {
    platform::handle_user_breaks(platform::BreakEnding::status_zero);
    std::atomic<bool> holding{false};
    std::thread worker([&] {
      platform::OutputInProgress out;
      {
        platform::BreakDeferral no_breaks;
        holding = true;
        timespec nap{0, 200 * 1000 * 1000};  // the break comes meanwhile
        nanosleep(&nap, nullptr);
        if (!out.arm(late).ok()) _exit(98);
      }
      for (;;) pause();
    });
    while (!holding) std::this_thread::yield();
    kill(getpid(), SIGTERM);
    for (;;) pause();
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(testing_support::exists(late));
}

// The working folder is a picture folder that others may write: a program
// planted there is never run, whatever the name or PATH.
TEST(Programs, OnlyAFullPathOrANameInPathsFullFoldersIsRun) {
  testing_support::ScratchDir scratch;
  const std::string marker = scratch / "ran";
  const std::string planted = "#!/bin/sh\n: > '" + marker + "'\n";
  testing_support::make_dir(scratch / "sub");
  testing_support::write_file(scratch / "set.sh", testing_support::to_bytes(planted), 0755);
  testing_support::write_file(scratch / "sub/set.sh", testing_support::to_bytes(planted), 0755);
  testing_support::ChangeDir in(scratch.path());
  const std::string system_path = "/usr/bin:/bin";
  const struct Case {
    std::string name;
    std::optional<std::string> path;  // PATH while it runs; nullopt: unset
    bool refused;                     // else not found
  } refusals[] = {
      {"./set.sh", system_path, true},
      {"sub/set.sh", system_path, true},
      {"../" + scratch.path().substr(scratch.path().rfind('/') + 1) + "/set.sh", system_path, true},
      {"set.sh", ".:" + system_path, false},
      {"set.sh", ":" + system_path, false},
      {"set.sh", system_path + ":", false},
      {"set.sh", "sub:" + system_path, false},
      {"set.sh", "", false},
      {"set.sh", std::nullopt, false},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name + " with PATH " + c.path.value_or("unset"));
    ScopedVariable path("PATH", c.path);
    platform::ProgramEnd end;
    platform::Error e =
        platform::run_program({c.name}, with_output(platform::ProgramOutput::discarded), &end);
    EXPECT_EQ(end.refused, c.refused ? platform::Refusal::relative : platform::Refusal::none);
    if (c.refused)
      EXPECT_TRUE(e.ok()) << e.text();
    else
      EXPECT_TRUE(e.is_not_found()) << e.text();
    EXPECT_FALSE(end.succeeded());
    EXPECT_FALSE(testing_support::exists(marker));
  }
  // A full path, and a plain name in a PATH folder given as a full path.
  for (const auto& [name, path] : {std::pair<std::string, std::string>{scratch / "set.sh", ""},
                                   {"set.sh", system_path + ":" + scratch / "sub"}}) {
    SCOPED_TRACE(name + " with PATH " + path);
    ScopedVariable p("PATH", path);
    platform::ProgramEnd end;
    platform::Error e =
        platform::run_program({name}, with_output(platform::ProgramOutput::discarded), &end);
    EXPECT_TRUE(e.ok()) << e.text();
    EXPECT_TRUE(end.succeeded());
    EXPECT_TRUE(testing_support::exists(marker));
    unlink(marker.c_str());
  }
}

TEST(Programs, EnvironmentEntriesReplaceOrAddToThisProcesssOwn) {
  ScopedVariable kept("WALLROT_TEST_KEPT", "kept"), replaced("WALLROT_TEST_SET", "old"),
      added("WALLROT_TEST_ADDED", std::nullopt);
  platform::ProgramOptions o = with_output(platform::ProgramOutput::captured);
  o.environment = {"WALLROT_TEST_SET=new", "WALLROT_TEST_ADDED=a=b"};
  platform::ProgramEnd end;
  std::string printed;
  ASSERT_TRUE(platform::run_program({"env"}, o, &end, &printed).ok());
  EXPECT_TRUE(end.succeeded());
  std::vector<std::string> ours;
  for (std::size_t at = 0, nl; (nl = printed.find('\n', at)) != std::string::npos; at = nl + 1)
    if (printed.compare(at, 13, "WALLROT_TEST_") == 0) ours.push_back(printed.substr(at, nl - at));
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, std::vector<std::string>({"WALLROT_TEST_ADDED=a=b", "WALLROT_TEST_KEPT=kept",
                                            "WALLROT_TEST_SET=new"}));
}

}  // namespace
