// The real wallrot binary setting the wallpaper: the user's command with the
// restored bitmap's full path, and the desktops' settings through a real
// D-Bus session, dconf and gsettings; and what a failure leaves.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/control_characters.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

using testing_support::Bytes;
using testing_support::Finished;
using testing_support::RunOptions;

using testing_support::on_path;
using testing_support::progress;
using testing_support::real_path;

std::string settings_naming(const std::string& picture) {
  return "[Desktop]\r\nWallpaper=C:\\PICS\\" + picture + "\r\nTileWallpaper=0\r\n";
}

// A path as the Windows program sees it through Wine, which shows the Unix
// root as drive Z:.
std::string windows_path(std::string p) {
  for (char& c : p)
    if (c == '/') c = '\\';
  return "Z:" + p;
}

std::vector<std::string> split_at_nul(const Bytes& b) {
  std::vector<std::string> v;
  std::string cur;
  for (std::uint8_t c : b) {
    if (c == 0) {
      v.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(c);
    }
  }
  return v;
}

// A schema of string keys, but for picture-options, which is the desktops'
// enumeration: a value outside it is refused, as the installed schemas do.
std::string schema_xml(const std::string& id, const std::vector<std::string>& keys) {
  std::string xml = "<schemalist>\n  <enum id='" + id + ".Style'>\n";
  int n = 0;
  for (const char* nick :
       {"none", "wallpaper", "centered", "scaled", "stretched", "zoom", "spanned"})
    xml += "    <value nick='" + std::string(nick) + "' value='" + std::to_string(n++) + "'/>\n";
  xml += "  </enum>\n  <schema id='" + id + "' path='/" + id + "/'>\n";
  for (const std::string& k : keys)
    xml +=
        k == "picture-options"
            ? "    <key name='" + k + "' enum='" + id + ".Style'><default>'zoom'</default></key>\n"
            : "    <key name='" + k + "' type='s'><default>'" + k + " default'</default></key>\n";
  return xml + "  </schema>\n</schemalist>\n";
}

class Apply : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    // The settings programs keep their files under these; never the user's.
    for (const char* d : {"home", "home/.config", "home/.cache", "home/.local", "home/.local/share",
                          "runtime", "data"})
      ASSERT_EQ(mkdir((scratch_ / d).c_str(), 0700), 0);
    // A command that records each of its arguments, and whether the last
    // one names a file at that moment; it exits with $SETTER_STATUS.
    testing_support::write_file(
        setter_,
        testing_support::to_bytes("#!/bin/sh\n"
                                  ": > '" +
                                  record_ +
                                  "'\n"
                                  "for a in \"$@\"; do\n"
                                  "  printf '%s\\0' \"$a\" >> '" +
                                  record_ +
                                  "'\n"
                                  "  last=$a\n"
                                  "done\n"
                                  "[ -f \"$last\" ] && printf 'a file\\0' >> '" +
                                  record_ +
                                  "'\n"
                                  "exit ${SETTER_STATUS:-0}\n"),
        0755);
  }

  // Compiled settings schemas in a scratch folder: id and string keys.
  void make_schemas(const std::string& folder,
                    const std::vector<std::pair<std::string, std::vector<std::string>>>& schemas) {
    const std::string d = scratch_ / folder;
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    for (const auto& [id, keys] : schemas)
      testing_support::write_file(d + "/" + id + ".gschema.xml",
                                  testing_support::to_bytes(schema_xml(id, keys)));
    ASSERT_EQ(system(("glib-compile-schemas '" + d + "'").c_str()), 0);
  }

  std::string at(const std::string& name) const { return dir_ + "/" + name; }
  void put(const std::string& name, const Bytes& data) const {
    testing_support::write_file(at(name), data);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> v = testing_support::list_names(dir_);
    std::sort(v.begin(), v.end());
    return v;
  }
  // The arguments the setter was given, or nothing when it was not run.
  std::optional<std::vector<std::string>> recorded() const {
    std::optional<Bytes> b = testing_support::read_file(record_);
    if (!b) return std::nullopt;
    return split_at_nul(*b);
  }

  // An environment with no desktop session of the user's in it, no
  // installed desktop data (settings schemas among them), and the C locale
  // that a job or a container has, whose character set is ASCII.
  std::vector<std::string> isolated_env() const {
    return {"HOME=" + scratch_ / "home",
            "XDG_CONFIG_HOME=" + scratch_ / "home/.config",
            "XDG_CACHE_HOME=" + scratch_ / "home/.cache",
            "XDG_DATA_HOME=" + scratch_ / "home/.local/share",
            "XDG_DATA_DIRS=" + scratch_ / "data",
            "XDG_RUNTIME_DIR=" + scratch_ / "runtime",
            "LC_ALL=C",
            "DBUS_SESSION_BUS_ADDRESS",
            "DISPLAY",
            "WAYLAND_DISPLAY",
            "GSETTINGS_BACKEND",
            "GSETTINGS_SCHEMA_DIR",
            "XDG_CURRENT_DESKTOP"};
  }

  Finished run(const std::vector<std::string>& args, std::vector<std::string> env = {}) const {
    RunOptions o;
    o.dir = dir_;
    o.args = args;
    o.env = isolated_env();
    o.env.insert(o.env.end(), env.begin(), env.end());
    return testing_support::run_wallrot(o);
  }

  // After a run over one picture: the rotation is complete and intact.
  void expect_rotated(const std::string& name, const Bytes& picture) const {
    std::vector<std::string> expected = {name, "temp.ini", "win.ini"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(testing_support::read_file(at(name)), picture);
    EXPECT_EQ(testing_support::read_file(at("temp.ini")),
              testing_support::to_bytes(settings_naming(name)));
  }

  testing_support::ScratchDir scratch_;
  std::string dir_ = scratch_ / "pics";
  std::string setter_ = scratch_ / "setter";
  std::string record_ = scratch_ / "record";
};

TEST_F(Apply, TheCommandGetsItsWordsAndThePicturesFullPathAsOneArgumentEach) {
  if (testing_support::through_launcher())
    GTEST_SKIP() << "the recording command is a shell script, which a Windows program cannot start";
  // Names that a shell or an option parser would take for something else.
  const char* pictures[] = {"-rf.BMP", "--help.bmp", "it's \"my\" pic.bmp", "$HOME;`id`*.bmp"};
  const std::string command = setter_ +
                              " --mode 'two  words' \"say \\\"hi\\\"\" $HOME ; * "
                              "a\\ b \\' x'y'\"z\" '' \t\"\\\\n\"\n";
  const std::vector<std::string> words = {"--mode", "two  words", "say \"hi\"", "$HOME", ";",  "*",
                                          "a b",    "'",          "xyz",        "",      "\\n"};
  unsigned seed = 40;
  for (const char* name : pictures) {
    SCOPED_TRACE(name);
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir '" + dir_ + "'").c_str()), 0);
    unlink(record_.c_str());
    const Bytes picture = testing_support::make_picture(seed++, 8, 8);
    put(name, picture);
    put("win.ini", testing_support::to_bytes(settings_naming("OLD.BMP")));

    Finished f = run({"--apply-with=" + command});
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.stderr_text, progress(name));
    std::vector<std::string> expected = words;
    expected.push_back(real_path(dir_) + "/" + name);
    expected.push_back("a file");
    EXPECT_EQ(recorded(), expected);
    expect_rotated(name, picture);
  }
}

TEST_F(Apply, WithARelativeFolderThePathIsStillFull) {
  if (testing_support::through_launcher())
    GTEST_SKIP() << "the recording command is a shell script, which a Windows program cannot start";
  const Bytes picture = testing_support::make_picture(50, 8, 8);
  put("SEA.BMP", picture);
  put("win.ini", testing_support::to_bytes(settings_naming("OLD.BMP")));
  RunOptions o;
  o.dir = scratch_.path();
  o.args = {"-C", "pics", "--apply-with", setter_};
  o.env = isolated_env();
  Finished f = testing_support::run_wallrot(o);
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.stderr_text, progress("SEA.BMP"));
  EXPECT_EQ(recorded(), std::vector<std::string>({real_path(dir_) + "/SEA.BMP", "a file"}));
  expect_rotated("SEA.BMP", picture);
}

TEST_F(Apply, NothingIsAppliedWhenNoPictureWasRestored) {
  const struct Case {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> files;
    int status;
  } cases[] = {
      {"an empty folder", {}, 0},
      {"only a damaged compressed file",
       {{"SEA.BMZ", testing_support::concat({0x1F, 0x9D, 0xAC, 'P'},
                                            testing_support::pack_codes({65, 300}, 9))}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir '" + dir_ + "'").c_str()), 0);
    for (const auto& [name, data] : c.files) put(name, data);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--apply-with=" + setter_}, std::vector<std::string>{"--apply"},
          std::vector<std::string>{"--apply", "--fit=tile"}}) {
      Finished f = run(args);
      EXPECT_TRUE(f.exited);
      EXPECT_EQ(f.status, c.status);
      EXPECT_EQ(f.stderr_text.find("wallpaper"), std::string::npos) << f.stderr_text;
      EXPECT_EQ(recorded(), std::nullopt);
    }
  }
}

TEST_F(Apply, AFailureIsOneLineAndStatusOneAfterACompleteRotation) {
  if (testing_support::through_launcher())
    GTEST_SKIP() << "the commands are shell scripts and POSIX programs, and the desktops are "
                    "those of POSIX systems: Windows sets its wallpaper itself";
  ASSERT_TRUE(on_path("gsettings")) << "install libglib2.0-bin";
  const std::string not_executable = scratch_ / "not-executable";
  testing_support::write_file(not_executable, testing_support::to_bytes("#!/bin/sh\n"), 0644);
  const std::string no_programs = scratch_ / "no-programs";
  ASSERT_EQ(mkdir(no_programs.c_str(), 0755), 0);
  make_schemas("schemas", {{"org.gnome.desktop.background", {"picture-uri"}}});
  const std::string how = "; --apply-with=COMMAND sets it with a program of yours";
  const struct Case {
    const char* what;
    std::vector<std::string> args, env;
    std::string line;  // after "wallrot: cannot make SEA.BMP the wallpaper: "
  } cases[] = {
      {"the command fails",
       {"--apply-with=" + setter_},
       {"SETTER_STATUS=3"},
       setter_ + " exited with status 3"},
      {"the command is killed",
       {"--apply-with=sh -c 'kill -TERM $$' sh"},
       {},
       "sh was ended by signal 15"},
      // wallrot ignores the signal for itself; a shell cannot undo an
      // inherited "ignore", so it ends by it only with the usual action.
      {"the command gets the usual action of a broken pipe",
       {"--apply-with=sh -c 'kill -PIPE $$' sh"},
       {},
       "sh was ended by signal 13"},
      {"the command is missing",
       {"--apply-with=/nonexistent/setter --zoom"},
       {},
       "cannot run /nonexistent/setter: No such file or directory"},
      {"the command is not executable",
       {"--apply-with=" + not_executable},
       {},
       "cannot run " + not_executable + ": Permission denied"},
      {"the command is not on the PATH",
       {"--apply-with=wallrot-no-such-setter"},
       {},
       "cannot run wallrot-no-such-setter: No such file or directory"},
      {"an unknown desktop",
       {"--apply"},
       {"XDG_CURRENT_DESKTOP=Hyprland"},
       "the desktop 'Hyprland' is not one wallrot knows" + how},
      {"an unknown desktop, with a mode",
       {"--apply", "--fit=center"},
       {"XDG_CURRENT_DESKTOP=Enlightenment"},
       "the desktop 'Enlightenment' is not one wallrot knows" + how},
      {"no desktop named", {"--apply"}, {}, "no desktop is named in XDG_CURRENT_DESKTOP" + how},
      {"an empty desktop name",
       {"--apply"},
       {"XDG_CURRENT_DESKTOP="},
       "no desktop is named in XDG_CURRENT_DESKTOP" + how},
      {"no gsettings",
       {"--apply"},
       {"XDG_CURRENT_DESKTOP=GNOME", "PATH=" + no_programs},
       "cannot run gsettings: No such file or directory"},
      {"no session bus: the tool says yes and keeps nothing",
       {"--apply"},
       {"XDG_CURRENT_DESKTOP=GNOME", "GSETTINGS_SCHEMA_DIR=" + scratch_ / "schemas"},
       "org.gnome.desktop.background picture-uri did not keep the new value (is the desktop's "
       "D-Bus session reachable?)"},
  };
  const Bytes picture = testing_support::make_picture(60, 8, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir '" + dir_ + "'").c_str()), 0);
    put("SEA.BMP", picture);
    put("win.ini", testing_support::to_bytes(settings_naming("OLD.BMP")));
    Finished f = run(c.args, c.env);
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.stderr_text,
              progress("SEA.BMP") + "wallrot: cannot make SEA.BMP the wallpaper: " + c.line + "\n");
    expect_rotated("SEA.BMP", picture);
  }
}

// The names and values that a failure line shows, the picture's name, the
// program's and the desktop's, stay in that one line, with '?' for each
// control character.
TEST_F(Apply, AFailureLineShowsControlCharactersOfNamesAndValuesAsQuestionMarks) {
  if (testing_support::through_launcher())
    GTEST_SKIP() << "a Windows name holds no control character, and Windows sets its wallpaper "
                    "itself, never through XDG_CURRENT_DESKTOP";
  using testing_support::with;
  const Bytes picture = testing_support::make_picture(61, 8, 8);
  for (const testing_support::ControlCase& c : testing_support::kControls) {
    SCOPED_TRACE(c.what);
    const struct Case {
      std::string picture;  // its name, '#' standing for the control character
      std::vector<std::string> args, env;
      std::string lines;  // after the progress line
    } cases[] = {
        {"A#B.bmp",
         {"--apply-with=" + setter_},
         {"SETTER_STATUS=3"},
         "wallrot: cannot make A?B.bmp the wallpaper: " + setter_ + " exited with status 3\n"},
        {"SEA.BMP",
         {"--apply"},
         {with("XDG_CURRENT_DESKTOP=K#DE", c.bytes)},
         "wallrot: cannot make SEA.BMP the wallpaper: the desktop 'K?DE' is not one wallrot "
         "knows; --apply-with=COMMAND sets it with a program of yours\n"},
        // In single quotes, a blank is part of the program's name too.
        {"SEA.BMP",
         {with("--apply-with='/nonexistent/set#ter' --zoom", c.bytes)},
         {},
         "wallrot: cannot make SEA.BMP the wallpaper: cannot run /nonexistent/set?ter: No such "
         "file or directory\n"},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.lines);
      ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir '" + dir_ + "'").c_str()), 0);
      put(with(k.picture, c.bytes), picture);
      Finished f = run(k.args, k.env);
      EXPECT_TRUE(f.exited);
      EXPECT_EQ(f.status, 1);
      EXPECT_EQ(f.stderr_text, progress(with(k.picture, "?")) + k.lines);
    }
  }
}

// wallrot runs the command in the picture folder, which others may write:
// a program planted there never runs, by a relative path or through a PATH
// entry that means the working folder.
TEST_F(Apply, AProgramPlantedInThePictureFolderNeverRuns) {
  if (testing_support::through_launcher())
    GTEST_SKIP() << "the planted program is a shell script, which a Windows program cannot start";
  const std::string system_path = "/usr/bin:/bin";
  const std::string relative =
      ": it is not a full path, and would be looked for from the picture folder; give a full "
      "path, or a plain name found in PATH";
  const struct Case {
    std::string command, path, line;  // the line after "... the wallpaper: "
  } cases[] = {
      {"./set.sh", system_path, "cannot run ./set.sh" + relative},
      {"../pics/set.sh --zoom", system_path, "cannot run ../pics/set.sh" + relative},
      {"set.sh", ".:" + system_path, "cannot run set.sh: No such file or directory"},
      {"set.sh", system_path + ":", "cannot run set.sh: No such file or directory"},
  };
  const Bytes picture = testing_support::make_picture(61, 8, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " with PATH " + c.path);
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir '" + dir_ + "'").c_str()), 0);
    ASSERT_EQ(system(("cp '" + setter_ + "' '" + at("set.sh") + "'").c_str()), 0);
    put("SEA.BMP", picture);
    put("win.ini", testing_support::to_bytes(settings_naming("OLD.BMP")));
    Finished f = run({"--apply-with=" + c.command}, {"PATH=" + c.path});
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.stderr_text,
              progress("SEA.BMP") + "wallrot: cannot make SEA.BMP the wallpaper: " + c.line + "\n");
    EXPECT_EQ(recorded(), std::nullopt);
    EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP", "set.sh", "temp.ini", "win.ini"}));
  }
}

// The values of the user's desktop settings, as Wine's own reg program
// (started through the launcher) prints them: name to "TYPE    DATA".
std::map<std::string, std::string> desktop_registry(const std::string& dir) {
  RunOptions q;
  q.dir = dir;
  q.program = "reg";
  q.args = {"query", "HKCU\\Control Panel\\Desktop"};
  q.capture_output = true;
  Finished r = testing_support::run(q);
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  std::map<std::string, std::string> values;
  for (std::size_t at = 0; at < r.stdout_text.size();) {
    std::size_t end = r.stdout_text.find("\r\n", at);
    if (end == std::string::npos) end = r.stdout_text.size();
    const std::string line = r.stdout_text.substr(at, end - at);
    at = end + 2;
    if (line.rfind("    ", 0) != 0) continue;
    const std::size_t gap = line.find("    ", 4);
    if (gap != std::string::npos) values[line.substr(4, gap - 4)] = line.substr(gap + 4);
  }
  return values;
}

// The Windows program sets the wallpaper itself, and the system keeps the
// bitmap's full path in the user's registry, where the next logon finds it,
// together with how it fills the screen: both values as text, which is
// what the system reads. Without --fit they stay as they were. One test for
// all of it: every test's run shares the Wine prefix's registry.
TEST_F(Apply, OnWindowsTheRegistryNamesTheRestoredBitmapAndHowItFillsTheScreen) {
  if (!testing_support::through_launcher())
    GTEST_SKIP() << "for the Windows program, started through Wine (WALLROT_LAUNCHER=wine)";
  unsigned seed = 70;
  for (const char* name : {"SEA.BMP", "my sky.bmp"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir '" + dir_ + "'").c_str()), 0);
    const Bytes picture = testing_support::make_picture(seed++, 8, 8);
    put(name, picture);
    put("win.ini", testing_support::to_bytes(settings_naming("OLD.BMP")));
    Finished f = run({"--apply"});
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.stderr_text, progress(name));
    expect_rotated(name, picture);
    EXPECT_EQ(desktop_registry(scratch_.path())["Wallpaper"],
              "REG_SZ    " + windows_path(real_path(dir_)) + "\\" + name);
  }

  const struct Mode {
    std::vector<std::string> args;
    const char *style, *tile;  // WallpaperStyle and TileWallpaper afterwards
  } modes[] = {
      {{"--apply", "--fit=fill"}, "10", "0"},   {{"--apply", "--fit=fit"}, "6", "0"},
      {{"--apply", "--fit=stretch"}, "2", "0"}, {{"--apply", "--fit=center"}, "0", "0"},
      {{"--fit=tile", "--apply"}, "0", "1"},    {{"--apply"}, "22", "1"},
  };
  testing_support::write_file(
      scratch_ / "before.reg",
      testing_support::to_bytes("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n"
                                "\"WallpaperStyle\"=\"22\"\r\n\"TileWallpaper\"=\"1\"\r\n"));
  // An old picture of 640x480, for a screen larger than it.
  const Bytes picture = testing_support::make_picture(seed++, 640, 480);
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.args.front() + " " + m.args.back());
    // Spanned and tiled, as no mode sets them.
    RunOptions i;
    i.dir = scratch_.path();
    i.program = "reg";
    i.args = {"import", windows_path(scratch_ / "before.reg")};
    Finished r = testing_support::run(i);
    ASSERT_EQ(r.status, 0) << r.stderr_text;
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir '" + dir_ + "'").c_str()), 0);
    put("SEA.BMP", picture);
    put("win.ini", testing_support::to_bytes(settings_naming("OLD.BMP")));
    Finished f = run(m.args);
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.stderr_text, progress("SEA.BMP"));
    expect_rotated("SEA.BMP", picture);
    std::map<std::string, std::string> values = desktop_registry(scratch_.path());
    EXPECT_EQ(values["Wallpaper"], "REG_SZ    " + windows_path(real_path(dir_)) + "\\SEA.BMP");
    EXPECT_EQ(values["WallpaperStyle"], std::string("REG_SZ    ") + m.style);
    EXPECT_EQ(values["TileWallpaper"], std::string("REG_SZ    ") + m.tile);
  }
}

// Windows starts a batch file through cmd.exe, which reads the command
// line, the picture's path in it, as commands: no batch file is started,
// and no character of a name runs anything.
TEST_F(Apply, OnWindowsABatchFileIsRefusedAndNothingRuns) {
  if (!testing_support::through_launcher())
    GTEST_SKIP() << "for the Windows program, started through Wine (WALLROT_LAUNCHER=wine)";
  const std::string bat = scratch_ / "set.bat";
  testing_support::write_file(
      bat, testing_support::to_bytes("@echo %* >> \"" + windows_path(record_) + "\"\r\n"));
  const std::string refusal =
      ": cmd.exe would read its command line, the picture's path in it, as commands; use a "
      "program that takes its arguments as given, such as powershell.exe -NoProfile -File "
      "set.ps1\n";
  unsigned seed = 80;
  for (const char* name : {"x&hostname&.bmp", "%PATH%.bmp", "!x!.bmp", "^.bmp", "(.bmp", ").bmp",
                           "a&(b)^!c!%d%.bmp"}) {
    for (const std::string& program : {windows_path(bat), windows_path(scratch_ / "set")}) {
      SCOPED_TRACE(std::string(name) + " through " + program);
      ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir '" + dir_ + "'").c_str()), 0);
      const Bytes picture = testing_support::make_picture(seed++, 8, 8);
      put(name, picture);
      put("win.ini", testing_support::to_bytes(settings_naming("OLD.BMP")));
      Finished f = run({"--apply-with=" + program + " --fill"});
      EXPECT_TRUE(f.exited);
      EXPECT_EQ(f.status, 1);
      EXPECT_EQ(f.stderr_text, progress(name) + "wallrot: cannot make " + name +
                                   " the wallpaper: cannot run " + program + refusal);
      EXPECT_EQ(testing_support::read_file(record_), std::nullopt);
      expect_rotated(name, picture);
    }
  }
}

// Through Wine: a program planted in the picture folder never runs, by a
// name relative to it or to its drive; a full path with blanks, quoted, is
// one word, and the words after it are the program's. The program is a
// copy of wallrot itself, which shows that it ran by refusing the option.
TEST_F(Apply, OnWindowsOnlyAFullPathOrAPlainNameRuns) {
  if (!testing_support::through_launcher())
    GTEST_SKIP() << "for the Windows program, started through Wine (WALLROT_LAUNCHER=wine)";
  const std::string tools = scratch_ / "my tools";
  ASSERT_EQ(mkdir(tools.c_str(), 0755), 0);
  ASSERT_EQ(
      system(("cp '" + testing_support::wallrot_binary() + "' '" + tools + "/set.exe'").c_str()),
      0);
  const std::string relative =
      ": it is not a full path, and would be looked for from the picture folder; give a full "
      "path, or a plain name found in PATH\n";
  const std::string rooted = windows_path(real_path(dir_)).substr(2) + "\\set.exe";
  const struct Case {
    std::string command, line;  // the line after "... the wallpaper: "
  } cases[] = {
      {".\\set.exe --fill", "cannot run .\\set.exe" + relative},
      {"Z:set.exe --fill", "cannot run Z:set.exe" + relative},
      {rooted + " --fill", "cannot run " + rooted + relative},
      {"\"" + windows_path(tools) + "\\set.exe\" --fill",
       windows_path(tools) + "\\set.exe exited with status 2\n"},
  };
  const Bytes picture = testing_support::make_picture(90, 8, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir '" + dir_ + "'").c_str()), 0);
    ASSERT_EQ(
        system(("cp '" + testing_support::wallrot_binary() + "' '" + at("set.exe") + "'").c_str()),
        0);
    put("SEA.BMP", picture);
    put("win.ini", testing_support::to_bytes(settings_naming("OLD.BMP")));
    Finished f = run({"--apply-with=" + c.command});
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, 1);
    // The copy that ran refused --fill before it touched the folder.
    std::string err = f.stderr_text;
    const std::string usage =
        "wallrot: unknown option '--fill'\nTry 'wallrot --help' for more "
        "information.\n";
    if (std::size_t u = err.find(usage); u != std::string::npos) err.erase(u, usage.size());
    EXPECT_EQ(err, progress("SEA.BMP") + "wallrot: cannot make SEA.BMP the wallpaper: " + c.line);
    EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP", "set.exe", "temp.ini", "win.ini"}));
  }
}

// --- The desktops' settings, through a real session bus and dconf -------------------

// The keys read back after the run, as gsettings prints them; "-" for a
// schema that is not installed.
const char* const kKeys[] = {
    "org.gnome.desktop.background picture-uri",
    "org.gnome.desktop.background picture-uri-dark",
    "org.cinnamon.desktop.background picture-uri",
    "org.mate.background picture-filename",
};

// How the picture fills the screen, on each desktop that has it.
const char* const kModeKeys[] = {
    "org.gnome.desktop.background picture-options",
    "org.cinnamon.desktop.background picture-options",
    "org.mate.background picture-options",
};

class DesktopSettings : public Apply {
 protected:
  void SetUp() override {
    Apply::SetUp();
    if (testing_support::through_launcher())
      GTEST_SKIP() << "GNOME's settings are for POSIX desktops: Windows sets its wallpaper itself";
    for (const char* p : {"dbus-run-session", "gsettings", "glib-compile-schemas"})
      ASSERT_TRUE(on_path(p)) << p << " is missing: install dbus, dconf-service, "
                              << "dconf-gsettings-backend, gsettings-desktop-schemas and "
                              << "libglib2.0-bin";
    // The desktops' schemas, as small as their wallpaper keys; and, in a
    // folder of its own, a GNOME schema older than its dark key. No other
    // schema is seen: the system's are not in XDG_DATA_DIRS.
    make_schemas(
        "schemas",
        {{"org.gnome.desktop.background", {"picture-uri", "picture-uri-dark", "picture-options"}},
         {"org.cinnamon.desktop.background", {"picture-uri", "picture-options"}},
         {"org.mate.background", {"picture-filename", "picture-options"}}});
    make_schemas("old-gnome", {{"org.gnome.desktop.background", {"picture-uri"}}});
    // Runs the command in a session bus of its own, its standard error into
    // the file $1, then prints the keys (in UTF-8, whatever the locale).
    std::string script =
        "#!/bin/sh\nerr=$1; shift\nexec dbus-run-session -- sh -c '\"$@\" 2>\"$0\"\n"
        "status=$?\n";
    std::vector<const char*> printed(std::begin(kKeys), std::end(kKeys));
    printed.insert(printed.end(), std::begin(kModeKeys), std::end(kModeKeys));
    for (const char* k : printed)
      script += std::string("printf \"%s=\" \"") + k + "\"; LC_ALL=C.UTF-8 gsettings get " + k +
                " 2>/dev/null || echo -\n";
    script += "exit $status' \"$err\" \"$@\"\n";
    testing_support::write_file(in_session_, testing_support::to_bytes(script), 0755);
  }

  struct Session {
    Finished finished;  // the session's, with wallrot's status
    std::string wallrot_stderr;
    std::map<std::string, std::string> keys;
  };
  Session run_in_session(const std::vector<std::string>& env,
                         const std::vector<std::string>& args = {"--apply"}) const {
    RunOptions o;
    o.dir = dir_;
    o.program = in_session_;
    o.args = {scratch_ / "stderr", testing_support::wallrot_binary()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = isolated_env();
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.capture_output = true;
    Session s;
    s.finished = testing_support::run(o);
    std::optional<Bytes> err = testing_support::read_file(scratch_ / "stderr");
    if (err) s.wallrot_stderr.assign(err->begin(), err->end());
    std::string out = s.finished.stdout_text;
    for (std::size_t at = 0; at < out.size();) {
      std::size_t nl = out.find('\n', at);
      std::string line = out.substr(at, nl - at);
      std::size_t eq = line.find('=');
      if (eq != std::string::npos) s.keys[line.substr(0, eq)] = line.substr(eq + 1);
      at = nl == std::string::npos ? out.size() : nl + 1;
    }
    return s;
  }

  // Sets each desktop's mode in the settings that the next session reads,
  // as the desktop's own dialog would have.
  void set_modes(const std::string& schema_dir, const std::string& value) const {
    std::string commands;
    for (const char* k : kModeKeys)
      commands += std::string("gsettings set ") + k + " " + value + " && ";
    RunOptions o;
    o.dir = scratch_.path();
    o.program = "/bin/sh";
    o.args = {"-c", "exec dbus-run-session -- sh -c \"$1\"", "sh", commands + "true"};
    o.env = isolated_env();
    o.env.push_back("GSETTINGS_SCHEMA_DIR=" + schema_dir);
    Finished f = testing_support::run(o);
    EXPECT_EQ(f.status, 0) << f.stderr_text;
  }

  std::string in_session_ = scratch_ / "in-session";
};

TEST_F(DesktopSettings, EachDesktopGetsThePictureInItsOwnKeys) {
  const std::string name = "it's \"my\" caf\u00e9.bmp";
  const std::string folder = real_path(dir_);
  for (char c : folder)
    ASSERT_TRUE(isalnum(static_cast<unsigned char>(c)) ||
                std::string("/-._").find(c) != std::string::npos)
        << "the scratch folder's path needs no escapes in this test: " << folder;
  const std::string uri = "'file://" + folder + "/it%27s%20%22my%22%20caf%C3%A9.bmp'";
  // gsettings prints a value holding ' in double quotes, with a backslash
  // before each ", and a printable character beyond ASCII as
  // it is.
  const std::string path = "\"" + folder + "/it's \\\"my\\\" caf\u00e9.bmp\"";
  const std::string schemas = scratch_ / "schemas", old_gnome = scratch_ / "old-gnome";
  const struct Case {
    const char* desktops;
    std::string schema_dir;
    // The keys in kKeys' order; "" for "not set by the run".
    std::vector<std::string> set;
  } cases[] = {
      {"GNOME", schemas, {uri, uri, "", ""}},     {"ubuntu:GNOME", schemas, {uri, uri, "", ""}},
      {"Unity", schemas, {uri, uri, "", ""}},     {"Budgie:GNOME", schemas, {uri, uri, "", ""}},
      {"X-Cinnamon", schemas, {"", "", uri, ""}}, {"mate", schemas, {"", "", "", path}},
      {"GNOME", old_gnome, {uri, "-", "-", "-"}},
  };
  const Bytes picture = testing_support::make_picture(70, 8, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.desktops) + " with the schemas of " + c.schema_dir);
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' '" + scratch_ / "home/.config/dconf" + "' && mkdir '" +
                      dir_ + "'")
                         .c_str()),
              0);
    put(name, picture);
    put("win.ini", testing_support::to_bytes(settings_naming("OLD.BMP")));
    Session s = run_in_session(
        {std::string("XDG_CURRENT_DESKTOP=") + c.desktops, "GSETTINGS_SCHEMA_DIR=" + c.schema_dir});
    EXPECT_TRUE(s.finished.exited);
    EXPECT_EQ(s.finished.status, 0);
    EXPECT_EQ(s.wallrot_stderr, progress(name));
    for (std::size_t k = 0; k < std::size(kKeys); ++k) {
      SCOPED_TRACE(kKeys[k]);
      if (!c.set[k].empty()) {
        EXPECT_EQ(s.keys[kKeys[k]], c.set[k]);
      } else {
        EXPECT_NE(s.keys[kKeys[k]], uri);
        EXPECT_NE(s.keys[kKeys[k]], path);
      }
    }
    expect_rotated(name, picture);
  }
}

TEST_F(DesktopSettings, ADesktopWhoseSchemaIsMissingIsOneLineAfterACompleteRotation) {
  const Bytes picture = testing_support::make_picture(71, 8, 8);
  put("SEA.BMP", picture);
  put("win.ini", testing_support::to_bytes(settings_naming("OLD.BMP")));
  // GNOME's schema only: no MATE.
  Session s = run_in_session(
      {"XDG_CURRENT_DESKTOP=MATE", "GSETTINGS_SCHEMA_DIR=" + scratch_ / "old-gnome"});
  EXPECT_TRUE(s.finished.exited);
  EXPECT_EQ(s.finished.status, 1);
  EXPECT_EQ(s.wallrot_stderr, progress("SEA.BMP") +
                                  "wallrot: cannot make SEA.BMP the wallpaper: the desktop's "
                                  "settings have no org.mate.background picture-filename "
                                  "(gsettings exited with status 1)\n");
  expect_rotated("SEA.BMP", picture);
}

// Each mode goes into the desktop's own picture-options, beside the
// picture; the other desktops' settings stay as they were, and without
// --fit so does the desktop's own. The picture is an old 640x480 one, which
// the desktop then shows on a larger screen.
TEST_F(DesktopSettings, FitSetsTheDesktopsPictureOptionsAndNoFitLeavesThem) {
  const std::string folder = real_path(dir_);
  const std::string uri = "'file://" + folder + "/SEA.BMP'", path = "'" + folder + "/SEA.BMP'";
  const struct Desktop {
    const char* name;
    std::size_t mode_key, picture_key;  // in kModeKeys and kKeys
    std::string picture;
  } desktops[] = {
      {"GNOME", 0, 0, uri},
      {"X-Cinnamon", 1, 2, uri},
      {"MATE", 2, 3, path},
  };
  const struct Mode {
    std::vector<std::string> args;
    const char* value;  // as gsettings prints it afterwards
  } modes[] = {
      {{"--apply", "--fit=fill"}, "'zoom'"},
      {{"--apply", "--fit=fit"}, "'scaled'"},
      {{"--fit=stretch", "--apply"}, "'stretched'"},
      {{"--apply", "--fit=center"}, "'centered'"},
      {{"--apply", "--fit=tile"}, "'wallpaper'"},
      // The last one given counts, and the option may be shortened.
      {{"--apply", "--fit=tile", "--fi=fit"}, "'scaled'"},
      {{"--apply"}, "'spanned'"},
  };
  // A value that no mode gives, set before each run.
  const std::string before = "'spanned'";
  const Bytes picture = testing_support::make_picture(72, 640, 480);
  for (const Desktop& d : desktops) {
    for (const Mode& m : modes) {
      SCOPED_TRACE(std::string(d.name) + " with " + m.args.back());
      ASSERT_EQ(system(("rm -rf '" + dir_ + "' '" + scratch_ / "home/.config/dconf" +
                        "' && mkdir '" + dir_ + "'")
                           .c_str()),
                0);
      set_modes(scratch_ / "schemas", before);
      put("SEA.BMP", picture);
      put("win.ini", testing_support::to_bytes(settings_naming("OLD.BMP")));
      Session s = run_in_session({std::string("XDG_CURRENT_DESKTOP=") + d.name,
                                  "GSETTINGS_SCHEMA_DIR=" + scratch_ / "schemas"},
                                 m.args);
      EXPECT_TRUE(s.finished.exited);
      EXPECT_EQ(s.finished.status, 0);
      EXPECT_EQ(s.wallrot_stderr, progress("SEA.BMP"));
      EXPECT_EQ(s.keys[kKeys[d.picture_key]], d.picture);
      for (std::size_t k = 0; k < std::size(kModeKeys); ++k) {
        SCOPED_TRACE(kModeKeys[k]);
        EXPECT_EQ(s.keys[kModeKeys[k]], k == d.mode_key ? m.value : before);
      }
      expect_rotated("SEA.BMP", picture);
    }
  }
}

// The mode is set first: where the desktop's settings cannot take it, the
// picture is not set either, and the line names the key.
TEST_F(DesktopSettings, AModeTheSettingsLackIsOneLineAndTheWallpaperStays) {
  const Bytes picture = testing_support::make_picture(73, 8, 8);
  put("SEA.BMP", picture);
  put("win.ini", testing_support::to_bytes(settings_naming("OLD.BMP")));
  // GNOME's schema of before the picture's mode.
  Session s = run_in_session(
      {"XDG_CURRENT_DESKTOP=GNOME", "GSETTINGS_SCHEMA_DIR=" + scratch_ / "old-gnome"},
      {"--apply", "--fit=fill"});
  EXPECT_TRUE(s.finished.exited);
  EXPECT_EQ(s.finished.status, 1);
  EXPECT_EQ(s.wallrot_stderr, progress("SEA.BMP") +
                                  "wallrot: cannot make SEA.BMP the wallpaper: the desktop's "
                                  "settings have no org.gnome.desktop.background picture-options "
                                  "(gsettings exited with status 1)\n");
  EXPECT_EQ(s.keys[kKeys[0]], "'picture-uri default'");
  expect_rotated("SEA.BMP", picture);
}

}  // namespace
