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

std::uint32_t le16(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}

// The bytes that uncompressed pixels take, rows padded to 4 bytes, from the
// header that follows the file header (info_size bytes long); false when
// the pixels are compressed or the header gives no sound width, height and
// depth.
bool pixel_bytes(const std::uint8_t* head, std::size_t n, std::uint32_t info_size,
                 std::uint64_t* bytes) {
  std::uint64_t width = 0, height = 0;
  std::uint32_t depth = 0;
  if (info_size == 12) {  // the oldest header: 16-bit sizes, no compression
    if (n < 26) return false;
    width = le16(head + 18);
    height = le16(head + 20);
    depth = le16(head + 24);
  } else {
    const bool has_compression = info_size >= 20;
    if (n < (has_compression ? 34u : 30u)) return false;
    const auto w = static_cast<std::int32_t>(le32(head + 18));
    const auto h = static_cast<std::int32_t>(le32(head + 22));
    if (w <= 0 || h == 0 || h == INT32_MIN) return false;
    width = static_cast<std::uint64_t>(w);
    height = static_cast<std::uint64_t>(h < 0 ? -h : h);  // negative: rows from the top
    depth = le16(head + 28);
    if (has_compression) {
      // None, or bit fields (which the 64-byte header's version gives to
      // another compression).
      const std::uint32_t c = le32(head + 30);
      if (c != 0 && (info_size == 64 || (c != 3 && c != 6))) return false;
    }
  }
  constexpr std::uint32_t kDepths[] = {1, 2, 4, 8, 16, 24, 32, 64};
  if (width == 0 || height == 0 ||
      std::find(std::begin(kDepths), std::end(kDepths), depth) == std::end(kDepths))
    return false;
  *bytes = (width * depth + 31) / 32 * 4 * height;
  return true;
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
  const std::uint32_t info_size = le32(head + 14);
  const std::uint64_t headers = std::max<std::uint64_t>(le32(head + 10), 14 + info_size);
  std::uint64_t pixels = 0;
  if (pixel_bytes(head, n, info_size, &pixels)) {
    *limit = std::max(size, headers + pixels) + kBitmapPadding;
    return true;
  }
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
    const std::size_t within = limit_ > written_ ? static_cast<std::size_t>(limit_ - written_) : 0;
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
