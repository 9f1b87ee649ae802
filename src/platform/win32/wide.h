// Names at the Windows boundary: UTF-8 inside the program, UTF-16 for the
// system. A name that is not valid UTF-16 (an unpaired surrogate) still
// makes the round trip: its halves are kept as three-byte sequences, so
// every name a listing returns can be opened again.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"

namespace platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's error of the last failed call.
inline Error last_error() {
  return Error::from_code(static_cast<int>(GetLastError()));
}
inline Error error_of(DWORD code) {
  return Error::from_code(static_cast<int>(code));
}

// Every handle we open shares reading, writing and deleting, so that a file
// held open can still be renamed or removed by name, as on POSIX.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

inline HANDLE as_handle(File::NativeHandle h) {
  return reinterpret_cast<HANDLE>(h);
}
inline File::NativeHandle from_handle(HANDLE h) {
  return reinterpret_cast<File::NativeHandle>(h);
}

// 100-nanosecond ticks since 1601 and the Unix epoch's seconds and nanoseconds.
FileTime from_filetime(const FILETIME& ft);
FILETIME to_filetime(const FileTime& t);

// Fills kind, mode, times, size and identity from an open handle.
Error status_of(HANDLE h, FileStatus* out);

}  // namespace platform::win32
