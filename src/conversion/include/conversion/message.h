// The one way both programs write their lines: the program's own words, with
// every name and value in them shown by one rule, so that no name, argument
// or variable can write a line, or move the cursor, of its own.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace conversion {

// A name or value as a line shows it: byte for byte, except that each
// control character becomes one '?': a byte below 0x20, DEL (0x7F), the
// UTF-8 form of a C1 control (U+0080 to U+009F, which terminals obey too),
// and a byte 0x80 to 0x9F that is no part of a valid UTF-8 sequence, which a
// terminal taking single bytes obeys as that C1 control. Any other byte
// passes, invalid UTF-8 included, so a name in a one-byte code page (0xE9
// for 'é') is shown as it is.
std::string shown(std::string_view value);

enum class Stream { error, output };

// Writes `form`, the program's own text, with each "{}" in it replaced by
// the next of `values` shown by shown(), in one unbuffered write of the
// platform layer: a line is never split, nor mixed with another's. The
// form is written as it is, its tabs, '\r' and line ends included.
platform::Error write_message(Stream to, std::string_view form,
                              std::initializer_list<std::string_view> values = {});

#if !WALLROT_DOS
// Where one thread's lines go in place of the streams while it is set: the
// side-by-side conversions hold a file's lines back until the lines of the
// files before it are out (side_by_side.h). A line taken counts as written.
class LineOrder {
 public:
  virtual void take(Stream to, std::string text) = 0;

 protected:
  ~LineOrder() = default;
};
// This thread's; nullptr: straight out.
void set_line_order(LineOrder* order);
#endif

}  // namespace conversion
