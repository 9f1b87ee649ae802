// The directory search over FindFirstFileExW, in the order the folder lists
// itself. The pattern is matched here against each entry's real name: the
// system would also match it against generated short names, so that "*.bmp"
// found q.bmpx by its short name Q~1.BMP.
#include "platform/find.h"

#include "search_listing.h"
#include "win32/wide.h"

namespace platform {

class DirectoryStream {
 public:
  DirectoryStream(HANDLE h, const WIN32_FIND_DATAW& first) : h_(h), data_(first) {}
  ~DirectoryStream() { FindClose(h_); }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  // The entry at hand, or null at the end.
  const WIN32_FIND_DATAW* current() const { return at_end_ ? nullptr : &data_; }
  void advance() {
    if (FindNextFileW(h_, &data_)) return;
    at_end_ = true;
    // A listing that failed midway, told apart from its end.
    DWORD err = GetLastError();
    if (err != ERROR_NO_MORE_FILES) error_ = win32::error_of(err);
  }
  const Error& error() const { return error_; }

 private:
  HANDLE h_;
  WIN32_FIND_DATAW data_;
  bool at_end_ = false;
  Error error_;
};

namespace {

// Ordinary files only: no folders, links, devices, and no hidden or system
// files, as MS-DOS searches with attribute 0. A name that begins with a dot
// is passed over too, as on POSIX: our temporary files have such names.
bool is_ordinary_file(const WIN32_FIND_DATAW& d) {
  constexpr DWORD kNot = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                         FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  if (d.dwFileAttributes & kNot) {
    // A reparse point that is not a link (a file kept in the cloud) is a file.
    bool link =
        d.dwReserved0 == IO_REPARSE_TAG_SYMLINK || d.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT;
    if ((d.dwFileAttributes & (kNot & ~FILE_ATTRIBUTE_REPARSE_POINT)) || link) return false;
  }
  return d.cFileName[0] != L'.';
}

}  // namespace

Error open_listing(std::shared_ptr<DirectoryStream>* stream) {
  WIN32_FIND_DATAW d;
  // Every name, without short names: the pattern is ours to apply.
  HANDLE h = FindFirstFileExW(L".\\*", FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    // A folder with no entry at all (a drive's root) is no failure.
    DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND ? Error() : win32::error_of(err);
  }
  *stream = std::make_shared<DirectoryStream>(h, d);
  return {};
}

int next_match(ffblk* blk) {
  if (!blk->stream) return -1;
  DirectoryStream& s = *blk->stream;
  for (; const WIN32_FIND_DATAW* d = s.current(); s.advance()) {
    if (!is_ordinary_file(*d)) continue;
    std::string name = win32::narrow(d->cFileName);
    if (!match_pattern(blk->pattern, name)) continue;
    blk->ff_name = std::move(name);
    s.advance();
    return 0;
  }
  blk->error = s.error();
  blk->stream.reset();
  return -1;
}

}  // namespace platform
