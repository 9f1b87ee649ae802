// User breaks on Windows: Ctrl-C, Ctrl-Break, a closing console window, the
// end of the session. The system calls the handler on a thread of its own
// while the program goes on. The handler waits for every thread inside a
// step that changes what a break must remove (BreakDeferral), and such a
// step begun after the break never ends: the handler never sees a change
// half made. Each thread counts its own deferrals, so that threads that
// convert side by side never wait for each other.
#include "platform/user_break.h"

#include <atomic>

#include "platform/file.h"
#include "system.h"
#include "win32/wide.h"

namespace platform {

namespace {

std::atomic<BreakEnding> g_ending{BreakEnding::status_zero};
// A break being handled: deferrals that begin from now on never end.
std::atomic<int> g_breaking{0};
// The threads inside a deferral, which the handler waits for.
std::atomic<int> g_deferring{0};
thread_local int t_depth = 0;  // this thread's nesting

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  g_breaking.store(1);
  while (g_deferring.load() > 0) Sleep(1);
  remove_outputs_in_progress();
  // What Windows' own handling of Ctrl-C gives, so that a batch file or a
  // program that started this one sees a command ended by a break; or 0.
  const UINT status =
      g_ending.load() == BreakEnding::by_signal ? static_cast<UINT>(STATUS_CONTROL_C_EXIT) : 0u;
  // Ends every thread at once: no buffers written out, no exit functions.
  TerminateProcess(GetCurrentProcess(), status);
  ExitProcess(status);  // only if that failed
}

}  // namespace

void handle_user_breaks(BreakEnding ending) {
  static bool installed = false;
  g_ending.store(ending);
  if (installed) return;
  installed = true;
  // A process started with breaks disabled (a new process group) keeps them
  // disabled: the system then sends this handler no Ctrl-C.
  (void)SetConsoleCtrlHandler(on_console_event, TRUE);
}

BreakDeferral::BreakDeferral() {
  if (t_depth++ > 0) return;
  g_deferring.fetch_add(1);
  if (g_breaking.load()) {
    // The handler may have looked already: nothing changes any more, and
    // the process ends meanwhile.
    g_deferring.fetch_sub(1);
    for (;;) Sleep(INFINITE);
  }
}

BreakDeferral::~BreakDeferral() {
  if (--t_depth > 0) return;
  g_deferring.fetch_sub(1);
}

void hand_user_breaks_to_other_threads() {}

void remove_file_in_handler(const char* path) noexcept {
  // The program is not interrupted here, only held at its next deferral,
  // so the full removal may be used, which also clears a read-only attribute.
  try {
    (void)remove_file(path);
  } catch (...) {
  }
}

void ignore_file_size_signal() {
  // Windows has no such signal: a full disk or quota fails the write.
}

}  // namespace platform
