// The LZW decompressor: reads the code stream group by group, rebuilds the
// dictionary and stops at the first code that no well-formed stream holds.
#include <memory>

#include "codec/format.h"

namespace lzw {
namespace {

constexpr std::size_t kInPad = 16;          // so that a code is read with one 8-byte load
constexpr std::size_t kMaxString = 4096;    // longer than any string of a 12-bit dictionary
constexpr std::size_t kWindow = 64 * 1024;  // output kept after a flush, to copy strings from
// Room after the limit for a whole group of the longest strings.
constexpr std::size_t kOutSlack = 8 * kMaxString + 16;

// Per code: the prefix code (bits 0-11), the last byte of the string (bits
// 12-19) and the string's length (bits 20-31). A code below 256 is its own
// byte, with length 1.
inline std::uint32_t make_entry(unsigned prefix, unsigned last, unsigned length) {
  return prefix | last << 12 | length << 20;
}
inline unsigned entry_prefix(std::uint32_t e) {
  return e & 0xfff;
}
inline unsigned entry_last(std::uint32_t e) {
  return (e >> 12) & 0xff;
}
inline unsigned entry_length(std::uint32_t e) {
  return e >> 20;
}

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
// where it was written (`where`, while that part of the output is still in
// the window), or, for an old entry, its prefix chain walked from its last
// byte back to its first (`codetab`), since every prefix is a lower code.
struct Decompressor {
  Decompressor(Source& source, Sink& sink, const Header& h)
      : in(source),
        out(sink),
        maxbits(h.maxbits),
        maxmaxcode(1 << h.maxbits),
        block_compress(h.block_compress) {}

  Source& in;
  Sink& out;
  const int maxbits;
  const int maxmaxcode;
  const int block_compress;
  Status status = Status::ok;

  // Codec state.
  int n_bits = INIT_BITS;
  int maxcode = (1 << INIT_BITS) - 1;
  int free_ent = 0;
  int clear_flg = 0;

  std::uint32_t codetab[1 << BITS];
  std::uint64_t head[1 << BITS];
  std::uint64_t where[1 << BITS];  // output offset of the string's first byte

  // Code reader: the input block, with ip at the next group.
  std::uint8_t ibuf[kBlockSize + kInPad];
  const std::uint8_t* ip = ibuf;
  const std::uint8_t* iend = ibuf;
  bool in_eof = false;
  std::uint64_t in_pos = 0;  // code-stream offset of ibuf[0]

  // Output: obuf[0] is output offset `origin`; the bytes before `unflushed`
  // have been written, those after it not yet.
  std::uint8_t obuf[kWindow + kBlockSize + kOutSlack];
  std::uint8_t* const olimit = obuf + kWindow + kBlockSize;
  std::uint8_t* unflushed = obuf;
  std::uint64_t origin = 0;

  // Makes at least `want` bytes available at ip, or all that is left.
  void fill(std::size_t want) {
    if (static_cast<std::size_t>(iend - ip) >= want || in_eof) return;
    std::size_t left = static_cast<std::size_t>(iend - ip);
    std::memmove(ibuf, ip, left);
    in_pos += static_cast<std::uint64_t>(ip - ibuf);
    ip = ibuf;
    iend = ibuf + left;
    while (static_cast<std::size_t>(iend - ibuf) < want) {
      std::ptrdiff_t got = in.read(const_cast<std::uint8_t*>(iend), kBlockSize - left);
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
    codetab[slot] = make_entry(prefix, first, prefix_length + 1);
    head[slot] =
        prefix_length < 8 ? prefix_head | std::uint64_t{first} << (8 * prefix_length) : prefix_head;
    where[slot] = prefix_at;
  }

  DecompressResult run(const std::uint8_t* pending, std::size_t n_pending);
};

DecompressResult Decompressor::run(const std::uint8_t* pending, std::size_t n_pending) {
  DecompressResult result;
  for (unsigned c = 0; c < 256; ++c) {
    codetab[c] = make_entry(0, c, 1);
    head[c] = c;
  }
  // In block mode the clear code's length is 0, which sends it off the fast path.
  codetab[CLEAR] = block_compress ? 0 : codetab[CLEAR];
  if (n_pending) std::memcpy(ibuf, pending, n_pending);
  iend = ibuf + n_pending;

  const int first_free = block_compress ? FIRST : CLEAR;
  const unsigned clear_code = block_compress ? CLEAR : ~0u;
  free_ent = first_free;
  // A code run's first code must be a byte and defines nothing; `limit` is 0
  // until it has come, which sends it to the slow path, and free_ent after.
  int limit = 0;
  int r_free = free_ent;  // free_ent and origin, kept in registers
  std::uint64_t r_origin = origin;
  const int r_maxmaxcode = maxmaxcode;
  unsigned oldcode = 0;
  std::uint64_t old_at = 0;  // output offset of oldcode's string
  std::uint8_t* op = obuf;
  const std::uint8_t* group = ip;
  int bit = 0;

  for (;;) {
    // A new group, at the width the codes so far call for.
    if (clear_flg) {
      n_bits = INIT_BITS;
      maxcode = (1 << INIT_BITS) - 1;
      clear_flg = 0;
    } else if (r_free > maxcode) {
      ++n_bits;
      maxcode = n_bits == maxbits ? maxmaxcode : (1 << n_bits) - 1;
    }
    fill(64);
    if (status != Status::ok) break;
    std::size_t avail = static_cast<std::size_t>(iend - ip);
    std::size_t n_bytes = avail < static_cast<std::size_t>(n_bits) ? avail : n_bits;
    if (n_bytes == 0) break;
    // A short last group yields the codes that fit whole; a single byte
    // holds none.
    const int end_bit = static_cast<int>(n_bytes * 8 / n_bits) * n_bits;
    const int width = n_bits;
    const std::uint64_t code_mask = (1u << width) - 1;
    group = ip;
    const int r_maxcode = maxcode;
    bit = 0;

    // The fast path: a whole group of 8 codes in which the width cannot
    // change and the output has room, each code a dictionary string of at
    // most 8 bytes. Anything else goes on in the general loop below, from
    // the code that left the fast path.
    if (static_cast<int>(n_bytes) == width && limit != 0 && op <= olimit &&
        (r_free + 8 <= (r_maxcode < r_maxmaxcode ? r_maxcode : r_maxmaxcode) ||
         r_free >= r_maxmaxcode)) {
      const bool growing = r_free < r_maxmaxcode;
      std::uint64_t at = r_origin + static_cast<std::uint64_t>(op - obuf);
      unsigned old_length = entry_length(codetab[oldcode]);
      std::uint64_t old_head = head[oldcode];
#define FAST_CODE(j, W, GROWING)                                                               \
  do {                                                                                         \
    unsigned code = static_cast<unsigned>((load64(group + (j) * (W) / 8) >> ((j) * (W) % 8)) & \
                                          ((1u << (W)) - 1));                                  \
    if (static_cast<int>(code) >= limit) {                                                     \
      bit = (j) * (W);                                                                         \
      old_at = at - entry_length(codetab[oldcode]);                                            \
      goto general;                                                                            \
    }                                                                                          \
    unsigned length = entry_length(codetab[code]);                                             \
    if (length - 1 >= 8) {                                                                     \
      bit = (j) * (W);                                                                         \
      old_at = at - entry_length(codetab[oldcode]);                                            \
      goto general;                                                                            \
    }                                                                                          \
    std::uint64_t h = head[code];                                                              \
    store64(op, h);                                                                            \
    if (GROWING) {                                                                             \
      define(r_free, oldcode, old_length, old_head, at - old_length,                           \
             static_cast<unsigned>(h & 0xff));                                                 \
      limit = ++r_free;                                                                        \
      old_length = length;                                                                     \
      old_head = h;                                                                            \
    }                                                                                          \
    oldcode = code;                                                                            \
    at += length;                                                                              \
    op += length;                                                                              \
  } while (0)
#define FAST_GROUP(W, GROWING) \
  FAST_CODE(0, W, GROWING);    \
  FAST_CODE(1, W, GROWING);    \
  FAST_CODE(2, W, GROWING);    \
  FAST_CODE(3, W, GROWING);    \
  FAST_CODE(4, W, GROWING);    \
  FAST_CODE(5, W, GROWING);    \
  FAST_CODE(6, W, GROWING);    \
  FAST_CODE(7, W, GROWING);
      // Group after group while the same holds.
      const int grow_limit = r_maxcode < r_maxmaxcode ? r_maxcode : r_maxmaxcode;
#define FAST_LOOP(W, GROWING)                                                          \
  for (;;) {                                                                           \
    FAST_GROUP(W, GROWING)                                                             \
    ip += (W);                                                                         \
    group = ip;                                                                        \
    if (iend - ip < (W) || op > olimit || (GROWING && r_free + 8 > grow_limit)) break; \
  }
      // A full dictionary defines nothing: its codes only write strings.
      switch (width + (growing ? 0 : 16)) {
        case 9:
          FAST_LOOP(9, true) break;
        case 10:
          FAST_LOOP(10, true) break;
        case 11:
          FAST_LOOP(11, true) break;
        case 12:
          FAST_LOOP(12, true) break;
        case 16 + 9:
          FAST_LOOP(9, false) break;
        case 16 + 10:
          FAST_LOOP(10, false) break;
        case 16 + 11:
          FAST_LOOP(11, false) break;
        default:
          FAST_LOOP(12, false) break;
      }
#undef FAST_LOOP
#undef FAST_GROUP
#undef FAST_CODE
      old_at = at - entry_length(codetab[oldcode]);
      continue;
    }

  general:
    for (; bit < end_bit; bit += width) {
      unsigned code = static_cast<unsigned>((load64(group + (bit >> 3)) >> (bit & 7)) & code_mask);
      if (op > olimit) {
        op = flush(op);
        r_origin = origin;
        if (status != Status::ok) goto done;
      }
      if (static_cast<int>(code) >= limit || code == clear_code) {
        if (code == clear_code) {
          // The rest of this group is filler; a new run starts with the next.
          r_free = first_free;
          limit = 0;
          clear_flg = 1;
          break;
        }
        if (limit == 0) {  // the first code of a run
          if (code >= 256) goto damaged;
          *op = static_cast<std::uint8_t>(code);
          oldcode = code;
          old_at = r_origin + static_cast<std::uint64_t>(op - obuf);
          ++op;
          limit = r_free;
          continue;
        }
        if (static_cast<int>(code) != r_free || r_free >= r_maxmaxcode) goto damaged;
        // The code being defined: the previous string and its own first
        // byte. Define it now, and write it like any other.
        define(code, oldcode, entry_length(codetab[oldcode]), head[oldcode], old_at,
               static_cast<unsigned>(head[oldcode] & 0xff));
        limit = ++r_free;
        oldcode = 0x1000;  // no entry follows from this code: it is made
      }
      {
        std::uint32_t e = codetab[code];
        unsigned length = entry_length(e);
        std::uint64_t at = r_origin + static_cast<std::uint64_t>(op - obuf);
        if (length <= 8) {
          store64(op, head[code]);
        } else if (at - where[code] <= static_cast<std::uint64_t>(op - obuf)) {
          // Copied from where it was written, 8 bytes at a time: the source
          // lies at least 8 bytes back, so each read sees written bytes.
          const std::uint8_t* src = op - (at - where[code]);
          for (unsigned k = 0; k < length; k += 8) store64(op + k, load64(src + k));
        } else {
          std::uint8_t* p = op + length;
          while (--p != op) {
            *p = static_cast<std::uint8_t>(entry_last(e));
            e = codetab[entry_prefix(e)];
          }
          *p = static_cast<std::uint8_t>(entry_last(e));
        }
        if (oldcode < 0x1000 && r_free < r_maxmaxcode) {
          define(r_free, oldcode, entry_length(codetab[oldcode]), head[oldcode], old_at,
                 static_cast<unsigned>(head[code] & 0xff));
          limit = ++r_free;
        }
        oldcode = code;
        old_at = at;
        op += length;
      }
      if (r_free > r_maxcode) break;  // the next code is wider: a new group
    }
    // A short group is the stream's last. Its writer stores only the bytes
    // its codes use, with 0 above the last code; anything else was cut off.
    if (static_cast<int>(n_bytes) < width && bit >= end_bit) {
      int spare = static_cast<int>(n_bytes) * 8 - end_bit;
      if (spare >= 8 || (group[n_bytes - 1] >> (8 - spare)) != 0) {
        status = Status::truncated;
        result.damaged_at = in_pos + static_cast<std::uint64_t>(group - ibuf);
      }
    }
    ip += n_bytes;
  }
  goto done;

damaged:
  status = Status::damaged;
  result.damaged_at = in_pos + static_cast<std::uint64_t>(group - ibuf) + (bit >> 3);
  ip = group;
done:
  free_ent = r_free;
  result.bytes_in = in_pos + static_cast<std::uint64_t>(ip - ibuf);
  // What was decoded before a damage or a read error still goes out.
  if (status != Status::write_failed) {
    Status before = status;
    status = Status::ok;
    flush(op);
    if (status == Status::ok) status = before;
  }
  result.status = status;
  result.bytes_out = origin + static_cast<std::uint64_t>(unflushed - obuf);
  return result;
}

}  // namespace

DecompressResult decompress(Source& in, Sink& out, const Header& h, const std::uint8_t* pending,
                            std::size_t n_pending) {
  if (n_pending > kBlockSize / 2) n_pending = kBlockSize / 2;
  auto d = std::make_unique<Decompressor>(in, out, h);
  return d->run(pending, n_pending);
}

}  // namespace lzw
