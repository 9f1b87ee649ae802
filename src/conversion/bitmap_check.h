// Restored data that begins as a Windows bitmap records its own size. The
// code stream cannot show every cut (one where whole codes end inside a
// group decodes cleanly to a shorter file), but a bitmap shorter than its
// header says is damaged all the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/lzw.h"

namespace conversion {

// Whether the first bytes of a file (n of them) are a plausible bitmap
// header with a file size, and that size: the signature "BM", a known
// length of the header that follows the file header, and the offset of the
// pixels within the recorded size. A size field of 0 records nothing.
bool bitmap_size_of(const std::uint8_t* head, std::size_t n, std::uint64_t* size);

// Passes everything through to `out` and watches the start of it.
class BitmapSizeCheck final : public lzw::Sink {
 public:
  explicit BitmapSizeCheck(lzw::Sink& out) : out_(out) {}
  bool write(const std::uint8_t* buf, std::size_t n) override;

  // Once the data has ended: the size its bitmap header records when the
  // data is shorter than that, else 0. Longer data is sound: some writers pad.
  std::uint64_t missing_size() const;
  std::uint64_t written() const { return written_; }

 private:
  static constexpr std::size_t kHead = 18;  // up to the header length's field
  lzw::Sink& out_;
  std::uint8_t head_[kHead] = {};
  std::uint64_t written_ = 0;
};

}  // namespace conversion
