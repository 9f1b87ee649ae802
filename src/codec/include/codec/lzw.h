// The LZW codec: the public interface that the conversion driver, bmz, the
// tests, the benchmarks and the fuzz targets use. It knows bytes, not files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lzw {

using char_type = std::uint8_t;  // a byte of the header or of the data

// Where the codec reads from. read() fills up to n bytes and returns how many
// it stored (more than 0), 0 at the end of the data, or -1 on a read error.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::ptrdiff_t read(std::uint8_t* buf, std::size_t n) = 0;
};

// Where the codec writes to. write() takes all n bytes or returns false; the
// codec writes nothing more to a sink that has failed once.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool write(const std::uint8_t* buf, std::size_t n) = 0;
};

// The size of the blocks the codec reads and writes; the file source and
// sink that hand it files work in the same blocks.
inline constexpr std::size_t kBlockSize = 128 * 1024;

// A sink that keeps nothing and counts the bytes: decoding only to test a file.
class NullSink final : public Sink {
 public:
  bool write(const std::uint8_t*, std::size_t n) override {
    bytes += n;
    return true;
  }
  std::uint64_t bytes = 0;
};

enum class Status {
  ok,
  damaged,       // the code stream holds a code that no well-formed stream can hold
  truncated,     // the stream ends where no well-formed stream ends: it was cut short
  read_failed,   // the source reported an error
  write_failed,  // the sink reported an error
  too_wide,      // the small codec: codes wider than the tables it has (see small_lzw.h)
};

const char* status_text(Status s);

// The header of a compressed file: 1F 9D, a flags byte, and the saved
// character when the flags byte has bit 0x20.
struct Header {
  int maxbits = 12;            // flags & 0x1F
  bool block_compress = true;  // flags & 0x80: code 256 is the clear code
  bool has_saved_char = false;
  char_type saved_char = 0;  // meaningful only with has_saved_char
  std::size_t size = 3;      // 3, or 4 with a saved character
};

enum class HeaderCheck {
  ok,
  not_compressed,   // fewer than 3 bytes, or not the signature 1F 9D
  maxbits_too_big,  // maxbits above 16; Header::maxbits tells which
  no_saved_char,    // the flag promises a saved character, the data ends first
};

// The acceptance test of the restore direction, over the first bytes of a
// file (n of them, as many as are there; 4 are always enough). Fills *h as
// far as it got: maxbits is set also when it is refused for being too big.
HeaderCheck check_header(const std::uint8_t* p, std::size_t n, Header* h);

struct CompressResult {
  Status status = Status::ok;
  std::uint64_t bytes_in = 0;   // input bytes read
  std::uint64_t bytes_out = 0;  // compressed bytes written, header included
};

// Code widths. Every run of codes starts at kMinBits bits and widens up to
// maxbits; compress() takes maxbits from kMinBits to kMaxBits, 12 unless
// asked otherwise, and decompress() reads codes of up to kMaxBits.
inline constexpr int kDefaultBits = 12;
inline constexpr int kMinBits = 9;
inline constexpr int kMaxBits = 16;

// Compresses all of `in` into `out`: the header (with `saved_char` as the
// saved character unless it is 0), then the code stream in block mode, with
// codes of up to `maxbits` bits (kMinBits to kMaxBits; a value outside is
// taken as the nearest of them). The output is exactly determined by the
// input, saved_char and maxbits. Up to 12 bits it is the format's own procedure with
// its 5003-slot hash table, and any reader of the format restores it; from
// 13 bits on it is plain greedy LZW (every string entered stays found), with
// the same ratio check and clear code, and only readers of wide codes
// restore it.
CompressResult compress(Source& in, Sink& out, char_type saved_char, int maxbits = kDefaultBits);

struct DecompressResult {
  Status status = Status::ok;
  std::uint64_t bytes_in = 0;    // code-stream bytes consumed
  std::uint64_t bytes_out = 0;   // decoded bytes written
  std::uint64_t damaged_at = 0;  // with Status::damaged: offset, within the
                                 // code stream, of the byte where the bad code begins;
                                 // with Status::truncated, of the cut group
};

// Decodes the code stream that follows a header accepted by check_header
// (codes of up to 16 bits). `pending` holds bytes of the code stream that
// the caller has already read past the header, however many; the rest comes
// from `in`. A stream that
// is cut short decodes what its whole codes hold; when its last group shows
// the cut (a whole byte, or bits that are not 0, after its last code), the
// result says so with Status::truncated. A cut at a group's end cannot be
// told from an end.
// With a Sink that discards, this is the test of a file's soundness.
DecompressResult decompress(Source& in, Sink& out, const Header& h, const std::uint8_t* pending,
                            std::size_t n_pending);

}  // namespace lzw
