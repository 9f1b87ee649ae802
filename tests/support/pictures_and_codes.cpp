// Helpers of the tests on every system: pictures and hand-made code streams.
#include <algorithm>
#include <stdexcept>

#include "codec/lzw.h"
#include "codec/memory_io.h"
#include "support/scratch.h"

namespace testing_support {

// Makes test inputs in memory. One function fills an uncompressed 24-bit bitmap, header and
// pixels, the other packs integer codes into bytes. They share no state, and the bitmap's bytes
// follow from the arguments alone, so a test can make the same picture twice and compare.
Bytes make_picture(unsigned seed, int width, int height) {
  // A bitmap row takes a multiple of four bytes: width 5 needs 15, and (15 + 3) & ~3 gives 16.
  const int row = (width * 3 + 3) & ~3;
  const std::uint32_t pixels = static_cast<std::uint32_t>(row) * static_cast<std::uint32_t>(height);
  const std::uint32_t size = 54 + pixels;
  Bytes b(size, 0);
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = (v >> 8) & 0xFF;
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(width));
  put32(22, static_cast<std::uint32_t>(height));
  put16(26, 1);
  put16(28, 24);
  put32(34, pixels);

  // The xorshift below would stay at zero for ever if it started there; the added constant keeps
  // seed 0 from doing so.
  std::uint32_t state = seed * 2654435761u + 12345u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  // The order of the draws is part of the result: centre, radius, tint, then one per pixel. An
  // extra draw changes the pixels after it.
  const int cx = static_cast<int>(next() % static_cast<unsigned>(width));
  const int cy = static_cast<int>(next() % static_cast<unsigned>(height));
  const int radius = 50 + static_cast<int>(next() % 200);
  const unsigned tint = next();
  for (int y = 0; y < height; ++y) {
    std::uint8_t* p = b.data() + 54 + static_cast<std::size_t>(y) * static_cast<std::size_t>(row);
    for (int x = 0; x < width; ++x) {
      int dx = x - cx, dy = y - cy;
      bool inside = dx * dx + dy * dy < radius * radius;
      unsigned grain = next() & 7;
      unsigned r = (static_cast<unsigned>(x * 255 / width) + (tint & 0x3F)) & 0xFF;
      unsigned g = (static_cast<unsigned>(y * 255 / height) + ((tint >> 8) & 0x3F)) & 0xFF;
      unsigned bl = (static_cast<unsigned>((x + y) / 8) + ((tint >> 16) & 0x3F)) & 0xFF;
      if (inside) r = 255 - r, g = (g / 2) & 0xFF;
      // Pixels are stored blue, green, red.
      p[3 * x] = static_cast<std::uint8_t>((bl + grain) & 0xFF);
      p[3 * x + 1] = static_cast<std::uint8_t>((g + grain) & 0xFF);
      p[3 * x + 2] = static_cast<std::uint8_t>((r + grain) & 0xFF);
    }
  }
  return b;
}

// Packs the low bits first, with no padding between groups of codes. Codes 256 and 1 at width 9
// give 00 03 00: the last byte holds the two bits left over.
Bytes pack_codes(const std::vector<int>& codes, int width) {
  Bytes out;
  std::uint64_t acc = 0;
  int bits = 0;
  for (int c : codes) {
    acc |= static_cast<std::uint64_t>(c) << bits;
    bits += width;
    while (bits >= 8) {
      out.push_back(acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) out.push_back(acc & 0xFF);
  return out;
}

}  // namespace testing_support
