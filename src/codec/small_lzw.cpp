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

// The compressor's tables. Each code's pair has its key in key[], and the
// slots hold codes, 0 when empty. While the dictionary fills, the slots are
// the format's hash table; once it is full, which it stays until the next
// clear, the same pairs go into a table of more slots, half full, which
// answers each lookup in fewer probes.
struct CompressTables {
  std::uint16_t slot[kFullSlots];   // the first hsize of them while the dictionary fills
  std::uint32_t key[kNarrowCodes];  // by code: its pair's key, kNoKey for none
};
static_assert(hsize <= kFullSlots);

struct CompressMemory {
#if !WALLROT_DOS
  CompressTables t;
#endif
  std::uint8_t in[kSmallBlockSize];
  std::uint8_t out[kHistory + kSmallBlockSize + kOutSlack];
};

struct NarrowCodes {
  std::uint16_t prefix[kNarrowCodes];
  std::uint8_t suffix[kNarrowCodes];
  std::uint16_t length[kNarrowCodes];
};

struct DecodeMemory {
#if !WALLROT_DOS
  NarrowCodes n;
#endif
  small_detail::DecodeBlocks blocks;
};

union Memory {
  CompressMemory c;
  DecodeMemory d;
};
Memory memory;

#if WALLROT_DOS
// DOS restores through tables of its own (small_only.cpp): these are unused
// there, and left out by the linker.
NarrowCodes narrow_codes;
NarrowCodes& narrow() {
  return narrow_codes;
}
#else
NarrowCodes& narrow() {
  return memory.d.n;
}
#endif

// Where the compressor's tables live, and its only ways to them. On DOS
// they have a segment of their own, from DOS's allocator, reached through
// FS, which enter() loads: the data segment keeps its room for the heap.
// A scan enters at its start and again after the output block went to the
// sink, in case what the sink called changed FS.
#if WALLROT_DOS
}  // namespace
}  // namespace lzw
extern "C" std::uint16_t dos_allocate_paragraphs(std::uint16_t paragraphs);
namespace lzw {
namespace {

struct Tables {
  static inline std::uint16_t segment = 0;
  static bool ready() {
    if (segment == 0) segment = dos_allocate_paragraphs(sizeof(CompressTables) / 16);
    return segment != 0;
  }
  static void enter() { asm volatile("movw %0, %%fs" : : "rm"(segment)); }
  static unsigned slot(unsigned i) {
    unsigned v;
    asm volatile("movzwl %%fs:(%k1,%k1), %k0" : "=r"(v) : "r"(i));
    return v;
  }
  static void set_slot(unsigned i, unsigned v) {
    asm volatile("movw %w1, %%fs:(%k0,%k0)" : : "r"(i), "r"(v));
  }
  static std::uint32_t key(unsigned code) {
    std::uint32_t v;
    asm volatile("movl %%fs:%c2(,%k1,4), %0"
                 : "=r"(v)
                 : "r"(code), "i"(sizeof(std::uint16_t) * kFullSlots));
    return v;
  }
  static void set_key(unsigned code, std::uint32_t k) {
    asm volatile("movl %1, %%fs:%c2(,%k0,4)"
                 :
                 : "r"(code), "r"(k), "i"(sizeof(std::uint16_t) * kFullSlots));
  }
};
#else
struct Tables {
  static bool ready() { return true; }
  static void enter() {}
  static unsigned slot(unsigned i) { return memory.c.t.slot[i]; }
  static void set_slot(unsigned i, unsigned v) {
    memory.c.t.slot[i] = static_cast<std::uint16_t>(v);
  }
  static std::uint32_t key(unsigned code) { return memory.c.t.key[code]; }
  static void set_key(unsigned code, std::uint32_t k) { memory.c.t.key[code] = k; }
};
#endif

// The decoder's own tables, for codes of up to 12 bits.
struct NarrowTables {
  unsigned capacity() const { return kNarrowCodes; }
  unsigned prefix(unsigned code) const { return narrow().prefix[code]; }
  unsigned suffix(unsigned code) const { return narrow().suffix[code]; }
  unsigned length(unsigned code) const { return narrow().length[code]; }
  void define(unsigned code, unsigned p, unsigned s, unsigned len) {
    narrow().prefix[code] = static_cast<std::uint16_t>(p);
    narrow().suffix[code] = static_cast<std::uint8_t>(s);
    narrow().length[code] = static_cast<std::uint16_t>(len);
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

// A pair's key: (byte << 12) | prefix, 0 for the pair of code 0 and byte 0
// only, as the format's own key is, so that the probe treats both alike.
inline std::uint32_t pair_key(unsigned c, unsigned ent) {
  return c << 12 | ent;
}
// A pair's first slot in the full dictionary's table: a multiplicative hash.
inline unsigned full_slot(std::uint32_t key) {
  return (key * 0x9E3779B1u) >> 19;
}
static_assert(kFullSlots == 1u << (32 - 19));

// Each scan is a function of its own, so that its registers are allocated
// for its loop alone.
#define WALLROT_SMALL_SCAN __attribute__((noinline))

// The input position and the string matched so far, which the scans keep
// in registers.
struct Regs {
  const std::uint8_t* ip;
  const std::uint8_t* iend;
  unsigned ent;
};

// What made a scan hand back.
enum class Stop { input_used, now_full, cleared, failed };

// One compression, the format's procedure as it stands: a pair is found in
// the format's hash table of hsize slots by a probe that starts at slot
// (byte << 4) ^ prefix and steps back by a fixed distance; a slot that holds
// the pair of code 0 and byte 0, whose key is 0, counts as occupied at the
// probe's first slot and ends the probe at a later one, where the new pair
// then takes it, and that pair leaves the dictionary. Once the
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
  // The state is static, like the tables, so that the loops reach it at
  // fixed addresses and keep their registers for themselves.
  Compressor(Source& in, Sink& out, int maxbits) {
    in_ = &in;
    out_ = &out;
    maxbits_ = maxbits;
    maxmaxcode_ = 1u << maxbits;
    status_ = Status::ok;
    n_bits_ = kMinBits;
    maxcode_ = (1u << kMinBits) - 1;
    free_ent_ = kFirst;
    ratio_ = 0;
    checkpoint_ = kCheckGap;
    bitpos_ = width_start_ = flushed_ = in_base_ = 0;
    written_ = consumed_ = 0;
  }

  CompressResult run(char_type saved_char);

 private:
  static std::uint8_t* base() { return memory.c.out + kHistory; }

  static void clear_table() {
    Tables::enter();
    for (unsigned i = 0; i < hsize; ++i) Tables::set_slot(i, 0);
  }

  // Puts the pairs of the full dictionary, all codes but the one that lost
  // its slot, into the table of kFullSlots.
  __attribute__((noinline)) static void to_full() {
    Tables::enter();
    for (unsigned i = 0; i < kFullSlots; ++i) Tables::set_slot(i, 0);
    for (unsigned code = kFirst; code < maxmaxcode_; ++code) {
      std::uint32_t key = Tables::key(code);
      if (key == kNoKey) continue;
      unsigned h = full_slot(key);
      while (Tables::slot(h)) h = (h + 1) & (kFullSlots - 1);
      Tables::set_slot(h, code);
    }
  }

  WALLROT_SMALL_SCAN static Stop fill_scan();
  WALLROT_SMALL_SCAN static Stop full_scan();

  // Where in the input block, for a full dictionary, the ratio check may
  // fall due: in_count grows with the position unless it wraps at 2^31,
  // and a block where it may makes the exact test at every miss.
  static std::uintptr_t due_at() {
    auto base = static_cast<std::int32_t>(in_base_);
    const auto ibuf = reinterpret_cast<std::uintptr_t>(memory.c.in);
    if (base > INT32_MAX - static_cast<std::int32_t>(kSmallBlockSize)) return ibuf;
    std::int64_t need = std::int64_t{checkpoint_} - base;  // in_count at ibuf + need
    if (need <= 0) return ibuf;
    if (need > static_cast<std::int64_t>(kSmallBlockSize)) return ibuf + kSmallBlockSize + 1;
    return ibuf + static_cast<std::uintptr_t>(need);
  }
  static bool next_block();

  __attribute__((always_inline)) static void output(unsigned code) {
    const std::uint32_t at = bitpos_;
    std::uint8_t* p = base() + (at >> 3);
    store32(p, load32(p) | code << (at & 7));
    bitpos_ = at + static_cast<unsigned>(n_bits_);
  }

  // Offset from the block's start of the first byte of the group being filled.
  static std::uint32_t group_start() {
    std::uint32_t group_bits = 8 * static_cast<std::uint32_t>(n_bits_);
    return (width_start_ + (bitpos_ - width_start_) / group_bits * group_bits) >> 3;
  }

  // Hands the bytes before `upto` (a group boundary) to the sink and moves
  // the rest, with the bytes a filler may repeat, to the block's front; the
  // block stays zero after what is written.
  static void flush(std::uint32_t upto) {
    if (status_ == Status::ok && upto && !out_->write(base(), upto)) status_ = Status::write_failed;
    flushed_ += upto;
    written_ += upto;
    std::uint32_t end = (bitpos_ + 7) >> 3;
    __builtin_memmove(base() - kHistory, base() + upto - kHistory, kHistory + end - upto);
    __builtin_memset(base() + end - upto, 0, upto);
    bitpos_ -= 8 * upto;
    width_start_ = width_start_ > 8 * upto ? width_start_ - 8 * upto : 0;
  }

  // After a code: the width grows when the dictionary has outgrown it, and
  // a full block goes out; false if the sink failed.
  __attribute__((always_inline)) static bool after_output() {
    if (free_ent_ > maxcode_) {
      ++n_bits_;
      maxcode_ = static_cast<unsigned>(max_code(n_bits_, maxbits_));
      width_start_ = bitpos_;
    }
    if (bitpos_ >= kFlushBits) {
      flush(group_start());
      Tables::enter();
      return status_ == Status::ok;
    }
    return true;
  }

  // The ratio of input to output bytes so far, in units of 1/256, as the
  // format computes it in 32 bits; bytes_out counts the whole groups.
  static std::int32_t ratio_now(std::int32_t in_count) {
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
  static bool cl_block(std::int32_t in_count) {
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

  static inline Source* in_;
  static inline Sink* out_;
  static inline int maxbits_;
  static inline unsigned maxmaxcode_;
  static inline Status status_;

  static inline int n_bits_;
  static inline unsigned maxcode_;
  static inline unsigned free_ent_;
  static inline std::int32_t ratio_;
  static inline std::int32_t checkpoint_;

  static inline std::uint32_t bitpos_;       // of the next code, from the block's start
  static inline std::uint32_t width_start_;  // bit where the codes of the current width began
  static inline std::uint32_t flushed_;      // bytes handed to the sink, 32-bit and wrapping
  static inline std::uint64_t written_;
  static inline std::uint64_t consumed_;  // input bytes before the block's
  static inline Regs r_;
  static inline std::uintptr_t check_at_;  // due_at() for the block being scanned
  static inline std::uint32_t in_base_;    // in_count at the block's start, 32-bit and wrapping
};

// While the dictionary fills: the format's probe, and each miss enters its
// pair; hands back when the dictionary is full.
Stop Compressor::fill_scan() {
  Regs& regs = r_;
  Tables::enter();
  const std::uint8_t* ip = regs.ip;
  const std::uint8_t* const iend = regs.iend;
  unsigned ent = regs.ent;
  for (;;) {
    if (ip == iend) {
      regs.ip = ip;
      regs.ent = ent;
      return Stop::input_used;
    }
    const unsigned c = *ip++;
    const std::uint32_t key = pair_key(c, ent);
    auto i = static_cast<int>((c << hshift) ^ ent);
    unsigned v = Tables::slot(static_cast<unsigned>(i));
    if (v) {
      std::uint32_t k = Tables::key(v);
      if (k == key) {
        ent = v;
        continue;
      }
      const int disp = i == 0 ? 1 : hsize - i;
      for (;;) {
        i -= disp;
        if (i < 0) i += hsize;
        v = Tables::slot(static_cast<unsigned>(i));
        if (!v) break;
        k = Tables::key(v);
        if (k == key || k == 0) break;
      }
      if (v && k == key) {
        ent = v;
        continue;
      }
    }
    output(ent);
    if (!after_output()) return Stop::failed;
    ent = ip[-1];                       // read again: a register less in the loop
    if (v) Tables::set_key(v, kNoKey);  // the pair (0, 0), whose slot this pair takes
    Tables::set_slot(static_cast<unsigned>(i), free_ent_);
    Tables::set_key(free_ent_, key);
    if (++free_ent_ == maxmaxcode_) {
      to_full();
      regs.ip = ip;
      regs.ent = ent;
      return Stop::now_full;
    }
  }
}

// A full dictionary: lookups only, and at each miss once the checkpoint is
// reached, the ratio check; hands back when it clears the dictionary.
Stop Compressor::full_scan() {
  Regs& regs = r_;
  Tables::enter();
  const std::uint8_t* const ibuf = memory.c.in;
  const std::uint8_t* ip = regs.ip;
  const std::uint8_t* const iend = regs.iend;
  unsigned ent = regs.ent;
  // A width that grows once more (at maxbits 9, where the dictionary is
  // full at 511 codes) and the block's end are the rare cases after a code.
  std::uint32_t rare_at = free_ent_ > maxcode_ ? 0 : kFlushBits;
  check_at_ = due_at();
  for (;;) {
    if (ip == iend) {
      regs.ip = ip;
      regs.ent = ent;
      return Stop::input_used;
    }
    const unsigned c = *ip++;
    const std::uint32_t key = pair_key(c, ent);
    unsigned h = full_slot(key);
    unsigned code;
    while ((code = Tables::slot(h)) != 0 && Tables::key(code) != key)
      h = (h + 1) & (kFullSlots - 1);
    if (code) {
      ent = code;
      continue;
    }
    output(ent);
    if (bitpos_ >= rare_at) {
      if (!after_output()) return Stop::failed;
      rare_at = kFlushBits;
    }
    ent = ip[-1];  // read again: a register less in the loop
    if (reinterpret_cast<std::uintptr_t>(ip) < check_at_) continue;
    auto in_count = static_cast<std::int32_t>(in_base_ + static_cast<std::uint32_t>(ip - ibuf));
    if (in_count < checkpoint_) continue;
    if (cl_block(in_count)) {
      regs.ip = ip;
      regs.ent = ent;
      return status_ == Status::ok ? Stop::cleared : Stop::failed;
    }
    check_at_ = due_at();
  }
}

// Reads the next input block; false at the end of the input or on an error.
bool Compressor::next_block() {
  Regs& r = r_;
  std::uint8_t* const ibuf = memory.c.in;
  auto used = static_cast<std::size_t>(r.iend - ibuf);
  consumed_ += used;
  in_base_ += static_cast<std::uint32_t>(used);
  std::ptrdiff_t got = in_->read(ibuf, kSmallBlockSize);
  r.ip = r.iend = ibuf;
  if (got < 0) status_ = Status::read_failed;
  if (got <= 0) return false;
  r.iend = ibuf + got;
  return true;
}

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

  Regs& r = r_;
  r = Regs{memory.c.in, memory.c.in, 0};
  if (next_block()) {
    r.ent = *r.ip++;
    bool full = false;
    for (;;) {
      Stop stop = full ? full_scan() : fill_scan();
      if (stop == Stop::input_used) {
        if (next_block()) continue;
        if (status_ == Status::ok) output(r.ent);
        break;
      }
      if (stop == Stop::failed) break;
      full = stop == Stop::now_full;
    }
  }
  if (status_ == Status::ok) {
    std::uint32_t end = (bitpos_ + 7) >> 3;
    if (end && !out_->write(base(), end)) status_ = Status::write_failed;
    written_ += end;
  }
  CompressResult result;
  result.status = status_;
  result.bytes_in = consumed_ + static_cast<std::uint64_t>(r.iend - memory.c.in);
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
  // Without its tables (DOS could not give them) it is refused as a width
  // it cannot write.
  if (maxbits > kSmallMaxBits || !Tables::ready()) {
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
