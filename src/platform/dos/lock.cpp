// DOS runs one program at a time: two runs over one folder cannot meet, and
// no lock file is made.
#include "platform/lock.h"

namespace platform {

FolderLock::~FolderLock() = default;

Error FolderLock::acquire(const std::string&, FolderLock*, Failure*) {
  return {};
}

}  // namespace platform
