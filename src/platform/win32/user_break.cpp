// User breaks on Windows: Ctrl-C, Ctrl-Break, a closing console window, the
// end of the session. The system calls the handler on a thread of its own
// while the program goes on, so the hand-over is a lock: the handler takes
// it and keeps it until the process has ended, and every step that changes
// what a break must remove holds it (BreakDeferral). The handler therefore
// never sees such a change half made, and nothing moves on meanwhile.
#include "platform/user_break.h"

#include <atomic>
#include <string>

#include "platform/file.h"
#include "win32/wide.h"

namespace platform {

namespace {

std::atomic<int (*)()> g_handler{nullptr};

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
  int (*h)() = g_handler.load();
  // Ends every thread at once: no buffers written out, no exit functions.
  if (!h || h() == 0) TerminateProcess(GetCurrentProcess(), 0);
  LeaveCriticalSection(&break_lock());
  return TRUE;
}

}  // namespace

void ctrlbrk(int (*handler)()) {
  static bool installed = false;
  (void)break_lock();  // made before any break can need it
  g_handler.store(handler);
  if (installed) return;
  installed = true;
  // A process started with breaks disabled (a new process group) keeps them
  // disabled: the system then sends this handler no Ctrl-C.
  (void)SetConsoleCtrlHandler(on_console_event, TRUE);
}

void end_by_break_signal() noexcept {
  // What Windows' own handling of Ctrl-C gives, so that a batch file or a
  // program that started this one sees a command ended by a break.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));  // only if that failed
}

BreakDeferral::BreakDeferral() {
  EnterCriticalSection(&break_lock());
}

BreakDeferral::~BreakDeferral() {
  LeaveCriticalSection(&break_lock());
}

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
