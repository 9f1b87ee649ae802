// User breaks on Windows: Ctrl-C, Ctrl-Break, a closing console window, the
// end of the session. The system calls the handler on a thread of its own
// while the program goes on, so the hand-over is a lock: the handler takes
// it and keeps it until the process has ended, and every step that changes
// what a break must remove holds it (BreakDeferral). The handler therefore
// never sees such a change half made, and nothing moves on meanwhile.
#include "platform/user_break.h"

#include <atomic>

#include "platform/file.h"
#include "system.h"
#include "win32/wide.h"

namespace platform {

namespace {

std::atomic<BreakEnding> g_ending{BreakEnding::status_zero};

CRITICAL_SECTION& break_lock() {
  // A critical section may be entered again by its owner, so deferrals nest.
  static CRITICAL_SECTION* cs = [] {
    static CRITICAL_SECTION s;
    InitializeCriticalSection(&s);
    return &s;
  }();
  return *cs;
}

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
  EnterCriticalSection(&break_lock());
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
  (void)break_lock();  // made before any break can need it
  g_ending.store(ending);
  if (installed) return;
  installed = true;
  // A process started with breaks disabled (a new process group) keeps them
  // disabled: the system then sends this handler no Ctrl-C.
  (void)SetConsoleCtrlHandler(on_console_event, TRUE);
}

BreakDeferral::BreakDeferral() {
  EnterCriticalSection(&break_lock());
}

BreakDeferral::~BreakDeferral() {
  LeaveCriticalSection(&break_lock());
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
