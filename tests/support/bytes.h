// The tests' one byte type and the helpers every kind of test needs. Header
// only, so that the codec's tests need no other support code.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

inline Bytes to_bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

inline std::string text_of(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// The two joined, as a header and the code stream after it.
inline Bytes concat(const Bytes& head, const Bytes& tail) {
  Bytes out;
  out.reserve(head.size() + tail.size());
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

}  // namespace testing_support
