// Replacing a judged output and deleting the very input read, on POSIX.
#include "platform/finish.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/temp_file.h"
#include "system.h"

namespace platform {

namespace {

Error last_error() {
  return Error::from_code(errno);
}

bool unsupported(int err) {
  return err == EINVAL || err == ENOSYS || err == ENOTSUP;
}

#if defined(__linux__) && defined(RENAME_EXCHANGE)
// 0, or the error; ENOSYS where the system has no such rename.
int rename2(const std::string& from, const std::string& to, unsigned flags) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) return 0;
  return errno;
}
#else
int rename2(const std::string&, const std::string&, unsigned) {
  return ENOSYS;
}
constexpr unsigned RENAME_NOREPLACE = 1, RENAME_EXCHANGE = 2;
#endif

bool is_file(const std::string& path, const FileStatus& st) {
  FileStatus now;
  return path_status(path, &now).ok() && same_file(now, st);
}

// A hidden name beside `path` that no one else uses and no cleanup takes
// for a temporary file.
std::string kept_beside(const std::string& path) {
  char middle[64];
  std::snprintf(middle, sizeof middle, ".wallrot-%lu-%016llx.kept", process_id(),
                static_cast<unsigned long long>(random_word()));
  return std::string(dir_part(path)) + middle;
}

// Moves `from` onto a free `to`; EEXIST when `to` has been taken.
int move_to_free(const std::string& from, const std::string& to) {
  int err = rename2(from, to, RENAME_NOREPLACE);
  if (!unsupported(err)) return err;
  // A hard link refuses a taken name just as well.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  return ::unlink(from.c_str()) == 0 ? 0 : errno;
}

}  // namespace

Error replace_judged(const std::string& from, const File& from_file, const std::string& to,
                     const FileStatus& judged, Replaced* what) {
  *what = Replaced::yes;
  FileStatus ours;
  if (Error e = from_file.status(&ours); !e.ok()) return e;
  // Looked at first, so that a change in place is seen too; the swap then
  // tells what the name held at the very moment of the rename.
  FileStatus before;
  Error look = path_status(to, &before);
  if (look.ok() && !unchanged_since(judged, before)) {
    *what = Replaced::other;
    return remove_file(from);
  }
  int err = look.is_not_found() ? ENOENT : rename2(from, to, RENAME_EXCHANGE);
  if (err == ENOENT) {
    // The judged file is gone: the name is taken only while it stays free.
    return Error::from_code(move_to_free(from, to));
  }
  if (unsupported(err)) {
    // No swap here: the narrowest check is the one just before the rename.
    FileStatus now;
    Error e = path_status(to, &now);
    if (e.is_not_found()) return Error::from_code(move_to_free(from, to));
    if (!e.ok()) return e;
    if (!unchanged_since(judged, now)) {
      *what = Replaced::other;
      return remove_file(from);
    }
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  }
  if (err != 0) return Error::from_code(err);
  // What came out under our temporary name is what the name held; the
  // rename itself gave it a new change time.
  FileStatus out;
  Error e = path_status(from, &out);
  if (e.ok() && same_file(judged, out) && judged.size == out.size && judged.mtime == out.mtime)
    return remove_file(from);
  // Another file: it gets its name back, and ours goes.
  *what = Replaced::other;
  if (int back = rename2(from, to, RENAME_EXCHANGE); back != 0) return Error::from_code(back);
  if (is_file(from, ours)) return remove_file(from);
  return {};
}

SetAside::~SetAside() {
  if (taken_) (void)put_back();
}

Error SetAside::take(const std::string& path, const File& file, Found* found) {
  *found = Found::none;
  FileStatus read;
  if (Error e = file.status(&read); !e.ok()) return e;
  // A run killed from here on leaves the input under a name that tells the
  // next run where it goes back; one too long for that is simply kept.
  std::string hidden = set_aside_name(path, random_word());
  if (hidden.empty()) hidden = kept_beside(path);
  int err = rename2(path, hidden, RENAME_NOREPLACE);
  // The hidden name is new and ours alone: a plain rename is as good there.
  if (unsupported(err)) err = ::rename(path.c_str(), hidden.c_str()) == 0 ? 0 : errno;
  if (err == ENOENT) return {};
  if (err != 0) return Error::from_code(err);
  path_ = path;
  hidden_ = hidden;
  taken_ = true;
  if (is_file(hidden_, read)) {
    *found = Found::it;
    return {};
  }
  *found = Found::other;
  return put_back();
}

Error SetAside::remove() {
  if (!taken_) return {};
  if (::unlink(hidden_.c_str()) != 0) return last_error();
  taken_ = false;
  return {};
}

Error SetAside::put_back() {
  if (!taken_) return {};
  taken_ = false;
  int err = move_to_free(hidden_, path_);
  if (err == EEXIST) {
    // A newer file took the name meanwhile: both stay, this one hidden,
    // under a name that no cleanup takes for a temporary file.
    std::string kept = kept_beside(path_);
    stranded_ = move_to_free(hidden_, kept) == 0 ? kept : hidden_;
    return {};
  }
  return Error::from_code(err);
}

}  // namespace platform
