// Starting, signalling and waiting for the real wallrot and bmz binaries.
#include "support/process.h"

#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/scratch.h"

// Runs a program as a child process and gathers its exit status, its stderr and, if asked, its
// stdout. Child's constructor prepares environment, arguments and files, then forks; a reader
// thread collects stderr or the terminal's screen into text guarded by a mutex. Waiting reaps the
// child first and joins the reader after it, so the text is complete when it is returned. A
// launcher named in the environment goes in front of the program and changes several answers given
// here. The other functions probe what the system permits and take the file locks that tests use.
extern char** environ;

namespace testing_support {

std::string wallrot_binary() {
  // An empty variable counts as unset, and the path built in is used.
  if (const char* p = std::getenv("WALLROT_BINARY"); p && *p) return p;
  return WALLROT_BINARY;
}

std::vector<std::string> launcher() {
  std::vector<std::string> words;
  const char* l = std::getenv("WALLROT_LAUNCHER");
  // Words split at white space only, with no quoting, so a launcher's path cannot hold a space.
  // Unset gives an empty list, which means no launcher.
  std::istringstream in(l ? l : "");
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool through_launcher() {
  return !launcher().empty();
}

bool on_path(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string real_path(const std::string& path) {
  // Given a null buffer, realpath allocates the result, so it is freed here. A path that cannot be
  // resolved gives an empty string.
  char* r = realpath(path.c_str(), nullptr);
  std::string s = r ? r : "";
  std::free(r);
  return s;
}

std::string as_posix_texts(std::string text) {
  static const std::pair<const char*, const char*> kTexts[] = {
      {"File not found", "No such file or directory"},
      {"Path not found", "No such file or directory"},
      {"Directory name invalid", "Not a directory"},
      {"Invalid name", "No such file or directory"},
  };
  // Each search starts again from the front. It ends because no replacement contains a text that
  // is searched for.
  for (const auto& [windows, posix] : kTexts)
    for (std::size_t at; (at = text.find(windows)) != std::string::npos;)
      text.replace(at, std::strlen(windows), posix);
  return text;
}

bool program_sees_links() {
  return !through_launcher();
}
bool program_sees_our_locks() {
  return true;
}
bool program_keeps_all_mode_bits() {
  return !through_launcher();
}

// Through a launcher, names sort with ASCII letters raised to upper case, so "ab" comes before
// "a_b": 'B' is below '_', though 'b' is above it. Names that differ only in case keep the order
// they came in.
std::vector<std::string> in_listing_order(std::vector<std::string> names) {
  if (!through_launcher()) return names;
  auto upper = [](std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  };
  std::stable_sort(names.begin(), names.end(),
                   [&](const std::string& a, const std::string& b) { return upper(a) < upper(b); });
  return names;
}

long long carried_nsec(long long nsec) {
  // Cuts to steps of 100 ns: 123456789 becomes 123456700.
  return through_launcher() ? nsec / 100 * 100 : nsec;
}

bool is_dynamically_linked(const std::string& program) {
  auto b = read_file(program);
  // A Windows program has no ELF header to look into, so the answer is whether a launcher runs it.
  if (b && b->size() >= 2 && (*b)[0] == 'M' && (*b)[1] == 'Z') return through_launcher();
  if (!b || b->size() < sizeof(Elf64_Ehdr)) return false;
  Elf64_Ehdr eh;
  std::memcpy(&eh, b->data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
    return false;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    // The entry size comes from the file, and each entry is checked against the file's end before
    // it is copied out. A PT_INTERP entry names the dynamic loader, which a static program does
    // without.
    std::size_t at = eh.e_phoff + static_cast<std::size_t>(i) * eh.e_phentsize;
    if (at + sizeof(Elf64_Phdr) > b->size()) return false;
    Elf64_Phdr ph;
    std::memcpy(&ph, b->data() + at, sizeof ph);
    if (ph.p_type == PT_INTERP) return true;
  }
  return false;
}

namespace {

// Whether a child that drops to `uid` passes `check`.
template <typename Check>
bool true_as(int uid, Check check) {
  // Only the superuser can change to another user, so for anyone else the answer is false without
  // a fork.
  if (geteuid() != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const auto id = static_cast<uid_t>(uid);
    // Groups and group id go first: once setuid has given up the superuser's rights, the other two
    // calls would be refused.
    if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(1);
    _exit(check() ? 0 : 1);
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace

Child::Child(const RunOptions& o) {
  std::vector<std::string> env;
  auto name_of = [](const std::string& s) { return s.substr(0, s.find('=')); };
  // Names are compared without their values, so an entry "NAME" with no '=' removes the variable
  // from the child, and "NAME=value" replaces it.
  auto changed = [&](const std::string& s) {
    for (const std::string& c : o.env)
      if (name_of(c) == name_of(s)) return true;
    return false;
  };
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    // The test runner's own preloads and fake time are dropped here; an earlier LD_PRELOAD comes
    // back below only when a fake time is asked for.
    if (s.rfind("LD_PRELOAD=", 0) == 0 || s.rfind("FAKETIME", 0) == 0 || changed(s)) continue;
    env.push_back(s);
  }
  for (const std::string& c : o.env)
    if (c.find('=') != std::string::npos) env.push_back(c);
  const std::vector<std::string> via = o.native ? std::vector<std::string>() : launcher();
  if (!o.fake_time.empty()) {
    // Preloaded into the program itself, so that signals sent to it reach it.
    const char* prior = std::getenv("LD_PRELOAD");
    env.push_back(std::string("LD_PRELOAD=") + kFaketimeLibrary +
                  (prior && *prior ? std::string(":") + prior : std::string()));
    // For the library a leading '@' means a clock that starts at that time and runs on, while a
    // bare time stands still. A launcher gets the running form; times that begin with '@' or '+'
    // run already.
    const bool runs_on = !via.empty() && o.fake_time[0] != '@' && o.fake_time[0] != '+';
    env.push_back("FAKETIME=" + (runs_on ? "@" + o.fake_time : o.fake_time));
    env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
    // The native programs read times with statx, which the library leaves
    // alone; Wine reads them with stat, which it would shift.
    if (!via.empty()) env.push_back("NO_FAKE_STAT=1");
  }
  std::vector<std::string> extras;
  if (!via.empty() && !std::any_of(o.env.begin(), o.env.end(), [](const std::string& s) {
        return s.rfind("LC_ALL=", 0) == 0;
      })) {
    // Wine maps names to the Unix file system through the locale's character
    // set: without a UTF-8 one, no name outside ASCII can be made. The
    // Windows program sees the same names whatever it is.
    extras.push_back("LC_ALL=C.UTF-8");
  }
  if (!o.wrapper.empty()) {
    // The leak checker of a sanitized build cannot work under a tracer.
    const char* asan = std::getenv("ASAN_OPTIONS");
    extras.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                     "detect_leaks=0");
  }
  for (const std::string& extra : extras) {
    std::string name = extra.substr(0, extra.find('=') + 1);
    // The name keeps its '=', so a longer name with the same beginning is not erased. Without the
    // erasure the child could find the old value first.
    std::erase_if(env, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
    env.push_back(extra);
  }
  // An explicit program wins; a native run then takes the path built in, whatever the environment
  // names.
  std::string bin = !o.program.empty() ? o.program : o.native ? WALLROT_BINARY : wallrot_binary();
  if (o.as_user >= 0 && via.empty() &&
      !true_as(o.as_user, [&] { return access(bin.c_str(), X_OK) == 0; })) {
    // Built where that user cannot reach it (under the superuser's home):
    // a copy beside the folder, which the user can enter.
    auto program = read_file(bin);
    if (!program) throw std::runtime_error("cannot read " + bin);
    program_copy_ = o.dir + ".program";
    write_file(program_copy_, *program, 0755);
    bin = program_copy_;
  }
  std::vector<std::string> words = via;
  words.push_back(bin);
  if (!via.empty() && words[0].find('/') == std::string::npos) {
    // execve does not search the PATH.
    for (const char* d : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
      if (access((d + words[0]).c_str(), X_OK) == 0) {
        words[0] = d + words[0];
        break;
      }
  }
  words.insert(words.begin(), o.wrapper.begin(), o.wrapper.end());
  // These are pointers into words, env and the caller's options, so none of those strings may
  // change before exec. The arrays are built before the fork because the child must not allocate
  // memory.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  for (const std::string& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  // Beside the folder, so that the program does not see them in it.
  if (o.input) {
    input_path_ = o.dir + ".io.in";
    write_file(input_path_, *o.input);
  }
  if (o.capture_output) output_path_ = o.dir + ".io.out";
  int tty = -1;
  if (o.terminal != Terminal::none) {
    // Close-on-exec keeps the spare terminal descriptors out of the program. The copies that dup2
    // makes on 0, 1 and 2 do not carry the flag and stay open.
    if (openpty(&pty_, &tty, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    fcntl(pty_, F_SETFD, FD_CLOEXEC);
    fcntl(tty, F_SETFD, FD_CLOEXEC);
  }
  const char* in = input_path_.empty() ? nullptr : input_path_.c_str();
  const char* out = output_path_.empty() ? nullptr : output_path_.c_str();

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (o.stderr_unread) {
    close(pipe_fds[0]);  // before the program can write: no write ever finds a reader
    pipe_fds[0] = -1;
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only async-signal-safe calls from here to exec.
    if (o.own_process_group) setpgid(0, 0);
    // A signal mask and ignored signals outlive exec, so the child sets both itself and does not
    // depend on how the test runner was started.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, o.start_with_sigint_ignored ? SIG_IGN : SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::signal(SIGXFSZ, via.empty() ? SIG_DFL : SIG_IGN);
    ::signal(SIGPIPE, SIG_DFL);
    if (o.file_size_limit >= 0) {
      // The limit holds for each file the program writes, a captured stdout included. Going past
      // it raises SIGXFSZ, or fails the write with EFBIG where that signal is ignored.
      struct rlimit rl;
      rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(o.file_size_limit);
      if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
    }
    const bool tty_in = o.terminal == Terminal::input || o.terminal == Terminal::input_and_error;
    // Without a terminal or an input file the program reads the test runner's own stdin.
    int fd0 = tty_in ? tty : in ? open(in, O_RDONLY | O_CLOEXEC) : 0;
    int fd1 = o.terminal == Terminal::output ? tty
              : !o.output_file.empty()       ? open(o.output_file.c_str(), O_WRONLY | O_CLOEXEC)
              : out ? open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                    : 1;
    // Status 126 means that the set-up failed before exec, 127 that exec itself did. The caller
    // sees both as ordinary exit statuses.
    if (fd0 < 0 || fd1 < 0) _exit(126);
    if (fd0 != 0 && dup2(fd0, 0) < 0) _exit(126);
    if (fd1 != 1 && dup2(fd1, 1) < 0) _exit(126);
    if (dup2(o.terminal == Terminal::input_and_error ? tty : pipe_fds[1], 2) < 0) _exit(126);
    // The redirections were opened with the caller's rights; the folder is entered after the
    // change of user, so that user must be able to reach it.
    if (o.as_user >= 0) {
      const auto id = static_cast<uid_t>(o.as_user);
      if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(126);
    }
    if (chdir(o.dir.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (o.own_process_group) setpgid(pid_, pid_);  // before any signal_group, whoever runs first
  // While the parent held a write end, the reader would never see the end of the pipe.
  close(pipe_fds[1]);
  if (tty >= 0) close(tty);
  if (pipe_fds[0] < 0) return;
  int screen = pipe_fds[0];
  if (o.terminal == Terminal::input_and_error) {
    close(pipe_fds[0]);
    // The reader gets a descriptor of its own to close, so pty_ stays open for typing until the
    // destructor closes it.
    screen = fcntl(pty_, F_DUPFD_CLOEXEC, 0);
  }
  // A terminal's side reads EIO once the program has closed its own.
  reader_ = std::thread([this, fd = screen] {
    // Reading all along keeps the program from blocking on a full pipe. The lock is taken for the
    // append only, not during the read, so others can look at the text meanwhile.
    char buf[4096];
    for (;;) {
      ssize_t r = read(fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      std::lock_guard<std::mutex> hold(text_mutex_);
      stderr_text_.append(buf, static_cast<std::size_t>(r));
    }
    close(fd);
    std::lock_guard<std::mutex> hold(text_mutex_);
    // Set after the last append, so whoever sees it under the lock also sees the whole text.
    reader_done_ = true;
  });
}

Child::~Child() {
  // After wait() pid_ is -1, and kill with -1 would signal every process it may reach. A child
  // still there is ended before the join, since the reader stops only when stderr is closed.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
  for (const std::string* p : {&input_path_, &output_path_, &program_copy_})
    if (!p->empty()) unlink(p->c_str());
  if (pty_ >= 0) close(pty_);
}

void Child::signal(int sig) const {
  // Call this before wait(), while pid_ still names the child.
  kill(pid_, sig);
}

void Child::signal_group(int sig) const {
  // A negative id addresses a process group, which exists under this number only if the child was
  // started with own_process_group.
  kill(-pid_, sig);
}

void Child::type(const std::string& text) const {
  // Without a terminal this does nothing; a partial write counts as a failure.
  if (pty_ >= 0 && write(pty_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot type at the terminal");
}

bool Child::wait_for_screen(const std::string& text) {
  // Waits ten seconds or a little more. The whole text since the start is searched, so an earlier
  // match counts too, and it is searched before the end is checked, so the program's last words
  // are not missed.
  for (int tries = 0; tries < 10000; ++tries) {
    {
      std::lock_guard<std::mutex> hold(text_mutex_);
      if (stderr_text_.find(text) != std::string::npos) return true;
      if (reader_done_) return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool Child::running() const {
  siginfo_t info;
  // With WNOHANG, waitid also returns 0 when nothing has ended, and si_pid left at 0 tells the two
  // apart. WNOWAIT leaves the child to be reaped by wait().
  info.si_pid = 0;
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

Finished Child::wait() {
  Finished f;
  int st = 0;
  while (waitpid(pid_, &st, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  // The id is free for reuse once reaped, so the destructor must not signal it.
  pid_ = -1;
  if (WIFEXITED(st)) {
    f.exited = true;
    f.status = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    f.status = WTERMSIG(st);
  }
  // This returns when every holder of the stderr pipe has closed it, so a process that the program
  // left behind can delay it.
  if (reader_.joinable()) reader_.join();
  std::lock_guard<std::mutex> hold(text_mutex_);
  f.stderr_text = through_launcher() ? as_posix_texts(stderr_text_) : stderr_text_;
  if (!output_path_.empty())
    if (auto b = read_file(output_path_)) f.stdout_text.assign(b->begin(), b->end());
  return f;
}

Finished run(const RunOptions& options) {
  // The helper files live as long as this object; wait() has read the output before the destructor
  // removes them.
  Child c(options);
  return c.wait();
}

Finished run_wallrot(const RunOptions& options) {
  return run(options);
}

std::string strace_program(std::string* why_not) {
  if (through_launcher()) {
    *why_not = kNoTraceThroughLauncher;
    return "";
  }
  const std::string path = "/usr/bin/strace";
  if (access(path.c_str(), X_OK) != 0) {
    *why_not = path + " is missing: install the strace package";
    return "";
  }
  // A container may forbid ptrace; then even tracing /bin/true fails.
  RunOptions o;
  o.dir = "/";
  o.program = "/bin/true";
  // The trace goes to /dev/null so that stderr holds only the reason for a failure.
  o.wrapper = {path, "-f", "-qq", "-o", "/dev/null"};
  Finished f = run(o);
  if (!f.exited || f.status != 0) {
    *why_not = "strace cannot trace here (ptrace not permitted?): " + f.stderr_text;
    return "";
  }
  return path;
}

bool can_run_as(int uid, const std::string& dir) {
  // Wine refuses to run in a prefix that the user does not own.
  if (through_launcher()) return false;
  // The check runs in a forked child, so the caller's own folder and user stay as they are.
  return true_as(uid, [&] { return chdir(dir.c_str()) == 0; });
}

bool can_read_as(int uid, const std::string& path) {
  return true_as(uid, [&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC) >= 0; });
}

bool lock_file(int fd, bool exclusive, bool wait) {
  // The zeroed fields matter: a length of 0 locks to the end of the file however it grows, and
  // these lock commands require a process id of 0. Such a lock belongs to the open file, not the
  // process, so two separate opens in one process can conflict.
  struct flock range = {};
  range.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
  range.l_whence = SEEK_SET;
  while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) != 0)
    if (errno != EINTR) return false;
  return true;
}

bool wait_until_lock_awaited(const std::string& path) {
  // A waiter's line reads "1: -> OFDLCK ADVISORY WRITE -1 08:01:<inode> 0 EOF".
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  // The colon and the space bound the number, so inode 123 does not match 5123 or 1234.
  const std::string id = ":" + std::to_string(st.st_ino) + " ";
  for (int tries = 0; tries < 60000; ++tries) {
    std::ifstream in("/proc/locks");
    // Where the list of locks cannot be read, a second's pause stands in for the check and the
    // waiter is taken to be there.
    if (!in) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      return true;
    }
    for (std::string line; std::getline(in, line);)
      if (line.find("->") != std::string::npos && line.find(id) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

FolderLock::FolderLock(const std::string& dir) {
  // Creates the lock file if need be and blocks until the lock is free. The file stays in the
  // folder afterwards.
  fd_ = open((dir + "/.wallrot.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0 || !lock_file(fd_, true, true)) throw std::runtime_error("cannot lock " + dir);
}

FolderLock::~FolderLock() {
  // Closing the last descriptor of this open file releases the lock; O_CLOEXEC keeps started
  // programs from holding a copy.
  close(fd_);
}

}  // namespace testing_support
