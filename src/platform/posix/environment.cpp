// The working folder and the environment on POSIX systems.
#include "platform/environment.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {

// Wraps the process's working folder and environment, handing back errno when a folder call fails;
// full_path_of builds on current_folder, so an earlier change_folder alters its result.
Error change_folder(const std::string& path) {
  if (chdir(path.c_str()) != 0) return Error::from_code(errno);
  return {};
}

Error current_folder(std::string* out) {
  std::vector<char> buf(256);
  for (;;) {
    if (getcwd(buf.data(), buf.size())) {
      out->assign(buf.data());
      return {};
    }
    if (errno != ERANGE) return Error::from_code(errno);
    // ERANGE means the path and its ending zero did not fit: 256 bytes, then 512, then 1024.
    buf.resize(buf.size() * 2);
  }
}

Error full_path_of(const std::string& name, std::string* out) {
  std::string dir;
  if (Error e = current_folder(&dir); !e.ok()) return e;
  // The root already ends in a slash: "/" and "a" give "/a".
  if (dir.empty() || dir.back() != '/') dir += '/';
  *out = dir + name;
  return {};
}

std::optional<std::string> environment_variable(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace platform
