// wallrot: keeps the desktop pictures of the current folder compressed and
// restores a different one on every run. Takes no arguments.
#include "platform/process.h"
#include "rotation/run.h"

int main(int argc, char**) {
  if (argc > 1) {
    // The run works on the current folder only; refuse rather than guess.
    (void)platform::write_standard_error(
        "usage: wallrot (no arguments; works on the current folder)\n");
    return 2;
  }
  return rotation::run();
}
