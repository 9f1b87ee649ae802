// The one voice of both programs on standard error: each line begins with
// the program's name, shows the names and values in it as every line shows
// them (message.h), and is one write of the platform's standard-error
// writer. A standard error that cannot be written stops nothing.
#pragma once

#include <string>
#include <string_view>

struct option;  // getopt_long's table of long options

namespace conversion {

class Voice {
 public:
  explicit constexpr Voice(std::string_view program) : program_(program) {}

  // "PROGRAM: LINE"
  void say(std::string_view line) const;
  // "PROGRAM: SUBJECT: REASON"
  void say(std::string_view subject, std::string_view reason) const;
  // "PROGRAM: LINE" and where to read the usage; returns 2, the exit status
  // of a usage error.
  int usage_error(std::string_view line) const;

 private:
  std::string_view program_;
};

inline constexpr Voice kBmz{"bmz"};
inline constexpr Voice kWallrot{"wallrot"};

// What getopt_long refused, in the words of both programs: "unknown option
// '-x'", "unknown option '--bogus'", "option '--ver' is ambiguous
// (--verbose, --version)", "option '--keep' takes no value", "option
// '--bits' needs a value". `typed` is the word getopt_long stopped at
// (argv[optind - 1]), `letter` its optopt, and `missing_value` whether it
// returned ':'. `short_options` and `long_options` are the ones it was given.
std::string option_refusal(std::string_view typed, int letter, bool missing_value,
                           std::string_view short_options, const option* long_options);

}  // namespace conversion
