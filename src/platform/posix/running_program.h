// The program that run_program is waiting for, shared with the break
// handler.
#pragma once

#include <signal.h>

namespace platform::posix {

// Its process group, 0 when none. That group is its own, out of reach of
// a terminal's interrupt, so a user break is passed on to it.
extern volatile sig_atomic_t g_running_program_group;

}  // namespace platform::posix
