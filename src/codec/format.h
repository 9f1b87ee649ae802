// The compressed file format: the header's fields and the codes that have
// a fixed meaning.
//
// The compressor, the decompressor and the tests' model name the state of
// the algorithm alike:
//   maxbits     the widest code width of a file; its header's flags & kBitsMask
//   maxmaxcode  1 << maxbits, the code no entry reaches: the dictionary is
//               full once free_ent is there
//   n_bits      the width of the codes being written or read, from kMinBits
//               up to maxbits
//   maxcode     the largest code of width n_bits (max_code()); a free_ent
//               above it widens the codes that follow
//   free_ent    the code the next dictionary entry gets: kFirst at a run's
//               start (256 without block mode)
//   ent         compressing: the code of the string matched so far
//   fcode       compressing: a pair's key, (byte << maxbits) + prefix code
//   hsize       the slots of the hash table that decides, up to 12 bits,
//               which pairs are found: 5003, a prime
//   hshift      how far a pair's byte is shifted for the first slot it probes
//   htab        that table: a key per slot, -1 when empty
//   codetab     (the model) the code of the pair whose key is in htab's slot
//   in_count    input bytes read so far; bytes_out: bytes written so far, in
//               whole groups; 32-bit counters that wrap (count_int)
//   ratio       in_count / bytes_out, in 1/256, at the last ratio check
//   checkpoint  the in_count at which the next ratio check falls due
//   cl_block    the ratio check: a clear code when the ratio has not grown
//   cl_hash     empties the dictionary for a clear
//   oldcode     restoring: the code before; its string and the first byte of
//               the next code's string make the next entry
//   clear_flg   a clear code has gone by: the next group starts again at
//               kMinBits
//   group       up to 8 codes of one width, n_bits bytes long; a clear code or
//               a change of width ends it early
//   run         the codes from the start, or from a clear code, to the next
//               clear code; each run builds its dictionary afresh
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
