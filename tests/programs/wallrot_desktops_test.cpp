// The real wallrot binary setting the wallpaper of the desktops that have
// tools of their own, each against the real component where it runs here:
// XFCE's settings daemon on a session bus of the test's own, sway with its
// headless backend as an unprivileged user, and, for Plasma, whose shell
// needs a whole desktop, a service of the same name, object and method on a
// private bus that runs the script with Qt's JavaScript engine, the one
// Plasma's shell runs it with.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/scratch.h"

namespace {

using testing_support::Bytes;
using testing_support::Finished;
using testing_support::RunOptions;

using testing_support::on_path;
using testing_support::progress;
using testing_support::real_path;

const char kHow[] = "wallrot: cannot make ";

std::string settings_naming(const std::string& picture) {
  return "[Desktop]\r\nWallpaper=C:\\PICS\\" + picture + "\r\nTileWallpaper=0\r\n";
}

// A word for sh in single quotes.
std::string sh_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::map<std::string, std::string> lines_as_map(const std::string& text) {
  std::map<std::string, std::string> m;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, nl - at);
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    at = nl + 1;
  }
  return m;
}

// Names that a shell, sway's commands or a script would take for more than
// a name; each must reach the desktop as one path, and nothing may run.
const char* const kNastyNames[] = {
    "x; exec touch PWNED; .bmp",
    "a$(touch PWNED)b`touch PWNED`.bmp",
    "it's \"my\" caf\u00e9, $HOME {a,b} *.bmp",
    "two  spaces\\$mod.bmp",
    "x\"); touch(\"PWNED\"); (\"x.bmp",
    "x\" + touch(\"PWNED\") + \".bmp",
};

class Desktops : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing_support::through_launcher())
      GTEST_SKIP() << "these desktops are POSIX ones: Windows sets its wallpaper itself";
    // Others (sway's user) reach the pictures through the scratch folder.
    ASSERT_EQ(chmod(scratch_.path().c_str(), 0755), 0);
    for (const char* d : {"pics", "home", "home/.config", "home/.cache", "home/.local",
                          "home/.local/share", "runtime", "data", "xdg"})
      ASSERT_EQ(mkdir((scratch_ / d).c_str(), 0755), 0);
    ASSERT_EQ(chmod((scratch_ / "runtime").c_str(), 0700), 0);
  }

  // No desktop session of the user's, no installed desktop data or
  // settings defaults, and the C locale of a job.
  std::vector<std::string> isolated_env() const {
    return {"HOME=" + scratch_ / "home",
            "XDG_CONFIG_HOME=" + scratch_ / "home/.config",
            "XDG_CACHE_HOME=" + scratch_ / "home/.cache",
            "XDG_DATA_HOME=" + scratch_ / "home/.local/share",
            "XDG_DATA_DIRS=" + scratch_ / "data",
            "XDG_CONFIG_DIRS=" + scratch_ / "xdg",
            "XDG_RUNTIME_DIR=" + scratch_ / "runtime",
            "LC_ALL=C",
            "DBUS_SESSION_BUS_ADDRESS",
            "DISPLAY",
            "WAYLAND_DISPLAY",
            "SWAYSOCK",
            "I3SOCK",
            "XDG_CURRENT_DESKTOP"};
  }

  // One picture and win.ini in a fresh picture folder.
  void fresh_folder(const std::string& name, const Bytes& picture) {
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir '" + dir_ + "'").c_str()), 0);
    testing_support::write_file(dir_ + "/" + name, picture);
    testing_support::write_file(dir_ + "/win.ini",
                                testing_support::to_bytes(settings_naming("OLD.BMP")));
  }

  // After a run over one picture: the rotation is complete and intact, and
  // nothing that a name spelt out was run.
  void expect_rotated(const std::string& name, const Bytes& picture,
                      bool settings_name_it = true) const {
    std::vector<std::string> names = testing_support::list_names(dir_);
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {name, "temp.ini", "win.ini"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(testing_support::read_file(dir_ + "/" + name), picture);
    if (settings_name_it) {
      EXPECT_EQ(testing_support::read_file(dir_ + "/temp.ini"),
                testing_support::to_bytes(settings_naming(name)));
    }
    for (const std::string& d : {scratch_.path(), dir_, scratch_ / "home"})
      EXPECT_FALSE(testing_support::exists(d + "/PWNED")) << d;
  }

  // Runs `script` with sh in the picture folder, its standard output kept;
  // it runs wallrot as "$@" (the binary and its arguments).
  // `wallrot_env` is for wallrot alone, not the session's own programs.
  Finished run_script(const std::string& script, const std::vector<std::string>& wallrot_args,
                      const std::vector<std::string>& env,
                      const std::vector<std::string>& wallrot_env) const {
    const std::string file = scratch_ / "session.sh";
    testing_support::write_file(file, testing_support::to_bytes(script), 0755);
    RunOptions o;
    o.dir = dir_;
    o.program = "/bin/sh";
    o.args = {file, "/usr/bin/env"};
    o.args.insert(o.args.end(), wallrot_env.begin(), wallrot_env.end());
    o.args.push_back(testing_support::wallrot_binary());
    o.args.insert(o.args.end(), wallrot_args.begin(), wallrot_args.end());
    o.env = isolated_env();
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.capture_output = true;
    return testing_support::run(o);
  }

  std::string wallrot_stderr() const {
    std::optional<Bytes> b = testing_support::read_file(scratch_ / "stderr");
    return b ? std::string(b->begin(), b->end()) : std::string();
  }

  // A failed run: status 1 and, after the progress line, one line that
  // starts with `start`.
  static void expect_one_failure_line(const Finished& f, const std::string& err,
                                      const std::string& start) {
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(err.substr(0, start.size()), start) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  }

  testing_support::ScratchDir scratch_;
  std::string dir_ = scratch_ / "pics";
};

// --- XFCE: xfconfd on a session bus of the test's own ---------------------------------

class Xfce : public Desktops {
 protected:
  void SetUp() override {
    Desktops::SetUp();
    if (IsSkipped()) return;
    for (const char* p : {"dbus-run-session", "xfconf-query"})
      if (!on_path(p)) GTEST_SKIP() << p << " is missing: install dbus, xfconf and libxfconf-0-3";
    if (system("xfconf-query --version >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "xfconf-query does not run: install libxfconf-0-3";
  }

  // The properties xfdesktop would have made for two monitors of two
  // workspaces, one of them with a mode, and others beside them.
  static std::string made_by_the_desktop() {
    std::string s;
    for (const char* m : {"Virtual-1", "HDMI-A-1"})
      for (const char* w : {"0", "1"})
        s += std::string(
                 "xfconf-query -c xfce4-desktop -n -t string -s /old.bmp -p "
                 "/backdrop/screen0/monitor") +
             m + "/workspace" + w + "/last-image\n";
    s += "xfconf-query -c xfce4-desktop -n -t int -s 3 -p "
         "/backdrop/screen0/monitorVirtual-1/workspace0/image-style\n"
         "xfconf-query -c xfce4-desktop -n -t string -s /old.bmp -p "
         "/backdrop/screen0/monitorDVI-0/image-path\n"
         "xfconf-query -c xfce4-desktop -n -t bool -s true -p /backdrop/single-workspace-mode\n";
    return s;
  }

  // Runs wallrot in a session with xfconfd (started by the bus when asked
  // for), after `before`; prints each backdrop property as NAME=VALUE.
  Finished run_in_session(const std::string& before, const std::vector<std::string>& args,
                          const std::vector<std::string>& wallrot_env = {}) const {
    const std::string script =
        "exec dbus-run-session -- sh -c '" + before + "\n\"$@\" 2>" +
        sh_quoted(scratch_ / "stderr") +
        "\nstatus=$?\n"
        "for p in $(xfconf-query -c xfce4-desktop -l 2>/dev/null); do\n"
        "  printf \"%s=%s\\n\" \"$p\" \"$(LC_ALL=C.UTF-8 xfconf-query -c xfce4-desktop -p $p)\"\n"
        "done\n"
        "exit $status' sh \"$@\" 2>/dev/null\n";
    return run_script(script, args, {"XDG_CURRENT_DESKTOP=XFCE"}, wallrot_env);
  }
};

TEST_F(Xfce, EveryMonitorAndWorkspaceGetsThePictureAndTheMode) {
  const std::string folder = real_path(dir_);
  const std::string pic = "/backdrop/screen0/monitor", ws = "/last-image";
  const struct Case {
    std::vector<std::string> args;
    const char* style;  // every workspace's image-style; nullptr: as it was
  } cases[] = {
      {{"--apply"}, nullptr},
      {{"--apply", "--fit=fill"}, "5"},
      {{"--apply", "--fit=fit"}, "4"},
      {{"--apply", "--fit=stretch"}, "3"},
      {{"--apply", "--fit=center"}, "1"},
      {{"--apply", "--fit=tile"}, "2"},
  };
  unsigned seed = 100;
  // Each name once, each mode once.
  const std::size_t runs = std::max(std::size(kNastyNames), std::size(cases));
  for (std::size_t i = 0; i < runs; ++i) {
    const char* name = kNastyNames[i % std::size(kNastyNames)];
    const Case& c = cases[i % std::size(cases)];
    SCOPED_TRACE(std::string(name) + " with " + c.args.back());
    const Bytes picture = testing_support::make_picture(seed++, 8, 8);
    fresh_folder(name, picture);
    ASSERT_EQ(system(("rm -rf '" + scratch_ / "home/.config/xfce4" + "'").c_str()), 0);
    Finished f = run_in_session(made_by_the_desktop(), c.args);
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(wallrot_stderr(), progress(name));
    std::map<std::string, std::string> p = lines_as_map(f.stdout_text);
    for (const char* m : {"Virtual-1", "HDMI-A-1"})
      for (const char* w : {"0", "1"}) {
        const std::string at = pic + m + "/workspace" + w;
        EXPECT_EQ(p[at + ws], folder + "/" + name) << at;
        const std::string style = c.style ? c.style : at == pic + "Virtual-1/workspace0" ? "3" : "";
        EXPECT_EQ(p.count(at + "/image-style") ? p[at + "/image-style"] : "", style) << at;
      }
    // Nothing else is touched. (Debian's defaults for other monitors may
    // show through the daemon, whatever the environment says.)
    EXPECT_EQ(p[pic + "DVI-0/image-path"], "/old.bmp");
    EXPECT_EQ(p["/backdrop/single-workspace-mode"], "true");
    EXPECT_EQ(std::count_if(p.begin(), p.end(),
                            [](const auto& kv) {
                              return kv.first.find("/monitorVirtual-1/") != std::string::npos ||
                                     kv.first.find("/monitorHDMI-A-1/") != std::string::npos;
                            }),
              c.style ? 8 : 5)
        << f.stdout_text;
    expect_rotated(name, picture);
  }
}

TEST_F(Xfce, AFailureIsOneLineAfterACompleteRotation) {
  const std::string no_programs = scratch_ / "no-programs";
  ASSERT_EQ(mkdir(no_programs.c_str(), 0755), 0);
  const std::string cannot = "SEA.BMP the wallpaper: ";
  const struct Case {
    const char* what;
    std::string before;
    std::vector<std::string> env;
    std::string line;  // its start
  } cases[] = {
      {"no picture property: the desktop has not run",
       "xfconf-query -c xfce4-desktop -n -t int -s 3 -p "
       "/backdrop/screen0/monitorVirtual-1/workspace0/image-style",
       {},
       "XFCE's desktop settings name no monitor's picture (no "
       "/backdrop/screen0/monitorNAME/workspace0/last-image in xfce4-desktop): has xfdesktop "
       "run?\n"},
      {"no session bus",
       ":",
       {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"},
       "cannot list XFCE's desktop settings (xfconf-query exited with status 1: "},
      {"no xfconf-query",
       ":",
       {"PATH=" + no_programs},
       "cannot run xfconf-query: No such file or directory\n"},
  };
  const Bytes picture = testing_support::make_picture(120, 8, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_folder("SEA.BMP", picture);
    ASSERT_EQ(system(("rm -rf '" + scratch_ / "home/.config/xfce4" + "'").c_str()), 0);
    Finished f = run_in_session(c.before, {"--apply"}, c.env);
    expect_one_failure_line(f, wallrot_stderr(), progress("SEA.BMP") + kHow + cannot + c.line);
    expect_rotated("SEA.BMP", picture);
  }
}

// --- sway: the compositor itself, headless, as an unprivileged user --------------------

class Sway : public Desktops {
 protected:
  void SetUp() override {
    Desktops::SetUp();
    if (IsSkipped()) return;
    for (const char* p : {"sway", "swaymsg"})
      if (!on_path(p)) GTEST_SKIP() << p << " is missing: install sway";
    // sway refuses to run as the superuser: as nobody then, in a runtime
    // folder of its own.
    const int user = geteuid() == 0 ? 65534 : -1;
    const std::string runtime = scratch_ / "sway-runtime", record = scratch_ / "bg";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(record.c_str(), 0777), 0);
    ASSERT_EQ(chmod(record.c_str(), 0777), 0);
    if (user >= 0) {
      ASSERT_EQ(chown(runtime.c_str(), static_cast<uid_t>(user), static_cast<gid_t>(user)), 0);
    }
    // In place of swaybg, which never ends: it records its arguments, one
    // per NUL, and lives, as swaybg does, until sway lets it go.
    testing_support::write_file(
        scratch_ / "swaybg",
        testing_support::to_bytes("#!/bin/sh\nexec >/dev/null 2>&1\n"
                                  "printf '%s\\0' \"$@\" > " +
                                  sh_quoted(record_ + ".new") + "\nmv " +
                                  sh_quoted(record_ + ".new") + " " + sh_quoted(record_) +
                                  "\nexec cat <&\"$WAYLAND_SOCKET\"\n"),
        0755);
    // A variable as people set one: a path that named it would change.
    testing_support::write_file(
        scratch_ / "sway-config",
        testing_support::to_bytes("set $mod EVIL\nswaybg_command " + scratch_ / "swaybg" + "\n"));
    RunOptions o;
    o.dir = scratch_ / "home";
    o.program = "/usr/bin/sway";
    if (!on_path("/usr/bin/sway")) o.program = "sway";
    o.args = {"-c", scratch_ / "sway-config"};
    o.as_user = user;
    o.own_process_group = true;
    o.env = isolated_env();
    std::erase_if(o.env, [](const std::string& e) { return e.rfind("XDG_RUNTIME_DIR=", 0) == 0; });
    for (const char* e : {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                          "WLR_RENDERER=pixman", "WLR_HEADLESS_OUTPUTS=1"})
      o.env.push_back(e);
    o.env.push_back("XDG_RUNTIME_DIR=" + runtime);
    sway_ = std::make_unique<testing_support::Child>(o);
    // Its command socket appears once it listens.
    for (int i = 0; i < 400 && socket_.empty(); ++i) {
      for (const std::string& n : testing_support::list_names(runtime))
        if (n.rfind("sway-ipc.", 0) == 0) socket_ = runtime + "/" + n;
      if (socket_.empty()) {
        ASSERT_TRUE(sway_->running()) << "sway ended: " << sway_->wait().stderr_text;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    }
    ASSERT_FALSE(socket_.empty()) << "sway did not start";
  }

  void TearDown() override {
    if (sway_) {
      sway_->signal_group(SIGKILL);
      sway_.reset();
    }
  }

  Finished run(const std::vector<std::string>& args, std::vector<std::string> env = {}) const {
    RunOptions o;
    o.dir = dir_;
    o.args = args;
    o.env = isolated_env();
    for (const std::string& e : {std::string("XDG_CURRENT_DESKTOP=sway"), "SWAYSOCK=" + socket_})
      if (std::none_of(env.begin(), env.end(), [&](const std::string& n) {
            return n.substr(0, n.find('=')) == e.substr(0, e.find('='));
          }))
        env.push_back(e);
    o.env.insert(o.env.end(), env.begin(), env.end());
    return testing_support::run_wallrot(o);
  }

  // What the background program got, once sway has started it.
  std::vector<std::string> background_arguments() const {
    std::optional<Bytes> b;
    for (int i = 0; i < 400 && !(b = testing_support::read_file(record_)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::vector<std::string> v;
    if (!b) return v;
    std::string cur;
    for (std::uint8_t c : *b) {
      if (c == 0) {
        v.push_back(cur);
        cur.clear();
      } else {
        cur += static_cast<char>(c);
      }
    }
    return v;
  }

  std::string record_ = scratch_ / "bg/args";
  std::string socket_;
  std::unique_ptr<testing_support::Child> sway_;
};

TEST_F(Sway, ThePicturesPathAndTheModeReachSwaysBackgroundAsGiven) {
  const std::string folder = real_path(dir_);
  const struct Case {
    std::vector<std::string> args;
    const char* mode;
  } cases[] = {
      {{"--apply"}, "fill"},  // sway keeps no mode to leave alone
      {{"--apply", "--fit=fit"}, "fit"},
      {{"--apply", "--fit=stretch"}, "stretch"},
      {{"--apply", "--fit=center"}, "center"},
      {{"--apply", "--fit=tile"}, "tile"},
      {{"--apply", "--fit=fill"}, "fill"},
  };
  unsigned seed = 130;
  for (const char* name : kNastyNames) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " with " + c.args.back());
      const Bytes picture = testing_support::make_picture(seed++, 8, 8);
      fresh_folder(name, picture);
      unlink(record_.c_str());
      Finished f = run(c.args);
      EXPECT_TRUE(f.exited);
      EXPECT_EQ(f.status, 0);
      EXPECT_EQ(f.stderr_text, progress(name));
      EXPECT_EQ(background_arguments(),
                std::vector<std::string>({"-o", "*", "-i", folder + "/" + name, "-m", c.mode}));
      expect_rotated(name, picture);
    }
    if (HasFailure()) break;
  }
}

TEST_F(Sway, AFailureIsOneLineAfterACompleteRotation) {
  const std::string no_programs = scratch_ / "no-programs";
  ASSERT_EQ(mkdir(no_programs.c_str(), 0755), 0);
  const struct Case {
    const char* what;
    std::string picture;
    std::vector<std::string> env;
    std::string line;  // its start
  } cases[] = {
      {"a line break in the path",
       "a\nb.bmp",
       {},
       "sway's commands cannot name a file whose path holds a line break\n"},
      {"no sway listening",
       "SEA.BMP",
       {"SWAYSOCK=" + scratch_ / "runtime/none.sock"},
       "sway did not take it (swaymsg exited with status 1: "},
      {"no swaymsg",
       "SEA.BMP",
       {"PATH=" + no_programs},
       "cannot run swaymsg: No such file or directory\n"},
  };
  const Bytes picture = testing_support::make_picture(140, 8, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_folder(c.picture, picture);
    unlink(record_.c_str());
    Finished f = run({"--apply"}, c.env);
    std::string shown = c.picture;
    std::replace(shown.begin(), shown.end(), '\n', '?');
    expect_one_failure_line(f, f.stderr_text,
                            progress(shown) + kHow + shown + " the wallpaper: " + c.line);
    // No settings line can hold a line break.
    expect_rotated(c.picture, picture, c.picture.find('\n') == std::string::npos);
  }
}

// --- Plasma: its shell's scripting call, on a private bus ------------------------------

// Owns Plasma's shell's name and answers its scripting method: the script
// runs in Qt's JavaScript engine with desktops() as the shell gives them
// (two, each with its plugin and configuration groups); an error is the
// D-Bus error the shell sends. The desktops' settings after the call go to
// the file $1; with "forget" as $2, a desktop keeps no value written.
const char kPlasmaShell[] = R"(
import json, sys
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
from PyQt5.QtCore import QCoreApplication, QUrl
from PyQt5.QtQml import QJSEngine

state_file, forget = sys.argv[1], sys.argv[2] == 'forget'
app = QCoreApplication([])
engine = QJSEngine()
engine.evaluate('''
var forget = %s;
var ran = [];
function touch(name) { ran.push(name); }
function exec(name) { ran.push(name); }
function Desktop() {
  this.wallpaperPlugin = "org.kde.color";
  this.currentConfigGroup = [];
  this.config = {"Wallpaper/org.kde.image/General/FillMode": 4};
}
Desktop.prototype.key = function (k) { return this.currentConfigGroup.join("/") + "/" + k; };
Desktop.prototype.writeConfig = function (k, v) { if (!forget) this.config[this.key(k)] = v; };
Desktop.prototype.readConfig = function (k) { return this.config[this.key(k)]; };
var shown = [new Desktop(), new Desktop()];
function desktops() { return shown; }
''' % ('true' if forget else 'false'))

class Shell(dbus.service.Object):
    @dbus.service.method('org.kde.PlasmaShell', in_signature='s', out_signature='')
    def evaluateScript(self, script):
        result = engine.evaluate(script)
        state = json.loads(engine.evaluate(
            'JSON.stringify({ran: ran, desktops: shown.map(function (d) {'
            ' return {plugin: d.wallpaperPlugin, config: d.config}; })})').toString())
        lines = ['ran=' + ' '.join(state['ran'])]
        for i, d in enumerate(state['desktops']):
            lines.append('%d plugin=%s' % (i, d['plugin']))
            for k, v in sorted(d['config'].items()):
                lines.append('%d %s=%s' % (i, k, v))
                if k.endswith('/Image'):
                    lines.append('%d path=%s' % (i, QUrl(v).toLocalFile()))
        with open(state_file, 'w') as f:
            f.write('\n'.join(lines) + '\n')
        if state['ran']:
            open('PWNED', 'w').close()
        if result.isError():
            raise dbus.exceptions.DBusException(result.toString(),
                                                name='org.freedesktop.DBus.Error.Failed')

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName('org.kde.plasmashell', bus)
Shell(bus, '/PlasmaShell')
GLib.MainLoop().run()
)";

class Plasma : public Desktops {
 protected:
  void SetUp() override {
    Desktops::SetUp();
    if (IsSkipped()) return;
    for (const char* p : {"dbus-run-session", "dbus-send", "gdbus"})
      if (!on_path(p)) GTEST_SKIP() << p << " is missing: install dbus and libglib2.0-bin";
    if (system("/usr/bin/python3 -c 'import dbus, gi, PyQt5.QtQml' >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "Python's D-Bus or Qt modules are missing: install python3-dbus, "
                      "python3-gi and python3-pyqt5.qtquick";
    testing_support::write_file(scratch_ / "plasmashell.py",
                                testing_support::to_bytes(kPlasmaShell));
  }

  // Runs wallrot on a private bus where the shell's stand-in answers
  // (unless `shell` is empty: "remember" or "forget"); the desktops'
  // settings after it are in state().
  Finished run_in_session(const std::string& shell, const std::vector<std::string>& args,
                          const std::vector<std::string>& wallrot_env = {}) const {
    unlink((scratch_ / "state").c_str());
    std::string script = "exec dbus-run-session -- sh -c '";
    if (!shell.empty())
      script += "/usr/bin/python3 " + scratch_ / "plasmashell.py" + " " + scratch_ / "state" + " " +
                shell +
                " & shell=$!\n"
                "gdbus wait --session --timeout 20 org.kde.plasmashell || exit 99\n";
    script += "\"$@\" 2>" + sh_quoted(scratch_ / "stderr") + "\nstatus=$?\n";
    if (!shell.empty()) script += "kill $shell\n";
    script += "exit $status' sh \"$@\" 2>/dev/null\n";
    return run_script(script, args, {"XDG_CURRENT_DESKTOP=KDE"}, wallrot_env);
  }

  std::map<std::string, std::string> state() const {
    std::optional<Bytes> b = testing_support::read_file(scratch_ / "state");
    return lines_as_map(b ? std::string(b->begin(), b->end()) : std::string());
  }
};

// The picture goes as a file:// URI, every byte beyond the plain ones
// percent-encoded, in a string literal of the script: the shell's engine
// reads it as one string, and Qt's URL as the path itself.
TEST_F(Plasma, EachDesktopGetsThePictureAndTheModeThroughTheShellsScript) {
  const std::string folder = real_path(dir_);
  const std::string group = " Wallpaper/org.kde.image/General/";
  const struct Case {
    std::vector<std::string> args;
    const char* mode;
  } cases[] = {
      {{"--apply"}, "4"},  // as it was
      {{"--apply", "--fit=fill"}, "2"},
      {{"--apply", "--fit=fit"}, "1"},
      {{"--apply", "--fit=stretch"}, "0"},
      {{"--apply", "--fit=center"}, "6"},
      {{"--apply", "--fit=tile"}, "3"},
  };
  unsigned seed = 150;
  // Each name once, each mode once.
  const std::size_t runs = std::max(std::size(kNastyNames), std::size(cases));
  for (std::size_t i = 0; i < runs; ++i) {
    const char* name = kNastyNames[i % std::size(kNastyNames)];
    const Case& c = cases[i % std::size(cases)];
    SCOPED_TRACE(std::string(name) + " with " + c.args.back());
    const Bytes picture = testing_support::make_picture(seed++, 8, 8);
    fresh_folder(name, picture);
    Finished f = run_in_session("remember", c.args);
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(wallrot_stderr(), progress(name));
    std::map<std::string, std::string> s = state();
    EXPECT_EQ(s["ran"], "");
    for (const char* d : {"0", "1"}) {
      SCOPED_TRACE(std::string("desktop ") + d);
      EXPECT_EQ(s[d + std::string(" plugin")], "org.kde.image");
      EXPECT_EQ(s[d + std::string(" path")], folder + "/" + name);
      EXPECT_EQ(s[d + group + "Image"].substr(0, 7 + folder.size()), "file://" + folder);
      EXPECT_EQ(s[d + group + "FillMode"], c.mode);
    }
    EXPECT_EQ(s.size(), 9u);
    expect_rotated(name, picture);
  }
}

TEST_F(Plasma, AFailureIsOneLineAfterACompleteRotation) {
  const std::string no_programs = scratch_ / "no-programs";
  ASSERT_EQ(mkdir(no_programs.c_str(), 0755), 0);
  const std::string refused = "Plasma's shell did not take it (dbus-send exited with status 1: ";
  const struct Case {
    const char* what;
    std::string shell;
    std::vector<std::string> env;
    std::string line;  // its start
  } cases[] = {
      {"the desktops keep nothing",
       "forget",
       {},
       refused + "Error org.freedesktop.DBus.Error.Failed: Error: a desktop did not keep the new "
                 "wallpaper)\n"},
      {"no shell on the bus",
       "",
       {},
       refused + "Error org.freedesktop.DBus.Error.ServiceUnknown: "},
      {"no dbus-send",
       "remember",
       {"PATH=" + no_programs},
       "cannot run dbus-send: No such file or directory\n"},
  };
  const Bytes picture = testing_support::make_picture(160, 8, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_folder("SEA.BMP", picture);
    Finished f = run_in_session(c.shell, {"--apply"}, c.env);
    expect_one_failure_line(f, wallrot_stderr(),
                            progress("SEA.BMP") + kHow + "SEA.BMP the wallpaper: " + c.line);
    expect_rotated("SEA.BMP", picture);
  }
}

}  // namespace
