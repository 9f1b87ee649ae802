// The user break: an interrupt from the terminal, and the hang-up and
// termination signals that a closing terminal or a shutdown send.
#pragma once

namespace platform {

// Makes `handler` the function called on a user break. When it returns 0 the
// program ends at once with exit status 0: no buffers are written out and no
// exit functions run. A break signal that the process inherited as ignored
// stays ignored, so that a program started in the background by a
// non-interactive shell is not ended by the terminal's interrupt. Calling it
// again only replaces the handler. The handler runs in a signal context and
// may use only async-signal-safe calls, such as remove_file_in_handler.
void ctrlbrk(int (*handler)());

// For a break handler that does not return: ends the program by the signal
// that brought the break, with that signal's default action, so that the
// shell that started it sees an interrupted command (and stops a loop of
// them). Async-signal-safe.
[[noreturn]] void end_by_break_signal() noexcept;

// Holds back user breaks while it lives; one that came meanwhile is handled
// when the outermost one ends. For the few steps that must not be cut in
// two, such as a rename and the note of which file a break must remove.
class BreakDeferral {
 public:
  BreakDeferral();
  ~BreakDeferral();
  BreakDeferral(const BreakDeferral&) = delete;
  BreakDeferral& operator=(const BreakDeferral&) = delete;
};

// Deletes a file; safe to call from the break handler. The result is not
// reported: the program ends right after it.
void remove_file_in_handler(const char* path) noexcept;

// Makes a write beyond the file-size limit fail with an error that the
// writer sees, instead of ending the process.
void ignore_file_size_signal();

}  // namespace platform
