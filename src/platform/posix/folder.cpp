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

}  // namespace

Error list_folder(const std::string& path, std::vector<FolderEntry>* out) {
  out->clear();
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

}  // namespace platform
