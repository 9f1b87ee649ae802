// Programs started with posix_spawn on POSIX systems.
#include "platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace platform {

namespace {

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
  // The run ignores the file-size signal for itself; the program gets the
  // usual action back.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGXFSZ);
  if (int r = posix_spawnattr_setsigdefault(&s->attr, &defaults); r != 0)
    return Error::from_code(r);
  if (int r = posix_spawnattr_setflags(&s->attr, POSIX_SPAWN_SETSIGDEF); r != 0)
    return Error::from_code(r);
  if (output == ProgramOutput::shared) return {};
  if (output == ProgramOutput::captured) {
    if (pipe2(s->pipe_fds, O_CLOEXEC) != 0) return Error::from_code(errno);
    if (int r = posix_spawn_file_actions_adddup2(&s->actions, s->pipe_fds[1], 1); r != 0)
      return Error::from_code(r);
  } else if (int r = posix_spawn_file_actions_addopen(&s->actions, 1, "/dev/null", O_WRONLY, 0);
             r != 0) {
    return Error::from_code(r);
  }
  if (int r = posix_spawn_file_actions_addopen(&s->actions, 2, "/dev/null", O_WRONLY, 0); r != 0)
    return Error::from_code(r);
  return {};
}

// Reads the pipe to its end, so that the program never blocks on a full one.
void drain(int fd, std::string* captured) {
  constexpr std::size_t kKept = 64 * 1024;
  char buf[4096];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    if (captured && captured->size() < kKept)
      captured->append(buf, std::min(static_cast<std::size_t>(r), kKept - captured->size()));
  }
}

}  // namespace

Error run_program(const std::vector<std::string>& args, ProgramOutput output, ProgramEnd* end,
                  std::string* captured) {
  if (args.empty()) return Error::from_code(EINVAL);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (captured) captured->clear();

  SpawnSetup s;
  if (Error e = prepare(&s, output); !e.ok()) return e;
  pid_t pid;
  if (int r = posix_spawnp(&pid, argv[0], &s.actions, &s.attr, argv.data(), environ); r != 0)
    return Error::from_code(r);
  if (s.pipe_fds[1] >= 0) {
    close(s.pipe_fds[1]);
    s.pipe_fds[1] = -1;
    drain(s.pipe_fds[0], captured);
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return Error::from_code(errno);
  }
  end->exited = WIFEXITED(st);
  end->status = end->exited ? WEXITSTATUS(st) : WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  return {};
}

}  // namespace platform
