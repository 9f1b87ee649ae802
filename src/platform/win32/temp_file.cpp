// Temporary files on Windows: the parts of their names, their ownership,
// and the rename onto the replaced file.
#include "platform/temp_file.h"

#include "system.h"
#include "win32/wide.h"

namespace platform {

unsigned long process_id() {
  return static_cast<unsigned long>(GetCurrentProcessId());
}

Error still_ours(const File& f, const std::string& path, bool* ours) {
  // Here a failure to tell counts as a file no longer ours: a new name is tried.
  FileStatus by_handle, by_name;
  *ours = f.status(&by_handle).ok() && path_status(path, &by_name).ok() &&
          same_file(by_handle, by_name);
  return {};
}

unsigned mode_for_new_file() {
  return 0666u;  // writable: new files are not read-only
}

Error replace_with_temporary(const std::string& temp, const std::string& path) {
  // Windows refuses to replace a read-only file, where POSIX leaves it to
  // the folder: clear the attribute of the old file just before, and put it
  // back if the replacement fails.
  const std::wstring target = win32::widen(path);
  const DWORD old = GetFileAttributesW(target.c_str());
  const DWORD writable = old & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  const bool cleared =
      old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY) &&
      !(old & FILE_ATTRIBUTE_DIRECTORY) && !(old & FILE_ATTRIBUTE_REPARSE_POINT) &&
      SetFileAttributesW(target.c_str(), writable ? writable : FILE_ATTRIBUTE_NORMAL);
  Error e = rename_file(temp, path, true);
  if (!e.ok() && cleared) (void)SetFileAttributesW(target.c_str(), old);
  return e;
}

}  // namespace platform
