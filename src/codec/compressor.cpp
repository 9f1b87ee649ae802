// The LZW compressor: 12-bit codes in block mode, with the exact hash probe,
// ratio check and group layout that fix every byte of the output.
#include <bit>
#include <memory>

#include "codec/bits.h"
#include "codec/format.h"

namespace lzw {
namespace {

using count_int = std::int32_t;
constexpr int hsize = 5003;
constexpr int maxbits = 12;
constexpr int maxmaxcode = 1 << maxbits;
constexpr int block_compress = BLOCK_MASK;
constexpr int hshift = 4;  // 8 minus the doublings that take hsize to 65536 or more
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

// The lookup table: key | code << 20 per slot, 0 when empty (every code in
// it is 257 or more, so no entry is 0), kRemoved for an entry taken out.
// At most 3839 entries in 65536 slots: a lookup nearly always decides at its
// first slot, which keeps the hit-or-miss branch the only hard one.
constexpr int kLookupBits = 16;
constexpr std::uint32_t kLookupMask = (1u << kLookupBits) - 1;
constexpr std::uint32_t kRemoved = 0xfffff;  // matches no key, and probes go on past it
inline std::uint32_t lookup_slot(std::uint32_t fcode) {
  return (fcode * 2654435761u) >> (32 - kLookupBits);
}

// Follows the dictionary from `ent` along the input for as long as it holds
// the string; returns where the first byte that ends the match is (or
// iend), with *ent_io the code of the string matched. Kept apart from the
// rest of the loop so that its few values stay in registers.
[[gnu::always_inline]] inline const std::uint8_t* extend(const std::uint8_t* ip,
                                                         const std::uint8_t* iend, unsigned* ent_io,
                                                         const std::uint32_t* lk) {
  unsigned ent = *ent_io;
  for (; ip < iend; ++ip) {
    std::uint32_t fcode = (std::uint32_t{*ip} << 12) + ent;
    std::uint32_t h = lookup_slot(fcode);
    for (;;) {
      std::uint32_t e = lk[h];
      // With the code rotated to the low bits, a slot holds the key exactly
      // when what is left is the code alone, 257 to 4095; an empty slot or
      // a removed entry leaves 0 or the key's bits.
      std::uint32_t x = std::rotl(e ^ fcode, 12);
      if (x - 1 < 4095) {
        ent = x;
        goto found;
      }
      if (e == 0) goto not_found;
      h = (h + 1) & kLookupMask;
    }
  found:
    continue;
  not_found:
    break;
  }
  *ent_io = ent;
  return ip;
}

// One compression.
//
// The dictionary is the hash table of 5003 slots with its fixed probe: the
// key of a pair is (byte << 12) + prefix code, the probe starts at slot
// (byte << 4) ^ prefix and steps back by a fixed distance. Which pairs the
// probe finds follows from two facts: a slot that holds a key other than 0
// is never written again until the next clear, and the probe passes only
// slots that held such a key, or the key 0 at its first slot, when the pair
// was entered. So every pair entered stays found, except the pair (code 0,
// byte 0), whose key 0 ends the probes of other pairs at their later slots:
// the first of them to stop there takes the slot, and the pair is gone.
//
// That lets the compressor answer lookups from a second, sparser table
// (`lookup`, which holds each pair's code). The probe itself runs only to
// enter a pair, over htab (the keys, -1 when empty), so that every entry
// lands in the slot it must, and the pair (0, 0) is lost exactly when it
// must be. The slots' codes, which the probe would read on a hit, are never
// needed, so there is no table of them.
//
// The code writer ors each code into the output block at a bit position,
// least significant bit first; the block is kept zero past that position.
// Groups of 8 codes of one width line up with bytes, so only a clear code
// (which ends its group early), the flush and the stream's end need to know
// where the current group began, and they work it out from where the width
// last changed.
struct Compressor {
  explicit Compressor(Sink& sink) : out(sink) {}

  Sink& out;
  Status status = Status::ok;

  count_int htab[hsize];
  std::uint32_t lookup[1 << kLookupBits];
  int zero_slot = -1;  // the lookup slot of the pair (0, 0), -1 while it has none
  // The pairs entered since the last clear: their keys, and their slots in
  // the lookup table and, for the first n_placed, in htab, so that a clear
  // empties only those slots.
  count_int entered[maxmaxcode];
  std::uint16_t used_htab[maxmaxcode], used_lookup[maxmaxcode];
  static_assert(kLookupBits <= 16, "lookup slots are kept as 16-bit numbers");
  int n_used = 0, n_placed = 0;

  // Codec state.
  int n_bits = INIT_BITS;
  int maxcode = (1 << INIT_BITS) - 1;
  int free_ent = FIRST;

  // Counters of the ratio check; in_count is derived from the input position.
  count_int ratio = 0;
  count_int checkpoint = kCheckGap;

  // Code writer.
  std::uint64_t bitpos = 0;       // next bit to write, from the block's start
  std::uint64_t width_start = 0;  // bit where the codes of the current width began
  std::uint64_t flushed = 0;      // bytes handed to the sink
  std::uint8_t obuf[kHistory + kBlockSize + kOutSlack];
  // The output block proper; a fixed offset from `this`, so that it costs no register.
  std::uint8_t* base() { return obuf + kHistory; }

  // Offset from the block's start of the first byte of the group being filled.
  std::size_t group_start() const {
    std::uint64_t group_bits = 8 * static_cast<std::uint64_t>(n_bits);
    std::uint64_t in_width = (bitpos - width_start) / group_bits * group_bits;
    return static_cast<std::size_t>((width_start + in_width) >> 3);
  }

  // bytes_out as the ratio check sees it: every group written so far, not
  // the one being filled.
  count_int bytes_out() const { return wrap32(flushed + group_start()); }

  // Empties the table: every slot -1. Only the slots filled since the last
  // clear can hold anything else.
  void cl_hash() {
    for (int k = 0; k < n_placed; ++k) htab[used_htab[k]] = -1;
    for (int k = 0; k < n_used; ++k) lookup[used_lookup[k]] = 0;
    n_used = n_placed = 0;
    zero_slot = -1;
  }

  // The probe, to find the slot a new pair takes. At the first slot a key
  // of 0 counts as occupied; at later slots it ends the probe like an empty
  // slot, and the pair (0, 0) loses its slot.
  int place(count_int fcode) {
    int i = ((fcode >> maxbits) << hshift) ^ (fcode & (maxmaxcode - 1));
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

  // Gives the pairs entered so far their slots, in the order they were
  // entered, which is all a slot depends on. Until the pair (0, 0) is
  // entered no slot changes what a lookup finds, so this waits till then.
  void place_pending() {
    for (; n_placed < n_used; ++n_placed)
      used_htab[n_placed] = static_cast<std::uint16_t>(place(entered[n_placed]));
  }

  // Hands the bytes before `upto` (a group boundary) to the sink and moves
  // the rest, with the last group's bytes that a filler may repeat, to the
  // front of the block; the block stays zero after what is written.
  void flush(std::size_t upto) {
    if (status == Status::ok && upto && !out.write(base(), upto)) status = Status::write_failed;
    flushed += upto;
    std::size_t end = static_cast<std::size_t>((bitpos + 7) >> 3);
    std::memmove(base() - kHistory, base() + upto - kHistory, kHistory + end - upto);
    std::memset(base() + end - upto, 0, upto);
    bitpos -= 8 * static_cast<std::uint64_t>(upto);
    width_start = width_start > 8 * upto ? width_start - 8 * upto : 0;
  }

  // Ends the current group, which a clear code leaves unfinished: the bytes
  // after its last code repeat those of the group before.
  void end_group_early() {
    std::size_t start = group_start();
    std::size_t used = static_cast<std::size_t>((bitpos + 7) >> 3);
    bitpos = 8 * static_cast<std::uint64_t>(used);
    if (used == start) return;  // the group was complete
    std::size_t end = start + static_cast<std::size_t>(n_bits);
    for (std::size_t k = used; k < end; ++k) base()[k] = base()[k - n_bits];
    bitpos = 8 * static_cast<std::uint64_t>(end);
  }

  void output(int code) {
    std::uint8_t* p = base() + (bitpos >> 3);
    store64(p, load64(p) | static_cast<std::uint64_t>(code) << (bitpos & 7));
    bitpos += static_cast<unsigned>(n_bits);
  }

  // The end of the stream: the last group holds only the bytes its codes use.
  void output_end() {
    bitpos = (bitpos + 7) & ~std::uint64_t{7};
    flush(static_cast<std::size_t>(bitpos >> 3));
  }

  // The ratio check; true when it has reset the dictionary.
  bool cl_block(count_int in_count) {
    checkpoint = add32(in_count, kCheckGap);
    count_int bytes = bytes_out();
    count_int rat;
    if (in_count > 0x007fffff) {
      rat = bytes >> 8;
      if (rat == 0)
        rat = 0x7fffffff;
      else if (rat == -1 && in_count == INT32_MIN)
        rat = INT32_MIN;  // the one quotient that does not fit
      else
        rat = in_count / rat;
    } else {
      count_int shifted = static_cast<count_int>(static_cast<std::uint32_t>(in_count) << 8);
      // bytes_out is never 0 below 4 GiB of output; past it, wrap like the rest.
      rat = bytes == 0                              ? 0x7fffffff
            : (bytes == -1 && shifted == INT32_MIN) ? INT32_MIN
                                                    : shifted / bytes;
    }
    if (rat > ratio) {
      ratio = rat;
      return false;
    }
    ratio = 0;
    cl_hash();
    free_ent = FIRST;
    // The clear code goes out at the current width and ends its group; the
    // next code starts a new group of 9 bits.
    output(CLEAR);
    end_group_early();
    n_bits = INIT_BITS;
    maxcode = (1 << INIT_BITS) - 1;
    width_start = bitpos;
    return true;
  }

  CompressResult run(Source& in, char_type OldChar);
};

CompressResult Compressor::run(Source& in, char_type OldChar) {
  CompressResult result;
  std::memset(obuf, 0, sizeof obuf);
  std::uint8_t* op = base();
  *op++ = magic_header[0];
  *op++ = magic_header[1];
  if (OldChar) {
    *op++ = static_cast<std::uint8_t>(maxbits | block_compress | SAVED_CHAR);
    *op++ = OldChar;
  } else {
    *op++ = static_cast<std::uint8_t>(maxbits | block_compress);
  }
  bitpos = width_start = 8 * static_cast<std::uint64_t>(op - base());

  auto ibuf = std::make_unique<std::uint8_t[]>(kBlockSize);
  std::uint64_t consumed = 0;  // bytes of the input before ibuf
  std::ptrdiff_t got = in.read(ibuf.get(), kBlockSize);
  if (got < 0) status = Status::read_failed;
  if (got <= 0) {
    output_end();
    result.status = status;
    result.bytes_out = flushed;
    return result;
  }
  std::memset(htab, 0xff, sizeof htab);
  std::memset(lookup, 0, sizeof lookup);

  const std::uint8_t* ip = ibuf.get();
  const std::uint8_t* iend = ip + got;
  // in_count at ip is in_base + ip: the bytes read up to and including *ip.
  std::uintptr_t in_base = -reinterpret_cast<std::uintptr_t>(ip);
  // The ratio check is due once ip reaches check_at. Within one block the
  // 32-bit in_count grows steadily unless it wraps at 2 GiB; where it would,
  // every full-dictionary miss makes the exact test instead.
  auto due_at = [&](const std::uint8_t* from, const std::uint8_t* to) -> std::uintptr_t {
    std::uint64_t first = in_base + reinterpret_cast<std::uintptr_t>(from);
    std::uint64_t last = in_base + reinterpret_cast<std::uintptr_t>(to);
    if (((first + 0x80000000u) >> 32) != ((last + 0x80000000u) >> 32)) return 0;
    std::int64_t ahead = std::int64_t{checkpoint} - wrap32(first);
    return reinterpret_cast<std::uintptr_t>(from) +
           static_cast<std::uintptr_t>(ahead > 0 ? ahead : 0);
  };
  std::uintptr_t check_at = due_at(ip, iend);
  unsigned ent = *ip++;

  // The writer's state in locals for the hot loop; the members hold it
  // across the slow paths.
  std::uint64_t r_pos = bitpos;
  int r_free = free_ent;
#define SAVE_STATE() (bitpos = r_pos, free_ent = r_free)
#define LOAD_STATE() (r_pos = bitpos, r_free = free_ent)
  const std::uint64_t limit_bits = 8 * std::uint64_t{kBlockSize};

  for (;;) {
    for (;;) {
      ip = extend(ip, iend, &ent, lookup);
      if (ip == iend) break;
      unsigned c = *ip++;
      std::uint32_t fcode = (c << maxbits) + ent;

      // Not found: out goes the code of the string so far.
      {
        std::uint8_t* p = base() + (r_pos >> 3);
        store64(p, load64(p) | static_cast<std::uint64_t>(ent) << (r_pos & 7));
        r_pos += static_cast<unsigned>(n_bits);
      }
      if (r_pos >= limit_bits) {
        SAVE_STATE();
        flush(group_start());
        LOAD_STATE();
        if (status != Status::ok) goto stop;
      }
      ent = c;

      if (r_free < maxmaxcode) {
        // The width grows after the code that saw the next free code pass
        // the largest code of its width; that always ends a group.
        if (r_free > maxcode) {
          ++n_bits;
          maxcode = n_bits == maxbits ? maxmaxcode : (1 << n_bits) - 1;
          width_start = r_pos;
        }
        std::uint32_t s = lookup_slot(fcode);
        while (lookup[s] != 0) s = (s + 1) & kLookupMask;
        lookup[s] = fcode | static_cast<std::uint32_t>(r_free) << 20;
        if (fcode == 0) zero_slot = static_cast<int>(s);
        entered[n_used] = static_cast<count_int>(fcode);
        used_lookup[n_used++] = static_cast<std::uint16_t>(s);
        // The slots in htab matter only while the pair (0, 0) is in it.
        if (zero_slot >= 0) place_pending();
        ++r_free;
      } else if (reinterpret_cast<std::uintptr_t>(ip) >= check_at) {
        count_int in_count = wrap32(in_base + reinterpret_cast<std::uintptr_t>(ip));
        if (in_count >= checkpoint) {
          SAVE_STATE();
          cl_block(in_count);
          if (bitpos >= limit_bits) flush(group_start());
          LOAD_STATE();
          if (status != Status::ok) goto stop;
          check_at = due_at(ip, iend);
        }
      }
    }
    consumed += static_cast<std::uint64_t>(iend - ibuf.get());
    got = in.read(ibuf.get(), kBlockSize);
    if (got < 0) status = Status::read_failed;
    if (got <= 0) break;
    ip = ibuf.get();
    iend = ip + got;
    in_base = consumed - reinterpret_cast<std::uintptr_t>(ip);
    check_at = due_at(ip, iend);
  }
  SAVE_STATE();
#undef SAVE_STATE
#undef LOAD_STATE
  if (status == Status::ok) {
    output(static_cast<int>(ent));
    output_end();
  }
stop:
  result.status = status;
  result.bytes_in = consumed;
  result.bytes_out = flushed;
  return result;
}

}  // namespace

CompressResult compress(Source& in, Sink& out, char_type OldChar, int) {
  auto c = std::make_unique<Compressor>(out);
  return c->run(in, OldChar);
}

}  // namespace lzw
