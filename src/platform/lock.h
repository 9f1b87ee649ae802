// The folder lock that serializes two runs over one folder.
#pragma once

#include <string>

#include "platform/error.h"
#include "platform/file.h"

namespace platform {

// An exclusive advisory lock on a folder, held while the object lives.
// Another run that asks for it waits until this one ends; a run that is
// killed releases it with its last open file.
class DirectoryLock {
 public:
  static Error acquire(const std::string& dir, DirectoryLock* out);

 private:
  File dir_;
};

}  // namespace platform
