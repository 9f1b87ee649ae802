// The codec of a build that has the small one alone (DOS, where the fast
// one's megabytes do not exist): compress() and decompress() are the small
// codec. Streams are restored from tables in segments of their own, beyond
// the data segment, which the system's allocator gives
// (dos_allocate_paragraphs, from the platform layer): 20 KB for 12-bit
// codes, 320 KB for 16; where it cannot, the stream is refused as too wide
// and the caller's line names the width.
#include <cstdint>

#include "codec/lzw.h"
#include "codec/small_decoder.h"
#include "codec/small_lzw.h"

// 0 when DOS has not that much memory.
extern "C" std::uint16_t dos_allocate_paragraphs(std::uint16_t paragraphs);

namespace lzw {

namespace {

// prefix (2 bytes), suffix (1) and length (2) of each code, reached
// through FS and GS. Up to 15-bit codes each table fits a segment of its
// own, so a code's entry is one access at its own offset, and a string's
// walk loads the segments once; 16-bit codes (5 segments in all) take the
// slower way, a segment computed for each access.
class SegmentTables {
 public:
  SegmentTables() = default;
  explicit SegmentTables(unsigned codes) : codes_(codes), own_segments_(codes <= 1u << 15) {}

  bool allocate() {
    // Words of prefixes, then of lengths, then the bytes of suffixes.
    const unsigned paragraphs = (codes_ * 5 + 15) / 16;
    base_ = dos_allocate_paragraphs(static_cast<std::uint16_t>(paragraphs));
    // Each table starts at a paragraph: codes_ is a multiple of 256.
    lengths_ = static_cast<std::uint16_t>(base_ + codes_ / 8);
    suffixes_ = static_cast<std::uint16_t>(base_ + codes_ / 4);
    return base_ != 0;
  }

  unsigned capacity() const { return codes_; }
  unsigned prefix(unsigned code) const {
    return load16(own_segments_ ? Far{base_, word(code)} : word_at(0, code));
  }
  unsigned length(unsigned code) const {
    return load16(own_segments_ ? Far{lengths_, word(code)} : word_at(codes_ * 2, code));
  }
  unsigned suffix(unsigned code) const {
    return load8(own_segments_ ? Far{suffixes_, code} : byte_at(codes_ * 4 + code));
  }
  void define(unsigned code, unsigned p, unsigned s, unsigned len) {
    if (own_segments_) {
      store16({base_, word(code)}, p);
      store16({lengths_, word(code)}, len);
      store8({suffixes_, code}, s);
      return;
    }
    store16(word_at(0, code), p);
    store16(word_at(codes_ * 2, code), len);
    store8(byte_at(codes_ * 4 + code), s);
  }

  // The decoder's hot loop: FS on the prefixes and GS on the suffixes for
  // the whole string.
  void write_string(unsigned code, std::uint8_t* begin, std::uint8_t* end) const {
    std::uint8_t* p = end;
    unsigned c = code;
    if (!own_segments_) {
      do {
        *--p = static_cast<std::uint8_t>(suffix(c));
        c = prefix(c);
      } while (p != begin);
      return;
    }
    asm volatile("movw %0, %%fs\n\tmovw %1, %%gs" : : "rm"(base_), "rm"(suffixes_));
    do {
      std::uint8_t s;
      asm volatile("movb %%gs:(%k1), %0" : "=q"(s) : "r"(c));
      *--p = s;
      asm volatile("movzwl %%fs:(%k1,%k1), %k0" : "=r"(c) : "r"(c));
    } while (p != begin);
  }

 private:
  // off is 32-bit, below 64 KiB: the accesses use it as a 32-bit address.
  struct Far {
    std::uint16_t seg;
    unsigned off;
  };
  static unsigned word(unsigned code) { return code * 2; }
  Far word_at(unsigned start, unsigned code) const { return byte_at(start + code * 2); }
  Far byte_at(unsigned offset) const {
    return {static_cast<std::uint16_t>(base_ + (offset >> 4)), offset & 15};
  }
  static unsigned load16(Far f) {
    std::uint16_t v;
    asm volatile("movw %1, %%fs\n\tmovw %%fs:(%k2), %0" : "=r"(v) : "rm"(f.seg), "r"(f.off));
    return v;
  }
  static unsigned load8(Far f) {
    std::uint8_t v;
    asm volatile("movw %1, %%fs\n\tmovb %%fs:(%k2), %0" : "=q"(v) : "rm"(f.seg), "r"(f.off));
    return v;
  }
  static void store16(Far f, unsigned v) {
    asm volatile("movw %0, %%fs\n\tmovw %w1, %%fs:(%k2)"
                 :
                 : "rm"(f.seg), "r"(v), "r"(f.off)
                 : "memory");
  }
  static void store8(Far f, unsigned v) {
    asm volatile("movw %0, %%fs\n\tmovb %b1, %%fs:(%k2)"
                 :
                 : "rm"(f.seg), "q"(v), "r"(f.off)
                 : "memory");
  }

  unsigned codes_ = 0;
  bool own_segments_ = false;
  std::uint16_t base_ = 0, lengths_ = 0, suffixes_ = 0;
};

}  // namespace

CompressResult compress(Source& in, Sink& out, char_type saved_char, int maxbits) {
  return compress_small(in, out, saved_char, maxbits);
}

DecompressResult decompress(Source& in, Sink& out, const Header& h, const std::uint8_t* pending,
                            std::size_t n_pending) {
  DecompressResult refused;
  if (h.maxbits < 0 || h.maxbits > kMaxBits) {  // a header check_header refuses
    refused.status = Status::damaged;
    return refused;
  }
  // Every width through tables of DOS's memory: one decoder in the code
  // segment, where two do not fit. Kept for the rest of the program; DOS
  // frees them at exit.
  static SegmentTables* tables[kMaxBits + 1] = {};
  SegmentTables*& t = tables[h.maxbits];
  if (t == nullptr) {
    static SegmentTables storage[kMaxBits + 1];
    SegmentTables& s = storage[h.maxbits];
    s = SegmentTables(1u << (h.maxbits < kMinBits ? kMinBits : h.maxbits));
    if (!s.allocate()) {
      refused.status = Status::too_wide;
      return refused;
    }
    t = &s;
  }
  small_detail::Decoder<SegmentTables> d(in, out, h, pending, n_pending, *t,
                                         small_detail::decode_blocks());
  return d.run();
}

}  // namespace lzw
