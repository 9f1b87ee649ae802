// WALLROT.EXE and BMZ.EXE in DOSBox, on a mounted host folder and on a
// FAT16 image: the same files and the same lines as the Linux build, the
// listing order that only an image has, a full disk, the read-only
// attribute as far as DOSBox shows it, leftovers of a killed run, and files
// that go from one system to the other. Each test skips while the dos
// build's programs are missing.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dos/dosbox.h"
#include "support/codec_helpers.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

using dos_testing::DriveC;
using dos_testing::Machine;
using dos_testing::program_lines;
using dos_testing::StepResult;
using testing_support::Bytes;
using testing_support::compress_bytes;
using testing_support::make_picture;
using testing_support::progress;
using testing_support::to_bytes;

// The 8.3 name that the DOS programs give an output in progress ("~WR",
// five hexadecimal digits, ".$$$"), for the leftover of a killed run: the
// one place that names its form.
constexpr const char* kStaleTemporary = "~WR0CAFE.$$$";

// A settings file with lines ending both ways; the copy is DOS text.
const char* const kWinIni =
    "[windows]\nload=\n[Desktop]\r\nWallpaper=C:\\WINDOWS\\OLD.BMP\nTileWallpaper=0\r\n";
std::string temp_ini_naming(const std::string& bitmap) {
  return "[windows]\r\nload=\r\n[Desktop]\r\nWallpaper=C:\\WINDOWS\\" + bitmap +
         "\r\nTileWallpaper=0\r\n";
}

// A stream whose second code is beyond the table: damaged at byte 5.
Bytes damaged_stream() {
  return testing_support::concat({0x1F, 0x9D, 0xAC, 'P'},
                                 testing_support::pack_codes({65, 300}, 9));
}

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}
std::string compressed_name(std::string bitmap) {
  bitmap.back() = 'Z';
  return bitmap;
}
std::vector<std::string> bitmaps_in(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : names)
    if (ends_with(n, ".BMP")) out.push_back(n);
  return out;
}

// The seeds of the choice (100 x minutes + seconds) that the clock went
// through between two runs of PROBE.COM, which prints the DOS time on its
// second line. The emulated clock runs on from the pinned start, so a step
// between the two saw one of these.
std::vector<int> seeds_between(const StepResult& before, const StepResult& after) {
  auto seconds = [](const StepResult& r) {
    const std::size_t line = r.out.find("\r\n");
    EXPECT_NE(line, std::string::npos) << r.out;
    const std::string t = r.out.substr(line + 2 + 11, 8);  // HH:MM:SS
    return std::stoi(t.substr(0, 2)) * 3600 + std::stoi(t.substr(3, 2)) * 60 +
           std::stoi(t.substr(6, 2));
  };
  std::vector<int> seeds;
  for (int t = seconds(before); t <= seconds(after); ++t)
    seeds.push_back(t / 60 % 60 * 100 + t % 60);
  EXPECT_FALSE(seeds.empty());
  return seeds;
}

// The Linux build's bmz, in a host folder.
testing_support::Finished linux_bmz(const std::string& dir, const std::vector<std::string>& args) {
  testing_support::RunOptions o;
  o.dir = dir;
  o.program = BMZ_BINARY;
  o.args = args;
  o.native = true;
  o.capture_output = true;
  o.input = Bytes{};
  return testing_support::run(o);
}

std::string not_built(const char* name, const char* variable) {
  return std::string(name) +
         " is not built: cmake --workflow --preset dos makes build/dos/tools/, or name it with " +
         variable;
}

class DosTest : public testing::Test {
 protected:
  void need(bool wallrot, bool bmz) {
    if (std::string why = dos_testing::missing_tools(); !why.empty()) GTEST_SKIP() << why;
    if (wallrot && dos_testing::wallrot_exe().empty())
      GTEST_SKIP() << not_built("WALLROT.EXE", "DOS_WALLROT_EXE");
    if (bmz && dos_testing::bmz_exe().empty()) GTEST_SKIP() << not_built("BMZ.EXE", "DOS_BMZ_EXE");
  }
  // A machine with the programs that exist on D:.
  static std::unique_ptr<Machine> machine(DriveC kind, int cylinders = 8) {
    auto m = std::make_unique<Machine>(kind, cylinders);
    m->add_program(dos_testing::probe_com(), "PROBE.COM");
    if (!dos_testing::wallrot_exe().empty())
      m->add_program(dos_testing::wallrot_exe(), "WALLROT.EXE");
    if (!dos_testing::bmz_exe().empty()) m->add_program(dos_testing::bmz_exe(), "BMZ.EXE");
    return m;
  }
};

class Wallrot : public DosTest {
 protected:
  void SetUp() override { need(true, false); }
};
class WallrotOnBoth : public Wallrot, public testing::WithParamInterface<DriveC> {};
class Bmz : public DosTest {
 protected:
  void SetUp() override { need(false, true); }
};
class BmzOnBoth : public Bmz, public testing::WithParamInterface<DriveC> {};

std::string drive_name(const testing::TestParamInfo<DriveC>& p) {
  return p.param == DriveC::folder ? "Folder" : "Image";
}

// --- wallrot --------------------------------------------------------------------------

TEST_P(WallrotOnBoth, TwoRunsOverPicturesLeaveOneBitmapAndTheLinuxBuildsFiles) {
  std::unique_ptr<Machine> m = machine(GetParam());
  // Put in alphabetical order, so that the folder's order (DOSBox sorts a
  // host folder's names) and the image's are the same.
  std::map<std::string, Bytes> pictures = {{"FOREST.BMP", make_picture(1, 320, 200)},
                                           {"HILLS.BMP", make_picture(2, 200, 150)},
                                           {"SEA.BMP", make_picture(3, 320, 200)},
                                           {"SUNSET.BMP", make_picture(4, 256, 192)}};
  m->put("WIN.INI", to_bytes(kWinIni));
  std::string first_progress;
  for (const auto& [name, data] : pictures) {
    m->put(name, data);
    first_progress += progress(name);
  }
  const std::size_t first = m->step("WALLROT.EXE");
  const std::size_t second = m->step("WALLROT.EXE");
  std::vector<StepResult> r = m->run();
  ASSERT_TRUE(r[first].started && r[second].started) << m->log();

  EXPECT_EQ(r[first].status, 0);
  EXPECT_EQ(r[first].err, program_lines(first_progress));
  EXPECT_EQ(r[first].out, "");
  // The second run compresses the one bitmap the first restored.
  EXPECT_EQ(r[second].status, 0);
  EXPECT_EQ(r[second].out, "");
  std::string again;
  for (const auto& [name, data] : pictures)
    if (r[second].err == program_lines(progress(name))) again = name;
  EXPECT_NE(again, "") << r[second].err;

  const std::vector<std::string> names = m->names();
  const std::vector<std::string> bitmaps = bitmaps_in(names);
  ASSERT_EQ(bitmaps.size(), 1u) << testing::PrintToString(names);
  std::set<std::string> expected = {"WIN.INI", "TEMP.INI"};
  for (const auto& [name, data] : pictures) {
    SCOPED_TRACE(name);
    if (name == bitmaps[0]) {
      EXPECT_EQ(m->get(name), data);
      expected.insert(name);
    } else {
      EXPECT_EQ(m->get(compressed_name(name)), compress_bytes(data, 'P'));
      expected.insert(compressed_name(name));
    }
  }
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  EXPECT_EQ(m->get("WIN.INI"), to_bytes(kWinIni));
  EXPECT_EQ(m->get("TEMP.INI"), to_bytes(temp_ini_naming(bitmaps[0])));
  if (GetParam() == DriveC::image) {
    EXPECT_EQ(m->file_system_errors(), "");
  }
}

TEST_P(WallrotOnBoth, ADamagedCompressedFileIsKeptAndTheNextOneRestored) {
  std::unique_ptr<Machine> m = machine(GetParam());
  // At 12:34:56 the seed 3456 picks the first of four; the clock may pass
  // two more seconds before the run reads it, which picks the second or
  // the third: every pick is damaged, and the tries end at the fourth.
  const Bytes damaged = damaged_stream();
  const Bytes good = make_picture(7, 160, 120);
  const std::vector<std::string> order = {"D1.BMZ", "D2.BMZ", "D3.BMZ", "GOOD.BMZ"};
  m->put("WIN.INI", to_bytes(kWinIni));
  for (std::size_t i = 0; i < 3; ++i) m->put(order[i], damaged);
  m->put("GOOD.BMZ", compress_bytes(good, 'P'));
  const std::size_t before = m->step("PROBE.COM");
  const std::size_t run = m->step("WALLROT.EXE");
  const std::size_t after = m->step("PROBE.COM");
  std::vector<StepResult> r = m->run("2020-01-01 12:34:56");
  ASSERT_TRUE(r[run].started) << m->log();

  std::set<std::string> lines;
  for (int seed : seeds_between(r[before], r[after])) {
    std::string expected;
    for (std::size_t i = static_cast<std::size_t>(seed) % 4; i < 3; ++i)
      expected += "wallrot: " + order[i] + ": damaged data at byte 5, kept compressed\n";
    lines.insert(program_lines(expected));
  }
  EXPECT_TRUE(lines.count(r[run].err)) << r[run].err << "\none of:\n"
                                       << testing::PrintToString(lines);
  EXPECT_EQ(r[run].status, 1);
  EXPECT_EQ(m->get("GOOD.BMP"), good);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(m->get(order[i]), damaged) << order[i];
  const std::vector<std::string> names = m->names();
  EXPECT_EQ(
      std::set<std::string>(names.begin(), names.end()),
      (std::set<std::string>{"WIN.INI", "TEMP.INI", "D1.BMZ", "D2.BMZ", "D3.BMZ", "GOOD.BMP"}));
  EXPECT_EQ(m->get("TEMP.INI"), to_bytes(temp_ini_naming("GOOD.BMP")));
  if (GetParam() == DriveC::image) {
    EXPECT_EQ(m->file_system_errors(), "");
  }
}

TEST_P(WallrotOnBoth, TheLeftoverOfAKilledRunIsRemoved) {
  std::unique_ptr<Machine> m = machine(GetParam());
  const Bytes sea = make_picture(8, 160, 120);
  m->put("SEA.BMP", sea);
  m->put(kStaleTemporary, Bytes(3000, 0x55));
  m->put("KEEP.TMP", Bytes(10, 1));  // not a name of the programs
  const std::size_t run = m->step("WALLROT.EXE");
  std::vector<StepResult> r = m->run();
  ASSERT_TRUE(r[run].started) << m->log();
  EXPECT_EQ(r[run].status, 0);
  EXPECT_EQ(r[run].err, program_lines(progress("SEA.BMP")));
  EXPECT_EQ(m->get("SEA.BMP"), sea);
  const std::vector<std::string> names = m->names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"SEA.BMP", "KEEP.TMP"}));
}

// A folder of many pictures: the names of the listings fit the memory the
// program has, every bitmap is compressed and one restored.
TEST_F(Wallrot, AFolderOfManyPicturesIsRotated) {
  std::unique_ptr<Machine> m = machine(DriveC::folder);
  constexpr int kPictures = 400;
  const Bytes tiny = make_picture(3, 8, 8);
  std::string lines;
  for (int i = 0; i < kPictures; ++i) {
    std::string name = "P" + std::to_string(1000 + i).substr(1) + ".BMP";
    m->put(name, tiny);
    lines += progress(name);
  }
  const std::size_t run = m->step("WALLROT.EXE");
  std::vector<StepResult> r = m->run();
  ASSERT_TRUE(r[run].started) << m->log();
  EXPECT_EQ(r[run].status, 0);
  EXPECT_EQ(r[run].err, program_lines(lines));
  const std::vector<std::string> names = m->names();
  const std::vector<std::string> bitmaps = bitmaps_in(names);
  ASSERT_EQ(bitmaps.size(), 1u);
  EXPECT_EQ(m->get(bitmaps[0]), tiny);
  EXPECT_EQ(names.size(), std::size_t{kPictures});
}

INSTANTIATE_TEST_SUITE_P(Drive, WallrotOnBoth, testing::Values(DriveC::folder, DriveC::image),
                         drive_name);

TEST_F(Wallrot, TheClockPicksInTheImagesListingOrder) {
  std::unique_ptr<Machine> m = machine(DriveC::image);
  // Directory entries in reverse alphabetical order: at 12:34:56 the seed
  // 3456 picks the first entry, D.BMZ, where a sorted listing would give
  // A.BMZ; a second later the second entry, C.BMZ, where sorted gives B.BMZ.
  const std::vector<std::string> order = {"D.BMZ", "C.BMZ", "B.BMZ", "A.BMZ"};
  std::map<std::string, Bytes> pictures;
  m->put("WIN.INI", to_bytes(kWinIni));
  for (std::size_t i = 0; i < order.size(); ++i) {
    std::string bitmap = order[i];
    bitmap.back() = 'P';
    pictures[bitmap] = make_picture(static_cast<unsigned>(20 + i), 96, 64);
    m->put(order[i], compress_bytes(pictures[bitmap], 'P'));
  }
  ASSERT_EQ(m->names(), (std::vector<std::string>{"WIN.INI", "D.BMZ", "C.BMZ", "B.BMZ", "A.BMZ"}));
  const std::size_t before = m->step("PROBE.COM");
  const std::size_t run = m->step("WALLROT.EXE");
  const std::size_t after = m->step("PROBE.COM");
  std::vector<StepResult> r = m->run("2020-01-01 12:34:56");
  ASSERT_TRUE(r[run].started) << m->log();
  EXPECT_EQ(r[run].status, 0);
  EXPECT_EQ(r[run].err, "");

  const std::vector<std::string> bitmaps = bitmaps_in(m->names());
  ASSERT_EQ(bitmaps.size(), 1u) << testing::PrintToString(m->names());
  std::set<std::string> picks;
  for (int seed : seeds_between(r[before], r[after])) {
    std::string pick = order[static_cast<std::size_t>(seed) % order.size()];
    pick.back() = 'P';
    picks.insert(pick);
  }
  EXPECT_TRUE(picks.count(bitmaps[0]))
      << bitmaps[0] << " is none of " << testing::PrintToString(picks);
  EXPECT_EQ(m->get(bitmaps[0]), pictures[bitmaps[0]]);
  EXPECT_FALSE(m->get(compressed_name(bitmaps[0])));
  EXPECT_EQ(m->get("TEMP.INI"), to_bytes(temp_ini_naming(bitmaps[0])));
}

TEST_F(Wallrot, OnAFullImageNothingIsLost) {
  // The smallest hard disk DOSBox takes, filled up to a few clusters: no
  // picture fits compressed, the one compressed file does not fit restored.
  std::unique_ptr<Machine> m = machine(DriveC::image, 6);
  const Bytes p1 = make_picture(30, 320, 200);
  const Bytes p2 = make_picture(31, 256, 160);
  const Bytes q = make_picture(32, 320, 200);
  const Bytes q_file = compress_bytes(q, 'P');
  m->put("WIN.INI", to_bytes(kWinIni));
  m->put("P1.BMP", p1);
  m->put("P2.BMP", p2);
  m->put("Q.BMZ", q_file);
  const std::uint64_t room = 8 * 512;
  m->put("FILLER.DAT", Bytes(static_cast<std::size_t>(m->free_bytes() - room), 0xF0));
  ASSERT_EQ(m->free_bytes(), room);
  const std::size_t run = m->step("WALLROT.EXE");
  std::vector<StepResult> r = m->run();
  ASSERT_TRUE(r[run].started) << m->log();

  EXPECT_EQ(r[run].status, 1);
  EXPECT_EQ(m->get("P1.BMP"), p1);
  EXPECT_EQ(m->get("P2.BMP"), p2);
  EXPECT_EQ(m->get("Q.BMZ"), q_file);
  std::vector<std::string> names = m->names();
  std::erase(names, "TEMP.INI");
  EXPECT_EQ(names,
            (std::vector<std::string>{"WIN.INI", "P1.BMP", "P2.BMP", "Q.BMZ", "FILLER.DAT"}));
  // No cluster of an output in progress stays taken.
  EXPECT_EQ(m->free_bytes(), room - (m->get("TEMP.INI") ? 512 : 0));
  EXPECT_EQ(m->file_system_errors(), "");
  // Each of the three says why, in its own line.
  const std::string err = r[run].err;
  for (const char* name : {"P1.BMP", "P2.BMP", "Q.BMZ"})
    EXPECT_NE(err.find(std::string("wallrot: ") + name + ": "), std::string::npos) << name << ":\n"
                                                                                   << err;
}

TEST_F(Wallrot, ReadOnlyFilesAsFarAsDosBoxShowsThem) {
  // DOSBox reports the read-only attribute to the program, but neither
  // enforces it nor lets a program set it: what shows here is what the
  // program does on seeing it, not what DOS would refuse.
  std::unique_ptr<Machine> m = machine(DriveC::image);
  const Bytes sea = make_picture(40, 160, 120);
  const Bytes other = make_picture(41, 160, 120);
  // A read-only bitmap is compressed like any other.
  m->put("SEA.BMP", sea);
  m->set_read_only("SEA.BMP");
  const std::size_t alone = m->step("WALLROT.EXE");
  std::vector<StepResult> r = m->run();
  ASSERT_TRUE(r[alone].started) << m->log();
  EXPECT_EQ(r[alone].status, 0);
  EXPECT_EQ(r[alone].err, program_lines(progress("SEA.BMP")));
  EXPECT_EQ(m->get("SEA.BMP"), sea);
  EXPECT_EQ(m->names(), std::vector<std::string>{"SEA.BMP"});

  // A read-only file in the way of the compressed name is not replaced. Three
  // other compressed files come first in the listing, so that every seed of
  // the seconds the run may see restores one of them.
  m = machine(DriveC::image);
  std::map<std::string, Bytes> pictures;
  for (const char* n : {"A.BMZ", "B.BMZ", "C.BMZ"}) {
    std::string bitmap = n;
    bitmap.back() = 'P';
    pictures[bitmap] = make_picture(static_cast<unsigned>(42 + pictures.size()), 64, 48);
    m->put(n, compress_bytes(pictures[bitmap], 'P'));
  }
  const Bytes in_the_way = compress_bytes(other, 'P');
  m->put("SEA.BMZ", in_the_way);
  m->set_read_only("SEA.BMZ");
  m->put("SEA.BMP", sea);
  const std::size_t before = m->step("PROBE.COM");
  const std::size_t blocked = m->step("WALLROT.EXE");
  const std::size_t after = m->step("PROBE.COM");
  r = m->run("2020-01-01 12:34:56");
  ASSERT_TRUE(r[blocked].started) << m->log();
  EXPECT_EQ(r[blocked].status, 1);
  const std::string blocked_line = program_lines(
      progress("SEA.BMP") + "wallrot: SEA.BMP: SEA.BMZ exists and is read-only, not replaced\n");
  EXPECT_EQ(r[blocked].err.substr(0, blocked_line.size()), blocked_line) << r[blocked].err;
  EXPECT_EQ(m->get("SEA.BMP"), sea);
  EXPECT_EQ(m->get("SEA.BMZ"), in_the_way);
  EXPECT_TRUE(m->read_only("SEA.BMZ"));
  bool picks_sea = false;
  for (int seed : seeds_between(r[before], r[after])) picks_sea |= seed % 4 == 3;
  if (!picks_sea) {
    // The restore never came to SEA.BMZ: nothing after the line above.
    EXPECT_EQ(r[blocked].err, blocked_line);
    std::vector<std::string> bitmaps = bitmaps_in(m->names());
    ASSERT_EQ(bitmaps.size(), 2u) << testing::PrintToString(m->names());
    const std::string restored = bitmaps[0] == "SEA.BMP" ? bitmaps[1] : bitmaps[0];
    EXPECT_EQ(m->get(restored), pictures[restored]);
  }
}

TEST_F(Wallrot, OptionsTouchNothingAndDashCTakesADriveLetter) {
  std::unique_ptr<Machine> m = machine(DriveC::image);
  const Bytes a = make_picture(70, 96, 64);
  const Bytes b = make_picture(71, 96, 64);
  m->put("A.BMP", a);
  m->put("B.BMP", b);
  const std::size_t version = m->step("WALLROT.EXE", "--version");
  const std::size_t help = m->step("WALLROT.EXE", "--help");
  const std::size_t unknown = m->step("WALLROT.EXE", "--bogus");
  std::vector<StepResult> r = m->run();
  ASSERT_TRUE(r[version].started && r[help].started && r[unknown].started) << m->log();
  testing_support::ScratchDir linux_dir;
  auto linux_wallrot = [&](const std::string& arg) {
    testing_support::RunOptions o;
    o.dir = linux_dir.path();
    o.args = {arg};
    o.native = true;
    o.capture_output = true;
    o.input = Bytes{};
    return testing_support::run(o);
  };
  const testing_support::Finished linux_version = linux_wallrot("--version");
  const testing_support::Finished linux_unknown = linux_wallrot("--bogus");
  EXPECT_EQ(r[version].status, 0);
  EXPECT_EQ(r[version].out, program_lines(linux_version.stdout_text));
  EXPECT_EQ(r[help].status, 0);
  EXPECT_NE(r[help].out, "");
  EXPECT_EQ(r[help].err, "");
  EXPECT_EQ(r[unknown].status, 2);
  EXPECT_EQ(r[unknown].err, program_lines(linux_unknown.stderr_text));
  EXPECT_EQ(m->names(), (std::vector<std::string>{"A.BMP", "B.BMP"}));

  // From drive D:, the folder given with its drive.
  m->command("D:");
  const std::size_t elsewhere = m->step("WALLROT.EXE", "-C C:\\");
  r = m->run();
  ASSERT_TRUE(r[elsewhere].started) << m->log();
  EXPECT_EQ(r[elsewhere].status, 0);
  EXPECT_EQ(r[elsewhere].err, program_lines(progress("A.BMP") + progress("B.BMP")));
  const std::vector<std::string> bitmaps = bitmaps_in(m->names());
  ASSERT_EQ(bitmaps.size(), 1u) << testing::PrintToString(m->names());
  const std::string other = bitmaps[0] == "A.BMP" ? "B.BMZ" : "A.BMZ";
  EXPECT_EQ(m->get(bitmaps[0]), bitmaps[0] == "A.BMP" ? a : b);
  EXPECT_EQ(m->get(other), compress_bytes(other == "A.BMZ" ? a : b, 'P'));
}

// Each picture of the folder is in it, as a bitmap or as the Linux build's
// compressed file of it; exactly one is a bitmap. Returns that one.
std::string one_bitmap_and_the_rest_compressed(const std::string& dir,
                                               const std::map<std::string, Bytes>& pictures) {
  std::string bitmap;
  for (const auto& [name, data] : pictures) {
    SCOPED_TRACE(name);
    if (std::optional<Bytes> b = testing_support::read_file(dir + "/" + name)) {
      EXPECT_EQ(bitmap, "") << "two bitmaps";
      EXPECT_EQ(*b, data);
      EXPECT_FALSE(testing_support::exists(dir + "/" + compressed_name(name)));
      bitmap = name;
    } else {
      EXPECT_EQ(testing_support::read_file(dir + "/" + compressed_name(name)),
                compress_bytes(data, 'P'));
    }
  }
  EXPECT_NE(bitmap, "");
  return bitmap;
}

TEST_F(Wallrot, AFolderGoesFromDosToLinuxAndBack) {
  std::unique_ptr<Machine> m = machine(DriveC::folder);
  std::map<std::string, Bytes> pictures;
  for (unsigned i = 0; i < 3; ++i) {
    const std::string name = "PIC" + std::to_string(i) + ".BMP";
    pictures[name] = make_picture(80 + i, 160, 120);
    m->put(name, pictures[name]);
  }
  std::size_t run = m->step("WALLROT.EXE");
  std::vector<StepResult> r = m->run();
  ASSERT_TRUE(r[run].started) << m->log();
  EXPECT_EQ(r[run].status, 0);
  const std::string shown_on_dos = one_bitmap_and_the_rest_compressed(m->folder(), pictures);

  // The Linux build over what DOS left: the bitmap compressed, one restored.
  testing_support::RunOptions o;
  o.dir = m->folder();
  o.native = true;
  o.fake_time = "2020-01-01 12:40:01";
  testing_support::Finished f = testing_support::run(o);
  EXPECT_EQ(f.status, 0) << f.stderr_text;
  EXPECT_EQ(f.stderr_text, progress(shown_on_dos));
  one_bitmap_and_the_rest_compressed(m->folder(), pictures);

  // And DOS again over what Linux left.
  run = m->step("WALLROT.EXE");
  r = m->run();
  ASSERT_TRUE(r[run].started) << m->log();
  EXPECT_EQ(r[run].status, 0);
  EXPECT_EQ(r[run].err.find("wallrot:"), std::string::npos) << r[run].err;
  one_bitmap_and_the_rest_compressed(m->folder(), pictures);
}

// --- bmz ------------------------------------------------------------------------------

TEST_P(BmzOnBoth, CompressesRestoresTestsAndListsAsTheLinuxBuild) {
  std::unique_ptr<Machine> m = machine(GetParam());
  const Bytes sea = make_picture(50, 320, 200);
  const Bytes land = make_picture(51, 200, 150);
  const Bytes sky = make_picture(52, 120, 90);
  m->put("SEA.BMP", sea);
  m->put("LAND.BMZ", compress_bytes(land, 'P'));
  m->put("SKY.BMP", sky);
  m->put("BAD.BMZ", damaged_stream());
  const std::size_t keep = m->step("BMZ.EXE", "-k SEA.BMP");
  const std::size_t test = m->step("BMZ.EXE", "-t SEA.BMZ LAND.BMZ");
  const std::size_t list = m->step("BMZ.EXE", "-l SEA.BMZ");
  const std::size_t bad = m->step("BMZ.EXE", "-t BAD.BMZ SEA.BMZ");
  const std::size_t taken = m->step("BMZ.EXE", "SEA.BMP");
  const std::size_t restore = m->step("BMZ.EXE", "-d LAND.BMZ");
  const std::size_t round = m->step("BMZ.EXE", "SKY.BMP");
  const std::size_t back = m->step("BMZ.EXE", "-d SKY.BMZ");
  // Streams: to standard output, and from standard input.
  const std::size_t to_stdout = m->step("BMZ.EXE", "-c SEA.BMP");
  const std::size_t from_stdin = m->step("BMZ.EXE", "-d", compress_bytes(land, 'P'));
  std::vector<StepResult> r = m->run();
  for (const StepResult& s : r) ASSERT_TRUE(s.started) << m->log();

  // The same situations under the Linux build, for the lines it prints.
  testing_support::ScratchDir linux_dir;
  testing_support::write_file(linux_dir / "SEA.BMZ", compress_bytes(sea, 'P'));
  testing_support::write_file(linux_dir / "SEA.BMP", sea);
  testing_support::write_file(linux_dir / "BAD.BMZ", damaged_stream());
  const testing_support::Finished linux_list = linux_bmz(linux_dir.path(), {"-l", "SEA.BMZ"});
  const testing_support::Finished linux_bad =
      linux_bmz(linux_dir.path(), {"-t", "BAD.BMZ", "SEA.BMZ"});
  const testing_support::Finished linux_taken = linux_bmz(linux_dir.path(), {"SEA.BMP"});

  const struct {
    const char* what;
    std::size_t step;
    int status;
    std::string out, err;
  } steps[] = {
      {"-k", keep, 0, "", ""},
      {"-t", test, 0, "", ""},
      {"-l", list, 0, program_lines(linux_list.stdout_text), ""},
      {"-t of a damaged file", bad, linux_bad.status, "", program_lines(linux_bad.stderr_text)},
      {"an output that exists", taken, linux_taken.status, "",
       program_lines(linux_taken.stderr_text)},
      {"-d", restore, 0, "", ""},
      {"compress", round, 0, "", ""},
      {"-d of what it wrote", back, 0, "", ""},
      {"-c", to_stdout, 0, testing_support::text_of(compress_bytes(sea, 'P')), ""},
      {"-d of a stream", from_stdin, 0, testing_support::text_of(land), ""},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(r[s.step].status, s.status);
    EXPECT_EQ(r[s.step].out, s.out);
    EXPECT_EQ(r[s.step].err, s.err);
  }
  EXPECT_EQ(linux_bad.status, 1);
  EXPECT_EQ(linux_bad.stderr_text, "bmz: BAD.BMZ: damaged data at byte 5\n");
  EXPECT_EQ(linux_taken.status, 1);

  EXPECT_EQ(m->get("SEA.BMP"), sea);
  EXPECT_EQ(m->get("SEA.BMZ"), compress_bytes(sea, 'P'));
  EXPECT_EQ(m->get("LAND.BMP"), land);
  EXPECT_EQ(m->get("SKY.BMP"), sky);
  EXPECT_EQ(m->get("BAD.BMZ"), damaged_stream());
  const std::vector<std::string> names = m->names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"SEA.BMP", "SEA.BMZ", "LAND.BMP", "SKY.BMP", "BAD.BMZ"}));
}

INSTANTIATE_TEST_SUITE_P(Drive, BmzOnBoth, testing::Values(DriveC::folder, DriveC::image),
                         drive_name);

// Testing and restoring, a walk takes only the files that begin with the
// format's signature: another format's file whose name ends in Z is
// passed over without a word, as on the other systems.
TEST_F(Bmz, AWalkTakesOnlyTheFilesThatHoldTheSignature) {
  std::unique_ptr<Machine> m = machine(DriveC::folder);
  const Bytes sea = make_picture(53, 64, 48);
  const Bytes notes = to_bytes("not compressed\r\n");
  const Bytes other = {0x1F, 0x8B, 0x08, 0x00};
  m->put("SEA.BMZ", compress_bytes(sea, 'P'));
  m->put("NOTES.TXZ", notes);
  m->put("OTHER.TAZ", other);
  const std::size_t test = m->step("BMZ.EXE", "-t -r .");
  const std::size_t restore = m->step("BMZ.EXE", "-d -r .");
  std::vector<StepResult> r = m->run();
  for (std::size_t step : {test, restore}) {
    ASSERT_TRUE(r[step].started) << m->log();
    EXPECT_EQ(r[step].status, 0) << step;
    EXPECT_EQ(r[step].err, "") << step;
  }
  EXPECT_EQ(m->get("SEA.BMP"), sea);
  EXPECT_EQ(m->get("NOTES.TXZ"), notes);
  EXPECT_EQ(m->get("OTHER.TAZ"), other);
  const std::vector<std::string> names = m->names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"SEA.BMP", "NOTES.TXZ", "OTHER.TAZ"}));
}

TEST_F(Bmz, FilesWrittenOnDosRestoreOnLinuxAndTheOtherWayRound) {
  std::unique_ptr<Machine> m = machine(DriveC::folder);
  const Bytes dos_picture = make_picture(60, 320, 200);
  m->put("FROMDOS.BMP", dos_picture);
  // Linux writes every width its bmz can; DOS restores them all, the widths
  // over 12 bits with tables in memory of their own.
  testing_support::ScratchDir linux_dir;
  std::map<std::string, Bytes> from_linux;
  for (int bits : {9, 12, 13, 16}) {
    const std::string name = "W" + std::to_string(bits) + ".BMP";
    from_linux[name] = make_picture(static_cast<unsigned>(61 + bits), 320, 200);
    testing_support::write_file(linux_dir / name, from_linux[name]);
    testing_support::Finished f = linux_bmz(linux_dir.path(), {"-b", std::to_string(bits), name});
    ASSERT_EQ(f.status, 0) << f.stderr_text;
    const std::optional<Bytes> compressed =
        testing_support::read_file(linux_dir / compressed_name(name));
    ASSERT_TRUE(compressed);
    ASSERT_EQ((*compressed)[2] & 0x1F, bits);
    m->put(compressed_name(name), *compressed);
  }
  const std::size_t write = m->step("BMZ.EXE", "FROMDOS.BMP");
  std::vector<std::size_t> restores;
  for (const auto& [name, data] : from_linux)
    restores.push_back(m->step("BMZ.EXE", "-d " + compressed_name(name)));
  std::vector<StepResult> r = m->run();
  ASSERT_TRUE(r[write].started) << m->log();
  EXPECT_EQ(r[write].status, 0);
  EXPECT_EQ(r[write].err, "");
  for (std::size_t i : restores) {
    EXPECT_EQ(r[i].status, 0) << i;
    EXPECT_EQ(r[i].err, "") << i;
  }
  for (const auto& [name, data] : from_linux) EXPECT_EQ(m->get(name), data) << name;

  const std::optional<Bytes> written = m->get("FROMDOS.BMZ");
  ASSERT_TRUE(written);
  testing_support::write_file(linux_dir / "FROMDOS.BMZ", *written);
  testing_support::Finished f = linux_bmz(linux_dir.path(), {"-d", "FROMDOS.BMZ"});
  EXPECT_EQ(f.status, 0) << f.stderr_text;
  EXPECT_EQ(testing_support::read_file(linux_dir / "FROMDOS.BMP"), dos_picture);
}

}  // namespace
