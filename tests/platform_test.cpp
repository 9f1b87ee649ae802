// The platform layer's own rules that hold on every system: the pattern of
// the directory search and the whole-file read of the settings phase.
#include <gtest/gtest.h>

#include <string>

#include "platform/file.h"
#include "platform/find.h"
#include "support/scratch.h"

namespace {

using testing_support::Bytes;

// The rows go straight to match_pattern with no folder involved, so they can include an empty
// name. They pin that '*' may match nothing ("*.bmp" takes ".bmp"), that '?' takes exactly one
// character, and that literal parts must come in order: "*a*b*" takes "xxaxxbxx" but not
// "xxbxxaxx".
TEST(DirectorySearch, PatternIgnoresCaseOfLetters) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.bmp", "SEA.BMP", true},   {"*.bmp", "sea.bmp", true},
      {"*.bmp", "Sea.bMp", true},   {"*.BMZ", "sea.bmZ", true},
      {"*.BMZ", "SEA.BMZ", true},   {"*.bmp", ".bmp", true},
      {"*.bmp", "SEA.BMPX", false}, {"*.bmp", "SEA.BM", false},
      {"*.bmp", "SEABMP", false},   {"*.bmp", "a.b.bmp", true},
      {"*.BMZ", "x.BMZ.Z", false},  {"?.bmp", "a.bmp", true},
      {"?.bmp", "ab.bmp", false},   {"*", "", true},
      {"*.bmp", "", false},         {"*a*b*", "xxaxxbxx", true},
      {"*a*b*", "xxbxxaxx", false}, {"win.ini", "WIN.INI", true},
  };
  for (const Case& c : cases) {
    // A failed comparison of two bools would not say which row it came from.
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
    EXPECT_EQ(platform::match_pattern(c.pattern, c.name), c.match);
  }
}

TEST(WholeFiles, SmallFileReadRefusesWhatItCannotHold) {
  testing_support::ScratchDir scratch;
  const std::string path = scratch / "win.ini";
  testing_support::write_file(path, Bytes(1000, 'a'));
  std::string s = "unchanged";
  // One byte under the file's 1000: refused whole, not cut to fit.
  EXPECT_FALSE(platform::read_small_file(path, 999, &s).ok());
  // A refused read must leave the caller's string as it was.
  EXPECT_EQ(s, "unchanged");
  // The limit is inclusive.
  EXPECT_TRUE(platform::read_small_file(path, 1000, &s).ok());
  EXPECT_EQ(s, std::string(1000, 'a'));
  // A missing file has its own kind of error, so callers can tell it from a failed read.
  EXPECT_TRUE(platform::read_small_file(scratch / "missing", 1000, &s).is_not_found());
  testing_support::make_dir(scratch / "dir");
  EXPECT_FALSE(platform::read_small_file(scratch / "dir", 1000, &s).ok());
}

}  // namespace
