// The codec's source and sink over open files.
#include "file_io.h"

#include <algorithm>
#include <cstring>

namespace conversion {

// Requests this large go straight to the file: the codec reads and writes
// whole blocks, less a few bytes it keeps, and copying them would cost more
// than the system call saved. Never more than a block, which the rest
// assumes.
constexpr std::size_t kDirect = kBlockSize < 16 * 1024 ? kBlockSize : 16 * 1024;

std::ptrdiff_t FileSource::read(std::uint8_t* buf, std::size_t n) {
  if (n == 0) return 0;
  if (pos_ == end_) {
    std::size_t got = 0;
    if (n >= kDirect) {
      error_ = file_.read(buf, n, &got);
      return error_.ok() ? static_cast<std::ptrdiff_t>(got) : -1;
    }
    if (!block_) block_ = std::make_unique<std::uint8_t[]>(kBlockSize);
    error_ = file_.read(block_.get(), kBlockSize, &got);
    if (!error_.ok()) return -1;
    pos_ = 0;
    end_ = got;
    if (got == 0) return 0;
  }
  std::size_t k = std::min(n, end_ - pos_);
  std::memcpy(buf, block_.get() + pos_, k);
  pos_ += k;
  return static_cast<std::ptrdiff_t>(k);
}

bool FileSink::put(const std::uint8_t* buf, std::size_t n) {
  error_ = file_.write_all(buf, n);
  failed_ = !error_.ok();
  return !failed_;
}

bool FileSink::write(const std::uint8_t* buf, std::size_t n) {
  if (failed_) return false;
  if (used_ == 0 && n >= kDirect) return put(buf, n);
  if (used_ + n <= kBlockSize) {
    if (!block_) block_ = std::make_unique<std::uint8_t[]>(kBlockSize);
    std::memcpy(block_.get() + used_, buf, n);
    used_ += n;
    return true;
  }
  if (!flush()) return false;
  if (n >= kDirect) return put(buf, n);
  std::memcpy(block_.get(), buf, n);
  used_ = n;
  return true;
}

bool FileSink::flush() {
  if (failed_) return false;
  if (used_ == 0) return true;
  std::size_t n = used_;
  used_ = 0;
  return put(block_.get(), n);
}

}  // namespace conversion
