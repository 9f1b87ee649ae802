// Random bytes from getrandom on POSIX systems.
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace platform {

Error random_bytes(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t r = getrandom(p, n, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Error::from_code(errno);
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return {};
}

}  // namespace platform
