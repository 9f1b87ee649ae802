// Standard streams and the local clock on POSIX systems.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace platform {

// Readies the standard streams, writes text to them and reads the local clock.
// ensure_standard_streams_open belongs before other opens, or a later file could land on
// descriptor 0, 1 or 2 and receive output text. With SIGPIPE ignored, writing to a closed pipe
// returns EPIPE through write_all_to instead of ending the process.
void ensure_standard_streams_open() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the one just found closed.
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // They differ when an earlier open failed: at fd 1 the call may return 0.
    if (opened >= 0 && opened != fd) close(opened);
  }
}

void ignore_broken_pipe_signal() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_IGN;
  (void)sigaction(SIGPIPE, &sa, nullptr);  // it cannot fail for a valid signal
}

namespace {

Error write_all_to(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  while (n > 0) {
    ssize_t r = write(fd, p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Error::from_code(errno);
    }
    // A write may be partial: 4 of 10 bytes taken leaves 6.
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return {};
}

}  // namespace

Error write_standard_error(std::string_view text) {
  return write_all_to(STDERR_FILENO, text);
}
Error write_standard_output(std::string_view text) {
  return write_all_to(STDOUT_FILENO, text);
}

Error local_time_now(LocalTime* out) {
  time_t t = time(nullptr);
  if (t == static_cast<time_t>(-1)) return Error::from_code(errno);
  struct tm tm;
  // Code 0 would read as success, so a zero errno becomes EOVERFLOW.
  if (!localtime_r(&t, &tm)) return Error::from_code(errno ? errno : EOVERFLOW);
  out->hours = tm.tm_hour;
  out->minutes = tm.tm_min;
  out->seconds = tm.tm_sec;
  return {};
}

}  // namespace platform
