// Starting another program and waiting for it to end.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {

// Why a program was not started: its name is a form that is never run.
enum class Refusal {
  none,
  // A path relative to the working folder (a picture folder, which others
  // may write) or, on Windows, to the current drive.
  relative,
  // cmd.exe, or a batch file that Windows would start through it: it reads
  // its command line, the picture's path in it, as commands.
  command_interpreter,
  // A file that the system does not start by itself (Windows: not .exe or .com).
  not_a_program,
};

// How a program ended: its exit status, or the signal that ended it; or
// that it was stopped at the time limit, or never started.
struct ProgramEnd {
  bool exited = false;
  int status = 0;        // the exit status when exited, else the signal number
  bool stopped = false;  // still running at the time limit: it and its children were ended
  Refusal refused = Refusal::none;
  bool succeeded() const { return refused == Refusal::none && !stopped && exited && status == 0; }
};

// Where the program's standard output and error go.
enum class ProgramOutput {
  shared,     // this process's own streams
  discarded,  // both to the null device
  captured,   // the output into *captured (its first 64 KiB), the error discarded
  // Both into *captured, for a tool that tells why it failed on its error.
  captured_with_errors,
};

struct ProgramOptions {
  ProgramOutput output = ProgramOutput::shared;
  // How long the program, and whatever keeps its captured output open, may
  // run; then all of it is ended (the programs it started included).
  std::chrono::milliseconds time_limit{30000};
  // "NAME=value" entries that replace or add to this process's environment.
  std::vector<std::string> environment;
};

// Runs args[0] with the arguments args[1..] exactly as given: no shell sees
// them, so no word is split, expanded or taken for an operator. A plain
// name is looked for in the PATH folders that are full paths, never in the
// working folder; a full path is taken as it is; any other form is refused
// (*end says why), as is, on Windows, a program that would read its
// arguments as commands. The error tells why it could not be started (a
// missing program: not found); how it ended is in *end.
Error run_program(const std::vector<std::string>& args, const ProgramOptions& options,
                  ProgramEnd* end, std::string* captured = nullptr);

// Whether a program splits its one command line itself, by the Windows
// rules (a backslash is a plain character there), rather than getting its
// words one by one.
bool programs_split_their_command_line();

}  // namespace platform
