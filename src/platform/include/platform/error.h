// The outcome of one operating-system call, as a value the caller checks.
#pragma once

#include <string>

namespace platform {

// 0 for success, otherwise the system's own error number, kept so that the
// caller can tell a few cases apart and report the system's text.
class [[nodiscard]] Error {
 public:
  constexpr Error() = default;
  static constexpr Error from_code(int code) { return Error(code); }

  bool ok() const { return code_ == 0; }
  int code() const { return code_; }
  bool is_not_found() const;  // the name does not exist
  bool is_exists() const;     // the name exists where a new one was wanted
  // No room left: a full disk, a full quota, or the file-size limit.
  bool is_no_room() const;
  // Not allowed: no permission, or a file system mounted read-only.
  bool is_not_permitted() const;
  std::string text() const;  // the system's own text, empty when ok

 private:
  constexpr explicit Error(int code) : code_(code) {}
  int code_ = 0;
};

}  // namespace platform
