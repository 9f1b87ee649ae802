// Sources and sinks over memory, for tests, benchmarks and fuzz targets.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/lzw.h"

namespace lzw {

// Reads a byte range; `chunk` limits each read, to exercise block boundaries.
class MemorySource final : public Source {
 public:
  MemorySource(const std::uint8_t* p, std::size_t n, std::size_t chunk = SIZE_MAX)
      : p_(p), n_(n), chunk_(chunk) {}
  explicit MemorySource(const std::vector<std::uint8_t>& v, std::size_t chunk = SIZE_MAX)
      : MemorySource(v.data(), v.size(), chunk) {}
  std::ptrdiff_t read(std::uint8_t* buf, std::size_t n) override {
    std::size_t k = std::min({n, n_ - pos_, chunk_});
    if (k) std::memcpy(buf, p_ + pos_, k);
    pos_ += k;
    return static_cast<std::ptrdiff_t>(k);
  }

 private:
  const std::uint8_t* p_;
  std::size_t n_, chunk_, pos_ = 0;
};

// Appends to a vector; fails once `limit` bytes would be exceeded.
class VectorSink final : public Sink {
 public:
  explicit VectorSink(std::size_t limit = SIZE_MAX) : limit_(limit) {}
  bool write(const std::uint8_t* buf, std::size_t n) override {
    if (n > limit_ - data.size()) return false;
    data.insert(data.end(), buf, buf + n);
    return true;
  }
  std::vector<std::uint8_t> data;

 private:
  std::size_t limit_;
};

}  // namespace lzw
