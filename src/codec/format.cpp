#include "codec/lzw.h"
namespace lzw {
const char* status_text(Status) { return ""; }
HeaderCheck check_header(const std::uint8_t*, std::size_t, Header*) { return HeaderCheck::ok; }
}  // namespace lzw
