// The run's three phases over the current folder.
#include "rotation/run.h"

#include <string>
#include <vector>

#include "conversion/driver.h"
#include "platform/find.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "platform/temp_file.h"
#include "platform/user_break.h"
#include "rotation/settings.h"

namespace rotation {

namespace {

// The listing is taken whole before anything changes, so that each file
// present at the start is met exactly once however the folder's listing
// moves while outputs are created and inputs deleted.
std::vector<std::string> list_matching(const char* pattern) {
  std::vector<std::string> names;
  platform::ffblk blk;
  for (int done = platform::findfirst(pattern, &blk); done == 0; done = platform::findnext(&blk))
    names.push_back(blk.ff_name);
  return names;
}

}  // namespace

int seed_of(int minutes, int seconds) {
  return 100 * minutes + seconds;
}

std::size_t randnum_of(int seed, std::size_t count) {
  return static_cast<std::size_t>(seed) % count;
}

bool phase1_collect() {
  std::vector<std::string> bmpname = list_matching("*.bmp");
  bool ok = true;
  for (const std::string& name : bmpname)
    ok &= conversion::cmain(name.c_str(), static_cast<int>(name.size()), 0);
  return ok;
}

bool phase2_restore() {
  std::vector<std::string> filename = list_matching("*.BMZ");
  std::size_t count = filename.size();
  if (count == 0) return true;  // nothing to restore; no name is made up
  platform::LocalTime t;
  // Without a clock every run would choose alike; the first name will do.
  int seed = platform::local_time_now(&t).ok() ? seed_of(t.minutes, t.seconds) : 0;
  const std::string& fn = filename[randnum_of(seed, count)];
  return conversion::cmain(fn.c_str(), static_cast<int>(fn.size()), 1);
}

bool phase3_settings() {
  // Settings files are a few kilobytes; anything past this is not one.
  constexpr std::size_t kMaxSettings = 64u << 20;
  std::string input;
  platform::Error e = platform::read_small_file(std::string(win_ini_name), kMaxSettings, &input);
  // Without a settings file there is nothing to copy, and an existing copy
  // stays as it is.
  if (e.is_not_found()) return true;
  if (!e.ok()) return false;
  platform::ffblk bmpblk;
  std::string bmpfile;
  bool found = platform::findfirst("*.bmp", &bmpblk) == 0;
  if (found) bmpfile = bmpblk.ff_name;
  std::string output = rewrite_settings(input, found ? &bmpfile : nullptr);
  return platform::write_file_atomically(std::string(temp_ini_name), output,
                                         platform::mode_for_new_file())
      .ok();
}

int run() {
  platform::ensure_standard_streams_open();
  platform::ignore_file_size_signal();
  platform::ignore_broken_pipe_signal();
  // Armed before the lock is awaited, so that a break while waiting for
  // another run also ends with status 0; it removes nothing until an output
  // is in progress.
  platform::ctrlbrk(conversion::c_break);

  // One run at a time per folder: a second one waits here, then finds the
  // folder as the first left it.
  platform::DirectoryLock lock;
  if (!platform::DirectoryLock::acquire(".", &lock).ok()) return 1;
  // With the lock held no other run is active here; a temporary file that
  // no open file locks was left by a conversion that was killed.
  (void)platform::remove_stale_temporaries(".");  // one left over is tried again next run

  bool ok = phase1_collect();
  ok &= phase2_restore();
  ok &= phase3_settings();
  return ok ? 0 : 1;
}

}  // namespace rotation
