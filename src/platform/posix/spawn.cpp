// Programs started with posix_spawn on POSIX systems.
#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/user_break.h"
#include "posix/running_program.h"

extern char** environ;

namespace platform {

namespace posix {
volatile sig_atomic_t g_running_program_group = 0;
}  // namespace posix

namespace {

using Clock = std::chrono::steady_clock;

// What posix_spawn needs, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  bool attr_ok = false, actions_ok = false;
  int pipe_fds[2] = {-1, -1};
  ~SpawnSetup() {
    if (attr_ok) posix_spawnattr_destroy(&attr);
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    for (int fd : pipe_fds)
      if (fd >= 0) close(fd);
  }
};

Error prepare(SpawnSetup* s, ProgramOutput output) {
  if (int r = posix_spawnattr_init(&s->attr); r != 0) return Error::from_code(r);
  s->attr_ok = true;
  if (int r = posix_spawn_file_actions_init(&s->actions); r != 0) return Error::from_code(r);
  s->actions_ok = true;
  // The run ignores the file-size and broken-pipe signals for itself; the
  // program gets the usual actions back.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGXFSZ);
  sigaddset(&defaults, SIGPIPE);
  if (int r = posix_spawnattr_setsigdefault(&s->attr, &defaults); r != 0)
    return Error::from_code(r);
  // A process group of its own, so that a program that outlives its time
  // is ended together with everything it started.
  if (int r = posix_spawnattr_setpgroup(&s->attr, 0); r != 0) return Error::from_code(r);
  // Breaks are held back while the program starts: it gets the signal mask
  // of the caller, not that of the start.
  sigset_t mask;
  if (int r = pthread_sigmask(SIG_SETMASK, nullptr, &mask); r != 0) return Error::from_code(r);
  if (int r = posix_spawnattr_setsigmask(&s->attr, &mask); r != 0) return Error::from_code(r);
  if (int r = posix_spawnattr_setflags(
          &s->attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
      r != 0)
    return Error::from_code(r);
  if (output == ProgramOutput::shared) return {};
  if (output == ProgramOutput::captured || output == ProgramOutput::captured_with_errors) {
    if (pipe2(s->pipe_fds, O_CLOEXEC) != 0) return Error::from_code(errno);
    if (int r = posix_spawn_file_actions_adddup2(&s->actions, s->pipe_fds[1], 1); r != 0)
      return Error::from_code(r);
    if (output == ProgramOutput::captured_with_errors) {
      if (int r = posix_spawn_file_actions_adddup2(&s->actions, s->pipe_fds[1], 2); r != 0)
        return Error::from_code(r);
      return {};
    }
  } else if (int r = posix_spawn_file_actions_addopen(&s->actions, 1, "/dev/null", O_WRONLY, 0);
             r != 0) {
    return Error::from_code(r);
  }
  if (int r = posix_spawn_file_actions_addopen(&s->actions, 2, "/dev/null", O_WRONLY, 0); r != 0)
    return Error::from_code(r);
  return {};
}

// The files that a program name may be: a full path as it is; a plain name
// in each PATH folder that is a full path. An empty or relative PATH entry
// would mean the working folder, a picture folder that others may write.
bool candidates(const std::string& name, std::vector<std::string>* files) {
  if (name.find('/') != std::string::npos) {
    if (name.front() != '/') return false;
    files->push_back(name);
    return true;
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/bin:/usr/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t end = std::min(dirs.find(':', at), dirs.size());
    std::string dir = dirs.substr(at, end - at);
    at = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    if (dir.back() != '/') dir += '/';
    files->push_back(dir + name);
  }
  return true;
}

// This process's environment with the given entries in place of those of
// the same names.
std::vector<char*> environment_with(const std::vector<std::string>& entries) {
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view have(*e);
    const bool replaced = std::any_of(entries.begin(), entries.end(), [&](const std::string& n) {
      const std::size_t eq = n.find('=');
      return have.substr(0, have.find('=')) == std::string_view(n).substr(0, eq);
    });
    if (!replaced) env.push_back(*e);
  }
  for (const std::string& n : entries) env.push_back(const_cast<char*>(n.c_str()));
  env.push_back(nullptr);
  return env;
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

// Reads the pipe to its end, so that the program never blocks on a full
// one. False when the deadline came first.
bool drain(int fd, std::string* captured, Clock::time_point deadline) {
  constexpr std::size_t kKept = 64 * 1024;
  char buf[4096];
  for (;;) {
    const int wait_ms = milliseconds_until(deadline);
    if (wait_ms == 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;  // the deadline is checked again above
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) return true;
    if (captured && captured->size() < kKept)
      captured->append(buf, std::min(static_cast<std::size_t>(r), kKept - captured->size()));
  }
}

// Waits for the program to end: 0 when it did, -1 with errno set, 1 when
// the deadline came first. Short sleeps, growing, keep a quick program
// quick without any signal handling of this process's being changed.
int wait_until(pid_t pid, int* st, Clock::time_point deadline) {
  long nap_us = 500;
  for (;;) {
    pid_t r = waitpid(pid, st, WNOHANG);
    if (r == pid) return 0;
    if (r < 0 && errno != EINTR) return -1;
    const int left_ms = milliseconds_until(deadline);
    if (left_ms == 0) return 1;
    timespec nap{0, std::min<long>(nap_us, left_ms * 1000L) * 1000L};
    (void)nanosleep(&nap, nullptr);
    nap_us = std::min<long>(nap_us * 2, 50 * 1000);
  }
}

}  // namespace

Error run_program(const std::vector<std::string>& args, const ProgramOptions& options,
                  ProgramEnd* end, std::string* captured) {
  *end = ProgramEnd();
  if (captured) captured->clear();
  if (args.empty()) return Error::from_code(EINVAL);
  if (args[0].empty()) return Error::from_code(ENOENT);
  std::vector<std::string> files;
  if (!candidates(args[0], &files)) {
    end->refused = Refusal::relative;
    return {};
  }
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env = environment_with(options.environment);

  SpawnSetup s;
  if (Error e = prepare(&s, options.output); !e.ok()) return e;
  pid_t pid = -1;
  int failure = ENOENT;
  bool denied = false;
  {
    // A break between the start and the record of the program's group
    // would end this process and leave the program running.
    BreakDeferral starting;
    for (const std::string& f : files) {
      failure = posix_spawn(&pid, f.c_str(), &s.actions, &s.attr, argv.data(), env.data());
      if (failure == 0) break;
      // As a shell's search does: a missing file or one not permitted here
      // lets the next folder be tried; the refusal is kept for the end.
      if (failure == EACCES) denied = true;
      if (failure != ENOENT && failure != ENOTDIR && failure != EACCES) break;
    }
    if (failure == 0) posix::g_running_program_group = pid;
  }
  if (failure != 0) {
    if (denied && (failure == ENOENT || failure == ENOTDIR)) failure = EACCES;
    return Error::from_code(failure);
  }
  struct Forgotten {
    ~Forgotten() { posix::g_running_program_group = 0; }
  } forgotten;
  const Clock::time_point deadline = Clock::now() + options.time_limit;
  bool in_time = true;
  if (s.pipe_fds[1] >= 0) {
    close(s.pipe_fds[1]);
    s.pipe_fds[1] = -1;
    in_time = drain(s.pipe_fds[0], captured, deadline);
  }
  int st = 0;
  if (in_time) {
    int r = wait_until(pid, &st, deadline);
    if (r < 0) return Error::from_code(errno);
    in_time = r == 0;
  }
  if (!in_time) {
    // Not yet reaped, so the group's number is still its own.
    (void)kill(-pid, SIGKILL);
    while (waitpid(pid, &st, 0) < 0)
      if (errno != EINTR) break;
    end->stopped = true;
    return {};
  }
  end->exited = WIFEXITED(st);
  end->status = end->exited ? WEXITSTATUS(st) : WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  return {};
}

bool programs_split_their_command_line() {
  return false;
}

}  // namespace platform
