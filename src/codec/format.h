// The compressed file format: the header's fields and the codes that have
// a fixed meaning.
#pragma once

#include "codec/lzw.h"

namespace lzw {

inline constexpr char_type magic_header[2] = {0x1F, 0x9D};

inline constexpr int BIT_MASK = 0x1F;    // flags byte: maxbits
inline constexpr int SAVED_CHAR = 0x20;  // flags byte: a saved character follows
inline constexpr int BLOCK_MASK = 0x80;  // flags byte: block mode
inline constexpr int INIT_BITS = 9;      // the width of every run's first codes
inline constexpr int MAX_BITS = 16;      // the widest codes that are accepted
inline constexpr int CLEAR = 256;        // the clear code in block mode
inline constexpr int FIRST = 257;        // the first free code in block mode

// The largest code of width n_bits: 2^n_bits - 1, except that a width which
// has reached maxbits allows up to maxmaxcode, which the next free code never
// passes, so the width stops growing there.
inline int max_code(int n_bits, int maxbits) {
  return n_bits == maxbits ? 1 << maxbits : (1 << n_bits) - 1;
}

}  // namespace lzw
