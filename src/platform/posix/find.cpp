// The directory search over readdir, in the order the folder lists itself.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/find.h"
#include "search_listing.h"

namespace platform {

class DirectoryStream {
 public:
  explicit DirectoryStream(DIR* d) : d_(d) {}
  ~DirectoryStream() { closedir(d_); }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  DIR* get() const { return d_; }

 private:
  DIR* d_;
};

namespace {

bool is_ordinary_file(DIR* d, const struct dirent* ent, ffblk* blk) {
#ifdef _DIRENT_HAVE_D_TYPE
  if (ent->d_type == DT_REG) return true;
  if (ent->d_type != DT_UNKNOWN) return false;
#endif
  // Some file systems do not fill in the kind; ask without following links.
  struct stat st;
  if (fstatat(dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // One that is gone since the listing named it is no loss to the search.
    if (errno != ENOENT) blk->error = Error::from_code(errno);
    return false;
  }
  return S_ISREG(st.st_mode);
}

}  // namespace

Error open_listing(std::shared_ptr<DirectoryStream>* stream) {
  DIR* d = opendir(".");
  if (!d) return Error::from_code(errno);
  *stream = std::make_shared<DirectoryStream>(d);
  return {};
}

int next_match(ffblk* blk) {
  if (!blk->stream) return -1;
  DIR* d = blk->stream->get();
  for (;;) {
    errno = 0;
    struct dirent* ent = readdir(d);
    if (!ent) {
      // The end of the folder and a failed read look alike but for errno.
      if (errno != 0) blk->error = Error::from_code(errno);
      break;
    }
    const char* name = ent->d_name;
    if (name[0] == '.') continue;
    if (!match_pattern(blk->pattern, name)) continue;
    if (!is_ordinary_file(d, ent, blk)) continue;
    blk->ff_name = name;
    return 0;
  }
  blk->stream.reset();
  return -1;
}

}  // namespace platform
