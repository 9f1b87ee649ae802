// A folder's listing over readdir, with each entry's kind, and the walk
// into a tree over descriptors of the folders.
#include "platform/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "system.h"

namespace platform {

namespace {

// The entry's kind as the listing gives it, or else as the file system
// does, a link not followed.
FileKind kind_of(DIR* d, const struct dirent* ent, Error* untold) {
#ifdef _DIRENT_HAVE_D_TYPE
  switch (ent->d_type) {
    case DT_REG:
      return FileKind::regular;
    case DT_DIR:
      return FileKind::folder;
    case DT_LNK:
      return FileKind::symlink;
    case DT_UNKNOWN:
      break;
    default:
      return FileKind::other;
  }
#endif
  // Some file systems do not fill in the kind.
  struct stat st;
  if (fstatat(dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // One that is gone since the listing named it is no loss.
    if (errno != ENOENT) *untold = Error::from_code(errno);
    return FileKind::other;
  }
  if (S_ISREG(st.st_mode)) return FileKind::regular;
  if (S_ISDIR(st.st_mode)) return FileKind::folder;
  if (S_ISLNK(st.st_mode)) return FileKind::symlink;
  return FileKind::other;
}

}  // namespace

Error list_entries(const std::string& dir, bool refuse_link,
                   const std::function<bool(std::string_view name)>& wanted,
                   std::vector<ListedEntry>* out,
                   const std::function<bool(const ListedEntry&)>& stop) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (refuse_link ? O_NOFOLLOW : 0));
  if (fd < 0) return Error::from_code(errno);
  DIR* d = fdopendir(fd);
  if (!d) {
    Error e = Error::from_code(errno);
    close(fd);
    return e;
  }
  for (;;) {
    errno = 0;
    struct dirent* ent = readdir(d);
    // The end of the folder and a failed read look alike but for errno.
    if (!ent) break;
    std::string_view name = ent->d_name;
    if (name == "." || name == ".." || !wanted(name)) continue;
    ListedEntry e;
    e.name = name;
    e.kind = kind_of(d, ent, &e.kind_error);
    out->push_back(std::move(e));
    if (stop && stop(out->back())) {
      errno = 0;
      break;
    }
  }
  Error e = Error::from_code(errno);
  closedir(d);
  return e;
}

std::string path_in_folder(const std::string& dir, std::string_view name) {
  return dir == "." ? std::string(name) : dir + "/" + std::string(name);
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
  // The walk has made the folder the current one.
  return list_folder(".", out);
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
