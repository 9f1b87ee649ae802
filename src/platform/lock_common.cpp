// The lock file's name, the same on every system.
#include "platform/lock.h"

namespace platform {

bool is_lock_file_name(std::string_view name) {
  if (name.size() != kLockFileName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kLockFileName[i]) return false;
  }
  return true;
}

}  // namespace platform
