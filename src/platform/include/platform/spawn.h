// Starting another program and waiting for it to end.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {

// How a program ended: its exit status, or the signal that ended it.
struct ProgramEnd {
  bool exited = false;
  int status = 0;  // the exit status when exited, else the signal number
  bool succeeded() const { return exited && status == 0; }
};

// Where the program's standard output and error go.
enum class ProgramOutput {
  shared,     // this process's own streams
  discarded,  // both to the null device
  captured,   // the output into *captured (its first 64 KiB), the error discarded
};

// Runs args[0] with the arguments args[1..] exactly as given: no shell sees
// them, so no word is split, expanded or taken for an operator. A name
// without a separator is looked for in the PATH folders. The error tells why
// it could not be started (a missing program: not found); how it ended is
// in *end.
Error run_program(const std::vector<std::string>& args, ProgramOutput output, ProgramEnd* end,
                  std::string* captured = nullptr);

}  // namespace platform
