// How the programs' lines show the names and values in them, and their
// words for a command line refused.
#include <getopt.h>
#include <gtest/gtest.h>

#include <string>

#include "conversion/message.h"
#include "conversion/report.h"

namespace {

// Every control character becomes one '?', whatever else is around it;
// everything else passes byte for byte, invalid UTF-8 included.
TEST(ShownNames, EachControlCharacterIsOneQuestionMarkAndTheRestPasses) {
  const struct Case {
    const char* what;
    std::string value, shown;
  } cases[] = {
      {"a plain name", "SEA.BMP", "SEA.BMP"},
      {"blanks, quotes and punctuation", "it's \"my\" pic (1) & %PATH%.bmp",
       "it's \"my\" pic (1) & %PATH%.bmp"},
      {"a line feed", "x\nwallrot: y.bmp", "x?wallrot: y.bmp"},
      {"a carriage return", "x\ry", "x?y"},
      {"CR LF: two characters, two marks", "x\r\ny", "x??y"},
      {"a tab", "a\tb", "a?b"},
      {"an escape sequence", "\x1b[2Jx", "?[2Jx"},
      {"NUL and the last C0 control", std::string("a\0b\x1f", 4), "a?b?"},
      {"DEL", "a\x7f", "a?"},
      {"C1 controls in UTF-8: the first, CSI and the last",
       "\xc2\x80"
       "a\xc2\x9b"
       "2Jb\xc2\x9f",
       "?a?2Jb?"},
      {"the first character after the C1 controls", "\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},
      {"letters of other scripts", "\xc3\x96lbild \xd1\x84\xd0\xbe \xe6\xb5\xb7 \xf0\x9f\x8c\x8a",
       "\xc3\x96lbild \xd1\x84\xd0\xbe \xe6\xb5\xb7 \xf0\x9f\x8c\x8a"},
      {"a one-byte code page's letter", "caf\xe9.bmp", "caf\xe9.bmp"},
      {"a lone byte of the C1 range",
       "a\x9b"
       "2J\x85",
       "a?2J?"},
      {"a C1 byte after a lead byte that it cannot complete",
       "\xe2\x9b"
       "b",
       "\xe2?b"},
      {"an overlong line feed", "\xc0\x8a", "\xc0?"},
      {"a C1 byte as the end of a valid letter stays", "\xc3\x9b\xe2\x80\x9c",
       "\xc3\x9b\xe2\x80\x9c"},
      {"an encoded surrogate", "\xed\xa0\x80", "\xed\xa0?"},
      {"a lead byte at the end", "a\xc2", "a\xc2"},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(conversion::shown(c.value), c.shown);
  }
}

// What getopt_long leaves for each refusal, and the words of both programs:
// the word typed, optopt, and whether it returned ':'.
TEST(OptionRefusal, BothProgramsNameWhatWasRefusedAlike) {
  const option longs[] = {{"bits", required_argument, nullptr, 'b'},
                          {"keep", no_argument, nullptr, 'k'},
                          {"verbose", no_argument, nullptr, 'v'},
                          {"version", no_argument, nullptr, 'V'},
                          {"apply", no_argument, nullptr, 256},
                          {"apply-with", required_argument, nullptr, 257},
                          {nullptr, 0, nullptr, 0}};
  const struct Case {
    const char* typed;
    int letter;
    bool missing;
    const char* text;
  } cases[] = {
      {"-x", 'x', false, "unknown option '-x'"},
      {"-kx", 'x', false, "unknown option '-x'"},
      // A group whose unknown letter left optind behind: the word is another's.
      {"--keep", 'x', false, "unknown option '-x'"},
      {"--bogus", 0, false, "unknown option '--bogus'"},
      {"--bogus=1", 0, false, "unknown option '--bogus=1'"},
      {"--ver", 0, false, "option '--ver' is ambiguous (--verbose, --version)"},
      {"--ap", 0, false, "option '--ap' is ambiguous (--apply, --apply-with)"},
      {"--keep=yes", 'k', false, "option '--keep' takes no value"},
      {"--ke=yes", 'k', false, "option '--keep' takes no value"},
      {"--apply=yes", 256, false, "option '--apply' takes no value"},
      {"-b", 'b', true, "option '-b' needs a value"},
      {"-kb", 'b', true, "option '-b' needs a value"},
      {"--bits", 'b', true, "option '--bits' needs a value"},
      {"--bi", 'b', true, "option '--bits' needs a value"},
      {"--apply-with", 257, true, "option '--apply-with' needs a value"},
      // Some C libraries report a value given to an option that takes none
      // as a missing one.
      {"--keep=yes", 'k', true, "option '--keep' takes no value"},
      {"--apply=", 256, true, "option '--apply' takes no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(conversion::option_refusal(c.typed, c.letter, c.missing, ":b:kvV", longs), c.text);
  }
}

}  // namespace
