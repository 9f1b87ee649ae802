// Helpers of the tests on POSIX systems: scratch folders and files. The
// pictures and the codec come from the shared part (pictures_and_codes.cpp).
#include "support/scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testing_support {

namespace {

// The first usable choice wins: WALLROT_TEST_TMPDIR overrides on_tmpfs, and a /dev/shm that is
// missing or not writable falls through to TMPDIR and then /tmp.
std::string scratch_root(bool on_tmpfs) {
  if (const char* d = std::getenv("WALLROT_TEST_TMPDIR"); d && *d) return d;
  struct stat st;
  if (on_tmpfs && stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) &&
      access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  if (const char* d = std::getenv("TMPDIR"); d && *d) return d;
  return "/tmp";
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  // Read-only entries go as well: the folder's write permission is what
  // counts. One that cannot be removed must not stop the rest.
  (void)remove(path);
  // Any other value would make nftw stop early.
  return 0;
}

}  // namespace

ScratchDir::ScratchDir(bool on_tmpfs) {
  std::string tmpl = scratch_root(on_tmpfs) + "/wallrot-test.XXXXXX";
  // mkdtemp writes the chosen name over the X's, hence the mutable buffer with its own terminator.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
  path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  // Restores access a test may have removed from the top folder, since deleting entries needs
  // write and search permission on it.
  chmod(path_.c_str(), 0755);
  // Contents go before their folder (FTW_DEPTH), and links are not followed (FTW_PHYS), so nothing
  // they point to outside is touched.
  nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// The working folder belongs to the whole process, so nested objects must end in reverse order for
// each to restore the right one.
ChangeDir::ChangeDir(const std::string& dir) {
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) throw std::runtime_error("getcwd failed");
  old_ = buf;
  if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed: " + dir);
}

ChangeDir::~ChangeDir() {
  if (chdir(old_.c_str()) != 0) std::abort();
}

void write_file(const std::string& path, const Bytes& data, unsigned mode) {
  // The requested mode waits for fchmod, which the umask does not trim.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t r = write(fd, data.data() + done, data.size() - done);
    if (r <= 0) throw std::runtime_error("cannot write " + path);
    done += static_cast<std::size_t>(r);
  }
  fchmod(fd, mode);
  close(fd);
}

void write_into(const std::string& path, std::uint64_t offset, const Bytes& data, bool keep_time) {
  // There is no O_CREAT, so the file must exist already. O_APPEND is set only for kAtEnd, because
  // on Linux it would make pwrite ignore its offset and append.
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | (offset == kAtEnd ? O_APPEND : 0));
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  struct stat before {};
  // The times must be read before the write, which changes them.
  fstat(fd, &before);
  const ssize_t n = offset == kAtEnd
                        ? write(fd, data.data(), data.size())
                        : pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
  // UTIME_OMIT leaves the access time alone; futimens itself still moves the change time forward.
  const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  // The data goes out in a single call, so a short write counts as a failure rather than being
  // continued.
  const bool ok =
      n == static_cast<ssize_t>(data.size()) && (!keep_time || futimens(fd, times) == 0);
  close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

bool rename_over(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

std::optional<Bytes> read_file(const std::string& path) {
  // A symbolic link at the end of the path is refused, and gives nullopt like any failed open.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Bytes data;
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0) {
      close(fd);
      return std::nullopt;
    }
    if (r == 0) break;
    data.insert(data.end(), buf, buf + r);
  }
  close(fd);
  return data;
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a dangling one exists.
  return lstat(path.c_str(), &st) == 0;
}

void make_dir(const std::string& path) {
  // A folder that is already there is an error too, and parents are not created.
  if (mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + path);
}

void remove_path(const std::string& path) {
  // unlink refuses a folder, which rmdir then removes if empty; a folder with contents stays,
  // without any report.
  if (unlink(path.c_str()) != 0) (void)rmdir(path.c_str());
}

std::vector<std::string> list_names(const std::string& dir, bool with_hidden) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // The lock file is left out even when with_hidden is true.
    if (n == "." || n == ".." || n == kLockFile) continue;
    if (!with_hidden && n[0] == '.') continue;
    names.push_back(n);
  }
  closedir(d);
  return names;
}

}  // namespace testing_support
