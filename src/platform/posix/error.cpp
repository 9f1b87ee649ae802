// Error numbers and their texts on POSIX systems.
#include "platform/error.h"

#include <cerrno>
#include <cstring>

#include "system.h"

namespace platform {

// Sorts errno values into classes, maps the program's own failures onto errno values, and turns a
// code into text. Since both kinds share one code, error_for's results answer the same questions
// as system errors: names_taken becomes EEXIST, so is_exists holds for it.
bool Error::is_not_found() const {
  return code_ == ENOENT;
}
bool Error::is_exists() const {
  return code_ == EEXIST;
}

// A quota or file size limit counts too, so error_for(Failure::too_large) is also "no room".
bool Error::is_no_room() const {
  return code_ == ENOSPC || code_ == EDQUOT || code_ == EFBIG;
}
bool Error::is_not_permitted() const {
  return code_ == EACCES || code_ == EPERM || code_ == EROFS;
}

Error error_for(Failure f) {
  switch (f) {
    case Failure::is_folder:
      return Error::from_code(EISDIR);
    case Failure::not_regular:
      return Error::from_code(EINVAL);
    case Failure::too_large:
      return Error::from_code(EFBIG);
    case Failure::names_taken:
      return Error::from_code(EEXIST);
    case Failure::name_too_long:
      return Error::from_code(ENAMETOOLONG);
    case Failure::no_free_slot:
      return Error::from_code(EMFILE);
  }
  return Error::from_code(EINVAL);
}

std::string Error::text() const {
  // Zero is no error: strerror_r would still give it a message.
  if (code_ == 0) return {};
  char buf[256];
  // The GNU strerror_r may return a static string instead of filling buf.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  return strerror_r(code_, buf, sizeof buf);
#else
  if (strerror_r(code_, buf, sizeof buf) != 0) return "error " + std::to_string(code_);
  return buf;
#endif
}

}  // namespace platform
