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

// 32-bit signed arithmetic that wraps, as the counters of the format's
// ratio check do on inputs of 2 GiB and more.
inline count_int wrap32(std::uint64_t v) {
  return static_cast<count_int>(static_cast<std::uint32_t>(v));
}
inline count_int add32(count_int a, count_int b) {
  return static_cast<count_int>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// One compression. The dictionary is the hash table htab/codetab: htab
// holds each slot's key (byte << 12) + prefix code, -1 when empty, and
// codetab the slot's code. The code writer packs codes least significant bit
// first into an accumulator and stores whole bytes into the output block;
// groups of 8 codes of one width line up with bytes, so only a clear code
// (which ends its group early) and the stream's end need group bookkeeping.
struct Compressor {
  explicit Compressor(Sink& sink) : out(sink) {}

  Sink& out;
  Status status = Status::ok;

  count_int htab[hsize];
  std::uint16_t codetab[hsize];

  // Codec state.
  int n_bits = INIT_BITS;
  int maxcode = (1 << INIT_BITS) - 1;
  int free_ent = FIRST;
  int clear_flg = 0;

  // Counters of the ratio check; in_count is derived from the input position.
  count_int ratio = 0;
  count_int checkpoint = kCheckGap;

  // Code writer.
  std::uint64_t acc = 0;  // bits not yet stored whole
  int acc_bits = 0;
  int group_codes = 0;        // codes in the current group
  std::uint8_t* group_start;  // first byte of the current group
  std::uint8_t* op;           // next byte to store
  std::uint64_t flushed = 0;  // bytes handed to the sink
  std::uint8_t obuf[kHistory + kBlockSize + kOutSlack];
  std::uint8_t* const base = obuf + kHistory;

  // bytes_out as the ratio check sees it: every group written so far, not
  // the one being filled.
  count_int bytes_out() const { return wrap32(flushed + (group_start - base)); }

  void cl_hash() { std::memset(htab, 0xff, sizeof htab); }

  bool flush() {
    std::size_t n = static_cast<std::size_t>(op - base);
    if (status == Status::ok && n && !out.write(base, n)) status = Status::write_failed;
    flushed += n;
    // Keep the last group's bytes where a filler would look for them.
    std::memmove(base - kHistory, op - kHistory, kHistory);
    op = group_start = base;
    return status == Status::ok;
  }

  // Ends the current group, which a clear code leaves unfinished: the bytes
  // after its last code repeat those of the group before.
  void end_group_early() {
    if (acc_bits) ++op;  // the partly filled byte is stored already, its upper bits 0
    acc = 0;
    acc_bits = 0;
    std::uint8_t* end = group_start + n_bits;
    for (; op < end; ++op) *op = *(op - n_bits);
    group_codes = 0;
    group_start = op;
  }

  void output(int code) {
    acc |= static_cast<std::uint64_t>(code) << acc_bits;
    acc_bits += n_bits;
    store64(op, acc);
    int whole = acc_bits >> 3;
    op += whole;
    acc >>= whole * 8;
    acc_bits &= 7;
    if (++group_codes == 8) {
      group_codes = 0;
      group_start = op;
      if (op >= base + kBlockSize) flush();
    }
    if (free_ent > maxcode || clear_flg > 0) {
      if (group_codes) end_group_early();
      if (clear_flg) {
        n_bits = INIT_BITS;
        maxcode = (1 << INIT_BITS) - 1;
        clear_flg = 0;
      } else {
        ++n_bits;
        maxcode = n_bits == maxbits ? maxmaxcode : (1 << n_bits) - 1;
      }
    }
  }

  // The end of the stream: the last group holds only the bytes its codes use.
  void output_end() {
    if (acc_bits) ++op;
    acc = 0;
    acc_bits = 0;
    group_start = op;
    flush();
  }

  void cl_block(count_int in_count) {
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
      return;
    }
    ratio = 0;
    cl_hash();
    free_ent = FIRST;
    clear_flg = 1;
    output(CLEAR);
  }

  CompressResult run(Source& in, char_type OldChar);
};

CompressResult Compressor::run(Source& in, char_type OldChar) {
  CompressResult result;
  op = group_start = base;
  std::memset(obuf, 0, kHistory);

  *op++ = magic_header[0];
  *op++ = magic_header[1];
  if (OldChar) {
    *op++ = static_cast<std::uint8_t>(maxbits | block_compress | SAVED_CHAR);
    *op++ = OldChar;
  } else {
    *op++ = static_cast<std::uint8_t>(maxbits | block_compress);
  }
  group_start = op;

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
  int ent = *ip++;

  for (;;) {
    while (ip < iend) {
      int c = *ip++;
      count_int fcode = (c << maxbits) + ent;
      int i = (c << hshift) ^ ent;
      count_int key = htab[i];
      if (key == fcode) {
        ent = codetab[i];
        continue;
      }
      // At the first slot a key of 0 counts as occupied; at later slots it
      // ends the search like an empty slot. This asymmetry shapes the output
      // around the pair (code 0, byte 0) and must be kept.
      if (key >= 0) {
        int disp = i == 0 ? 1 : hsize - i;
        for (;;) {
          i -= disp;
          if (i < 0) i += hsize;
          key = htab[i];
          if (key == fcode) break;
          if (key <= 0) break;
        }
        if (key == fcode) {
          ent = codetab[i];
          continue;
        }
      }
      output(ent);
      ent = c;
      if (free_ent < maxmaxcode) {
        codetab[i] = static_cast<std::uint16_t>(free_ent++);
        htab[i] = fcode;
      } else {
        count_int in_count = wrap32(consumed + static_cast<std::uint64_t>(ip - ibuf.get()));
        if (in_count >= checkpoint) cl_block(in_count);
      }
      if (status != Status::ok) break;
    }
    if (status != Status::ok) break;
    consumed += static_cast<std::uint64_t>(iend - ibuf.get());
    got = in.read(ibuf.get(), kBlockSize);
    if (got < 0) status = Status::read_failed;
    if (got <= 0) break;
    ip = ibuf.get();
    iend = ip + got;
  }

  if (status == Status::ok) {
    output(ent);
    output_end();
  }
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
