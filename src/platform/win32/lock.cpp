// The folder lock on Windows: LockFileEx on the folder's lock file, which
// SMB carries to the server and Wine maps to an fcntl lock, so that a run of
// the Linux build, or on another machine, meets it too. A lock whose owner
// ends, killed or not, goes with its last handle.
#include "platform/lock.h"
#include "system.h"
#include "win32/wide.h"

namespace platform {

namespace {

Error refuse(FileKind kind, FolderLock::Failure* why) {
  why->planted = kind;
  return error_for(kind == FileKind::folder ? Failure::is_folder : Failure::not_regular);
}

std::string lock_path(const std::string& dir) {
  std::string path;
  if (!dir.empty() && dir != ".") {
    path = dir;
    char last = dir.back();
    if (last != '/' && last != '\\' && last != ':') path += '\\';
  }
  return path.append(kLockFileName);
}

}  // namespace

FolderLock::~FolderLock() = default;  // closing the file releases its lock

Error FolderLock::acquire(const std::string& dir, FolderLock* out, Failure* why) {
  Failure ignored;
  if (!why) why = &ignored;
  *why = Failure{};
  why->at_lock_file = true;
  const std::string path = lock_path(dir);
  const std::wstring wide = win32::widen(path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Looked at before it is opened: a device or a link is not even opened.
    FileStatus by_name;
    Error e = path_status(path, &by_name);
    if (!e.ok() && !e.is_not_found()) return e;
    if (e.ok() && by_name.kind != FileKind::regular) return refuse(by_name.kind, why);
    // Made when missing, never emptied; while it is held nobody may delete
    // it (no delete sharing).
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      Error failed = win32::last_error();
      if (path_status(path, &by_name).ok() && by_name.kind != FileKind::regular)
        return refuse(by_name.kind, why);
      return failed;
    }
    File f(win32::from_handle(h), true);
    FileStatus st;
    if (e = f.status(&st); !e.ok()) return e;
    if (st.kind != FileKind::regular) return refuse(st.kind, why);
    if (e = f.lock(true); !e.ok()) return e;
    // The name may have been given to another file while this one was
    // awaited: the lock then excludes no one, and the new file is taken.
    if (path_status(path, &by_name).ok() && same_file(by_name, st)) {
      out->file_ = std::move(f);
      return {};
    }
  }
  return error_for(platform::Failure::names_taken);
}

}  // namespace platform
