// The platform layer's own rules that hold on every system: the pattern of
// the folder search, the device names, the whole-file read of the settings
// phase and the table of outputs in progress.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/user_break.h"
#include "support/scratch.h"

namespace {

using testing_support::Bytes;

TEST(FolderSearch, PatternIgnoresCaseOfLetters) {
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
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
    EXPECT_EQ(platform::match_pattern(c.pattern, c.name), c.match);
  }
}

// The device names, as Windows reads them: only the part before the first
// dot counts, in either case, with the spaces at its end dropped.
TEST(DeviceNames, TheRuleOfTheNameBeforeItsFirstDot) {
  const char* devices[] = {
      "AUX.bmp",         "CON.BMP",     "NUL.BMP",
      "COM1.BMP",        "CON .BMP",    "con.bmp",
      "LPT1.bmp",        "lpt9.BMZ",    "Prn",
      "nul.txt.bmp",     "CON..bmp",    "CON. .bmp",
      "AUX  .bmp",       "aux.",        "COM9 .BMP",
      "AUX:x.bmp",       "CONIN$.bmp",  "conout$.BMP",
      "COM\xC2\xB9.bmp", "LPT\xC2\xB3", "com\xC2\xB2.BMZ",
  };
  const char* files[] = {
      "COM0.bmp", "COM10.bmp", "LPT.bmp",  "COM\xC2\xB4.bmp", " CON.bmp",
      "CONx.bmp", "xAUX.bmp",  "AUX_.bmp", "CONIN.bmp",       "SEA.BMP",
      "a.aux",    "",          ".bmp",     "CLOCK$.bmp",      "COM1\xC2\xB9.bmp",
  };
  for (const char* name : devices) EXPECT_TRUE(platform::is_device_name(name)) << name;
  for (const char* name : files) EXPECT_FALSE(platform::is_device_name(name)) << name;
}

// The rule applies to a path's last component, and only on systems where
// such names are devices: on POSIX AUX.bmp is a file like any other.
TEST(DeviceNames, OnlyTheLastComponentOnlyWhereTheSystemHasThem) {
  const platform::NameRules devices{true, true}, posix{};
  EXPECT_TRUE(platform::names_device("pics/AUX.bmp", devices));
  EXPECT_FALSE(platform::names_device("AUX/pic.bmp", devices));
  EXPECT_FALSE(platform::names_device("pics/AUX.bmp", posix));
  EXPECT_FALSE(platform::names_device("NUL", posix));
#ifdef _WIN32
  EXPECT_TRUE(platform::names_device("C:\\pics\\com1.bmp"));
  EXPECT_TRUE(platform::names_device("C:NUL.BMP"));
  EXPECT_TRUE(platform::name_rules().device_names);
  EXPECT_TRUE(platform::name_rules().drops_trailing_dot_and_space);
#else
  EXPECT_FALSE(platform::names_device("AUX.bmp"));
  EXPECT_FALSE(platform::name_rules().device_names);
  EXPECT_FALSE(platform::name_rules().drops_trailing_dot_and_space);
#endif
}

TEST(WholeFiles, SmallFileReadRefusesWhatItCannotHold) {
  testing_support::ScratchDir scratch;
  const std::string path = scratch / "win.ini";
  testing_support::write_file(path, Bytes(1000, 'a'));
  std::string s = "unchanged";
  EXPECT_FALSE(platform::read_small_file(path, 999, &s).ok());
  EXPECT_EQ(s, "unchanged");
  EXPECT_TRUE(platform::read_small_file(path, 1000, &s).ok());
  EXPECT_EQ(s, std::string(1000, 'a'));
  EXPECT_TRUE(platform::read_small_file(scratch / "missing", 1000, &s).is_not_found());
  testing_support::make_dir(scratch / "dir");
  EXPECT_FALSE(platform::read_small_file(scratch / "dir", 1000, &s).ok());
}

// The table the break handler reads is fixed: when every slot is held, one
// more output is refused, not lost to the handler; a holder keeps its slot
// for each new name, and gives it back when it ends.
TEST(OutputsInProgress, AFullTableRefusesAnotherAndAHolderKeepsItsSlot) {
  platform::BreakDeferral no_breaks;
  std::vector<std::unique_ptr<platform::OutputInProgress>> held;
  platform::Error refused;
  while (refused.ok() && held.size() < 1000) {
    held.push_back(std::make_unique<platform::OutputInProgress>());
    refused = held.back()->arm("out" + std::to_string(held.size()) + ".tmp");
  }
  ASSERT_FALSE(refused.ok()) << "the table never filled";
  EXPECT_FALSE(held.back()->armed());
  EXPECT_FALSE(refused.text().empty());
  held.pop_back();
  ASSERT_GE(held.size(), 1u);
  // A holder arms a new name, the final one after a rename, even now.
  EXPECT_TRUE(held.front()->arm("final.bmp").ok());
  EXPECT_EQ(held.front()->path(), "final.bmp");
  held.front()->disarm();
  EXPECT_FALSE(held.front()->armed());
  // A path that does not fit is refused without taking a slot.
  platform::OutputInProgress too_long;
  EXPECT_FALSE(too_long.arm(std::string(platform::OutputInProgress::kMaxPath + 1, 'a')).ok());
  EXPECT_FALSE(platform::OutputInProgress().arm("another.tmp").ok());
  held.pop_back();
  EXPECT_TRUE(platform::OutputInProgress().arm("another.tmp").ok())
      << "the slot was not given back";
}

}  // namespace
