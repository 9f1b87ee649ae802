// The folder lock that serializes two runs over one folder.
#pragma once

#include <string>

#include "platform/error.h"
#include "platform/file.h"

namespace platform {

// An exclusive advisory lock on a folder, held while the object lives.
// Another run that asks for it waits until this one ends; a run that is
// killed releases it with its last open file. POSIX: a lock on the folder's
// own descriptor. Windows: a mutex named after the folder's identity, so
// that nothing is added to the folder.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  static Error acquire(const std::string& dir, DirectoryLock* out);

 private:
  File dir_;
};

}  // namespace platform
