// The folder lock as an fcntl lock on the folder's lock file.
#include "platform/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "system.h"

namespace platform {

namespace {

Error last_error() {
  return Error::from_code(errno);
}

FileKind kind_of(mode_t m) {
  return S_ISREG(m)   ? FileKind::regular
         : S_ISDIR(m) ? FileKind::folder
         : S_ISLNK(m) ? FileKind::symlink
                      : FileKind::other;
}

// A lock file just made gets the access to it that the folder gives: read
// and write for each class that may write the folder, so that whoever may
// run here can take the lock, and nothing for the others, who could
// otherwise hold a shared lock and keep every run waiting. In a sticky
// folder only its owner's. It belongs to the folder's owner and group where
// this process may give it (the superuser), so that a run of the superuser
// leaves no file that the folder's owner cannot lock; group bits go only to
// the folder's own group.
void share_like_folder(int fd, const struct stat& folder) {
  mode_t mode = 0600;
  if (!(folder.st_mode & S_ISVTX)) mode |= (folder.st_mode & 0022) * 3;  // 020 -> 060, 002 -> 006
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  if (st.st_uid != folder.st_uid || st.st_gid != folder.st_gid) {
    if (geteuid() == 0)
      (void)fchown(fd, folder.st_uid, folder.st_gid);
    else if (st.st_gid != folder.st_gid && (mode & 060))
      (void)fchown(fd, static_cast<uid_t>(-1), folder.st_gid);
    if (fstat(fd, &st) != 0) return;
  }
  if (st.st_gid != folder.st_gid) mode &= ~static_cast<mode_t>(060);
  (void)fchmod(fd, mode);
}

Error refuse(FileKind kind, FolderLock::Failure* why) {
  why->planted = kind;
  return error_for(kind == FileKind::folder ? Failure::is_folder : Failure::not_regular);
}

}  // namespace

FolderLock::~FolderLock() = default;  // closing the file releases its lock

Error FolderLock::acquire(const std::string& dir, FolderLock* out, Failure* why) {
  Failure ignored;
  if (!why) why = &ignored;
  *why = Failure{};
  File folder;
  if (Error e = File::open_folder(dir, &folder); !e.ok()) return e;
  why->at_lock_file = true;
  const int dirfd = static_cast<int>(folder.native_handle());
  const std::string name(kLockFileName);
  constexpr int kOpen = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Looked at before it is opened: a device is not even opened.
    struct stat by_name;
    bool exists = fstatat(dirfd, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return last_error();
    if (exists && !S_ISREG(by_name.st_mode)) return refuse(kind_of(by_name.st_mode), why);
    int fd;
    if (exists) {
      fd = openat(dirfd, name.c_str(), kOpen);
      if (fd < 0 && errno == ENOENT) continue;  // removed meanwhile
    } else {
      // Never O_TRUNC, and exclusive: a file made meanwhile is opened as it is.
      fd = openat(dirfd, name.c_str(), kOpen | O_CREAT | O_EXCL, 0600);
      if (fd < 0 && errno == EEXIST) continue;
    }
    if (fd < 0) {
      if (errno == ELOOP) return refuse(FileKind::symlink, why);
      if (errno == EISDIR) return refuse(FileKind::folder, why);
      return last_error();
    }
    File f(fd, true);
    struct stat st;
    if (fstat(fd, &st) != 0) return last_error();
    if (!S_ISREG(st.st_mode)) return refuse(kind_of(st.st_mode), why);
    if (!exists) {
      struct stat folder_st;
      if (fstat(dirfd, &folder_st) == 0) share_like_folder(fd, folder_st);
    }
    if (Error e = f.lock(true); !e.ok()) return e;
    // The name may have been given to another file while this one was
    // awaited: the lock then excludes no one, and the new file is taken.
    if (fstatat(dirfd, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
        by_name.st_dev == st.st_dev && by_name.st_ino == st.st_ino) {
      out->file_ = std::move(f);
      return {};
    }
  }
  return error_for(platform::Failure::names_taken);
}

}  // namespace platform
