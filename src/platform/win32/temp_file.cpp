// Temporary outputs, their ownership lock, and the atomic replacement of a
// file, on Windows.
#include "platform/temp_file.h"

// windows.h first: bcrypt.h builds on its types.
#include <windows.h>
//
#include <bcrypt.h>

#include <vector>

#include "platform/user_break.h"
#include "temp_listing.h"
#include "temp_naming.h"
#include "win32/wide.h"

namespace platform {

unsigned long process_id() {
  return static_cast<unsigned long>(GetCurrentProcessId());
}

std::uint64_t random_word() {
  std::uint64_t v = 0;
  if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&v), sizeof v,
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0)
    return v;
  // Uniqueness also rests on the pid and on CREATE_NEW; this only spreads names.
  static std::uint64_t counter = 0;
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<std::uint64_t>(t.QuadPart) ^ (++counter * 0x9E3779B97F4A7C15ull);
}

Error still_ours(const File& f, const std::string& path, bool* ours) {
  // Here a failure to tell counts as a file no longer ours: a new name is tried.
  FileStatus by_handle, by_name;
  *ours = f.status(&by_handle).ok() && path_status(path, &by_name).ok() &&
          same_file(by_handle, by_name);
  return {};
}

namespace {

std::string folder_prefix(const std::string& dir) {
  if (dir.empty() || dir == ".") return {};
  char last = dir.back();
  return last == '/' || last == '\\' || last == ':' ? dir : dir + "\\";
}

}  // namespace

Error list_temporaries(const std::string& dir, std::vector<std::string>* paths) {
  const std::string prefix = folder_prefix(dir);
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileExW(win32::widen(prefix + ".wallrot-*").c_str(), FindExInfoBasic, &d,
                              FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND ? Error() : win32::error_of(err);
  }
  do {
    std::string n = win32::narrow(d.cFileName);
    if (is_temporary_name(n)) paths->push_back(prefix + n);
  } while (FindNextFileW(h, &d));
  DWORD err = GetLastError();
  FindClose(h);
  return err == ERROR_NO_MORE_FILES ? Error() : win32::error_of(err);
}

unsigned mode_for_new_file() {
  return 0666u;  // writable: new files are not read-only
}

Error write_file_atomically(const std::string& path, std::string_view bytes, unsigned mode,
                            const FileStatus* source) {
  BreakDeferral no_breaks;
  File f;
  std::string temp;
  if (Error e = create_temporary_beside(path, &f, &temp); !e.ok()) return e;
  // Who may read a file here is the folder's to say (its inherited access
  // list); the one bit a file has is read-only, which a copy of a read-only
  // source gets too.
  if (source) mode &= source->mode & 0777;
  Error e = f.write_all(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (e.ok()) e = f.set_mode(mode);
  if (e.ok()) e = f.sync();
  // Windows refuses to replace a read-only file, where POSIX leaves it to
  // the folder: clear the attribute of the old file just before, and put it
  // back if the replacement fails.
  const std::wstring target = win32::widen(path);
  const DWORD old = GetFileAttributesW(target.c_str());
  const DWORD writable = old & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  const bool cleared =
      e.ok() && old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY) &&
      !(old & FILE_ATTRIBUTE_DIRECTORY) && !(old & FILE_ATTRIBUTE_REPARSE_POINT) &&
      SetFileAttributesW(target.c_str(), writable ? writable : FILE_ATTRIBUTE_NORMAL);
  if (e.ok()) e = rename_file(temp, path, true);
  if (!e.ok()) {
    if (cleared) (void)SetFileAttributesW(target.c_str(), old);
    (void)remove_file(temp);  // the failure reported is the one before
    return e;
  }
  if (e = f.close(); !e.ok()) return e;
  return sync_directory(dir_of(path));
}

}  // namespace platform
