// Temporary files on DOS. One program runs at a time, so a temporary file
// that a run finds was left by one that was cut short.
#include "platform/temp_file.h"

#include "dos/system_dos.h"
#include "system.h"

namespace platform {

unsigned long process_id() {
  return dos::dos_psp;
}

Error still_ours(const File&, const std::string&, bool* ours) {
  *ours = true;
  return {};
}

unsigned mode_for_new_file() {
  return 0666;
}

// Delete, then rename: the caller's file is complete and committed first.
Error replace_with_temporary(const std::string& temp, const std::string& path) {
  return rename_file(temp, path, true);
}

}  // namespace platform
