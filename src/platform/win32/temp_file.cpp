// Temporary outputs, their ownership lock, and the atomic replacement of a
// file, on Windows.
#include "platform/temp_file.h"

// windows.h first: bcrypt.h builds on its types.
#include <windows.h>
//
#include <bcrypt.h>

#include <cstdio>
#include <vector>

#include "platform/user_break.h"
#include "temp_listing.h"
#include "win32/wide.h"

namespace platform {

namespace {

constexpr std::string_view kPrefix = ".wallrot-";
constexpr std::string_view kSuffix = ".tmp";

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

std::string folder_prefix(const std::string& dir) {
  if (dir.empty() || dir == ".") return {};
  char last = dir.back();
  return last == '/' || last == '\\' || last == ':' ? dir : dir + "\\";
}

}  // namespace

bool is_temporary_name(std::string_view name) {
  return name.size() > kPrefix.size() + kSuffix.size() &&
         name.substr(0, kPrefix.size()) == kPrefix &&
         name.substr(name.size() - kSuffix.size()) == kSuffix;
}

Error create_temporary_beside(const std::string& final_path, File* file, std::string* temp_path) {
  std::string dir(dir_part(final_path));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, ".wallrot-%lu-%016llx.tmp",
                  static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long long>(random_word()));
    std::string path = dir + name;
    File f;
    Error e = File::create_new(path, &f);
    if (e.is_exists()) continue;
    if (!e.ok()) return e;
    if (e = f.lock(true); !e.ok()) {
      (void)remove_file(path);  // best effort: the failure reported is the lock's
      return e;
    }
    // A cleanup in another process may have taken this file for a stale one
    // between its creation and the lock; then it is gone and we start over.
    FileStatus by_handle, by_name;
    if (f.status(&by_handle).ok() && path_status(path, &by_name).ok() &&
        same_file(by_handle, by_name)) {
      *file = std::move(f);
      *temp_path = std::move(path);
      return {};
    }
  }
  return win32::error_of(ERROR_FILE_EXISTS);
}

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
