// Speed of the codec in memory, in MB/s of uncompressed data, on generated
// data of the kinds a picture folder holds, and on the two extremes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "codec/lzw.h"
#include "codec/memory_io.h"
#include "codec/small_lzw.h"
#include "picture_data.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies into a buffer allocated once, so that the timing holds the output's
// store but no allocation.
class BufferSink final : public lzw::Sink {
 public:
  explicit BufferSink(std::size_t capacity) : buf_(capacity) {}
  bool write(const std::uint8_t* p, std::size_t n) override {
    // The room left is computed by subtraction because n_ never exceeds buf_.size(), so it cannot
    // wrap, while n_ + n could. A piece that does not fit is refused whole and leaves the sink as
    // it was.
    if (n > buf_.size() - n_) return false;
    std::memcpy(buf_.data() + n_, p, n);
    n_ += n;
    return true;
  }
  // Only the count is reset: the memory stays allocated for the next pass.
  void clear() { n_ = 0; }
  // Allocates and copies the filled part, so it is called only outside the timed loops.
  Bytes bytes() const {
    return Bytes(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n_));
  }

 private:
  // Sized in full by the constructor: size() is the capacity and n_ the fill.
  Bytes buf_;
  std::size_t n_ = 0;
};

// Worst case of 12-bit codes for every byte, plus the header and a margin.
std::size_t compressed_bound(std::size_t n) {
  // 12 bits are 3/2 of a byte: 4 MiB of input gives 6291456 + 4096 = 6295552 bytes.
  return n * 3 / 2 + 4096;
}

enum Kind { kPalette8, kPhoto24, kRandom, kZeros };

// Generates each kind on first use and keeps it for the whole run. Callers may hold the reference,
// since later insertions into a std::map do not move its elements.
const Bytes& input(Kind kind) {
  static std::map<Kind, Bytes> cache;
  auto it = cache.find(kind);
  if (it != cache.end()) return it->second;
  Bytes data;
  switch (kind) {
    case kPalette8:
      data = bench::palette_picture(2048, 1536);
      break;  // 3 MiB
    case kPhoto24:
      data = bench::photo_picture(1024, 768);
      break;  // 2.25 MiB
    case kRandom:
      data = bench::random_bytes(4 << 20);
      break;
    case kZeros:
      data = bench::zeros(4 << 20);
      break;
  }
  return cache.emplace(kind, std::move(data)).first->second;
}

// Both decoders are timed on this stream from the fast compressor, so their speeds compare
// directly. The result is not looked at here: decompress_benchmark checks the header and the
// restored bytes.
Bytes compressed(const Bytes& in, int maxbits) {
  BufferSink sink(compressed_bound(in.size()));
  lzw::MemorySource src(in);
  lzw::compress(src, sink, 'P', maxbits);
  return sink.bytes();
}

// Either codec's compressor over the same data.
template <lzw::CompressResult (*Compress)(lzw::Source&, lzw::Sink&, lzw::char_type, int)>
void compress_benchmark(benchmark::State& state, Kind kind, int maxbits) {
  // Fetched before the loop, so that generating the data is not timed.
  const Bytes& in = input(kind);
  BufferSink sink(compressed_bound(in.size()));
  lzw::CompressResult r;
  for (auto _ : state) {
    // Without this, each pass would append to the last one until write() refused for lack of room.
    sink.clear();
    // Reading uses a source up, so every pass needs a new one.
    lzw::MemorySource src(in);
    r = Compress(src, sink, 'P', maxbits);
    benchmark::DoNotOptimize(r);
  }
  // r holds the last pass only, which stands for the others because each pass gets the same input.
  if (r.status != lzw::Status::ok) state.SkipWithError(lzw::status_text(r.status));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
  // Compressed size over original size: 0.25 means a quarter of the input, and above 1 means it
  // grew.
  state.counters["ratio"] = static_cast<double>(r.bytes_out) / static_cast<double>(in.size());
}

void BM_Compress(benchmark::State& state, Kind kind, int maxbits) {
  compress_benchmark<lzw::compress>(state, kind, maxbits);
}

// Either codec's decoder over the same stream, checked against the input.
template <typename Decompress>
void decompress_benchmark(benchmark::State& state, Kind kind, int maxbits, Decompress decompress) {
  const Bytes& in = input(kind);
  const Bytes packed = compressed(in, maxbits);
  lzw::Header h;
  if (lzw::check_header(packed.data(), packed.size(), &h) != lzw::HeaderCheck::ok) {
    state.SkipWithError("compress wrote no valid header");
    return;
  }
  // Exactly the original size: a decoder that puts out even one byte more has its write refused.
  BufferSink sink(in.size());
  lzw::DecompressResult r;
  for (auto _ : state) {
    sink.clear();
    // The header was parsed once above, so the timed source starts at the first code.
    lzw::MemorySource src(packed.data() + h.size, packed.size() - h.size);
    r = decompress(src, sink, h);
    benchmark::DoNotOptimize(r);
  }
  if (r.status != lzw::Status::ok) {
    state.SkipWithError(lzw::status_text(r.status));
  } else if (sink.bytes() != in) {
    state.SkipWithError("restored bytes differ from the original");
  }
  // Counts restored bytes, not packed ones, so the figure compares with the compressors'.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

void BM_Decompress(benchmark::State& state, Kind kind, int maxbits) {
  decompress_benchmark(state, kind, maxbits,
                       [](lzw::Source& src, lzw::Sink& sink, const lzw::Header& h) {
                         // No pending bytes: the whole code stream comes from the source.
                         return lzw::decompress(src, sink, h, nullptr, 0);
                       });
}

// The codec for small memory, on the same data.
void BM_CompressSmall(benchmark::State& state, Kind kind, int maxbits) {
  compress_benchmark<lzw::compress_small>(state, kind, maxbits);
}

void BM_DecompressSmall(benchmark::State& state, Kind kind, int maxbits) {
  // Built on the first call, before any timing, and shared by later runs. Being static, it is
  // usable in the lambda without a capture.
  static auto wide = std::make_unique<lzw::SmallWideTables>();
  decompress_benchmark(state, kind, maxbits,
                       [](lzw::Source& src, lzw::Sink& sink, const lzw::Header& h) {
                         return lzw::decompress_small(src, sink, h, nullptr, 0, *wide);
                       });
}

// The default 12-bit codes on every kind, and the widest on the pictures.
BENCHMARK_CAPTURE(BM_Compress, palette8, kPalette8, 12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compress, photo24, kPhoto24, 12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compress, random, kRandom, 12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compress, zeros, kZeros, 12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compress, palette8_16bit, kPalette8, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compress, photo24_16bit, kPhoto24, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decompress, palette8, kPalette8, 12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decompress, photo24, kPhoto24, 12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decompress, random, kRandom, 12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decompress, zeros, kZeros, 12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decompress, palette8_16bit, kPalette8, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decompress, photo24_16bit, kPhoto24, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompressSmall, palette8, kPalette8, 12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompressSmall, photo24, kPhoto24, 12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompressSmall, random, kRandom, 12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecompressSmall, palette8, kPalette8, 12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecompressSmall, photo24, kPhoto24, 12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecompressSmall, random, kRandom, 12)->Unit(benchmark::kMillisecond);
// Codes wider than 12 bits are timed for the small codec in this direction only, on a stream the
// fast compressor wrote.
BENCHMARK_CAPTURE(BM_DecompressSmall, photo24_16bit, kPhoto24, 16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
