// The codec for small memory gives what the fast codec gives: the same
// compressed bytes at every width it writes, and the same restore (bytes,
// status, damaged_at, bytes_in) of every stream, sound, damaged or cut.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "codec/small_decoder.h"
#include "support/codec_helpers.h"
#include "support/lzw_model.h"
#include "support/scratch.h"

namespace {

using testing_support::Bytes;
using testing_support::picture_like;
using testing_support::random_bytes;
using testing_support::to_bytes;

using testing_support::Input;

// The compressor tests' cases, and the pictures the other tests generate.
std::vector<Input> inputs() {
  std::vector<Input> v = testing_support::compressor_inputs(2'000'000);
  v.insert(v.begin(),
           {{"empty", {}}, {"one byte", to_bytes("A")}, {"ABABABA", to_bytes("ABABABA")}});
  // The key 0 at a probe's first slot, and ending a later probe, in a picture.
  Bytes trap = {0x10, 0x01, 0x00, 0x00, 0x05, 0x9c, 0x15, 0x9d, 0x00, 0x00, 0x00, 0x00, 0x00};
  Bytes trapped = picture_like(200, 100, 1, 11);
  trapped.insert(trapped.begin(), trap.begin(), trap.end());
  trapped.insert(trapped.end(), trap.begin(), trap.end());
  v.push_back({"the key 0 in a picture", trapped});
  v.push_back({"generated picture", testing_support::make_picture(7, 160, 120)});
  v.push_back({"generated picture, 1024x768", testing_support::make_picture(3)});
  return v;
}

lzw::CompressResult compress_with(bool small, const Bytes& in, Bytes* out, int maxbits,
                                  std::size_t chunk = SIZE_MAX, std::uint8_t saved = 'P') {
  lzw::MemorySource src(in, chunk);
  lzw::VectorSink sink;
  lzw::CompressResult r = small ? lzw::compress_small(src, sink, saved, maxbits)
                                : lzw::compress(src, sink, saved, maxbits);
  *out = std::move(sink.data);
  return r;
}

TEST(SmallCompressor, WritesTheFastCompressorsBytesAtEveryWidth) {
  for (const auto& in : inputs()) {
    SCOPED_TRACE(in.what);
    for (int maxbits = lzw::kMinBits; maxbits <= lzw::kSmallMaxBits; ++maxbits) {
      SCOPED_TRACE(maxbits);
      Bytes want, got;
      compress_with(false, in.data, &want, maxbits);
      lzw::CompressResult r = compress_with(true, in.data, &got, maxbits);
      EXPECT_EQ(r.status, lzw::Status::ok);
      EXPECT_EQ(r.bytes_in, in.data.size());
      EXPECT_EQ(r.bytes_out, got.size());
      ASSERT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want);
    }
  }
}

TEST(SmallCompressor, MatchesTheModelWhatEverTheReadsSizesAndSavedCharacter) {
  // Reads of every size cross the block in every place; over 8 MB the ratio
  // check takes its other branch.
  Bytes in = picture_like(300, 200, 3, 9);
  Bytes want = model::compress(in, 0, model::ZeroKey::exact, 11);
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{8191}, SIZE_MAX}) {
    SCOPED_TRACE(chunk);
    Bytes got;
    compress_with(true, in, &got, 11, chunk, 0);
    EXPECT_TRUE(got == want);
  }
  Bytes big = random_bytes(9'000'000, 12);
  Bytes got;
  compress_with(true, big, &got, 12);
  EXPECT_TRUE(got == model::compress(big, 'P'));
}

TEST(SmallCompressor, TakesWidthsBelowNineAsNineAndRefusesThoseAboveTwelve) {
  Bytes in = picture_like(100, 80, 1, 5), nine, eight, wide;
  compress_with(true, in, &nine, 9);
  compress_with(true, in, &eight, 1);
  EXPECT_EQ(eight, nine);
  for (int maxbits : {13, 16, 17}) {
    lzw::CompressResult r = compress_with(true, in, &wide, maxbits);
    EXPECT_EQ(r.status, lzw::Status::too_wide);
    EXPECT_EQ(r.bytes_in, 0u);
    EXPECT_TRUE(wide.empty());
  }
}

struct Restore {
  lzw::DecompressResult r;
  Bytes data;
};

std::unique_ptr<lzw::SmallWideTables> wide_tables() {
  return std::make_unique<lzw::SmallWideTables>();
}

Restore restore_with(bool small, const lzw::Header& h, const Bytes& stream,
                     std::size_t chunk = SIZE_MAX, std::size_t n_pending = 0) {
  static auto tables = wide_tables();
  n_pending = std::min(n_pending, stream.size());
  lzw::MemorySource src(stream.data() + n_pending, stream.size() - n_pending, chunk);
  lzw::VectorSink sink;
  Restore out;
  out.r = small ? lzw::decompress_small(src, sink, h, stream.data(), n_pending, *tables)
                : lzw::decompress(src, sink, h, stream.data(), n_pending);
  out.data = std::move(sink.data);
  return out;
}

// Both decoders over one stream: the same in every field.
void expect_same_restore(const lzw::Header& h, const Bytes& stream, std::size_t chunk = SIZE_MAX,
                         std::size_t n_pending = 0) {
  Restore fast = restore_with(false, h, stream, chunk, n_pending);
  Restore small = restore_with(true, h, stream, chunk, n_pending);
  EXPECT_EQ(small.r.status, fast.r.status);
  EXPECT_EQ(small.r.damaged_at, fast.r.damaged_at);
  EXPECT_EQ(small.r.bytes_in, fast.r.bytes_in);
  EXPECT_EQ(small.r.bytes_out, fast.r.bytes_out);
  ASSERT_EQ(small.data.size(), fast.data.size());
  EXPECT_TRUE(small.data == fast.data);
}

lzw::Header header_of(int maxbits, bool block = true) {
  lzw::Header h;
  h.maxbits = maxbits;
  h.block_compress = block;
  return h;
}

// The code stream of the fast compressor, without its header.
Bytes stream_of(const Bytes& in, int maxbits) {
  Bytes file;
  compress_with(false, in, &file, maxbits, SIZE_MAX, 0);
  return Bytes(file.begin() + 3, file.end());
}

TEST(SmallDecoder, RestoresWhatTheFastOneDoesAtEveryWidth) {
  std::vector<Input> cases;
  cases.push_back({"8-bit picture", picture_like(640, 480, 1, 23)});
  cases.push_back({"random with clear codes", random_bytes(300000, 21)});
  cases.push_back({"zeros past the full dictionary", Bytes(3'000'000, 0)});
  cases.push_back({"generated picture", testing_support::make_picture(5, 320, 240)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int maxbits = lzw::kMinBits; maxbits <= lzw::kMaxBits; ++maxbits) {
      SCOPED_TRACE(maxbits);
      Bytes stream = stream_of(c.data, maxbits);
      Restore small = restore_with(true, header_of(maxbits), stream);
      ASSERT_EQ(small.r.status, lzw::Status::ok);
      EXPECT_TRUE(small.data == c.data);
      expect_same_restore(header_of(maxbits), stream, 5, 3);
    }
  }
}

TEST(SmallDecoder, RestoresHandBuiltStreamsInModesNoCompressorWrites) {
  struct Built {
    const char* what;
    std::vector<int> codes;
    int maxbits;
    bool block;
  };
  // A run of one byte: each code after the first is the one being defined.
  auto growing = [](int count, int byte, int first_free, int maxbits) {
    std::vector<int> v = {byte};
    for (int k = 1; k < count; ++k) v.push_back(std::min(first_free + k - 1, (1 << maxbits) - 1));
    return v;
  };
  std::vector<Built> cases;
  for (int maxbits : {9, 10, 12, 13, 16}) {
    cases.push_back(
        {"non-block, full dictionary", growing(4000, 'b', 256, maxbits), maxbits, false});
    std::vector<int> v = growing(1500, 'c', 257, maxbits);
    for (int k = 0; k < 300; ++k) v.push_back(k % 256);
    v.push_back(256);
    for (int k = 0; k < 20; ++k) v.push_back(k);
    cases.push_back({"block, clear code", v, maxbits, true});
  }
  cases.push_back({"maxbits 8: no entries, 9-bit codes", {1, 2, 3, 255, 0, 7}, 8, true});
  cases.push_back({"clear code first", {256, 'q', 'r', 257}, 12, true});
  // Strings longer than the output block, written piece by piece: "y" and
  // more and more "z", each code the one before and a "z" (y, z, then 257,
  // z, 259, z, ...); the entry after each is "z" and its first byte, "zy",
  // which the last code writes.
  std::vector<int> long_strings = {'y', 'z'};
  int code = 257;
  for (; code < 257 + 2 * 8300; code += 2) {
    long_strings.push_back(code);
    long_strings.push_back('z');
  }
  long_strings.push_back(code - 1);
  cases.push_back({"strings longer than a block", long_strings, 16, true});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SCOPED_TRACE(c.maxbits);
    for (std::uint8_t filler : {std::uint8_t{0x00}, std::uint8_t{0xa5}}) {
      std::string expected;
      Bytes stream = model::build_stream(c.codes, c.maxbits, c.block, &expected, filler);
      Restore small = restore_with(true, header_of(c.maxbits, c.block), stream);
      ASSERT_EQ(small.r.status, lzw::Status::ok);
      EXPECT_TRUE(std::string(small.data.begin(), small.data.end()) == expected);
      expect_same_restore(header_of(c.maxbits, c.block), stream, 3);
    }
  }
}

TEST(SmallDecoder, StopsAtDamageAndCutsWhereTheFastOneDoes) {
  Bytes in = picture_like(160, 120, 3, 31);
  std::mt19937 rng(41);
  for (int maxbits = lzw::kMinBits; maxbits <= lzw::kMaxBits; ++maxbits) {
    SCOPED_TRACE(maxbits);
    const lzw::Header h = header_of(maxbits);
    Bytes stream = stream_of(in, maxbits);
    for (int k = 0; k < 40; ++k) {
      Bytes cut(stream.begin(),
                stream.begin() + static_cast<std::ptrdiff_t>(rng() % stream.size()));
      expect_same_restore(h, cut);
      Bytes bad = stream;
      bad[rng() % bad.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      expect_same_restore(h, bad, 4096);
    }
    // Codes no stream holds: past the next free one, or wider than the first.
    expect_same_restore(h, {0x41, 0xff, 0xff});
    expect_same_restore(h, {0x41, 0x04, 0x05});
    expect_same_restore(header_of(maxbits, false), {0x00, 0x03, 0xff});
  }
}

// A tables type that holds codes of up to 14 bits only.
struct FourteenBitTables : lzw::SmallWideTables {
  unsigned capacity() const { return 1u << 14; }
};

TEST(SmallDecoder, RefusesWidthsItHasNoTablesFor) {
  Bytes in = picture_like(100, 80, 1, 5);
  auto tables = std::make_unique<FourteenBitTables>();
  for (int maxbits : {13, 14, 15, 16}) {
    SCOPED_TRACE(maxbits);
    Bytes stream = stream_of(in, maxbits);
    lzw::MemorySource src(stream);
    lzw::VectorSink sink;
    lzw::DecompressResult r = lzw::decompress_small(src, sink, header_of(maxbits), nullptr, 0);
    EXPECT_EQ(r.status, lzw::Status::too_wide);
    EXPECT_EQ(r.bytes_in, 0u);
    EXPECT_TRUE(sink.data.empty());
    lzw::MemorySource again(stream);
    r = lzw::decompress_small(again, sink, header_of(maxbits), nullptr, 0, *tables);
    EXPECT_EQ(r.status, maxbits <= 14 ? lzw::Status::ok : lzw::Status::too_wide);
    EXPECT_EQ(sink.data.size(), maxbits <= 14 ? in.size() : 0u);
  }
  EXPECT_STREQ(lzw::status_text(lzw::Status::too_wide), "codes too wide for the memory at hand");
}

}  // namespace
