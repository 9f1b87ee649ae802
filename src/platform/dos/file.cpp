// Files on DOS through INT 21h handles. DOS has no status call for a
// handle: its size comes from a seek, its date and time from 5700h, its
// attributes from the name it was opened by.
#include "platform/file.h"

#include <cstring>
#include <utility>

#include "dos/system_dos.h"
#include "platform/folder.h"
#include "system.h"

namespace dos {

// Carries out file work by loading registers for INT 21h and turning the carry flag and AX back
// into an Error. A path first passes through DosPath, which leaves before setting ok when the name
// is too long or holds a zero byte. Opening or creating a file records its path in g_handle_paths
// under the handle; status and set_mode look it up there because DOS gives attributes by name
// only, and close empties the slot. The functions that take a path share the attribute, identity
// and search helpers with File.
DosPath::DosPath(const std::string& path) {
  text[0] = 0;
  if (path.size() + 1 > sizeof text || path.find('\0') != std::string::npos) return;
  std::memcpy(text, path.c_str(), path.size() + 1);
  ok = true;
}

// The attribute word is stored even when the call fails, so it means something only if the Error
// is ok.
platform::Error attributes_of(const char* path, std::uint16_t* attr) {
  Regs r;
  r.ax = 0x4300;
  r.dx = near(path);
  int21(r);
  *attr = r.cx;
  return fail(r);
}

namespace {

// A program has 20 handles by default, numbered from 0, so the handle itself is the index.
constexpr int kHandles = 20;
char g_handle_paths[kHandles][kMaxPath];

// DOS dates run from 1980 to 2107: days counted year by year, in 32 bits.
constexpr std::int64_t k1980 = 315532800;  // 1980-01-01 00:00:00 in seconds since 1970
constexpr std::uint8_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The century rule matters within the DOS range: 2000 is a leap year, 2100 is not.
unsigned days_in_year(unsigned y) {
  return (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
}

unsigned days_in_month(unsigned y, unsigned m) {
  return kMonthDays[m - 1] + (m == 2 && days_in_year(y) == 366 ? 1u : 0u);
}

}  // namespace

// The date packs year since 1980, month and day in 7, 4 and 5 bits; the time packs hour, minute
// and two-second units in 5, 6 and 5. Date 0x5862 is 44, 3, 2, so 2024-03-02: 1 day, plus 31 and
// 29 for the months before, is 61 days into the year.
platform::FileTime time_from_dos(std::uint16_t date, std::uint16_t time) {
  const unsigned year = 1980u + (date >> 9);
  unsigned month = (date >> 5) & 15, day = date & 31;
  // A file without a date has zeros here. Day 0 would wrap below zero in the unsigned count, and
  // months 13 to 15 would read past kMonthDays.
  if (month < 1 || month > 12) month = 1;
  if (day < 1) day = 1;
  std::uint32_t days = day - 1;
  for (unsigned y = 1980; y < year; ++y) days += days_in_year(y);
  for (unsigned m = 1; m < month; ++m) days += days_in_month(year, m);
  const std::uint32_t secs = (time >> 11) * 3600u + ((time >> 5) & 63) * 60u + (time & 31) * 2u;
  // The sum is made in 64 bits, since the last years of the range pass what 32 bits hold.
  return {k1980 + static_cast<std::int64_t>(days) * 86400 + secs, 0};
}

void time_to_dos(const platform::FileTime& t, std::uint16_t* date, std::uint16_t* time) {
  constexpr std::int64_t kLast = 4354819199 - k1980;  // 2107-12-31 23:59:59
  // Times outside the DOS range move to its nearer end. The clamped value is at most 4039286399,
  // so the cast to 32 bits below loses nothing.
  const std::int64_t since = t.sec < k1980 ? 0 : t.sec - k1980 > kLast ? kLast : t.sec - k1980;
  const auto s = static_cast<std::uint32_t>(since);
  std::uint32_t days = s / 86400;
  const std::uint32_t rest = s % 86400;
  // The days left over count from 0, hence the + 1 for the date. With 60 left in a leap year,
  // January takes 31 and February 29, which leaves 0: March 1. Seconds are halved, so an odd
  // second is lost: 5 is stored as 2 and read back as 4.
  unsigned y = 1980, m = 1;
  while (days >= days_in_year(y)) days -= days_in_year(y++);
  while (days >= days_in_month(y, m)) days -= days_in_month(y, m++);
  *date = static_cast<std::uint16_t>(((y - 1980) << 9) | (m << 5) | (days + 1));
  *time = static_cast<std::uint16_t>(((rest / 3600) << 11) | (((rest / 60) % 60) << 5) |
                                     ((rest % 60) / 2));
}

// Empty for a handle with no recorded path, such as the standard ones. A relative path is kept as
// it was given, so it finds the file only while the current folder is the same.
const char* handle_path(int handle) {
  return handle >= 0 && handle < kHandles ? g_handle_paths[handle] : "";
}

void set_handle_path(int handle, const char* path) {
  if (handle < 0 || handle >= kHandles) return;
  std::size_t n = std::strlen(path);
  // A name that does not fit is dropped whole; cut short, it could name another file.
  if (n >= kMaxPath) n = 0;
  std::memcpy(g_handle_paths[handle], path, n);
  g_handle_paths[handle][n] = 0;
}

// DOS has no inode, so the identity is a hash of the full name from 60h, or of the path as given
// if that call fails. It belongs to the name, not the contents: a renamed file gets another one.
void identity_of(const char* path, platform::FileStatus* st) {
  char full[kMaxPath];
  Regs r;
  r.ax = 0x6000;
  r.si = near(path);
  r.di = near(full);
  int21(r);
  const char* name = r.carry ? path : full;
  // FNV-1a in 32 bits; the product is meant to wrap. Letters are raised to capitals first, as DOS
  // names ignore case.
  std::uint32_t h = 2166136261u;
  for (const char* p = name; *p != 0; ++p) {
    char c = *p;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  // The low five bits number the drive letter in either case: C and c both give 3.
  st->device = (name[0] != 0 && name[1] == ':') ? static_cast<std::uint64_t>(name[0] & 0x1F) : 0;
  st->inode = h;
}

namespace {

platform::Error delete_name(const char* path) {
  Regs r;
  r.ax = 0x4100;
  r.dx = near(path);
  int21(r);
  return fail(r);
}

}  // namespace

// No heap: the break handler and the last words of a failing program use it.
platform::Error remove_name(const char* path) {
  platform::Error e = delete_name(path);
  if (e.code() != kAccessDenied) return e;
  std::uint16_t attr;
  // Access is also denied for folders and for other reasons; only a read-only file is worth a
  // second try, and the rest keep the first error.
  if (!attributes_of(path, &attr).ok() || (attr & kReadOnly) == 0 || (attr & kFolder) != 0)
    return e;
  Regs r;
  r.ax = 0x4301;
  // Keeps hidden, system and archive and drops read-only: 0x21 becomes 0x20.
  r.cx = attr & 0x26;
  r.dx = near(path);
  int21(r);
  if (r.carry) return e;
  return delete_name(path);
}

// A null pattern continues the search. DOS keeps its search state in the transfer area, so the
// same FindData must come back each time; setting the area on each call lets other searches run in
// between.
platform::Error find_entry(FindData* found, const char* pattern, std::uint16_t attrs) {
  Regs r;
  r.ax = 0x1A00;
  r.dx = near(found);
  int21(r);
  r = Regs{};
  if (pattern) {
    r.ax = 0x4E00;
    r.cx = attrs;
    r.dx = near(pattern);
  } else {
    r.ax = 0x4F00;
  }
  int21(r);
  return fail(r);
}

}  // namespace dos

namespace platform {

using dos::int21;
using dos::near;
using dos::Regs;

namespace {

unsigned mode_of(std::uint16_t attr) {
  return (attr & dos::kReadOnly) ? 0444u : 0666u;
}

// A handle of a character device (the console, NUL, a printer).
bool is_device_handle(File::NativeHandle h, std::uint16_t* info = nullptr) {
  Regs r;
  r.ax = 0x4400;
  r.bx = static_cast<std::uint16_t>(h);
  int21(r);
  if (info) *info = r.dx;
  // Bit 7 marks a device. The info word is filled on failure too, so it counts only when the
  // result is true.
  return !r.carry && (r.dx & 0x80) != 0;
}

// The origin is 0 for the start, 1 for the current position, 2 for the end. The offset is split
// over CX and DX: 0x12345 goes as 1 and 0x2345.
Error seek(File::NativeHandle h, std::uint8_t how, std::uint32_t offset, std::uint32_t* pos) {
  Regs r;
  r.ax = static_cast<std::uint16_t>(0x4200 | how);
  r.bx = static_cast<std::uint16_t>(h);
  r.cx = static_cast<std::uint16_t>(offset >> 16);
  r.dx = static_cast<std::uint16_t>(offset);
  int21(r);
  if (pos) *pos = (static_cast<std::uint32_t>(r.dx) << 16) | r.ax;
  return dos::fail(r);
}

Error open_handle(const std::string& path, File::NativeHandle* h) {
  dos::DosPath p(path);
  if (!p.ok) return error_for(Failure::name_too_long);
  Regs r;
  r.ax = 0x3D00;  // read only, compatibility sharing
  r.dx = near(p.text);
  int21(r);
  if (r.carry) return Error::from_code(r.ax);
  *h = r.ax;
  dos::set_handle_path(r.ax, p.text);
  return {};
}

}  // namespace

File::~File() {
  // An error from this close is lost; a caller that needs it must call close() first.
  if (owned_ && handle_ != kNoHandle) (void)close();
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), owned_(other.owned_) {}

File& File::operator=(File&& other) noexcept {
  // Without this test, moving a File onto itself would close its own handle.
  if (this != &other) {
    if (owned_ && handle_ != kNoHandle) (void)close();
    handle_ = std::exchange(other.handle_, kNoHandle);
    owned_ = other.owned_;
  }
  return *this;
}

Error File::open_for_reading(const std::string& path, File* out, bool) {
  NativeHandle h = kNoHandle;
  if (Error e = open_handle(path, &h); !e.ok()) return e;
  *out = File(h, true);
  return {};
}

Error File::create_new(const std::string& path, File* out) {
  dos::DosPath p(path);
  if (!p.ok) return error_for(Failure::name_too_long);
  Regs r;
  // 5Bh fails if the name exists, so no existing file is emptied.
  r.ax = 0x5B00;
  r.cx = 0;
  r.dx = near(p.text);
  int21(r);
  if (r.carry) return Error::from_code(r.ax);
  dos::set_handle_path(r.ax, p.text);
  *out = File(r.ax, true);
  return {};
}

Error File::open_folder(const std::string&, File*) {
  return Error::from_code(dos::kNotSupported);
}

// DOS opened handles 0 to 2 before the program started; unowned, they are never closed from here.
File File::standard_input() {
  return File(0, false);
}
File File::standard_output() {
  return File(1, false);
}
File File::standard_error() {
  return File(2, false);
}

bool File::is_terminal() const {
  std::uint16_t info = 0;
  // The two low bits mark the console, so NUL and a printer are devices but no terminals.
  return is_device_handle(handle_, &info) && (info & 0x03) != 0;
}

Error File::read(std::uint8_t* buf, std::size_t n, std::size_t* got) {
  *got = 0;
  while (n > 0) {
    // The count must fit in 16 bits: 40000 bytes go as 32768 and 7232.
    const auto chunk = static_cast<std::uint16_t>(n > 0x8000 ? 0x8000 : n);
    Regs r;
    r.ax = 0x3F00;
    r.bx = static_cast<std::uint16_t>(handle_);
    r.cx = chunk;
    r.dx = near(buf);
    int21(r);
    if (r.carry) return Error::from_code(r.ax);
    *got += r.ax;
    // A short count means the end of the file or one line typed at the console; asking again could
    // wait for more input.
    if (r.ax < chunk) break;
    buf += r.ax;
    n -= r.ax;
  }
  return {};
}

Error File::read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t n, std::size_t* got) {
  std::uint32_t here;
  if (Error e = seek(handle_, 1, 0, &here); !e.ok()) return e;
  // No DOS seek reaches this far, so it reads as past the end: no bytes and no error.
  if (offset > 0xFFFFFFFFu) {
    *got = 0;
    return {};
  }
  if (Error e = seek(handle_, 0, static_cast<std::uint32_t>(offset), nullptr); !e.ok()) return e;
  Error e = read(buf, n, got);
  // The handle has a single position, so it is put back even after a failed read, and the read's
  // error comes first.
  Error back = seek(handle_, 0, here, nullptr);
  return e.ok() ? back : e;
}

Error File::write_all(const std::uint8_t* buf, std::size_t n) {
  // With n at 0 no call is made, and that matters: a DOS write of zero bytes cuts the file off at
  // the current position.
  while (n > 0) {
    const auto chunk = static_cast<std::uint16_t>(n > 0x8000 ? 0x8000 : n);
    Regs r;
    r.ax = 0x4000;
    r.bx = static_cast<std::uint16_t>(handle_);
    r.cx = chunk;
    r.dx = near(buf);
    int21(r);
    if (r.carry) return Error::from_code(r.ax);
    // DOS reports a full disk as a short write.
    if (r.ax < chunk) return Error::from_code(dos::kDiskFull);
    buf += chunk;
    n -= chunk;
  }
  return {};
}

Error File::status(FileStatus* out) const {
  *out = FileStatus{};
  if (is_device_handle(handle_)) {
    out->kind = FileKind::other;
    return {};
  }
  std::uint32_t here, end;
  // The size is the position at the end, so the old position is noted first and restored before
  // anything else can return.
  if (Error e = seek(handle_, 1, 0, &here); !e.ok()) return e;
  if (Error e = seek(handle_, 2, 0, &end); !e.ok()) return e;
  if (Error e = seek(handle_, 0, here, nullptr); !e.ok()) return e;
  Regs r;
  r.ax = 0x5700;
  r.bx = static_cast<std::uint16_t>(handle_);
  int21(r);
  if (r.carry) return Error::from_code(r.ax);
  out->kind = FileKind::regular;
  out->size = end;
  out->mtime = out->atime = out->ctime = dos::time_from_dos(r.dx, r.cx);
  const char* path = dos::handle_path(static_cast<int>(handle_));
  // Without a path the attributes stay 0, which gives mode 0666, and the identity keeps its
  // defaults.
  std::uint16_t attr = 0;
  if (path[0] != 0) {
    if (Error e = dos::attributes_of(path, &attr); !e.ok()) return e;
    dos::identity_of(path, out);
  }
  out->mode = mode_of(attr);
  return {};
}

Error File::set_mode(unsigned mode) {
  const char* path = dos::handle_path(static_cast<int>(handle_));
  std::uint16_t attr;
  if (Error e = dos::attributes_of(path, &attr); !e.ok()) return e;
  // Read-only is set only when nobody may write: 0444 sets it, 0644 clears it.
  const auto wanted = static_cast<std::uint16_t>((mode & 0222) == 0 ? (attr | dos::kReadOnly)
                                                                    : (attr & ~dos::kReadOnly));
  if (wanted == attr) return {};
  Regs r;
  r.ax = 0x4301;
  r.cx = wanted & 0x27;
  r.dx = near(path);
  int21(r);
  return dos::fail(r);
}

Error File::set_owner(std::uint32_t, std::uint32_t) {
  return {};
}

// Only the modification time is stored. Call this after the last write, since a later one makes
// DOS stamp the file anew.
Error File::set_times(const FileTime&, const FileTime& mtime) {
  Regs r;
  r.ax = 0x5701;
  r.bx = static_cast<std::uint16_t>(handle_);
  dos::time_to_dos(mtime, &r.dx, &r.cx);
  int21(r);
  return dos::fail(r);
}

Error File::sync() {
  Regs r;
  r.ax = 0x6800;
  r.bx = static_cast<std::uint16_t>(handle_);
  int21(r);
  if (!r.carry) return {};
  if (r.ax != dos::kNotSupported) return Error::from_code(r.ax);
  // Before DOS 3.3: closing a duplicate of the handle writes it out.
  r = Regs{};
  r.ax = 0x4500;
  r.bx = static_cast<std::uint16_t>(handle_);
  int21(r);
  if (r.carry) return Error::from_code(r.ax);
  // The duplicate's number must leave AX before the next function number overwrites it.
  r.bx = r.ax;
  r.ax = 0x3E00;
  int21(r);
  return dos::fail(r);
}

// DOS runs one program at a time; a lock has nothing to keep out.
Error File::lock(bool, bool) {
  return {};
}

Error File::close() {
  if (handle_ == kNoHandle) return {};
  // The handle is forgotten before the call, so a second close does nothing even if this one
  // fails.
  const NativeHandle h = std::exchange(handle_, kNoHandle);
  if (!owned_) return {};
  Regs r;
  r.ax = 0x3E00;
  r.bx = static_cast<std::uint16_t>(h);
  int21(r);
  // DOS gives the number out again, and a stale path would then describe the wrong file.
  dos::set_handle_path(static_cast<int>(h), "");
  return dos::fail(r);
}

namespace {

// A drive's root, or the current folder: no attributes or entry of their own.
bool is_root_or_current(std::string_view p) {
  if (p == "." || p == "\\" || p == "/") return true;
  if (p.size() == 2 && p[1] == ':') return true;
  return p.size() == 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

}  // namespace

Error path_status(const std::string& path, FileStatus* out) {
  *out = FileStatus{};
  if (is_root_or_current(path)) {
    out->kind = FileKind::folder;
    out->mode = 0666;
    return {};
  }
  if (names_device(path)) {
    out->kind = FileKind::other;
    return {};
  }
  dos::DosPath p(path);
  if (!p.ok) return error_for(Failure::name_too_long);
  std::uint16_t attr;
  if (Error e = dos::attributes_of(p.text, &attr); !e.ok()) return e;
  out->mode = mode_of(attr);
  dos::identity_of(p.text, out);
  // A folder returns here with size and times at their defaults.
  if (attr & dos::kFolder) {
    out->kind = FileKind::folder;
    return {};
  }
  dos::FindData found;
  // A search skips hidden and system files unless their bits are asked for, and they would seem
  // missing.
  if (Error e = dos::find_entry(&found, p.text, dos::kReadOnly | dos::kHidden | dos::kSystem);
      !e.ok())
    return e;
  out->kind = FileKind::regular;
  out->size = found.size;
  out->mtime = out->atime = out->ctime = dos::time_from_dos(found.date, found.time);
  return {};
}

// A read-only file is deleted as on the other systems, where the folder's
// permission decides: its attribute is cleared first.
Error remove_file(const std::string& path) {
  dos::DosPath p(path);
  if (!p.ok) return error_for(Failure::name_too_long);
  return dos::remove_name(p.text);
}

// DOS renames only onto a free name: replacing is a deletion, then the
// rename. Callers order their steps so that a crash between the two still
// leaves every picture complete in some file.
Error rename_file(const std::string& from, const std::string& to, bool replace) {
  dos::DosPath f(from), t(to);
  if (!f.ok || !t.ok) return error_for(Failure::name_too_long);
  std::uint16_t attr;
  // Used as a test for existence; on any failure the rename goes ahead and reports its own error.
  if (dos::attributes_of(t.text, &attr).ok()) {
    if (!replace) return Error::from_code(dos::kFileExists);
    if (Error e = remove_file(to); !e.ok()) return e;
  }
  Regs r;
  r.ax = 0x5600;
  r.dx = near(f.text);
  r.di = near(t.text);
  int21(r);
  return dos::fail(r);
}

// A folder's entries are written with the file (68h); there is nothing more.
Error sync_folder(const std::string&) {
  return {};
}

// The separator stays, so a name can be appended directly: C:\A\B gives C:\A\, C:B gives C:, and B
// gives nothing. The result points into the caller's text.
std::string_view dir_part(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] != '\\' && path[end - 1] != '/' && path[end - 1] != ':') --end;
  return path.substr(0, end);
}

NameRules name_rules() {
  return {true, true};
}

}  // namespace platform
