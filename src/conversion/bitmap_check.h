// Restored data that begins as a Windows bitmap records its own size. The
// code stream cannot show every cut (one where whole codes end inside a
// group decodes cleanly to a shorter file), nor every damaged code (one that
// stands for a longer string decodes cleanly to a longer file), but a bitmap
// shorter than its header says, or much longer, is damaged all the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/lzw.h"

namespace conversion {

// The smallest bitmap: its 14-byte file header and the 12-byte header of the
// oldest version. Less than that holds no picture.
inline constexpr std::uint64_t kBitmapHeaders = 14 + 12;

// Whether the first bytes of a file (n of them) are a plausible bitmap
// header with a file size, and that size: the signature "BM", a known
// length of the header that follows the file header, and the offset of the
// pixels within the recorded size. A size field of 0 records nothing.
bool bitmap_size_of(const std::uint8_t* head, std::size_t n, std::uint64_t* size);

// The most that a bitmap with this header holds, when it tells: the larger
// of the size it records and the size its headers and uncompressed pixels
// take (some writers record the size without the headers), or, for pixels
// of a size that the header does not give, the recorded size with the
// headers before the pixels added; and kBitmapPadding bytes, for writers
// that pad the end to a 4-byte boundary. A header that records no size
// (bitmap_size_of) bounds nothing, nor one of compressed pixels whose
// recorded size is no larger than its headers, as some writers record it.
bool bitmap_limit_of(const std::uint8_t* head, std::size_t n, std::uint64_t* limit);
inline constexpr std::uint64_t kBitmapPadding = 3;

// Passes everything through to `out` and watches the start of it. Once the
// data passes the limit of its bitmap header, it passes on what is within
// the limit and fails: a damaged code stream may decode to gigabytes.
class BitmapSizeCheck final : public lzw::Sink {
 public:
  explicit BitmapSizeCheck(lzw::Sink& out) : out_(out) {}
  bool write(const std::uint8_t* buf, std::size_t n) override;

  // Once the data has ended: the size its bitmap header records when the
  // data is shorter than that, else 0.
  std::uint64_t missing_size() const;
  // Whether the data ran past the limit, which it reached (written() is the
  // limit then), and the size its header records.
  bool past_limit() const { return past_; }
  std::uint64_t recorded_size() const;
  std::uint64_t written() const { return written_; }

 private:
  static constexpr std::size_t kHead = 34;  // up to the pixels' compression field
  lzw::Sink& out_;
  std::uint8_t head_[kHead] = {};
  std::uint64_t written_ = 0;
  std::uint64_t limit_ = UINT64_MAX;
  bool past_ = false;
};

}  // namespace conversion
