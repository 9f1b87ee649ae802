// The header's acceptance test.
#include <gtest/gtest.h>

#include "codec/lzw.h"

namespace {

using lzw::HeaderCheck;

// One row of the table: the bytes given to check_header, and the result and header fields expected
// back.
struct HeaderCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  HeaderCheck want;
  // The low five bits of the third byte: 0x8c gives 12 and 0xff gives 31, which is expected in the
  // header even when the width is refused.
  int maxbits;
  bool block;
  // Set by bit 0x20 of the third byte, as block is by 0x80: 0xac is 0x80 + 0x20 + 12.
  bool saved;
  std::uint8_t saved_char;
  // Header length, 4 with the saved character flag and 3 without. It follows the flag, not the
  // input, so the row that ends after three bytes still wants 4.
  std::size_t size;
};

TEST(HeaderAcceptance, TableOfHeaders) {
  const HeaderCase cases[] = {
      {"empty file", {}, HeaderCheck::not_compressed, 0, false, false, 0, 0},
      {"one byte", {0x1f}, HeaderCheck::not_compressed, 0, false, false, 0, 0},
      {"signature only", {0x1f, 0x9d}, HeaderCheck::not_compressed, 0, false, false, 0, 0},
      {"wrong first byte", {0x1e, 0x9d, 0x8c}, HeaderCheck::not_compressed, 0, false, false, 0, 0},
      {"wrong second byte", {0x1f, 0x8b, 0x08}, HeaderCheck::not_compressed, 0, false, false, 0, 0},
      {"ours without saved char", {0x1f, 0x9d, 0x8c}, HeaderCheck::ok, 12, true, false, 0, 3},
      {"ours with saved char", {0x1f, 0x9d, 0xac, 'P'}, HeaderCheck::ok, 12, true, true, 'P', 4},
      {"bit 0x40 ignored", {0x1f, 0x9d, 0xcc}, HeaderCheck::ok, 12, true, false, 0, 3},
      {"bit 0x40 with saved char",
       {0x1f, 0x9d, 0xec, 'P'},
       HeaderCheck::ok,
       12,
       true,
       true,
       'P',
       4},
      {"maxbits 13", {0x1f, 0x9d, 0x8d}, HeaderCheck::ok, 13, true, false, 0, 3},
      {"maxbits 16", {0x1f, 0x9d, 0xb0, 'P'}, HeaderCheck::ok, 16, true, true, 'P', 4},
      {"maxbits 17", {0x1f, 0x9d, 0x91}, HeaderCheck::maxbits_too_big, 17, true, false, 0, 3},
      {"maxbits 31", {0x1f, 0x9d, 0xff, 0x00}, HeaderCheck::maxbits_too_big, 31, true, true, 0, 4},
      {"maxbits 9", {0x1f, 0x9d, 0x89}, HeaderCheck::ok, 9, true, false, 0, 3},
      {"maxbits 0, no block mode", {0x1f, 0x9d, 0x00}, HeaderCheck::ok, 0, false, false, 0, 3},
      {"saved char flag, file ends",
       {0x1f, 0x9d, 0xac},
       HeaderCheck::no_saved_char,
       12,
       true,
       true,
       0,
       4},
      {"saved char 0", {0x1f, 0x9d, 0xac, 0x00}, HeaderCheck::ok, 12, true, true, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lzw::Header h;
    // For the empty row data() may be null, with a size of 0.
    EXPECT_EQ(lzw::check_header(c.bytes.data(), c.bytes.size(), &h), c.want);
    // Without a signature and a third byte there are no fields to compare, so the zeros in those
    // rows are never checked.
    if (c.want == HeaderCheck::not_compressed) continue;
    EXPECT_EQ(h.maxbits, c.maxbits);
    EXPECT_EQ(h.block_compress, c.block);
    EXPECT_EQ(h.has_saved_char, c.saved);
    EXPECT_EQ(h.size, c.size);
    // With no_saved_char there is no character to compare.
    if (c.want == HeaderCheck::ok) {
      EXPECT_EQ(h.saved_char, c.saved_char);
    }
  }
}

TEST(HeaderAcceptance, ExtraBytesAfterTheHeaderAreNotLookedAt) {
  // 0x8c has bit 0x20 clear, so the 0xff after it must not be taken as a saved character.
  const std::uint8_t three[] = {0x1f, 0x9d, 0x8c, 0xff, 0xff};
  lzw::Header h;
  ASSERT_EQ(lzw::check_header(three, sizeof three, &h), HeaderCheck::ok);
  EXPECT_EQ(h.size, 3u);
  EXPECT_FALSE(h.has_saved_char);
}

}  // namespace
