// The folder lock on Windows. A folder cannot be locked itself, and a lock
// file would be one more name in it, so the lock is a mutex named after the
// folder's identity (volume serial number and file index): every name of
// the folder meets the same one. The system hands a mutex whose owner was
// killed to the next waiter, so a killed run blocks no later one.
#include <cstdio>

#include "platform/lock.h"
#include "win32/wide.h"

namespace platform {

DirectoryLock::~DirectoryLock() {
  if (dir_.is_open()) (void)ReleaseMutex(win32::as_handle(dir_.native_handle()));
}

Error DirectoryLock::acquire(const std::string& dir, DirectoryLock* out) {
  File d;
  if (Error e = File::open_directory(dir, &d); !e.ok()) return e;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(win32::as_handle(d.native_handle()), &info))
    return win32::last_error();
  (void)d.close();
  wchar_t name[96];
  std::swprintf(name, sizeof name / sizeof name[0], L"Global\\wallrot-folder-%08lx-%08lx%08lx",
                static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow));
  HANDLE m = CreateMutexW(nullptr, FALSE, name);
  if (m == nullptr) return win32::last_error();
  File held(win32::from_handle(m), true);
  DWORD r = WaitForSingleObject(m, INFINITE);
  // Abandoned: its owner ended without giving it back; it is ours now.
  if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED)
    return r == WAIT_FAILED ? win32::last_error() : win32::error_of(ERROR_LOCK_VIOLATION);
  out->dir_ = std::move(held);
  return {};
}

}  // namespace platform
