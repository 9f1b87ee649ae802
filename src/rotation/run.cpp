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

void phase1_collect() {
  std::vector<std::string> bmpname = list_matching("*.bmp");
  for (const std::string& name : bmpname)
    conversion::cmain(name.c_str(), static_cast<int>(name.size()), 0);
}

void phase2_restore() {
  std::vector<std::string> filename = list_matching("*.BMZ");
  std::size_t count = filename.size();
  if (count == 0) return;  // nothing to restore; no name is made up
  platform::LocalTime t;
  // Without a clock every run would choose alike; the first name will do.
  int seed = platform::local_time_now(&t).ok() ? seed_of(t.minutes, t.seconds) : 0;
  const std::string& fn = filename[randnum_of(seed, count)];
  conversion::cmain(fn.c_str(), static_cast<int>(fn.size()), 1);
}

void phase3_settings() {
  // PHASE 3 GOES HERE: the rewrite of "win.ini" into "temp.ini" naming the
  // bitmap now in the folder (rotation/settings), through
  // platform::read_small_file and platform::write_file_atomically.
}

int run() {
  platform::ensure_standard_streams_open();
  platform::ignore_file_size_signal();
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

  phase1_collect();
  phase2_restore();
  phase3_settings();
  return 0;
}

}  // namespace rotation
