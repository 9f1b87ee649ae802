// Running the real wallrot or bmz binary in a folder, with a fixed clock,
// limits, signal dispositions and standard streams, for the end-to-end,
// command-line and fault tests.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch.h"

namespace testing_support {

// The preload library that fixes the clock; the CI installs it.
inline constexpr const char* kFaketimeLibrary =
    "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// Which standard streams of the program are a pseudo-terminal. With
// input_and_error the terminal's screen (what the program writes to
// standard error, and the echo of what is typed) is read as stderr_text.
enum class Terminal { none, input, output, input_and_error };

struct RunOptions {
  std::string dir;                 // the folder to run in
  std::vector<std::string> args;   // after the program name
  std::string fake_time;           // e.g. "2026-12-22 15:04:05"; empty: the real clock
  long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes; -1: none
  // Standard error: a pipe that nobody reads, so that every write to it
  // fails (with SIGPIPE); stderr_text then stays empty.
  bool stderr_unread = false;
  // A user and group id (the same number) to run the program as, with no
  // supplementary groups; only the superuser can do that. -1: this process's.
  int as_user = -1;
  bool start_with_sigint_ignored = false;  // as a background job of a non-interactive shell
  std::string program;                     // the binary; empty: wallrot
  // The Linux build's wallrot, started directly even where the suite runs
  // the Windows programs through a launcher: both builds over one folder.
  bool native = false;
  // Standard input: a file beside `dir` holding these bytes; unset: this process's.
  std::optional<Bytes> input;
  // Standard output: a file beside `dir`, read back by wait(); false: this process's.
  bool capture_output = false;
  // Standard output: this existing file instead (such as /dev/full), not read back.
  std::string output_file;
  Terminal terminal = Terminal::none;  // instead of the file, or of this process's stream
  // Changes to this process's environment: "NAME=value" sets or replaces a
  // variable, a bare "NAME" removes it.
  std::vector<std::string> env;
  // A program and its arguments that start the program, such as a tracer;
  // the program's own path and arguments follow them.
  std::vector<std::string> wrapper;
  // A process group of its own, as a shell gives a foreground job, so that
  // signal_group() reaches the program and whatever it starts.
  bool own_process_group = false;
};

// The line wallrot prints on standard error before it compresses a bitmap.
inline std::string progress(const std::string& name) {
  return name + " is being compressed...\n";
}

struct Finished {
  bool exited = false;      // false: ended by a signal
  int status = -1;          // the exit status, or the signal number
  std::string stdout_text;  // byte for byte; empty unless capture_output
  std::string stderr_text;
};

// A started program. Its standard error is a pipe that a thread drains, so
// that a file-size limit of the program does not apply to what it prints.
// The files for its standard input and output are removed when it is.
class Child {
 public:
  Child() = default;
  explicit Child(const RunOptions& options);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  void signal(int sig) const;
  void signal_group(int sig) const;  // with own_process_group, as a terminal's Ctrl-C does
  // Whether it has not ended yet; it is not reaped, wait() still tells how it ended.
  bool running() const;
  Finished wait();
  // With a terminal: types text at it, as a person at the keyboard would.
  void type(const std::string& text) const;
  // With input_and_error: waits until the screen shows `text`; false after
  // ten seconds, or once the program has ended without showing it.
  bool wait_for_screen(const std::string& text);

 private:
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex text_mutex_;  // the reader appends to stderr_text_ while others look
  std::string stderr_text_;
  bool reader_done_ = false;
  std::string input_path_, output_path_;  // empty: not a file of its own
  std::string program_copy_;              // empty: the program runs where it was built
  int pty_ = -1;                          // the terminal's other side, open until the end
};

// The command that the programs are started through, from $WALLROT_LAUNCHER
// (words separated by spaces, such as "wine" for the Windows programs);
// empty when they are started directly. Through a launcher a fixed clock
// runs on from its start ("@" before the time), since a clock that stands
// still hangs Wine's helpers, and a file-size limit fails the write instead
// of sending a signal, which Wine does not turn into an error itself.
std::vector<std::string> launcher();
// Whether the program is started through a launcher; for the cases that
// cannot be covered then, with the reason for skipping them.
bool through_launcher();

// Whether the shell finds `program` in PATH.
bool on_path(const std::string& program);

// The path with every link and dot resolved; empty when it names nothing.
std::string real_path(const std::string& path);
// The Windows system's texts, as Wine words them, for the POSIX ones of the
// same failures; the standard error of a program started through the
// launcher comes back with them in place.
std::string as_posix_texts(std::string text);
// Why a case that traces the program's system calls is skipped through Wine:
// the calls traced are Wine's, and the server of Wine, outside the traced
// processes, makes some of them (renames, locks) for the program.
inline constexpr const char* kNoTraceThroughLauncher =
    "through Wine the traced calls are Wine's, some made by its server outside the trace";

// What the program under test can be shown. Through Wine a Unix symbolic
// link looks like the file it points to, and of the permission bits only
// the read-only attribute exists. A lock that lock_file() takes is seen by
// both builds: Wine's LockFileEx meets fcntl locks.
bool program_sees_links();
bool program_sees_our_locks();
bool program_keeps_all_mode_bits();
// The order in which the program under test lists a folder's names: the
// folder's own natively; through Wine by the names in upper case, as NTFS
// keeps them.
std::vector<std::string> in_listing_order(std::vector<std::string> names);
// A time as the program carries it over: Windows keeps 100 ns ticks.
long long carried_nsec(long long nsec);

Finished run(const RunOptions& options);
Finished run_wallrot(const RunOptions& options);  // the same as run()
std::string wallrot_binary();
// Whether a program asks for the dynamic loader (has an interpreter), which
// is what lets a preloaded library, such as the one fixing the clock, in.
// A Windows program started through Wine gets it through Wine.
bool is_dynamically_linked(const std::string& program);

// The system-call tracer, or "" with why it cannot be used here (missing,
// or tracing not permitted), for a test to skip with.
std::string strace_program(std::string* why_not);
// Whether the superuser can run a program as `uid` in `dir`: the folder and
// every folder above it let that user in. False when not run as superuser.
bool can_run_as(int uid, const std::string& dir);
// Whether `uid` (in its group of the same number alone) can open `path` for
// reading. Needs the superuser.
bool can_read_as(int uid, const std::string& path);

// A lock of the open file (fcntl's) on the whole of fd's file, the kind the
// programs take: exclusive (fd open for writing) or shared. With wait false
// a lock held elsewhere makes it fail at once. Whether it was taken.
bool lock_file(int fd, bool exclusive, bool wait);

// Waits until someone waits for a lock on the file `path`, as /proc/locks
// shows it; where that file cannot be read, waits a second instead. False
// on a timeout. Wine waits for a lock held by a Linux process by trying
// again and again, which shows as no waiter.
bool wait_until_lock_awaited(const std::string& path);

// Holds the exclusive lock on a folder that a run takes, on its lock file.
class FolderLock {
 public:
  explicit FolderLock(const std::string& dir);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace testing_support
