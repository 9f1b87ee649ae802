// The LZW decompressor: reads the code stream group by group, rebuilds the
// dictionary and stops at the first code that no well-formed stream holds.
#include <memory>

#include "bits.h"
#include "format.h"

namespace lzw {
namespace {

constexpr int kCodes = 1 << kMaxBits;       // dictionary entries at the widest
constexpr std::size_t kInPad = 16;          // so that a code is read with one 8-byte load
constexpr std::size_t kMaxString = kCodes;  // longer than any string of a dictionary
constexpr std::size_t kWindow = 64 * 1024;  // output kept after a flush, to copy strings from
// Room after the limit for the longest string, or a group of short ones,
// with the 8 bytes that a string's last store may reach beyond it.
constexpr std::size_t kOutSlack = kMaxString + 16;

// Where the decoding stands, between the loops that share it. Kept in a
// struct that each loop copies into locals, so that it lives in registers.
struct Cursor {
  std::uint8_t* op;           // next output byte
  unsigned free_ent;          // next code to be defined
  unsigned limit;             // codes below it are defined: 0 until a run's first code
  unsigned oldcode;           // the code before; its string ends at op
  std::uint64_t old_at;       // output offset of oldcode's string
  const std::uint8_t* group;  // the group being read
  int bit;                    // bit of the group where the next code begins
};

// One decompression.
//
// Codes come in groups of up to 8 codes of one width, n_bits bytes long; a
// group is read whole, and a clear code or a change of width drops what is
// left of it. The dictionary holds the codes below free_ent.
//
// Every string of the dictionary has been written out before: an entry is
// the string of the code before it followed by the first byte of the code
// after it, which come one after the other in the output. So a string is
// written from one of three places: its first 8 bytes kept with the entry
// (`head`; all of it for short strings, which is most of them), a copy from
// where it was written last (`where`, while that part of the output is still
// in the window), or, for an entry not written for long, its prefix chain
// walked from its last byte back to its first (`chain`), since every prefix
// is a lower code.
struct Decompressor {
  Decompressor(Source& source, Sink& sink, const Header& h, const std::uint8_t* pending_bytes,
               std::size_t n_pending_bytes)
      : in(source),
        out(sink),
        maxbits(h.maxbits),
        maxmaxcode(1u << h.maxbits),
        first_free(h.block_compress ? kFirst : kClear),
        clear_code(h.block_compress ? kClear : ~0u),
        pending(pending_bytes),
        n_pending(n_pending_bytes) {}

  Source& in;
  Sink& out;
  const int maxbits;
  const unsigned maxmaxcode;
  const unsigned first_free;
  const unsigned clear_code;  // no code at all without block mode
  Status status = Status::ok;

  // Width of the current group, and its largest code.
  int n_bits = kMinBits;
  unsigned maxcode = (1u << kMinBits) - 1;
  bool clear_flg = false;

  // Per code: its string's length (0 for a code that is no string: the
  // clear code and codes the dictionary can never reach, which sends them
  // off the fast loops), its first 8 bytes, the output offset where it was
  // last written, and its prefix code with its last byte (prefix | last << 16).
  std::uint32_t length[kCodes];
  std::uint64_t head[kCodes];
  std::uint64_t where[kCodes];
  std::uint32_t chain[kCodes];

  // Code reader: the input block, with ip at the next group. The caller's
  // pending bytes come before what the source gives.
  std::uint8_t ibuf[kBlockSize + kInPad];
  const std::uint8_t* ip = ibuf;
  const std::uint8_t* iend = ibuf;
  bool in_eof = false;
  std::uint64_t in_pos = 0;  // code-stream offset of ibuf[0]
  const std::uint8_t* pending;
  std::size_t n_pending;

  // Output: obuf[0] is output offset `origin`; the bytes before `unflushed`
  // have been written, those after it not yet.
  std::uint8_t obuf[kWindow + kBlockSize + kOutSlack];
  std::uint8_t* const olimit = obuf + kWindow + kBlockSize;
  std::uint8_t* unflushed = obuf;
  std::uint64_t origin = 0;

  std::uint64_t offset_of(const std::uint8_t* op) const {
    return origin + static_cast<std::uint64_t>(op - obuf);
  }

  // Makes at least `want` bytes available at ip, or all that is left.
  void fill(std::size_t want) {
    if (static_cast<std::size_t>(iend - ip) >= want || in_eof) return;
    std::size_t left = static_cast<std::size_t>(iend - ip);
    std::memmove(ibuf, ip, left);
    in_pos += static_cast<std::uint64_t>(ip - ibuf);
    ip = ibuf;
    iend = ibuf + left;
    while (left < want) {
      std::size_t room = kBlockSize - left;
      std::ptrdiff_t got;
      if (n_pending) {
        got = static_cast<std::ptrdiff_t>(n_pending < room ? n_pending : room);
        std::memcpy(ibuf + left, pending, static_cast<std::size_t>(got));
        pending += got;
        n_pending -= static_cast<std::size_t>(got);
      } else {
        got = in.read(ibuf + left, room);
      }
      if (got <= 0) {
        if (got < 0) status = Status::read_failed;
        in_eof = true;
        break;
      }
      iend += got;
      left += static_cast<std::size_t>(got);
    }
  }

  // Writes out what is pending and keeps the last kWindow bytes; returns
  // the new position of `op`.
  std::uint8_t* flush(std::uint8_t* op) {
    std::size_t n = static_cast<std::size_t>(op - unflushed);
    if (n && status != Status::write_failed && !out.write(unflushed, n))
      status = Status::write_failed;
    std::size_t used = static_cast<std::size_t>(op - obuf);
    std::size_t keep = used < kWindow ? used : kWindow;
    std::memmove(obuf, op - keep, keep);
    origin += used - keep;
    unflushed = obuf + keep;
    return unflushed;
  }

  // Enters code `slot`: the string of `prefix` (of `prefix_length` bytes,
  // whose first 8 are `prefix_head`, written at output offset `prefix_at`)
  // followed by the byte `first`.
  void define(unsigned slot, unsigned prefix, unsigned prefix_length, std::uint64_t prefix_head,
              std::uint64_t prefix_at, unsigned first) {
    length[slot] = prefix_length + 1;
    head[slot] =
        prefix_length < 8 ? prefix_head | std::uint64_t{first} << (8 * prefix_length) : prefix_head;
    where[slot] = prefix_at;
    chain[slot] = prefix | first << 16;
  }

  // Starts the next group at the width the codes so far call for; returns
  // its length in bytes, 0 at the end of the stream.
  std::size_t start_group(unsigned free_ent) {
    if (clear_flg) {
      n_bits = kMinBits;
      maxcode = (1u << kMinBits) - 1;
      clear_flg = false;
    } else if (free_ent > maxcode) {
      ++n_bits;
      maxcode = static_cast<unsigned>(max_code(n_bits, maxbits));
    }
    fill(64);
    if (status != Status::ok) return 0;
    const auto avail = static_cast<std::size_t>(iend - ip);
    const auto group_bytes = static_cast<std::size_t>(n_bits);
    return avail < group_bytes ? avail : group_bytes;
  }

  // Whether the fast loops can take the group at ip: a whole group that
  // changes no width, after a run's first code and with room for its output.
  bool fast_group_fits(const Cursor& c, std::size_t n_bytes) const {
    if (static_cast<int>(n_bytes) != n_bits || c.limit == 0 || c.op > olimit) return false;
    unsigned grow_limit = maxcode < maxmaxcode ? maxcode : maxmaxcode;
    return c.free_ent + 8 <= grow_limit || c.free_ent >= maxmaxcode;
  }

  template <int W, bool kGrowing>
  bool fast_groups(Cursor& c);
  template <int W>
  bool fast_groups_width(Cursor& c, bool growing);
  bool fast_groups_at(Cursor& c, bool growing);
  void write_long(unsigned code, unsigned len, std::uint8_t* op, std::uint64_t at);
  bool general_group(Cursor& c, std::size_t n_bytes);
  void check_last_group(const Cursor& c, std::size_t n_bytes, DecompressResult* result);

  DecompressResult run();
};

// Group after group of 8 codes of width W, each a string of at most 8 bytes
// that is already defined, while the groups change no width and the output
// has room. Growing, each code defines the entry after the one before;
// with a full dictionary nothing is defined, so neither the code before nor
// where its string was written is kept (no later code reads them before the
// next clear), and the codes that are no string have length 0, so that one
// test sends every rare code away.
// Returns false at the first code the general loop must take, with c.group
// and c.bit at it; true at a group's start where the fast loops stop.
template <int W, bool kGrowing>
bool Decompressor::fast_groups(Cursor& c) {
  std::uint8_t* op = c.op;
  const std::uint8_t* group = ip;
  unsigned free_ent = c.free_ent;
  unsigned oldcode = c.oldcode;
  std::uint64_t at = offset_of(op);
  unsigned old_length = length[oldcode];
  std::uint64_t old_head = head[oldcode];
  const unsigned grow_limit = (maxcode < maxmaxcode ? maxcode : maxmaxcode) - 8;
  for (;;) {
    for (int j = 0; j < 8; ++j) {
      const int bit = j * W;
      unsigned code =
          static_cast<unsigned>((load64(group + bit / 8) >> (bit % 8)) & ((1u << W) - 1));
      unsigned len = length[code];
      if ((kGrowing && code >= free_ent) || len - 1 >= 8) {
        c.op = op;
        c.free_ent = c.limit = free_ent;
        if (kGrowing) {
          c.oldcode = oldcode;
          c.old_at = at - length[oldcode];
        }
        c.group = group;
        c.bit = bit;
        ip = group;
        return false;
      }
      std::uint64_t h = head[code];
      store64(op, h);
      if (kGrowing) {
        define(free_ent, oldcode, old_length, old_head, at - old_length,
               static_cast<unsigned>(h & 0xff));
        ++free_ent;
        old_length = len;
        old_head = h;
        oldcode = code;
        at += len;
      }
      op += len;
    }
    group += W;
    if (iend - group < W || op > olimit || (kGrowing && free_ent > grow_limit)) break;
  }
  ip = group;
  c.op = op;
  c.free_ent = c.limit = free_ent;
  if (kGrowing) {
    c.oldcode = oldcode;
    c.old_at = at - old_length;
  }
  return true;
}

template <int W>
bool Decompressor::fast_groups_width(Cursor& c, bool growing) {
  return growing ? fast_groups<W, true>(c) : fast_groups<W, false>(c);
}

bool Decompressor::fast_groups_at(Cursor& c, bool growing) {
  switch (n_bits) {
    case 9:
      return fast_groups_width<9>(c, growing);
    case 10:
      return fast_groups_width<10>(c, growing);
    case 11:
      return fast_groups_width<11>(c, growing);
    case 12:
      return fast_groups_width<12>(c, growing);
    case 13:
      return fast_groups_width<13>(c, growing);
    case 14:
      return fast_groups_width<14>(c, growing);
    case 15:
      return fast_groups_width<15>(c, growing);
    case 16:
      return fast_groups_width<16>(c, growing);
  }
  // Every run starts at kMinBits, and the width stops growing at maxbits,
  // which is at most kMaxBits.
  __builtin_unreachable();
}

// Writes the string of `code`, longer than 8 bytes, at op (output offset
// at): copied from where it was last written while that is in the window,
// else walked along its prefix chain.
void Decompressor::write_long(unsigned code, unsigned len, std::uint8_t* op, std::uint64_t at) {
  if (at - where[code] <= static_cast<std::uint64_t>(op - obuf)) {
    // 8 bytes at a time: the source lies at least 8 bytes back, so each
    // read sees written bytes.
    const std::uint8_t* src = op - (at - where[code]);
    std::uint8_t* const end = op + len;
    for (std::uint8_t* p = op; p < end; p += 8, src += 8) store64(p, load64(src));
  } else {
    std::uint32_t e = chain[code];
    std::uint8_t* p = op + len;
    while (--p != op) {
      *p = static_cast<std::uint8_t>(e >> 16);
      e = chain[e & 0xffff];
    }
    *p = static_cast<std::uint8_t>(e >> 16);
  }
  where[code] = at;  // the nearer copy stays in the window longer
}

// The codes of the group at c.group from bit c.bit on, each with every test:
// the clear code, a run's first code, the code being defined, long strings,
// damage, a full output block. Returns false to end the decoding.
bool Decompressor::general_group(Cursor& cursor, std::size_t n_bytes) {
  // A local copy, which no byte store can alias, so that it stays in registers.
  Cursor c = cursor;
  const int width = n_bits;
  const std::uint64_t code_mask = (1u << width) - 1;
  // A short last group yields the codes that fit whole; a single byte holds none.
  const int end_bit = static_cast<int>(n_bytes) * 8 / width * width;
  for (; c.bit < end_bit; c.bit += width) {
    unsigned code =
        static_cast<unsigned>((load64(c.group + (c.bit >> 3)) >> (c.bit & 7)) & code_mask);
    if (c.op > olimit) {
      c.op = flush(c.op);
      if (status != Status::ok) {
        cursor = c;
        return false;
      }
    }
    bool defined_now = false;
    if (code >= c.limit || code == clear_code) {
      if (code == clear_code) {
        // The rest of this group is filler; a new run starts with the next.
        c.free_ent = first_free;
        c.limit = 0;
        clear_flg = true;
        break;
      }
      if (c.limit == 0) {  // the first code of a run
        if (code >= 256) {
          cursor = c;
          return false;
        }
        *c.op = static_cast<std::uint8_t>(code);
        c.oldcode = code;
        c.old_at = offset_of(c.op);
        ++c.op;
        c.limit = c.free_ent;
        continue;
      }
      if (code != c.free_ent || c.free_ent >= maxmaxcode) {
        cursor = c;
        return false;
      }
      // The code being defined: the previous string and its own first byte.
      // Define it now, and write it like any other.
      define(code, c.oldcode, length[c.oldcode], head[c.oldcode], c.old_at,
             static_cast<unsigned>(head[c.oldcode] & 0xff));
      c.limit = ++c.free_ent;
      defined_now = true;
    }
    unsigned len = length[code];
    std::uint64_t at = offset_of(c.op);
    if (len <= 8)
      store64(c.op, head[code]);
    else
      write_long(code, len, c.op, at);
    if (!defined_now && c.free_ent < maxmaxcode) {
      define(c.free_ent, c.oldcode, length[c.oldcode], head[c.oldcode], c.old_at,
             static_cast<unsigned>(head[code] & 0xff));
      c.limit = ++c.free_ent;
    }
    c.oldcode = code;
    c.old_at = at;
    c.op += len;
    if (c.free_ent > maxcode) break;  // the next code is wider: a new group
  }
  ip = c.group + n_bytes;
  cursor = c;
  return true;
}

// A short group is the stream's last. Its writer stores only the bytes its
// codes use, with 0 above the last code; anything else was cut off.
void Decompressor::check_last_group(const Cursor& c, std::size_t n_bytes,
                                    DecompressResult* result) {
  const int end_bit = static_cast<int>(n_bytes) * 8 / n_bits * n_bits;
  if (static_cast<int>(n_bytes) == n_bits || c.bit < end_bit) return;
  int spare = static_cast<int>(n_bytes) * 8 - end_bit;
  if (spare >= 8 || (c.group[n_bytes - 1] >> (8 - spare)) != 0) {
    status = Status::truncated;
    result->damaged_at = in_pos + static_cast<std::uint64_t>(c.group - ibuf);
  }
}

DecompressResult Decompressor::run() {
  DecompressResult result;
  for (unsigned code = 0; code < 256; ++code) {
    length[code] = 1;
    head[code] = code;
    chain[code] = code << 16;
  }
  // No other code is a string until it is defined; those that never are
  // (the clear code, and the codes of the widths a small maxbits still
  // reaches, 10 bits at maxbits 9, that no entry gets) stay at length 0.
  const unsigned reachable = maxmaxcode > 1024 ? maxmaxcode : 1024;
  std::memset(length + 256, 0, (reachable - 256) * sizeof length[0]);

  Cursor c{obuf, first_free, 0, 0, 0, ibuf, 0};
  for (;;) {
    std::size_t n_bytes = start_group(c.free_ent);
    if (n_bytes == 0) break;
    c.group = ip;
    c.bit = 0;
    if (fast_group_fits(c, n_bytes)) {
      if (fast_groups_at(c, c.free_ent < maxmaxcode)) continue;
    }
    if (!general_group(c, n_bytes)) {
      if (status == Status::ok) {
        status = Status::damaged;
        result.damaged_at = in_pos + static_cast<std::uint64_t>(c.group - ibuf) +
                            static_cast<std::uint64_t>(c.bit >> 3);
      }
      ip = c.group;
      break;
    }
    check_last_group(c, n_bytes, &result);
  }
  result.bytes_in = in_pos + static_cast<std::uint64_t>(ip - ibuf);
  // What was decoded before a damage or a read error still goes out.
  if (status != Status::write_failed) {
    Status before = status;
    status = Status::ok;
    flush(c.op);
    if (status == Status::ok) status = before;
  }
  result.status = status;
  result.bytes_out = origin + static_cast<std::uint64_t>(unflushed - obuf);
  return result;
}

}  // namespace

DecompressResult decompress(Source& in, Sink& out, const Header& h, const std::uint8_t* pending,
                            std::size_t n_pending) {
  if (h.maxbits < 0 || h.maxbits > kMaxBits) {  // a header check_header refuses
    DecompressResult refused;
    refused.status = Status::damaged;
    return refused;
  }
  auto d = std::make_unique<Decompressor>(in, out, h, pending, n_pending);
  return d->run();
}

}  // namespace lzw
