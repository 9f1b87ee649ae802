// The codec for small memory: the same format, sources, sinks, results and
// statuses as compress() and decompress(), in tables and blocks of fixed
// size that fit a 64 KiB data segment, for systems with little memory.
//
// Its memory does not grow with the input and none of it comes from the
// heap: one static block of 48 KiB, shared by the two directions (so one
// call at a time in a process), plus, for restoring codes wider than 12
// bits, tables that the caller gives. Nothing in it needs exceptions, RTTI,
// the standard streams or 64-bit arithmetic in its loops; the counters that
// the format keeps in 32 bits are 32-bit here too, and wrap as the format's
// do, so the output is that of compress() at any input size. Its loops are
// written for a 32-bit x86 with few registers and want all of them: the
// codec's CMakeLists.txt builds small_lzw.cpp without the frame pointer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/lzw.h"

namespace lzw {

// The blocks the small codec reads and writes.
#if WALLROT_DOS
// DOS: one 64 KiB data segment holds these, the tables, the heap and the
// stack; smaller blocks leave the heap room for a folder's names.
inline constexpr std::size_t kSmallBlockSize = 2 * 1024;
#else
inline constexpr std::size_t kSmallBlockSize = 8 * 1024;
#endif
// The widest codes the small codec writes, and restores with its own tables.
inline constexpr int kSmallMaxBits = 12;

// Compresses like compress(), byte for byte, with the format's 5003-slot
// hash table itself while the dictionary fills, and a table of 8192 slots
// once it is full (32 KiB of tables, 16 KiB of blocks). A maxbits below
// kMinBits is taken as kMinBits; one above kSmallMaxBits is refused:
// Status::too_wide, nothing read or written (compress() writes those).
CompressResult compress_small(Source& in, Sink& out, char_type saved_char,
                              int maxbits = kDefaultBits);

// Restores like decompress(): the same output, status, damaged_at and
// bytes_in for every stream whose codes are up to kSmallMaxBits wide, with
// tables of 4096 entries (20 KiB) and 16 KiB of blocks. A wider stream is
// refused, Status::too_wide, nothing read or written; the caller names
// h.maxbits in its line. A read or write error gives the same status as
// decompress(), after bytes that may differ, the blocks being smaller.
DecompressResult decompress_small(Source& in, Sink& out, const Header& h,
                                  const std::uint8_t* pending, std::size_t n_pending);

// The tables for wider codes come from the caller, through a type with these
// members (the decoder calls them in its loops, so they should be inline):
//   unsigned capacity() const;       codes it holds: a stream of maxbits bits
//                                    needs 1 << maxbits
//   unsigned prefix(unsigned code) const;   what define() stored
//   unsigned suffix(unsigned code) const;
//   unsigned length(unsigned code) const;
//   void define(unsigned code, unsigned prefix, unsigned suffix, unsigned length);
// prefix fits 16 bits, suffix 8 and length 16. Such a type can keep its
// tables anywhere, a segment of their own included.
//
// The host's: plain arrays for codes of up to 16 bits (320 KiB; give it a
// home of its own, not the stack).
struct SmallWideTables {
  static constexpr unsigned kCodes = 1u << kMaxBits;
  std::uint16_t prefixes[kCodes];
  std::uint8_t suffixes[kCodes];
  std::uint16_t lengths[kCodes];

  unsigned capacity() const { return kCodes; }
  unsigned prefix(unsigned code) const { return prefixes[code]; }
  unsigned suffix(unsigned code) const { return suffixes[code]; }
  unsigned length(unsigned code) const { return lengths[code]; }
  void define(unsigned code, unsigned p, unsigned s, unsigned len) {
    prefixes[code] = static_cast<std::uint16_t>(p);
    suffixes[code] = static_cast<std::uint8_t>(s);
    lengths[code] = static_cast<std::uint16_t>(len);
  }
};

// decompress_small() that takes codes of 13 bits and more from `wide`, if
// its capacity holds them; Status::too_wide if not. Defined in
// codec/small_decoder.h, which a translation unit that brings a tables type
// of its own includes; SmallWideTables's is in the codec.
template <class Tables>
DecompressResult decompress_small(Source& in, Sink& out, const Header& h,
                                  const std::uint8_t* pending, std::size_t n_pending, Tables& wide);

extern template DecompressResult decompress_small<SmallWideTables>(Source&, Sink&, const Header&,
                                                                   const std::uint8_t*, std::size_t,
                                                                   SmallWideTables&);

}  // namespace lzw
