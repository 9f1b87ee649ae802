// Helpers of the conversion, rotation and end-to-end tests: a scratch folder,
// whole-file reads and writes, deterministic pictures, hand-made code streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"

namespace testing_support {

// A fresh folder, removed with everything in it at the end. It lies under
// $WALLROT_TEST_TMPDIR, else $TMPDIR, else /tmp; with on_tmpfs, under
// /dev/shm when there is one (for tests of many small files, where the
// disk's syncs would only add time).
class ScratchDir {
 public:
  explicit ScratchDir(bool on_tmpfs = false);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Changes into a folder for the lifetime of the object.
class ChangeDir {
 public:
  explicit ChangeDir(const std::string& dir);
  ~ChangeDir();
  ChangeDir(const ChangeDir&) = delete;
  ChangeDir& operator=(const ChangeDir&) = delete;

 private:
  std::string old_;
};

void write_file(const std::string& path, const Bytes& data, unsigned mode = 0644);
std::optional<Bytes> read_file(const std::string& path);
bool exists(const std::string& path);  // without following a symbolic link
void make_dir(const std::string& path);
// Removes a file or an empty folder, read-only or not; gone already is fine.
void remove_path(const std::string& path);
// Writes `data` into the file at `offset`, or at its end with kAtEnd, and
// keeps the rest, as another program writing to a file being read would;
// with keep_time its time of last writing is put back after, as a tool that
// copies times would, so that only its change time shows the writing.
inline constexpr std::uint64_t kAtEnd = UINT64_MAX;
void write_into(const std::string& path, std::uint64_t offset, const Bytes& data,
                bool keep_time = false);
// Renames a file onto another name, replacing what is there; false where
// the system refuses, as Wine does while the file replaced is open.
bool rename_over(const std::string& from, const std::string& to);
// Names in the folder in the order of its own listing, without "." and "..",
// and without the folder lock's file, which every run leaves behind (the
// tests of the lock look at it by its name).
std::vector<std::string> list_names(const std::string& dir, bool with_hidden = true);
inline constexpr const char* kLockFile = ".wallrot.lock";

// A 24-bit bitmap file, the same for the same seed: soft gradients with
// shapes and some grain, so that it compresses about as a photo does.
Bytes make_picture(unsigned seed, int width = 1024, int height = 768);

// A code stream written by hand: each code at the given width, least
// significant bit first, as the compressed format packs them.
Bytes pack_codes(const std::vector<int>& codes, int width);

}  // namespace testing_support
