// The lines of both programs on standard error, and their words for a
// command line that getopt_long refused.
#include "conversion/report.h"

#include <getopt.h>

#include <vector>

#include "conversion/message.h"

namespace conversion {

void Voice::say(std::string_view line) const {
  (void)write_message(Stream::error, "{}: {}\n", {program_, line});
}

void Voice::say(std::string_view subject, std::string_view reason) const {
  (void)write_message(Stream::error, "{}: {}: {}\n", {program_, subject, reason});
}

int Voice::usage_error(std::string_view line) const {
  (void)write_message(Stream::error, "{}: {}\nTry '{} --help' for more information.\n",
                      {program_, line, program_});
  return 2;
}

namespace {

// Whether getopt_long knows `letter` as a short option or as the value of
// a long one: then a refusal with it in optopt is about the typed word.
bool is_known(int letter, std::string_view short_options, const option* long_options) {
  if (letter > 0 && letter < 256 && letter != ':' && letter != '+' &&
      short_options.find(static_cast<char>(letter)) != std::string_view::npos)
    return true;
  for (const option* o = long_options; o->name; ++o)
    if (o->flag == nullptr && o->val == letter) return true;
  return false;
}

}  // namespace

std::string option_refusal(std::string_view typed, int letter, bool missing_value,
                           std::string_view short_options, const option* long_options) {
  // A short option unknown in a group ("-xh") has not moved optind past its
  // word, so the word typed is another's: only the letter tells.
  if (letter != 0 && !is_known(letter, short_options, long_options))
    return "unknown option '-" + std::string(1, static_cast<char>(letter)) + "'";
  if (!typed.starts_with("--")) {
    if (missing_value)
      return "option '-" + std::string(1, static_cast<char>(letter)) + "' needs a value";
    return "unknown option '" + std::string(typed) + "'";
  }
  const std::size_t equals = typed.find('=');
  const std::string_view word =
      typed.substr(2, equals == std::string_view::npos ? typed.npos : equals - 2);
  std::vector<const option*> begins;
  for (const option* o = long_options; o->name; ++o) {
    if (word == o->name) {
      begins.assign(1, o);
      break;
    }
    if (std::string_view(o->name).starts_with(word)) begins.push_back(o);
  }
  if (begins.empty()) return "unknown option '" + std::string(typed) + "'";
  if (begins.size() > 1) {
    std::string all;
    for (const option* o : begins) all += (all.empty() ? "--" : ", --") + std::string(o->name);
    return "option '--" + std::string(word) + "' is ambiguous (" + all + ")";
  }
  // Some C libraries (MinGW-w64's) also report a missing value for a value
  // given to an option that takes none: a value was typed, so none is missing.
  if (missing_value && equals == std::string_view::npos)
    return "option '--" + std::string(begins[0]->name) + "' needs a value";
  return "option '--" + std::string(begins[0]->name) + "' takes no value";
}

}  // namespace conversion
