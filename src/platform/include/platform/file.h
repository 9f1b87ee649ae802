// Files by handle and by name: the only way the rest of the program reaches
// the file system. Every call reports its outcome as an Error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// A point in time at the file system's full precision.
struct FileTime {
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

enum class FileKind { regular, folder, symlink, other };

struct FileStatus {
  FileKind kind = FileKind::other;
  // The permission word, which the output takes over from the input. POSIX:
  // the permission bits with set-user-ID, set-group-ID and sticky (07777).
  // Windows: the read-only attribute, as 0444 when set and 0666 when not.
  unsigned mode = 0;
  FileTime atime, mtime;
  FileTime ctime;  // the last change of contents or status; no call can set it
  std::uint64_t size = 0;
  // Together they name the file itself. Windows: the volume's serial number
  // and the file index.
  std::uint64_t device = 0, inode = 0;
  std::uint64_t links = 1;  // the number of names the file has
  // User and group ids. Windows has none of these: both 0 there, for every
  // file, so that every file has "the input's owner and group".
  std::uint32_t owner = 0, group = 0;
};

// Whether two status records describe the same file (not just equal names).
inline bool same_file(const FileStatus& a, const FileStatus& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Read-only by its permission bits: no write bit set for anyone. Decided from
// the bits, not from a failed open, so that it holds for the superuser too.
inline bool is_read_only(const FileStatus& st) {
  return (st.mode & 0222) == 0;
}

// The permission bits of a copy that belongs to another group than the
// file it copies: the copy's group gets no more than `mode` gives everyone,
// since members of another group could read the original only as everyone.
inline unsigned limit_group_to_others(unsigned mode) {
  return mode & ~(070u & ~((mode & 07u) << 3));
}

// An open file. Move-only; the destructor closes silently, close() reports.
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // Opens an existing file for reading. A symbolic link is refused and a
  // special file does not block the open; the caller checks status().kind.
  // With follow_links a symbolic link is read through instead.
  static Error open_for_reading(const std::string& path, File* out, bool follow_links = false);
  // Creates a new file that must not exist yet, for writing, mode 0600 (on
  // Windows: writable, and open for renaming and deleting while it is open).
  static Error create_new(const std::string& path, File* out);
  // Opens a folder, for locking it or syncing its entries.
  static Error open_folder(const std::string& path, File* out);
  // The process's standard streams, not closed by these objects.
  static File standard_input();
  static File standard_output();
  static File standard_error();

  bool is_open() const { return handle_ != kNoHandle; }
  bool is_terminal() const;

  // Reads up to n bytes; *got is 0 at the end of the file.
  Error read(std::uint8_t* buf, std::size_t n, std::size_t* got);
  // The same at a given offset, leaving the file's position where it is.
  Error read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t n, std::size_t* got);
  // Writes all n bytes, or reports why not.
  Error write_all(const std::uint8_t* buf, std::size_t n);
  Error status(FileStatus* out) const;
  Error set_mode(unsigned mode);
  // Gives the file this owner and group; only the superuser may give a file
  // away, so for others this usually fails unless both are theirs already.
  Error set_owner(std::uint32_t owner, std::uint32_t group);
  Error set_times(const FileTime& atime, const FileTime& mtime);
  Error sync();
  // Takes an advisory byte-range lock on the whole file: exclusive, which
  // needs the file open for writing, or shared, which a file open for
  // reading can take and which still keeps out an exclusive one. With wait
  // false, a conflicting lock held elsewhere is reported at once as a
  // failure. POSIX: an fcntl lock of the open file (one of the process where
  // the system has no such kind), which network file systems pass on and
  // Wine's LockFileEx meets; Windows: LockFileEx.
  Error lock(bool wait, bool exclusive = true);
  Error close();

  // For the platform layer itself: a descriptor on POSIX, a HANDLE on
  // Windows; both systems use -1 for none.
  using NativeHandle = std::intptr_t;
  static constexpr NativeHandle kNoHandle = -1;
  NativeHandle native_handle() const { return handle_; }

 private:
  friend class FolderLock;  // holds the lock file it opens its own way
  friend class SetAside;    // Windows: holds the handle that deletes
  File(NativeHandle h, bool owned) : handle_(h), owned_(owned) {}
  NativeHandle handle_ = kNoHandle;
  bool owned_ = true;
};

// Status of a name; a symbolic link is described, not followed.
Error path_status(const std::string& path, FileStatus* out);
Error remove_file(const std::string& path);
// Puts `from` in the place of `to`. With replace true an existing `to` (a
// symbolic link included) is replaced in one step; with replace false an
// existing `to` is left alone and reported as exists.
Error rename_file(const std::string& from, const std::string& to, bool replace);
// Makes the folder's entries (a rename into it) durable.
Error sync_folder(const std::string& dir);

// The folder part of a path, its last separator included ("" for a plain
// name): the one rule of what a folder part is, with this system's own
// separators. dir_of: the folder itself as a name that can be opened ("."
// for a plain name).
std::string_view dir_part(std::string_view path);
std::string dir_of(std::string_view path);

// What a system makes of some names, in every folder.
struct NameRules {
  // A device's name (is_device_name) opens the device, not a file of that name.
  bool device_names = false;
  // A dot or a space at the end of a name is dropped: "A.BM " opens "A.BM".
  bool drops_trailing_dot_and_space = false;
};
// This system's: both on Windows (as on MS-DOS), neither on POSIX.
NameRules name_rules();

// The names that MS-DOS gave its devices and Windows still gives them: CON,
// PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 (also with the digits
// ¹, ² and ³, which Windows takes for 1, 2 and 3), and the console's
// CONIN$ and CONOUT$; in either case, whatever follows the first dot (or a
// colon), and with spaces before it ignored: "aux.bmp", "CON .BMP" and
// "nul.txt.bmp" all name a device. For a name without its folder part; the
// rule itself, the same on every system.
bool is_device_name(std::string_view name);
// Whether opening `path` reaches a device under these rules: the rule, on
// its last component, where the system has such names.
bool names_device(std::string_view path, NameRules rules = name_rules());

// Reads a whole small file into *out, through a symbolic link too (the
// file is only read); a file larger than max_bytes is refused (file too
// large) without reading it, and so is a folder (is a directory) or a
// special file (invalid argument). *status, when given, receives the status
// of the file that was opened as soon as it is known, also when the read
// then fails: that of a link's target, not of the link.
Error read_small_file(const std::string& path, std::size_t max_bytes, std::string* out,
                      FileStatus* status = nullptr);

}  // namespace platform
