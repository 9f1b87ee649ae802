// Fuzz target: arbitrary bytes given to the restore direction must be refused
// by the header check or decoded (perhaps as damaged), never crash the codec.
// Each stream is decoded twice, split differently between the bytes handed
// over as `pending` (all of them, the first time) and the source, and both
// decodes must agree. Codes of every width up to 16 bits.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "check.h"
#include "codec/lzw.h"
#include "codec/memory_io.h"

namespace {

lzw::DecompressResult decode(const lzw::Header& h, const std::uint8_t* stream, std::size_t n,
                             std::size_t n_pending, std::size_t chunk) {
  n_pending = std::min(n_pending, n);
  lzw::MemorySource in(stream + n_pending, n - n_pending, chunk);
  lzw::NullSink out;
  lzw::DecompressResult r = lzw::decompress(in, out, h, stream, n_pending);
  FUZZ_CHECK(r.status == lzw::Status::ok || r.status == lzw::Status::damaged ||
             r.status == lzw::Status::truncated);
  FUZZ_CHECK(r.bytes_out == out.bytes);
  FUZZ_CHECK(r.bytes_in <= n);
  if (r.status == lzw::Status::damaged) FUZZ_CHECK(r.damaged_at < n);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lzw::Header h;
  const std::uint8_t* stream;
  std::size_t n;
  if (lzw::check_header(data, size, &h) == lzw::HeaderCheck::ok) {
    FUZZ_CHECK(h.size == 3 || h.size == 4);
    FUZZ_CHECK(h.size <= size);
    stream = data + h.size;
    n = size - h.size;
  } else if (size > 0) {
    // Most inputs have no signature: read them as a raw code stream under a
    // header made up from the first byte, so that they reach the decoder too.
    h = lzw::Header{};
    h.maxbits = data[0] % 17;
    h.block_compress = (data[0] & 0x80) != 0;
    stream = data + 1;
    n = size - 1;
  } else {
    return 0;
  }

  lzw::DecompressResult a = decode(h, stream, n, n, SIZE_MAX);
  lzw::DecompressResult b = decode(h, stream, n, n / 3, 1 + n % 13);
  FUZZ_CHECK(a.status == b.status);
  FUZZ_CHECK(a.bytes_out == b.bytes_out);
  if (a.status == lzw::Status::damaged) FUZZ_CHECK(a.damaged_at == b.damaged_at);
  return 0;
}
