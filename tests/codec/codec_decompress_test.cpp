// The decompressor restores every well-formed stream and stops at damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/codec_helpers.h"
#include "support/lzw_model.h"

namespace {

using testing_support::Bytes;
using testing_support::compress_all;
using testing_support::decode_stream;
using testing_support::restore_all;
using testing_support::to_bytes;

TEST(Restore, GoldenStreams) {
  Bytes out;
  // 65 then 257: the second code is the one being defined.
  EXPECT_EQ(decode_stream({0x41, 0x02, 0x02}, 12, true, &out).status, lzw::Status::ok);
  EXPECT_EQ(out, to_bytes("AAA"));
  EXPECT_EQ(decode_stream({}, 12, true, &out).status, lzw::Status::ok);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(decode_stream({0x41, 0x00}, 12, true, &out).status, lzw::Status::ok);
  EXPECT_EQ(out, to_bytes("A"));
  auto r = restore_all({0x1f, 0x9d, 0xac, 0x50, 0x41, 0x84, 0x04, 0x1c, 0x08});
  EXPECT_EQ(r.data, to_bytes("ABABABA"));
  EXPECT_EQ(restore_all({0x1f, 0x9d, 0xac, 0x50}).data.size(), 0u);
}

TEST(Restore, RoundTrips) {
  using namespace testing_support;
  std::vector<std::pair<const char*, Bytes>> inputs = {
      {"one byte", {0x00}},
      {"zeros past the full dictionary", Bytes(3'000'000, 0)},
      {"random with clear codes", random_bytes(500000, 21)},
      {"small alphabet", random_bytes(200000, 22, 3)},
      {"8-bit picture", picture_like(800, 600, 1, 23)},
      {"24-bit picture", picture_like(640, 480, 3, 24)},
  };
  for (const auto& [what, in] : inputs) {
    SCOPED_TRACE(what);
    Bytes file = compress_all(in, 'P');
    for (std::size_t chunk : {SIZE_MAX, std::size_t{5}}) {
      auto r = restore_all(file, chunk);
      ASSERT_EQ(r.result.status, lzw::Status::ok);
      EXPECT_EQ(r.result.bytes_out, in.size());
      EXPECT_TRUE(r.data == in);
      EXPECT_EQ(r.result.bytes_in, file.size() - 4);
    }
  }
}

// Streams built code by code, in modes our compressor never writes.
struct Built {
  const char* what;
  std::vector<int> codes;
  int maxbits;
  bool block;
};

// A run of equal bytes: every code after the first is the one being defined,
// and once the dictionary is full, its last entry over and over.
std::vector<int> growing(int count, int byte, int first_free, int maxbits = 12) {
  std::vector<int> v = {byte};
  for (int k = 1; k < count; ++k) v.push_back(std::min(first_free + k - 1, (1 << maxbits) - 1));
  return v;
}

TEST(Restore, HandBuiltStreams) {
  std::vector<Built> cases;
  cases.push_back(
      {"non-block: 256 is an entry, 257 codes of 9 bits", growing(600, 'a', 256), 12, false});
  cases.push_back({"non-block, full dictionary", growing(3900, 'b', 256), 12, false});
  cases.push_back({"block, full dictionary", growing(3900, 'b', 257), 12, true});
  for (int maxbits : {9, 10, 11}) {
    std::vector<int> v = growing(1500, 'c', 257, maxbits);
    for (int k = 0; k < 300; ++k) v.push_back(k % 256);
    cases.push_back({"block, small maxbits", v, maxbits, true});
    cases.push_back({"non-block, small maxbits", growing(1400, 'd', 256, maxbits), maxbits, false});
  }
  cases.push_back({"maxbits 8: no entries, 9-bit codes", {1, 2, 3, 255, 0, 7}, 8, true});
  // Clear codes at every place in their group, the last one ending the stream.
  std::vector<int> clears;
  for (int place = 0; place < 8; ++place) {
    std::vector<int> run = growing(300 + place, 'e' + place, 257);
    clears.insert(clears.end(), run.begin(), run.end());
    clears.push_back(256);
  }
  cases.push_back({"clear codes at each place in a group", clears, 12, true});
  cases.push_back({"two clear codes in a row", {'x', 'y', 257, 256, 256, 'z', 'z', 257}, 12, true});
  cases.push_back({"clear code first", {256, 'q', 'r', 257}, 12, true});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SCOPED_TRACE(c.maxbits);
    for (std::uint8_t filler : {std::uint8_t{0x00}, std::uint8_t{0xff}}) {
      std::string expected;
      Bytes stream = model::build_stream(c.codes, c.maxbits, c.block, &expected, filler);
      Bytes out;
      auto r = decode_stream(stream, c.maxbits, c.block, &out);
      ASSERT_EQ(r.status, lzw::Status::ok) << "damaged at " << r.damaged_at;
      EXPECT_EQ(std::string(out.begin(), out.end()), expected);
    }
  }
}

// A well-formed code sequence of `count` codes after the first: each code is
// any code the dictionary holds at that point, or the one being defined; in
// block mode a clear code stands after each code whose index is in `clears`.
std::vector<int> random_codes(int count, int maxbits, bool block, std::uint32_t seed,
                              const std::vector<int>& clears = {}) {
  std::mt19937 rng(seed);
  const int first = block ? 257 : 256, maxmaxcode = 1 << maxbits;
  std::vector<int> v;
  int free_ent = first;
  bool run_start = true;
  for (int k = 0; k < count; ++k) {
    int code;
    if (run_start) {
      code = static_cast<int>(rng() % 256);
      run_start = false;
    } else {
      // Mostly recent entries, as real data makes them, so that strings grow.
      int top = std::min(free_ent, maxmaxcode - 1);
      int pick =
          rng() % 4 == 0 ? static_cast<int>(rng() % 256) : top - static_cast<int>(rng() % 64);
      code = pick == 256 && block ? 255 : pick;
      if (free_ent < maxmaxcode) ++free_ent;
    }
    v.push_back(code);
    if (std::find(clears.begin(), clears.end(), k) != clears.end()) {
      v.push_back(256);
      free_ent = first;
      run_start = true;
    }
  }
  return v;
}

TEST(WideCodes, HandBuiltStreamsOfEveryWidth) {
  for (int maxbits = 13; maxbits <= 16; ++maxbits) {
    SCOPED_TRACE(maxbits);
    const int fill = (1 << maxbits) - 257;  // codes that fill the dictionary in block mode
    std::vector<Built> cases;
    // Clear codes: in a 9-bit group at its 5th place, in the middle of the
    // 12-bit codes, as the last code of a group of the widest codes once
    // the dictionary is full, and as the stream's last code.
    const int full_at = 3000 + fill + 400;
    cases.push_back(
        {"block mode, clear codes at chosen places",
         random_codes(full_at + 2000, maxbits, true, static_cast<std::uint32_t>(maxbits),
                      {100, 3000, full_at, full_at + 1999}),
         maxbits, true});
    cases.push_back({"block mode, full dictionary, no clear",
                     random_codes(fill + 3000, maxbits, true, 7), maxbits, true});
    cases.push_back({"non-block mode, full dictionary",
                     random_codes(fill + 1 + 3000, maxbits, false, 8), maxbits, false});
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      for (std::uint8_t filler : {std::uint8_t{0x00}, std::uint8_t{0xa5}}) {
        std::string expected;
        Bytes stream = model::build_stream(c.codes, c.maxbits, c.block, &expected, filler);
        Bytes out;
        auto r = decode_stream(stream, c.maxbits, c.block, &out);
        ASSERT_EQ(r.status, lzw::Status::ok) << "damaged at " << r.damaged_at;
        ASSERT_EQ(out.size(), expected.size());
        EXPECT_TRUE(std::string(out.begin(), out.end()) == expected);
        EXPECT_EQ(r.bytes_in, stream.size());
      }
    }
  }
}

TEST(Restore, LongestStringFitsItsStack) {
  // The string of code 4095 in a run of one byte is 3841 bytes long without
  // block mode.
  std::string expected;
  Bytes stream = model::build_stream(growing(3841, 'z', 256), 12, false, &expected);
  Bytes out;
  ASSERT_EQ(decode_stream(stream, 12, false, &out).status, lzw::Status::ok);
  EXPECT_EQ(out.size(), 3841u * 3842u / 2);
}

TEST(CutStreams, DecodeTheirWholeCodesAndSayWhereTheCutShows) {
  Bytes in = testing_support::picture_like(200, 150, 3, 31);
  Bytes file = compress_all(in, 'P');
  int shown = 0;
  for (std::size_t cut = 4; cut < file.size(); cut += file.size() / 97 + 1) {
    SCOPED_TRACE(cut);
    Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    auto r = restore_all(part);
    // A cut at a group's end cannot be seen; anywhere else it can.
    ASSERT_TRUE(r.result.status == lzw::Status::ok || r.result.status == lzw::Status::truncated);
    shown += r.result.status == lzw::Status::truncated;
    ASSERT_LE(r.data.size(), in.size());
    EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), in.begin()));
  }
  EXPECT_GT(shown, 50);
  EXPECT_EQ(restore_all(file).result.status, lzw::Status::ok);
}

TEST(CutStreams, ShortLastGroups) {
  // 'a' to 'i': a full group of 8 nine-bit codes (9 bytes), then 'i' alone
  // in a last group of 2 bytes.
  std::string expected;
  Bytes stream =
      model::build_stream({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}, 12, true, &expected);
  ASSERT_EQ(stream.size(), 11u);
  struct {
    const char* what;
    std::size_t bytes;
    lzw::Status want;
    const char* data;
  } cases[] = {
      {"whole", 11, lzw::Status::ok, "abcdefghi"},
      {"cut at the group's end", 9, lzw::Status::ok, "abcdefgh"},
      {"five bytes hold four codes, and bits of the fifth", 5, lzw::Status::truncated, "abcd"},
      {"a last group of one byte holds no code", 10, lzw::Status::truncated, "abcdefgh"},
      {"one byte only", 1, lzw::Status::truncated, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out;
    auto r =
        decode_stream(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(c.bytes)),
                      12, true, &out);
    EXPECT_EQ(r.status, c.want);
    EXPECT_EQ(std::string(out.begin(), out.end()), c.data);
  }
  // A last group with bits set above its last code was not written whole.
  Bytes out;
  Bytes dirty = {0x41, 0x80};  // 'A' in 9 bits, then a stray bit
  EXPECT_EQ(decode_stream(dirty, 12, true, &out).status, lzw::Status::truncated);
  EXPECT_EQ(out, to_bytes("A"));
}

struct Damage {
  const char* what;
  std::vector<int> codes;  // the last one is the damaged code
  int maxbits;
  bool block;
  std::size_t good_bytes;  // bytes decoded before it, or kLong: too many to count here
};
constexpr std::size_t kLong = SIZE_MAX;

TEST(DamagedStreams, StopAtTheFirstImpossibleCode) {
  std::vector<int> full = growing(3839 + 1, 'f', 257);  // fills entries up to 4095
  std::vector<int> full9 = growing(256, 'g', 257);      // maxbits 9: entries up to 511
  const Damage cases[] = {
      {"first code above 255", {300}, 12, true, 0},
      {"first code 257", {257}, 12, true, 0},
      {"first code 256 without block mode", {256}, 12, false, 0},
      {"code above the next free code", {'a', 'b', 259}, 12, true, 2},
      {"code after a clear that no run has defined", {'a', 'b', 256, 258}, 12, true, 2},
      {"maxbits 9, full dictionary, code 512",
       [&] {
         auto v = full9;
         v.push_back(512);
         return v;
       }(),
       9, true, 256u * 257u / 2},
      {"maxbits 8, code 257 never defined", {'a', 257}, 8, true, 1},
      {"maxbits 16, 14-bit codes, code above the next free code",
       [] {
         auto v = random_codes(9000, 16, true, 3);
         v.push_back(257 + 9000);
         return v;
       }(),
       16, true, kLong},
      {"maxbits 13, full dictionary, then a clear and an undefined code",
       [] {
         auto v = random_codes(8000, 13, true, 4);
         v.push_back(256);
         v.push_back('a');
         v.push_back(300);
         return v;
       }(),
       13, true, kLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string expected;
    std::vector<int> good(c.codes.begin(), c.codes.end() - 1);
    model::build_stream(good, c.maxbits, c.block, &expected);
    if (c.good_bytes != kLong) {
      ASSERT_EQ(expected.size(), c.good_bytes);
    }
    std::string ignored;
    Bytes stream = model::build_stream(c.codes, c.maxbits, c.block, &ignored);
    Bytes trailing = testing_support::random_bytes(40, 1);
    stream.insert(stream.end(), trailing.begin(), trailing.end());
    Bytes out;
    auto r = decode_stream(stream, c.maxbits, c.block, &out);
    EXPECT_EQ(r.status, lzw::Status::damaged);
    EXPECT_EQ(std::string(out.begin(), out.end()), expected);
  }
  // Full dictionary, 12 bits: code 4096 cannot be written in 12 bits, but
  // the code being defined can no longer be used once nothing is defined.
  std::string expected;
  std::vector<int> v = full;
  v.push_back(4095);  // fine: the last entry
  Bytes stream = model::build_stream(v, 12, true, &expected);
  Bytes out;
  EXPECT_EQ(decode_stream(stream, 12, true, &out).status, lzw::Status::ok);
}

TEST(DamagedStreams, AWidthTheHeaderCheckRefusesIsNotDecoded) {
  // Codes of 17 bits would index past every table.
  Bytes stream = testing_support::random_bytes(5000, 3);
  for (int maxbits : {17, 31, -1}) {
    SCOPED_TRACE(maxbits);
    Bytes out;
    EXPECT_EQ(decode_stream(stream, maxbits, true, &out).status, lzw::Status::damaged);
    EXPECT_TRUE(out.empty());
  }
}

TEST(DamagedStreams, ReportWhereTheBadCodeBegins) {
  // Codes 'a' 'b' 'c' then 400: 9-bit codes, the fourth starts at bit 27.
  std::string ignored;
  Bytes stream = model::build_stream({'a', 'b', 'c', 400, 'd'}, 12, true, &ignored);
  Bytes out;
  auto r = decode_stream(stream, 12, true, &out);
  EXPECT_EQ(r.status, lzw::Status::damaged);
  EXPECT_EQ(r.damaged_at, 3u);
  EXPECT_EQ(out, to_bytes("abc"));
}

TEST(DamagedStreams, ArbitraryBytesStayInBounds) {
  // Whatever the bytes, decoding ends, and its output is bounded by what
  // the codes can expand to. The sanitizer build checks the memory accesses.
  for (std::uint32_t seed = 0; seed < 300; ++seed) {
    for (int maxbits : {9, 12, 16}) {
      Bytes stream = testing_support::random_bytes(2000 + seed * 7, seed);
      Bytes out;
      auto r = decode_stream(stream, maxbits, seed % 2 == 0, &out);
      EXPECT_LE(out.size(), stream.size() * 8 / 9 * 3841);
      EXPECT_EQ(r.bytes_out, out.size());
    }
  }
}

class FailingSink final : public lzw::Sink {
 public:
  bool write(const std::uint8_t*, std::size_t) override {
    ++calls;
    return false;
  }
  int calls = 0;
};

class FailingSource final : public lzw::Source {
 public:
  std::ptrdiff_t read(std::uint8_t* buf, std::size_t n) override {
    if (given) return -1;
    given = true;
    std::memset(buf, 'x', n < 1000 ? n : 1000);
    return n < 1000 ? static_cast<std::ptrdiff_t>(n) : 1000;
  }
  bool given = false;
};

// Counts the bytes it hands out.
class CountingSource final : public lzw::Source {
 public:
  explicit CountingSource(const Bytes& data) : src_(data) {}
  std::ptrdiff_t read(std::uint8_t* buf, std::size_t n) override {
    std::ptrdiff_t got = src_.read(buf, n);
    if (got > 0) given += static_cast<std::uint64_t>(got);
    return got;
  }
  std::uint64_t given = 0;

 private:
  lzw::MemorySource src_;
};

TEST(StreamErrors, WriteAndReadFailuresAreReported) {
  Bytes in = testing_support::random_bytes(400000, 41);
  {
    CountingSource src(in);
    FailingSink sink;
    auto r = lzw::compress(src, sink, 'P');
    EXPECT_EQ(r.status, lzw::Status::write_failed);
    EXPECT_EQ(sink.calls, 1);  // nothing more is written after a failure
    // The input read before the failure counts, the block in hand included.
    EXPECT_GT(src.given, 0u);
    EXPECT_EQ(r.bytes_in, src.given);
  }
  {
    Bytes file = compress_all(in, 'P');
    lzw::MemorySource src(file.data() + 4, file.size() - 4);
    FailingSink sink;
    lzw::Header h;
    EXPECT_EQ(lzw::decompress(src, sink, h, nullptr, 0).status, lzw::Status::write_failed);
    EXPECT_EQ(sink.calls, 1);
  }
  {
    FailingSource src;
    lzw::VectorSink sink;
    EXPECT_EQ(lzw::compress(src, sink, 'P').status, lzw::Status::read_failed);
  }
}

TEST(Restore, PendingBytesAreTheStartOfTheStream) {
  Bytes in = testing_support::picture_like(100, 80, 3, 51);
  Bytes file = compress_all(in);
  lzw::Header h;
  ASSERT_EQ(lzw::check_header(file.data(), 4, &h), lzw::HeaderCheck::ok);
  // The caller read four bytes: the header and the first byte of the stream.
  lzw::MemorySource src(file.data() + 4, file.size() - 4);
  lzw::VectorSink sink;
  auto r = lzw::decompress(src, sink, h, file.data() + 3, 1);
  EXPECT_EQ(r.status, lzw::Status::ok);
  EXPECT_TRUE(sink.data == in);
}

TEST(Restore, PendingBytesMayBeTheWholeStream) {
  // More than a read block of the stream handed over at once, none left in
  // the source.
  Bytes in = testing_support::random_bytes(600000, 52, 16);
  Bytes file = compress_all(in);
  ASSERT_GT(file.size(), 300000u);
  lzw::Header h;
  ASSERT_EQ(lzw::check_header(file.data(), file.size(), &h), lzw::HeaderCheck::ok);
  lzw::MemorySource empty(nullptr, 0);
  lzw::VectorSink sink;
  auto r = lzw::decompress(empty, sink, h, file.data() + 3, file.size() - 3);
  EXPECT_EQ(r.status, lzw::Status::ok);
  EXPECT_EQ(r.bytes_in, file.size() - 3);
  EXPECT_TRUE(sink.data == in);
}

}  // namespace
