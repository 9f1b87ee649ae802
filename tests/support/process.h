// Running the real wallrot or bmz binary in a folder, with a fixed clock,
// limits, signal dispositions and standard streams, for the end-to-end,
// command-line and fault tests.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch.h"

namespace testing_support {

// The preload library that fixes the clock; the CI installs it.
inline constexpr const char* kFaketimeLibrary =
    "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// Which standard stream of the program is a pseudo-terminal.
enum class Terminal { none, input, output };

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
  // Standard input: a file beside `dir` holding these bytes; unset: this process's.
  std::optional<Bytes> input;
  // Standard output: a file beside `dir`, read back by wait(); false: this process's.
  bool capture_output = false;
  Terminal terminal = Terminal::none;  // instead of the file, or of this process's stream
};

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
  // Whether it has not ended yet; it is not reaped, wait() still tells how it ended.
  bool running() const;
  Finished wait();

 private:
  pid_t pid_ = -1;
  std::thread reader_;
  std::string stderr_text_;
  std::string input_path_, output_path_;  // empty: not a file of its own
  int pty_ = -1;                          // the terminal's other side, open until the end
};

Finished run(const RunOptions& options);
Finished run_wallrot(const RunOptions& options);  // the same as run()
std::string wallrot_binary();
// Whether a program asks for the dynamic loader (has an interpreter), which
// is what lets a preloaded library, such as the one fixing the clock, in.
bool is_dynamically_linked(const std::string& program);

// Whether the superuser can run a program as `uid` in `dir`: the folder and
// every folder above it let that user in. False when not run as superuser.
bool can_run_as(int uid, const std::string& dir);
// Whether `uid` (in its group of the same number alone) can open `path` for
// reading. Needs the superuser.
bool can_read_as(int uid, const std::string& path);

// Waits until a process waits for a lock, as /proc/locks shows it; where
// that file cannot be read, waits a second instead. False on a timeout.
bool wait_until_waiting_for_lock(pid_t pid);

// Holds the exclusive lock on a folder that a run takes.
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
