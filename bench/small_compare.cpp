// Runs the fast codec and the codec for small memory over files, in memory:
// every file at every width, compressed by both (9 to 12 bits, where the
// small one writes) and restored by both (9 to 16 bits, the small one with
// the host's wide tables). Any difference in bytes or result is a line on
// standard error and exit status 1. Prints the speeds of both at 12 bits, in
// MB/s of uncompressed data (10^6 bytes).
// Usage: small_compare FILE...
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "codec/lzw.h"
#include "codec/memory_io.h"
#include "codec/small_lzw.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

bool read_file(const char* path, Bytes* out) {
  std::ifstream f(path, std::ios::binary);
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

struct Timed {
  double seconds = 0;
  double bytes = 0;
  void add(Clock::time_point t0, std::size_t n) {
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    bytes += static_cast<double>(n);
  }
  double mb_per_s() const { return seconds > 0 ? bytes / seconds / 1e6 : 0; }
};

struct Totals {
  Timed fast_c, small_c, fast_d, small_d;
  int checked = 0, differ = 0;
};

bool same(const lzw::DecompressResult& a, const lzw::DecompressResult& b) {
  return a.status == b.status && a.bytes_in == b.bytes_in && a.bytes_out == b.bytes_out &&
         a.damaged_at == b.damaged_at;
}

void compare_file(const char* path, const Bytes& in, lzw::SmallWideTables& wide, Totals* t) {
  for (int maxbits = lzw::kMinBits; maxbits <= lzw::kMaxBits; ++maxbits) {
    ++t->checked;
    const bool timed = maxbits == lzw::kDefaultBits;
    lzw::MemorySource fast_in(in);
    lzw::VectorSink fast_out;
    auto t0 = Clock::now();
    lzw::compress(fast_in, fast_out, 'P', maxbits);
    if (timed) t->fast_c.add(t0, in.size());
    const Bytes& z = fast_out.data;
    if (maxbits <= lzw::kSmallMaxBits) {
      lzw::MemorySource small_in(in);
      lzw::VectorSink small_out;
      t0 = Clock::now();
      lzw::CompressResult r = lzw::compress_small(small_in, small_out, 'P', maxbits);
      if (timed) t->small_c.add(t0, in.size());
      if (r.status != lzw::Status::ok || small_out.data != z) {
        ++t->differ;
        std::fprintf(stderr, "small_compare: %s: %d bits: compressed bytes differ\n", path,
                     maxbits);
      }
    }
    lzw::Header h;
    lzw::check_header(z.data(), z.size(), &h);
    lzw::MemorySource fast_z(z.data() + h.size, z.size() - h.size);
    lzw::VectorSink fast_back;
    t0 = Clock::now();
    lzw::DecompressResult fd = lzw::decompress(fast_z, fast_back, h, nullptr, 0);
    if (timed) t->fast_d.add(t0, in.size());
    lzw::MemorySource small_z(z.data() + h.size, z.size() - h.size);
    lzw::VectorSink small_back;
    t0 = Clock::now();
    lzw::DecompressResult sd = lzw::decompress_small(small_z, small_back, h, nullptr, 0, wide);
    if (timed) t->small_d.add(t0, in.size());
    if (!same(fd, sd) || sd.status != lzw::Status::ok || small_back.data != in ||
        fast_back.data != in) {
      ++t->differ;
      std::fprintf(stderr, "small_compare: %s: %d bits: restored bytes differ\n", path, maxbits);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: small_compare FILE...\n");
    return 2;
  }
  auto wide = std::make_unique<lzw::SmallWideTables>();
  Totals t;
  Bytes in;
  for (int i = 1; i < argc; ++i) {
    if (!read_file(argv[i], &in)) {
      std::fprintf(stderr, "small_compare: %s: cannot read\n", argv[i]);
      return 2;
    }
    compare_file(argv[i], in, *wide, &t);
  }
  std::printf("%d files, %.1f MB, %d file-widths checked: %s\n", argc - 1, t.fast_c.bytes / 1e6,
              t.checked, t.differ ? "DIFFERENCES" : "identical");
  std::printf("12 bits, in memory   compress MB/s   restore MB/s\n");
  std::printf("  fast codec         %13.1f   %12.1f\n", t.fast_c.mb_per_s(), t.fast_d.mb_per_s());
  std::printf("  small codec        %13.1f   %12.1f\n", t.small_c.mb_per_s(), t.small_d.mb_per_s());
  return t.differ ? 1 : 0;
}
