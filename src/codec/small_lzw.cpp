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
// Room after the output block for the group that crosses its end.
constexpr std::size_t kOutSlack = 32;

struct CompressMemory {
  std::int32_t htab[hsize];  // a pair's key per slot, -1 when empty
  std::uint16_t codetab[hsize];
  std::uint8_t in[kSmallBlockSize];
  std::uint8_t out[kSmallBlockSize + kOutSlack];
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

inline void store32(std::uint8_t* p, std::uint32_t v) {
  __builtin_memcpy(p, &v, 4);
}

// One compression, the format's procedure as it stands: a pair's key is
// found in htab by a probe that starts at slot (byte << 4) ^ prefix and steps
// back by a fixed distance; a slot that holds the key 0 (the pair of code 0
// and byte 0) counts as occupied at the probe's first slot and ends the
// probe at a later one, where the new pair then takes it.
//
// A key is (byte << 16) | prefix, which is 0 for that one pair only, as the
// format's own key is: the probe treats both alike.
//
// The ratio check's counters are 32-bit and wrap, as the format's do.
//
// Codes are written least significant bit first through a 32-bit
// accumulator. A group is 8 codes of one width, n_bits bytes; the width
// changes only where a group ends. A clear code ends its group early, and
// the group's bytes after its last code repeat those of the group last
// written at each position, which `group` keeps.
class Compressor {
 public:
  Compressor(Source& in, Sink& out, int maxbits)
      : in_(in), out_(out), maxbits_(maxbits), maxmaxcode_(1u << maxbits) {}

  CompressResult run(char_type saved_char);

 private:
  void clear_table() {
    for (auto& slot : memory.c.htab) slot = -1;
  }

  // Hands the output block, which ends with a whole group, to the sink.
  void flush(std::uint8_t*& op) {
    auto n = static_cast<std::size_t>(op - memory.c.out);
    if (status_ == Status::ok && n && !out_.write(memory.c.out, n)) status_ = Status::write_failed;
    written_ += n;
    op = group_start_ = memory.c.out;
  }

  // The end of a group, whole or ended early: it is counted, kept, and the
  // width grows when the dictionary has outgrown it.
  void end_group(std::uint8_t*& op) {
    __builtin_memcpy(group_, group_start_, static_cast<std::size_t>(n_bits_));
    bytes_out_ += static_cast<std::uint32_t>(n_bits_);
    in_group_ = 0;
    if (free_ent_ > maxcode_) {
      ++n_bits_;
      maxcode_ = static_cast<unsigned>(max_code(n_bits_, maxbits_));
    }
    group_start_ = op;
    if (op >= memory.c.out + kSmallBlockSize) flush(op);
  }

  void output(unsigned code, std::uint8_t*& op) {
    acc_ |= code << n_acc_;
    n_acc_ += static_cast<unsigned>(n_bits_);
    store32(op, acc_);
    op += n_acc_ >> 3;
    acc_ >>= n_acc_ & ~7u;
    n_acc_ &= 7;
    if (++in_group_ == 8) end_group(op);
  }

  // The ratio of input to output bytes so far, in units of 1/256, as the
  // format computes it in 32 bits.
  std::int32_t ratio_now(std::int32_t in_count) const {
    auto bytes = static_cast<std::int32_t>(bytes_out_);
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

  // The ratio check of a full dictionary: a clear code when the ratio has
  // not grown since the check before.
  void cl_block(std::int32_t in_count, std::uint8_t*& op) {
    checkpoint_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(in_count) +
                                            static_cast<std::uint32_t>(kCheckGap));
    std::int32_t rat = ratio_now(in_count);
    if (rat > ratio_) {
      ratio_ = rat;
      return;
    }
    ratio_ = 0;
    clear_table();
    free_ent_ = kFirst;
    output(kClear, op);
    if (in_group_ || n_acc_) {
      if (n_acc_) {
        ++op;
        acc_ = 0;
        n_acc_ = 0;
      }
      for (auto k = static_cast<int>(op - group_start_); k < n_bits_; ++k) *op++ = group_[k];
      end_group(op);
    }
    n_bits_ = kMinBits;
    maxcode_ = (1u << kMinBits) - 1;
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
  std::uint32_t bytes_out_ = 0;  // bytes of the whole groups so far, the header's included

  std::uint32_t acc_ = 0;  // bits not yet whole bytes
  unsigned n_acc_ = 0;
  int in_group_ = 0;  // codes of the group being filled
  std::uint8_t* group_start_ = memory.c.out;
  std::uint8_t group_[16] = {};  // the bytes last written at each position of a group
  std::uint64_t written_ = 0;
};

CompressResult Compressor::run(char_type saved_char) {
  std::uint8_t* op = memory.c.out;
  *op++ = kMagic[0];
  *op++ = kMagic[1];
  const int flags = maxbits_ | kBlockFlag;
  if (saved_char) {
    *op++ = static_cast<std::uint8_t>(flags | kSavedCharFlag);
    *op++ = saved_char;
  } else {
    *op++ = static_cast<std::uint8_t>(flags);
  }
  bytes_out_ = static_cast<std::uint32_t>(op - memory.c.out);
  group_start_ = op;
  clear_table();

  std::int32_t* const htab = memory.c.htab;
  std::uint16_t* const codetab = memory.c.codetab;
  std::uint8_t* const ibuf = memory.c.in;
  std::uint64_t consumed = 0;
  std::uint32_t in_base = 0;  // in_count at ibuf[0], 32-bit and wrapping
  const std::uint8_t* ip = ibuf;
  const std::uint8_t* iend = ibuf;
  unsigned ent = 0;
  bool started = false;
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
    const unsigned c = *ip++;
    const auto key = static_cast<std::int32_t>(c << 16 | ent);
    auto i = static_cast<int>((c << hshift) ^ ent);
    std::int32_t v = htab[i];
    if (v == key) {
      ent = codetab[i];
      continue;
    }
    if (v >= 0) {
      const int disp = i == 0 ? 1 : hsize - i;
      for (;;) {
        i -= disp;
        if (i < 0) i += hsize;
        v = htab[i];
        if (v == key) break;
        if (v <= 0) break;
      }
      if (v == key) {
        ent = codetab[i];
        continue;
      }
    }
    output(ent, op);
    if (status_ != Status::ok) break;
    ent = c;
    if (free_ent_ < maxmaxcode_) {
      codetab[i] = static_cast<std::uint16_t>(free_ent_++);
      htab[i] = key;
    } else {
      auto in_count = static_cast<std::int32_t>(in_base + static_cast<std::uint32_t>(ip - ibuf));
      if (in_count >= checkpoint_) cl_block(in_count, op);
    }
  }
  if (status_ == Status::ok) {
    if (started) output(ent, op);
    if (n_acc_) ++op;
    flush(op);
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
