// The wallpaper layer's text rules, in process: the words of a command, the
// desktop and its keys, the URI of a path and the values as the settings
// tool prints them. The programs' suites reach them only through a desktop.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "wallpaper/desktop_commands.h"
#include "wallpaper/desktop_settings.h"
#include "wallpaper/words.h"

namespace {

// Checks the wallpaper functions against tables of inputs and exact results, calling them directly
// without starting a program. Each table is walked with SCOPED_TRACE naming the row and EXPECT
// checks that do not stop the loop, so one bad row does not hide the next. The command splitters
// refuse input by returning false with a message, while the sway command and the setting parser
// return an empty optional. The tests share no state and can run in any order.
TEST(Command, SplitsIntoWordsWithQuotesAndBackslashes) {
  // Quotes group text but do not end a word, so a'b'"c"d is the one word abcd, and '' still yields
  // an empty word. Inside single quotes a backslash is plain; inside double quotes it stays before
  // d but is dropped before a quote or another backslash. Nothing is expanded: $HOME, ~ and *.bmp
  // come out as typed, and a semicolon is a word like the others.
  const struct Case {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"feh --bg-fill", {"feh", "--bg-fill"}},
      {" \tfeh\n --bg-fill  ", {"feh", "--bg-fill"}},
      {"set 'my pics' x", {"set", "my pics", "x"}},
      {R"(set 'a\b' "c\d")", {"set", R"(a\b)", R"(c\d)"}},
      {R"(set "a \" b" "\\")", {"set", R"(a " b)", R"(\)"}},
      {R"(set a\ b \' \")", {"set", "a b", "'", "\""}},
      {R"(set a'b'"c"d)", {"set", "abcd"}},
      {"set '' \"\"", {"set", "", ""}},
      {"set $HOME ~ *.bmp ; rm", {"set", "$HOME", "~", "*.bmp", ";", "rm"}},
      {"set 'a\nb'", {"set", "a\nb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> words;
    std::string why;
    EXPECT_TRUE(wallpaper::split_command(c.text, &words, &why)) << why;
    EXPECT_EQ(words, c.words);
  }
  // The messages are compared in full, so a change of wording must be made here too. In the third
  // row the backslash escapes the last quote, which leaves the first one open.
  const struct Refused {
    const char* text;
    const char* why;
  } refused[] = {
      {"set 'a b", "a ' is not closed"},     {"set \"a b", "a \" is not closed"},
      {R"(set "a\")", "a \" is not closed"}, {"set a\\", "it ends in a backslash"},
      {"", "it names no program"},           {" \t\n", "it names no program"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.text);
    std::vector<std::string> words = {"left over"};
    std::string why;
    EXPECT_FALSE(wallpaper::split_command(r.text, &words, &why));
    EXPECT_EQ(why, r.why);
  }
}

// A Windows program splits its own command line, and backslashes are its
// folder separators: they stand for themselves except before a quote.
TEST(WindowsCommand, SplitsAsAWindowsProgramSplitsItsCommandLine) {
  // Before a quote, each pair of backslashes gives one, and an odd one left over makes the quote
  // literal. So a\\\"b, with three, becomes a\"b, while four give two backslashes and the quote
  // then opens a quoted part. The program's own name is different: in "C:\my dir\"set.exe the
  // backslash stays and the quote closes. A doubled quote inside quotes gives one quote and the
  // quoted part goes on. Single quotes, $, % and ^ have no special meaning.
  const struct Case {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {R"("C:\Program Files\x\set.exe" --fill)", {R"(C:\Program Files\x\set.exe)", "--fill"}},
      {R"(Z:\tools\set.exe)", {R"(Z:\tools\set.exe)"}},
      {R"("C:\my dir\"set.exe --fill)", {R"(C:\my dir\set.exe)", "--fill"}},
      {R"(p a\\b c\ \\)", {"p", R"(a\\b)", R"(c\)", R"(\\)"}},
      {R"(p a\"b)", {"p", R"(a"b)"}},
      {R"(p a\\"b c")", {"p", R"(a\b c)"}},
      {R"(p a\\\"b)", {"p", R"(a\"b)"}},
      {R"(p a\\\\"b c" d)", {"p", R"(a\\b c)", "d"}},
      {R"(p "ab\"c" "\\" d)", {"p", R"(ab"c)", R"(\)", "d"}},
      {R"(p a"b"" c" d)", {"p", R"(ab" c)", "d"}},
      {R"(p 'a b' $HOME %PATH% ^&)", {"p", "'a", "b'", "$HOME", "%PATH%", "^&"}},
      {"p \"\" x", {"p", "", "x"}},
      {"  p\t\tx  ", {"p", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> words;
    std::string why;
    EXPECT_TRUE(wallpaper::split_windows_command(c.text, &words, &why)) << why;
    EXPECT_EQ(words, c.words);
  }
  // A null reason marks a row that must be accepted; it stands here beside the rows it is easily
  // confused with.
  const struct Refused {
    const char* text;
    const char* why;
  } refused[] = {
      // Windows would let these run to the end of the line: most likely a typing error.
      {R"(p "a b)", "a \" is not closed"},
      {R"(p a"b"" c d)", "a \" is not closed"},
      {R"("C:\x\set.exe)", "a \" is not closed"},
      {R"(p a\")", nullptr},  // a plain quote: nothing is left open
      {" \t", "it names no program"},
      {"", "it names no program"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.text);
    std::vector<std::string> words;
    std::string why;
    // One comparison serves both kinds of row: the split must succeed exactly when no reason is
    // given.
    EXPECT_EQ(wallpaper::split_windows_command(r.text, &words, &why), r.why == nullptr);
    if (r.why) {
      EXPECT_EQ(why, r.why);
    }
  }
}

// The list is split at colons and entries are compared whole, without regard to case. Unknown and
// empty entries are passed over: Hyprland:GNOME ends at GNOME and LXDE::MATE at MATE. The order
// decides among known ones, so KDE:GNOME is plasma. GNOMEX and SwayFX show that a matching
// beginning is not enough.
TEST(Desktop, TheFirstKnownEntryOfTheListChoosesTheKeys) {
  using wallpaper::Desktop;
  const struct Case {
    const char* list;
    Desktop desktop;
  } cases[] = {
      {"GNOME", Desktop::gnome},
      {"ubuntu:GNOME", Desktop::gnome},
      {"gnome", Desktop::gnome},
      {"Unity", Desktop::gnome},
      {"Budgie:GNOME", Desktop::gnome},
      {"X-Cinnamon", Desktop::cinnamon},
      {"cinnamon", Desktop::cinnamon},
      {"MATE", Desktop::mate},
      {"MATE:GNOME", Desktop::mate},
      {"KDE", Desktop::plasma},
      {"KDE:GNOME", Desktop::plasma},
      {"Hyprland:GNOME", Desktop::gnome},
      {"XFCE", Desktop::xfce},
      {"xfce:GNOME", Desktop::xfce},
      {"sway", Desktop::sway},
      {"SwayFX", Desktop::unknown},
      {"", Desktop::unknown},
      {":", Desktop::unknown},
      {"GNOME-Flashback", Desktop::unknown},
      {"GNOMEX", Desktop::unknown},
      {"LXDE::MATE", Desktop::mate},
      {"Hyprland", Desktop::unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(wallpaper::desktop_of(c.list), c.desktop);
  }

  // Flattens each key to one line of text, so that schema, name, kind of value, optional mark and
  // order are all compared at once and a failure prints readably.
  const auto keys = [](Desktop d) {
    std::vector<std::string> out;
    for (const wallpaper::WallpaperKey& k : wallpaper::wallpaper_keys(d))
      out.push_back(std::string(k.schema) + " " + k.key + (k.uri ? " uri" : " path") +
                    (k.optional ? " optional" : ""));
    return out;
  };
  // Only the dark key is marked optional; the plain one comes first and is required.
  EXPECT_EQ(
      keys(Desktop::gnome),
      (std::vector<std::string>{"org.gnome.desktop.background picture-uri uri",
                                "org.gnome.desktop.background picture-uri-dark uri optional"}));
  EXPECT_EQ(keys(Desktop::cinnamon),
            std::vector<std::string>{"org.cinnamon.desktop.background picture-uri uri"});
  EXPECT_EQ(keys(Desktop::mate),
            std::vector<std::string>{"org.mate.background picture-filename path"});
  EXPECT_TRUE(keys(Desktop::unknown).empty());
  // Those set with their own tools have no gsettings key.
  for (Desktop d : {Desktop::plasma, Desktop::xfce, Desktop::sway}) EXPECT_TRUE(keys(d).empty());
}

// sway reads the path as a word of its command and then as a shell word:
// each character either would take for something else stands escaped.
TEST(SwayCommand, QuotesThePathForSwaysCommandsAndItsShellWord) {
  using wallpaper::Fit;
  // Punctuation and blanks get a backslash each, but a dollar sign is put in single quotes, so
  // $mod$ becomes '$'mod'$'. Letters, digits, the slash, dot, dash and underscore stay bare, as do
  // the bytes of UTF-8 letters. The fit is the last word; keep has none of its own here and is
  // written as fill.
  const struct Case {
    const char* path;
    Fit fit;
    const char* command;
  } cases[] = {
      {"/p/SEA.BMP", Fit::keep, R"(output * bg "/p/SEA.BMP" fill)"},
      {"/p/a-b_c.d", Fit::fit, R"(output * bg "/p/a-b_c.d" fit)"},
      {"/p/x; exec touch PWNED; .bmp", Fit::stretch,
       R"(output * bg "/p/x\;\ exec\ touch\ PWNED\;\ .bmp" stretch)"},
      {"/p/a  b", Fit::center, R"(output * bg "/p/a\ \ b" center)"},
      {"/p/\\\"'", Fit::tile, R"(output * bg "/p/\\\"\'" tile)"},
      {"/p/$mod$(id)`id`", Fit::fill, R"(output * bg "/p/'$'mod'$'\(id\)\`id\`" fill)"},
      {"/p/*?[a],{b}~#&|<>!=%", Fit::fill,
       R"(output * bg "/p/\*\?\[a\]\,\{b\}\~\#\&\|\<\>\!\=\%" fill)"},
      {"/p/caf\xC3\xA9\t", Fit::fill, "output * bg \"/p/caf\xC3\xA9\\\t\" fill"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(wallpaper::sway_command(c.path, c.fit), c.command);
  }
  // Line breaks are refused rather than escaped: a shell drops a backslash together with the line
  // feed after it, so the path would change. A tab, in contrast, is escaped above.
  for (const char* broken : {"/p/a\nb", "/p/a\rb"})
    EXPECT_EQ(wallpaper::sway_command(broken, Fit::fill), std::nullopt);
}

TEST(PlasmaScript, HoldsTheUrlAsOneStringLiteral) {
  const struct Case {
    const char* text;
    const char* literal;
  } cases[] = {
      {"file:///p/SEA.BMP", R"("file:///p/SEA.BMP")"},
      {R"(x"); touch("PWNED"); (")", R"("x\"); touch(\"PWNED\"); (\"")"},
      {"a\\b'c", R"("a\\b'c")"},
      {"\n\r\x01\x7F", R"("\u000a\u000d\u0001\u007f")"},
      {"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xA7", "\"\\u2028\\u2029\xE2\x80\xA7\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wallpaper::javascript_string(c.text), c.literal);
  }
  const std::string keep = wallpaper::plasma_script("file:///p/a", wallpaper::Fit::keep);
  EXPECT_NE(keep.find("d.writeConfig(\"Image\", url);"), std::string::npos) << keep;
  // With keep the script must not mention the fill mode at all, so the desktop's present one is
  // left as it is; other fits, such as tile below, write a number.
  EXPECT_EQ(keep.find("FillMode"), std::string::npos) << keep;
  const std::string tile = wallpaper::plasma_script("file:///p/a", wallpaper::Fit::tile);
  EXPECT_NE(tile.find("d.writeConfig(\"FillMode\", 3);"), std::string::npos) << tile;
}

TEST(XfceProperty, OnlyEachMonitorsWorkspacePictureIsTaken) {
  // The path must match from start to end. A monitor needs a name, which may contain dashes, as in
  // HDMI-A-1; screen and workspace need a number, and workspace0x fails for the letter after it.
  // The rows that are not taken each break one part of the pattern.
  const struct Case {
    const char* property;
    bool taken;
  } cases[] = {
      {"/backdrop/screen0/monitorVirtual-1/workspace0/last-image", true},
      {"/backdrop/screen0/monitorHDMI-A-1/workspace12/last-image", true},
      {"/backdrop/screen1/monitor0/workspace3/last-image", true},
      {"/backdrop/screen0/monitorVirtual-1/workspace0/image-style", false},
      {"/backdrop/screen0/monitor0/last-image", false},
      {"/backdrop/screen0/monitor/workspace0/last-image", false},
      {"/backdrop/screen/monitor0/workspace0/last-image", false},
      {"/backdrop/screen0/monitor0/workspace/last-image", false},
      {"/backdrop/screen0/monitor0/workspace0/last-image/x", false},
      {"/backdrop/screen0/monitor0/workspace0x/last-image", false},
      {"/desktop-icons/screen0/monitor0/workspace0/last-image", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property);
    EXPECT_EQ(wallpaper::is_xfce_picture_property(c.property), c.taken);
  }
}

TEST(FileUri, EncodesEveryByteButThePlainOnes) {
  // Letters, digits, dash, underscore, dot, tilde and slash stay; other bytes become a percent
  // sign and two upper-case hex digits. The percent sign is encoded as well, so /100%.bmp gives
  // 100%25.bmp and decodes to the same name. The work is done byte by byte, so FF, which is not
  // valid UTF-8, is accepted too.
  const struct Case {
    const char* path;
    const char* uri;
  } cases[] = {
      {"/home/me/SEA.BMP", "file:///home/me/SEA.BMP"},
      {"/a-b_c.d~e/F9", "file:///a-b_c.d~e/F9"},
      {"/my pics/it's #1?.bmp", "file:///my%20pics/it%27s%20%231%3F.bmp"},
      {"/caf\xC3\xA9.bmp", "file:///caf%C3%A9.bmp"},
      {"/100%.bmp", "file:///100%25.bmp"},
      {"/a\nb\x7F\xFF", "file:///a%0Ab%7F%FF"},
      {"", "file://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(wallpaper::file_uri(c.path), c.uri);
  }
  // The length is given because a plain C string would end at the NUL and only /a would be tested.
  EXPECT_EQ(wallpaper::file_uri(std::string("/a\0b", 4)), "file:///a%00b");
}

TEST(Setting, ReadsWhatTheSettingsToolPrints) {
  const struct Case {
    const char* printed;
    std::optional<std::string> value;
  } cases[] = {
      {"'file:///SEA.BMP'\n", "file:///SEA.BMP"},
      {"'x' \t\n\n", "x"},
      {"\"it's\"", "it's"},
      {R"('it\'s \\ here')", R"(it's \ here)"},
      {R"("say \"hi\"")", R"(say "hi")"},
      {R"('a\nb\tc\rd')", "a\nb\tc\rd"},
      {R"('\a\b\f\v')", "\a\b\f\v"},
      {R"('caf\u00e9')", "caf\xC3\xA9"},
      {R"('\U0001F600')", "\xF0\x9F\x98\x80"},
      {R"('\u0041\u07FF\uFFFF')", "A\xDF\xBF\xEF\xBF\xBF"},
      {"''", ""},
      {R"('\q')", "q"},
      // Anything else is no value the tool prints.
      {"", std::nullopt},
      {"'", std::nullopt},
      {"x", std::nullopt},
      {"'abc", std::nullopt},
      {"'abc\"", std::nullopt},
      {"'a'b'", std::nullopt},
      {R"('abc\')", std::nullopt},
      {R"('\u12')", std::nullopt},
      {R"('\u12G4')", std::nullopt},
      {R"('\U00110000')", std::nullopt},
      {" 'x'", std::nullopt},
      {"@as []", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    EXPECT_EQ(wallpaper::parse_setting(c.printed), c.value);
  }
}

// Writing always uses single quotes, so only a single quote and a backslash need escaping in these
// rows, and a double quote stays bare. Checking the exact text as well as the round trip catches a
// mistake that writer and parser might share.
TEST(Setting, AQuotedValueReadsBackAsItWas) {
  const struct Case {
    const char* value;
    const char* quoted;
  } cases[] = {
      {"file:///SEA.BMP", "'file:///SEA.BMP'"},
      {"it's", R"('it\'s')"},
      {R"(C:\pics\a.bmp)", R"('C:\\pics\\a.bmp')"},
      {"", "''"},
      {"\"", "'\"'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(wallpaper::quoted_setting(c.value), c.quoted);
    EXPECT_EQ(wallpaper::parse_setting(wallpaper::quoted_setting(c.value)), c.value);
  }
}

}  // namespace
