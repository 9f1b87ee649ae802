// The codec for small memory: the compressor with the format's own hash
// table, the decoder's 12-bit tables, and the one static block of memory the
// two directions share.
#include "codec/small_decoder.h"
#include "format.h"

namespace lzw {
namespace {

constexpr int hsize = 5003;  // slots of the format's hash table; prime
constexpr int hshift = 4;    // how far a pair's byte is shifted for its first slot
constexpr std::int32_t kCheckGap = 10000;
constexpr unsigned kNarrowCodes = 1u << kSmallMaxBits;
// Bytes kept before the output block: the group written last, whose bytes a
// clear code's filler repeats; and room after it for the group that crosses
// its end.
constexpr std::size_t kHistory = 16;
constexpr std::size_t kOutSlack = 32;
constexpr std::uint32_t kFlushBits = 8 * kSmallBlockSize;
// The lookup table of a full dictionary: slots of codes, 0 when empty.
constexpr unsigned kFullSlots = 1u << 13;
constexpr std::uint32_t kNoKey = 0xffffffff;

// The compressor's tables: while the dictionary fills, the format's hash
// table; once it is full, which it stays until the next clear, the same
// pairs in a table half as full, which answers each lookup in fewer probes.
struct FillTables {
  std::int32_t htab[hsize];  // a pair's key per slot, -1 when empty
  std::uint16_t codetab[hsize];
};
struct FullTables {
  std::uint16_t slot[kFullSlots];
  std::uint32_t key[kNarrowCodes];  // by code: its pair's key, kNoKey for none
};
union CompressTables {
  FillTables fill;
  FullTables full;
};

struct CompressMemory {
  CompressTables t;
  std::uint8_t in[kSmallBlockSize];
  std::uint8_t out[kHistory + kSmallBlockSize + kOutSlack];
};

struct DecodeMemory {
  std::uint16_t prefix[kNarrowCodes];
  std::uint8_t suffix[kNarrowCodes];
  std::uint16_t length[kNarrowCodes];
  small_detail::DecodeBlocks blocks;
};

union Memory {
  CompressMemory c;
  DecodeMemory d;
};
Memory memory;

// The decoder's own tables, for codes of up to 12 bits.
struct NarrowTables {
  unsigned capacity() const { return kNarrowCodes; }
  unsigned prefix(unsigned code) const { return memory.d.prefix[code]; }
  unsigned suffix(unsigned code) const { return memory.d.suffix[code]; }
  unsigned length(unsigned code) const { return memory.d.length[code]; }
  void define(unsigned code, unsigned p, unsigned s, unsigned len) {
    memory.d.prefix[code] = static_cast<std::uint16_t>(p);
    memory.d.suffix[code] = static_cast<std::uint8_t>(s);
    memory.d.length[code] = static_cast<std::uint16_t>(len);
  }
};

inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
inline void store32(std::uint8_t* p, std::uint32_t v) {
  __builtin_memcpy(p, &v, 4);
}

// A pair's key: (byte << 16) | prefix, 0 for the pair of code 0 and byte 0
// only, as the format's own key is, so that the probe treats both alike.
inline std::int32_t fill_key(unsigned c, unsigned ent) {
  return static_cast<std::int32_t>(c << 16 | ent);
}
// In the full dictionary's table: (byte << 12) | prefix, and its first
// slot, a multiplicative hash of it.
inline std::uint32_t full_key(unsigned c, unsigned ent) {
  return c << 12 | ent;
}
inline unsigned full_slot(std::uint32_t key) {
  return (key * 0x9E3779B1u) >> 19;
}
static_assert(kFullSlots == 1u << (32 - 19));

// One compression, the format's procedure as it stands: a pair's key is
// found in htab by a probe that starts at slot (byte << 4) ^ prefix and steps
// back by a fixed distance; a slot that holds the key 0 (the pair of code 0
// and byte 0) counts as occupied at the probe's first slot and ends the
// probe at a later one, where the new pair then takes it. Once the
// dictionary is full nothing enters or leaves it until the next clear, so
// any table that holds its pairs finds what the probe would.
//
// The ratio check's counters are 32-bit and wrap, as the format's do.
//
// Each code is ored into the output block at a bit position, least
// significant bit first; the block is kept zero past that position. A group
// is 8 codes of one width, n_bits bytes, and the width changes only where a
// group ends, so where the current group began follows from where the width
// last changed. A clear code ends its group early: the group's bytes after
// its last code repeat those of the group before.
class Compressor {
 public:
  Compressor(Source& in, Sink& out, int maxbits)
      : in_(in), out_(out), maxbits_(maxbits), maxmaxcode_(1u << maxbits) {}

  CompressResult run(char_type saved_char);

 private:
  static std::uint8_t* base() { return memory.c.out + kHistory; }

  void clear_table() {
    for (auto& slot : memory.c.t.fill.htab) slot = -1;
  }

  // Moves the pairs of the format's table, which is full, into the full
  // dictionary's table, in the same memory: first into a list at its start,
  // then by code into key[], which lies past the list, then into slot[].
  __attribute__((noinline)) void to_full() {
    CompressTables& t = memory.c.t;
    auto* list = reinterpret_cast<std::uint32_t*>(&t);
    unsigned n = 0;
    for (int i = 0; i < hsize; ++i) {
      std::int32_t k = t.fill.htab[i];
      if (k < 0) continue;
      auto key = static_cast<std::uint32_t>(k);
      list[n++] = full_key(key >> 16, key & 0xffff) << 12 | t.fill.codetab[i];
    }
    for (auto& k : t.full.key) k = kNoKey;
    for (unsigned j = 0; j < n; ++j) t.full.key[list[j] & 0xfff] = list[j] >> 12;
    for (auto& s : t.full.slot) s = 0;
    for (unsigned code = kFirst; code < maxmaxcode_; ++code) {
      std::uint32_t key = t.full.key[code];
      if (key == kNoKey) continue;
      unsigned h = full_slot(key);
      while (t.full.slot[h]) h = (h + 1) & (kFullSlots - 1);
      t.full.slot[h] = static_cast<std::uint16_t>(code);
    }
  }

  __attribute__((always_inline)) void output(unsigned code) {
    std::uint8_t* p = base() + (bitpos_ >> 3);
    store32(p, load32(p) | code << (bitpos_ & 7));
    bitpos_ += static_cast<unsigned>(n_bits_);
  }

  // Offset from the block's start of the first byte of the group being filled.
  std::uint32_t group_start() const {
    std::uint32_t group_bits = 8 * static_cast<std::uint32_t>(n_bits_);
    return (width_start_ + (bitpos_ - width_start_) / group_bits * group_bits) >> 3;
  }

  // Hands the bytes before `upto` (a group boundary) to the sink and moves
  // the rest, with the bytes a filler may repeat, to the block's front; the
  // block stays zero after what is written.
  void flush(std::uint32_t upto) {
    if (status_ == Status::ok && upto && !out_.write(base(), upto)) status_ = Status::write_failed;
    flushed_ += upto;
    written_ += upto;
    std::uint32_t end = (bitpos_ + 7) >> 3;
    __builtin_memmove(base() - kHistory, base() + upto - kHistory, kHistory + end - upto);
    __builtin_memset(base() + end - upto, 0, upto);
    bitpos_ -= 8 * upto;
    width_start_ = width_start_ > 8 * upto ? width_start_ - 8 * upto : 0;
  }

  // After a code: the width grows when the dictionary has outgrown it, and
  // a full block goes out.
  __attribute__((always_inline)) void after_output() {
    if (free_ent_ > maxcode_) {
      ++n_bits_;
      maxcode_ = static_cast<unsigned>(max_code(n_bits_, maxbits_));
      width_start_ = bitpos_;
    }
    if (bitpos_ >= kFlushBits) flush(group_start());
  }

  // The ratio of input to output bytes so far, in units of 1/256, as the
  // format computes it in 32 bits; bytes_out counts the whole groups.
  std::int32_t ratio_now(std::int32_t in_count) const {
    auto bytes = static_cast<std::int32_t>(flushed_ + group_start());
    if (in_count > 0x007fffff) {
      std::int32_t rat = bytes >> 8;
      if (rat == 0) return 0x7fffffff;
      if (rat == -1 && in_count == INT32_MIN) return INT32_MIN;  // the one quotient that overflows
      return in_count / rat;
    }
    auto shifted = static_cast<std::int32_t>(static_cast<std::uint32_t>(in_count) << 8);
    if (bytes == 0) return 0x7fffffff;
    if (bytes == -1 && shifted == INT32_MIN) return INT32_MIN;
    return shifted / bytes;
  }

  // The ratio check of a full dictionary; true when it was cleared, with a
  // clear code that ends its group early.
  bool cl_block(std::int32_t in_count) {
    checkpoint_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(in_count) +
                                            static_cast<std::uint32_t>(kCheckGap));
    std::int32_t rat = ratio_now(in_count);
    if (rat > ratio_) {
      ratio_ = rat;
      return false;
    }
    ratio_ = 0;
    clear_table();
    free_ent_ = kFirst;
    output(kClear);
    std::uint32_t start = group_start();
    std::uint32_t used = (bitpos_ + 7) >> 3;
    bitpos_ = 8 * used;
    if (used != start) {
      // The group before may lie in the bytes kept before the block.
      std::uint8_t* const group = base() + start;
      for (int k = static_cast<int>(used - start); k < n_bits_; ++k) group[k] = group[k - n_bits_];
      bitpos_ = 8 * (start + static_cast<std::uint32_t>(n_bits_));
    }
    n_bits_ = kMinBits;
    maxcode_ = (1u << kMinBits) - 1;
    width_start_ = bitpos_;
    if (bitpos_ >= kFlushBits) flush(group_start());
    return true;
  }

  Source& in_;
  Sink& out_;
  const int maxbits_;
  const unsigned maxmaxcode_;
  Status status_ = Status::ok;

  int n_bits_ = kMinBits;
  unsigned maxcode_ = (1u << kMinBits) - 1;
  unsigned free_ent_ = kFirst;
  std::int32_t ratio_ = 0;
  std::int32_t checkpoint_ = kCheckGap;

  std::uint32_t bitpos_ = 0;       // of the next code, from the block's start
  std::uint32_t width_start_ = 0;  // bit where the codes of the current width began
  std::uint32_t flushed_ = 0;      // bytes handed to the sink, 32-bit and wrapping
  std::uint64_t written_ = 0;
};

CompressResult Compressor::run(char_type saved_char) {
  __builtin_memset(memory.c.out, 0, sizeof memory.c.out);
  std::uint8_t* op = base();
  *op++ = kMagic[0];
  *op++ = kMagic[1];
  const int flags = maxbits_ | kBlockFlag;
  if (saved_char) {
    *op++ = static_cast<std::uint8_t>(flags | kSavedCharFlag);
    *op++ = saved_char;
  } else {
    *op++ = static_cast<std::uint8_t>(flags);
  }
  bitpos_ = width_start_ = 8 * static_cast<std::uint32_t>(op - base());
  clear_table();

  std::int32_t* const htab = memory.c.t.fill.htab;
  std::uint16_t* const codetab = memory.c.t.fill.codetab;
  std::uint16_t* const slot = memory.c.t.full.slot;
  std::uint32_t* const keys = memory.c.t.full.key;
  std::uint8_t* const ibuf = memory.c.in;
  std::uint64_t consumed = 0;
  std::uint32_t in_base = 0;  // in_count at ibuf[0], 32-bit and wrapping
  const std::uint8_t* ip = ibuf;
  const std::uint8_t* iend = ibuf;
  unsigned ent = 0;
  bool started = false;
  bool full = false;
  for (;;) {
    if (ip == iend) {
      auto used = static_cast<std::size_t>(iend - ibuf);
      consumed += used;
      in_base += static_cast<std::uint32_t>(used);
      std::ptrdiff_t got = in_.read(ibuf, kSmallBlockSize);
      if (got <= 0) {
        if (got < 0) status_ = Status::read_failed;
        ip = iend = ibuf;
        break;
      }
      ip = ibuf;
      iend = ibuf + got;
      if (!started) {
        ent = *ip++;
        started = true;
        continue;
      }
    }
    if (full) {
      // A full dictionary: lookups only, until a clear.
      while (ip != iend) {
        const unsigned c = *ip++;
        const std::uint32_t key = full_key(c, ent);
        unsigned h = full_slot(key);
        unsigned code;
        while ((code = slot[h]) != 0 && keys[code] != key) h = (h + 1) & (kFullSlots - 1);
        if (code) {
          ent = code;
          continue;
        }
        output(ent);
        after_output();
        ent = c;
        auto in_count = static_cast<std::int32_t>(in_base + static_cast<std::uint32_t>(ip - ibuf));
        if (in_count >= checkpoint_ && cl_block(in_count)) {
          full = false;
          break;
        }
        if (status_ != Status::ok) break;
      }
      if (status_ != Status::ok) break;
      continue;
    }
    const unsigned c = *ip++;
    const std::int32_t key = fill_key(c, ent);
    auto i = static_cast<int>((c << hshift) ^ ent);
    std::int32_t v = htab[i];
    if (v == key) {
      ent = codetab[i];
      continue;
    }
    if (v >= 0) {
      const int disp = i == 0 ? 1 : hsize - i;
      do {
        i -= disp;
        if (i < 0) i += hsize;
        v = htab[i];
      } while (v != key && v > 0);
      if (v == key) {
        ent = codetab[i];
        continue;
      }
    }
    output(ent);
    after_output();
    if (status_ != Status::ok) break;
    ent = c;
    if (free_ent_ < maxmaxcode_) {
      codetab[i] = static_cast<std::uint16_t>(free_ent_++);
      htab[i] = key;
      if (free_ent_ == maxmaxcode_) {
        to_full();
        full = true;
      }
    }
  }
  if (status_ == Status::ok) {
    if (started) output(ent);
    std::uint32_t end = (bitpos_ + 7) >> 3;
    if (end && !out_.write(base(), end)) status_ = Status::write_failed;
    written_ += end;
  }
  CompressResult result;
  result.status = status_;
  result.bytes_in = consumed;
  result.bytes_out = written_;
  return result;
}

}  // namespace

namespace small_detail {
DecodeBlocks& decode_blocks() {
  return memory.d.blocks;
}
}  // namespace small_detail

CompressResult compress_small(Source& in, Sink& out, char_type saved_char, int maxbits) {
  if (maxbits < kMinBits) maxbits = kMinBits;
  if (maxbits > kSmallMaxBits) {
    CompressResult refused;
    refused.status = Status::too_wide;
    return refused;
  }
  Compressor c(in, out, maxbits);
  return c.run(saved_char);
}

DecompressResult decompress_small(Source& in, Sink& out, const Header& h,
                                  const std::uint8_t* pending, std::size_t n_pending) {
  DecompressResult refused;
  if (h.maxbits < 0 || h.maxbits > kMaxBits) {  // a header check_header refuses
    refused.status = Status::damaged;
    return refused;
  }
  if (h.maxbits > kSmallMaxBits) {
    refused.status = Status::too_wide;
    return refused;
  }
  NarrowTables tables;
  small_detail::Decoder<NarrowTables> d(in, out, h, pending, n_pending, tables, memory.d.blocks);
  return d.run();
}

template DecompressResult decompress_small<SmallWideTables>(Source&, Sink&, const Header&,
                                                            const std::uint8_t*, std::size_t,
                                                            SmallWideTables&);

}  // namespace lzw
