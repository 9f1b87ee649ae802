// The LZW decompressor: reads the code stream group by group, rebuilds the
// dictionary and stops at the first code that no well-formed stream holds.
#include <memory>

#include "codec/format.h"

namespace lzw {
namespace {

constexpr std::size_t kInPad = 16;        // so that a code can be read with one 8-byte load
constexpr std::size_t kMaxString = 4096;  // longer than any string of a 12-bit dictionary

// One dictionary entry in a word: the prefix code (bits 0-11), the last byte
// of the string (bits 12-19) and the string's length (bits 20-31). A code
// below 256 is its own byte, with length 1.
using Entry = std::uint32_t;
inline Entry make_entry(unsigned prefix, unsigned last, unsigned length) {
  return prefix | last << 12 | length << 20;
}
inline unsigned entry_prefix(Entry e) {
  return e & 0xfff;
}
inline unsigned entry_last(Entry e) {
  return (e >> 12) & 0xff;
}
inline unsigned entry_length(Entry e) {
  return e >> 20;
}

// One decompression. Codes come in groups of up to 8 codes of one width,
// n_bits bytes long; a group is read whole, and a clear code or a change of
// width drops what is left of it. The dictionary holds the codes below
// free_ent; every entry's prefix is lower than its own code, so a string is
// written by walking its prefixes from its last byte back to its first.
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

  Entry codetab[1 << BITS];

  // Code reader: the input block, with ip at the next group.
  std::uint8_t ibuf[kBlockSize + kInPad];
  const std::uint8_t* ip = ibuf;
  const std::uint8_t* iend = ibuf;
  bool in_eof = false;
  std::uint64_t in_pos = 0;  // code-stream offset of ibuf[0]

  // Output block.
  std::uint8_t obuf[kBlockSize + kMaxString];
  std::uint8_t* op = obuf;
  std::uint64_t flushed = 0;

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

  bool flush() {
    std::size_t n = static_cast<std::size_t>(op - obuf);
    if (n && !out.write(obuf, n)) status = Status::write_failed;
    flushed += n;
    op = obuf;
    return status == Status::ok;
  }

  DecompressResult run(const std::uint8_t* pending, std::size_t n_pending);
};

DecompressResult Decompressor::run(const std::uint8_t* pending, std::size_t n_pending) {
  DecompressResult result;
  for (unsigned c = 0; c < 256; ++c) codetab[c] = make_entry(0, c, 1);
  if (n_pending) std::memcpy(ibuf, pending, n_pending);
  iend = ibuf + n_pending;

  const int first_free = block_compress ? FIRST : CLEAR;
  const int clear_code = block_compress ? CLEAR : -1;
  free_ent = first_free;
  bool run_start = true;  // the next code is the first of a code run
  unsigned oldcode = 0;
  unsigned finchar = 0;

  for (;;) {
    // A new group, at the width the codes so far call for.
    if (clear_flg) {
      n_bits = INIT_BITS;
      maxcode = (1 << INIT_BITS) - 1;
      clear_flg = 0;
    } else if (free_ent > maxcode) {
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
    int n_codes = static_cast<int>(n_bytes * 8) / n_bits;
    const std::uint8_t* group = ip;
    const std::uint64_t code_mask = (1u << n_bits) - 1;

    for (int j = 0, bit = 0; j < n_codes; ++j, bit += n_bits) {
      unsigned code = static_cast<unsigned>((load64(group + (bit >> 3)) >> (bit & 7)) & code_mask);
      if (static_cast<int>(code) == clear_code) {
        // The rest of this group is filler; a new run starts with the next.
        free_ent = first_free;
        run_start = true;
        clear_flg = 1;
        break;
      }
      Entry e;
      if (run_start) {
        if (code >= 256) goto damaged;
        if (op >= obuf + kBlockSize && !flush()) goto done;
        op[0] = static_cast<std::uint8_t>(code);
        op += 1;
        oldcode = finchar = code;
        run_start = false;
        continue;
      }
      if (static_cast<int>(code) < free_ent) {
        e = codetab[code];
      } else if (static_cast<int>(code) == free_ent && free_ent < maxmaxcode) {
        // The code being defined: the previous string and its own first byte.
        e = make_entry(oldcode, finchar, entry_length(codetab[oldcode]) + 1);
      } else {
        goto damaged;
      }
      {
        unsigned length = entry_length(e);
        if (op + length > obuf + kBlockSize && !flush()) goto done;
        std::uint8_t* p = op + length;
        while (--p != op) {
          *p = static_cast<std::uint8_t>(entry_last(e));
          e = codetab[entry_prefix(e)];
        }
        *p = static_cast<std::uint8_t>(entry_last(e));
        finchar = *p;
        op += length;
      }
      if (free_ent < maxmaxcode) {
        codetab[free_ent] = make_entry(oldcode, finchar, entry_length(codetab[oldcode]) + 1);
        ++free_ent;
      }
      oldcode = code;
      if (free_ent > maxcode) break;  // the next code is wider: a new group
      continue;
    damaged:
      status = Status::damaged;
      result.damaged_at = in_pos + static_cast<std::uint64_t>(group - ibuf) + (bit >> 3);
      goto done;
    }
    ip += n_bytes;
  }
done:
  result.bytes_in = in_pos + static_cast<std::uint64_t>(ip - ibuf);
  if (status != Status::write_failed) {
    Status before = status;
    status = Status::ok;
    if (flush()) status = before;
  }
  result.status = status;
  result.bytes_out = flushed;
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
