// Standard streams and the local clock on Windows.
#include "platform/process.h"

#include "win32/wide.h"

namespace platform {

void ensure_standard_streams_open() {
  // Windows hands out no standard handle again to a file opened later, so
  // a missing stream cannot receive a picture; it only stays missing.
}

void ignore_broken_pipe_signal() {
  // No such signal here: a write to a pipe nobody reads fails (no data).
}

namespace {

Error write_all_to(DWORD which, std::string_view text) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return win32::error_of(ERROR_INVALID_HANDLE);
  DWORD mode;
  if (GetConsoleMode(h, &mode)) {
    // A console shows names in any script only when given UTF-16.
    std::wstring w = win32::widen(text);
    const wchar_t* p = w.data();
    std::size_t n = w.size();
    while (n > 0) {
      DWORD done = 0;
      DWORD want = static_cast<DWORD>(n < 8192 ? n : 8192);
      if (!WriteConsoleW(h, p, want, &done, nullptr)) return win32::last_error();
      p += done;
      n -= done;
    }
    return {};
  }
  File f = which == STD_ERROR_HANDLE ? File::standard_error() : File::standard_output();
  return f.write_all(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace

Error write_standard_error(std::string_view text) {
  return write_all_to(STD_ERROR_HANDLE, text);
}
Error write_standard_output(std::string_view text) {
  return write_all_to(STD_OUTPUT_HANDLE, text);
}

Error local_time_now(LocalTime* out) {
  // The system's own local time, which follows the machine's time zone.
  SYSTEMTIME t;
  GetLocalTime(&t);
  out->hours = t.wHour;
  out->minutes = t.wMinute;
  out->seconds = t.wSecond;
  return {};
}

}  // namespace platform
