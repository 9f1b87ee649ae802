// The folder lock on Windows: a folder cannot be locked itself, so the lock
// is taken on a hidden file in it, ".wallrot.lock", that no search picks up
// as a picture. It stays in the folder; the system releases the lock of a
// run that is killed, so a file left behind blocks no later run.
#include "platform/lock.h"

#include "platform/win32/wide.h"

namespace platform {

Error DirectoryLock::acquire(const std::string& dir, DirectoryLock* out) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '\\';
  path += ".wallrot.lock";
  HANDLE h = CreateFileW(win32::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::last_error();
  // Closing the handle, when the run ends, releases the lock.
  File f(win32::from_handle(h), true);
  if (Error e = f.lock(true); !e.ok()) return e;
  out->dir_ = std::move(f);
  return {};
}

}  // namespace platform
