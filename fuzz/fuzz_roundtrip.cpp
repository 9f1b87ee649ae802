// Fuzz target: decompress(compress(x)) == x, behind the header that the
// compressor is bound to write, x given or built by a program (program.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "check.h"
#include "codec/lzw.h"
#include "codec/memory_io.h"
#include "program.h"

namespace {

// Read sizes for the sources, around the 9- to 12-byte code groups.
constexpr std::size_t kChunks[8] = {SIZE_MAX, 1, 3, 11, 12, 13, 512, 4095};

}  // namespace

// Input: the saved character (0 for none), a settings byte, a width byte,
// then x itself (settings bit 7) or a program that builds x. Settings bits
// 0-2 and 3-5 pick the read sizes of the compressor's and the decompressor's
// source, and bit 6 hands most of the code stream to decompress as
// `pending`. The width byte picks maxbits, 9 to 16.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const lzw::char_type old_char = data[0];
  const std::uint8_t settings = data[1];
  const int maxbits = lzw::kMinBits + data[2] % (lzw::kMaxBits - lzw::kMinBits + 1);
  const std::vector<std::uint8_t> x = fuzz_program::input(data + 3, size - 3, settings & 0x80);

  lzw::MemorySource x_source(x, kChunks[settings & 7]);
  lzw::VectorSink compressed;
  lzw::CompressResult c = lzw::compress(x_source, compressed, old_char, maxbits);
  FUZZ_CHECK(c.status == lzw::Status::ok);
  FUZZ_CHECK(c.bytes_in == x.size());
  FUZZ_CHECK(c.bytes_out == compressed.data.size());

  // 1F 9D, maxbits in block mode, and the saved character if there is one.
  const std::vector<std::uint8_t>& z = compressed.data;
  const std::size_t header_size = old_char ? 4 : 3;
  FUZZ_CHECK(z.size() >= header_size);
  FUZZ_CHECK(z[0] == 0x1F && z[1] == 0x9D);
  FUZZ_CHECK(z[2] == (maxbits | 0x80 | (old_char ? 0x20 : 0)));
  if (old_char) FUZZ_CHECK(z[3] == old_char);

  lzw::Header h;
  FUZZ_CHECK(lzw::check_header(z.data(), z.size(), &h) == lzw::HeaderCheck::ok);
  FUZZ_CHECK(h.maxbits == maxbits && h.block_compress && h.size == header_size);
  FUZZ_CHECK(h.has_saved_char == (old_char != 0));
  if (old_char) FUZZ_CHECK(h.saved_char == old_char);

  const std::uint8_t* stream = z.data() + h.size;
  const std::size_t n = z.size() - h.size;
  const std::size_t n_pending = std::min(settings & 0x40 ? n - n / 4 : 5, n);
  lzw::MemorySource rest(stream + n_pending, n - n_pending, kChunks[(settings >> 3) & 7]);
  lzw::VectorSink restored;
  lzw::DecompressResult d = lzw::decompress(rest, restored, h, stream, n_pending);
  FUZZ_CHECK(d.status == lzw::Status::ok);
  FUZZ_CHECK(d.bytes_out == x.size());
  FUZZ_CHECK(restored.data == x);
  return 0;
}
