// The wallrot commands that README.md and wallrot(1) show. Those that can
// run here are run by the shell as written, in a scratch home, with
// wallrot, a stand-in for gsettings and stand-ins for the wallpaper
// programs on the PATH, and do what the text says of them. The rest, for
// the systemd user manager and the Windows task scheduler, are checked for
// their form: the units and paths they name are the ones the install puts
// in place, and the programs' options are ones they have. And the manual
// pages carry the project's version.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/codec_helpers.h"
#include "support/process.h"
#include "support/scratch.h"
#include "wallrot_version.h"

namespace {

using testing_support::Bytes;
using testing_support::Finished;
using testing_support::RunOptions;

std::string read_text(const std::string& path) {
  auto b = testing_support::read_file(path);
  if (!b) throw std::runtime_error("cannot read " + path);
  return testing_support::text_of(*b);
}

void replace_all(std::string* s, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = s->find(from, at)) != std::string::npos; at += to.size())
    s->replace(at, from.size(), to);
}

// The manual page's text as it reads: its escapes for '-', quotes and '\'.
std::string unescape_roff(std::string s) {
  for (auto [from, to] : {std::pair<std::string, std::string>{"\\-", "-"},
                          {"\\(aq", "'"},
                          {"\\(dq", "\""},
                          {"\\&", ""},
                          {"\\e", "\\"}})
    replace_all(&s, from, to);
  return s;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    v.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return v;
}

const std::string kReadme = read_text(std::string(WALLROT_SOURCE_DIR) + "/README.md");
const std::string kManual =
    unescape_roff(read_text(std::string(WALLROT_SOURCE_DIR) + "/docs/wallrot.1"));

// The lines of the README's code blocks and of the manual page's examples,
// without their indentation; of the README's command table only the
// command, not its description after a run of spaces.
std::vector<std::string> shown_lines() {
  std::vector<std::string> shown;
  bool in_block = false, measured = false;
  for (std::string line : lines_of(kReadme)) {
    line.erase(0, line.find_first_not_of(' '));
    // The performance section shows what the benchmarks printed, not commands.
    if (line.rfind("## ", 0) == 0) measured = line == "## Performance";
    if (line.rfind("```", 0) == 0) {
      in_block = !in_block && !measured;
      continue;
    }
    if (in_block) shown.push_back(line.substr(0, line.find("  ")));
  }
  in_block = false;
  for (const std::string& line : lines_of(kManual)) {
    if (line == ".EX" || line == ".EE")
      in_block = line == ".EX";
    else if (in_block)
      shown.push_back(line);
  }
  return shown;
}

bool shown_in_text(const std::string& command) {
  return kReadme.find(command) != std::string::npos || kManual.find(command) != std::string::npos;
}

// --- The commands that run here ---------------------------------------------------------------

// Every folder a command may rotate holds the same: SEA.BMP, the picture
// shown, two compressed pictures and a win.ini naming SEA.BMP. The paths are
// from the scratch folder; the commands start in "work".
const char* const kFolders[] = {"work", "work/DIR", "home/Pictures/wallrot", "home/My Pictures"};

struct DocCommand {
  const char* command;  // as the text shows it
  const char* folder;   // the one of kFolders it rotates; "" for none
  bool shuffle = false;
  // The wallpaper: "" for none, "gsettings" for GNOME's key, or the words
  // of the program run, its name first, before the picture's full path.
  std::vector<std::string> wallpaper = {};
  std::string out = "";  // what standard output begins with
  // GNOME's picture-options as gsettings got it; "" for "not set at all".
  std::string picture_options = "";
};
void PrintTo(const DocCommand& c, std::ostream* os) {
  *os << c.command;
}

const std::vector<std::string> kGsettings = {"gsettings"};

const DocCommand kDocCommands[] = {
    {"wallrot", "work"},
    {"wallrot -C DIR", "work/DIR"},
    {"wallrot --shuffle", "work", true},
    {"wallrot --apply", "work", false, kGsettings},
    {"wallrot --apply --fit=fit", "work", false, kGsettings, "", "'scaled'\n"},
    {"wallrot --apply-with=COMMAND", "work", false, {"COMMAND"}},
    {"wallrot --help", "", false, {}, "Usage: wallrot [OPTION]...\n"},
    {"wallrot --shuffle --apply -C ~/Pictures/wallrot", "home/Pictures/wallrot", true, kGsettings},
    {"wallrot --apply-with='feh --bg-fill'", "work", false, {"feh", "--bg-fill"}},
    {"wallrot --apply-with='nitrogen --set-zoom-fill --save'",
     "work",
     false,
     {"nitrogen", "--set-zoom-fill", "--save"}},
    {"wallrot --apply-with=plasma-apply-wallpaperimage",
     "work",
     false,
     {"plasma-apply-wallpaperimage"}},
    {"wallrot -C ~/Pictures/wallrot", "home/Pictures/wallrot"},
    {"wallrot --shuffle -C ~/Pictures/wallrot", "home/Pictures/wallrot", true},
    {"wallrot --apply -C ~/Pictures/wallrot", "home/Pictures/wallrot", false, kGsettings},
    {"wallrot --apply --fit=fit -C ~/Pictures/wallrot", "home/Pictures/wallrot", false, kGsettings,
     "", "'scaled'\n"},
    // The text's home, /home/me, is the scratch home.
    {"wallrot --apply-with='/home/me/bin/set-wallpaper --mode \"two words\"'",
     "work",
     false,
     {"set-wallpaper", "--mode", "two words"}},
    // The override of the user service, run as its line says, the program
    // where the install puts it (see InstalledPathsAndUnits).
    {"ExecStart=/usr/local/bin/wallrot --shuffle --apply -C \"/home/me/My Pictures\"",
     "home/My Pictures", true, kGsettings},
};

// A program that records its name and each of its arguments, one a line,
// and then "--".
const char kRecorder[] =
    "#!/bin/sh\n"
    "{ basename \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo --; } "
    ">>\"$WALLPAPER_CALLS\"\n";
// The settings tool: every key exists, and a value set is kept.
const char kGsettingsStandIn[] =
    "#!/bin/sh\n"
    "case $1 in\n"
    "  range) ;;\n"
    "  set) printf '%s\\n' \"$4\" >\"$GSETTINGS_STORE/$2 $3\" ;;\n"
    "  get) cat \"$GSETTINGS_STORE/$2 $3\" ;;\n"
    "  *) exit 1 ;;\n"
    "esac\n";

const Bytes kSea = testing_support::make_picture(61, 8, 8);
const Bytes kForest = testing_support::make_picture(62, 8, 8);
const Bytes kSunset = testing_support::make_picture(63, 8, 8);
const char kWinIni[] = "[Desktop]\r\nWallpaper=C:\\WINDOWS\\SEA.BMP\r\n";

class WallrotDocumentedCommands : public ::testing::TestWithParam<DocCommand> {
 protected:
  void SetUp() override {
    for (const char* d : {"work", "work/DIR", "home", "home/Pictures", "home/Pictures/wallrot",
                          "home/My Pictures", "home/bin", "bin", "settings"})
      testing_support::make_dir(scratch_ / d);
    for (const char* f : kFolders) {
      testing_support::write_file(scratch_ / f + "/SEA.BMP", kSea);
      testing_support::write_file(scratch_ / f + "/FOREST.BMZ",
                                  testing_support::compress_bytes(kForest, 'P'));
      testing_support::write_file(scratch_ / f + "/SUNSET.BMZ",
                                  testing_support::compress_bytes(kSunset, 'P'));
      testing_support::write_file(scratch_ / f + "/win.ini", testing_support::to_bytes(kWinIni));
    }
    for (const char* p : {"bin/COMMAND", "bin/feh", "bin/nitrogen",
                          "bin/plasma-apply-wallpaperimage", "home/bin/set-wallpaper"})
      testing_support::write_file(scratch_ / p, testing_support::to_bytes(kRecorder), 0755);
    testing_support::write_file(scratch_ / "bin/gsettings",
                                testing_support::to_bytes(kGsettingsStandIn), 0755);
  }

  // The folder's bitmaps after a run; the one restored, when it is the only one.
  std::vector<std::string> bitmaps(const std::string& folder) const {
    std::vector<std::string> v;
    for (const std::string& n : testing_support::list_names(scratch_ / folder))
      if (n.ends_with(".BMP")) v.push_back(n);
    return v;
  }

  testing_support::ScratchDir scratch_{true};
};

TEST_P(WallrotDocumentedCommands, DoWhatTheTextSays) {
  if (testing_support::through_launcher())
    GTEST_SKIP() << "the documented commands are POSIX shell lines, run with the native wallrot";
  const DocCommand& c = GetParam();
  std::string command = c.command;
  if (command.rfind("ExecStart=", 0) == 0) {
    command.erase(0, std::string("ExecStart=").size());
    replace_all(&command, "/usr/local/bin/wallrot", "wallrot");
  }
  replace_all(&command, "/home/me", scratch_ / "home");
  const std::string wallrot = testing_support::wallrot_binary();
  RunOptions o;
  o.dir = scratch_ / "work";
  o.program = "/bin/sh";
  o.args = {"-c", "PATH='" + scratch_ / "bin" + "':'" + wallrot.substr(0, wallrot.rfind('/')) +
                      "':$PATH; export PATH; " + command};
  o.env = {"HOME=" + scratch_ / "home", "XDG_CURRENT_DESKTOP=GNOME",
           "WALLPAPER_CALLS=" + scratch_ / "calls", "GSETTINGS_STORE=" + scratch_ / "settings",
           "DBUS_SESSION_BUS_ADDRESS"};
  o.capture_output = true;
  Finished r = testing_support::run(o);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_EQ(r.stdout_text.rfind(c.out, 0), 0u) << r.stdout_text;

  std::string restored;
  for (const char* f : kFolders) {
    SCOPED_TRACE(f);
    const std::vector<std::string> b = bitmaps(f);
    if (f != std::string(c.folder)) {
      // Nothing else was touched.
      EXPECT_EQ(b, std::vector<std::string>{"SEA.BMP"});
      EXPECT_FALSE(testing_support::exists(scratch_ / f + "/temp.ini"));
      continue;
    }
    EXPECT_EQ(r.stderr_text, "SEA.BMP is being compressed...\n");
    ASSERT_EQ(b.size(), 1u);
    restored = b[0];
    if (c.shuffle) {
      EXPECT_NE(restored, "SEA.BMP") << "the picture shown before";
    }
    // The bitmap, two compressed pictures and the two settings files (and
    // the folder DIR in work): no temporary file left.
    EXPECT_EQ(testing_support::list_names(scratch_ / f).size(), f == std::string("work") ? 6u : 5u);
    auto temp = testing_support::read_file(scratch_ / f + "/temp.ini");
    EXPECT_EQ(temp ? testing_support::text_of(*temp) : "",
              "[Desktop]\r\nWallpaper=C:\\WINDOWS\\" + restored + "\r\n");
  }
  if (*c.folder == 0) {
    EXPECT_EQ(r.stderr_text, "");
  }

  auto calls = testing_support::read_file(scratch_ / "calls");
  auto uri =
      testing_support::read_file(scratch_ / "settings/org.gnome.desktop.background picture-uri");
  char* real = realpath((scratch_ / c.folder).c_str(), nullptr);
  const std::string picture = std::string(real ? real : "") + "/" + restored;
  free(real);
  if (c.wallpaper.empty()) {
    EXPECT_FALSE(calls || uri);
  } else if (c.wallpaper == kGsettings) {
    EXPECT_FALSE(calls);
    std::string want = "'file://" + picture + "'\n";
    replace_all(&want, " ", "%20");
    EXPECT_EQ(uri ? testing_support::text_of(*uri) : "", want);
  } else {
    std::string want;
    for (const std::string& w : c.wallpaper) want += w + "\n";
    EXPECT_EQ(calls ? testing_support::text_of(*calls) : "", want + picture + "\n--\n");
    EXPECT_FALSE(uri);
  }
  auto options = testing_support::read_file(
      scratch_ / "settings/org.gnome.desktop.background picture-options");
  EXPECT_EQ(options ? testing_support::text_of(*options) : "", c.picture_options);
}

INSTANTIATE_TEST_SUITE_P(Cases, WallrotDocumentedCommands, ::testing::ValuesIn(kDocCommands),
                         [](const ::testing::TestParamInfo<DocCommand>& p) {
                           std::string name = "c" + std::to_string(p.index) + "_";
                           for (char ch : std::string(p.param.command))
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// --- Today's pictures brought in: ImageMagick's commands ----------------------------------------

struct Conversion {
  const char* command;  // as the text shows it
  std::uint32_t width, height;
  std::uint16_t bits;  // per pixel: 24, or 8 with a palette
};
const Conversion kConversions[] = {
    {"convert photo.jpg -resize 1920x1080^ -gravity center -extent 1920x1080 -type TrueColor "
     "-compress None -define bmp:format=bmp3 ~/Pictures/wallrot/PHOTO.BMP",
     1920, 1080, 24},
    {"convert photo.jpg -resize 640x480^ -gravity center -extent 640x480 -colors 256 -type "
     "Palette -compress None -define bmp:format=bmp3 ~/Pictures/wallrot/PHOTO.BMP",
     640, 480, 8},
};

std::uint32_t le(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b.at(at + static_cast<std::size_t>(i));
  return v;
}

// Each command, run as written with Debian's ImageMagick, makes of a
// photograph a bitmap of the screen's size in the plain Windows 3.x form
// (the 40-byte header, no compression, a palette of at most 256 colours
// for 8 bits), which wallrot compresses and restores unchanged.
TEST(WallrotDocumentedCommands, TheImageMagickCommandsMakeBitmapsThatWallrotTakes) {
  if (testing_support::through_launcher())
    GTEST_SKIP() << "the commands are POSIX shell lines, run with the native wallrot";
  // Debian's own program, not whatever else a PATH finds first.
  const std::string convert = "/usr/bin/convert";
  if (!testing_support::exists(convert))
    GTEST_SKIP() << "no /usr/bin/convert: install imagemagick; the commands are unchecked";
  for (const Conversion& c : kConversions) {
    SCOPED_TRACE(c.command);
    EXPECT_TRUE(shown_in_text(c.command));
    testing_support::ScratchDir scratch;
    for (const char* d : {"work", "bin", "home", "home/Pictures", "home/Pictures/wallrot"})
      testing_support::make_dir(scratch / d);
    ASSERT_EQ(symlink(convert.c_str(), (scratch / "bin/convert").c_str()), 0);
    RunOptions o;
    o.dir = scratch / "work";
    o.program = "/bin/sh";
    o.env = {"HOME=" + scratch / "home", "PATH=" + scratch / "bin" + ":/usr/bin:/bin"};
    o.capture_output = true;
    // A photograph of many colours.
    o.args = {"-c", "convert -seed 7 -size 800x600 plasma:fractal photo.jpg"};
    Finished made = testing_support::run(o);
    ASSERT_TRUE(made.exited && made.status == 0) << made.stderr_text;
    o.args = {"-c", c.command};
    Finished r = testing_support::run(o);
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.status, 0) << r.stderr_text;
    EXPECT_EQ(r.stderr_text, "");

    const std::string folder = scratch / "home/Pictures/wallrot";
    auto bmp = testing_support::read_file(folder + "/PHOTO.BMP");
    ASSERT_TRUE(bmp);
    ASSERT_GT(bmp->size(), 54u);
    EXPECT_EQ(le(*bmp, 0, 2), 0x4D42u);  // "BM"
    EXPECT_EQ(le(*bmp, 2, 4), bmp->size());
    EXPECT_EQ(le(*bmp, 14, 4), 40u) << "the header Windows 3.x reads";
    EXPECT_EQ(le(*bmp, 18, 4), c.width);
    EXPECT_EQ(le(*bmp, 22, 4), c.height);
    EXPECT_EQ(le(*bmp, 26, 2), 1u);
    EXPECT_EQ(le(*bmp, 28, 2), c.bits);
    EXPECT_EQ(le(*bmp, 30, 4), 0u) << "no compression";
    const std::uint32_t colours = le(*bmp, 46, 4);
    const std::uint32_t palette = c.bits == 8 ? (colours == 0 ? 256 : colours) : colours;
    EXPECT_LE(palette, c.bits == 8 ? 256u : 0u);
    if (c.bits == 8) {
      EXPECT_GT(palette, 16u) << "a photograph keeps many colours";
    }
    const std::uint32_t row = (c.width * c.bits / 8 + 3) / 4 * 4;
    EXPECT_EQ(le(*bmp, 10, 4), 54 + 4 * palette);
    EXPECT_EQ(bmp->size(), 54 + 4 * palette + row * c.height);

    // The only picture of the folder: compressed, chosen and restored.
    RunOptions w;
    w.dir = scratch / "work";
    w.args = {"-C", folder};
    w.env = {"HOME=" + scratch / "home"};
    Finished run = testing_support::run_wallrot(w);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.stderr_text;
    EXPECT_EQ(run.stderr_text, "PHOTO.BMP is being compressed...\n");
    EXPECT_EQ(testing_support::list_names(folder), std::vector<std::string>{"PHOTO.BMP"});
    EXPECT_EQ(testing_support::read_file(folder + "/PHOTO.BMP"), bmp);
  }
}

// --- The commands checked for their form --------------------------------------------------------

// What the texts show for the systemd user manager, the XDG autostart and
// the Windows task scheduler.
const char* const kFormCommands[] = {
    "systemctl --user edit wallrot.service",
    "systemctl --user enable --now wallrot.timer",
    "systemctl --user enable wallrot.service",
    "journalctl --user -u wallrot",
    "[Service]",
    "ExecStart=",
    "mkdir -p ~/.config/autostart",
    "cp /usr/local/share/wallrot/wallrot.desktop ~/.config/autostart/",
    "schtasks /Create /TN wallrot /SC ONLOGON /TR \"\\\"C:\\Program "
    "Files\\wallrot\\wallrot.exe\\\" --shuffle --apply -C "
    "\\\"%USERPROFILE%\\Pictures\\wallrot\\\"\"",
    // A Windows program, checked by DocumentedWindowsCommands.
    "wallrot --apply-with='\"C:\\Program Files\\Tools\\set-wallpaper.exe\" --fill'",
};

// Whether a line of the texts is one of their commands: a program's, a
// unit's line, a shell's.
bool is_command(const std::string& line) {
  for (const char* start : {"wallrot", "systemctl ", "journalctl ", "schtasks ", "ExecStart",
                            "[Service]", "mkdir ", "cp ", "convert "})
    if (line.rfind(start, 0) == 0) return line.rfind("wallrot:", 0) != 0;
  return false;
}

// The tables above and the texts stay one: every command of the tables is
// in the text, and every command line of the README's code blocks and of
// the manual page's examples is in a table.
TEST(WallrotDocumentedCommands, TheTablesHoldEveryCommandTheTextShows) {
  std::vector<std::string> table;
  for (const DocCommand& c : kDocCommands) table.push_back(c.command);
  for (const Conversion& c : kConversions) table.push_back(c.command);
  table.insert(table.end(), std::begin(kFormCommands), std::end(kFormCommands));
  for (const std::string& c : table) EXPECT_TRUE(shown_in_text(c)) << c;
  std::size_t found = 0;
  for (const std::string& line : shown_lines()) {
    if (!is_command(line)) continue;
    ++found;
    EXPECT_TRUE(std::find(table.begin(), table.end(), line) != table.end()) << line;
  }
  EXPECT_GE(found, 20u);  // the scan itself still finds the commands
}

// The text's units, options and paths are those that the install puts in
// place and that systemctl and journalctl have; the autostart entry's
// commands, with the install's prefix for /usr/local, copy it into place.
TEST(WallrotDocumentedCommands, InstalledPathsAndUnits) {
  testing_support::ScratchDir scratch;
  const std::string prefix = scratch / "prefix";
  const std::string log = scratch / "install.log";
  const std::string install = std::string("'") + CMAKE_COMMAND + "' --install '" +
                              WALLROT_BUILD_DIR + "' --prefix '" + prefix + "' >'" + log + "' 2>&1";
  ASSERT_EQ(system(install.c_str()), 0) << read_text(log);

  // The install's places, as the text names them under the default prefix.
  for (const char* path : {"/usr/local/bin/wallrot", "/usr/local/share/wallrot/wallrot.desktop",
                           "/usr/local/lib/systemd/user"}) {
    EXPECT_TRUE(shown_in_text(path)) << path;
    EXPECT_TRUE(testing_support::exists(prefix + (path + std::string("/usr/local").size())))
        << path;
  }
  const std::string units = prefix + "/lib/systemd/user/";
  for (const char* unit : {"wallrot.service", "wallrot.timer"})
    EXPECT_TRUE(testing_support::exists(units + unit)) << unit;
  // The override replaces the installed program's line with the same run of
  // the same program over another folder: the installed line up to -C.
  const std::string service = read_text(units + "wallrot.service");
  const std::string run = "/bin/wallrot --shuffle --apply -C ";
  EXPECT_NE(service.find("\nExecStart=" + prefix + run), std::string::npos) << service;
  const std::string override_block =
      "[Service]\nExecStart=\nExecStart=/usr/local" + run + "\"/home/me/My Pictures\"\n";
  EXPECT_NE(kReadme.find(override_block), std::string::npos);
  EXPECT_NE(kManual.find(override_block), std::string::npos);

  // The options and commands the text gives systemctl and journalctl.
  std::string help = scratch / "help";
  if (system(("systemctl --help >'" + help + "' 2>&1 && journalctl --help >>'" + help + "' 2>&1")
                 .c_str()) != 0) {
    GTEST_SKIP() << "no systemctl or journalctl: install systemd; their options are unchecked";
  }
  const std::string said = read_text(help);
  for (const char* word : {"  --user ", "  --now ", "  edit ", "  enable ", "  -u --unit="})
    EXPECT_NE(said.find(word), std::string::npos) << word;

  // The autostart entry: the text's two commands copy the installed one.
  std::string copy = "HOME='" + scratch / "home" + "'; mkdir -p ~/.config/autostart && " +
                     "cp /usr/local/share/wallrot/wallrot.desktop ~/.config/autostart/";
  replace_all(&copy, "/usr/local", prefix);
  ASSERT_EQ(system(copy.c_str()), 0);
  EXPECT_EQ(testing_support::read_file(scratch / "home/.config/autostart/wallrot.desktop"),
            testing_support::read_file(prefix + "/share/wallrot/wallrot.desktop"));
}

// The Windows task starts the program of the zip with the options of the
// user service; the program of --apply-with is one that is started, not
// refused: a full path of a .exe.
TEST(WallrotDocumentedCommands, DocumentedWindowsCommands) {
  const std::string task = kFormCommands[8];
  // schtasks's own options, each with its value.
  const std::regex form(
      "schtasks /Create /TN wallrot /SC ONLOGON /TR \"\\\\\"C:\\\\[^\"]*\\\\wallrot\\.exe\\\\\" "
      "(.*)\"");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(task, m, form)) << task;
  EXPECT_EQ(m[1].str(), "--shuffle --apply -C \\\"%USERPROFILE%\\Pictures\\wallrot\\\"");
  EXPECT_TRUE(shown_in_text("/SC MINUTE /MO 30"));
  EXPECT_NE(read_text(std::string(WALLROT_SOURCE_DIR) + "/data/wallrot.service.in")
                .find("ExecStart=@WALLROT_PATH@ --shuffle --apply -C %h/Pictures/wallrot\n"),
            std::string::npos);

  const std::string apply = kFormCommands[9];
  EXPECT_TRUE(std::regex_match(apply, std::regex("wallrot --apply-with='\"[A-Z]:\\\\[^\"]*\\.exe\" "
                                                 "[^']*'")))
      << apply;
}

// --- The Windows zip's README.txt ----------------------------------------------------------------

// The zip's text is the README's Windows section, made by the packaging's
// own script: plain text in CR LF lines, with every option wallrot --help
// lists and the logon task as the README shows it.
TEST(WindowsZipReadme, IsTheReadmesWindowsSectionWithEveryOption) {
  testing_support::ScratchDir scratch;
  const std::string out = scratch / "README.txt", log = scratch / "log";
  const std::string packaging = std::string(WALLROT_SOURCE_DIR) + "/packaging";
  const std::string make = std::string("'") + CMAKE_COMMAND + "' -DREADME='" + WALLROT_SOURCE_DIR +
                           "/README.md' -DINTRO='" + packaging + "/README-windows.txt' -DOUT='" +
                           out + "' -P '" + packaging + "/windows_readme.cmake' >'" + log +
                           "' 2>&1";
  ASSERT_EQ(system(make.c_str()), 0) << read_text(log);
  std::string text = read_text(out);
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at)
    ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "a line without CR at byte " << at;
  replace_all(&text, "\r\n", "\n");
  EXPECT_EQ(text.rfind("wallrot for Windows\n", 0), 0u);
  EXPECT_EQ(text.find('`'), std::string::npos) << "the README's marks are left out";
  EXPECT_EQ(text.find("**"), std::string::npos);
  EXPECT_NE(text.find("\n    " + std::string(kFormCommands[8]) + "\n"), std::string::npos);
  EXPECT_NE(text.find(" -C DIR"), std::string::npos);
  // The README's own words, paragraph after paragraph.
  EXPECT_NE(text.find("\nWhat differs:\n\n- Read-only attribute in place of permission bits"),
            std::string::npos);

  RunOptions o;
  o.dir = scratch.path();
  o.args = {"--help"};
  o.capture_output = true;
  Finished help = testing_support::run_wallrot(o);
  ASSERT_TRUE(help.exited && help.status == 0);
  const std::regex option("--[a-z][a-z-]*");
  std::size_t options = 0;
  for (auto it = std::sregex_iterator(help.stdout_text.begin(), help.stdout_text.end(), option);
       it != std::sregex_iterator(); ++it, ++options)
    EXPECT_NE(text.find(it->str()), std::string::npos) << it->str() << " is in wallrot --help";
  EXPECT_GE(options, 6u);
}

// Each manual page says the version that project() gives: in its title
// line and wherever else it names one.
TEST(ManualPages, CarryTheProjectsVersion) {
  for (const char* page : {"wallrot.1", "bmz.1"}) {
    SCOPED_TRACE(page);
    const std::string text = read_text(std::string(WALLROT_SOURCE_DIR) + "/docs/" + page);
    ASSERT_EQ(text.rfind(".TH ", 0), 0u);
    const std::string title = text.substr(0, text.find('\n'));
    EXPECT_NE(title.find(" \"wallrot " WALLROT_VERSION "\" "), std::string::npos) << title;
    const std::regex version("(wallrot|bmz) [0-9]+\\.[0-9]+\\.[0-9]+");
    std::size_t named = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), version);
         it != std::sregex_iterator(); ++it, ++named)
      EXPECT_EQ(it->str().substr(it->str().find(' ') + 1), WALLROT_VERSION) << it->str();
    EXPECT_GE(named, 1u);
  }
}

}  // namespace
