// The working folder and the environment on Windows, by their wide names.
#include "platform/environment.h"

#include <vector>

#include "win32/wide.h"

namespace platform {

Error change_folder(const std::string& path) {
  if (!SetCurrentDirectoryW(win32::widen(path).c_str())) return win32::last_error();
  return {};
}

Error current_folder(std::string* out) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return win32::last_error();
    if (n < buf.size()) {
      *out = win32::narrow(std::wstring_view(buf.data(), n));
      return {};
    }
    buf.resize(n + 1);  // n is then the size needed
  }
}

Error full_path_of(const std::string& name, std::string* out) {
  std::string dir;
  if (Error e = current_folder(&dir); !e.ok()) return e;
  if (dir.empty() || (dir.back() != '\\' && dir.back() != '/')) dir += '\\';
  *out = dir + name;
  return {};
}

std::optional<std::string> environment_variable(const std::string& name) {
  const std::wstring w = win32::widen(name);
  std::vector<wchar_t> buf(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(w.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, but empty
    }
    if (n < buf.size()) return win32::narrow(std::wstring_view(buf.data(), n));
    buf.resize(n);  // n is then the size needed
  }
}

}  // namespace platform
