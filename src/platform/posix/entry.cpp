// The entry on POSIX systems: the command line is already bytes.
#include "platform/entry.h"

int main(int argc, char** argv) {
  return program_main(argc, argv);
}
