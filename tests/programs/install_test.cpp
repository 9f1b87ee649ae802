// What `cmake --install` puts in place for running wallrot regularly: the
// user units where systemd --user finds them, sound by systemd's own check,
// and the autostart entry, started as a desktop starts it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/scratch.h"

namespace {

using testing_support::on_path;

std::string text_of(const std::string& path) {
  std::optional<testing_support::Bytes> b = testing_support::read_file(path);
  return b ? std::string(b->begin(), b->end()) : std::string();
}

// The command's status, its output and error in *out.
int run_shell(const std::string& command, const std::string& log, std::string* out) {
  int st = system(("(" + command + ") >'" + log + "' 2>&1").c_str());
  *out = text_of(log);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string out;
    ASSERT_EQ(run_shell(std::string("'") + CMAKE_COMMAND + "' --install '" + WALLROT_BUILD_DIR +
                            "' --prefix '" + prefix_ + "'",
                        scratch_ / "install.log", &out),
              0)
        << out;
    ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0);
  }

  testing_support::ScratchDir scratch_;
  std::string prefix_ = scratch_ / "prefix";
  std::string units_ = prefix_ + "/lib/systemd/user";
  std::string runtime_ = scratch_ / "runtime";
};

TEST_F(Installed, TheUserUnitsPassSystemdsCheckAndRunTheInstalledProgram) {
  const std::string service = units_ + "/wallrot.service", timer = units_ + "/wallrot.timer";
  EXPECT_NE(text_of(service).find("\nExecStart=" + prefix_ + "/bin/wallrot --shuffle --apply -C "),
            std::string::npos)
      << text_of(service);
  // A run that hung would stay "activating" for good, and the timer would
  // not start it again: its time is limited, above the 30 seconds each
  // program that wallrot starts may take.
  EXPECT_NE(text_of(service).find("\nTimeoutStartSec=5min\n"), std::string::npos);
  EXPECT_NE(text_of(timer).find("\n[Timer]\n"), std::string::npos);
  EXPECT_TRUE(testing_support::exists(prefix_ + "/share/man/man1/wallrot.1.gz"));

  if (!on_path("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is missing: install systemd";
  // A user manager's check needs a runtime folder; the manual page named
  // in the units is looked up among the installed ones.
  const std::string env = "XDG_RUNTIME_DIR='" + runtime_ + "' MANPATH='" + prefix_ + "/share/man'";
  const std::string probe = scratch_ / "probe.service";
  testing_support::write_file(
      probe, testing_support::to_bytes("[Service]\nType=oneshot\nExecStart=" + prefix_ +
                                       "/bin/wallrot --version\n"));
  std::string out;
  if (run_shell(env + " systemd-analyze --user verify '" + probe + "'", scratch_ / "probe.log",
                &out) != 0)
    GTEST_SKIP() << "systemd-analyze cannot check user units here: " << out;
  std::string man = on_path("man") ? "" : " --man=no";
  if (!man.empty())
    std::cout << "[ NOTE     ] no man program: the units' manual page is unchecked\n";

  EXPECT_EQ(
      run_shell(env + " systemd-analyze --user verify" + man + " '" + service + "' '" + timer + "'",
                scratch_ / "verify.log", &out),
      0)
      << out;
  EXPECT_EQ(out, "") << "systemd-analyze had something to say";
}

// A new user's first logon: the service's folder is not there yet. Its
// command line, as systemd gives it (%h the home), fails with one line that
// names the folder and says what to do, and makes nothing.
TEST_F(Installed, TheServiceWithoutItsFolderSaysWhichFolderToCreate) {
  const std::string service = text_of(units_ + "/wallrot.service");
  const std::size_t at = service.find("\nExecStart=");
  ASSERT_NE(at, std::string::npos) << service;
  std::string line = service.substr(at + 11, service.find('\n', at + 1) - at - 11);
  const std::string home = scratch_ / "home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  for (std::size_t h; (h = line.find("%h")) != std::string::npos;) line.replace(h, 2, home);
  std::string out;
  EXPECT_EQ(run_shell("cd / && env -u XDG_CURRENT_DESKTOP HOME='" + home + "' " + line,
                      scratch_ / "run.log", &out),
            1);
  EXPECT_EQ(out, "wallrot: cannot change into the folder '" + home +
                     "/Pictures/wallrot': No such file or directory; create it and put the "
                     "pictures there, or name another folder with -C\n");
  EXPECT_EQ(testing_support::list_names(home), std::vector<std::string>{});
}

TEST_F(Installed, TheAutostartEntryRotatesTheFolderInTheUsersPictures) {
  const std::string entry = prefix_ + "/share/wallrot/wallrot.desktop";
  ASSERT_TRUE(testing_support::exists(entry));
  if (!on_path("gio")) GTEST_SKIP() << "gio is missing (libglib2.0-bin): the entry is not started";
  // A home whose name needs quoting, and a picture in its folder.
  const std::string home = scratch_ / "my \"home\" $x";
  const std::string folder = home + "/Pictures/wallrot";
  ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
  const testing_support::Bytes sea = testing_support::make_picture(80, 8, 8);
  testing_support::write_file(folder + "/SEA.BMP", sea);
  testing_support::write_file(folder + "/win.ini",
                              testing_support::to_bytes("[Desktop]\r\nWallpaper=C:\\OLD.BMP\r\n"));

  // As a desktop starts it: GLib's launcher reads the entry's command line.
  // No desktop is named, so the wallpaper is not set; the rotation is done.
  std::string out;
  EXPECT_EQ(
      run_shell("env -u DBUS_SESSION_BUS_ADDRESS -u XDG_CURRENT_DESKTOP -u DISPLAY HOME='" + home +
                    "' XDG_RUNTIME_DIR='" + runtime_ + "' XDG_CONFIG_HOME='" + scratch_ / "config" +
                    "' XDG_CACHE_HOME='" + scratch_ / "cache" + "' gio launch '" + entry + "'",
                scratch_ / "launch.log", &out),
      0)
      << out;
  // It runs on its own; its last line tells that it has ended.
  const std::string last = "wallrot: cannot make SEA.BMP the wallpaper: ";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (text_of(scratch_ / "launch.log").find(last) == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(text_of(scratch_ / "launch.log").find("SEA.BMP is being compressed...\n" + last),
            std::string::npos)
      << text_of(scratch_ / "launch.log");
  EXPECT_EQ(text_of(folder + "/temp.ini"), "[Desktop]\r\nWallpaper=C:\\SEA.BMP\r\n");
  EXPECT_EQ(testing_support::read_file(folder + "/SEA.BMP"), sea);
}

}  // namespace
