// The real wallrot binary over folders where pictures share names: two
// bitmaps of one compressed name, an older compressed file beside a bitmap,
// bitmaps with several hard links, names that Windows gives its devices.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/folder.h"
#include "support/codec_helpers.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

using testing_support::Bytes;
using testing_support::Finished;

class SharedNames : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0); }
  std::string at(const std::string& name) const { return dir_ + "/" + name; }
  Finished run() const {
    testing_support::RunOptions o;
    o.dir = dir_;
    return testing_support::run_wallrot(o);
  }
  // Each name in the folder with the picture it holds: a bitmap's bytes, or
  // what a compressed file decodes to; nothing for one that does not decode.
  std::map<std::string, std::optional<Bytes>> pictures() const {
    std::map<std::string, std::optional<Bytes>> m;
    for (const std::string& n : testing_support::list_names(dir_)) {
      auto b = testing_support::read_file(at(n));
      if (platform::match_pattern("*.BMZ", n))
        m[n] = b ? testing_support::restore_bytes(*b) : std::nullopt;
      else
        m[n] = b;
    }
    return m;
  }
  // How many files of the folder hold `picture`, in either form.
  int forms_of(const Bytes& picture) const {
    int k = 0;
    for (const auto& [name, held] : pictures()) k += held && *held == picture;
    return k;
  }

  testing_support::ScratchDir scratch_;
  std::string dir_ = scratch_ / "pics";
};

// A.BMP and A.BMp both compress to A.BMZ, and C.BMP meets an older C.BMZ of
// another picture: the first bitmap takes the name, the others stay as they
// are, and the run reports the failure. No picture is lost.
TEST_F(SharedNames, TwoPicturesOfOneCompressedNameBothSurvive) {
  std::map<std::string, Bytes> data;
  unsigned seed = 1;
  for (const char* n : {"A.BMP", "A.BMp", "B.BMP", "C.BMP"}) {
    data[n] = testing_support::make_picture(seed++, 64, 48);
    testing_support::write_file(at(n), data[n]);
  }
  const Bytes older = testing_support::make_picture(seed, 64, 48);
  testing_support::write_file(at("C.BMZ"), testing_support::compress_bytes(older, 'P'));

  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "first run" : "second run");
    Finished f = run();
    ASSERT_TRUE(f.exited);
    EXPECT_EQ(f.status, 1);
    for (const auto& [name, picture] : data) EXPECT_GE(forms_of(picture), 1) << name;
    EXPECT_GE(forms_of(older), 1);
    for (const auto& [name, held] : pictures()) EXPECT_TRUE(held.has_value()) << name;
  }
}

// A bitmap with other names is compressed like any other: each name of the
// folder ends in one form, and a name outside the folder keeps the bitmap.
// An older A.BMZ whose picture differs from A.BMP in one byte only holds
// another picture, and phase 2 does not restore it over the bitmap: the compare reads the bitmap in
// chunks of 16 KiB, and a byte at the end of one, or at the very end, counts like any other.
TEST_F(SharedNames, ACompressedFileOfAPictureThatDiffersInOneByteIsNotReplaced) {
  const Bytes data = testing_support::make_picture(5, 200, 150);
  constexpr std::size_t kChunk = 16384;
  ASSERT_GT(data.size(), 3 * kChunk);
  for (std::size_t at_byte : {data.size() - 1, kChunk - 1, 2 * kChunk - 1, kChunk}) {
    SCOPED_TRACE(testing::Message() << "differs at byte " << at_byte);
    Bytes older = data;
    older[at_byte] ^= 0x01;
    const Bytes z = testing_support::compress_bytes(older, 'P');
    testing_support::write_file(at("A.BMP"), data);
    testing_support::write_file(at("A.BMZ"), z);
    Finished f = run();
    ASSERT_TRUE(f.exited);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.stderr_text, testing_support::progress("A.BMP") +
                                 "wallrot: A.BMP: A.BMZ exists and holds another picture\n"
                                 "wallrot: A.BMZ: A.BMP already exists, kept compressed\n");
    EXPECT_EQ(testing_support::read_file(at("A.BMP")), data);
    EXPECT_EQ(testing_support::read_file(at("A.BMZ")), z);
    EXPECT_EQ(testing_support::list_names(dir_).size(), 2u);
    for (const std::string& n : testing_support::list_names(dir_)) unlink(at(n).c_str());
  }
}

TEST_F(SharedNames, HardLinkedBitmapsEndInOneFormEach) {
  const Bytes sea = testing_support::make_picture(1, 64, 48);
  const Bytes land = testing_support::make_picture(2, 64, 48);
  testing_support::write_file(at("SEA.BMP"), sea);
  ASSERT_EQ(link(at("SEA.BMP").c_str(), at("SKY.BMP").c_str()), 0);
  testing_support::write_file(at("LAND.BMP"), land);
  ASSERT_EQ(link(at("LAND.BMP").c_str(), (scratch_ / "outside.bmp").c_str()), 0);

  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "first run" : "second run");
    Finished f = run();
    ASSERT_TRUE(f.exited);
    EXPECT_EQ(f.status, 0) << f.stderr_text;
    int restored = 0;
    for (const char* base : {"SEA", "SKY", "LAND"}) {
      const std::string bmp = std::string(base) + ".BMP", bmz = std::string(base) + ".BMZ";
      const bool is_bmp = testing_support::exists(at(bmp)),
                 is_bmz = testing_support::exists(at(bmz));
      EXPECT_NE(is_bmp, is_bmz) << base;
      restored += is_bmp;
      auto held = pictures()[is_bmp ? bmp : bmz];
      EXPECT_TRUE(held && *held == (std::string(base) == "LAND" ? land : sea)) << base;
    }
    EXPECT_EQ(restored, 1);
    EXPECT_EQ(testing_support::read_file(scratch_ / "outside.bmp"), land);
  }
}

// A folder shared with another system can hold files that Windows reads as
// its devices: opening AUX.bmp there reaches the serial port, not the file.
// On Windows the run leaves each of them out of every phase with one line,
// and rotates the others; on POSIX they are pictures like any other.
TEST_F(SharedNames, DeviceNamesAreLeftAloneWhereTheSystemHasThem) {
  const bool windows = testing_support::through_launcher();
  const std::vector<std::string> devices = {"AUX.bmp",  "CON .BMP",   "NUL.BMP",
                                            "COM1.BMP", "lpt1.bmp",   "COM\xC2\xB9.bmp",
                                            "PRN.BMZ",  "nul.txt.BMZ"};
  const std::vector<std::string> others = {"SEA.BMP", "SKY.bmp", "LAND.BMZ"};
  std::map<std::string, Bytes> data;
  unsigned seed = 1;
  for (const std::vector<std::string>* names : {&devices, &others}) {
    for (const std::string& n : *names) {
      data[n] = testing_support::make_picture(seed++, 32, 24);
      const bool compressed = platform::match_pattern("*.BMZ", n);
      testing_support::write_file(
          at(n), compressed ? testing_support::compress_bytes(data[n], 'P') : data[n]);
    }
  }
  testing_support::write_file(
      at("win.ini"), testing_support::to_bytes("[Desktop]\r\nWallpaper=C:\\PICS\\SEA.BMP\r\n"));
  std::map<std::string, Bytes> written;
  for (const std::string& n : devices) written[n] = *testing_support::read_file(at(n));

  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "first run" : "second run");
    Finished f = run();
    ASSERT_TRUE(f.exited);
    EXPECT_EQ(f.status, 0) << f.stderr_text;
    // Besides the progress lines, one line for each device name.
    std::vector<std::string> lines;
    std::istringstream err(f.stderr_text);
    for (std::string line; std::getline(err, line);)
      if (!line.ends_with(" is being compressed...")) lines.push_back(line);
    std::vector<std::string> expected;
    if (windows)
      for (const std::string& n : devices)
        expected.push_back("wallrot: " + n + ": names a device on this system, left alone");
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected) << f.stderr_text;

    // Each picture of the rotation in one form, one of them a bitmap, and
    // the copy of the settings names it; the devices' files as they were.
    std::vector<std::string> rotated = others;
    if (windows) {
      for (const std::string& n : devices) EXPECT_EQ(testing_support::read_file(at(n)), written[n]);
    } else {
      rotated.insert(rotated.end(), devices.begin(), devices.end());
    }
    for (const std::string& n : rotated) EXPECT_EQ(forms_of(data[n]), 1) << n;
    std::vector<std::string> bitmaps;
    for (const auto& [name, held] : pictures()) {
      const bool device = std::find(devices.begin(), devices.end(), name) != devices.end();
      if (platform::match_pattern("*.bmp", name) && !(windows && device)) bitmaps.push_back(name);
    }
    ASSERT_EQ(bitmaps.size(), 1u);
    auto ini = testing_support::read_file(at("temp.ini"));
    ASSERT_TRUE(ini.has_value());
    EXPECT_EQ(testing_support::text_of(*ini),
              "[Desktop]\r\nWallpaper=C:\\PICS\\" + bitmaps[0] + "\r\n");
  }
}

}  // namespace
