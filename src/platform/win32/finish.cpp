// Replacing a judged output and deleting the very input read, on Windows:
// through handles opened for deletion, which stay with their file whatever
// happens to its name.
#include "platform/finish.h"

#include "win32/wide.h"

namespace platform {

using win32::as_handle;
using win32::from_handle;
using win32::kShareAll;
using win32::last_error;
using win32::widen;

namespace {

HANDLE open_for_delete(const std::string& path, DWORD share = kShareAll) {
  return CreateFileW(widen(path).c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                     share, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool gone(DWORD err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

// Deletes the file the handle has open, once the handle is closed; a
// read-only file loses its attribute just before, and gets it back if the
// delete is refused.
Error delete_by_handle(HANDLE h) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return last_error();
  const DWORD old = basic.FileAttributes;
  bool cleared = false;
  if (old & FILE_ATTRIBUTE_READONLY) {
    FILE_BASIC_INFO w = basic;
    w.FileAttributes = old & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (w.FileAttributes == 0) w.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    w.CreationTime.QuadPart = w.LastAccessTime.QuadPart = 0;
    w.LastWriteTime.QuadPart = w.ChangeTime.QuadPart = 0;
    if (!SetFileInformationByHandle(h, FileBasicInfo, &w, sizeof w)) return last_error();
    cleared = true;
  }
  FILE_DISPOSITION_INFO d;
  d.DeleteFile = TRUE;
  if (SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d)) return {};
  Error e = last_error();
  if (cleared) {
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
    (void)SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
  }
  return e;
}

}  // namespace

Error replace_judged(const std::string& from, const File&, const std::string& to,
                     const FileStatus& judged, Replaced* what) {
  *what = Replaced::yes;
  HANDLE h = open_for_delete(to);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (!gone(err)) return win32::error_of(err);
  } else {
    // The judged file itself goes, whatever name it has by now; the rename
    // then takes the name only while it is free.
    FileStatus now;
    Error e = win32::status_of(h, &now);
    if (e.ok() && !unchanged_since(judged, now)) {
      CloseHandle(h);
      *what = Replaced::other;
      return remove_file(from);
    }
    if (e.ok()) e = delete_by_handle(h);
    CloseHandle(h);
    if (!e.ok()) return e;
  }
  if (MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  DWORD err = GetLastError();
  if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS) return win32::error_of(err);
  *what = Replaced::other;
  return remove_file(from);
}

SetAside::~SetAside() {
  (void)put_back();
}

Error SetAside::take(const std::string& path, const File& file, Found* found) {
  *found = Found::none;
  FileStatus read, now;
  if (Error e = file.status(&read); !e.ok()) return e;
  // Shared with readers only: a file open for writing elsewhere is being
  // written, and no one can start writing it until it is gone.
  HANDLE h = open_for_delete(path, FILE_SHARE_READ | FILE_SHARE_DELETE);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_SHARING_VIOLATION) {
      *found = Found::busy;
      return {};
    }
    return gone(err) ? Error() : win32::error_of(err);
  }
  Error e = win32::status_of(h, &now);
  if (!e.ok() || !same_file(read, now)) {
    CloseHandle(h);
    if (e.ok()) *found = Found::other;
    return e;
  }
  path_ = path;
  held_ = File(from_handle(h), true);
  taken_ = true;
  *found = Found::it;
  return {};
}

Error SetAside::remove() {
  if (!taken_) return {};
  if (Error e = delete_by_handle(as_handle(held_.native_handle())); !e.ok()) return e;
  taken_ = false;
  return held_.close();
}

Error SetAside::put_back() {
  taken_ = false;
  return held_.close();
}

}  // namespace platform
