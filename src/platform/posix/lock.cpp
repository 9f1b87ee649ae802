// The folder lock as an advisory lock on the folder's own descriptor.
#include "platform/lock.h"

namespace platform {

DirectoryLock::~DirectoryLock() = default;  // closing the folder releases its lock

Error DirectoryLock::acquire(const std::string& dir, DirectoryLock* out) {
  File d;
  if (Error e = File::open_directory(dir, &d); !e.ok()) return e;
  if (Error e = d.lock(true); !e.ok()) return e;
  out->dir_ = std::move(d);
  return {};
}

}  // namespace platform
