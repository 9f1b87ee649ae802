// The user break: an interrupt from the terminal, and the hang-up and
// termination signals that a closing terminal or a shutdown send. What a
// break does is decided here alone: a program started by run_program gets
// the break too, every output in progress is removed, and the program ends
// the way its main chose at its start.
#pragma once

#include <cstddef>
#include <string>

#include "platform/error.h"

namespace platform {

// How a program ends on a user break, once its outputs in progress are gone.
enum class BreakEnding {
  // At once with exit status 0: no buffers are written out and no exit
  // functions run.
  status_zero,
  // By the signal that brought the break, with that signal's default
  // action, so that the shell that started the program sees an interrupted
  // command (and stops a loop of them). Windows: the status of a command
  // that Ctrl-C ended.
  by_signal,
};

// Takes over user breaks for the rest of the program; called once, at the
// start of main. A break signal that the process inherited as ignored stays
// ignored, so that a program started in the background by a
// non-interactive shell is not ended by the terminal's interrupt. Calling
// it again only changes the ending.
void handle_user_breaks(BreakEnding ending);

// The file that a break removes while a conversion writes it: its temporary
// name from the moment it exists, its final name after the rename, until
// the conversion is done with it. Each thread that converts holds its own
// (a slot of a fixed table that the break handler reads without a lock); a
// break removes every armed one. Arm and disarm only while breaks are held
// back (BreakDeferral), so that no break meets a change half made.
class OutputInProgress {
 public:
  // The longest path an output in progress may have.
#if WALLROT_DOS
  static constexpr std::size_t kMaxPath = 127;  // DOS takes no longer path
#else
  static constexpr std::size_t kMaxPath = 4095;
#endif

  OutputInProgress() = default;
  ~OutputInProgress();  // disarms, and gives the slot back
  OutputInProgress(const OutputInProgress&) = delete;
  OutputInProgress& operator=(const OutputInProgress&) = delete;

  // Makes `path` the file a break removes, in place of any before. Fails,
  // arming nothing, for a path longer than kMaxPath, or when every slot is
  // held by the outputs of other threads.
  Error arm(const std::string& path);
  void disarm();
  bool armed() const {
    return armed_;
  }
  const std::string& path() const {
    return path_;
  }  // the one armed last

 private:
  int slot_ = -1;  // claimed at the first arm, kept until the end
  bool armed_ = false;
  std::string path_;
};

// Holds back user breaks in this thread while it lives; one that came
// meanwhile is handled when the outermost one ends, and a break handled on
// another thread waits for it. For the few steps that must not be cut in
// two, such as a rename and the arming of the name a break must remove.
class BreakDeferral {
 public:
  BreakDeferral();
  ~BreakDeferral();
  BreakDeferral(const BreakDeferral&) = delete;
  BreakDeferral& operator=(const BreakDeferral&) = delete;
};

#if !WALLROT_DOS
// For a thread that converts beside others: breaks are handled on the
// other threads from now on, so that the handler never runs inside this
// one's work. Windows handles breaks on a thread of its own anyway.
void hand_user_breaks_to_other_threads();
#endif

// Makes a write beyond the file-size limit fail with an error that the
// writer sees, instead of ending the process.
void ignore_file_size_signal();

}  // namespace platform
