// Windows error codes and their texts.
#include "platform/error.h"

#include "system.h"
#include "win32/wide.h"

namespace platform {

bool Error::is_not_found() const {
  return code_ == ERROR_FILE_NOT_FOUND || code_ == ERROR_PATH_NOT_FOUND;
}
bool Error::is_exists() const {
  return code_ == ERROR_FILE_EXISTS || code_ == ERROR_ALREADY_EXISTS;
}

namespace {
constexpr int kDiskQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED, missing from the headers
}  // namespace

bool Error::is_no_room() const {
  return code_ == ERROR_DISK_FULL || code_ == ERROR_HANDLE_DISK_FULL ||
         code_ == kDiskQuotaExceeded || code_ == ERROR_FILE_TOO_LARGE ||
         // A failing device, or a write past a file-size limit under Wine,
         // would fail every other write as well.
         code_ == ERROR_GEN_FAILURE;
}
bool Error::is_not_permitted() const {
  return code_ == ERROR_ACCESS_DENIED || code_ == ERROR_WRITE_PROTECT;
}

Error error_for(Failure f) {
  switch (f) {
    case Failure::is_folder:
      return win32::error_of(ERROR_ACCESS_DENIED);  // as for a folder opened as a file
    case Failure::not_regular:
      return win32::error_of(ERROR_INVALID_PARAMETER);
    case Failure::too_large:
      return win32::error_of(ERROR_FILE_TOO_LARGE);
    case Failure::names_taken:
      return win32::error_of(ERROR_FILE_EXISTS);
    case Failure::name_too_long:
      return win32::error_of(ERROR_FILENAME_EXCED_RANGE);
    case Failure::no_free_slot:
      return win32::error_of(ERROR_TOO_MANY_OPEN_FILES);
  }
  return win32::error_of(ERROR_INVALID_PARAMETER);
}

std::string Error::text() const {
  if (code_ == 0) return {};
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code_), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string s;
  if (n > 0 && buf) s = win32::narrow(std::wstring_view(buf, n));
  if (buf) LocalFree(buf);
  // The system's texts end in a full stop and a line break; a message line
  // goes on after them.
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
    s.pop_back();
  if (s.empty()) s = "error " + std::to_string(code_);
  return s;
}

}  // namespace platform
