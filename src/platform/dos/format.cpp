// snprintf for the programs' few formats: d i u x X c s and %%, with the
// flags '-' and '0', a width, and the length modifiers h, l and ll. The
// clock of steady_clock from the BIOS timer (18.2 ticks a second).
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "dos/dos.h"

// Formats text into a buffer of fixed size and, apart from that, turns the BIOS tick count into
// nanoseconds. Each conversion leaves its characters in digits or points text at the caller's
// string, and one shared tail pads them and passes them to put. put counts every character but
// stores only those that fit, so a result of size or more tells the caller that the text was cut.
// steady_clock::now keeps its day count in statics between calls.
extern "C" int vsnprintf(char* out, std::size_t size, const char* fmt, va_list ap) {
  std::size_t n = 0;
  const auto put = [&](char c) {
    // Keeps the last byte for the terminating zero; with size 0 nothing is stored and out may be
    // null.
    if (n + 1 < size) out[n] = c;
    ++n;
  };
  for (const char* p = fmt; *p != 0; ++p) {
    if (*p != '%') {
      put(*p);
      continue;
    }
    ++p;
    bool left = false, zero = false;
    for (;; ++p) {
      if (*p == '-')
        left = true;
      else if (*p == '0')
        zero = true;
      else
        break;
    }
    unsigned width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + static_cast<unsigned>(*p++ - '0');
    int longs = 0;
    while (*p == 'l' || *p == 'h') {
      if (*p == 'l') ++longs;
      ++p;
    }
    char digits[24];
    unsigned len = 0;
    const char* text = digits;
    bool negative = false;
    switch (*p) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        std::uint64_t v;
        if (*p == 'd' || *p == 'i') {
          const std::int64_t s = longs >= 2 ? va_arg(ap, long long)
                                 : longs    ? va_arg(ap, long)
                                            : va_arg(ap, int);
          negative = s < 0;
          // Negated as unsigned, since the most negative value has no positive counterpart in the
          // signed type.
          v = negative ? 0 - static_cast<std::uint64_t>(s) : static_cast<std::uint64_t>(s);
        } else {
          v = longs >= 2 ? va_arg(ap, unsigned long long)
              : longs    ? va_arg(ap, unsigned long)
                         : va_arg(ap, unsigned);
        }
        const unsigned base = (*p == 'x' || *p == 'X') ? 16 : 10;
        const char* set = *p == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
        char rev[24];
        unsigned k = 0;
        // Runs at least once, so that zero gives "0".
        do {
          rev[k++] = set[v % base];
          v /= base;
        } while (v != 0);
        if (negative) digits[len++] = '-';
        while (k > 0) digits[len++] = rev[--k];
        break;
      }
      case 'c':
        digits[len++] = static_cast<char>(va_arg(ap, int));
        break;
      case 's':
        text = va_arg(ap, const char*);
        if (text == nullptr) text = "(null)";
        while (text[len] != 0) ++len;
        break;
      case '%':
        digits[len++] = '%';
        break;
      default:
        // A lone % at the end of the format comes here too, with *p at the zero.
        return -1;
    }
    unsigned pad = width > len ? width - len : 0;
    if (!left && zero && text == digits) {
      unsigned i = 0;
      // The sign goes before the zeros: -42 with %05d has len 3 and pad 2, and gives -0042.
      if (negative) put(text[i++]);
      while (pad-- > 0) put('0');
      for (; i < len; ++i) put(text[i]);
      continue;
    }
    if (!left)
      while (pad-- > 0) put(' ');
    for (unsigned i = 0; i < len; ++i) put(text[i]);
    if (left)
      while (pad-- > 0) put(' ');
  }
  if (size > 0) out[n < size ? n : size - 1] = 0;
  return static_cast<int>(n);
}

extern "C" int snprintf(char* out, std::size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(out, size, fmt, ap);
  va_end(ap);
  return n;
}

namespace std::chrono {
inline namespace _V2 {
// The BIOS's count of timer ticks since midnight, at 0040:006C.
steady_clock::time_point steady_clock::now() noexcept {
  static std::uint32_t last = 0, days = 0;
  const std::uint32_t ticks = static_cast<std::uint32_t>(dos::peek16(0x40, 0x6C)) |
                              (static_cast<std::uint32_t>(dos::peek16(0x40, 0x6E)) << 16);
  // A count below the last one means that midnight has passed; one call adds one day at most.
  if (ticks < last) ++days;
  last = ticks;
  const std::int64_t total = static_cast<std::int64_t>(days) * 1573040 + ticks;
  // 1,573,040 ticks a day: 54,925,400 ns each.
  return time_point(duration(total * 54925400));
}
}  // namespace _V2
}  // namespace std::chrono
