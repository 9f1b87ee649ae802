// The small codec's decoder, a template over where its tables live (see
// small_lzw.h). Included by the codec and by a translation unit that brings
// a tables type of its own and instantiates decompress_small() for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "codec/small_lzw.h"

namespace lzw {
namespace small_detail {

// Room after the input block so that a code is read with one 4-byte load.
inline constexpr std::size_t kInPad = 4;

// The decoder's blocks, in the codec's one static block of memory.
struct DecodeBlocks {
  std::uint8_t in[kSmallBlockSize + kInPad];
  std::uint8_t out[kSmallBlockSize];
};
DecodeBlocks& decode_blocks();

inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}

// The 8 codes of a whole group of width W, at offsets known when compiled.
template <int W, int... J>
inline void group_codes(const std::uint8_t* group, unsigned* codes,
                        std::integer_sequence<int, J...>) {
  ((codes[J] = (load32(group + J * W / 8) >> (J * W % 8)) & ((1u << W) - 1)), ...);
}
template <int W>
inline void group_codes(const std::uint8_t* group, unsigned* codes) {
  group_codes<W>(group, codes, std::make_integer_sequence<int, 8>{});
}

inline void whole_group_codes(const std::uint8_t* group, int n_bits, unsigned* codes) {
  switch (n_bits) {
    case 9:
      return group_codes<9>(group, codes);
    case 10:
      return group_codes<10>(group, codes);
    case 11:
      return group_codes<11>(group, codes);
    case 12:
      return group_codes<12>(group, codes);
    case 13:
      return group_codes<13>(group, codes);
    case 14:
      return group_codes<14>(group, codes);
    case 15:
      return group_codes<15>(group, codes);
    default:
      return group_codes<16>(group, codes);
  }
}

// Writes the string of `code` backwards, from its last byte at end[-1] to
// its first at *begin: the tables' own write_string() where they have one
// (tables that live beyond the data segment walk faster in their own way),
// the chain of prefixes otherwise.
template <class Tables>
inline void write_string(const Tables& t, unsigned code, std::uint8_t* begin, std::uint8_t* end) {
  if constexpr (requires { t.write_string(code, begin, end); }) {
    t.write_string(code, begin, end);
  } else {
    std::uint8_t* p = end;
    unsigned c = code;
    do {
      *--p = static_cast<std::uint8_t>(t.suffix(c));
      c = t.prefix(c);
    } while (p != begin);
  }
}

// One decompression, with the same reading of a stream as decompress():
// groups of up to 8 codes of one width, n_bits bytes long; a clear code or a
// change of width drops the rest of a group; the first code that no
// well-formed stream holds ends the decoding as damage.
//
// A string is written backwards, from its last byte to its first, straight
// into the output block: each entry keeps its length, its prefix code and
// its last byte.
template <class Tables>
class Decoder {
 public:
  Decoder(Source& source, Sink& sink, const Header& h, const std::uint8_t* pending_bytes,
          std::size_t n_pending_bytes, Tables& t, DecodeBlocks& b)
      : in_(source),
        out_(sink),
        tables_(t),
        ibuf_(b.in),
        obuf_(b.out),
        maxbits_(h.maxbits),
        maxmaxcode_(1u << h.maxbits),
        first_free_(h.block_compress ? 257u : 256u),
        clear_code_(h.block_compress ? 256u : ~0u),
        pending_(pending_bytes),
        n_pending_(n_pending_bytes) {}

  DecompressResult run();

 private:
  static constexpr std::size_t kGroupMax = 16;

  // Makes a whole group available at ip_, or all that is left.
  void fill() {
    if (static_cast<std::size_t>(iend_ - ip_) >= kGroupMax || eof_) return;
    auto left = static_cast<std::size_t>(iend_ - ip_);
    __builtin_memmove(ibuf_, ip_, left);
    in_pos_ += static_cast<std::uint64_t>(ip_ - ibuf_);
    ip_ = ibuf_;
    iend_ = ibuf_ + left;
    while (left < kGroupMax) {
      std::size_t room = kSmallBlockSize - left;
      std::ptrdiff_t got;
      if (n_pending_) {
        std::size_t n = n_pending_ < room ? n_pending_ : room;
        __builtin_memcpy(ibuf_ + left, pending_, n);
        pending_ += n;
        n_pending_ -= n;
        got = static_cast<std::ptrdiff_t>(n);
      } else {
        got = in_.read(ibuf_ + left, room);
      }
      if (got <= 0) {
        if (got < 0) status_ = Status::read_failed;
        eof_ = true;
        break;
      }
      iend_ += got;
      left += static_cast<std::size_t>(got);
    }
  }

  // Writes out the output block; false if the sink failed, now or before.
  bool flush(std::uint8_t* op) {
    auto n = static_cast<std::size_t>(op - obuf_);
    if (status_ == Status::write_failed) return false;
    written_ += n;
    if (n && !out_.write(obuf_, n)) {
      status_ = Status::write_failed;
      return false;
    }
    return true;
  }

  // Writes a string longer than the output block, block by block from its
  // first byte: each piece walks the chain past the bytes after it.
  bool write_long(unsigned code, unsigned len, std::uint8_t*& op) {
    std::uint8_t* const oend = obuf_ + kSmallBlockSize;
    unsigned done = 0;
    while (done < len) {
      if (op == oend) {
        if (!flush(op)) return false;
        op = obuf_;
      }
      auto room = static_cast<unsigned>(oend - op);
      unsigned take = len - done < room ? len - done : room;
      unsigned c = code;
      for (unsigned k = len - done - take; k; --k) c = tables_.prefix(c);
      std::uint8_t* p = op + take;
      do {
        *--p = static_cast<std::uint8_t>(tables_.suffix(c));
        c = tables_.prefix(c);
      } while (p != op);
      if (done == 0) first_ = *op;
      op += take;
      done += take;
    }
    return true;
  }

  Source& in_;
  Sink& out_;
  Tables& tables_;
  std::uint8_t* const ibuf_;
  std::uint8_t* const obuf_;
  const int maxbits_;
  const unsigned maxmaxcode_;
  const unsigned first_free_;
  const unsigned clear_code_;  // no code at all without block mode
  const std::uint8_t* pending_;
  std::size_t n_pending_;

  Status status_ = Status::ok;
  const std::uint8_t* ip_ = ibuf_;
  const std::uint8_t* iend_ = ibuf_;
  bool eof_ = false;
  std::uint64_t in_pos_ = 0;   // code-stream offset of ibuf_[0]
  std::uint64_t written_ = 0;  // bytes handed to the sink
  unsigned first_ = 0;         // first byte of the long string written last
};

template <class Tables>
DecompressResult Decoder<Tables>::run() {
  DecompressResult result;
  Tables& t = tables_;
  for (unsigned c = 0; c < 256; ++c) t.define(c, 0, c, 1);

  std::uint8_t* const oend = obuf_ + kSmallBlockSize;
  std::uint8_t* op = obuf_;
  int n_bits = kMinBits;
  unsigned maxcode = (1u << kMinBits) - 1;
  bool clear_flg = false;
  unsigned free_ent = first_free_;
  unsigned limit = 0;  // codes below it are defined: 0 until a run's first code
  unsigned oldcode = 0, old_len = 0, old_first = 0;

  for (;;) {
    if (clear_flg) {
      n_bits = kMinBits;
      maxcode = (1u << kMinBits) - 1;
      clear_flg = false;
    } else if (free_ent > maxcode) {
      ++n_bits;
      maxcode = static_cast<unsigned>(n_bits == maxbits_ ? 1 << maxbits_ : (1 << n_bits) - 1);
    }
    fill();
    if (status_ != Status::ok) break;
    auto avail = static_cast<int>(iend_ - ip_);
    const int n_bytes = avail < n_bits ? avail : n_bits;
    if (n_bytes == 0) break;
    const std::uint8_t* const group = ip_;
    // A short last group yields the codes that fit whole; a single byte holds none.
    const int end_bit = n_bytes * 8 / n_bits * n_bits;
    const int count = end_bit / n_bits;
    unsigned codes[8];
    if (count == 8) {
      whole_group_codes(group, n_bits, codes);
    } else {
      const std::uint32_t mask = (1u << n_bits) - 1;
      for (int k = 0, b = 0; k < count; ++k, b += n_bits)
        codes[k] = (load32(group + (b >> 3)) >> (b & 7)) & mask;
    }
    bool bad = false;
    int k = 0;
    for (; k < count; ++k) {
      unsigned code = codes[k];
      bool defined_now = false;
      if (code >= limit || code == clear_code_) {
        if (code == clear_code_) {
          // The rest of this group is filler; a new run starts with the next.
          free_ent = first_free_;
          limit = 0;
          clear_flg = true;
          break;
        }
        if (limit == 0) {  // the first code of a run
          if (code >= 256) {
            bad = true;
            break;
          }
          if (op == oend) {
            if (!flush(op)) break;
            op = obuf_;
          }
          *op++ = static_cast<std::uint8_t>(code);
          oldcode = old_first = code;
          old_len = 1;
          limit = free_ent;
          continue;
        }
        if (code != free_ent || free_ent >= maxmaxcode_) {
          bad = true;
          break;
        }
        // The code being defined: the previous string and its own first byte.
        t.define(code, oldcode, old_first, old_len + 1);
        limit = ++free_ent;
        defined_now = true;
      }
      unsigned len = t.length(code);
      if (len > static_cast<unsigned>(oend - op)) {
        if (!flush(op)) break;
        op = obuf_;
      }
      unsigned first;
      if (len <= static_cast<unsigned>(oend - op)) {
        write_string(t, code, op, op + len);
        first = *op;
        op += len;
      } else {
        if (!write_long(code, len, op)) break;
        first = first_;
      }
      if (!defined_now && free_ent < maxmaxcode_) {
        t.define(free_ent, oldcode, first, old_len + 1);
        limit = ++free_ent;
      }
      oldcode = code;
      old_len = len;
      old_first = first;
      if (free_ent > maxcode) break;  // the next code is wider: a new group
    }
    if (bad || status_ != Status::ok) {
      if (bad) {
        status_ = Status::damaged;
        result.damaged_at = in_pos_ + static_cast<std::uint64_t>(group - ibuf_) +
                            static_cast<unsigned>(k * n_bits >> 3);
      }
      break;
    }
    ip_ = group + n_bytes;
    // A short group is the stream's last. Its writer stores only the bytes
    // its codes use, with 0 above the last code; anything else was cut off.
    if (n_bytes != n_bits && k == count) {
      int spare = n_bytes * 8 - end_bit;
      if (spare >= 8 || (group[n_bytes - 1] >> (8 - spare)) != 0) {
        status_ = Status::truncated;
        result.damaged_at = in_pos_ + static_cast<std::uint64_t>(group - ibuf_);
      }
    }
  }
  result.bytes_in = in_pos_ + static_cast<std::uint64_t>(ip_ - ibuf_);
  // What was decoded before a damage or a read error still goes out.
  if (status_ != Status::write_failed) {
    Status before = status_;
    status_ = Status::ok;
    flush(op);
    if (status_ == Status::ok) status_ = before;
  }
  result.status = status_;
  result.bytes_out = written_;
  return result;
}

}  // namespace small_detail

template <class Tables>
DecompressResult decompress_small(Source& in, Sink& out, const Header& h,
                                  const std::uint8_t* pending, std::size_t n_pending,
                                  Tables& wide) {
  if (h.maxbits <= kSmallMaxBits) return decompress_small(in, out, h, pending, n_pending);
  DecompressResult refused;
  if (h.maxbits > kMaxBits) {  // a header check_header refuses
    refused.status = Status::damaged;
    return refused;
  }
  if (wide.capacity() < 1u << h.maxbits) {
    refused.status = Status::too_wide;
    return refused;
  }
  small_detail::Decoder<Tables> d(in, out, h, pending, n_pending, wide,
                                  small_detail::decode_blocks());
  return d.run();
}

}  // namespace lzw
