// A folder's listing over FindFirstFileExW, with each entry's kind.
#include "platform/folder.h"

#include "win32/wide.h"

namespace platform {

namespace {

FileKind kind_of(const WIN32_FIND_DATAW& d) {
  const DWORD a = d.dwFileAttributes;
  if ((a & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (d.dwReserved0 == IO_REPARSE_TAG_SYMLINK || d.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT))
    return FileKind::symlink;  // a junction too: walking into it would follow it
  if (a & FILE_ATTRIBUTE_DIRECTORY) return FileKind::directory;
  if (a & FILE_ATTRIBUTE_DEVICE) return FileKind::other;
  return FileKind::regular;
}

}  // namespace

Error list_folder(const std::string& path, std::vector<FolderEntry>* out) {
  out->clear();
  FileStatus st;
  if (Error e = path_status(path, &st); !e.ok()) return e;
  if (st.kind == FileKind::symlink) return win32::error_of(ERROR_CANT_ACCESS_FILE);
  if (st.kind != FileKind::directory) return win32::error_of(ERROR_DIRECTORY);
  std::string pattern = path;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileExW(win32::widen(pattern).c_str(), FindExInfoBasic, &d,
                              FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND ? Error() : win32::error_of(err);
  }
  do {
    std::string name = win32::narrow(d.cFileName);
    if (name == "." || name == "..") continue;
    out->push_back({std::move(name), kind_of(d)});
  } while (FindNextFileW(h, &d));
  DWORD err = GetLastError();
  FindClose(h);
  if (err == ERROR_NO_MORE_FILES) return {};
  out->clear();
  return win32::error_of(err);
}

}  // namespace platform
