// User breaks over POSIX signals: SIGINT, SIGTERM and SIGHUP alike.
#include "platform/user_break.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "posix/running_program.h"

namespace platform {

namespace {

constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int (*)()> g_handler{nullptr};
static_assert(std::atomic<int (*)()>::is_always_lock_free);

sigset_t break_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kBreakSignals) sigaddset(&set, s);
  return set;
}

volatile sig_atomic_t g_break_signal = 0;  // the signal of the break being handled

extern "C" void on_break_signal(int sig) {
  g_break_signal = sig;
  if (pid_t group = posix::g_running_program_group; group > 0) (void)kill(-group, sig);
  int (*h)() = g_handler.load(std::memory_order_relaxed);
  if (!h || h() == 0) _exit(0);
}

}  // namespace

void ctrlbrk(int (*handler)()) {
  static bool installed = false;
  g_handler.store(handler);
  if (installed) return;
  installed = true;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_break_signal;
  sa.sa_mask = break_set();  // one break at a time: a second waits for the _exit
  sa.sa_flags = SA_RESTART;
  for (int s : kBreakSignals) {
    struct sigaction old;
    if (sigaction(s, nullptr, &old) != 0) continue;
    if (old.sa_handler == SIG_IGN) continue;
    // Failing here leaves the default action, which also ends the program.
    (void)sigaction(s, &sa, nullptr);
  }
}

void end_by_break_signal() noexcept {
  int sig = g_break_signal != 0 ? g_break_signal : SIGINT;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  (void)sigaction(sig, &sa, nullptr);
  (void)raise(sig);  // pending while the handler holds it back
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  (void)sigprocmask(SIG_UNBLOCK, &set, nullptr);
  _exit(128 + sig);  // only if the signal could not end the program
}

namespace {
// The run is one thread, so one count and one saved mask serve all nesting.
int g_deferral_depth = 0;
sigset_t g_mask_before;
}  // namespace

BreakDeferral::BreakDeferral() {
  if (g_deferral_depth++ > 0) return;
  sigset_t set = break_set();
  sigprocmask(SIG_BLOCK, &set, &g_mask_before);
}

BreakDeferral::~BreakDeferral() {
  if (--g_deferral_depth > 0) return;
  sigprocmask(SIG_SETMASK, &g_mask_before, nullptr);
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
