// The LZW compressor: codes of up to maxbits bits in block mode. Up to 12
// bits, the exact hash probe, ratio check and group layout that fix every
// byte of the output; from 13 bits on, plain greedy LZW with the same ratio
// check and layout.
#include <memory>

#include "bits.h"
#include "format.h"

namespace lzw {
namespace {

using count_int = std::int32_t;  // the ratio check's counters: 32-bit, and they wrap
constexpr int hsize = 5003;      // slots of the format's hash table; prime
constexpr int hshift = 4;        // 8 minus the doublings that take hsize to 65536 or more
constexpr int kExactBits = 12;   // up to this width the format's own hash table decides
constexpr count_int kCheckGap = 10000;
constexpr int kMaxCodes = 1 << MAX_BITS;

// Bytes kept before the output block: the group written last, whose bytes
// a clear code's filler repeats.
constexpr std::size_t kHistory = 16;
constexpr std::size_t kOutSlack = 64;

// 32-bit signed arithmetic that wraps, as the counters of the ratio check
// do on inputs of 2 GiB and more.
inline count_int wrap32(std::uint64_t v) {
  return static_cast<count_int>(static_cast<std::uint32_t>(v));
}
inline count_int add32(count_int a, count_int b) {
  return static_cast<count_int>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// The lookup table answers "which code, if any, holds the string matched so
// far followed by byte c". A slot holds the pair's key (pair_key) in its
// low half and the pair's code in its high half: 0 when empty
// (every code in it is 257 or more), kRemoved for an entry taken out, which
// matches no key and lets probes go on.
//
// A pair's first slot is a hash of the string's own bytes, which the input
// alone determines: the address of the next lookup never waits for the
// result of the one before, only the check does.
constexpr std::uint64_t kRemoved = ~std::uint64_t{0};
constexpr std::uint32_t kHashStart = 0x2545F491u;
inline std::uint32_t hash_step(std::uint32_t h, unsigned c) {
  return (h ^ c) * 0x9E3779B1u;
}
inline std::uint32_t pair_key(unsigned c, unsigned ent) {
  return 1u << 24 | c << 16 | ent;  // never 0, the low half of an empty slot
}

// The compressor's registers: what the hot loops keep in locals, and hand
// back to the general loop for its rare cases.
struct Regs {
  const std::uint8_t* ip;  // next input byte
  const std::uint8_t* iend;
  unsigned ent;        // code of the string matched so far, which ends before ip
  std::uint32_t hash;  // hash of that string's bytes
  std::uint64_t bitpos;
  unsigned free_ent;
  // The pair that missed last, and the empty lookup slot its probe ended at.
  std::uint32_t miss_key;
  std::uint32_t miss_slot;
};

// What made a hot loop hand back.
enum class Stop {
  input_used,  // the input block is used up
  block_full,  // the output block needs a flush
  rare,        // a miss that grows the width, fills the dictionary or is due a ratio check
};

// One compression.
//
// Up to 12 bits the dictionary is the format's hash table of 5003 slots with
// its fixed probe: the key of a pair is (byte << maxbits) + prefix code, the
// probe starts at slot (byte << 4) ^ prefix and steps back by a fixed
// distance. Which pairs the probe finds follows from two facts: a slot that
// holds a key other than 0 is never written again until the next clear, and
// the probe passes only slots that held such a key, or the key 0 at its
// first slot, when the pair was entered. So every pair entered stays found,
// except the pair (code 0, byte 0), whose key 0 ends the probes of other
// pairs at their later slots: the first of them to stop there takes the
// slot, and the pair is gone.
//
// That lets the compressor answer lookups from the lookup table, which
// holds each pair's code. The probe itself runs only to enter a pair, over
// htab (the keys, -1 when empty), so that every entry lands in the slot it
// must, and the pair (0, 0) is lost exactly when it must be.
//
// From 13 bits on the format's table is too small, and the bytes are ours
// to define: every pair entered stays found until the next clear, so the
// output is the greedy LZW parse, with the ratio check, the clear code and
// the group layout of the narrower widths. The lookup table alone holds it.
//
// The code writer ors each code into the output block at a bit position,
// least significant bit first; the block is kept zero past that position.
// Groups of 8 codes of one width line up with bytes, so only a clear code
// (which ends its group early), the flush and the stream's end need to know
// where the current group began, and they work it out from where the width
// last changed.
struct Compressor {
  Compressor(Sink& sink, int bits)
      : out(sink),
        maxbits(bits),
        maxmaxcode(1u << bits),
        exact(bits <= kExactBits),
        lookup_bits(bits <= kExactBits ? 16 : 17),
        lookup_mask((1u << lookup_bits) - 1) {}

  Sink& out;
  Status status = Status::ok;
  const int maxbits;
  const unsigned maxmaxcode;
  const bool exact;  // the format's hash table decides which pairs are found
  const int lookup_bits;
  const std::uint32_t lookup_mask;

  std::uint64_t lookup[1 << 17];
  count_int htab[hsize];
  int zero_slot = -1;  // the lookup slot of the pair (0, 0), -1 while it has none
  // The pairs entered since the last clear: their slots in the lookup
  // table, so that a clear empties only those; and with the format's table,
  // for the first n_placed, their slots in htab.
  std::uint32_t used_lookup[kMaxCodes];
  std::uint16_t used_htab[1 << kExactBits];
  int n_used = 0, n_placed = 0;

  // Width of the codes being written, and the largest code of that width.
  int n_bits = INIT_BITS;
  unsigned maxcode = (1u << INIT_BITS) - 1;

  // Counters of the ratio check; in_count is derived from the input position.
  count_int ratio = 0;
  count_int checkpoint = kCheckGap;

  // Input: in_count at ip, the bytes before ip, is in_base + ip; the ratio
  // check is due once ip reaches check_at.
  std::uintptr_t in_base = 0;
  std::uintptr_t check_at = 0;

  // Code writer.
  std::uint64_t width_start = 0;  // bit where the codes of the current width began
  std::uint64_t flushed = 0;      // bytes handed to the sink
  std::uint8_t obuf[kHistory + kBlockSize + kOutSlack];
  // The output block proper; a fixed offset from `this`, so that it costs no register.
  std::uint8_t* base() { return obuf + kHistory; }
  static constexpr std::uint64_t kLimitBits = 8 * std::uint64_t{kBlockSize};

  // Offset from the block's start of the first byte of the group being filled.
  std::size_t group_start(std::uint64_t bitpos) const {
    std::uint64_t group_bits = 8 * static_cast<std::uint64_t>(n_bits);
    std::uint64_t in_width = (bitpos - width_start) / group_bits * group_bits;
    return static_cast<std::size_t>((width_start + in_width) >> 3);
  }

  // Empties the dictionary. Only the slots filled since the last clear can
  // hold anything.
  void cl_hash() {
    for (int k = 0; k < n_placed; ++k) htab[used_htab[k]] = -1;
    for (int k = 0; k < n_used; ++k) lookup[used_lookup[k]] = 0;
    n_used = n_placed = 0;
    zero_slot = -1;
  }

  // The format's probe, to find the slot a new pair takes in htab. At the
  // first slot a key of 0 counts as occupied; at later slots it ends the
  // probe like an empty slot, and the pair (0, 0) loses its slot.
  int place(count_int fcode) {
    int i = ((fcode >> maxbits) << hshift) ^ (fcode & static_cast<count_int>(maxmaxcode - 1));
    if (htab[i] >= 0) {
      int disp = i == 0 ? 1 : hsize - i;
      do {
        i -= disp;
        if (i < 0) i += hsize;
      } while (htab[i] > 0);
      if (htab[i] == 0) {
        lookup[zero_slot] = kRemoved;
        zero_slot = -1;
      }
    }
    htab[i] = fcode;
    return i;
  }

  // Gives the pairs entered so far their slots in htab, in the order they
  // were entered, which is all a slot depends on. Until the pair (0, 0) is
  // entered no slot changes what a lookup finds, so this waits till then.
  // A pair's key is read back from its lookup slot; the one entry ever
  // taken out of the lookup table has its slot in htab already.
  void place_pending() {
    for (; n_placed < n_used; ++n_placed) {
      auto key = static_cast<std::uint32_t>(lookup[used_lookup[n_placed]]);
      auto fcode = static_cast<count_int>((((key >> 16) & 0xff) << maxbits) + (key & 0xffff));
      used_htab[n_placed] = static_cast<std::uint16_t>(place(fcode));
    }
  }

  // Enters the pair `key` as code `code` in the empty lookup slot `slot`.
  void enter(std::uint32_t key, unsigned code, std::uint32_t slot) {
    lookup[slot] = key | std::uint64_t{code} << 32;
    used_lookup[n_used++] = slot;
    if (exact && key == pair_key(0, 0)) zero_slot = static_cast<int>(slot);
    // The slots in htab matter only while the pair (0, 0) is in it.
    if (zero_slot >= 0) place_pending();
  }

  // Hands the bytes before `upto` (a group boundary) to the sink and moves
  // the rest, with the last group's bytes that a filler may repeat, to the
  // front of the block; the block stays zero after what is written.
  void flush(std::size_t upto, Regs& r) {
    if (status == Status::ok && upto && !out.write(base(), upto)) status = Status::write_failed;
    flushed += upto;
    std::size_t end = static_cast<std::size_t>((r.bitpos + 7) >> 3);
    std::memmove(base() - kHistory, base() + upto - kHistory, kHistory + end - upto);
    std::memset(base() + end - upto, 0, upto);
    r.bitpos -= 8 * static_cast<std::uint64_t>(upto);
    width_start = width_start > 8 * upto ? width_start - 8 * upto : 0;
  }

  void output(unsigned code, Regs& r) {
    std::uint8_t* p = base() + (r.bitpos >> 3);
    store64(p, load64(p) | static_cast<std::uint64_t>(code) << (r.bitpos & 7));
    r.bitpos += static_cast<unsigned>(n_bits);
  }

  // Ends the current group, which a clear code leaves unfinished: the bytes
  // after its last code repeat those of the group before.
  void end_group_early(Regs& r) {
    std::size_t start = group_start(r.bitpos);
    std::size_t used = static_cast<std::size_t>((r.bitpos + 7) >> 3);
    r.bitpos = 8 * static_cast<std::uint64_t>(used);
    if (used == start) return;  // the group was complete
    std::size_t end = start + static_cast<std::size_t>(n_bits);
    for (std::size_t k = used; k < end; ++k) base()[k] = base()[k - n_bits];
    r.bitpos = 8 * static_cast<std::uint64_t>(end);
  }

  // The end of the stream: the last group holds only the bytes its codes use.
  void output_end(Regs& r) {
    r.bitpos = (r.bitpos + 7) & ~std::uint64_t{7};
    flush(static_cast<std::size_t>(r.bitpos >> 3), r);
  }

  // Where, between `from` and `to` of the input block, the ratio check falls
  // due. Within one block the 32-bit in_count grows steadily unless it wraps
  // at 2 GiB; where it would, every full-dictionary miss makes the exact test.
  std::uintptr_t due_at(const std::uint8_t* from, const std::uint8_t* to) const {
    std::uint64_t first = in_base + reinterpret_cast<std::uintptr_t>(from);
    std::uint64_t last = in_base + reinterpret_cast<std::uintptr_t>(to);
    if (((first + 0x80000000u) >> 32) != ((last + 0x80000000u) >> 32)) return 0;
    std::int64_t ahead = std::int64_t{checkpoint} - wrap32(first);
    return reinterpret_cast<std::uintptr_t>(from) +
           static_cast<std::uintptr_t>(ahead > 0 ? ahead : 0);
  }

  // The ratio of input to output bytes so far, in units of 1/256, as the
  // format computes it in 32 bits; bytes_out counts every group written so
  // far, not the one being filled.
  count_int ratio_now(count_int in_count, const Regs& r) const {
    count_int bytes = wrap32(flushed + group_start(r.bitpos));
    if (in_count > 0x007fffff) {
      count_int rat = bytes >> 8;
      if (rat == 0) return 0x7fffffff;
      if (rat == -1 && in_count == INT32_MIN) return INT32_MIN;  // the one quotient that overflows
      return in_count / rat;
    }
    count_int shifted = static_cast<count_int>(static_cast<std::uint32_t>(in_count) << 8);
    // bytes_out is never 0 below 4 GiB of output; past it, wrap like the rest.
    if (bytes == 0) return 0x7fffffff;
    if (bytes == -1 && shifted == INT32_MIN) return INT32_MIN;
    return shifted / bytes;
  }

  // The ratio check, at a miss of a full dictionary once checkpoint is
  // reached: the dictionary is reset, with a clear code, when the ratio has
  // not grown since the check before.
  void cl_block(count_int in_count, Regs& r) {
    checkpoint = add32(in_count, kCheckGap);
    count_int rat = ratio_now(in_count, r);
    if (rat > ratio) {
      ratio = rat;
      return;
    }
    ratio = 0;
    cl_hash();
    r.free_ent = FIRST;
    // The clear code goes out at the current width and ends its group; the
    // next code starts a new group of 9 bits.
    output(CLEAR, r);
    end_group_early(r);
    n_bits = INIT_BITS;
    maxcode = (1u << INIT_BITS) - 1;
    width_start = r.bitpos;
  }

  template <int W, bool kFull>
  Stop hot_loop(Regs& regs);
  Stop hot_loop_at(Regs& regs);
  void after_miss(Regs& r);
  bool next_block(Source& in, Regs& r);
  CompressResult run(Source& in, char_type OldChar);

  std::unique_ptr<std::uint8_t[]> ibuf = std::make_unique<std::uint8_t[]>(kBlockSize);
  std::uint64_t consumed = 0;  // input bytes before ibuf's
};

// The codes of width W, from r.ip on, while nothing rare happens. On a miss
// the code of the string so far goes out and the byte that ended the match
// begins the next string; the pair that missed is entered while the
// dictionary grows at this width (kFull false). A miss that would grow the
// width or fill the dictionary, or, with a full one, a miss once the ratio
// check may be due, is handed back as it stands after its code went out.
template <int W, bool kFull>
Stop Compressor::hot_loop(Regs& regs) {
  Regs r = regs;
  const std::uint64_t* const lk = lookup;
  const int shift = 32 - lookup_bits;
  const std::uint32_t mask = lookup_mask;
  const unsigned enter_limit = maxcode + 1 < maxmaxcode ? maxcode + 1 : maxmaxcode;
  for (;;) {
    const std::uint8_t* ip = r.ip;
    unsigned ent = r.ent;
    std::uint32_t hash = r.hash, s = 0, key = 0;
    for (;; ++ip) {
      if (ip == r.iend) {
        r.ip = ip;
        r.ent = ent;
        r.hash = hash;
        regs = r;
        return Stop::input_used;
      }
      hash = hash_step(hash, *ip);
      key = pair_key(*ip, ent);
      s = hash >> shift;
      for (;;) {
        std::uint64_t e = lk[s];
        if (static_cast<std::uint32_t>(e) == key) {
          ent = static_cast<unsigned>(e >> 32);
          break;
        }
        if (e == 0) goto missed;
        s = (s + 1) & mask;
      }
    }
  missed : {
    std::uint8_t* p = base() + (r.bitpos >> 3);
    store64(p, load64(p) | static_cast<std::uint64_t>(ent) << (r.bitpos & 7));
    r.bitpos += W;
  }
    r.ent = *ip;
    r.hash = hash_step(kHashStart, *ip);
    r.ip = ip + 1;
    if (!kFull) {
      if (r.free_ent >= enter_limit) {
        r.miss_key = key;
        r.miss_slot = s;
        regs = r;
        return Stop::rare;
      }
      enter(key, r.free_ent++, s);
    } else if (reinterpret_cast<std::uintptr_t>(r.ip) >= check_at) {
      regs = r;
      return Stop::rare;
    }
    if (r.bitpos >= kLimitBits) {
      regs = r;
      return Stop::block_full;
    }
  }
}

Stop Compressor::hot_loop_at(Regs& r) {
  // A full dictionary whose width has yet to grow (at maxbits 9) is left to
  // the growing loop, which hands the next miss back to grow it.
  const bool full = r.free_ent >= maxmaxcode && r.free_ent <= maxcode;
  switch (n_bits + (full ? 16 : 0)) {
#define WIDTH(W)                  \
  case W:                         \
    return hot_loop<W, false>(r); \
  case 16 + W:                    \
    return hot_loop<W, true>(r);
    WIDTH(9)
    WIDTH(10)
    WIDTH(11)
    WIDTH(12)
    WIDTH(13)
    WIDTH(14)
    WIDTH(15)
#undef WIDTH
    case 16:
      return hot_loop<16, false>(r);
    default:
      return hot_loop<16, true>(r);
  }
}

// The rare cases of a miss whose code went out: the width grows, a full
// dictionary enters nothing, and the ratio check runs once its checkpoint
// is reached.
void Compressor::after_miss(Regs& r) {
  // At maxbits 9 the width grows to 10 as the dictionary fills, since the
  // first width's largest code is 511 and not maxmaxcode.
  if (r.free_ent > maxcode) {
    ++n_bits;
    maxcode = static_cast<unsigned>(max_code(n_bits, maxbits));
    width_start = r.bitpos;
  }
  if (r.free_ent < maxmaxcode) {
    enter(r.miss_key, r.free_ent++, r.miss_slot);
    return;
  }
  count_int in_count = wrap32(in_base + reinterpret_cast<std::uintptr_t>(r.ip));
  if (reinterpret_cast<std::uintptr_t>(r.ip) >= check_at && in_count >= checkpoint) {
    cl_block(in_count, r);
    check_at = due_at(r.ip, r.iend);
  }
}

// Reads the next input block; false at the end of the input or on an error.
bool Compressor::next_block(Source& in, Regs& r) {
  consumed += static_cast<std::uint64_t>(r.iend - ibuf.get());
  std::ptrdiff_t got = in.read(ibuf.get(), kBlockSize);
  r.ip = r.iend = ibuf.get();
  if (got < 0) status = Status::read_failed;
  if (got <= 0) return false;
  r.iend += got;
  in_base = consumed - reinterpret_cast<std::uintptr_t>(r.ip);
  check_at = due_at(r.ip, r.iend);
  return true;
}

CompressResult Compressor::run(Source& in, char_type OldChar) {
  std::memset(obuf, 0, sizeof obuf);
  Regs r{};
  std::uint8_t* op = base();
  *op++ = magic_header[0];
  *op++ = magic_header[1];
  const int flags = maxbits | BLOCK_MASK;
  if (OldChar) {
    *op++ = static_cast<std::uint8_t>(flags | SAVED_CHAR);
    *op++ = OldChar;
  } else {
    *op++ = static_cast<std::uint8_t>(flags);
  }
  r.bitpos = width_start = 8 * static_cast<std::uint64_t>(op - base());
  r.ip = r.iend = ibuf.get();

  if (next_block(in, r)) {
    if (exact) std::memset(htab, 0xff, sizeof htab);
    std::memset(lookup, 0, sizeof lookup[0] << lookup_bits);
    r.ent = *r.ip++;
    r.hash = hash_step(kHashStart, r.ent);
    r.free_ent = FIRST;
    for (;;) {
      Stop stop = hot_loop_at(r);
      if (stop == Stop::input_used) {
        if (next_block(in, r)) continue;
        if (status == Status::ok) output(r.ent, r);
        break;
      }
      if (stop == Stop::rare) after_miss(r);
      if (r.bitpos >= kLimitBits) {
        flush(group_start(r.bitpos), r);
        if (status != Status::ok) break;
      }
    }
  }
  if (status == Status::ok) output_end(r);
  CompressResult result;
  result.status = status;
  result.bytes_in = consumed + static_cast<std::uint64_t>(r.iend - ibuf.get());
  result.bytes_out = flushed;
  return result;
}

}  // namespace

CompressResult compress(Source& in, Sink& out, char_type OldChar, int maxbits) {
  maxbits = maxbits < kMinBits ? kMinBits : maxbits > kMaxBits ? kMaxBits : maxbits;
  auto c = std::make_unique<Compressor>(out, maxbits);
  return c->run(in, OldChar);
}

}  // namespace lzw
