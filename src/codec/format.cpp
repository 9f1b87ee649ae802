// The header's acceptance test and the result texts.
#include "format.h"

namespace lzw {

const char* status_text(Status s) {
  switch (s) {
    case Status::ok:
      return "ok";
    case Status::damaged:
      return "damaged data";
    case Status::truncated:
      return "unexpected end of file";
    case Status::read_failed:
      return "read failed";
    case Status::write_failed:
      return "write failed";
    case Status::too_wide:
      return "codes too wide for the memory at hand";
  }
  return "unknown";
}

HeaderCheck check_header(const std::uint8_t* p, std::size_t n, Header* h) {
  if (n < 3 || p[0] != kMagic[0] || p[1] != kMagic[1]) return HeaderCheck::not_compressed;
  int flags = p[2];
  h->maxbits = flags & kBitsMask;
  h->block_compress = (flags & kBlockFlag) != 0;
  h->has_saved_char = (flags & kSavedCharFlag) != 0;
  h->saved_char = 0;
  h->size = h->has_saved_char ? 4 : 3;
  // Bit 0x40 is ignored, and there is no lower bound on maxbits.
  if (h->maxbits > kMaxBits) return HeaderCheck::maxbits_too_big;
  if (h->has_saved_char) {
    if (n < 4) return HeaderCheck::no_saved_char;
    h->saved_char = p[3];
  }
  return HeaderCheck::ok;
}

}  // namespace lzw
