// Lines on the standard streams, with names shown by one rule.
#include "conversion/message.h"

#include <cstddef>
#include <utility>

#include "platform/process.h"

namespace conversion {

namespace {

// The length of the well-formed UTF-8 sequence that begins at s[i], or 0:
// no overlong form, no surrogate, nothing past U+10FFFF.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = at(i);
  std::size_t n = 0;
  // Only the second byte's range depends on the first: E0 9F BF would spell U+07FF, which fits in
  // two bytes, and ED A0 80 the surrogate U+D800.
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size test comes first, so a sequence cut off at the end of the string is refused before a
  // byte past it is read.
  if (i + n > s.size() || at(i + 1) < low || at(i + 1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  return n;
}

#if !WALLROT_DOS
// One pointer per thread, so it is read and set without a lock.
thread_local LineOrder* t_order = nullptr;
#endif

}  // namespace

#if !WALLROT_DOS
// The pointer is kept, not owned: reset it on the same thread before the order is destroyed.
void set_line_order(LineOrder* order) {
  t_order = order;
}
#endif

std::string shown(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x80) {
      out += c < 0x20 || c == 0x7F ? '?' : value[i];
      ++i;
      continue;
    }
    const std::size_t n = sequence_length(value, i);
    if (n == 0) {
      // Only one byte is consumed, so the scan resumes at the very next: 0x85 gives '?', 0xE9
      // passes.
      out += c <= 0x9F ? '?' : value[i];  // a lone byte
      ++i;
    } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(value[i + 1]) <= 0x9F) {
      out += '?';  // a C1 control
      i += 2;
    } else {
      out.append(value.substr(i, n));
      i += n;
    }
  }
  return out;
}

platform::Error write_message(Stream to, std::string_view form,
                              std::initializer_list<std::string_view> values) {
  std::string text;
  const std::string_view* next = values.begin();
  for (std::size_t at = 0;;) {
    const std::size_t hole = form.find("{}", at);
    // With no values left, a further "{}" is written as it stands; surplus values are ignored.
    if (hole == std::string_view::npos || next == values.end()) {
      text.append(form.substr(at));
      break;
    }
    // The search goes on in the form alone, so a "{}" inside a value is never filled.
    text.append(form.substr(at, hole - at)).append(shown(*next++));
    at = hole + 2;
  }
#if !WALLROT_DOS
  if (t_order) {
    t_order->take(to, std::move(text));
    return {};
  }
#endif
  return to == Stream::error ? platform::write_standard_error(text)
                             : platform::write_standard_output(text);
}

}  // namespace conversion
