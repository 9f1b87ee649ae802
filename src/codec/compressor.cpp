// The LZW compressor: 12-bit codes in block mode, with the exact hash probe,
// ratio check and group layout that fix every byte of the output.
#include <memory>

#include "codec/format.h"

namespace lzw {
namespace {

constexpr int maxbits = BITS;
constexpr int maxmaxcode = 1 << BITS;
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
// it is 257 or more, so no entry is 0).
constexpr int kLookupBits = 14;
constexpr std::uint32_t kLookupMask = (1u << kLookupBits) - 1;
inline std::uint32_t lookup_slot(std::uint32_t fcode) {
  return (fcode * 2654435761u) >> (32 - kLookupBits);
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
// (`lookup`). The probe itself runs only to enter a pair, over htab (the
// keys, -1 when empty) and codetab (the codes), so that every entry lands in
// the slot it must, and the pair (0, 0) is lost exactly when it must be.
//
// The code writer packs codes least significant bit first into an
// accumulator and stores whole bytes into the output block. Groups of 8
// codes of one width line up with bytes, so only a clear code (which ends
// its group early), the flush and the stream's end need to know where the
// current group began, and they work it out from where the width last
// changed.
struct Compressor {
  explicit Compressor(Sink& sink) : out(sink) {}

  Sink& out;
  Status status = Status::ok;

  count_int htab[hsize];
  std::uint16_t codetab[hsize];
  std::uint32_t lookup[1 << kLookupBits];
  int zero_code = -1;  // the code of the pair (0, 0), -1 while it has none

  // Codec state.
  int n_bits = INIT_BITS;
  int maxcode = (1 << INIT_BITS) - 1;
  int free_ent = FIRST;

  // Counters of the ratio check; in_count is derived from the input position.
  count_int ratio = 0;
  count_int checkpoint = kCheckGap;

  // Code writer.
  std::uint64_t acc = 0;  // bits not yet stored whole, already stored at op
  int acc_bits = 0;
  std::uint8_t* op;           // next byte to store
  std::uint8_t* width_start;  // where the codes of the current width began
  std::uint64_t flushed = 0;  // bytes handed to the sink
  std::uint8_t obuf[kHistory + kBlockSize + kOutSlack];
  std::uint8_t* const base = obuf + kHistory;

  // First byte of the group being filled.
  std::uint8_t* group_start() const {
    std::size_t bits = static_cast<std::size_t>(op - width_start) * 8 + acc_bits;
    std::size_t group_bits = 8 * static_cast<std::size_t>(n_bits);
    return width_start + bits / group_bits * n_bits;
  }

  // bytes_out as the ratio check sees it: every group written so far, not
  // the one being filled.
  count_int bytes_out() const { return wrap32(flushed + (group_start() - base)); }

  void cl_hash() {
    std::memset(htab, 0xff, sizeof htab);  // -1: empty
    std::memset(lookup, 0, sizeof lookup);
    zero_code = -1;
  }

  // Hands the finished groups to the sink and moves the rest, with the last
  // group's bytes that a filler may repeat, to the front of the block.
  void flush(std::uint8_t* upto) {
    std::size_t n = static_cast<std::size_t>(upto - base);
    if (status == Status::ok && n && !out.write(base, n)) status = Status::write_failed;
    flushed += n;
    std::size_t keep = static_cast<std::size_t>(op - upto) + 8;
    std::memmove(base - kHistory, upto - kHistory, kHistory + keep);
    op -= n;
    width_start = width_start > upto ? width_start - n : base;
  }

  // Ends the current group, which a clear code leaves unfinished: the bytes
  // after its last code repeat those of the group before.
  void end_group_early() {
    std::uint8_t* start = group_start();
    if (acc_bits) ++op;  // the partly filled byte is stored already, its upper bits 0
    acc = 0;
    acc_bits = 0;
    if (op == start) return;  // the group was complete
    for (std::uint8_t* end = start + n_bits; op < end; ++op) *op = *(op - n_bits);
  }

  // The code writer for the slow paths; the hot loop has its own copy.
  void output(int code) {
    acc |= static_cast<std::uint64_t>(code) << acc_bits;
    acc_bits += n_bits;
    store64(op, acc);
    op += acc_bits >> 3;
    acc >>= acc_bits & ~7;
    acc_bits &= 7;
  }

  // The end of the stream: the last group holds only the bytes its codes use.
  void output_end() {
    if (acc_bits) ++op;
    acc = 0;
    acc_bits = 0;
    flush(op);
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
    width_start = op;
    return true;
  }

  CompressResult run(Source& in, char_type OldChar);
};

CompressResult Compressor::run(Source& in, char_type OldChar) {
  CompressResult result;
  op = base;
  std::memset(obuf, 0, kHistory);

  *op++ = magic_header[0];
  *op++ = magic_header[1];
  if (OldChar) {
    *op++ = static_cast<std::uint8_t>(maxbits | block_compress | SAVED_CHAR);
    *op++ = OldChar;
  } else {
    *op++ = static_cast<std::uint8_t>(maxbits | block_compress);
  }
  width_start = op;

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
  cl_hash();

  const std::uint8_t* ip = ibuf.get();
  const std::uint8_t* iend = ip + got;
  unsigned ent = *ip++;

  // The writer's state in locals for the hot loop; the members hold it
  // across the slow paths.
  std::uint64_t r_acc = 0;
  int r_bits = 0;
  std::uint8_t* r_op = op;
  int r_n_bits = n_bits, r_maxcode = maxcode, r_free = free_ent, r_zero = zero_code;
#define SAVE_STATE()                                                                  \
  (acc = r_acc, acc_bits = r_bits, op = r_op, n_bits = r_n_bits, maxcode = r_maxcode, \
   free_ent = r_free, zero_code = r_zero)
#define LOAD_STATE()                                                                  \
  (r_acc = acc, r_bits = acc_bits, r_op = op, r_n_bits = n_bits, r_maxcode = maxcode, \
   r_free = free_ent, r_zero = zero_code)
  std::uint8_t* const olimit = base + kBlockSize;
  count_int* const ht = htab;
  std::uint16_t* const ct = codetab;
  std::uint32_t* const lk = lookup;

  for (;;) {
    while (ip < iend) {
      unsigned c = *ip++;
      std::uint32_t fcode = (c << maxbits) + ent;
      std::uint32_t h = lookup_slot(fcode);
      std::uint32_t e;
      while ((e = lk[h]) != 0) {
        if ((e & 0xfffff) == fcode) break;
        h = (h + 1) & kLookupMask;
      }
      if (e != 0) {
        ent = e >> 20;
        continue;
      }
      if (fcode == 0 && r_zero >= 0) {
        ent = static_cast<unsigned>(r_zero);
        continue;
      }

      // Not found: out goes the code of the string so far.
      r_acc |= static_cast<std::uint64_t>(ent) << r_bits;
      r_bits += r_n_bits;
      store64(r_op, r_acc);
      r_op += r_bits >> 3;
      r_acc >>= r_bits & ~7;
      r_bits &= 7;
      if (r_op >= olimit) {
        SAVE_STATE();
        flush(group_start());
        LOAD_STATE();
        if (status != Status::ok) goto stop;
      }
      ent = c;

      if (r_free < maxmaxcode) {
        // The width grows after the code that saw the next free code pass
        // the largest code of its width; that always ends a group.
        if (r_free > r_maxcode) {
          ++r_n_bits;
          r_maxcode = r_n_bits == maxbits ? maxmaxcode : (1 << r_n_bits) - 1;
          width_start = r_op;
        }
        // The probe, to find the slot the new entry takes. At the first
        // slot a key of 0 counts as occupied; at later slots it ends the
        // probe like an empty slot.
        int i = static_cast<int>((c << hshift) ^ (fcode & (maxmaxcode - 1)));
        if (ht[i] >= 0) {
          int disp = i == 0 ? 1 : hsize - i;
          do {
            i -= disp;
            if (i < 0) i += hsize;
          } while (ht[i] > 0);
          if (ht[i] == 0) r_zero = -1;  // the pair (0, 0) loses its slot
        }
        ht[i] = static_cast<count_int>(fcode);
        ct[i] = static_cast<std::uint16_t>(r_free);
        if (fcode == 0) {
          r_zero = r_free;
        } else {
          std::uint32_t s = lookup_slot(fcode);
          while (lk[s] != 0) s = (s + 1) & kLookupMask;
          lk[s] = fcode | static_cast<std::uint32_t>(r_free) << 20;
        }
        ++r_free;
      } else {
        count_int in_count = wrap32(consumed + static_cast<std::uint64_t>(ip - ibuf.get()));
        if (in_count >= checkpoint) {
          SAVE_STATE();
          cl_block(in_count);
          if (op >= olimit) flush(group_start());
          LOAD_STATE();
          if (status != Status::ok) goto stop;
        }
      }
    }
    consumed += static_cast<std::uint64_t>(iend - ibuf.get());
    got = in.read(ibuf.get(), kBlockSize);
    if (got < 0) status = Status::read_failed;
    if (got <= 0) break;
    ip = ibuf.get();
    iend = ip + got;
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

CompressResult compress(Source& in, Sink& out, char_type OldChar) {
  auto c = std::make_unique<Compressor>(out);
  return c->run(in, OldChar);
}

}  // namespace lzw
