// The size a bitmap's own header records, against what was restored.
#include "bitmap_check.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace conversion {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

bool bitmap_size_of(const std::uint8_t* head, std::size_t n, std::uint64_t* size) {
  if (n < 18 || head[0] != 'B' || head[1] != 'M') return false;
  const std::uint32_t file_size = le32(head + 2);
  const std::uint32_t pixels_at = le32(head + 10);
  const std::uint32_t info_size = le32(head + 14);
  // The lengths of the headers that the bitmap formats' versions define.
  constexpr std::uint32_t kInfoSizes[] = {12, 16, 40, 52, 56, 64, 108, 124};
  if (std::find(std::begin(kInfoSizes), std::end(kInfoSizes), info_size) == std::end(kInfoSizes))
    return false;
  if (file_size == 0 || pixels_at > file_size) return false;
  *size = file_size;
  return true;
}

bool bitmap_limit_of(const std::uint8_t* head, std::size_t n, std::uint64_t* limit) {
  std::uint64_t size = 0;
  if (!bitmap_size_of(head, n, &size)) return false;
  const std::uint64_t headers = std::max<std::uint64_t>(le32(head + 10), 14 + le32(head + 14));
  if (size <= headers) return false;
  *limit = size + headers + kBitmapPadding;
  return true;
}

bool BitmapSizeCheck::write(const std::uint8_t* buf, std::size_t n) {
  if (past_) return false;
  if (written_ < kHead) {
    std::size_t k = std::min<std::size_t>(n, kHead - static_cast<std::size_t>(written_));
    std::memcpy(head_ + written_, buf, k);
    if (written_ + k == kHead) (void)bitmap_limit_of(head_, kHead, &limit_);
  }
  if (n > limit_ - std::min(written_, limit_)) {
    const std::size_t within = static_cast<std::size_t>(limit_ - written_);
    if (within > 0 && !out_.write(buf, within)) return false;
    written_ += within;
    past_ = true;
    return false;
  }
  if (!out_.write(buf, n)) return false;
  written_ += n;
  return true;
}

std::uint64_t BitmapSizeCheck::recorded_size() const {
  std::uint64_t size = 0;
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(written_, kHead));
  return bitmap_size_of(head_, n, &size) ? size : 0;
}

std::uint64_t BitmapSizeCheck::missing_size() const {
  const std::uint64_t size = recorded_size();
  return written_ < size ? size : 0;
}

}  // namespace conversion
