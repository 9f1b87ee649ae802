// UTF-8 and UTF-16 names, file times and status on Windows.
#include "win32/wide.h"

namespace platform::win32 {

// Converts names, times and file status between Windows' forms and the program's own. Neither name
// conversion can fail: widen turns bytes it can't decode into U+FFFD and goes on, while narrow
// encodes whatever units it is given. The time functions shift between the 1601 and 1970 epochs,
// and status_of uses from_filetime for its three times and is_link to tell links from other
// reparse points. The functions share no mutable state, so they need no order of calls.
std::wstring widen(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    // These defaults stand when no branch below matches: a bad byte gives one U+FFFD and only that
    // byte is skipped, so decoding resumes at the next one.
    unsigned cp = 0xFFFD;
    std::size_t len = 1;
    auto cont = [&](std::size_t k) {
      // The bounds test comes first, so a sequence cut off at the end of the string is never read
      // past it.
      return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    auto bits = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]) & 0x3Fu; };
    if (b < 0x80) {
      cp = b;
    } else if (b >= 0xC2 && b < 0xE0 && cont(1)) {
      cp = ((b & 0x1Fu) << 6) | bits(1);
      len = 2;
    } else if (b >= 0xE0 && b < 0xF0 && cont(1) && cont(2)) {
      cp = ((b & 0x0Fu) << 12) | (bits(1) << 6) | bits(2);
      len = 3;
      if (cp < 0x800) cp = 0xFFFD;  // overlong; surrogates are let through on purpose
    } else if (b >= 0xF0 && b < 0xF5 && cont(1) && cont(2) && cont(3)) {
      cp = ((b & 0x07u) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
      len = 4;
      if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
    }
    i += len;
    if (cp >= 0x10000) {
      // Splits into a surrogate pair: U+1F600 leaves 0xF600, whose top ten bits give 0xD83D and
      // low ten bits 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
  }
  return out;
}

std::string narrow(std::wstring_view w) {
  std::string out;
  out.reserve(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) {
    unsigned cp = static_cast<unsigned>(w[i]) & 0xFFFF;
    // A high half joins only with a low half right after it. Any other half keeps its own value
    // and takes the three-byte branch: 0xD800 alone becomes ED A0 80, which widen turns back into
    // 0xD800.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < w.size()) {
      unsigned lo = static_cast<unsigned>(w[i + 1]) & 0xFFFF;
      if (lo >= 0xDC00 && lo < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

namespace {
// From 1601-01-01 to 1970-01-01 in ticks of 100 ns.
constexpr std::int64_t kEpochTicks = 116444736000000000LL;
}  // namespace

FileTime from_filetime(const FILETIME& ft) {
  std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                ft.dwLowDateTime) -
      kEpochTicks;
  std::int64_t sec = ticks / 10000000, rest = ticks % 10000000;
  // Division truncates toward zero, so times before 1970 need a borrow to keep the nanoseconds
  // from 0 to 999999999: -1 tick becomes second -1 with 999999900 ns.
  if (rest < 0) rest += 10000000, --sec;
  return {sec, rest * 100};
}

FILETIME to_filetime(const FileTime& t) {
  // Anything finer than 100 ns is dropped.
  auto ticks = static_cast<std::uint64_t>(t.sec * 10000000 + t.nsec / 100 + kEpochTicks);
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

bool is_link(HANDLE h, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  // Other reparse points, such as files kept in the cloud, are files.
  FILE_ATTRIBUTE_TAG_INFO tag;
  // When the tag can't be read, the file counts as a link, so status_of won't report it as
  // regular.
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

Error status_of(HANDLE h, FileStatus* out) {
  BY_HANDLE_FILE_INFORMATION info;
  // FILE_TYPE_UNKNOWN can be an answer or a failure; only the last error tells them apart.
  DWORD type = GetFileType(h);
  if (type != FILE_TYPE_DISK) {
    // Consoles, pipes and devices have no file information to speak of.
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return last_error();
    *out = FileStatus{};
    out->kind = FileKind::other;
    out->mode = 0666;
    return {};
  }
  if (!GetFileInformationByHandle(h, &info)) return last_error();
  const DWORD a = info.dwFileAttributes;
  // The link test comes first because a junction or a link to a folder also carries the directory
  // attribute.
  out->kind = is_link(h, a)                    ? FileKind::symlink
              : (a & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::folder
              : (a & FILE_ATTRIBUTE_DEVICE)    ? FileKind::other
                                               : FileKind::regular;
  out->mode = (a & FILE_ATTRIBUTE_READONLY) ? 0444u : 0666u;
  out->atime = from_filetime(info.ftLastAccessTime);
  out->mtime = from_filetime(info.ftLastWriteTime);
  out->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out->device = info.dwVolumeSerialNumber;
  out->inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out->links = info.nNumberOfLinks;
  // No POSIX ids here: the same for every file, so no output ever differs
  // from its input in owner or group.
  out->owner = out->group = 0;
  // The change time, which a write or a change of attributes moves and no
  // call of ours sets: what tells that an input changed while it was read.
  FILE_BASIC_INFO basic;
  // A failure here returns after most of *out is filled, so callers must check the error before
  // using it.
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return last_error();
  FILETIME ct;
  ct.dwLowDateTime = static_cast<DWORD>(basic.ChangeTime.QuadPart);
  ct.dwHighDateTime =
      static_cast<DWORD>(static_cast<std::uint64_t>(basic.ChangeTime.QuadPart) >> 32);
  out->ctime = from_filetime(ct);
  return {};
}

}  // namespace platform::win32
