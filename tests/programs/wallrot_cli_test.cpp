// The whole run of the real wallrot binary in scratch folders, ending with
// the settings file copy: what "temp.ini" holds, when there is none, the exit
// status, and the command line that must leave the folder alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/codec_helpers.h"
#include "support/control_characters.h"
#include "support/process.h"
#include "support/scratch.h"
#include "wallrot_version.h"

namespace {

// A folder where a file was wanted: Windows refuses it as it refuses any
// access it does not allow.
const std::string kIsAFolder =
    testing_support::through_launcher() ? "Access denied" : "Is a directory";

using testing_support::Bytes;
using testing_support::Finished;
using testing_support::RunOptions;

using testing_support::progress;

using testing_support::text_of;

// A settings file of the kind the run is for, its picture entry naming
// C:\PICS\<picture>; every line ends in CR LF.
std::string settings_naming(const std::string& picture) {
  return "[windows]\r\n"
         "load=\r\n"
         "run=\r\n"
         "\r\n"
         "[Desktop]\r\n"
         "Pattern=(None)\r\n"
         "Wallpaper=C:\\PICS\\" +
         picture +
         "\r\n"
         "TileWallpaper=0\r\n"
         "\r\n"
         "[fonts]\r\n";
}

// A small picture: the run does not look inside a bitmap.
Bytes picture(unsigned seed) {
  return testing_support::make_picture(seed, 32, 24);
}

// The offset of the first byte where two texts differ, or npos; for texts of
// megabytes, where a failure must not print them whole.
std::size_t first_difference(const std::string& a, const std::string& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return i;
  return a.size() == b.size() ? std::string::npos : n;
}

// Each test has a folder "pics" of its own inside a scratch folder, which
// holds whatever must lie outside it.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0); }
  // An empty folder of its own for the next case of a table.
  void next_folder() {
    dir_ = scratch_ / "pics";
    dir_ += std::to_string(++n_folders_);
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
  }

  std::string at(const std::string& name) const { return dir_ + "/" + name; }
  void put(const std::string& name, const std::string& text, unsigned mode = 0644) const {
    testing_support::write_file(at(name), testing_support::to_bytes(text), mode);
  }
  void put(const std::string& name, const Bytes& data) const {
    testing_support::write_file(at(name), data);
  }
  std::optional<std::string> text(const std::string& name) const {
    std::optional<Bytes> b = testing_support::read_file(at(name));
    if (!b) return std::nullopt;
    return text_of(*b);
  }
  std::optional<Bytes> data(const std::string& name) const {
    return testing_support::read_file(at(name));
  }
  bool is_folder(const std::string& name) const {
    struct stat st;
    return lstat(at(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  // Hidden names included: a temporary file left behind shows here.
  std::vector<std::string> names() const {
    std::vector<std::string> v = testing_support::list_names(dir_);
    std::sort(v.begin(), v.end());
    return v;
  }
  // Those of the given names that the folder holds as files, in the order
  // of its listing, as the run's directory search meets them.
  std::vector<std::string> in_listing_order(const std::set<std::string>& of) const {
    std::vector<std::string> v;
    for (const std::string& n : testing_support::list_names(dir_))
      if (of.count(n) && !is_folder(n)) v.push_back(n);
    return testing_support::in_listing_order(v);
  }

  Finished run(const std::string& fake_time = "") const {
    RunOptions o;
    o.dir = dir_;
    o.fake_time = fake_time;
    return testing_support::run_wallrot(o);
  }

  testing_support::ScratchDir scratch_;
  std::string dir_ = scratch_ / "pics";
  int n_folders_ = 0;
};

// --- The settings file copy ---------------------------------------------------------

using SettingsCopy = Folder;

TEST_F(SettingsCopy, WorkedExampleNamesTheRestoredPictureAndLeavesWinIniAlone) {
  const std::string win_ini = settings_naming("OLD.BMP");
  put("win.ini", win_ini, 0640);
  struct timespec times[2] = {{1000000000, 0}, {1100000000, 250}};
  ASSERT_EQ(utimensat(AT_FDCWD, at("win.ini").c_str(), times, 0), 0);
  const Bytes sea = picture(1);
  put("SEA.BMP", sea);
  put("temp.ini", "left by an earlier run\r\n", 0600);
  const mode_t umask_now = umask(0);
  umask(umask_now);

  Finished f = run();
  EXPECT_TRUE(f.exited);
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.stderr_text, progress("SEA.BMP"));
  EXPECT_EQ(text("temp.ini"), settings_naming("SEA.BMP"));
  EXPECT_EQ(data("SEA.BMP"), sea);
  EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP", "temp.ini", "win.ini"}));

  EXPECT_EQ(text("win.ini"), win_ini);
  struct stat st;
  ASSERT_EQ(lstat(at("win.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 250);
  // The copy is a new file as any other the user creates, not the
  // private mode of the temporary file it was written as, but no more
  // readable than what it copies.
  ASSERT_EQ(lstat(at("temp.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // Windows has only the read-only attribute: a writable win.ini gives a
  // temp.ini that is a new file like any other.
  const unsigned limit = testing_support::program_keeps_all_mode_bits() ? 0640u : 0666u;
  EXPECT_EQ(st.st_mode & 07777, limit & (0666u & ~umask_now));
}

// A folder, a named pipe, and a symbolic link to no file: settings that
// cannot be read.
enum class Settings { file, missing, folder, pipe, dangling_link };

struct CopyCase {
  const char* what;
  Settings settings;
  std::string win_ini;  // the settings file's bytes, if it is a file
  bool with_picture;    // SEA.BMP, compressed and restored by the run
  std::optional<std::string> temp_ini_before;
  int status;
  std::optional<std::string> temp_ini_after;  // nullopt: there is none
};

TEST_F(SettingsCopy, WhatTheCopyHoldsAndWhenThereIsNone) {
  const std::string entry = "Wallpaper=C:\\PICS\\OLD.BMP";
  const std::string rewritten = "Wallpaper=C:\\PICS\\SEA.BMP";
  const std::string no_entry = "[Desktop]\r\nwallpaper=C:\\PICS\\OLD.BMP\r\n " + entry + "\r\n";
  constexpr Settings file = Settings::file, missing = Settings::missing, folder = Settings::folder,
                     pipe = Settings::pipe, dangling = Settings::dangling_link;
  constexpr bool with_sea = true, without_sea = false;
  constexpr std::nullopt_t none = std::nullopt;
  const CopyCase cases[] = {
      {"bare line feeds: every line of the copy ends in CR LF", file,
       "[Desktop]\n" + entry + "\nTileWallpaper=0\n\n", with_sea, none, 0,
       "[Desktop]\r\n" + rewritten + "\r\nTileWallpaper=0\r\n\r\n"},
      {"a Ctrl-Z ends the copy", file, "[Desktop]\r\n" + entry + "\r\n\x1A" + "TileWallpaper=0\r\n",
       with_sea, none, 0, "[Desktop]\r\n" + rewritten + "\r\n"},
      {"a Ctrl-Z before the picture entry ends the copy there", file,
       "[Desktop]\r\n\x1A" + entry + "\r\n", with_sea, none, 0, "[Desktop]\r\n"},
      {"a lone carriage return is dropped, a last line without end stays so", file,
       "[Desk\rtop]\r\n" + entry + "\r\nTileWallpaper=0", with_sea, none, 0,
       "[Desktop]\r\n" + rewritten + "\r\nTileWallpaper=0"},
      {"no picture entry: the copy is complete", file, no_entry, with_sea, none, 0, no_entry},
      {"an empty settings file: an empty copy", file, "", with_sea, none, 0, ""},
      {"an entry without a dot is copied unchanged", file, "[Desktop]\r\nWallpaper=(None)\r\n",
       with_sea, none, 0, "[Desktop]\r\nWallpaper=(None)\r\n"},
      {"an entry without backslash or '=' before its first dot is copied unchanged", file,
       "WALLPAPER C:/PICS/OLD.BMP\r\nX=1\r\n", with_sea, none, 0,
       "WALLPAPER C:/PICS/OLD.BMP\r\nX=1\r\n"},
      {"no picture in the folder: the entry is copied unchanged", file, settings_naming("OLD.BMP"),
       without_sea, none, 0, settings_naming("OLD.BMP")},
      {"no settings file: no copy, and no failure", missing, "", with_sea, none, 0, none},
      {"no settings file: an earlier copy stays as it is", missing, "", with_sea, "earlier\r\n", 0,
       "earlier\r\n"},
      {"an unreadable settings file: no copy, and a failure", folder, "", with_sea, none, 1, none},
      {"an unreadable settings file: an earlier copy stays as it is", folder, "", with_sea,
       "earlier\r\n", 1, "earlier\r\n"},
      {"a named pipe: no copy, and a failure", pipe, "", with_sea, "earlier\r\n", 1, "earlier\r\n"},
      // The settings are somewhere else, which is not there now (an
      // emulator's disk that is not mounted): that is no missing file.
      {"a link to no file: no copy, and a failure", dangling, "", with_sea, none, 1, none},
      {"a link to no file: an earlier copy stays as it is", dangling, "", without_sea,
       "earlier\r\n", 1, "earlier\r\n"},
  };
  const Bytes sea = picture(2);
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(next_folder());
    std::set<std::string> expected_names;
    if (c.settings == file) put("win.ini", c.win_ini);
    if (c.settings == folder) {
      ASSERT_EQ(mkdir(at("win.ini").c_str(), 0755), 0);
    }
    if (c.settings == pipe) {
      ASSERT_EQ(mkfifo(at("win.ini").c_str(), 0644), 0);
    }
    if (c.settings == dangling && !testing_support::program_sees_links()) {
      std::cout << "[ SKIPPED  ] " << c.what << ": through Wine a link looks like its target\n";
      continue;
    }
    if (c.settings == dangling) {
      ASSERT_EQ(symlink((scratch_ / "unmounted/win.ini").c_str(), at("win.ini").c_str()), 0);
    }
    if (c.settings != missing) expected_names.insert("win.ini");
    if (c.with_picture) {
      put("SEA.BMP", sea);
      expected_names.insert("SEA.BMP");
    }
    if (c.temp_ini_before) put("temp.ini", *c.temp_ini_before);
    if (c.temp_ini_after) expected_names.insert("temp.ini");

    Finished f = run();
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(
        f.stderr_text,
        (c.with_picture ? progress("SEA.BMP") : "") +
            (c.settings == folder     ? "wallrot: win.ini: cannot be read: " + kIsAFolder + "\n"
             : c.settings == pipe     ? "wallrot: win.ini: cannot be read: not a regular file\n"
             : c.settings == dangling ? "wallrot: win.ini: cannot be read: a symbolic link to "
                                        "no file\n"
                                      : ""));
    EXPECT_EQ(text("temp.ini"), c.temp_ini_after);
    EXPECT_EQ(names(), std::vector<std::string>(expected_names.begin(), expected_names.end()));
    if (c.settings == file) {
      EXPECT_EQ(text("win.ini"), c.win_ini);
    }
    if (c.settings == folder) {
      EXPECT_TRUE(is_folder("win.ini"));
    }
    if (c.with_picture) {
      EXPECT_EQ(data("SEA.BMP"), sea);
    }
  }
}

TEST_F(SettingsCopy, NamesTheOnePictureRestoredRunAfterRun) {
  const std::set<std::string> bitmaps = {"SEA.BMP", "sky.bmp", "Tree.Bmp", "A.BMP", "B.BMP"};
  unsigned seed = 10;
  for (const std::string& n : bitmaps) put(n, picture(seed++));
  put("win.ini", settings_naming("OLD.BMP"));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Finished f = run();
    ASSERT_EQ(f.status, 0);
    std::vector<std::string> left = in_listing_order(bitmaps);
    ASSERT_EQ(left.size(), 1u);
    // The name as the folder holds it, lower case included.
    EXPECT_EQ(text("temp.ini"), settings_naming(left[0]));
    EXPECT_EQ(text("win.ini"), settings_naming("OLD.BMP"));
  }
}

TEST_F(SettingsCopy, NamesThePictureTheClockChose) {
  ASSERT_TRUE(testing_support::is_dynamically_linked(testing_support::wallrot_binary()))
      << "a statically linked wallrot ignores the preloaded clock";
  struct Case {
    const char* fake_time;
    std::size_t index;  // (100 * minutes + seconds) % 7
  } cases[] = {{"2026-12-22 15:04:05", 6}, {"2026-12-22 12:34:56", 5}, {"2027-01-01 00:00:00", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fake_time);
    ASSERT_NO_FATAL_FAILURE(next_folder());
    std::set<std::string> compressed;
    for (int i = 0; i < 7; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "P%d.BMZ", i);
      put(name, testing_support::compress_bytes(picture(20 + static_cast<unsigned>(i)), 'P'));
      compressed.insert(name);
    }
    put("win.ini", settings_naming("OLD.BMP"));
    const std::vector<std::string> listed = in_listing_order(compressed);
    std::string chosen = listed.at(c.index);
    chosen.back() = 'P';

    Finished f = run(c.fake_time);
    ASSERT_EQ(f.status, 0);
    // Under Wine the fake clock runs on from the time given: a start slower
    // than a second reads the next one, and the next picture.
    if (testing_support::through_launcher() && !testing_support::exists(at(chosen))) {
      chosen = listed.at((c.index + 1) % listed.size());
      chosen.back() = 'P';
    }
    EXPECT_TRUE(testing_support::exists(at(chosen))) << chosen;
    EXPECT_EQ(text("temp.ini"), settings_naming(chosen));
  }
}

TEST_F(SettingsCopy, ABitmapNameWithControlCharactersIsNeverWritten) {
  if (testing_support::through_launcher())
    GTEST_SKIP() << "a Windows name holds no control character: Wine refuses such a file";
  // Written into the entry, this name would add a section of its own.
  const std::string hostile = "x\r\n[boot]\r\nshell=EVIL.EXE\r\nX.bmp";
  const std::string shown = "x??[boot]??shell=EVIL.EXE??X.bmp";  // in a failure line
  struct Case {
    const char* what;
    bool hostile_stuck;  // its compressed name taken by a folder, beside SEA.BMP
    int status;
    std::string temp_ini;
  } cases[] = {
      {"the only bitmap: the entry is copied unchanged", false, 0, settings_naming("OLD.BMP")},
      {"the next bitmap whose name is safe is named", true, 1, settings_naming("SEA.BMP")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(next_folder());
    put(hostile, picture(13));
    if (c.hostile_stuck) {
      std::string stuck = hostile;
      stuck.back() = 'Z';
      ASSERT_EQ(mkdir(at(stuck).c_str(), 0755), 0);
      put("SEA.BMP", picture(14));
    }
    put("win.ini", settings_naming("OLD.BMP"));

    Finished f = run();
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(text("temp.ini"), c.temp_ini);
    EXPECT_TRUE(testing_support::exists(at(hostile)));
    if (c.hostile_stuck) {
      EXPECT_NE(
          f.stderr_text.find("\nwallrot: " + shown + ": " + shown.substr(0, shown.size() - 1) +
                             "Z exists and is not a regular file, not replaced\n"),
          std::string::npos)
          << f.stderr_text;
    }
  }
}

TEST_F(SettingsCopy, ASettingsFileLinkedFromElsewhereIsReadThroughTheLink) {
  const std::string real = scratch_ / "real-win.ini";
  testing_support::write_file(real, testing_support::to_bytes(settings_naming("OLD.BMP")));
  ASSERT_EQ(symlink(real.c_str(), at("win.ini").c_str()), 0);
  put("SEA.BMP", picture(3));

  Finished f = run();
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(text("temp.ini"), settings_naming("SEA.BMP"));
  EXPECT_EQ(testing_support::read_file(real),
            testing_support::to_bytes(settings_naming("OLD.BMP")));
}

TEST_F(SettingsCopy, TheCopyIsNoMoreReadableThanTheFileItCopies) {
  if (!testing_support::program_keeps_all_mode_bits())
    GTEST_SKIP() << "Windows has no read permission bits: the folder's access list decides who "
                    "reads temp.ini, and a read-only win.ini gives a read-only temp.ini";
  // Whoever may write the folder may link win.ini to a file that only the
  // superuser may read; a run by the superuser must not show it to them
  // through temp.ini.
  constexpr unsigned kNobody = 65534;
  const mode_t umask_now = umask(0);
  umask(umask_now);
  const unsigned new_file = 0666u & ~umask_now;
  ASSERT_EQ(chmod(scratch_.path().c_str(), 0755), 0);
  const bool as_nobody = testing_support::can_run_as(static_cast<int>(kNobody), dir_);
  struct Case {
    const char* what;
    unsigned mode;
    bool other_group;  // the file belongs to a group the copy does not
    bool linked;       // win.ini links to it; otherwise it is win.ini
    unsigned copy_mode;
  } cases[] = {
      {"only its owner may read it", 0600, false, true, 0600},
      {"its group may read it, the copy's group", 0640, false, true, 0640},
      {"its group may read it, another group than the copy's", 0640, true, true, 0600},
      {"everyone may read it, of another group", 0644, true, true, 0644},
      {"no one may write it", 0444, false, true, 0444},
      {"win.ini itself, only its owner may read it", 0600, false, false, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(next_folder());
    const std::string source =
        c.linked ? scratch_ / ("settings" + std::to_string(n_folders_)) : at("win.ini");
    testing_support::write_file(source, testing_support::to_bytes(settings_naming("OLD.BMP")),
                                c.mode);
    ASSERT_EQ(chmod(source.c_str(), c.mode), 0);
    if (c.other_group) {
      ASSERT_EQ(chown(source.c_str(), static_cast<uid_t>(-1), kNobody), 0);
    }
    if (c.linked) {
      ASSERT_EQ(symlink(source.c_str(), at("win.ini").c_str()), 0);
    }
    put("SEA.BMP", picture(15));

    Finished f = run();
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(text("temp.ini"), settings_naming("SEA.BMP"));
    struct stat st;
    ASSERT_EQ(lstat(at("temp.ini").c_str(), &st), 0);
    ASSERT_EQ(st.st_gid, getegid()) << "the copy is expected in the group of its writer";
    EXPECT_EQ(st.st_mode & 07777, c.copy_mode & new_file);
    if (as_nobody && testing_support::can_read_as(static_cast<int>(kNobody), at("temp.ini"))) {
      EXPECT_TRUE(testing_support::can_read_as(static_cast<int>(kNobody), source))
          << "another user reads through the copy what they may not read";
    }
  }
  if (!as_nobody) GTEST_SKIP() << "not checked as user 65534: needs the superuser";
}

TEST_F(SettingsCopy, AnExistingLinkIsReplacedNotWrittenThrough) {
  put("win.ini", settings_naming("OLD.BMP"));
  put("SEA.BMP", picture(3));
  const std::string outside = scratch_ / "outside.ini";
  testing_support::write_file(outside, testing_support::to_bytes("outside\r\n"));
  ASSERT_EQ(symlink(outside.c_str(), at("temp.ini").c_str()), 0);

  Finished f = run();
  EXPECT_EQ(f.status, 0);
  struct stat st;
  ASSERT_EQ(lstat(at("temp.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(text("temp.ini"), settings_naming("SEA.BMP"));
  EXPECT_EQ(testing_support::read_file(outside), testing_support::to_bytes("outside\r\n"));
}

// Megabytes of random bytes, NULs among them, and line feeds often enough to
// make lines of all lengths.
std::string junk(std::uint32_t seed, std::size_t n_bytes, bool without_entry_or_end) {
  std::string s(n_bytes, '\0');
  std::uint32_t state = seed;
  for (char& ch : s) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    unsigned v = state >> 8 & 0xFF;
    if (state % 5 == 0) v = 0;
    if (state % 61 == 0) v = '\n';
    if (without_entry_or_end && (v == 'W' || v == 0x1A)) v = 'w';
    ch = static_cast<char>(v);
  }
  return s;
}

TEST_F(SettingsCopy, JunkOfMegabytesIsCopiedWithoutACrash) {
  // Without a 'W' or a Ctrl-Z there is no entry and no early end: the copy
  // is the whole file with carriage returns dropped and put before each
  // line feed.
  const std::string plain = junk(7, 3u << 20, true);
  put("win.ini", plain);
  put("SEA.BMP", picture(4));
  Finished f = run();
  EXPECT_TRUE(f.exited);
  EXPECT_EQ(f.status, 0);
  std::string expected;
  for (char ch : plain) {
    if (ch == '\r') continue;
    if (ch == '\n') expected += '\r';
    expected += ch;
  }
  std::string copy = text("temp.ini").value_or("");
  EXPECT_EQ(copy.size(), expected.size());
  EXPECT_EQ(first_difference(copy, expected), std::string::npos);
  EXPECT_TRUE(text("win.ini") == plain) << "win.ini changed";

  // Every byte value: an entry may be anywhere and the file ends at its
  // first Ctrl-Z; what holds in any case is the line ending of the copy.
  const std::string any = junk(8, 3u << 20, false);
  put("win.ini", any);
  f = run();
  EXPECT_TRUE(f.exited);
  EXPECT_EQ(f.status, 0);
  copy = text("temp.ini").value_or("?");
  EXPECT_EQ(copy.find('\x1A'), std::string::npos);
  for (std::size_t i = 0; i < copy.size(); ++i) {
    ASSERT_TRUE(copy[i] != '\n' || (i > 0 && copy[i - 1] == '\r')) << "at " << i;
    ASSERT_TRUE(copy[i] != '\r' || (i + 1 < copy.size() && copy[i + 1] == '\n')) << "at " << i;
  }
  EXPECT_TRUE(text("win.ini") == any) << "win.ini changed";
  EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP", "temp.ini", "win.ini"}));
}

// --- Exit status ---------------------------------------------------------------------

using ExitStatus = Folder;

TEST_F(ExitStatus, OneWhenABitmapCannotBeCompressedAndTheRunGoesOn) {
  const Bytes stuck = picture(5), sea = picture(6);
  put("STUCK.BMP", stuck);
  ASSERT_EQ(mkdir(at("STUCK.BMZ").c_str(), 0755), 0);  // its compressed name is taken
  put("SEA.BMP", sea);
  put("win.ini", settings_naming("OLD.BMP"));
  // Each progress line, and the failure line right after the one of STUCK.BMP.
  std::string lines;
  for (const std::string& n : in_listing_order({"STUCK.BMP", "SEA.BMP"})) {
    lines += progress(n);
    if (n == "STUCK.BMP")
      lines += "wallrot: STUCK.BMP: STUCK.BMZ exists and is not a regular file, not replaced\n";
  }

  Finished f = run();
  EXPECT_TRUE(f.exited);
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.stderr_text, lines);
  EXPECT_EQ(data("STUCK.BMP"), stuck);
  EXPECT_TRUE(is_folder("STUCK.BMZ"));
  EXPECT_EQ(data("SEA.BMP"), sea);
  EXPECT_EQ(names(),
            std::vector<std::string>({"SEA.BMP", "STUCK.BMP", "STUCK.BMZ", "temp.ini", "win.ini"}));
  // Two bitmaps now: the copy names the first the directory search finds.
  EXPECT_EQ(text("temp.ini"), settings_naming(in_listing_order({"STUCK.BMP", "SEA.BMP"}).at(0)));
}

TEST_F(ExitStatus, OneWhenThePictureChosenCannotBeRestored) {
  const Bytes header = {0x1F, 0x9D, 0xAC, 'P'};
  struct Case {
    const char* what;
    Bytes compressed;
    bool bitmap_name_taken;  // by a folder
    const char* line;        // on standard error
  } cases[] = {
      {"a damaged code stream",
       testing_support::concat(header, testing_support::pack_codes({65, 300}, 9)), false,
       "wallrot: SEA.BMZ: damaged data at byte 5, kept compressed\n"},
      {"no signature", testing_support::to_bytes("BM this was never compressed"), false,
       "wallrot: SEA.BMZ: not a compressed file, kept compressed\n"},
      {"codes wider than 16 bits",
       testing_support::concat({0x1F, 0x9D, 0xB1, 'P'}, testing_support::pack_codes({65, 66}, 9)),
       false, "wallrot: SEA.BMZ: codes wider than 16 bits (17), kept compressed\n"},
      {"the bitmap's name is taken by a folder", testing_support::compress_bytes(picture(7), 'P'),
       true, "wallrot: SEA.BMZ: SEA.BMP exists and is not a regular file, kept compressed\n"},
      // A whole picture cut one byte into its last group: the restore would
      // lose its end, and the next run would compress what is left.
      {"a file cut short",
       [&] {
         Bytes z = testing_support::compress_bytes(picture(9), 'P');
         z.resize(z.size() - 1);
         return z;
       }(),
       false, "wallrot: SEA.BMZ: unexpected end of file, kept compressed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(next_folder());
    put("SEA.BMZ", c.compressed);
    if (c.bitmap_name_taken) {
      ASSERT_EQ(mkdir(at("SEA.BMP").c_str(), 0755), 0);
    }
    put("win.ini", settings_naming("OLD.BMP"));

    Finished f = run();
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.stderr_text, c.line);
    EXPECT_EQ(data("SEA.BMZ"), c.compressed);
    std::vector<std::string> expected = {"SEA.BMZ", "temp.ini", "win.ini"};
    if (c.bitmap_name_taken) expected.insert(expected.begin(), "SEA.BMP");
    EXPECT_EQ(names(), expected);
    // No bitmap in the folder: the entry stays as it was.
    EXPECT_EQ(text("temp.ini"), settings_naming("OLD.BMP"));
  }
}

TEST_F(ExitStatus, WhenTheChosenPictureCannotBeRestoredTheNextOnesAreTried) {
  // At 15:04:00 the seed is 400, and 400 % 3 picks the second of three in
  // the listing. It and the third cannot be restored; the tries wrap around
  // to the first, which can.
  const std::set<std::string> compressed = {"A.BMZ", "B.BMZ", "C.BMZ"};
  for (const std::string& n : compressed) put(n, "placeholder");
  const std::vector<std::string> order = in_listing_order(compressed);
  const Bytes damaged =
      testing_support::concat({0x1F, 0x9D, 0xAC, 'P'}, testing_support::pack_codes({65, 300}, 9));
  const Bytes not_compressed = testing_support::to_bytes("BM never compressed");
  const Bytes good_picture = picture(12);
  put(order[1], damaged);
  put(order[2], not_compressed);
  put(order[0], testing_support::compress_bytes(good_picture, 'P'));
  put("win.ini", settings_naming("OLD.BMP"));
  std::string restored = order[0];
  restored.back() = 'P';

  Finished f = run("2026-12-22 15:04:00");
  EXPECT_TRUE(f.exited);
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.stderr_text, "wallrot: " + order[1] +
                               ": damaged data at byte 5, kept compressed\n"
                               "wallrot: " +
                               order[2] + ": not a compressed file, kept compressed\n");
  EXPECT_EQ(data(restored), good_picture);
  EXPECT_EQ(data(order[1]), damaged);
  EXPECT_EQ(data(order[2]), not_compressed);
  std::set<std::string> expected = {restored, order[1], order[2], "temp.ini", "win.ini"};
  EXPECT_EQ(names(), std::vector<std::string>(expected.begin(), expected.end()));
  EXPECT_EQ(text("temp.ini"), settings_naming(restored));
}

// What the run's restore would refuse, its compression refuses first: a
// bitmap shorter than a bitmap's headers, or longer than its header allows,
// stays as it is, with one line.
TEST_F(ExitStatus, OneWhenABitmapWouldNeverBeRestoredAndItStays) {
  const Bytes pic = picture(15);
  const std::string size = std::to_string(pic.size());
  struct Case {
    const char* what;
    Bytes bitmap;
    std::string line;
  } cases[] = {
      {"nothing", Bytes{}, "too short to be a bitmap (0 bytes)"},
      {"a short text", testing_support::to_bytes("BMW 320i"), "too short to be a bitmap (8 bytes)"},
      {"a bitmap's file header alone", Bytes(pic.begin(), pic.begin() + 14),
       "too short to be a bitmap (14 bytes)"},
      {"two pictures in one", testing_support::concat(pic, pic),
       "runs past its bitmap header's size (more than " + std::to_string(pic.size() + 3) + " of " +
           size + " bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(next_folder());
    put("SEA.BMP", c.bitmap);
    put("win.ini", settings_naming("OLD.BMP"));
    Finished f = run();
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.stderr_text, progress("SEA.BMP") + "wallrot: SEA.BMP: " + c.line + "\n");
    EXPECT_EQ(data("SEA.BMP"), c.bitmap);
    EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP", "temp.ini", "win.ini"}));
  }
}

// A compressed file that restores to less than a bitmap's headers (cut at
// 4, 9, 12 or 13 bytes), or to more than its header allows, is no picture:
// it stays, the next one is restored and named, and the run says so.
TEST_F(ExitStatus, ARestoreOfLessThanABitmapOrOfMoreIsKeptAndTheNextOneIsTried) {
  const Bytes pic = picture(16);
  const Bytes z = testing_support::compress_bytes(pic, 'P');
  struct Case {
    const char* what;
    Bytes compressed;
    std::string line;
  } cases[] = {
      {"cut at 4 bytes", Bytes(z.begin(), z.begin() + 4), "too short to be a bitmap (0 bytes)"},
      {"cut at 9 bytes", Bytes(z.begin(), z.begin() + 9), ""},
      {"cut at 12 bytes", Bytes(z.begin(), z.begin() + 12), ""},
      {"cut at 13 bytes", Bytes(z.begin(), z.begin() + 13), ""},
      {"two pictures in one",
       testing_support::compress_bytes(testing_support::concat(pic, pic), 'P'),
       "runs past its bitmap header's size (more than " + std::to_string(pic.size() + 3) + " of " +
           std::to_string(pic.size()) + " bytes)"},
  };
  const Bytes good = picture(17);
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.line.empty()) {
      const auto held = testing_support::restore_bytes(c.compressed);
      ASSERT_TRUE(held.has_value()) << "the stream shows this cut";
      ASSERT_LT(held->size(), 26u);
      c.line = "too short to be a bitmap (" + std::to_string(held->size()) + " bytes)";
    }
    ASSERT_NO_FATAL_FAILURE(next_folder());
    const std::set<std::string> compressed = {"A.BMZ", "B.BMZ"};
    for (const std::string& n : compressed) put(n, "placeholder");
    // At 15:04:00 the seed is 400, and 400 % 2 picks the first of the listing.
    const std::vector<std::string> order = in_listing_order(compressed);
    put(order[0], c.compressed);
    put(order[1], testing_support::compress_bytes(good, 'P'));
    put("win.ini", settings_naming("OLD.BMP"));
    std::string restored = order[1];
    restored.back() = 'P';

    Finished f = run("2026-12-22 15:04:00");
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.stderr_text, "wallrot: " + order[0] + ": " + c.line + ", kept compressed\n");
    EXPECT_EQ(data(order[0]), c.compressed);
    EXPECT_EQ(data(restored), good);
    std::set<std::string> expected = {order[0], restored, "temp.ini", "win.ini"};
    EXPECT_EQ(names(), std::vector<std::string>(expected.begin(), expected.end()));
    EXPECT_EQ(text("temp.ini"), settings_naming(restored));
  }
}

TEST_F(ExitStatus, ARestoreNeverReplacesABitmapTheRunCouldNotCompress) {
  // An older SEA.BMZ that is read-only keeps the newer SEA.BMP from being
  // compressed; the clock then chooses SEA.BMZ. Restoring it over SEA.BMP
  // would lose the newer picture.
  const Bytes older = testing_support::compress_bytes(picture(10), 'P');
  const Bytes newer = picture(11);
  put("SEA.BMZ", older);
  ASSERT_EQ(chmod(at("SEA.BMZ").c_str(), 0444), 0);
  put("SEA.BMP", newer);
  put("win.ini", settings_naming("OLD.BMP"));

  Finished f = run();
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.stderr_text, progress("SEA.BMP") +
                               "wallrot: SEA.BMP: SEA.BMZ exists and is read-only, not replaced\n"
                               "wallrot: SEA.BMZ: SEA.BMP already exists, kept compressed\n");
  EXPECT_EQ(data("SEA.BMZ"), older);
  EXPECT_EQ(data("SEA.BMP"), newer);
  EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP", "SEA.BMZ", "temp.ini", "win.ini"}));
  EXPECT_EQ(text("temp.ini"), settings_naming("SEA.BMP"));
}

TEST_F(ExitStatus, OneWhenTheCopyCannotBeWrittenAndNoTemporaryIsLeft) {
  const Bytes sea = picture(8);
  put("SEA.BMP", sea);
  put("win.ini", settings_naming("OLD.BMP"));
  ASSERT_EQ(mkdir(at("temp.ini").c_str(), 0755), 0);  // the rename onto it fails
  testing_support::write_file(at("temp.ini/keep"), Bytes{1, 2, 3});

  Finished f = run();
  EXPECT_TRUE(f.exited);
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.stderr_text,
            progress("SEA.BMP") + "wallrot: temp.ini: cannot be written: " + kIsAFolder + "\n");
  EXPECT_EQ(data("SEA.BMP"), sea);
  EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP", "temp.ini", "win.ini"}));
  EXPECT_EQ(testing_support::list_names(at("temp.ini")), std::vector<std::string>({"keep"}));
  EXPECT_EQ(text("win.ini"), settings_naming("OLD.BMP"));
}

// --- Failure lines of a run by another user -----------------------------------------

// The folder's files belong to the superuser, and the run is made by the
// unprivileged user 65534: permissions then stop it as they would stop anyone.
class AsAnotherUser : public Folder {
 protected:
  static constexpr int kNobody = 65534;
  void SetUp() override {
    Folder::SetUp();
    ASSERT_EQ(chmod(scratch_.path().c_str(), 0755), 0);
    if (testing_support::through_launcher())
      GTEST_SKIP()
          << "Windows has no POSIX users, and Wine runs in no prefix the user does not own";
    if (!testing_support::can_run_as(kNobody, dir_))
      GTEST_SKIP() << "cannot run wallrot as user 65534 in " << dir_
                   << ": needs the superuser and a scratch folder that user can enter";
  }
  Finished run_as_nobody(const std::string& fake_time = "") const {
    RunOptions o;
    o.dir = dir_;
    o.fake_time = fake_time;
    o.as_user = kNobody;
    return testing_support::run_wallrot(o);
  }
};

TEST_F(AsAnotherUser, FilesThatCannotBeReadAreReportedAndStay) {
  const Bytes sea = picture(30);
  put("SEA.BMP", sea);
  ASSERT_EQ(chmod(at("SEA.BMP").c_str(), 0600), 0);
  put("win.ini", settings_naming("OLD.BMP"));
  ASSERT_EQ(chmod(at("win.ini").c_str(), 0600), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);

  Finished f = run_as_nobody();
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.stderr_text,
            "wallrot: SEA.BMP: cannot be read: Permission denied\n"
            "wallrot: win.ini: cannot be read: Permission denied\n");
  EXPECT_EQ(data("SEA.BMP"), sea);
  EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP", "win.ini"}));
}

TEST_F(AsAnotherUser, AReadOnlyFolderReportsEachFailureAndChangesNothing) {
  const Bytes sea = picture(31);
  const Bytes sky = testing_support::compress_bytes(picture(32), 'P');
  const Bytes sun = testing_support::compress_bytes(picture(33), 'P');
  put("SEA.BMP", sea);
  put("SKY.BMZ", sky);
  put("SUN.BMZ", sun);
  put("win.ini", settings_naming("OLD.BMP"));
  // A lock file that everyone may write, as in a folder shared by all: the
  // run gets its lock and meets the folder's refusals one by one.
  put(testing_support::kLockFile, "", 0666);
  ASSERT_EQ(chmod(at(testing_support::kLockFile).c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  // At 00:00 the first in the listing is chosen; a folder that cannot be
  // written would refuse every other restore too, so none is tried.
  std::string chosen = in_listing_order({"SKY.BMZ", "SUN.BMZ"}).at(0);
  std::string bitmap = chosen.substr(0, 3) + ".BMP";

  Finished f = run_as_nobody("2027-01-01 00:00:00");
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.stderr_text, progress("SEA.BMP") +
                               "wallrot: SEA.BMP: cannot write SEA.BMZ: Permission denied\n"
                               "wallrot: " +
                               chosen + ": cannot write " + bitmap +
                               ": Permission denied, kept compressed\n"
                               "wallrot: temp.ini: cannot be written: Permission denied\n");
  EXPECT_EQ(data("SEA.BMP"), sea);
  EXPECT_EQ(data("SKY.BMZ"), sky);
  EXPECT_EQ(data("SUN.BMZ"), sun);
  EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP", "SKY.BMZ", "SUN.BMZ", "win.ini"}));
}

TEST_F(AsAnotherUser, AReadOnlyFolderWithoutALockFileIsNotTouched) {
  // No lock file can be made, so no lock taken: the run does nothing at all
  // (it could not have written anything anyway).
  const Bytes sea = picture(35);
  put("SEA.BMP", sea);
  put("win.ini", settings_naming("OLD.BMP"));
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);

  Finished f = run_as_nobody();
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.stderr_text, "wallrot: cannot lock the folder: .wallrot.lock: Permission denied\n");
  EXPECT_EQ(data("SEA.BMP"), sea);
  EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP", "win.ini"}));
  EXPECT_FALSE(testing_support::exists(at(testing_support::kLockFile)));
}

TEST_F(AsAnotherUser, AFolderThatCannotBeListedIsReportedAndNotTouched) {
  // Without the permission to read it the folder cannot be locked, so the
  // run does nothing at all.
  const Bytes sea = picture(34);
  put("SEA.BMP", sea);
  put("win.ini", settings_naming("OLD.BMP"));
  ASSERT_EQ(chmod(dir_.c_str(), 0333), 0);

  Finished f = run_as_nobody();
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.stderr_text, "wallrot: cannot lock the folder: Permission denied\n");
  EXPECT_EQ(data("SEA.BMP"), sea);
  EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP", "win.ini"}));
}

TEST_F(AsAnotherUser, AnOwnSetGroupIDBitmapOfAForeignGroupComesBackWithoutTheBit) {
  // The user owns the file but is no member of its group, so the output
  // cannot be given that group: a set-group-ID bit would then run the
  // program as the user's own group. Compressed and restored, it has none.
  constexpr gid_t kForeignGroup = 4242;
  const Bytes sea = picture(35);
  put("SEA.BMP", sea);
  ASSERT_EQ(chown(at("SEA.BMP").c_str(), kNobody, kForeignGroup), 0);
  ASSERT_EQ(chmod(at("SEA.BMP").c_str(), 02755), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);

  Finished f = run_as_nobody();
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.stderr_text, progress("SEA.BMP"));
  EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP"}));
  EXPECT_EQ(data("SEA.BMP"), sea);
  struct stat st;
  ASSERT_EQ(stat(at("SEA.BMP").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, static_cast<uid_t>(kNobody));
  EXPECT_EQ(st.st_gid, static_cast<gid_t>(kNobody));
}

TEST_F(AsAnotherUser, AnInputThatCannotBeDeletedIsReportedAndKept) {
  // In a shared folder with the sticky bit only a file's owner may delete
  // it: the picture is then there twice, and the next rotation is stuck.
  const Bytes sea = picture(33);
  put("SEA.BMP", sea);
  put("win.ini", settings_naming("OLD.BMP"));
  ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);

  Finished f = run_as_nobody();
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.stderr_text,
            progress("SEA.BMP") +
                "wallrot: SEA.BMP: compressed into SEA.BMZ, but cannot be deleted: Operation not "
                "permitted\n"
                "wallrot: SEA.BMZ: SEA.BMP already exists, kept compressed\n");
  EXPECT_EQ(data("SEA.BMP"), sea);
  EXPECT_EQ(testing_support::restore_bytes(data("SEA.BMZ").value_or(Bytes{})), sea);
  EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP", "SEA.BMZ", "temp.ini", "win.ini"}));
}

// --- Names in the lines ------------------------------------------------------------

using ShownNames = Folder;

// Bitmaps whose names hold control characters, that cannot be compressed
// (each shorter than its header records) and that the folder lists before
// the one plain bitmap: the entry names the plain one.
TEST_F(SettingsCopy, TheFirstBitmapOfASafeNameIsNamedWhateverIsListedFirst) {
  if (testing_support::through_launcher())
    GTEST_SKIP()
        << "a Windows name holds no control character below 0x20: Wine refuses such a file";
  const Bytes sea = picture(15);
  put("SEA.BMP", sea);
  put("win.ini", settings_naming("OLD.BMP"));
  const Bytes whole = picture(16);
  const Bytes cut(whole.begin(), whole.begin() + 200);
  std::set<std::string> hostile;
  std::set<std::string> bitmaps = {"SEA.BMP"};
  // Names are added until one of them is listed before SEA.BMP, whatever
  // order this file system keeps.
  for (int k = 0; k < 40 && in_listing_order(bitmaps).front() == "SEA.BMP"; ++k) {
    for (const char* control : {"\n", "\r", "\x1b", "\t", "\x01"}) {
      const std::string name = "A" + std::string(control) + std::to_string(k) + ".bmp";
      put(name, cut);
      hostile.insert(name);
      bitmaps.insert(name);
    }
  }
  ASSERT_NE(in_listing_order(bitmaps).front(), "SEA.BMP") << "no name was listed before SEA.BMP";

  Finished f = run();
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(text("temp.ini"), settings_naming("SEA.BMP"));
  EXPECT_EQ(data("SEA.BMP"), sea);
  ASSERT_NE(in_listing_order(bitmaps).front(), "SEA.BMP")
      << "SEA.BMP was listed first after the run";
  for (const std::string& name : hostile) EXPECT_EQ(data(name), cut) << name;
}

using testing_support::kControls;
using testing_support::with;

// Printed as it is, a control character in a name writes a line of its own
// (a line feed) or rewrites the line (a carriage return, an escape): the
// progress line and the failure line of a bitmap each stay one line, with
// '?' in its place, and a tab too, which would pass for the line's own.
TEST_F(ShownNames, ABitmapsNameIsOneLineInTheProgressAndTheFailureLine) {
  int ran = 0;
  for (const testing_support::ControlCase& c : kControls) {
    if (testing_support::through_launcher() && !c.in_windows_names) continue;
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(next_folder());
    put(with("A#B.bmp", c.bytes), picture(40));
    ASSERT_EQ(mkdir(at(with("A#B.bmZ", c.bytes)).c_str(), 0755), 0);  // it cannot be compressed

    Finished f = run();
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.stderr_text,
              progress("A?B.bmp") +
                  "wallrot: A?B.bmp: A?B.bmZ exists and is not a regular file, not replaced\n");
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "a Windows name holds no control character but the C1 ones";
}

// What the user typed, quoted in a line, is shown by the same rule: the
// folder that -C cannot enter, and an argument that is refused.
TEST_F(ShownNames, WhatWasTypedIsOneLineWhenItIsRefused) {
  for (const testing_support::ControlCase& c : kControls) {
    SCOPED_TRACE(c.what);
    const struct Case {
      std::vector<std::string> args;
      int status;
      std::string begins;  // the first line, or how it begins where the system's reason follows
      std::string then;    // the lines after it; none: the system's reason ends the line
    } cases[] = {
        {{"-C", with("no#such", c.bytes)},
         1,
         "wallrot: cannot change into the folder 'no?such': ",
         ""},
        {{"--folder=" + scratch_ / with("no#such", c.bytes), "--shuffle"},
         1,
         "wallrot: cannot change into the folder '" + scratch_ / "no?such': ",
         ""},
        {{with("SEA#.BMP", c.bytes)},
         2,
         "wallrot: unknown argument 'SEA?.BMP'",
         "Try 'wallrot --help' for more information.\n"},
        {{with("--sh#uffle", c.bytes)},
         2,
         "wallrot: unknown option '--sh?uffle'",
         "Try 'wallrot --help' for more information.\n"},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.begins);
      RunOptions o;
      o.dir = dir_;
      o.args = k.args;
      Finished f = testing_support::run_wallrot(o);
      EXPECT_TRUE(f.exited);
      EXPECT_EQ(f.status, k.status);
      const std::string& err = f.stderr_text;
      if (k.then.empty()) {
        EXPECT_EQ(err.rfind(k.begins, 0), 0u) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
      } else {
        EXPECT_EQ(err, k.begins + "\n" + k.then);
      }
      EXPECT_EQ(names(), std::vector<std::string>{});
    }
  }
}

// --- The command line ----------------------------------------------------------------

using WallrotCommandLine = Folder;

TEST_F(WallrotCommandLine, OptionsAnswerAndAnythingElseIsRefusedWithoutTouchingTheFolder) {
  // What a run would change, here and in a folder that -C names: a bitmap
  // to compress, a settings file to copy, and a temporary file of a killed
  // run to remove.
  const Bytes sea = picture(9);
  const std::string other = scratch_ / "other";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  for (const std::string& d : {dir_, other}) {
    testing_support::write_file(d + "/SEA.BMP", sea);
    testing_support::write_file(d + "/win.ini",
                                testing_support::to_bytes(settings_naming("X.BMP")));
    testing_support::write_file(d + "/.wallrot-1-0000000000000001.tmp", Bytes{1});
  }
  const std::vector<std::string> before = names();
  const std::vector<std::string> before_other = testing_support::list_names(other);

  enum Says { nothing, usage, version, refusal };
  const struct Case {
    std::vector<std::string> args;
    int status;
    Says out, err;
    std::string refused = "";  // the first line of a refusal, after "wallrot: "
  } cases[] = {
      {{"--help"}, 0, usage, nothing},
      {{"-h"}, 0, usage, nothing},
      {{"--he"}, 0, usage, nothing},
      {{"--version"}, 0, version, nothing},
      {{"-V"}, 0, version, nothing},
      {{"-hV"}, 0, usage, nothing},
      {{"--shuffle", "--apply", "-C", other, "--help"}, 0, usage, nothing},
      {{"-C", scratch_ / "missing", "--version"}, 0, version, nothing},
      {{"-v"}, 2, nothing, refusal, "unknown option '-v'"},
      {{"."}, 2, nothing, refusal, "unknown argument '.'"},
      {{""}, 2, nothing, refusal, "unknown argument ''"},
      {{"-"}, 2, nothing, refusal, "unknown argument '-'"},
      {{"-hx"}, 2, nothing, refusal, "unknown option '-x'"},
      {{"-xh"}, 2, nothing, refusal, "unknown option '-x'"},
      {{"--HELP"}, 2, nothing, refusal, "unknown option '--HELP'"},
      {{"--helpx"}, 2, nothing, refusal, "unknown option '--helpx'"},
      {{"--help=yes"}, 2, nothing, refusal, "option '--help' takes no value"},
      {{"--shuffle", "--bogus"}, 2, nothing, refusal, "unknown option '--bogus'"},
      {{"--version", "x"}, 2, nothing, refusal, "unknown argument 'x'"},
      {{"--", "-h"}, 2, nothing, refusal, "unknown argument '-h'"},
      {{"SEA.BMP", "--help"}, 2, nothing, refusal, "unknown argument 'SEA.BMP'"},
      {{"-C", other, "--bogus"}, 2, nothing, refusal, "unknown option '--bogus'"},
      {{"--folder=" + other, "SEA.BMP"}, 2, nothing, refusal, "unknown argument 'SEA.BMP'"},
      {{"--ap"}, 2, nothing, refusal, "option '--ap' is ambiguous (--apply, --apply-with)"},
      {{"-C"}, 2, nothing, refusal, "option '-C' needs a value"},
      {{"--folder"}, 2, nothing, refusal, "option '--folder' needs a value"},
      {{"--apply-with"}, 2, nothing, refusal, "option '--apply-with' needs a value"},
      // An abbreviation is refused under the option's full name.
      {{"--fold"}, 2, nothing, refusal, "option '--folder' needs a value"},
      {{"--sh=1"}, 2, nothing, refusal, "option '--shuffle' takes no value"},
      {{"--apply=yes"}, 2, nothing, refusal, "option '--apply' takes no value"},
      {{"--apply", "--apply-with=feh"},
       2,
       nothing,
       refusal,
       "--apply and --apply-with: give one of them"},
      {{"--fit=fill"}, 2, nothing, refusal, "--fit is given only with --apply"},
      {{"--apply-with=feh", "--fit=tile"},
       2,
       nothing,
       refusal,
       "--fit: a command given by --apply-with sets its own mode"},
      {{"--apply", "--fit=zoom"},
       2,
       nothing,
       refusal,
       "--fit='zoom': not one of fill, fit, stretch, center, tile"},
      {{"--apply", "--fit"}, 2, nothing, refusal, "option '--fit' needs a value"},
      // The names as they are: no other case, and no name for "as it is".
      {{"--apply", "--fit=Fill"},
       2,
       nothing,
       refusal,
       "--fit='Fill': not one of fill, fit, stretch, center, tile"},
      {{"--apply", "--fit=keep"},
       2,
       nothing,
       refusal,
       "--fit='keep': not one of fill, fit, stretch, center, tile"},
      {{"--apply", "--fit="},
       2,
       nothing,
       refusal,
       "--fit='': not one of fill, fit, stretch, center, tile"},
      {{"--apply-with="}, 2, nothing, refusal, "--apply-with='': it names no program"},
      {{"--apply-with= \t"}, 2, nothing, refusal, "--apply-with=' ?': it names no program"},
      {{"--apply-with=feh \"x"}, 2, nothing, refusal, "--apply-with='feh \"x': a \" is not closed"},
      {{"--apply-with=\"C:\\x\\feh.exe --fill"},
       2,
       nothing,
       refusal,
       "--apply-with='\"C:\\x\\feh.exe --fill': a \" is not closed"},
  };
  // Where a program gets its words one by one, wallrot splits them as a
  // shell would; a Windows program splits its command line itself, and
  // there neither a single quote nor a backslash before anything but a
  // quote has a meaning.
  const Case posix_only[] = {
      {{"--apply-with=feh 'x", "-C", other},
       2,
       nothing,
       refusal,
       "--apply-with='feh 'x': a ' is not closed"},
      {{"--apply-with=feh x\\"},
       2,
       nothing,
       refusal,
       "--apply-with='feh x\\': it ends in a backslash"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (!testing_support::through_launcher())
    all.insert(all.end(), std::begin(posix_only), std::end(posix_only));

  std::set<std::string> usage_texts;
  for (const Case& c : all) {
    std::string shown;
    for (const std::string& a : c.args) shown.append(1, '\'').append(a).append("' ");
    SCOPED_TRACE(shown);
    RunOptions o;
    o.dir = dir_;
    o.args = c.args;
    o.capture_output = true;
    Finished r = testing_support::run_wallrot(o);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status);
    for (auto [says, got] : {std::pair{c.out, r.stdout_text}, std::pair{c.err, r.stderr_text}}) {
      if (says == nothing) {
        EXPECT_EQ(got, "");
      }
      if (says == version) {
        EXPECT_EQ(got, "wallrot " WALLROT_VERSION "\n");
      }
      if (says == usage) {
        EXPECT_EQ(got.rfind("Usage: wallrot [OPTION]...\n", 0), 0u) << got;
        for (const char* option : {"--help", "--version", "--folder=DIR", "--apply",
                                   "--apply-with=COMMAND", "--shuffle", "--fit=MODE"})
          EXPECT_NE(got.find(option), std::string::npos) << option;
        usage_texts.insert(got);
      }
      if (says == refusal) {
        EXPECT_EQ(got, "wallrot: " + c.refused + "\nTry 'wallrot --help' for more information.\n");
      }
    }
    EXPECT_EQ(names(), before);
    EXPECT_EQ(testing_support::list_names(other), before_other);
    EXPECT_EQ(data("SEA.BMP"), sea);
    EXPECT_EQ(testing_support::read_file(other + "/SEA.BMP"), sea);
  }
  EXPECT_EQ(usage_texts.size(), 1u);
}

// Where a scheduler starts the program it cannot choose the working folder;
// -C chooses it instead, and the run is the same as one started there.
TEST_F(WallrotCommandLine, FolderOptionRunsOverThatFolderAndNoOther) {
  const std::string start = scratch_ / "start";
  ASSERT_EQ(mkdir(start.c_str(), 0755), 0);
  const Bytes here = picture(30), sea = picture(31);
  testing_support::write_file(start + "/HERE.BMP", here);
  testing_support::write_file(start + "/win.ini",
                              testing_support::to_bytes(settings_naming("X.BMP")));
  const std::vector<std::string> start_names = testing_support::list_names(start);

  // Each case runs in a folder of its own: pics1, pics2, ...
  const struct Case {
    const char* what;
    std::vector<std::string> (*args)(const std::string& relative, const std::string& absolute);
  } cases[] = {
      {"-C with a relative folder",
       [](const std::string& rel, const std::string&) {
         return std::vector<std::string>{"-C", rel};
       }},
      {"--folder= with an absolute folder",
       [](const std::string&, const std::string& abs) {
         return std::vector<std::string>{"--folder=" + abs};
       }},
      {"-C joined to an absolute folder",
       [](const std::string&, const std::string& abs) {
         return std::vector<std::string>{"-C" + abs};
       }},
      {"an abbreviated --folder with a relative folder, then more options",
       [](const std::string& rel, const std::string&) {
         return std::vector<std::string>{"--fold", rel + "/", "--shuffle"};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(next_folder());
    put("SEA.BMP", sea);
    put("win.ini", settings_naming("OLD.BMP"));
    RunOptions o;
    o.dir = start;
    o.args = c.args("../pics" + std::to_string(n_folders_), dir_);

    Finished f = testing_support::run_wallrot(o);
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.stderr_text, progress("SEA.BMP"));
    EXPECT_EQ(data("SEA.BMP"), sea);
    // The entry names the picture as in a run started in the folder.
    EXPECT_EQ(text("temp.ini"), settings_naming("SEA.BMP"));
    EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP", "temp.ini", "win.ini"}));
    EXPECT_EQ(testing_support::list_names(start), start_names);
    EXPECT_EQ(testing_support::read_file(start + "/HERE.BMP"), here);
  }
}

TEST_F(WallrotCommandLine, AFolderThatCannotBeEnteredIsOneLineAndTouchesNothing) {
  const Bytes sea = picture(32);
  put("SEA.BMP", sea);
  put("win.ini", settings_naming("OLD.BMP"));
  put("NOTES.TXT", "not a folder");
  const std::vector<std::string> before = names();
  const std::string missing = scratch_ / "missing";
  // A missing folder is the one case with something for the user to do.
  const std::string kToDo =
      "; create it and put the pictures there, or name another folder with -C";
  const struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"-C", "missing"},
       "cannot change into the folder 'missing': No such file or directory" + kToDo},
      {{"--folder=" + missing, "--apply-with=true"},
       "cannot change into the folder '" + missing + "': No such file or directory" + kToDo},
      {{"-C", "NOTES.TXT"}, "cannot change into the folder 'NOTES.TXT': Not a directory"},
      {{"-C", ""}, "cannot change into the folder '': No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RunOptions o;
    o.dir = dir_;
    o.args = c.args;
    Finished f = testing_support::run_wallrot(o);
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.stderr_text, "wallrot: " + c.line + "\n");
    EXPECT_EQ(names(), before);
    EXPECT_EQ(data("SEA.BMP"), sea);
    EXPECT_FALSE(testing_support::exists(missing));
  }
}

}  // namespace
