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
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/scratch.h"

namespace {

using testing_support::Bytes;
using testing_support::Finished;
using testing_support::RunOptions;

std::string progress(const std::string& name) {
  return name + " is being compressed...\n";
}

std::string text_of(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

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
  // private mode of the temporary file it was written as.
  ASSERT_EQ(lstat(at("temp.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~umask_now);
}

enum class Settings { file, missing, folder };  // a folder: a settings file that cannot be read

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
  constexpr Settings file = Settings::file, missing = Settings::missing, folder = Settings::folder;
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
    EXPECT_EQ(f.stderr_text, c.with_picture ? progress("SEA.BMP") : "");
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
    std::string chosen = in_listing_order(compressed).at(c.index);
    chosen.back() = 'P';

    Finished f = run(c.fake_time);
    ASSERT_EQ(f.status, 0);
    EXPECT_TRUE(testing_support::exists(at(chosen))) << chosen;
    EXPECT_EQ(text("temp.ini"), settings_naming(chosen));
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
  std::string lines;
  for (const std::string& n : in_listing_order({"STUCK.BMP", "SEA.BMP"})) lines += progress(n);

  Finished f = run();
  EXPECT_TRUE(f.exited);
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.stderr_text, lines);  // and not a word more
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
  } cases[] = {
      {"a damaged code stream",
       testing_support::concat(header, testing_support::pack_codes({65, 300}, 9)), false},
      {"no signature", testing_support::to_bytes("BM this was never compressed"), false},
      {"codes wider than 12 bits",
       testing_support::concat({0x1F, 0x9D, 0xAD, 'P'}, testing_support::pack_codes({65, 66}, 9)),
       false},
      {"the bitmap's name is taken", testing_support::compress_bytes(picture(7), 'P'), true},
      // A whole picture cut one byte into its last group: the restore would
      // lose its end, and the next run would compress what is left.
      {"a file cut short",
       [&] {
         Bytes z = testing_support::compress_bytes(picture(9), 'P');
         z.resize(z.size() - 1);
         return z;
       }(),
       false},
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
    EXPECT_EQ(f.stderr_text, "");
    EXPECT_EQ(data("SEA.BMZ"), c.compressed);
    std::vector<std::string> expected = {"SEA.BMZ", "temp.ini", "win.ini"};
    if (c.bitmap_name_taken) expected.insert(expected.begin(), "SEA.BMP");
    EXPECT_EQ(names(), expected);
    // No bitmap in the folder: the entry stays as it was.
    EXPECT_EQ(text("temp.ini"), settings_naming("OLD.BMP"));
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
  EXPECT_EQ(f.stderr_text, progress("SEA.BMP"));
  EXPECT_EQ(data("SEA.BMP"), sea);
  EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP", "temp.ini", "win.ini"}));
  EXPECT_EQ(testing_support::list_names(at("temp.ini")), std::vector<std::string>({"keep"}));
  EXPECT_EQ(text("win.ini"), settings_naming("OLD.BMP"));
}

// --- The command line ----------------------------------------------------------------

using WallrotCommandLine = Folder;

// Runs the program with its standard output in a file outside the folder.
struct Ran {
  Finished finished;
  std::string out;
};
Ran run_capturing_output(const RunOptions& o, const std::string& out_path) {
  std::fflush(stdout);
  const int saved = dup(1);
  const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (saved < 0 || fd < 0 || dup2(fd, 1) < 0) {
    ADD_FAILURE() << "cannot redirect the standard output";
    return {};
  }
  close(fd);
  Ran r;
  r.finished = testing_support::run_wallrot(o);  // the child inherits descriptor 1
  dup2(saved, 1);
  close(saved);
  r.out = text_of(testing_support::read_file(out_path).value_or(Bytes{}));
  return r;
}

TEST_F(WallrotCommandLine, OptionsAnswerAndAnythingElseIsRefusedWithoutTouchingTheFolder) {
  enum Says { nothing, usage, version };
  const struct Case {
    std::vector<std::string> args;
    int status;
    Says out, err;
  } cases[] = {
      {{"--help"}, 0, usage, nothing},
      {{"-h"}, 0, usage, nothing},
      {{"--version"}, 0, version, nothing},
      {{"-V"}, 0, version, nothing},
      {{"."}, 2, nothing, usage},
      {{""}, 2, nothing, usage},
      {{"-"}, 2, nothing, usage},
      {{"--"}, 2, nothing, usage},
      {{"-x"}, 2, nothing, usage},
      {{"--HELP"}, 2, nothing, usage},
      {{"--helpx"}, 2, nothing, usage},
      {{"-hV"}, 2, nothing, usage},
      {{"--help", "--help"}, 2, nothing, usage},
      {{"--version", "x"}, 2, nothing, usage},
      {{"SEA.BMP"}, 2, nothing, usage},
  };
  // What a run would change: a bitmap to compress, a settings file to copy,
  // and a temporary file of a killed run to remove.
  const Bytes sea = picture(9);
  put("SEA.BMP", sea);
  put("win.ini", settings_naming("OLD.BMP"));
  const std::string stale = ".wallrot-1-0000000000000001.tmp";
  put(stale, "half a picture");
  const std::vector<std::string> before = names();

  std::set<std::string> usage_texts;
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown.append(1, '\'').append(a).append("' ");
    SCOPED_TRACE(shown);
    RunOptions o;
    o.dir = dir_;
    o.args = c.args;
    Ran r = run_capturing_output(o, scratch_ / "stdout");
    EXPECT_TRUE(r.finished.exited);
    EXPECT_EQ(r.finished.status, c.status);
    for (auto [says, got] : {std::pair{c.out, r.out}, std::pair{c.err, r.finished.stderr_text}}) {
      if (says == nothing) {
        EXPECT_EQ(got, "");
      }
      if (says == version) {
        EXPECT_EQ(got, "wallrot " WALLROT_VERSION "\n");
      }
      if (says == usage) {
        EXPECT_EQ(got.rfind("Usage: wallrot\n", 0), 0u) << got;
        EXPECT_NE(got.find("--help"), std::string::npos);
        EXPECT_NE(got.find("--version"), std::string::npos);
        usage_texts.insert(got);
      }
    }
    EXPECT_EQ(names(), before);
    EXPECT_EQ(data("SEA.BMP"), sea);
    EXPECT_EQ(text("win.ini"), settings_naming("OLD.BMP"));
  }
  EXPECT_EQ(usage_texts.size(), 1u) << "help and a usage error show different texts";
}

}  // namespace
