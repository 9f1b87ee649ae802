// Other programs are not started on DOS: wallrot sets no wallpaper there.
#include "platform/spawn.h"

#include "dos/system_dos.h"

namespace platform {

Error run_program(const std::vector<std::string>&, const ProgramOptions&, ProgramEnd*,
                  std::string*) {
  return Error::from_code(dos::kNotSupported);
}

bool programs_split_their_command_line() {
  return true;
}

}  // namespace platform
