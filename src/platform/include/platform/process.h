// The process's standard streams and clock, as the run needs them.
#pragma once

#include <string_view>

#include "platform/error.h"

namespace platform {

// Opens the null device on any of the three standard descriptors that the
// process was started without, so that no file the program opens later
// takes their place and receives the progress line.
void ensure_standard_streams_open();

// Makes a write to a pipe that nobody reads fail with an error that the
// writer sees, instead of ending the process: a standard error stream
// whose reader has gone must not stop a run.
void ignore_broken_pipe_signal();

// Writes text to the standard error or output stream, unbuffered.
Error write_standard_error(std::string_view text);
Error write_standard_output(std::string_view text);

// The local time of day, as the clock and the time zone give it.
struct LocalTime {
  int hours = 0, minutes = 0, seconds = 0;
};
Error local_time_now(LocalTime* out);

}  // namespace platform
