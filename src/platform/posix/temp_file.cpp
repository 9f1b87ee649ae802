// Temporary outputs, their ownership lock, and the atomic replacement of a file.
#include "platform/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "platform/user_break.h"
#include "temp_listing.h"
#include "temp_naming.h"

namespace platform {

unsigned long process_id() {
  return static_cast<unsigned long>(getpid());
}

std::uint64_t random_word() {
  std::uint64_t v = 0;
  if (getrandom(&v, sizeof v, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof v)) return v;
  // Uniqueness also rests on the pid and on O_EXCL; this only spreads names.
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  static std::uint64_t counter = 0;
  return (static_cast<std::uint64_t>(ts.tv_nsec) << 20) ^ static_cast<std::uint64_t>(ts.tv_sec) ^
         (++counter * 0x9E3779B97F4A7C15ull);
}

Error still_ours(const File& f, const std::string& path, bool* ours) {
  FileStatus by_handle, by_name;
  if (Error e = f.status(&by_handle); !e.ok()) return e;
  Error e = path_status(path, &by_name);
  *ours = e.ok() && same_file(by_handle, by_name);
  // Gone, or another file has the name now: nothing of ours is left there.
  return e.is_not_found() ? Error() : e;
}

Error list_temporaries(const std::string& dir, std::vector<std::string>* paths) {
  DIR* d = opendir(dir.c_str());
  if (!d) return Error::from_code(errno);
  std::string prefix = dir == "." ? std::string() : dir + "/";
  errno = 0;
  while (struct dirent* ent = readdir(d)) {
    if (is_temporary_name(ent->d_name)) paths->push_back(prefix + ent->d_name);
    errno = 0;
  }
  Error listing = Error::from_code(errno);
  closedir(d);
  return listing;
}

unsigned mode_for_new_file() {
  mode_t old = umask(077);
  umask(old);
  return 0666u & ~static_cast<unsigned>(old);
}

namespace {

// The permission bits a copy of `source` may have when the copy belongs to
// `copy`'s group: members of another group could read the source only as
// everyone can.
unsigned copy_mode_limit(const FileStatus& source, const FileStatus& copy) {
  unsigned m = source.mode & 0777;
  if (copy.group != source.group) m = (m & ~070u) | (m & 070u & ((m & 07u) << 3));
  return m;
}

}  // namespace

Error write_file_atomically(const std::string& path, std::string_view bytes, unsigned mode,
                            const FileStatus* source) {
  BreakDeferral no_breaks;
  File f;
  std::string temp;
  if (Error e = create_temporary_beside(path, &f, &temp); !e.ok()) return e;
  Error e;
  if (source) {
    // The new file's group is known only now: a folder may give its own.
    FileStatus st;
    e = f.status(&st);
    if (e.ok()) mode &= copy_mode_limit(*source, st);
  }
  if (e.ok()) e = f.write_all(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (e.ok()) e = f.set_mode(mode);
  if (e.ok()) e = f.sync();
  if (e.ok()) e = rename_file(temp, path, true);
  if (!e.ok()) {
    (void)remove_file(temp);  // the failure reported is the one before
    return e;
  }
  if (e = f.close(); !e.ok()) return e;
  return sync_directory(dir_of(path));
}

}  // namespace platform
