// The folder lock that serializes two runs over one folder.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"

namespace platform {

// The file in each folder whose lock the runs take: hidden, so that no
// folder search finds it, and recognisable as ours.
inline constexpr std::string_view kLockFileName = ".wallrot.lock";

// Whether a name in a folder is the lock file's, in any case: a folder
// shared with Windows answers to every case of it.
bool is_lock_file_name(std::string_view name);

// An exclusive lock on a folder, held while the object lives. Another run
// that asks for it waits until this one ends; a run that is killed releases
// it with its last open file. It is a byte-range lock on the folder's lock
// file (fcntl on POSIX, LockFileEx on Windows), which network file systems
// carry to their server, so that runs on other machines, and the other
// system's build, wait too. The lock file is made when missing and is never
// emptied or removed; it is opened only as a regular file, not through a
// link, and for writing, which a lock that excludes needs over NFS.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // What a failed acquire() was about.
  struct Failure {
    bool at_lock_file = false;  // the lock file, not the folder itself
    // What holds the lock file's name when it is no regular file (a link, a
    // folder, a device): it is left alone, and the lock fails.
    FileKind planted = FileKind::regular;
  };
  static Error acquire(const std::string& dir, FolderLock* out, Failure* why = nullptr);

 private:
  File file_;
};

}  // namespace platform
