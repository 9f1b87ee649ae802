// User breaks over POSIX signals: SIGINT, SIGTERM and SIGHUP alike.
#include "platform/user_break.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "posix/running_program.h"
#include "system.h"

namespace platform {

namespace {

constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<BreakEnding> g_ending{BreakEnding::status_zero};
static_assert(std::atomic<BreakEnding>::is_always_lock_free);

// A break being handled: deferrals that begin from now on never end.
std::atomic<int> g_breaking{0};
// The threads inside a deferral, which the handler waits for. Each thread
// blocks the break signals in its deferral, so the handler never runs on
// one of them.
std::atomic<int> g_deferring{0};

sigset_t break_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kBreakSignals) sigaddset(&set, s);
  return set;
}

[[noreturn]] void end_by_signal(int sig) noexcept {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  (void)sigaction(sig, &sa, nullptr);
  (void)raise(sig);  // pending while the handler holds it back
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  (void)pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  _exit(128 + sig);  // only if the signal could not end the program
}

extern "C" void on_break_signal(int sig) {
  g_breaking.store(1);
  if (pid_t group = posix::g_running_program_group; group > 0) (void)kill(-group, sig);
  while (g_deferring.load() > 0) {
    const timespec nap{0, 1000 * 1000};
    (void)nanosleep(&nap, nullptr);
  }
  remove_outputs_in_progress();
  if (g_ending.load() == BreakEnding::by_signal) end_by_signal(sig);
  _exit(0);
}

}  // namespace

void handle_user_breaks(BreakEnding ending) {
  static bool installed = false;
  g_ending.store(ending);
  if (installed) return;
  installed = true;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_break_signal;
  sa.sa_mask = break_set();  // one break at a time: a second waits for the end
  sa.sa_flags = SA_RESTART;
  for (int s : kBreakSignals) {
    struct sigaction old;
    if (sigaction(s, nullptr, &old) != 0) continue;
    if (old.sa_handler == SIG_IGN) continue;
    // Failing here leaves the default action, which also ends the program.
    (void)sigaction(s, &sa, nullptr);
  }
}

namespace {
// Each thread's nesting, and its mask from before the outermost deferral.
thread_local int t_depth = 0;
thread_local sigset_t t_mask_before;
}  // namespace

BreakDeferral::BreakDeferral() {
  if (t_depth++ > 0) return;
  sigset_t set = break_set();
  (void)pthread_sigmask(SIG_BLOCK, &set, &t_mask_before);
  g_deferring.fetch_add(1);
  if (g_breaking.load()) {
    // The handler, on another thread, may have looked already: nothing
    // changes any more, and the program ends meanwhile.
    g_deferring.fetch_sub(1);
    for (;;) (void)pause();
  }
}

BreakDeferral::~BreakDeferral() {
  if (--t_depth > 0) return;
  g_deferring.fetch_sub(1);
  (void)pthread_sigmask(SIG_SETMASK, &t_mask_before, nullptr);
}

void hand_user_breaks_to_other_threads() {
  sigset_t set = break_set();
  (void)pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void remove_file_in_handler(const char* path) noexcept {
  (void)unlink(path);
}

void ignore_file_size_signal() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_IGN;
  (void)sigaction(SIGXFSZ, &sa, nullptr);  // without it the limit ends the run, which is safe too
}

}  // namespace platform
