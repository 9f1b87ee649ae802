// Temporary files on POSIX systems: the parts of their names, their
// ownership, and the rename onto the replaced file.
#include "platform/temp_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include "system.h"

namespace platform {

unsigned long process_id() {
  return static_cast<unsigned long>(getpid());
}

Error still_ours(const File& f, const std::string& path, bool* ours) {
  FileStatus by_handle, by_name;
  if (Error e = f.status(&by_handle); !e.ok()) return e;
  Error e = path_status(path, &by_name);
  *ours = e.ok() && same_file(by_handle, by_name);
  // Gone, or another file has the name now: nothing of ours is left there.
  return e.is_not_found() ? Error() : e;
}

unsigned mode_for_new_file() {
  mode_t old = umask(077);
  umask(old);
  return 0666u & ~static_cast<unsigned>(old);
}

Error replace_with_temporary(const std::string& temp, const std::string& path) {
  return rename_file(temp, path, true);
}

}  // namespace platform
