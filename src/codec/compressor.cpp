#include "codec/lzw.h"
namespace lzw {
CompressResult compress(Source&, Sink&, char_type) { return {}; }
}  // namespace lzw
