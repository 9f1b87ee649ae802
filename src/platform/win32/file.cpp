// Files over Windows handles. Every handle shares reading, writing and
// deleting, so that a file we hold open can still be renamed or removed by
// name, as on POSIX.
#include "platform/file.h"

#include <algorithm>

#include "win32/wide.h"

namespace platform {

using win32::as_handle;
using win32::from_handle;
using win32::kShareAll;
using win32::last_error;
using win32::widen;

namespace {

void close_handle(File::NativeHandle h) {
  if (h != File::kNoHandle) CloseHandle(as_handle(h));
}

// Opens a name for looking at it only: its status, and its identity.
HANDLE open_for_status(const std::string& path) {
  return CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

Error set_attribute(HANDLE h, DWORD attribute, bool on) {
  FILE_BASIC_INFO info;
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) return last_error();
  DWORD a = info.FileAttributes;
  a = on ? (a | attribute) : (a & ~attribute);
  if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
  if (a == info.FileAttributes) return {};
  info.FileAttributes = a;
  // Zero leaves a time as it is.
  info.CreationTime.QuadPart = info.LastAccessTime.QuadPart = 0;
  info.LastWriteTime.QuadPart = info.ChangeTime.QuadPart = 0;
  if (!SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info)) return last_error();
  return {};
}

}  // namespace

File::~File() {
  if (owned_) close_handle(handle_);
}

File::File(File&& other) noexcept : handle_(other.handle_), owned_(other.owned_) {
  other.handle_ = kNoHandle;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (owned_) close_handle(handle_);
    handle_ = other.handle_;
    owned_ = other.owned_;
    other.handle_ = kNoHandle;
  }
  return *this;
}

Error File::open_for_reading(const std::string& path, File* out, bool follow_links) {
  const std::wstring name = widen(path);
  // Folders open too (their status then says so), as on POSIX.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN;
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         flags | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  if (!follow_links) {
    FileStatus st;
    if (win32::status_of(h, &st).ok() && st.kind == FileKind::symlink) {
      CloseHandle(h);
      return win32::error_of(ERROR_CANT_ACCESS_FILE);  // a link is refused, as O_NOFOLLOW does
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // Not a link but another kind of reparse point: read what it stands for.
      CloseHandle(h);
      h = CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, flags,
                      nullptr);
      if (h == INVALID_HANDLE_VALUE) return last_error();
    }
  }
  *out = File(from_handle(h), true);
  return {};
}

Error File::create_new(const std::string& path, File* out) {
  HANDLE h = CreateFileW(widen(path).c_str(),
                         GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES | DELETE, kShareAll,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  *out = File(from_handle(h), true);
  return {};
}

Error File::open_folder(const std::string& path, File* out) {
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  *out = File(from_handle(h), true);
  return {};
}

namespace {
File::NativeHandle standard(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h == nullptr ? File::kNoHandle : from_handle(h);
}
}  // namespace

File File::standard_input() {
  return File(standard(STD_INPUT_HANDLE), false);
}
File File::standard_output() {
  return File(standard(STD_OUTPUT_HANDLE), false);
}
File File::standard_error() {
  return File(standard(STD_ERROR_HANDLE), false);
}

bool File::is_terminal() const {
  DWORD mode;
  return handle_ != kNoHandle && GetConsoleMode(as_handle(handle_), &mode) != 0;
}

Error File::read(std::uint8_t* buf, std::size_t n, std::size_t* got) {
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  DWORD r = 0;
  if (!ReadFile(as_handle(handle_), buf, want, &r, nullptr)) {
    // The other end of a pipe closed: the end of the data, not a failure.
    if (GetLastError() == ERROR_BROKEN_PIPE) {
      *got = 0;
      return {};
    }
    return last_error();
  }
  *got = r;
  return {};
}

Error File::read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t n, std::size_t* got) {
  // A read at an offset moves a synchronous handle's position: put it back.
  LARGE_INTEGER zero{}, here{};
  if (!SetFilePointerEx(as_handle(handle_), zero, &here, FILE_CURRENT)) return last_error();
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  DWORD r = 0;
  Error e;
  if (!ReadFile(as_handle(handle_), buf, want, &r, &ov)) {
    if (GetLastError() != ERROR_HANDLE_EOF) e = last_error();
    r = 0;
  }
  if (!SetFilePointerEx(as_handle(handle_), here, nullptr, FILE_BEGIN) && e.ok()) e = last_error();
  *got = e.ok() ? r : 0;
  return e;
}

Error File::write_all(const std::uint8_t* buf, std::size_t n) {
  while (n > 0) {
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    DWORD w = 0;
    if (!WriteFile(as_handle(handle_), buf, want, &w, nullptr)) return last_error();
    if (w == 0) return win32::error_of(ERROR_WRITE_FAULT);
    buf += w;
    n -= w;
  }
  return {};
}

Error File::status(FileStatus* out) const {
  return win32::status_of(as_handle(handle_), out);
}

Error File::set_mode(unsigned mode) {
  // Read-only when no one may write, as the attribute says under MS-DOS.
  return set_attribute(as_handle(handle_), FILE_ATTRIBUTE_READONLY, (mode & 0222) == 0);
}

Error File::set_owner(std::uint32_t, std::uint32_t) {
  // Files here have no POSIX owner or group to give (status says 0 for all).
  return {};
}

Error File::set_times(const FileTime& atime, const FileTime& mtime) {
  FILETIME a = win32::to_filetime(atime), m = win32::to_filetime(mtime);
  if (!SetFileTime(as_handle(handle_), nullptr, &a, &m)) return last_error();
  return {};
}

Error File::sync() {
  if (!FlushFileBuffers(as_handle(handle_))) return last_error();
  return {};
}

Error File::lock(bool wait, bool exclusive) {
  OVERLAPPED ov{};
  DWORD flags = (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (!LockFileEx(as_handle(handle_), flags, 0, MAXDWORD, MAXDWORD, &ov)) return last_error();
  return {};
}

Error File::close() {
  NativeHandle h = handle_;
  handle_ = kNoHandle;
  if (h == kNoHandle || !owned_) return {};
  if (!CloseHandle(as_handle(h))) return last_error();
  return {};
}

Error path_status(const std::string& path, FileStatus* out) {
  HANDLE h = open_for_status(path);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // A file that someone holds without sharing: its attributes still tell
    // its kind and whether it is read-only, if not its identity.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ||
        !GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data))
      return win32::error_of(err);
    const DWORD a = data.dwFileAttributes;
    *out = FileStatus{};
    out->kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? FileKind::symlink
                : (a & FILE_ATTRIBUTE_DIRECTORY)   ? FileKind::folder
                                                   : FileKind::regular;
    out->mode = (a & FILE_ATTRIBUTE_READONLY) ? 0444u : 0666u;
    out->atime = win32::from_filetime(data.ftLastAccessTime);
    out->mtime = win32::from_filetime(data.ftLastWriteTime);
    out->size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return {};
  }
  Error e = win32::status_of(h, out);
  CloseHandle(h);
  return e;
}

Error remove_file(const std::string& path) {
  const std::wstring name = widen(path);
  if (DeleteFileW(name.c_str())) return {};
  DWORD err = GetLastError();
  // Windows refuses to delete a read-only file, where POSIX leaves it to the
  // folder: clear the attribute just before, and put it back on failure.
  DWORD a = GetFileAttributesW(name.c_str());
  if (err != ERROR_ACCESS_DENIED || a == INVALID_FILE_ATTRIBUTES ||
      !(a & FILE_ATTRIBUTE_READONLY) || (a & FILE_ATTRIBUTE_DIRECTORY))
    return win32::error_of(err);
  DWORD cleared = a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (!SetFileAttributesW(name.c_str(), cleared ? cleared : FILE_ATTRIBUTE_NORMAL))
    return win32::error_of(err);
  if (DeleteFileW(name.c_str())) return {};
  Error e = last_error();
  (void)SetFileAttributesW(name.c_str(), a);
  return e;
}

Error rename_file(const std::string& from, const std::string& to, bool replace) {
  DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), flags)) return last_error();
  return {};
}

Error sync_folder(const std::string&) {
  // Windows cannot flush a folder's entries; the renames that change them
  // are written through to the disk instead.
  return {};
}

namespace {
bool is_separator(char c) {
  return c == '/' || c == '\\';
}
}  // namespace

std::string_view dir_part(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && !is_separator(path[end - 1]) && path[end - 1] != ':') --end;
  return path.substr(0, end);
}

NameRules name_rules() {
  // Also where a path of the \\?\ form would reach such a name's file: MS-DOS
  // has no such form, and the programs leave these names alone on both.
  return {true, true};
}

}  // namespace platform
