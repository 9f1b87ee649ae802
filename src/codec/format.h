// The compressed file format: the header's fields and the codes that have
// a fixed meaning.
#pragma once

#include "codec/lzw.h"

namespace lzw {

inline constexpr char_type kMagic[2] = {0x1F, 0x9D};

// The flags byte, the header's third.
inline constexpr int kBitsMask = 0x1F;       // maxbits
inline constexpr int kSavedCharFlag = 0x20;  // a saved character follows
inline constexpr int kBlockFlag = 0x80;      // block mode

inline constexpr unsigned kClear = 256;  // the clear code in block mode
inline constexpr unsigned kFirst = 257;  // the first free code in block mode

// The largest code of width n_bits: 2^n_bits - 1, except that a width which
// has reached maxbits allows up to maxmaxcode, which the next free code never
// passes, so the width stops growing there.
inline int max_code(int n_bits, int maxbits) {
  return n_bits == maxbits ? 1 << maxbits : (1 << n_bits) - 1;
}

}  // namespace lzw
