// The decompressor restores every well-formed stream and stops at damage.
#include <gtest/gtest.h>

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
    for (std::uint8_t filler : {0x00, 0xff}) {
      std::string expected;
      Bytes stream = model::build_stream(c.codes, c.maxbits, c.block, &expected, filler);
      Bytes out;
      auto r = decode_stream(stream, c.maxbits, c.block, &out);
      ASSERT_EQ(r.status, lzw::Status::ok) << "damaged at " << r.damaged_at;
      EXPECT_EQ(std::string(out.begin(), out.end()), expected);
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
    Bytes part(file.begin(), file.begin() + cut);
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
    auto r = decode_stream(Bytes(stream.begin(), stream.begin() + c.bytes), 12, true, &out);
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
  std::size_t good_bytes;  // bytes decoded before it
};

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string expected;
    std::vector<int> good(c.codes.begin(), c.codes.end() - 1);
    model::build_stream(good, c.maxbits, c.block, &expected);
    ASSERT_EQ(expected.size(), c.good_bytes);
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
    for (int maxbits : {9, 12}) {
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

TEST(StreamErrors, WriteAndReadFailuresAreReported) {
  Bytes in = testing_support::random_bytes(400000, 41);
  {
    lzw::MemorySource src(in);
    FailingSink sink;
    EXPECT_EQ(lzw::compress(src, sink, 'P').status, lzw::Status::write_failed);
    EXPECT_EQ(sink.calls, 1);  // nothing more is written after a failure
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

}  // namespace
