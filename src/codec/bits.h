// Helpers of the code writer and the code reader: unaligned 8-byte loads and
// stores, and the size of the blocks the codec reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lzw {

// Block size of every read and write.
inline constexpr std::size_t kBlockSize = 128 * 1024;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bit packing assumes little-endian");

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline void store64(std::uint8_t* p, std::uint64_t v) {
  std::memcpy(p, &v, 8);
}

}  // namespace lzw
