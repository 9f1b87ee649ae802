// The one-file driver on real files, on every system: naming, an existing
// compressed file, refused headers, damaged streams, bmz's options.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "conversion/driver.h"
#include "support/codec_helpers.h"
#include "support/driver_fixture.h"
#include "support/scratch.h"

namespace {

using namespace driver_tests;

// --- Naming -----------------------------------------------------------------

// The naming rules alone, no file involved: the names the run and bmz can
// meet, with a folder part, without a dot, and the ones that are refused.
TEST(NamingRules, CompressedNamesFromTheLastComponent) {
  struct Case {
    const char* input;
    bool eligible;
    const char* output;
    char saved_char;
    bool shows;
    const char* shown;
  };
  const Case cases[] = {
      {"PIC.BMP", true, "PIC.BMZ", 'P', true, "PIC.BMP"},
      {"A.JPEG", true, "A.JPZ", 'E', true, "A.JPEG"},
      {"A.BM", true, "A.BMZ", 0, false, "A.BM"},
      {"A.", true, "A.Z", 0, false, "A."},
      {"NAME", true, "NAME.Z", 0, false, "NAME"},
      {"x.d/pic", true, "x.d/pic.Z", 0, false, "pic"},  // a dot in the folder part moves nothing
      {"pics/A.BMP", true, "pics/A.BMZ", 'P', true, "A.BMP"},
      {"A.BMZ", false, "", 0, false, ""},
      {"a.bmz", false, "", 0, false, ""},
      {"pics/", false, "", 0, false, ""},
      {"", false, "", 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    conversion::CompressedName cn;
    ASSERT_EQ(conversion::compressed_name(c.input, &cn), c.eligible);
    if (!c.eligible) continue;
    EXPECT_EQ(cn.output_name, c.output);
    EXPECT_EQ(cn.saved_char, c.saved_char);
    EXPECT_EQ(cn.show_progress, c.shows);
    EXPECT_EQ(cn.progress_name, c.shown);
  }
}

// Each case under the rules of POSIX and of Windows (which MS-DOS shares):
// where the system has device names, or drops a dot or a space at the end
// of a name, such a restored name would reach another file or a device.
TEST(NamingRules, RestoredNamesAndWhyTheyAreRefused) {
  using conversion::RestoredName;
  const platform::NameRules posix{}, windows{true, true};
  struct Case {
    const char* input;
    int saved;  // -1: the header saves no character
    platform::NameRules rules;
    RestoredName verdict;
    const char* output_or_text;  // the restored name, or the refusal's text
  };
  const Case cases[] = {
      {"PIC.BMZ", 'P', posix, RestoredName::ok, "PIC.BMP"},
      {"PIC.BMZ", 'P', windows, RestoredName::ok, "PIC.BMP"},
      {"NAME.Z", -1, posix, RestoredName::ok, "NAME"},
      {"A.BZ", -1, posix, RestoredName::ok, "A.B"},
      {"pics/A.Z", -1, posix, RestoredName::ok, "pics/A"},
      {"Z", -1, posix, RestoredName::empty, "the restored name would be empty"},
      {"pics/.Z", -1, posix, RestoredName::empty, "the restored name would be empty"},
      {"pics/..Z", -1, windows, RestoredName::empty, "the restored name would be empty"},
      {"SEA.BMZ", '/', posix, RestoredName::bad_char,
       "the saved character '/' makes no plain file name"},
      {"SEA.BMZ", '\\', posix, RestoredName::bad_char,
       "the saved character '\\' makes no plain file name"},
      {"SEA.BMZ", ':', posix, RestoredName::bad_char,
       "the saved character ':' makes no plain file name"},
      {"SEA.BMZ", 0x01, posix, RestoredName::bad_char,
       "the saved character 0x01 makes no plain file name"},
      {"SEA.BMZ", 'z', posix, RestoredName::same_as_input,
       "the restored name is the compressed file's own name"},
      // A saved space or dot: a name of its own on POSIX, dropped on Windows.
      {"SEA.BMZ", ' ', posix, RestoredName::ok, "SEA.BM "},
      {"SEA.BMZ", '.', posix, RestoredName::ok, "SEA.BM."},
      {"SEA.BMZ", ' ', windows, RestoredName::bad_char,
       "the saved character 0x20 makes no plain file name"},
      {"SEA.BMZ", '.', windows, RestoredName::bad_char,
       "the saved character '.' makes no plain file name"},
      {"SEA..Z", -1, posix, RestoredName::ok, "SEA."},
      {"SEA..Z", -1, windows, RestoredName::dropped_end,
       "the restored name ends in a dot or a space, which this system drops"},
      {"SEA Z", -1, windows, RestoredName::dropped_end,
       "the restored name ends in a dot or a space, which this system drops"},
      // Device names: a file's on POSIX, a device on Windows.
      {"COM1Z", -1, posix, RestoredName::ok, "COM1"},
      {"COM1Z", -1, windows, RestoredName::device,
       "the restored name names a device on this system"},
      {"NUZ", 'L', windows, RestoredName::device,
       "the restored name names a device on this system"},
      {"pics/AUX.BMZ", 'P', windows, RestoredName::device,
       "the restored name names a device on this system"},
      {"AUX.d/PIC.BMZ", 'P', windows, RestoredName::ok, "AUX.d/PIC.BMP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " saving " + std::to_string(c.saved) +
                 (c.rules.device_names ? " on Windows" : " on POSIX"));
    std::string out = "untouched";
    RestoredName v =
        conversion::restored_name(c.input, c.saved >= 0, static_cast<char>(c.saved), &out, c.rules);
    ASSERT_EQ(v, c.verdict);
    if (v == RestoredName::ok) {
      EXPECT_EQ(out, c.output_or_text);
    } else {
      EXPECT_EQ(out, "untouched");
      EXPECT_EQ(conversion::restored_name_text(v, static_cast<char>(c.saved)), c.output_or_text);
    }
  }
}

struct NameCase {
  const char* input;
  const char* output;
  char saved_char;
  const char* progress;  // what the progress line shows, or "" for none
  const char* restored;  // what restoring the output gives back
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.input;
}

class Naming : public DriverTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(Naming, BothDirectionsFollowTheNamingRule) {
  const NameCase& c = GetParam();
  if (std::string(c.input).find('/') != std::string::npos) testing_support::make_dir("pics");
  const Bytes data = picture();
  testing_support::write_file(c.input, data);

  Options opt = compress_opts();
  std::vector<std::string> shown;
  opt.compressing = [&shown](std::string_view name) { shown.emplace_back(name); };
  testing::internal::CaptureStderr();
  conversion::Result r = conversion::convert_file(c.input, opt);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.outcome, Outcome::ok) << conversion::describe(r);
  EXPECT_EQ(r.output_name, c.output);
  // The driver prints nothing; the progress line is its caller's.
  EXPECT_EQ(err, "");
  EXPECT_EQ(shown, *c.progress ? std::vector<std::string>{c.progress} : std::vector<std::string>{});
  EXPECT_FALSE(testing_support::exists(c.input));
  Bytes z = contents(c.output);
  ASSERT_GE(z.size(), 4u);
  EXPECT_EQ(z[0], 0x1F);
  EXPECT_EQ(z[1], 0x9D);
  if (c.saved_char) {
    EXPECT_EQ(z[2], 0xAC);
    EXPECT_EQ(z[3], static_cast<std::uint8_t>(c.saved_char));
  } else {
    EXPECT_EQ(z[2], 0x8C);
  }

  testing::internal::CaptureStderr();
  r = conversion::convert_file(c.output, restore_opts());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(r.outcome, Outcome::ok) << conversion::describe(r);
  EXPECT_EQ(r.output_name, c.restored);
  EXPECT_FALSE(testing_support::exists(c.output));
  EXPECT_EQ(contents(c.restored), data);
  EXPECT_EQ(names(), std::vector<std::string>(
                         {std::string(c.restored).substr(0, std::string(c.restored).find('/'))}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Naming,
    ::testing::Values(NameCase{"PIC.BMP", "PIC.BMZ", 'P', "PIC.BMP", "PIC.BMP"},
                      NameCase{"pic.bmp", "pic.bmZ", 'p', "pic.bmp", "pic.bmp"},
                      NameCase{"A.JPEG", "A.JPZ", 'E', "A.JPEG", "A.JPE"},
                      NameCase{"A.BM", "A.BMZ", 0, "", "A.BM"},
                      NameCase{"A.B", "A.BZ", 0, "", "A.B"}, NameCase{"A.", "A.Z", 0, "", "A"},
                      NameCase{"NAME", "NAME.Z", 0, "", "NAME"},
                      NameCase{"pics/A.BMP", "pics/A.BMZ", 'P', "A.BMP", "pics/A.BMP"},
                      // Names outside ASCII pass through unchanged, as UTF-8.
                      NameCase{"\xD0\x9C\xD0\xBE\xD1\x80\xD0\xB5.bmp",
                               "\xD0\x9C\xD0\xBE\xD1\x80\xD0\xB5.bmZ", 'p',
                               "\xD0\x9C\xD0\xBE\xD1\x80\xD0\xB5.bmp",
                               "\xD0\x9C\xD0\xBE\xD1\x80\xD0\xB5.bmp"}));

TEST_F(InputChecks, NamesEndingInZAndMissingInputsTouchNothing) {
  testing_support::write_file("PIC.BMZ", testing_support::to_bytes("not even compressed"));
  testing_support::write_file("notes.z", testing_support::to_bytes("plain"));
  struct Case {
    const char* name;
    Outcome outcome;
  } cases[] = {{"PIC.BMZ", Outcome::not_eligible},
               {"notes.z", Outcome::not_eligible},
               {"GONE.BMP", Outcome::input_open_failed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    conversion::Result r = conversion::convert_file(c.name, compress_opts());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(names(), std::vector<std::string>({"PIC.BMZ", "notes.z"}));
  }
}

// --- An existing file at the output name ------------------------------------------

// The run's compress direction replaces an existing compressed file only
// when it holds this very picture (as an interrupted run leaves it): two
// bitmaps may share one compressed name (A.BMP and A.BMp), and an older
// compressed file may hold another picture. Otherwise the bitmap stays.
TEST_F(ExistingOutput, TheRunReplacesACompressedFileOnlyWhenItHoldsTheSamePicture) {
  const Bytes data = picture();
  const Bytes other = testing_support::make_picture(8, 160, 120);
  const Bytes z = testing_support::compress_bytes(data, 'P');
  Bytes longer = data;
  longer.push_back(0);
  struct Case {
    const char* what;
    Bytes existing;
    bool replaced;
  } cases[] = {
      {"the same picture", z, true},
      {"the same picture, another saved character", testing_support::compress_bytes(data, 'p'),
       true},
      {"another picture", testing_support::compress_bytes(other, 'P'), false},
      {"the start of the picture",
       testing_support::compress_bytes(Bytes(data.begin(), data.end() - 1), 'P'), false},
      {"the picture and one byte more", testing_support::compress_bytes(longer, 'P'), false},
      {"an empty picture", testing_support::compress_bytes({}, 'P'), false},
      {"no compressed data", testing_support::to_bytes("notes"), false},
      {"a damaged stream",
       testing_support::concat({0x1F, 0x9D, 0xAC, 'P'}, testing_support::pack_codes({65, 300}, 9)),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::write_file("SEA.BMP", data);
    testing_support::write_file("SEA.BMZ", c.existing);
    testing::internal::CaptureStderr();
    EXPECT_EQ(conversion::convert_for_run("SEA.BMP", Direction::compress).outcome == Outcome::ok,
              c.replaced);
    testing::internal::GetCapturedStderr();
    if (c.replaced) {
      EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMZ"}));
      EXPECT_EQ(contents("SEA.BMZ"), z);
    } else {
      EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP", "SEA.BMZ"}));
      EXPECT_EQ(contents("SEA.BMP"), data);
      EXPECT_EQ(contents("SEA.BMZ"), c.existing);
    }
    testing_support::remove_path("SEA.BMP");
    testing_support::remove_path("SEA.BMZ");
  }
}

// --- Headers the restore direction refuses or accepts --------------------------------

struct HeaderCase {
  const char* what;
  const char* name;
  Bytes bytes;
  Outcome outcome;
  const char* restored;  // with Outcome::ok: the restored (empty) file
};

TEST_F(RestoreHeaders, RefusedOnesTouchNothingAndAcceptedOnesRestore) {
  const HeaderCase cases[] = {
      {"empty file", "SEA.BMZ", {}, Outcome::not_compressed, ""},
      {"one byte", "SEA.BMZ", {0x1F}, Outcome::not_compressed, ""},
      {"two bytes", "SEA.BMZ", {0x1F, 0x9D}, Outcome::not_compressed, ""},
      {"wrong signature", "SEA.BMZ", {0x1F, 0x8B, 0x08, 0x00}, Outcome::not_compressed, ""},
      {"a bitmap", "SEA.BMZ", {'B', 'M', 0x36, 0x00}, Outcome::not_compressed, ""},
      {"17-bit codes", "SEA.BMZ", {0x1F, 0x9D, 0x91, 0x41}, Outcome::maxbits_too_big, ""},
      {"31-bit codes", "SEA.BMZ", {0x1F, 0x9D, 0xFF}, Outcome::maxbits_too_big, ""},
      {"flag without saved character", "SEA.BMZ", {0x1F, 0x9D, 0xAC}, Outcome::no_saved_char, ""},
      {"saved slash", "SEA.BMZ", {0x1F, 0x9D, 0xAC, '/'}, Outcome::bad_restored_name, ""},
      {"saved backslash", "SEA.BMZ", {0x1F, 0x9D, 0xAC, '\\'}, Outcome::bad_restored_name, ""},
      {"saved NUL", "SEA.BMZ", {0x1F, 0x9D, 0xAC, 0x00}, Outcome::bad_restored_name, ""},
      {"saved control character",
       "SEA.BMZ",
       {0x1F, 0x9D, 0xAC, 0x0A},
       Outcome::bad_restored_name,
       ""},
      {"saved DEL", "SEA.BMZ", {0x1F, 0x9D, 0xAC, 0x7F}, Outcome::bad_restored_name, ""},
      {"saved colon", "SEA.BMZ", {0x1F, 0x9D, 0xAC, ':'}, Outcome::bad_restored_name, ""},
      {"saved 'Z': onto itself", "SEA.BMZ", {0x1F, 0x9D, 0xAC, 'Z'}, Outcome::same_as_input, ""},
      {"saved 'z': onto itself but for case",
       "SEA.BMZ",
       {0x1F, 0x9D, 0xAC, 'z'},
       Outcome::same_as_input,
       ""},
      {"header only", "SEA.BMZ", {0x1F, 0x9D, 0xAC, 'P'}, Outcome::ok, "SEA.BMP"},
      {"bit 0x40 is ignored", "SEA.BMZ", {0x1F, 0x9D, 0xEC, 'P'}, Outcome::ok, "SEA.BMP"},
      {"no saved character: .Z", "SEA.Z", {0x1F, 0x9D, 0x8C}, Outcome::ok, "SEA"},
      {"no saved character: .AZ", "SEA.AZ", {0x1F, 0x9D, 0x8C}, Outcome::ok, "SEA.A"},
      {"no saved character: .BMZ", "SEA.BMZ", {0x1F, 0x9D, 0x8C}, Outcome::ok, "SEA.BM"},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::write_file(c.name, c.bytes);
    conversion::Result r = conversion::convert_file(c.name, restore_opts());
    EXPECT_EQ(r.outcome, c.outcome) << conversion::describe(r);
    if (c.outcome == Outcome::ok) {
      EXPECT_EQ(names(), std::vector<std::string>({c.restored}));
      EXPECT_EQ(contents(c.restored), Bytes{});
      testing_support::remove_path(c.restored);
    } else {
      EXPECT_EQ(names(), std::vector<std::string>({c.name}));
      EXPECT_EQ(contents(c.name), c.bytes);
      testing_support::remove_path(c.name);
    }
  }
}

// --- Streams that cannot be completed -----------------------------------------------

TEST_F(DamagedFiles, ADamagedStreamRemovesThePartialOutputAndKeepsTheInput) {
  using testing_support::pack_codes;
  struct Case {
    const char* what;
    Bytes stream;
  } cases[] = {
      {"first code not a byte", pack_codes({300}, 9)},
      {"code beyond the next free one", pack_codes({65, 66, 300}, 9)},
  };
  const Bytes old_bmp = testing_support::to_bytes("the picture restored last time");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = testing_support::concat({0x1F, 0x9D, 0xAC, 'P'}, c.stream);
    testing_support::write_file("SEA.BMZ", file);
    testing_support::write_file("SEA.BMP", old_bmp);
    conversion::Result r = conversion::convert_file("SEA.BMZ", restore_opts());
    EXPECT_EQ(r.outcome, Outcome::damaged);
    EXPECT_EQ(contents("SEA.BMZ"), file);
    // The file that would have been replaced is not touched either.
    EXPECT_EQ(contents("SEA.BMP"), old_bmp);
    EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP", "SEA.BMZ"}));
  }
}

// Cuts where whole 12-bit codes end inside a group (3, 6 and 9 bytes into
// it) or at its end look like the end of a shorter stream; the picture's
// own size shows them.
TEST_F(DamagedFiles, ACutTheCodeStreamCannotShowIsCaughtByTheBitmapsSize) {
  const Bytes data = picture();
  const Bytes z = testing_support::compress_bytes(data, 'P');
  // 4 header bytes and the 9-, 10- and 11-bit codes: 12-bit groups from here.
  constexpr std::size_t k12 = 4 + 288 + 640 + 1408;
  ASSERT_GT(z.size(), k12 + 200);
  for (std::size_t cut : {k12 + 60, k12 + 63, k12 + 66, k12 + 69}) {
    SCOPED_TRACE(cut);
    const Bytes cut_z(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(cut));
    ASSERT_TRUE(testing_support::restore_bytes(cut_z).has_value()) << "the stream shows this cut";
    testing_support::write_file("SEA.BMZ", cut_z);
    conversion::Result r = conversion::convert_file("SEA.BMZ", restore_opts());
    EXPECT_EQ(r.outcome, Outcome::short_of_bitmap) << conversion::describe(r);
    EXPECT_EQ(r.bitmap_size, data.size());
    EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMZ"}));
    testing_support::remove_path("SEA.BMZ");
  }
}

// --- The options bmz uses --------------------------------------------------------------

TEST_F(BmzOptions, KeepInputAndRefuseExistingOutput) {
  const Bytes data = picture();
  testing_support::write_file("SEA.BMP", data);
  Options opt;
  opt.keep_input = true;
  opt.force = false;
  ASSERT_EQ(conversion::convert_file("SEA.BMP", opt).outcome, Outcome::ok);
  EXPECT_EQ(contents("SEA.BMP"), data);
  const Bytes z = contents("SEA.BMZ");
  EXPECT_EQ(z, testing_support::compress_bytes(data, 'P'));

  conversion::Result r = conversion::convert_file("SEA.BMP", opt);
  EXPECT_EQ(r.outcome, Outcome::output_exists);
  EXPECT_EQ(conversion::describe(r), "SEA.BMZ already exists");
  EXPECT_EQ(contents("SEA.BMZ"), z);
  EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP", "SEA.BMZ"}));
}

// The input is changed after its first block has been read (the progress
// callback is the seam). Another file renamed onto its name, or its name
// removed, leaves the output as the only copy of what was read: it stays,
// and nothing is deleted. A file written to makes the output stale: it goes,
// and the input stays, even when its time of writing is put back. Either way
// the conversion fails. Where the system refuses to rename onto a file that
// is open, as Wine does, the picture read is converted as usual and the
// other file stays.
TEST_F(WriteErrors, AnInputThatChangesWhileItIsReadIsNeverDeleted) {
  const Bytes data = testing_support::make_picture(3, 400, 300);  // several blocks
  const Bytes z = testing_support::compress_bytes(data, 'P');
  const Bytes other = testing_support::make_picture(4, 50, 50);
  const Bytes padding(2, 0);  // to a 4-byte boundary
  ASSERT_GT(z.size(), 2 * 131072u);
  enum class Change { renamed_over, removed, appended, rewritten };
  struct Case {
    const char* what;
    Change change;
    Outcome outcome;
  } cases[] = {
      {"another file renamed onto its name", Change::renamed_over, Outcome::input_replaced},
      {"its name removed", Change::removed, Outcome::input_replaced},
      {"appended to", Change::appended, Outcome::input_changed},
      {"written to in place", Change::rewritten, Outcome::input_changed},
  };
  for (Direction dir : {Direction::compress, Direction::restore}) {
    const bool compress = dir == Direction::compress;
    const std::string in = compress ? "SEA.BMP" : "SEA.BMZ";
    const std::string out = compress ? "SEA.BMZ" : "SEA.BMP";
    const Bytes& in_bytes = compress ? data : z;
    const Bytes& out_bytes = compress ? z : data;
    for (const Case& c : cases) {
      // Appending to a compressed file makes its stream damaged instead.
      if (!compress && c.change == Change::appended) continue;
#ifdef _WIN32
      // Here a file removed while it is open keeps its name until it is
      // closed: no name goes while the file is read.
      if (c.change == Change::removed) continue;
#endif
      SCOPED_TRACE(std::string(compress ? "compress, " : "restore, ") + c.what);
      testing_support::write_file(in, in_bytes);
      bool changed = false, refused = false;
      Options opt;
      opt.direction = dir;
      opt.progress = [&](std::uint64_t, std::uint64_t) {
        if (changed) return;
        changed = true;
        // Past the file system's clock tick, so that the change time moves.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        switch (c.change) {
          case Change::renamed_over:
            testing_support::write_file("NEW", other);
            refused = !testing_support::rename_over("NEW", in);
            break;
          case Change::removed:
            testing_support::remove_path(in);
            break;
          case Change::appended:
            // Padding: a whole picture more would run past the size the
            // bitmap's header records, which is refused first.
            testing_support::write_into(in, testing_support::kAtEnd, padding);
            break;
          case Change::rewritten:
            // The same bytes again over the start: the contents stay.
            testing_support::write_into(in, 0, Bytes(in_bytes.begin(), in_bytes.begin() + 100),
                                        true);
            break;
        }
      };
      conversion::Result r = conversion::convert_file(in, opt);
      if (refused) {
        EXPECT_EQ(r.outcome, Outcome::ok) << conversion::describe(r);
        EXPECT_EQ(contents(out), out_bytes);
        EXPECT_EQ(contents("NEW"), other);
        EXPECT_EQ(names(), std::vector<std::string>({"NEW", out}));
        testing_support::remove_path("NEW");
        testing_support::remove_path(out);
        continue;
      }
      EXPECT_EQ(r.outcome, c.outcome) << conversion::describe(r);
      switch (c.change) {
        case Change::renamed_over:
          EXPECT_EQ(contents(in), other);
          EXPECT_EQ(contents(out), out_bytes);
          EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP", "SEA.BMZ"}));
          break;
        case Change::removed:
          EXPECT_EQ(contents(out), out_bytes);
          EXPECT_EQ(names(), std::vector<std::string>({out}));
          break;
        case Change::appended:
          EXPECT_EQ(contents(in), testing_support::concat(in_bytes, padding));
          EXPECT_EQ(names(), std::vector<std::string>({in}));
          break;
        case Change::rewritten:
          EXPECT_EQ(contents(in), in_bytes);
          EXPECT_EQ(names(), std::vector<std::string>({in}));
          break;
      }
      testing_support::remove_path(in);
      testing_support::remove_path(out);
    }
  }
}

// --- The failure texts ---------------------------------------------------------------

// One table, and the words each program adds: the cases that the programs'
// suites cannot bring about at will.
TEST(FailureText, EachProgramAddsItsWordsToTheOneTable) {
  using conversion::Wording;
  const auto result = [](Outcome o) {
    conversion::Result r;
    r.outcome = o;
    r.output_name = "SEA.BMZ";
    return r;
  };
  conversion::Result replaced = result(Outcome::input_replaced);
  replaced.stranded = ".wallrot-aside-1-SEA.BMP";
  conversion::Result dir = result(Outcome::input_not_regular);
  dir.input_kind = platform::FileKind::folder;
  conversion::Result missing = result(Outcome::input_open_failed);
  missing.os_error = "No such file or directory";
  const Wording none{}, bmz{Wording::Program::bmz, Direction::compress, "SEA.BMP"},
      run{Wording::Program::run, Direction::compress, "SEA.BMP"},
      run_restore{Wording::Program::run, Direction::restore, "SEA.BMZ"};
  const struct Case {
    conversion::Result r;
    Wording w;
    std::string text;
  } cases[] = {
      {result(Outcome::ok), run, "ok"},
      {result(Outcome::names_device), none, "names a device on this system"},
      {result(Outcome::names_device), run, "names a device on this system, left alone"},
      {result(Outcome::names_device), bmz, "names a device on this system, left alone"},
      {replaced, none,
       "replaced or removed while it was read; SEA.BMZ holds what was read, and the file that "
       "took its name is kept as .wallrot-aside-1-SEA.BMP"},
      {replaced, run_restore,
       "replaced or removed while it was read; SEA.BMZ holds what was read, and the file that "
       "took its name is kept as .wallrot-aside-1-SEA.BMP"},
      {dir, none, "not a regular file"},
      {dir, bmz, "is a folder, ignored"},
      {missing, run, "cannot be read: No such file or directory"},
      {missing, bmz, "No such file or directory"},
      {result(Outcome::damaged), run_restore, "damaged data at byte 0, kept compressed"},
      {result(Outcome::not_eligible), Wording{Wording::Program::bmz, Direction::compress, "A.Z"},
       "already has a compressed name (it ends in 'Z'), unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(conversion::describe(c.r, c.w), c.text);
  }
}

}  // namespace
