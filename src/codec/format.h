// The compressed file format: header constants, the code limits and the
// bit-mask tables shared by the code writer and the code reader.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/lzw.h"

namespace lzw {

inline constexpr char_type magic_header[2] = {0x1F, 0x9D};

inline constexpr int BIT_MASK = 0x1F;    // flags byte: maxbits
inline constexpr int SAVED_CHAR = 0x20;  // flags byte: a saved character follows
inline constexpr int BLOCK_MASK = 0x80;  // flags byte: block mode
inline constexpr int BITS = 12;          // the widest codes that are accepted
inline constexpr int INIT_BITS = 9;
inline constexpr int CLEAR = 256;   // the clear code in block mode
inline constexpr int FIRST = 257;   // the first free code in block mode
inline constexpr int hsize = 5003;  // slots of the compressor's hash table; prime

// lmask[r]: the bits of a byte from r up; rmask[r]: the bits below r.
inline constexpr char_type lmask[9] = {0xff, 0xfe, 0xfc, 0xf8, 0xf0, 0xe0, 0xc0, 0x80, 0x00};
inline constexpr char_type rmask[9] = {0x00, 0x01, 0x03, 0x07, 0x0f, 0x1f, 0x3f, 0x7f, 0xff};

// Block size of every read and write.
inline constexpr std::size_t kBlockSize = 128 * 1024;

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // little-endian hosts only, which is every host we build for
}

inline void store64(std::uint8_t* p, std::uint64_t v) {
  std::memcpy(p, &v, 8);
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bit packing assumes little-endian");

}  // namespace lzw
