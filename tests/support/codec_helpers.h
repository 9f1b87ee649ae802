// Helpers for the codec tests and the tests of files: whole-buffer compress
// and restore, and inputs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bytes.h"
#include "codec/lzw.h"
#include "codec/memory_io.h"

namespace testing_support {

inline Bytes compress_all(const Bytes& in, std::uint8_t saved_char = 0,
                          std::size_t chunk = SIZE_MAX, int maxbits = lzw::kDefaultBits) {
  lzw::MemorySource src(in, chunk);
  lzw::VectorSink sink;
  lzw::CompressResult r = lzw::compress(src, sink, saved_char, maxbits);
  EXPECT_EQ(r.status, lzw::Status::ok);
  EXPECT_EQ(r.bytes_in, in.size());
  EXPECT_EQ(r.bytes_out, sink.data.size());
  return sink.data;
}

struct Restored {
  lzw::HeaderCheck header = lzw::HeaderCheck::ok;
  lzw::DecompressResult result;
  Bytes data;
};

// Restores a whole compressed file the way the restore direction does: the
// header's bytes first, then the code stream.
inline Restored restore_all(const Bytes& file, std::size_t chunk = SIZE_MAX) {
  Restored out;
  lzw::Header h;
  out.header = lzw::check_header(file.data(), file.size(), &h);
  if (out.header != lzw::HeaderCheck::ok) return out;
  lzw::MemorySource src(file.data() + h.size, file.size() - h.size, chunk);
  lzw::VectorSink sink;
  out.result = lzw::decompress(src, sink, h, nullptr, 0);
  out.data = std::move(sink.data);
  return out;
}

// The same for tests of files: a compressed file of `data`, and what a
// compressed file decodes to (nothing for a refused header or a damaged stream).
inline Bytes compress_bytes(const Bytes& data, char saved_char) {
  return compress_all(data, static_cast<std::uint8_t>(saved_char));
}
inline std::optional<Bytes> restore_bytes(const Bytes& file) {
  Restored r = restore_all(file);
  if (r.header != lzw::HeaderCheck::ok || r.result.status != lzw::Status::ok) return std::nullopt;
  return std::move(r.data);
}

// Decodes a bare code stream with the given header fields.
inline lzw::DecompressResult decode_stream(const Bytes& stream, int maxbits, bool block,
                                           Bytes* out) {
  lzw::Header h;
  h.maxbits = maxbits;
  h.block_compress = block;
  lzw::MemorySource src(stream);
  lzw::VectorSink sink;
  lzw::DecompressResult r = lzw::decompress(src, sink, h, nullptr, 0);
  *out = std::move(sink.data);
  return r;
}

inline Bytes random_bytes(std::size_t n, std::uint32_t seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  Bytes v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng() % static_cast<unsigned>(alphabet));
  return v;
}

// Smooth rows with a little noise, like a scanned or rendered picture.
inline Bytes picture_like(std::size_t width, std::size_t height, int channels, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes v;
  const auto n_channels = static_cast<std::size_t>(channels);
  v.reserve(width * height * n_channels);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x)
      for (std::size_t c = 0; c < n_channels; ++c) {
        int base = static_cast<int>((x * (c + 1) + y * 2) / 8 + c * 40);
        int noise = static_cast<int>(rng() % 5) - 2;
        v.push_back(static_cast<std::uint8_t>((base + (rng() % 16 == 0 ? noise : 0)) & 0xff));
      }
  return v;
}

// Inputs for the compressor tests, chosen for what they exercise; `run`
// bytes of one byte repeated go past the full dictionary.
struct Input {
  const char* what;
  Bytes data;
};

inline std::vector<Input> compressor_inputs(std::size_t run) {
  std::vector<Input> v;
  v.push_back({"zeros, 100 KB", Bytes(100000, 0)});
  v.push_back({"a byte repeated past the full dictionary", Bytes(run, 'x')});
  v.push_back({"text-like, small alphabet", random_bytes(300000, 1, 4)});
  v.push_back({"random, resets often", random_bytes(400000, 2)});
  v.push_back({"8-bit picture", picture_like(640, 480, 1, 3)});
  v.push_back({"24-bit picture", picture_like(512, 384, 3, 4)});
  Bytes mixed = random_bytes(60000, 5);
  Bytes tail(80000, 7);
  mixed.insert(mixed.end(), tail.begin(), tail.end());
  Bytes more = random_bytes(60000, 6, 16);
  mixed.insert(mixed.end(), more.begin(), more.end());
  v.push_back({"random, then a run, then a small alphabet", mixed});
  // Every width change and 3840 codes: just before the dictionary is full.
  v.push_back({"3840 codes of distinct pairs", random_bytes(7000, 7)});
  return v;
}

}  // namespace testing_support
