// The standard streams and the clock on DOS. Lines are written as DOS text:
// each '\n' goes out as CR LF.
#include "platform/process.h"

#include "dos/system_dos.h"
#include "system.h"

namespace platform {

using dos::int21;
using dos::near;
using dos::Regs;

// DOS opens the three standard handles for every program.
void ensure_standard_streams_open() {}

// No pipes on DOS.
void ignore_broken_pipe_signal() {}

namespace {

Error write_text(std::uint16_t handle, std::string_view text) {
  char buf[128];
  std::size_t n = 0;
  const auto flush = [&]() -> Error {
    if (n == 0) return {};
    Regs r;
    r.ax = 0x4000;
    r.bx = handle;
    r.cx = static_cast<std::uint16_t>(n);
    r.dx = near(buf);
    int21(r);
    if (r.carry) return Error::from_code(r.ax);
    if (r.ax < n) return Error::from_code(dos::kDiskFull);
    n = 0;
    return {};
  };
  for (char c : text) {
    if (n + 2 > sizeof buf)
      if (Error e = flush(); !e.ok()) return e;
    if (c == '\n') buf[n++] = '\r';
    buf[n++] = c;
  }
  return flush();
}

}  // namespace

Error write_standard_error(std::string_view text) {
  return write_text(2, text);
}

Error write_standard_output(std::string_view text) {
  return write_text(1, text);
}

Error local_time_now(LocalTime* out) {
  Regs r;
  r.ax = 0x2C00;
  int21(r);
  out->hours = r.cx >> 8;
  out->minutes = r.cx & 0xFF;
  out->seconds = r.dx >> 8;
  return {};
}

}  // namespace platform
