// Starting, signalling and waiting for the real wallrot and bmz binaries.
#include "support/process.h"

#include <elf.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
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

extern char** environ;

namespace testing_support {

std::string wallrot_binary() {
  if (const char* p = std::getenv("WALLROT_BINARY"); p && *p) return p;
  return WALLROT_BINARY;
}

std::vector<std::string> launcher() {
  std::vector<std::string> words;
  const char* l = std::getenv("WALLROT_LAUNCHER");
  std::istringstream in(l ? l : "");
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool through_launcher() {
  return !launcher().empty();
}

bool program_sees_links() {
  return !through_launcher();
}
bool program_sees_our_locks() {
  return !through_launcher();
}
bool program_keeps_all_mode_bits() {
  return !through_launcher();
}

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
  return through_launcher() ? nsec / 100 * 100 : nsec;
}

bool is_dynamically_linked(const std::string& program) {
  auto b = read_file(program);
  if (b && b->size() >= 2 && (*b)[0] == 'M' && (*b)[1] == 'Z') return through_launcher();
  if (!b || b->size() < sizeof(Elf64_Ehdr)) return false;
  Elf64_Ehdr eh;
  std::memcpy(&eh, b->data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
    return false;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    std::size_t at = eh.e_phoff + static_cast<std::size_t>(i) * eh.e_phentsize;
    if (at + sizeof(Elf64_Phdr) > b->size()) return false;
    Elf64_Phdr ph;
    std::memcpy(&ph, b->data() + at, sizeof ph);
    if (ph.p_type == PT_INTERP) return true;
  }
  return false;
}

Child::Child(const RunOptions& o) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    if (s.rfind("LD_PRELOAD=", 0) == 0 || s.rfind("FAKETIME", 0) == 0) continue;
    env.push_back(s);
  }
  const std::vector<std::string> via = launcher();
  if (!o.fake_time.empty()) {
    // Preloaded into the program itself, so that signals sent to it reach it.
    const char* prior = std::getenv("LD_PRELOAD");
    env.push_back(std::string("LD_PRELOAD=") + kFaketimeLibrary +
                  (prior && *prior ? std::string(":") + prior : std::string()));
    const bool runs_on = !via.empty() && o.fake_time[0] != '@' && o.fake_time[0] != '+';
    env.push_back("FAKETIME=" + (runs_on ? "@" + o.fake_time : o.fake_time));
    env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
    // The native programs read times with statx, which the library leaves
    // alone; Wine reads them with stat, which it would shift.
    if (!via.empty()) env.push_back("NO_FAKE_STAT=1");
  }
  std::string bin = o.program.empty() ? wallrot_binary() : o.program;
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
    if (openpty(&pty_, &tty, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    fcntl(pty_, F_SETFD, FD_CLOEXEC);
    fcntl(tty, F_SETFD, FD_CLOEXEC);
  }
  const char* in = input_path_.empty() ? nullptr : input_path_.c_str();
  const char* out = output_path_.empty() ? nullptr : output_path_.c_str();

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only async-signal-safe calls from here to exec.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, o.start_with_sigint_ignored ? SIG_IGN : SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::signal(SIGXFSZ, via.empty() ? SIG_DFL : SIG_IGN);
    if (o.file_size_limit >= 0) {
      struct rlimit rl;
      rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(o.file_size_limit);
      if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
    }
    int fd0 = o.terminal == Terminal::input ? tty : in ? open(in, O_RDONLY | O_CLOEXEC) : 0;
    int fd1 = o.terminal == Terminal::output ? tty
              : out ? open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                    : 1;
    if (fd0 < 0 || fd1 < 0) _exit(126);
    if (fd0 != 0 && dup2(fd0, 0) < 0) _exit(126);
    if (fd1 != 1 && dup2(fd1, 1) < 0) _exit(126);
    if (dup2(pipe_fds[1], 2) < 0) _exit(126);
    if (chdir(o.dir.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  if (tty >= 0) close(tty);
  reader_ = std::thread([this, fd = pipe_fds[0]] {
    char buf[4096];
    for (;;) {
      ssize_t r = read(fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      stderr_text_.append(buf, static_cast<std::size_t>(r));
    }
    close(fd);
  });
}

Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
  for (const std::string* p : {&input_path_, &output_path_})
    if (!p->empty()) unlink(p->c_str());
  if (pty_ >= 0) close(pty_);
}

void Child::signal(int sig) const {
  kill(pid_, sig);
}

bool Child::running() const {
  siginfo_t info;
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
  pid_ = -1;
  if (WIFEXITED(st)) {
    f.exited = true;
    f.status = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    f.status = WTERMSIG(st);
  }
  if (reader_.joinable()) reader_.join();
  f.stderr_text = stderr_text_;
  if (!output_path_.empty())
    if (auto b = read_file(output_path_)) f.stdout_text.assign(b->begin(), b->end());
  return f;
}

Finished run(const RunOptions& options) {
  Child c(options);
  return c.wait();
}

Finished run_wallrot(const RunOptions& options) {
  return run(options);
}

bool wait_until_waiting_for_lock(pid_t pid) {
  // A waiter's line reads "1: -> FLOCK  ADVISORY  WRITE <pid> ...".
  std::string id = " ";
  id.append(std::to_string(pid)).append(" ");
  for (int tries = 0; tries < 60000; ++tries) {
    std::ifstream in("/proc/locks");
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
  fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + dir);
}

FolderLock::~FolderLock() {
  close(fd_);
}

}  // namespace testing_support
