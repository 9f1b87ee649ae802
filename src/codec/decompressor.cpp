#include "codec/lzw.h"
namespace lzw {
DecompressResult decompress(Source&, Sink&, const Header&, const std::uint8_t*, std::size_t) { return {}; }
}  // namespace lzw
