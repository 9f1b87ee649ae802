// What the DOS parts of the platform layer share: error codes, the names
// of open handles, and the conversion of DOS dates and times.
#pragma once

#include <cstdint>
#include <string>

#include "dos/dos.h"
#include "platform/error.h"
#include "platform/file.h"

namespace dos {

// INT 21h's own codes.
constexpr int kNotSupported = 0x01;  // invalid function: also "not on DOS"
constexpr int kFileNotFound = 0x02;
constexpr int kPathNotFound = 0x03;
constexpr int kTooManyOpen = 0x04;
constexpr int kAccessDenied = 0x05;
constexpr int kNoMemory = 0x08;
constexpr int kWriteProtected = 0x13;
constexpr int kDiskFull = 0x27;
constexpr int kFileExists = 0x50;
// The program's own.
constexpr int kIsFolder = 0x100;
constexpr int kNotRegular = 0x101;
constexpr int kTooLarge = 0x102;
constexpr int kNameTooLong = 0x103;

// Attributes.
constexpr std::uint16_t kReadOnly = 0x01, kHidden = 0x02, kSystem = 0x04, kVolume = 0x08,
                        kFolder = 0x10;

// The longest path DOS takes, its terminating zero included.
constexpr std::size_t kMaxPath = 80;

inline platform::Error fail(const Regs& r) {
  return r.carry ? platform::Error::from_code(r.ax) : platform::Error();
}

// A path as DOS takes it: zero-terminated in the data segment; refused
// when too long.
struct DosPath {
  char text[kMaxPath];
  bool ok = false;
  explicit DosPath(const std::string& path);
};

// Deletes a file, clearing its read-only attribute first where that is
// what keeps it.
platform::Error remove_name(const char* path);

// The attributes of a name (4300h).
platform::Error attributes_of(const char* path, std::uint16_t* attr);

// The file system's date and time fields and seconds since 1970 (local
// time, which is all DOS keeps).
platform::FileTime time_from_dos(std::uint16_t date, std::uint16_t time);
void time_to_dos(const platform::FileTime& t, std::uint16_t* date, std::uint16_t* time);

// The name each open handle was opened by, for the calls that DOS only
// takes by name (attributes); empty for a handle not opened by name.
const char* handle_path(int handle);
void set_handle_path(int handle, const char* path);

// An entry as find first and find next (4Eh, 4Fh) leave it.
struct FindData {
  std::uint8_t reserved[21];
  std::uint8_t attr;
  std::uint16_t time, date;
  std::uint32_t size;
  char name[13];
} __attribute__((packed));

// Find first of pattern with the attributes to include, or find next when
// pattern is null; found becomes the transfer area each time, as another
// listing may have used it in between.
platform::Error find_entry(FindData* found, const char* pattern, std::uint16_t attrs);

// The canonical full name (60h), the identity of a file on DOS together
// with its drive.
void identity_of(const char* path, platform::FileStatus* st);

}  // namespace dos
