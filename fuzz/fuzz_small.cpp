// Fuzz target: the codec for small memory against the fast codec, both
// directions. Compressing, x (given, or built by a program, program.h) must
// come out of compress_small() exactly as out of compress() at 9 to 12 bits,
// and restore. Restoring, any stream must give the same bytes, status,
// damaged_at and bytes_in from both decoders, codes of up to 16 bits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "check.h"
#include "codec/lzw.h"
#include "codec/memory_io.h"
#include "codec/small_lzw.h"
#include "program.h"

namespace {

// Read sizes for the sources, around the code groups and the small blocks.
constexpr std::size_t kChunks[8] = {SIZE_MAX, 1, 3, 11, 12, 13, 4095, 8193};

lzw::SmallWideTables& wide_tables() {
  static auto tables = std::make_unique<lzw::SmallWideTables>();
  return *tables;
}

struct Restored {
  lzw::DecompressResult r;
  std::vector<std::uint8_t> data;
};

Restored restore(bool small, const lzw::Header& h, const std::uint8_t* stream, std::size_t n,
                 std::size_t n_pending, std::size_t chunk) {
  n_pending = std::min(n_pending, n);
  lzw::MemorySource in(stream + n_pending, n - n_pending, chunk);
  lzw::VectorSink out;
  Restored got;
  got.r = small ? lzw::decompress_small(in, out, h, stream, n_pending, wide_tables())
                : lzw::decompress(in, out, h, stream, n_pending);
  got.data = std::move(out.data);
  return got;
}

void compare_restores(const lzw::Header& h, const std::uint8_t* stream, std::size_t n,
                      std::uint8_t settings) {
  const std::size_t n_pending = settings & 0x40 ? n / 3 : 0;
  Restored fast = restore(false, h, stream, n, n_pending, kChunks[settings & 7]);
  Restored small = restore(true, h, stream, n, n_pending, kChunks[(settings >> 3) & 7]);
  FUZZ_CHECK(small.r.status == fast.r.status);
  FUZZ_CHECK(small.r.damaged_at == fast.r.damaged_at);
  FUZZ_CHECK(small.r.bytes_in == fast.r.bytes_in);
  FUZZ_CHECK(small.r.bytes_out == fast.r.bytes_out);
  FUZZ_CHECK(small.data == fast.data);
}

}  // namespace

// Input: a mode byte, then
//   mode bit 0 clear, compressing: the saved character, a settings byte, a
//   width byte (maxbits 9 to 12), then x itself (settings bit 7) or a program;
//   settings bits 0-2 pick the read size of the source;
//   mode bit 0 set, restoring: a settings byte, then a compressed file, or,
//   without its signature, a raw code stream under a header made of its first
//   byte; settings bits 0-2 and 3-5 pick the two decoders' read sizes, bit 6
//   hands a third of the stream over as `pending`.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  if (data[0] & 1) {
    const std::uint8_t settings = data[1];
    data += 2;
    size -= 2;
    lzw::Header h;
    if (lzw::check_header(data, size, &h) == lzw::HeaderCheck::ok) {
      compare_restores(h, data + h.size, size - h.size, settings);
    } else if (size > 0) {
      h = lzw::Header{};
      h.maxbits = data[0] % 17;
      h.block_compress = (data[0] & 0x80) != 0;
      compare_restores(h, data + 1, size - 1, settings);
    }
    return 0;
  }
  if (size < 4) return 0;
  const lzw::char_type saved_char = data[1];
  const std::uint8_t settings = data[2];
  const int maxbits = lzw::kMinBits + data[3] % (lzw::kSmallMaxBits - lzw::kMinBits + 1);
  const std::vector<std::uint8_t> x = fuzz_program::input(data + 4, size - 4, settings & 0x80);

  lzw::MemorySource fast_in(x);
  lzw::VectorSink fast_out;
  lzw::CompressResult fast = lzw::compress(fast_in, fast_out, saved_char, maxbits);
  lzw::MemorySource small_in(x, kChunks[settings & 7]);
  lzw::VectorSink small_out;
  lzw::CompressResult small = lzw::compress_small(small_in, small_out, saved_char, maxbits);
  FUZZ_CHECK(small.status == lzw::Status::ok);
  FUZZ_CHECK(small.bytes_in == fast.bytes_in);
  FUZZ_CHECK(small.bytes_out == fast.bytes_out);
  FUZZ_CHECK(small_out.data == fast_out.data);

  const std::vector<std::uint8_t>& z = small_out.data;
  lzw::Header h;
  FUZZ_CHECK(lzw::check_header(z.data(), z.size(), &h) == lzw::HeaderCheck::ok);
  lzw::MemorySource z_in(z.data() + h.size, z.size() - h.size);
  lzw::VectorSink restored;
  lzw::DecompressResult d = lzw::decompress_small(z_in, restored, h, nullptr, 0);
  FUZZ_CHECK(d.status == lzw::Status::ok);
  FUZZ_CHECK(restored.data == x);
  return 0;
}
