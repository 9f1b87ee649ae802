// Files over POSIX descriptors.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace platform {

namespace {

int as_fd(File::NativeHandle h) {
  return static_cast<int>(h);
}

Error last_error() {
  return Error::from_code(errno);
}

void set_kind_and_mode(mode_t m, FileStatus* out) {
  out->kind = S_ISREG(m)   ? FileKind::regular
              : S_ISDIR(m) ? FileKind::folder
              : S_ISLNK(m) ? FileKind::symlink
                           : FileKind::other;
  out->mode = m & 07777;
}

#if defined(__linux__) && defined(STATX_BASIC_STATS)
// statx gives nanosecond times and the kind in one call. It also reports the
// file's real times where a preloaded time-faking library rewrites stat().
Error status_at(int dirfd, const char* path, int flags, FileStatus* out) {
  struct statx sx;
  if (statx(dirfd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, &sx) != 0)
    return last_error();
  set_kind_and_mode(sx.stx_mode, out);
  out->atime = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
  out->mtime = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  out->ctime = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  out->size = sx.stx_size;
  out->device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  out->inode = sx.stx_ino;
  out->links = sx.stx_nlink;
  out->owner = sx.stx_uid;
  out->group = sx.stx_gid;
  return {};
}
#else
void fill(const struct stat& st, FileStatus* out) {
  set_kind_and_mode(st.st_mode, out);
  out->atime = {st.st_atim.tv_sec, st.st_atim.tv_nsec};
  out->mtime = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  out->ctime = {st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  out->size = static_cast<std::uint64_t>(st.st_size);
  out->device = static_cast<std::uint64_t>(st.st_dev);
  out->inode = static_cast<std::uint64_t>(st.st_ino);
  out->links = static_cast<std::uint64_t>(st.st_nlink);
  out->owner = static_cast<std::uint32_t>(st.st_uid);
  out->group = static_cast<std::uint32_t>(st.st_gid);
}

Error status_at(int dirfd, const char* path, int flags, FileStatus* out) {
  struct stat st;
  int r = (flags & AT_EMPTY_PATH) ? fstat(dirfd, &st) : fstatat(dirfd, path, &st, flags);
  if (r != 0) return last_error();
  fill(st, out);
  return {};
}
#endif

}  // namespace

File::~File() {
  if (handle_ >= 0 && owned_) ::close(as_fd(handle_));
}

File::File(File&& other) noexcept : handle_(other.handle_), owned_(other.owned_) {
  other.handle_ = kNoHandle;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0 && owned_) ::close(as_fd(handle_));
    handle_ = other.handle_;
    owned_ = other.owned_;
    other.handle_ = kNoHandle;
  }
  return *this;
}

Error File::open_for_reading(const std::string& path, File* out, bool follow_links) {
  // O_NONBLOCK keeps a FIFO from hanging the open; it is cleared again since
  // reads of a regular file never block anyway.
  int fd = ::open(path.c_str(),
                  O_RDONLY | (follow_links ? 0 : O_NOFOLLOW) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return last_error();
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    Error e = last_error();
    ::close(fd);
    return e;
  }
  *out = File(fd, true);
  return {};
}

Error File::create_new(const std::string& path, File* out) {
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return last_error();
  *out = File(fd, true);
  return {};
}

Error File::open_folder(const std::string& path, File* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  *out = File(fd, true);
  return {};
}

File File::standard_input() {
  return File(STDIN_FILENO, false);
}
File File::standard_output() {
  return File(STDOUT_FILENO, false);
}
File File::standard_error() {
  return File(STDERR_FILENO, false);
}

bool File::is_terminal() const {
  return handle_ >= 0 && ::isatty(as_fd(handle_)) == 1;
}

Error File::read(std::uint8_t* buf, std::size_t n, std::size_t* got) {
  for (;;) {
    ssize_t r = ::read(as_fd(handle_), buf, n);
    if (r >= 0) {
      *got = static_cast<std::size_t>(r);
      return {};
    }
    if (errno != EINTR) return last_error();
  }
}

Error File::read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t n, std::size_t* got) {
  for (;;) {
    ssize_t r = ::pread(as_fd(handle_), buf, n, static_cast<off_t>(offset));
    if (r >= 0) {
      *got = static_cast<std::size_t>(r);
      return {};
    }
    if (errno != EINTR) return last_error();
  }
}

Error File::write_all(const std::uint8_t* buf, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::write(as_fd(handle_), buf, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (r == 0) return Error::from_code(EIO);
    buf += r;
    n -= static_cast<std::size_t>(r);
  }
  return {};
}

Error File::status(FileStatus* out) const {
  return status_at(as_fd(handle_), "", AT_EMPTY_PATH, out);
}

Error File::set_mode(unsigned mode) {
  if (fchmod(as_fd(handle_), static_cast<mode_t>(mode & 07777)) != 0) return last_error();
  return {};
}

Error File::set_owner(std::uint32_t owner, std::uint32_t group) {
  if (fchown(as_fd(handle_), static_cast<uid_t>(owner), static_cast<gid_t>(group)) != 0)
    return last_error();
  return {};
}

Error File::set_times(const FileTime& atime, const FileTime& mtime) {
  struct timespec ts[2];
  ts[0].tv_sec = static_cast<time_t>(atime.sec);
  ts[0].tv_nsec = static_cast<long>(atime.nsec);
  ts[1].tv_sec = static_cast<time_t>(mtime.sec);
  ts[1].tv_nsec = static_cast<long>(mtime.nsec);
  if (futimens(as_fd(handle_), ts) != 0) return last_error();
  return {};
}

Error File::sync() {
  if (fsync(as_fd(handle_)) != 0) return last_error();
  return {};
}

Error File::lock(bool wait, bool exclusive) {
  struct flock range = {};
  range.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
  range.l_whence = SEEK_SET;  // from byte 0, l_len 0: to any length
  for (;;) {
#ifdef F_OFD_SETLKW
    // A lock of the open file, as flock's, but one that NFS and SMB carry to
    // the server. Kernels before 3.15 do not know it (EINVAL).
    static std::atomic<bool> no_file_locks{false};
    if (!no_file_locks.load(std::memory_order_relaxed)) {
      if (fcntl(as_fd(handle_), wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) == 0) return {};
      if (errno == EINTR) continue;
      if (errno != EINVAL) return last_error();
      no_file_locks.store(true, std::memory_order_relaxed);
    }
#endif
    // The process's lock: within one process it excludes nothing, and the
    // close of any descriptor of the file gives it up. The programs take
    // each lock once and open no locked file twice (the stale-temporary
    // removal runs while the process owns none), so between processes it
    // holds as the other does.
    if (fcntl(as_fd(handle_), wait ? F_SETLKW : F_SETLK, &range) == 0) return {};
    if (errno != EINTR) return last_error();
  }
}

Error File::close() {
  int fd = as_fd(handle_);
  handle_ = kNoHandle;
  if (fd < 0 || !owned_) return {};
  // After EINTR the descriptor is gone on Linux; retrying could close another.
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

Error path_status(const std::string& path, FileStatus* out) {
  return status_at(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, out);
}

Error remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

Error rename_file(const std::string& from, const std::string& to, bool replace) {
  if (replace) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  }
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return last_error();
#endif
  // Where the file system has no such rename, a hard link refuses an
  // existing name just as well.
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  if (::unlink(from.c_str()) != 0) return last_error();
  return {};
}

Error sync_folder(const std::string& dir) {
  File d;
  if (Error e = File::open_folder(dir, &d); !e.ok()) return e;
  Error e = d.sync();
  // Some file systems cannot sync a folder and say so with EINVAL; their
  // entries are then as durable as they will get.
  if (e.code() == EINVAL || e.code() == ENOTSUP) e = {};
  Error c = d.close();
  return e.ok() ? c : e;
}

std::string_view dir_part(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

NameRules name_rules() {
  // Any name but "." and ".." is a file's, kept as it is written.
  return {};
}

}  // namespace platform
