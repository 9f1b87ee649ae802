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

// The dictionary's pairs are found in two tables. A pair whose prefix is a
// single byte, which every string's first lookup asks for, has its code in
// `first`, indexed by the two bytes themselves: 0 when there is none. Any
// other pair is in the lookup table, whose slots hold the pair's key and
// code, 0 when empty; their prefixes are codes of 257 or more, so no key
// is 0 either.
//
// A pair's first slot there is a hash of the string's own bytes, which the
// input alone determines: the address of the next lookup never waits for
// the result of the one before, only the check does.
constexpr std::uint32_t kHashStart = 0x2545F491u;
inline std::uint32_t hash_step(std::uint32_t h, unsigned c) {
  return (h ^ c) * 0x9E3779B1u;
}

// A slot of `first` as the compressor passes slots around: its index with
// this bit set.
constexpr std::uint32_t kFirstSlot = 1u << 31;

// Up to 12 bits a slot is 4 bytes, so that the table takes half the cache:
// the key (byte << 12 | prefix) in the low 20 bits, the code above.
struct NarrowTable {
  using Entry = std::uint32_t;
  static constexpr bool kExact = true;
  static constexpr int kSlotBits = 15;
  static std::uint32_t key(unsigned c, unsigned ent) { return c << 12 | ent; }
  static bool holds(Entry e, std::uint32_t key) { return (e & 0xfffff) == key; }
  static unsigned code(Entry e) { return e >> 20; }
  static Entry make(std::uint32_t key, unsigned code) { return key | code << 20; }
  static std::uint32_t key_of(Entry e) { return e & 0xfffff; }
  static unsigned byte_of(std::uint32_t key) { return key >> 12; }
  static unsigned prefix_of(std::uint32_t key) { return key & 0xfff; }
};

// From 13 bits on, 8 bytes: the key (byte << 16 | prefix) in the low half,
// the code in the high half.
struct WideTable {
  using Entry = std::uint64_t;
  static constexpr bool kExact = false;
  static constexpr int kSlotBits = 17;
  static std::uint32_t key(unsigned c, unsigned ent) { return c << 16 | ent; }
  static bool holds(Entry e, std::uint32_t key) { return static_cast<std::uint32_t>(e) == key; }
  static unsigned code(Entry e) { return static_cast<unsigned>(e >> 32); }
  static Entry make(std::uint32_t key, unsigned code) { return key | Entry{code} << 32; }
  static std::uint32_t key_of(Entry e) { return static_cast<std::uint32_t>(e); }
  static unsigned byte_of(std::uint32_t key) { return key >> 16; }
  static unsigned prefix_of(std::uint32_t key) { return key & 0xffff; }
};

// The compressor's registers: what the hot loops keep in locals, and hand
// back to the general loop for its rare cases.
struct Regs {
  const std::uint8_t* ip;  // next input byte
  const std::uint8_t* iend;
  unsigned ent;        // code of the string matched so far, which ends before ip
  std::uint32_t hash;  // hash of that string's bytes, once it has two or more
  std::uint64_t bitpos;
  unsigned free_ent;
  // The pair that missed last, and the empty lookup slot its probe ended at.
  std::uint32_t miss_key;
  std::uint32_t miss_slot;
};

// What made a scan hand back.
enum class Stop {
  input_used,  // the input block is used up, in the middle of a string
  miss,        // a miss for step(), which also takes the rare cases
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
// That lets the compressor answer lookups from its own two tables, which
// hold each pair's code. The probe itself runs only to enter a pair, over
// htab (the keys, -1 when empty), so that every entry lands in the slot it
// must, and the pair (0, 0) is lost exactly when it must be.
//
// From 13 bits on the format's table is too small, and the bytes are ours
// to define: every pair entered stays found until the next clear, so the
// output is the greedy LZW parse, with the ratio check, the clear code and
// the group layout of the narrower widths. The two tables alone hold it.
//
// The code writer ors each code into the output block at a bit position,
// least significant bit first; the block is kept zero past that position.
// Groups of 8 codes of one width line up with bytes, so only a clear code
// (which ends its group early), the flush and the stream's end need to know
// where the current group began, and they work it out from where the width
// last changed.
template <class Table>
struct Compressor {
  using Entry = typename Table::Entry;
  static constexpr bool exact = Table::kExact;
  static constexpr int lookup_bits = Table::kSlotBits;
  static constexpr std::uint32_t lookup_mask = (1u << lookup_bits) - 1;

  Compressor(Sink& sink, int bits) : out(sink), maxbits(bits), maxmaxcode(1u << bits) {}

  Sink& out;
  Status status = Status::ok;
  const int maxbits;
  const unsigned maxmaxcode;

  std::uint16_t first[1 << 16];
  Entry lookup[1 << lookup_bits];
  count_int htab[exact ? hsize : 1];
  bool has_zero = false;  // the pair (0, 0) is in the dictionary
  // The pairs entered since the last clear, by code - kFirst: their slots,
  // so that a clear empties only those; and with the format's table, for
  // the first n_placed, their slots in htab.
  std::uint32_t used_lookup[1 << (exact ? kExactBits : kMaxBits)];
  std::uint16_t used_htab[exact ? 1 << kExactBits : 1];
  unsigned n_placed = 0;

  // Width of the codes being written, and the largest code of that width.
  int n_bits = kMinBits;
  unsigned maxcode = (1u << kMinBits) - 1;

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
  // A miss handed back past this point flushes the block.
  static constexpr std::uint64_t kFlushBits = kLimitBits - 8 * 1024;

  // Offset from the block's start of the first byte of the group being filled.
  std::size_t group_start(std::uint64_t bitpos) const {
    std::uint64_t group_bits = 8 * static_cast<std::uint64_t>(n_bits);
    std::uint64_t in_width = (bitpos - width_start) / group_bits * group_bits;
    return static_cast<std::size_t>((width_start + in_width) >> 3);
  }

  // Empties the dictionary of its n_used pairs. Only the slots filled since
  // the last clear can hold anything.
  void cl_hash(unsigned n_used) {
    for (unsigned k = 0; k < n_placed; ++k) htab[used_htab[k]] = -1;
    for (unsigned k = 0; k < n_used; ++k) {
      std::uint32_t slot = used_lookup[k];
      if (slot & kFirstSlot)
        first[slot & 0xffff] = 0;
      else
        lookup[slot] = 0;
    }
    n_placed = 0;
    has_zero = false;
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
        first[0] = 0;
        has_zero = false;
      }
    }
    htab[i] = fcode;
    return i;
  }

  // Gives the pairs entered so far their slots in htab, in the order they
  // were entered, which is all a slot depends on. Until the pair (0, 0) is
  // entered no slot changes what a lookup finds, so this waits till then.
  // A pair's key is read back from its slot; the one entry ever taken out
  // has its slot in htab already.
  void place_pending(unsigned n_used) {
    for (; n_placed < n_used; ++n_placed) {
      std::uint32_t slot = used_lookup[n_placed];
      unsigned c, prefix;
      if (slot & kFirstSlot) {
        c = slot & 0xff;
        prefix = (slot >> 8) & 0xff;
      } else {
        std::uint32_t key = Table::key_of(lookup[slot]);
        c = Table::byte_of(key);
        prefix = Table::prefix_of(key);
      }
      auto fcode = static_cast<count_int>((c << maxbits) + prefix);
      used_htab[n_placed] = static_cast<std::uint16_t>(place(fcode));
    }
  }

  // Enters a pair as code `code`, the next free one: in `first` at `index`,
  // or as `key` in the empty lookup slot `slot`.
  void enter_first(std::uint32_t index, unsigned code) {
    first[index] = static_cast<std::uint16_t>(code);
    used_lookup[code - kFirst] = index | kFirstSlot;
    if (exact && index == 0) has_zero = true;
    // The slots in htab matter only while the pair (0, 0) is in it.
    if (has_zero) place_pending(code - kFirst + 1);
  }
  void enter_lookup(std::uint32_t key, unsigned code, std::uint32_t slot) {
    lookup[slot] = Table::make(key, code);
    used_lookup[code - kFirst] = slot;
    if (has_zero) place_pending(code - kFirst + 1);
  }
  // The same for a slot as the compressor passes them around.
  void enter(std::uint32_t key, unsigned code, std::uint32_t slot) {
    if (slot & kFirstSlot)
      enter_first(slot & 0xffff, code);
    else
      enter_lookup(key, code, slot);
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
    const auto group_bytes = static_cast<std::size_t>(n_bits);
    std::size_t end = start + group_bytes;
    for (std::size_t k = used; k < end; ++k) base()[k] = base()[k - group_bytes];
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
    std::uint64_t count_from = in_base + reinterpret_cast<std::uintptr_t>(from);
    std::uint64_t count_to = in_base + reinterpret_cast<std::uintptr_t>(to);
    if (((count_from + 0x80000000u) >> 32) != ((count_to + 0x80000000u) >> 32)) return 0;
    std::int64_t ahead = std::int64_t{checkpoint} - wrap32(count_from);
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
    cl_hash(r.free_ent - kFirst);
    r.free_ent = kFirst;
    // The clear code goes out at the current width and ends its group; the
    // next code starts a new group of 9 bits.
    output(kClear, r);
    end_group_early(r);
    n_bits = kMinBits;
    maxcode = (1u << kMinBits) - 1;
    width_start = r.bitpos;
  }

  // Each scan is a function of its own, so that its registers are
  // allocated for its loop alone.
  template <int W, bool kFull, bool kTail>
  __attribute__((noinline)) Stop scan(Regs& regs);
  template <int W>
  Stop scan_width(Regs& regs, bool full, bool tail);
  Stop scan_at(Regs& regs);
  void step(Regs& r);
  bool next_block(Source& in, Regs& r);
  CompressResult run(Source& in, char_type saved_char);

  std::unique_ptr<std::uint8_t[]> ibuf = std::make_unique<std::uint8_t[]>(kBlockSize);
  std::uint64_t consumed = 0;  // input bytes before ibuf's
};

// The codes of width W, from r.ip on. On a miss the code of the string so
// far goes out, the pair that missed is entered while the dictionary grows
// at this width (kFull false), and the byte that ended the match begins the
// next string. A miss that may need more than that is handed to step() as
// it stands, before its code goes out: one that may grow the width or fill
// the dictionary, may fill the output block, may be due a ratio check, or,
// outside the block's tail (kTail), may begin a string that could run past
// the block. So only the tail tests for the block's end at every byte.
template <class Table>
template <int W, bool kFull, bool kTail>
Stop Compressor<Table>::scan(Regs& regs) {
  Regs r = regs;
  const Entry* const lk = lookup;
  constexpr int shift = 32 - lookup_bits;
  const auto at = [](const std::uint8_t* p) { return reinterpret_cast<std::uintptr_t>(p); };

  // Every code takes at least one byte of input, which bounds, by position,
  // the misses before each rare case.
  std::uintptr_t lim = at(r.ip);
  if (r.bitpos + W <= kLimitBits)
    lim += (kLimitBits - W - r.bitpos) / W + 1;
  else
    lim = 0;
  if (!kFull) {
    const unsigned enter_limit = maxcode + 1 < maxmaxcode ? maxcode + 1 : maxmaxcode;
    std::uintptr_t grow = at(r.ip) + (enter_limit > r.free_ent ? enter_limit - r.free_ent : 0);
    if (grow < lim) lim = grow;
  } else if (check_at <= lim) {
    lim = check_at ? check_at - 1 : 0;
  }
  // No string is longer than the dictionary has codes.
  if (!kTail && at(r.iend) - maxmaxcode < lim) lim = at(r.iend) - maxmaxcode;
  // Held in a register: the compiler would otherwise work it out again at
  // every miss.
  asm("" : "+r"(lim));

  const std::uint8_t* ip = r.ip;
  unsigned ent = r.ent;
  std::uint32_t hash = r.hash;
  std::uint32_t s, key = 0;
  const auto emit = [&](unsigned code) {
    std::uint8_t* p = base() + (r.bitpos >> 3);
    store64(p, load64(p) | static_cast<std::uint64_t>(code) << (r.bitpos & 7));
    r.bitpos += W;
  };
  if (ent > 255) goto longer;
  for (;;) {
    // The string is the one byte ent.
    if (kTail && ip == r.iend) {
      r.ip = ip;
      r.ent = ent;
      regs = r;
      return Stop::input_used;
    }
    s = ent << 8 | *ip;
    if (unsigned code = first[s]) {
      hash = hash_step(hash_step(kHashStart, ent), *ip);
      ent = code;
      ++ip;
    } else {
      // Each table has a miss of its own, so that entering knows its table.
      if (at(ip) >= lim) {
        s |= kFirstSlot;
        break;
      }
      emit(ent);
      if (!kFull) enter_first(s, r.free_ent++);
      ent = *ip++;
      continue;
    }
  longer:
    for (;; ++ip) {
      if (kTail && ip == r.iend) {
        r.ip = ip;
        r.ent = ent;
        r.hash = hash;
        regs = r;
        return Stop::input_used;
      }
      hash = hash_step(hash, *ip);
      key = Table::key(*ip, ent);
      s = hash >> shift;
      for (;;) {
        Entry e = lk[s];
        if (Table::holds(e, key)) {
          ent = Table::code(e);
          break;
        }
        if (e == 0) goto missed;
        s = (s + 1) & lookup_mask;
      }
    }
  missed:
    if (at(ip) >= lim) break;
    emit(ent);
    if (!kFull) enter_lookup(key, r.free_ent++, s);
    ent = *ip++;
  }
  r.ip = ip;
  r.ent = ent;
  r.hash = hash;
  r.miss_key = key;
  r.miss_slot = s;
  regs = r;
  return Stop::miss;
}

template <class Table>
template <int W>
Stop Compressor<Table>::scan_width(Regs& r, bool full, bool tail) {
  if (tail) return full ? scan<W, true, true>(r) : scan<W, false, true>(r);
  return full ? scan<W, true, false>(r) : scan<W, false, false>(r);
}

template <class Table>
Stop Compressor<Table>::scan_at(Regs& r) {
  // A full dictionary whose width has yet to grow (at maxbits 9) is left to
  // the growing loop, which hands the next miss back to grow it.
  const bool full = r.free_ent >= maxmaxcode && r.free_ent <= maxcode;
  const bool tail = static_cast<std::size_t>(r.iend - r.ip) <= maxmaxcode;
  switch (n_bits) {
    case 9:
      return scan_width<9>(r, full, tail);
    case 10:
      return scan_width<10>(r, full, tail);
    case 11:
      return scan_width<11>(r, full, tail);
    case 12:
      return scan_width<12>(r, full, tail);
  }
  if constexpr (!exact) {
    switch (n_bits) {
      case 13:
        return scan_width<13>(r, full, tail);
      case 14:
        return scan_width<14>(r, full, tail);
      case 15:
        return scan_width<15>(r, full, tail);
      case 16:
        return scan_width<16>(r, full, tail);
    }
  }
  __builtin_unreachable();
}

// One miss in full, at r.ip: the code of the string so far goes out, the
// width grows when the dictionary has outgrown it, the pair is entered while
// there is room, and a full dictionary has its ratio checked once the
// checkpoint is reached.
template <class Table>
void Compressor<Table>::step(Regs& r) {
  output(r.ent, r);
  r.ent = *r.ip++;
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
template <class Table>
bool Compressor<Table>::next_block(Source& in, Regs& r) {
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

template <class Table>
CompressResult Compressor<Table>::run(Source& in, char_type saved_char) {
  std::memset(obuf, 0, sizeof obuf);
  Regs r{};
  std::uint8_t* op = base();
  *op++ = kMagic[0];
  *op++ = kMagic[1];
  const int flags = maxbits | kBlockFlag;
  if (saved_char) {
    *op++ = static_cast<std::uint8_t>(flags | kSavedCharFlag);
    *op++ = saved_char;
  } else {
    *op++ = static_cast<std::uint8_t>(flags);
  }
  r.bitpos = width_start = 8 * static_cast<std::uint64_t>(op - base());
  r.ip = r.iend = ibuf.get();

  if (next_block(in, r)) {
    if (exact) std::memset(htab, 0xff, sizeof htab);
    std::memset(first, 0, sizeof first);
    std::memset(lookup, 0, sizeof lookup);
    r.ent = *r.ip++;
    r.free_ent = kFirst;
    for (;;) {
      if (scan_at(r) == Stop::input_used) {
        if (next_block(in, r)) continue;
        if (status == Status::ok) output(r.ent, r);
        break;
      }
      step(r);
      if (r.bitpos >= kFlushBits) {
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

CompressResult compress(Source& in, Sink& out, char_type saved_char, int maxbits) {
  maxbits = maxbits < kMinBits ? kMinBits : maxbits > kMaxBits ? kMaxBits : maxbits;
  if (maxbits <= kExactBits)
    return std::make_unique<Compressor<NarrowTable>>(out, maxbits)->run(in, saved_char);
  return std::make_unique<Compressor<WideTable>>(out, maxbits)->run(in, saved_char);
}

}  // namespace lzw
