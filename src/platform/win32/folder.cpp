// A folder's listing over FindFirstFileExW, with each entry's kind, and the
// walk into a tree over handles of the folders.
#include "platform/folder.h"

#include "system.h"
#include "win32/wide.h"

namespace platform {

namespace {

FileKind kind_of(const WIN32_FIND_DATAW& d) {
  const DWORD a = d.dwFileAttributes;
  // A reparse point that is not a link (a file kept in the cloud) is what
  // it holds; a junction is a link: walking into it would follow it.
  if ((a & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (d.dwReserved0 == IO_REPARSE_TAG_SYMLINK || d.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT))
    return FileKind::symlink;
  if (a & FILE_ATTRIBUTE_DIRECTORY) return FileKind::folder;
  if (a & FILE_ATTRIBUTE_DEVICE) return FileKind::other;
  return FileKind::regular;
}

}  // namespace

std::string path_in_folder(const std::string& dir, std::string_view name) {
  if (dir.empty() || dir == ".") return std::string(name);
  const char last = dir.back();
  return (last == '/' || last == '\\' || last == ':' ? dir : dir + "\\") + std::string(name);
}

Error list_entries(const std::string& dir, bool refuse_link,
                   const std::function<bool(std::string_view name)>& wanted,
                   std::vector<ListedEntry>* out,
                   const std::function<bool(const ListedEntry&)>& stop) {
  if (refuse_link) {
    FileStatus st;
    if (Error e = path_status(dir, &st); !e.ok()) return e;
    if (st.kind == FileKind::symlink) return win32::error_of(ERROR_CANT_ACCESS_FILE);
    if (st.kind != FileKind::folder) return win32::error_of(ERROR_DIRECTORY);
  }
  WIN32_FIND_DATAW d;
  // Every name, without short names: the patterns are ours to apply. The
  // system would also match them against generated short names, so that
  // "*.bmp" found q.bmpx by its short name Q~1.BMP.
  HANDLE h = FindFirstFileExW(win32::widen(path_in_folder(dir, "*")).c_str(), FindExInfoBasic, &d,
                              FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND ? Error() : win32::error_of(err);
  }
  do {
    std::string name = win32::narrow(d.cFileName);
    if (name == "." || name == ".." || !wanted(name)) continue;
    ListedEntry e;
    e.name = std::move(name);
    e.kind = kind_of(d);
    e.hidden_attribute =
        (d.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
    out->push_back(std::move(e));
    if (stop && stop(out->back())) {
      FindClose(h);
      return {};
    }
  } while (FindNextFileW(h, &d));
  // A listing that failed midway, told apart from its end.
  DWORD err = GetLastError();
  FindClose(h);
  return err == ERROR_NO_MORE_FILES ? Error() : win32::error_of(err);
}

struct FolderWalk::Held {
  HANDLE handle = INVALID_HANDLE_VALUE;  // none for where the walk began
  std::wstring path;                     // the full path, to enter it again
};

namespace {

Error current_path(std::wstring* out) {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return win32::last_error();
  std::wstring path(n, L'\0');
  DWORD got = GetCurrentDirectoryW(n, path.data());
  if (got == 0 || got >= n) return win32::last_error();
  path.resize(got);
  *out = std::move(path);
  return {};
}

// Whether two handles are of one file.
bool same_folder(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

FolderWalk::FolderWalk() = default;

FolderWalk::~FolderWalk() {
  (void)finish();
}

Error FolderWalk::enter(const std::string& name) {
  if (held_.empty()) {
    Held start;
    if (Error e = current_path(&start.path); !e.ok()) return e;
    held_.push_back(std::move(start));
  }
  const std::wstring wide = win32::widen(name);
  // The folder itself, not what a junction or a link at its name leads to;
  // without FILE_SHARE_DELETE nobody renames it, or removes it to put a link
  // in its place, while it is held. Listing access, since sharing is
  // enforced only against a handle that has some data access.
  HANDLE h = CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::last_error();
  BY_HANDLE_FILE_INFORMATION info;
  Error e;
  if (!GetFileInformationByHandle(h, &info))
    e = win32::last_error();
  else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    e = win32::error_of(ERROR_CANT_ACCESS_FILE);
  else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    e = win32::error_of(ERROR_DIRECTORY);
  else if (!SetCurrentDirectoryW(wide.c_str()))
    e = win32::last_error();
  if (!e.ok()) {
    CloseHandle(h);
    return e;
  }
  // The name was looked up twice: make sure the folder entered is the one held.
  Held here{h, {}};
  HANDLE now = CreateFileW(L".", FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (now == INVALID_HANDLE_VALUE) {
    e = win32::last_error();
  } else {
    if (!same_folder(now, h)) e = win32::error_of(ERROR_CANT_ACCESS_FILE);
    CloseHandle(now);
  }
  if (e.ok()) e = current_path(&here.path);
  if (!e.ok()) {
    (void)SetCurrentDirectoryW(held_.back().path.c_str());
    CloseHandle(h);
    return e;
  }
  held_.push_back(std::move(here));
  return {};
}

Error FolderWalk::list(std::vector<FolderEntry>* out) const {
  out->clear();
  if (held_.size() < 2) return win32::error_of(ERROR_DIRECTORY);
  return list_folder(".", out);
}

Error FolderWalk::leave() {
  if (held_.size() < 2) return {};
  CloseHandle(held_.back().handle);
  held_.pop_back();
  if (!SetCurrentDirectoryW(held_.back().path.c_str())) return win32::last_error();
  return {};
}

Error FolderWalk::finish() {
  if (held_.empty()) return {};
  Error e;
  if (held_.size() > 1 && !SetCurrentDirectoryW(held_.front().path.c_str()))
    e = win32::last_error();
  for (const Held& h : held_)
    if (h.handle != INVALID_HANDLE_VALUE) CloseHandle(h.handle);
  held_.clear();
  return e;
}

}  // namespace platform
