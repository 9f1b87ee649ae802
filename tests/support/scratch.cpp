// Helpers of the tests: scratch folders, files, pictures, the codec in memory.
#include "support/scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testing_support {

namespace {

// An empty variable counts as unset. WALLROT_TEST_TMPDIR is looked at first, so it wins even when
// on_tmpfs asks for memory, while TMPDIR counts only after /dev/shm has been ruled out.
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
  // nftw ends its walk at the first nonzero return.
  return 0;
}

}  // namespace

ScratchDir::ScratchDir(bool on_tmpfs) {
  // mkdtemp overwrites the six X's in place, so it gets a writable, terminated copy; tmpl keeps
  // the pattern for the error message.
  std::string tmpl = scratch_root(on_tmpfs) + "/wallrot-test.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
  path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  // A test may have taken away the folder's write or search permission, without which an ordinary
  // user could not delete its entries.
  chmod(path_.c_str(), 0755);
  // FTW_DEPTH visits the contents before their folder, which must be empty to be removed; FTW_PHYS
  // removes links themselves and leaves their targets alone.
  nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

ChangeDir::ChangeDir(const std::string& dir) {
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) throw std::runtime_error("getcwd failed");
  old_ = buf;
  if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed: " + dir);
}

ChangeDir::~ChangeDir() {
  // A destructor cannot usefully throw, and going on in the wrong folder would misdirect every
  // later relative path.
  if (chdir(old_.c_str()) != 0) std::abort();
}

void write_file(const std::string& path, const Bytes& data, unsigned mode) {
  // A new file starts writable by its owner; fchmod sets the final mode after the data, unaffected
  // by the umask, so even 0444 works.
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

std::optional<Bytes> read_file(const std::string& path) {
  // With O_NOFOLLOW a symbolic link as the last part of the path gives nullopt, as a missing file
  // does; an empty file gives empty Bytes.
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
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_names(const std::string& dir, bool with_hidden) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  // A folder that cannot be opened looks the same as an empty one.
  if (!d) return names;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (!with_hidden && n[0] == '.') continue;
    names.push_back(n);
  }
  closedir(d);
  return names;
}

Bytes make_picture(unsigned seed, int width, int height) {
  // Bitmap rows are padded to a multiple of four bytes: width 5 gives 15 bytes, so (15 + 3) & ~3 =
  // 16.
  const int row = (width * 3 + 3) & ~3;
  const std::uint32_t pixels = static_cast<std::uint32_t>(row) * static_cast<std::uint32_t>(height);
  const std::uint32_t size = 54 + pixels;
  Bytes b(size, 0);
  // Header fields are stored low byte first, whatever the host's byte order.
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = (v >> 8) & 0xFF;
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(width));
  put32(22, static_cast<std::uint32_t>(height));
  put16(26, 1);
  put16(28, 24);
  put32(34, pixels);

  std::uint32_t state = seed * 2654435761u + 12345u;
  // Every random value comes from this one sequence, so adding, dropping or reordering a call
  // changes the picture for every seed.
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  // Width and height must be positive, as both are divisors here and below.
  const int cx = static_cast<int>(next() % static_cast<unsigned>(width));
  const int cy = static_cast<int>(next() % static_cast<unsigned>(height));
  const int radius = 50 + static_cast<int>(next() % 200);
  const unsigned tint = next();
  for (int y = 0; y < height; ++y) {
    std::uint8_t* p = b.data() + 54 + static_cast<std::size_t>(y) * static_cast<std::size_t>(row);
    for (int x = 0; x < width; ++x) {
      int dx = x - cx, dy = y - cy;
      bool inside = dx * dx + dy * dy < radius * radius;
      // One draw per pixel, 0 to 7, is added to all three channels, so the grain varies brightness
      // more than hue.
      unsigned grain = next() & 7;
      unsigned r = (x * 255 / width + (tint & 0x3F)) & 0xFF;
      unsigned g = (y * 255 / height + ((tint >> 8) & 0x3F)) & 0xFF;
      unsigned bl = ((x + y) / 8 + ((tint >> 16) & 0x3F)) & 0xFF;
      if (inside) r = 255 - r, g = (g / 2) & 0xFF;
      // Bytes go in the order blue, green, red; sums past 255 wrap round.
      p[3 * x] = static_cast<std::uint8_t>((bl + grain) & 0xFF);
      p[3 * x + 1] = static_cast<std::uint8_t>((g + grain) & 0xFF);
      p[3 * x + 2] = static_cast<std::uint8_t>((r + grain) & 0xFF);
    }
  }
  return b;
}

// Codes enter acc above the bits still waiting, and full bytes leave from the bottom. With width
// 9, codes 1 and 2 give 01, then 2 << 1 = 04, then a last byte 00 for the two bits left. A code
// must fit in width, or its upper bits would mix into the next one.
Bytes pack_codes(const std::vector<int>& codes, int width) {
  Bytes out;
  std::uint64_t acc = 0;
  int bits = 0;
  for (int c : codes) {
    acc |= static_cast<std::uint64_t>(c) << bits;
    bits += width;
    while (bits >= 8) {
      out.push_back(acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) out.push_back(acc & 0xFF);
  return out;
}

}  // namespace testing_support
