// A folder's listing over readdir, with each entry's kind.
#include "platform/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

FileKind kind_of(DIR* d, const struct dirent* ent) {
#ifdef _DIRENT_HAVE_D_TYPE
  switch (ent->d_type) {
    case DT_REG:
      return FileKind::regular;
    case DT_DIR:
      return FileKind::directory;
    case DT_LNK:
      return FileKind::symlink;
    case DT_UNKNOWN:
      break;
    default:
      return FileKind::other;
  }
#endif
  // Some file systems do not fill in the kind; ask without following links.
  struct stat st;
  if (fstatat(dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FileKind::other;
  if (S_ISREG(st.st_mode)) return FileKind::regular;
  if (S_ISDIR(st.st_mode)) return FileKind::directory;
  if (S_ISLNK(st.st_mode)) return FileKind::symlink;
  return FileKind::other;
}

// Lists the folder open on `fd`, and closes it.
Error list_descriptor(int fd, std::vector<FolderEntry>* out) {
  DIR* d = fdopendir(fd);
  if (!d) {
    Error e = Error::from_code(errno);
    close(fd);
    return e;
  }
  for (;;) {
    errno = 0;
    struct dirent* ent = readdir(d);
    if (!ent) break;
    std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    out->push_back({std::move(name), kind_of(d, ent)});
  }
  Error e = Error::from_code(errno);
  closedir(d);
  if (!e.ok()) out->clear();
  return e;
}

}  // namespace

Error list_folder(const std::string& path, std::vector<FolderEntry>* out) {
  out->clear();
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Error::from_code(errno);
  return list_descriptor(fd, out);
}

struct FolderWalk::Held {
  int fd = -1;
};

FolderWalk::FolderWalk() = default;

FolderWalk::~FolderWalk() {
  (void)finish();
}

Error FolderWalk::enter(const std::string& name) {
  if (held_.empty()) {
    // Where the walk began only needs to be entered again: no right to
    // read it is needed for that.
#ifdef O_PATH
    int start = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    int start = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
    if (start < 0) return Error::from_code(errno);
    held_.push_back({start});
  }
  // Relative to the folder held, not to a path: O_NOFOLLOW refuses a link
  // at the name itself, and no part before it is looked up again.
  int fd = openat(held_.back().fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Error::from_code(errno);
  struct stat st;
  Error e;
  if (fstat(fd, &st) != 0)
    e = Error::from_code(errno);
  else if (!S_ISDIR(st.st_mode))
    e = Error::from_code(ENOTDIR);
  else if (fchdir(fd) != 0)
    e = Error::from_code(errno);
  if (!e.ok()) {
    close(fd);
    return e;
  }
  held_.push_back({fd});
  return {};
}

Error FolderWalk::list(std::vector<FolderEntry>* out) const {
  out->clear();
  if (held_.size() < 2) return Error::from_code(ENOTDIR);
  // A descriptor of its own, which the listing reads through and closes.
  int fd = openat(held_.back().fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::from_code(errno);
  return list_descriptor(fd, out);
}

Error FolderWalk::leave() {
  if (held_.size() < 2) return {};
  close(held_.back().fd);
  held_.pop_back();
  if (fchdir(held_.back().fd) != 0) return Error::from_code(errno);
  return {};
}

Error FolderWalk::finish() {
  if (held_.empty()) return {};
  Error e;
  if (held_.size() > 1 && fchdir(held_.front().fd) != 0) e = Error::from_code(errno);
  for (const Held& h : held_) close(h.fd);
  held_.clear();
  return e;
}

}  // namespace platform
