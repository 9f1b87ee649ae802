// The compressor writes exactly the bytes the format defines.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/codec_helpers.h"
#include "support/lzw_model.h"

namespace {

using testing_support::Bytes;
using testing_support::compress_all;
using testing_support::Input;
using testing_support::restore_all;
using testing_support::to_bytes;

TEST(CompressedBytes, GoldenVectors) {
  struct {
    const char* what;
    Bytes in;
    std::uint8_t saved_char;
    Bytes want;
  } cases[] = {
      {"empty, saved 'P'", {}, 'P', {0x1f, 0x9d, 0xac, 0x50}},
      {"empty, no saved char", {}, 0, {0x1f, 0x9d, 0x8c}},
      {"one byte", to_bytes("A"), 'P', {0x1f, 0x9d, 0xac, 0x50, 0x41, 0x00}},
      // 0x41, 0x42, 257 and 259: the last code is the entry its own
      // definition completes.
      {"ABABABA", to_bytes("ABABABA"), 'P', {0x1f, 0x9d, 0xac, 0x50, 0x41, 0x84, 0x04, 0x1c, 0x08}},
      {"ABABABA, no saved char",
       to_bytes("ABABABA"),
       0,
       {0x1f, 0x9d, 0x8c, 0x41, 0x84, 0x04, 0x1c, 0x08}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(compress_all(c.in, c.saved_char), c.want);
  }
}

// Each input is compared with the literal model, byte for byte.
std::vector<Input> model_inputs() {
  std::vector<Input> v = testing_support::compressor_inputs(5'000'000);
  v.insert(v.begin(), {"two bytes", to_bytes("AB")});
  return v;
}

TEST(CompressedBytes, MatchTheLiteralModel) {
  for (const auto& in : model_inputs()) {
    SCOPED_TRACE(in.what);
    Bytes ours = compress_all(in.data, 'P');
    Bytes want = model::compress(in.data, 'P');
    ASSERT_EQ(ours.size(), want.size());
    EXPECT_TRUE(ours == want);
  }
}

TEST(CompressedBytes, ReadSizeDoesNotChangeTheOutput) {
  Bytes in = testing_support::picture_like(300, 200, 3, 9);
  Bytes whole = compress_all(in, 'P');
  for (std::size_t chunk : {1u, 7u, 4096u}) {
    SCOPED_TRACE(chunk);
    EXPECT_TRUE(compress_all(in, 'P', chunk) == whole);
  }
}

// The pair (code 0, byte 0) has the key 0. At a probe's first slot a key of 0
// counts as occupied; at a later slot it ends the probe like an empty one.
// Each input below makes one of the two rules change the output, so a
// compressor that treats 0 like any other key fails here.
TEST(HashProbe, KeyZeroAtTheFirstSlotCountsAsOccupied) {
  // 00 00 puts key 0 at slot 0; 10 01 (code 16, byte 1) also starts at
  // slot 0 and must probe on instead of taking it; 00 00 again must be found.
  Bytes in = {0x00, 0x00, 0x10, 0x01, 0x00, 0x00, 0x00, 0x10, 0x01, 0x10, 0x01};
  Bytes exact = model::compress(in, 0);
  ASSERT_NE(exact, model::compress(in, 0, model::ZeroKey::empty_at_first_slot));
  EXPECT_EQ(compress_all(in), exact);
}

TEST(HashProbe, KeyZeroAtALaterSlotEndsTheProbe) {
  // 10 01 takes slot 0, so key 0 goes to slot 5002. 05 9C takes slot 2501;
  // 15 9D starts there too and its second slot is 5002, where key 0 stops
  // it: it replaces that entry, and the next 00 00 is no longer found.
  Bytes in = {0x10, 0x01, 0x00, 0x00, 0x05, 0x9c, 0x15, 0x9d, 0x00, 0x00, 0x00, 0x00, 0x00};
  Bytes exact = model::compress(in, 0);
  ASSERT_NE(exact, model::compress(in, 0, model::ZeroKey::occupied_at_later_slots));
  EXPECT_EQ(compress_all(in), exact);
}

TEST(HashProbe, KeyZeroQuirkInsideAPicture) {
  // The same pattern buried in picture data, after the table has filled.
  Bytes in = testing_support::picture_like(200, 100, 1, 11);
  Bytes trap = {0x10, 0x01, 0x00, 0x00, 0x05, 0x9c, 0x15, 0x9d, 0x00, 0x00, 0x00, 0x00};
  in.insert(in.begin(), trap.begin(), trap.end());
  in.insert(in.end(), trap.begin(), trap.end());
  EXPECT_TRUE(compress_all(in, 'P') == model::compress(in, 'P'));
}

TEST(RatioCheck, InputsOverEightMegabytesTakeTheOtherBranch) {
  // Random bytes keep resetting the dictionary, so ratio checks fall on both
  // sides of 8,388,607 input bytes.
  Bytes in = testing_support::random_bytes(9'000'000, 12);
  Bytes ours = compress_all(in);
  Bytes want = model::compress(in, 0);
  ASSERT_EQ(ours.size(), want.size());
  EXPECT_TRUE(ours == want);
}

TEST(ClearCodes, FillerRepeatsTheGroupBefore) {
  Bytes in = testing_support::random_bytes(300000, 13);
  Bytes file = compress_all(in);
  Bytes stream(file.begin() + 3, file.end());
  int clears = 0, with_filler = 0;
  for (const auto& c : model::walk(stream)) {
    if (c.code != 256) continue;
    ++clears;
    EXPECT_EQ(c.width, 12);
    int used = (c.index + 1) * 12;
    auto used_bytes = static_cast<std::size_t>(used + 7) / 8;
    if (c.index == 7) continue;  // a full group: no filler
    ++with_filler;
    // The bits above the clear code in its last byte are 0.
    if (used % 8) {
      EXPECT_EQ(stream[c.group + used_bytes - 1] >> (used % 8), 0);
    }
    for (std::size_t k = used_bytes; k < 12; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(stream[c.group + k], stream[c.group - 12 + k]);
    }
  }
  EXPECT_GT(clears, 5);
  EXPECT_GT(with_filler, 3);
}

TEST(ClearCodes, CodeAfterAClearIsNineBitsInANewGroup) {
  Bytes in = testing_support::random_bytes(200000, 14);
  Bytes file = compress_all(in);
  Bytes stream(file.begin() + 3, file.end());
  auto codes = model::walk(stream);
  bool seen = false;
  for (std::size_t k = 0; k + 1 < codes.size(); ++k) {
    if (codes[k].code != 256) continue;
    seen = true;
    EXPECT_EQ(codes[k + 1].width, 9);
    EXPECT_EQ(codes[k + 1].index, 0);
    EXPECT_EQ(codes[k + 1].group, codes[k].group + 12);
    EXPECT_LT(codes[k + 1].code, 256);
  }
  EXPECT_TRUE(seen);
}

TEST(CodeWidths, FirstTenBitCodeStartsAtOffset292) {
  // 300 distinct pairs need more than 256 codes; with a four-byte header the
  // 257th code, the first of 10 bits, begins at file offset 4 + 288.
  Bytes in = testing_support::random_bytes(2000, 15);
  Bytes file = compress_all(in, 'P');
  Bytes stream(file.begin() + 4, file.end());
  auto codes = model::walk(stream);
  ASSERT_GT(codes.size(), 257u);
  EXPECT_EQ(codes[255].width, 9);
  EXPECT_EQ(codes[256].width, 10);
  EXPECT_EQ(codes[256].group + 4, 292u);
  EXPECT_EQ(codes[768].width, 11);
  EXPECT_EQ(codes[768].group, 928u);
}

// At every width: the same bytes as the model (the format's own procedure
// up to 12 bits, greedy LZW above), restored by our decoder.
TEST(CodeWidths, EveryWidthMatchesTheModelAndRestores) {
  using namespace testing_support;
  Bytes mixed = random_bytes(50000, 61);
  Bytes run(200000, 'r');
  mixed.insert(mixed.end(), run.begin(), run.end());
  Bytes small = random_bytes(100000, 62, 6);
  mixed.insert(mixed.end(), small.begin(), small.end());
  const std::vector<Input> inputs = {
      {"random, resets often", random_bytes(300000, 63)},
      {"24-bit picture", picture_like(400, 300, 3, 64)},
      {"a long run of one byte", Bytes(1'000'000, 0)},
      {"random, then a run, then a small alphabet", mixed},
      {"the key-zero traps",
       {0x10, 0x01, 0x00, 0x00, 0x05, 0x9c, 0x15, 0x9d, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (int maxbits = lzw::kMinBits; maxbits <= lzw::kMaxBits; ++maxbits) {
    SCOPED_TRACE(maxbits);
    for (const auto& in : inputs) {
      SCOPED_TRACE(in.what);
      Bytes ours = compress_all(in.data, 'P', SIZE_MAX, maxbits);
      Bytes want = model::compress(in.data, 'P', model::ZeroKey::exact, maxbits);
      ASSERT_EQ(ours.size(), want.size());
      ASSERT_TRUE(ours == want);
      // Read a byte at a time, the input ends wherever a code can.
      EXPECT_TRUE(compress_all(in.data, 'P', 1, maxbits) == ours);
      auto r = restore_all(ours, 1000);
      ASSERT_EQ(r.result.status, lzw::Status::ok);
      EXPECT_TRUE(r.data == in.data);
    }
  }
}

TEST(CodeWidths, SixteenBitsFillTheDictionaryAndClearIt) {
  // Random bytes fill all 65536 codes in about 70 KB, and the ratio check
  // then resets the dictionary again and again.
  Bytes in = testing_support::random_bytes(1'500'000, 65);
  Bytes file = compress_all(in, 0, SIZE_MAX, 16);
  ASSERT_EQ(file[2], 0x90);
  Bytes stream(file.begin() + 3, file.end());
  int clears = 0, widest = 0;
  for (const auto& c : model::walk(stream, 16)) {
    widest += c.width == 16;
    if (c.code != 256 || c.width != 16) continue;
    ++clears;
    if (c.index == 7) continue;
    // A clear code ends its group: the rest repeats the group before.
    auto used_bytes = static_cast<std::size_t>((c.index + 1) * 16 + 7) / 8;
    for (std::size_t k = used_bytes; k < 16; ++k)
      EXPECT_EQ(stream[c.group + k], stream[c.group - 16 + k]);
  }
  EXPECT_GT(clears, 3);
  EXPECT_GT(widest, 100000);
  EXPECT_TRUE(file == model::compress(in, 0, model::ZeroKey::exact, 16));
  EXPECT_TRUE(testing_support::restore_all(file).data == in);
}

// Words of made-up syllables, punctuation, line ends and numbers: text that
// fills a wide dictionary with long strings and keeps finding them.
Bytes varied_text(std::size_t n, std::uint32_t seed) {
  static const char* const syllables[] = {"ka",  "lo",  "mi",  "ne",  "tu",  "ra",
                                          "shi", "po",  "ve",  "dan", "qui", "x",
                                          "or",  "ell", "ing", "th",  "str", "ough"};
  constexpr unsigned kSyllables = sizeof syllables / sizeof syllables[0];
  std::mt19937 rng(seed);
  Bytes v;
  auto put = [&v](const char* p) {
    while (*p) v.push_back(static_cast<std::uint8_t>(*p++));
  };
  while (v.size() < n) {
    for (unsigned i = 0, w = 1 + rng() % 4; i < w; ++i) put(syllables[rng() % kSyllables]);
    const auto r = static_cast<unsigned>(rng() % 20);
    v.push_back(r == 0 ? '.' : r == 1 ? ',' : r == 2 ? '\n' : ' ');
    if (rng() % 50 == 0) put((std::to_string(rng() % 100000) + " ").c_str());
  }
  v.resize(n);
  return v;
}

// From 13 bits on, a pair's key holds a prefix of up to 16 bits beside its
// byte: two pairs taken for one would restore as another string. Random
// bytes keep clearing the dictionary; text keeps it full and looks up
// every byte. Both, 300 KB each, at each wide width: the model's bytes,
// restored whole.
TEST(CodeWidths, RandomBytesAndTextRoundTripAtEachWideWidth) {
  const std::vector<Input> inputs = {
      {"random bytes", testing_support::random_bytes(300000, 4)},
      {"varied text", varied_text(300000, 67)},
  };
  for (int maxbits = 13; maxbits <= lzw::kMaxBits; ++maxbits) {
    SCOPED_TRACE(maxbits);
    for (const auto& in : inputs) {
      SCOPED_TRACE(in.what);
      Bytes ours = compress_all(in.data, 0, SIZE_MAX, maxbits);
      auto r = restore_all(ours);
      ASSERT_EQ(r.result.status, lzw::Status::ok);
      EXPECT_TRUE(r.data == in.data);
      EXPECT_TRUE(ours == model::compress(in.data, 0, model::ZeroKey::exact, maxbits));
    }
  }
}

TEST(CodeWidths, AWidthOutsideTheRangeIsTheNearestOne) {
  Bytes in = testing_support::random_bytes(30000, 66);
  EXPECT_TRUE(compress_all(in, 0, SIZE_MAX, 3) == compress_all(in, 0, SIZE_MAX, 9));
  EXPECT_TRUE(compress_all(in, 0, SIZE_MAX, 40) == compress_all(in, 0, SIZE_MAX, 16));
}

}  // namespace
