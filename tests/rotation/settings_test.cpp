// The settings file copy: which piece is the picture entry, how it is cut,
// MS-DOS text-file reading and writing, and hostile input.
#include "rotation/settings.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

std::string rewrite(std::string_view win_ini, std::optional<std::string> bmpfile) {
  return rotation::rewrite_settings(win_ini, bmpfile ? &*bmpfile : nullptr);
}

struct Case {
  const char* name;
  std::string win_ini;
  std::optional<std::string> bmpfile;
  std::string temp_ini;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

class RewriteCase : public testing::TestWithParam<Case> {};

TEST_P(RewriteCase, GivesExactBytes) {
  const Case& c = GetParam();
  EXPECT_EQ(rewrite(c.win_ini, c.bmpfile), c.temp_ini);
}

// The cut of the entry: after the last backslash or '=' before its first '.'.
INSTANTIATE_TEST_SUITE_P(
    SettingsRewrite, RewriteCase,
    testing::Values(
        Case{"worked_example", "W=C:\\PICS\\OLD.BMP\r\n", "SEA.BMP", "W=C:\\PICS\\SEA.BMP\r\n"},
        Case{"realistic_key", "[Desktop]\r\nWallpaper=C:\\WINDOWS\\ARCHES.BMP\r\nTile=0\r\n",
             "SEA.BMP", "[Desktop]\r\nWallpaper=C:\\WINDOWS\\SEA.BMP\r\nTile=0\r\n"},
        Case{"first_dot_in_directory_name", "W=C:\\A.B\\OLD.BMP\r\n", "SEA.BMP",
             "W=C:\\SEA.BMP\r\n"},
        Case{"no_backslash_cuts_at_equals", "W=OLD.BMP\r\n", "SEA.BMP", "W=SEA.BMP\r\n"},
        Case{"drive_letter_is_lost", "W=C:OLD.BMP\r\n", "SEA.BMP", "W=SEA.BMP\r\n"},
        Case{"slash_is_no_separator", "W=C:/PICS/OLD.BMP\r\n", "SEA.BMP", "W=SEA.BMP\r\n"},
        Case{"nearest_separator_wins", "W=X\\Y=Z\\OLD.BMP\r\n", "SEA.BMP", "W=X\\Y=Z\\SEA.BMP\r\n"},
        Case{"equals_after_backslash", "W=X\\Y=OLD.BMP\r\n", "SEA.BMP", "W=X\\Y=SEA.BMP\r\n"},
        Case{"separators_after_first_dot_ignored", "W=OLD.BMP\\X\\Y.Z\r\n", "SEA.BMP",
             "W=SEA.BMP\r\n"},
        Case{"trailing_text_dropped", "W=C:\\OLD.BMP  ; old one\r\nX=1\r\n", "SEA.BMP",
             "W=C:\\SEA.BMP\r\nX=1\r\n"},
        Case{"entry_at_end_gets_line_end", "A=1\r\nW=C:\\OLD.BMP", "SEA.BMP",
             "A=1\r\nW=C:\\SEA.BMP\r\n"},
        Case{"name_written_as_given", "W=C:\\OLD.BMP\r\n", "sunset.bmp", "W=C:\\sunset.bmp\r\n"},
        Case{"cut_at_index_one", "W=.BMP\r\n", "SEA.BMP", "W=SEA.BMP\r\n"},
        // The cases left open: the entry is copied as it stands.
        Case{"no_dot_copied", "Wallpaper=(None)\r\nX=1\r\n", "SEA.BMP",
             "Wallpaper=(None)\r\nX=1\r\n"},
        Case{"no_separator_before_dot_copied", "W.BMP=C:\\X\\OLD.BMP\r\n", "SEA.BMP",
             "W.BMP=C:\\X\\OLD.BMP\r\n"},
        Case{"dot_right_after_w_copied", "W.\r\n", "SEA.BMP", "W.\r\n"},
        Case{"no_bitmap_copied", "W=C:\\PICS\\OLD.BMP\r\n", std::nullopt,
             "W=C:\\PICS\\OLD.BMP\r\n"},
        Case{"empty_bitmap_name_copied", "W=C:\\PICS\\OLD.BMP\r\n", "", "W=C:\\PICS\\OLD.BMP\r\n"},
        Case{"bitmap_name_ends_at_nul", "W=C:\\OLD.BMP\r\n", "SEA.BMP\0JUNK"s, "W=C:\\SEA.BMP\r\n"},
        // A name that would write lines of its own, or end the file, is not written.
        Case{"bitmap_name_with_line_breaks_copied", "W=C:\\OLD.BMP\r\nX=1\r\n",
             "x\r\n[boot]\r\nshell=EVIL.EXE\r\nX.bmp", "W=C:\\OLD.BMP\r\nX=1\r\n"},
        Case{"bitmap_name_with_line_feed_copied", "W=C:\\OLD.BMP\r\n", "A\nB.BMP",
             "W=C:\\OLD.BMP\r\n"},
        Case{"bitmap_name_with_ctrl_z_copied", "W=C:\\OLD.BMP\r\nX=1\r\n", "A\x1A.BMP",
             "W=C:\\OLD.BMP\r\nX=1\r\n"},
        Case{"bitmap_name_with_tab_copied", "W=C:\\OLD.BMP\r\n", "A\tB.BMP", "W=C:\\OLD.BMP\r\n"},
        Case{"bitmap_name_with_unit_separator_copied", "W=C:\\OLD.BMP\r\n", "A\x1F.BMP",
             "W=C:\\OLD.BMP\r\n"},
        Case{"bitmap_name_with_space_and_high_bytes_written", "W=C:\\OLD.BMP\r\n", "A B\xE9.BMP",
             "W=C:\\A B\xE9.BMP\r\n"},
        Case{"lone_w_copied", "W", "SEA.BMP", "W"}),
    case_name);

// Which piece is the entry: the first one, by its first character alone.
INSTANTIATE_TEST_SUITE_P(
    PictureEntry, RewriteCase,
    testing::Values(Case{"first_piece_is_entry", "W=C:\\OLD.BMP\r\n[fonts]\r\n", "SEA.BMP",
                         "W=C:\\SEA.BMP\r\n[fonts]\r\n"},
                    Case{"lower_case_and_blank_skipped",
                         "w=C:\\A.BMP\r\n W=C:\\B.BMP\r\n\tW=C:\\C.BMP\r\nW=C:\\D.BMP\r\n",
                         "SEA.BMP",
                         "w=C:\\A.BMP\r\n W=C:\\B.BMP\r\n\tW=C:\\C.BMP\r\nW=C:\\SEA.BMP\r\n"},
                    Case{"only_first_entry", "W=C:\\A.BMP\r\nW=C:\\B.BMP\r\nWx=C:\\C.BMP\r\n",
                         "SEA.BMP", "W=C:\\SEA.BMP\r\nW=C:\\B.BMP\r\nWx=C:\\C.BMP\r\n"},
                    // An entry that cannot be cut still is the entry: later ones stay.
                    Case{"uncut_entry_still_first", "Wallpaper=(None)\r\nW=C:\\B.BMP\r\n",
                         "SEA.BMP", "Wallpaper=(None)\r\nW=C:\\B.BMP\r\n"},
                    Case{"unnamed_entry_still_first", "W=C:\\A.BMP\r\nW=C:\\B.BMP\r\n",
                         std::nullopt, "W=C:\\A.BMP\r\nW=C:\\B.BMP\r\n"},
                    Case{"no_entry_complete_copy", "[windows]\r\nload=\r\nrun=\r\n\r\n", "SEA.BMP",
                         "[windows]\r\nload=\r\nrun=\r\n\r\n"},
                    Case{"empty_file", "", "SEA.BMP", ""},
                    Case{"empty_lines_before_entry", "\r\n\n\r\nW=C:\\OLD.BMP\r\n", "SEA.BMP",
                         "\r\n\r\n\r\nW=C:\\SEA.BMP\r\n"}),
    case_name);

// MS-DOS text files: CRs dropped on reading, Ctrl-Z ends the file, a CR is
// written before every LF.
INSTANTIATE_TEST_SUITE_P(
    TextFiles, RewriteCase,
    testing::Values(
        Case{"bare_line_feeds", "[a]\nW=C:\\OLD.BMP\nx=1\n", "SEA.BMP",
             "[a]\r\nW=C:\\SEA.BMP\r\nx=1\r\n"},
        Case{"lone_cr_disappears", "a\rb\r\nW=C:\\\rOLD.BMP\r\n", "SEA.BMP",
             "ab\r\nW=C:\\SEA.BMP\r\n"},
        Case{"cr_runs_collapse", "a\r\r\r\nb\n\r", std::nullopt, "a\r\nb\r\n"},
        Case{"only_carriage_returns", "\r\r\r", "SEA.BMP", ""},
        Case{"last_line_without_lf", "a\r\nb", std::nullopt, "a\r\nb"},
        Case{"ctrl_z_ends_file", "a\r\n\x1AW=C:\\OLD.BMP\r\n", "SEA.BMP", "a\r\n"},
        Case{"ctrl_z_mid_line", "ab\x1A\r\ncd\r\n", std::nullopt, "ab"},
        Case{"ctrl_z_after_entry", "W=C:\\OLD.BMP\r\n\x1Ajunk\r\n", "SEA.BMP", "W=C:\\SEA.BMP\r\n"},
        Case{"ctrl_z_in_entry_before_dot", "W=C:\\OLD\x1A.BMP\r\n", "SEA.BMP", "W=C:\\OLD"},
        Case{"ctrl_z_first",
             "\x1A"
             "W=C:\\OLD.BMP\r\n",
             "SEA.BMP", ""}),
    case_name);

// NUL bytes are ordinary characters: kept where copied, never a terminator.
INSTANTIATE_TEST_SUITE_P(
    HostileSettings, RewriteCase,
    testing::Values(
        Case{"nul_in_copied_line", "a\0b\r\nc\r\n"s, std::nullopt, "a\0b\r\nc\r\n"s},
        Case{"nul_lines", "\0\n\0\0\n"s, std::nullopt, "\0\r\n\0\0\r\n"s},
        Case{"nul_first_is_no_entry", "\0W=C:\\OLD.BMP\r\nW=C:\\OLD.BMP\r\n"s, "SEA.BMP",
             "\0W=C:\\OLD.BMP\r\nW=C:\\SEA.BMP\r\n"s},
        Case{"nul_before_cut_kept", "W=C:\0\\OLD.BMP\r\n"s, "SEA.BMP", "W=C:\0\\SEA.BMP\r\n"s},
        Case{"nul_before_dot_scanned_past", "W\0=\0OLD.BMP\r\n"s, "SEA.BMP", "W\0=SEA.BMP\r\n"s},
        Case{"nul_after_cut_dropped", "W=C:\\O\0D.BMP\0\r\n"s, "SEA.BMP", "W=C:\\SEA.BMP\r\n"},
        Case{"high_bytes", "\xff\xfe\r\nW=C:\\\x80\x81\\\xe9.BMP\xff\r\n", "SEA.BMP",
             "\xff\xfe\r\nW=C:\\\x80\x81\\SEA.BMP\r\n"}),
    case_name);

// Pieces of at most 99 characters, counted after carriage returns are dropped.
struct PieceCase {
  const char* name;
  std::size_t n_before;  // characters on the line before the 'W'
  bool crs_in_prefix;    // a lone CR after every prefix character
  bool rewritten;        // whether the 'W' begins a piece
};

class PieceBoundary : public testing::TestWithParam<PieceCase> {};

TEST_P(PieceBoundary, EntryFoundOnlyAtPieceStart) {
  const PieceCase& c = GetParam();
  std::string prefix;
  for (std::size_t n = 0; n < c.n_before; ++n) prefix += c.crs_in_prefix ? "x\r" : "x";
  const std::string plain_prefix(c.n_before, 'x');
  const std::string out = rewrite(prefix + "W=C:\\OLD.BMP\r\n", "SEA.BMP");
  EXPECT_EQ(out, plain_prefix + (c.rewritten ? "W=C:\\SEA.BMP\r\n" : "W=C:\\OLD.BMP\r\n"));
}

INSTANTIATE_TEST_SUITE_P(LinePieces, PieceBoundary,
                         testing::Values(PieceCase{"w_first", 0, false, true},
                                         PieceCase{"w_last_of_first_piece", 98, false, false},
                                         PieceCase{"w_starts_second_piece", 99, false, true},
                                         PieceCase{"w_inside_second_piece", 100, false, false},
                                         PieceCase{"w_starts_third_piece", 198, false, true},
                                         PieceCase{"crs_not_counted_98", 98, true, false},
                                         PieceCase{"crs_not_counted_99", 99, true, true}),
                         [](const testing::TestParamInfo<PieceCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST(LinePieces, RestOfLineStandsAsItsOwnLine) {
  const std::string head = "Wallpaper=C:\\WINDOWS\\OLD.BMP ";
  const std::string tail(150, 'y');
  const std::string rest = (head + tail).substr(99);
  EXPECT_EQ(rewrite("[d]\r\n" + head + tail + "\r\nx=1\r\n", "SEA.BMP"),
            "[d]\r\nWallpaper=C:\\WINDOWS\\SEA.BMP\r\n" + rest + "\r\nx=1\r\n");
}

TEST(LinePieces, ExactlyNinetyNineCharactersIsOnePiece) {
  // 98 characters and the line feed fill one piece; the next line is not cut.
  const std::string entry = "W=C:\\OLD.BMP" + std::string(86, ' ');
  ASSERT_EQ(entry.size(), 98u);
  EXPECT_EQ(rewrite(entry + "\nWx\n", "SEA.BMP"), "W=C:\\SEA.BMP\r\nWx\r\n");
  // One more character pushes the line feed into a piece of its own.
  EXPECT_EQ(rewrite(entry + " \nWx\n", "SEA.BMP"), "W=C:\\SEA.BMP\r\n\r\nWx\r\n");
}

TEST(LinePieces, FirstDotBeyondThePieceLeavesItUncut) {
  const std::string line = "W=C:\\" + std::string(100, 'D') + "\\OLD.BMP\r\n";
  const std::string later = "W=C:\\B.BMP\r\n";
  EXPECT_EQ(rewrite(line + later, "SEA.BMP"), line + later);
}

// Invariants that hold for any bytes at all.
void check_text_invariants(const std::string& out) {
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (out[k] == '\n') {
      ASSERT_TRUE(k > 0 && out[k - 1] == '\r') << "bare LF at " << k;
    }
  }
  ASSERT_EQ(out.find('\x1A'), std::string::npos);
}

// The text as reading sees it: CRs dropped, up to the first Ctrl-Z.
std::string text_of(std::string_view raw) {
  std::string text;
  for (const char c : raw.substr(0, raw.find('\x1A'))) {
    if (c != '\r') text.push_back(c);
  }
  return text;
}

TEST(HostileSettings, RandomBytesNeverBreakTheCopy) {
  // Half the bytes are those the rewrite reacts to, so every path is met often.
  static constexpr char interesting[] = {'W', 'W', '.', '\\', '=', '\n', '\r', '\x1A', '\0', 'x'};
  std::mt19937 gen(20240601);
  std::uniform_int_distribution<int> length(0, 3000);
  std::uniform_int_distribution<int> pick(0, 2 * sizeof interesting - 1);
  std::uniform_int_distribution<int> any_byte(0, 255);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::string raw(static_cast<std::size_t>(length(gen)), '\0');
    for (char& c : raw) {
      const auto k = static_cast<std::size_t>(pick(gen));
      c = k < sizeof interesting ? interesting[k] : static_cast<char>(any_byte(gen));
    }
    const std::string copied = rewrite(raw, std::nullopt);
    check_text_invariants(copied);
    std::string unwritten;
    for (const char c : copied) {
      if (c != '\r') unwritten.push_back(c);
    }
    EXPECT_EQ(unwritten, text_of(raw));
    check_text_invariants(rewrite(raw, "SEA.BMP"));
  }
}

TEST(HostileSettings, HugeFileWithEntryNearTheEnd) {
  std::string line = "load=C:\\TOOLS\\X.EXE\r\n";
  std::string raw;
  const std::size_t n_lines = (32u << 20) / line.size();
  raw.reserve((n_lines + 2) * line.size() + (1u << 20));
  for (std::size_t n = 0; n < n_lines; ++n) raw += line;
  std::string expected = raw;
  raw += "Wallpaper=C:\\WINDOWS\\OLD.BMP\r\n";
  expected += "Wallpaper=C:\\WINDOWS\\SEA.BMP\r\n";
  // A last line of a megabyte without a line feed, with many 'W' pieces.
  const std::string last(1u << 20, 'W');
  raw += last;
  expected += last;
  EXPECT_TRUE(rewrite(raw, "SEA.BMP") == expected);
}

TEST(HostileSettings, HugeLineOfSeparatorsAndDots) {
  // Every piece begins with 'W', a backslash and a dot, and holds many more
  // of both: only the first piece is cut, and no scan leaves its piece.
  std::string raw(8u << 20, '.');
  for (std::size_t k = 1; k < raw.size(); k += 3) raw[k] = '\\';
  for (std::size_t k = 0; k < raw.size(); k += 99) raw[k] = 'W';
  const std::string out = rewrite(raw, "SEA.BMP");
  const std::string entry = "W\\SEA.BMP\r\n";
  EXPECT_EQ(out.substr(0, entry.size()), entry);
  EXPECT_EQ(out.size(), raw.size() - 99 + entry.size());
  EXPECT_TRUE(out.compare(entry.size(), std::string::npos, raw, 99) == 0);
}

}  // namespace
