// The run's three phases over the current folder.
#include "rotation/run.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/driver.h"
#include "conversion/message.h"
#include "conversion/report.h"
#include "conversion/side_by_side.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "platform/temp_file.h"
#include "platform/user_break.h"
#include "rotation/settings.h"

namespace rotation {

namespace {

struct Listing {
  std::vector<std::string> names;
  platform::Error error;  // not ok: the folder could not be listed whole
};

// One line on standard error per failure, "wallrot: SUBJECT: REASON".
void report(std::string_view subject, std::string_view reason) {
  if (subject.empty())
    conversion::kWallrot.say(reason);
  else
    conversion::kWallrot.say(subject, reason);
}

// The listing is taken whole before anything changes, so that each file
// present at the start is met exactly once however the folder's listing
// moves while outputs are created and inputs deleted. A name that this
// system gives a device (AUX.bmp on Windows, from a disk shared with
// another system) is no picture: opening it reaches the device. It is left
// out, with a line, but it is no failure of the run.
Listing list_matching(const char* pattern) {
  platform::FolderSearch found = platform::search_folder(pattern);
  for (const std::string& name : found.devices) {
    conversion::Result device;
    device.outcome = conversion::Outcome::names_device;
    report(name, conversion::describe(device) + ", left alone");
  }
  return {std::move(found.files), found.error};
}

// The run's progress line, "SEA.BMP is being compressed...". It is only
// for the eye: a closed standard error stops nothing.
void show_progress(std::string_view name) {
  (void)conversion::write_message(conversion::Stream::error, "{} is being compressed...\n", {name});
}

// Converts one file and reports it when it fails; beside others, its output
// takes its name once `before_rename` has returned.
#if WALLROT_DOS
conversion::Result convert(const std::string& name, conversion::Direction direction) {
  conversion::Result r = conversion::convert_for_run(name, direction, show_progress);
#else
conversion::Result convert(const std::string& name, conversion::Direction direction,
                           const std::function<void()>& before_rename = {}) {
  conversion::Result r = conversion::convert_for_run(name, direction, show_progress, before_rename);
#endif
  if (r.outcome != conversion::Outcome::ok)
    report(name, conversion::describe(r, {conversion::Wording::Program::run, direction, name}));
  return r;
}

// Why making or writing the output failed, as the system said it; ok for
// any other outcome.
platform::Error output_error(const conversion::Result& r) {
  const bool at_output = r.outcome == conversion::Outcome::output_failed ||
                         r.outcome == conversion::Outcome::write_failed;
  return at_output ? platform::Error::from_code(r.os_code) : platform::Error();
}

// A failure that every other restore would meet as well: a folder where
// nothing can be written.
bool hits_every_restore(const conversion::Result& r) {
  return output_error(r).is_not_permitted();
}

// No room for the bitmap: every bitmap at least as large would fail the same
// way, a smaller one may fit.
bool hits_larger_restores(const conversion::Result& r) {
  return output_error(r).is_no_room();
}

// A restore whose bitmap is complete under its name, even if its compressed
// file could not be removed or was replaced meanwhile: a picture is shown.
bool bitmap_in_place(const conversion::Result& r) {
  return r.outcome == conversion::Outcome::ok ||
         r.outcome == conversion::Outcome::input_not_removed ||
         r.outcome == conversion::Outcome::input_replaced;
}

enum class SettingsRead { ok, absent, failed };

// Phase 3's first step: win.ini's bytes and status, or why there are none.
SettingsRead read_settings(std::string* input, platform::FileStatus* win_ini) {
  // Settings files are a few kilobytes; anything past this is not one.
  constexpr std::size_t kMaxSettings = 64u << 20;
  win_ini->kind = platform::FileKind::regular;  // until an open file tells otherwise
  platform::Error e =
      platform::read_small_file(std::string(win_ini_name), kMaxSettings, input, win_ini);
  // Without a settings file there is nothing to copy, and an existing copy
  // stays as it is. A link to no file is another matter: the settings are
  // somewhere that is not there now, say on a disk that is not mounted.
  if (e.is_not_found()) {
    platform::FileStatus link;
    if (!platform::path_status(std::string(win_ini_name), &link).ok()) return SettingsRead::absent;
    report(win_ini_name, link.kind == platform::FileKind::symlink
                             ? "cannot be read: a symbolic link to no file"
                             : "cannot be read: " + e.text());
    return SettingsRead::failed;
  }
  if (!e.ok()) {
    const bool special = win_ini->kind == platform::FileKind::other;
    report(win_ini_name, "cannot be read: " + (special ? "not a regular file" : e.text()));
    return SettingsRead::failed;
  }
  return SettingsRead::ok;
}

// Phase 3's second step: the bitmap that the entry names, *found false for
// none. False when the folder cannot be listed and no bitmap was found.
bool entry_bitmap(std::string* bmpfile, bool* found) {
  // The first bitmap whose name cannot write lines of its own into the copy,
  // and that is no device's, which phase 1 reported.
  const platform::FolderSearch bitmaps = platform::search_folder("*.bmp", is_writable_name);
  *found = !bitmaps.files.empty() && is_writable_name(bitmaps.files.back());
  if (*found) *bmpfile = bitmaps.files.back();
  // Without the whole listing, the entry might keep naming a picture that
  // is no longer there: the earlier copy stays instead.
  if (!*found && !bitmaps.error.ok()) {
    report(temp_ini_name,
           "not written, the bitmaps in the folder cannot be listed: " + bitmaps.error.text());
    return false;
  }
  return true;
}

// Phase 3's last step: temp.ini replaced by the copy. The copy shows
// win.ini's contents, and win.ini may link to a file that others may not
// read: the copy is no more readable than that file.
bool write_copy(const std::string& output, const platform::FileStatus& win_ini) {
  platform::Error e = platform::write_file_atomically(std::string(temp_ini_name), output,
                                                      platform::mode_for_new_file(), &win_ini);
  if (!e.ok()) {
    report(temp_ini_name, "cannot be written: " + e.text());
    return false;
  }
  return true;
}

}  // namespace

bool phase1_compress(std::vector<std::string>* compressed, unsigned jobs) {
  // A listing cut short only leaves some bitmaps as they are.
  Listing bmp = list_matching("*.bmp");
  bool ok = bmp.error.ok();
  if (!ok) report("", "cannot list the bitmaps in the folder: " + bmp.error.text());
  if (compressed) compressed->reserve(bmp.names.size());  // where memory is short, no doubling
#if WALLROT_DOS
  (void)jobs;
  for (const std::string& name : bmp.names) {
    conversion::Result r = convert(name, conversion::Direction::compress);
    const bool converted = r.outcome == conversion::Outcome::ok;
    if (converted && compressed) compressed->push_back(r.output_name);
    ok &= converted;
  }
#else
  // Side by side, when asked: each file's lines in the listing's order, and
  // the names of the outputs too. The outputs take their names in that
  // order as well, each once the files before it are done: where a folder
  // lists its names in the order they came, phase 2's listing, and so the
  // picture chosen, are those of one at a time.
  std::vector<std::string> made(bmp.names.size());
  {
    const unsigned at_once = bmp.names.size() > 1 ? jobs : 1;
    conversion::SideBySide side(at_once);
    std::function<void()> in_turn;
    if (at_once > 1) in_turn = conversion::wait_for_turn;
    for (std::size_t i = 0; i < bmp.names.size(); ++i) {
      const std::string& name = bmp.names[i];
      side.add(name, conversion::Direction::compress, [&name, &made, &in_turn, i] {
        conversion::Result r = convert(name, conversion::Direction::compress, in_turn);
        if (r.outcome != conversion::Outcome::ok) return 1;
        made[i] = std::move(r.output_name);
        return 0;
      });
    }
    if (side.finish() != 0) ok = false;
  }
  if (compressed)
    for (std::string& name : made)
      if (!name.empty()) compressed->push_back(std::move(name));
#endif
  return ok;
}

bool phase2_restore(const ChoiceRequest& choice, std::string* restored) {
  // The choice among the files of a listing cut short is still one of the
  // folder's compressed pictures.
  Listing bmz = list_matching("*.BMZ");
  bool ok = bmz.error.ok();
  if (!ok) report("", "cannot list the compressed pictures in the folder: " + bmz.error.text());
  const std::vector<std::string>& filename = bmz.names;
  std::size_t count = filename.size();
  if (count == 0) return ok;  // nothing to restore; no name is made up
  std::string failure;
  const std::size_t chosen = first_choice(filename, choice, &failure);
  if (!failure.empty()) {
    report("", failure);
    ok = false;
  }
  // When the chosen file cannot be restored, the next ones in the listing
  // are tried, wrapping around, so that a picture is still shown. After a
  // failure for want of room only those whose bitmap is smaller are, as the
  // start of each tells; one that tells no size is not.
  constexpr std::uint64_t kAny = UINT64_MAX;
  std::uint64_t below = kAny;
  for (std::size_t k = 0; k < count; ++k) {
    const std::string& name = filename[(chosen + k) % count];
    std::uint64_t size = below == kAny ? 0 : conversion::recorded_bitmap_size(name);
    if (below != kAny && (size == 0 || size >= below)) continue;
    conversion::Result r = convert(name, conversion::Direction::restore);
    if (bitmap_in_place(r)) {
      if (restored) *restored = r.output_name;
      return ok && k == 0 && r.outcome == conversion::Outcome::ok;
    }
    if (hits_every_restore(r)) break;
    if (hits_larger_restores(r)) {
      if (size == 0) size = conversion::recorded_bitmap_size(name);
      if (size == 0) break;
      below = size;
    }
  }
  return false;
}

bool phase3_settings() {
  std::string input;
  platform::FileStatus win_ini;
  switch (read_settings(&input, &win_ini)) {
    case SettingsRead::absent:
      return true;
    case SettingsRead::failed:
      return false;
    case SettingsRead::ok:
      break;
  }
  std::string bmpfile;
  bool found = false;
  if (!entry_bitmap(&bmpfile, &found)) return false;
  return write_copy(rewrite_settings(input, found ? &bmpfile : nullptr), win_ini);
}

int run(const RunRequest& request, std::string* restored) {
  if (restored) restored->clear();
  platform::ensure_standard_streams_open();
  platform::ignore_file_size_signal();
  platform::ignore_broken_pipe_signal();

  // One run at a time per folder: a second one waits here, then finds the
  // folder as the first left it.
  platform::FolderLock lock;
  platform::FolderLock::Failure why;
  if (platform::Error e = platform::FolderLock::acquire(".", &lock, &why); !e.ok()) {
    const std::string name(platform::kLockFileName);
    const char* what = why.planted == platform::FileKind::symlink  ? "a symbolic link"
                       : why.planted == platform::FileKind::folder ? "a folder"
                                                                   : "a special file";
    if (why.planted != platform::FileKind::regular)
      report("",
             "cannot lock the folder: " + name + " is " + what + ", not a lock file; left alone");
    else
      report("", "cannot lock the folder: " + (why.at_lock_file ? name + ": " : "") + e.text());
    return 1;
  }
  // With the lock held no other run is active here; a temporary file that
  // no open file locks was left by a conversion that was killed. One that
  // is left over is tried again by the next run.
  bool ok = true;
  if (platform::Error e = platform::remove_stale_temporaries("."); !e.ok()) {
    report("", "cannot list the folder for files left by a killed run: " + e.text());
    ok = false;
  }

  std::vector<std::string> compressed;
  ok &= phase1_compress(&compressed, request.jobs);
  // The picture shown when the run began is the bitmap phase 1 compressed,
  // when there was just one.
  ChoiceRequest choice{request.choice, compressed.size() == 1 ? compressed[0] : std::string()};
  compressed = {};  // its memory is the next listing's, where memory is short
  ok &= phase2_restore(choice, restored);
  ok &= phase3_settings();
  return ok ? 0 : 1;
}

}  // namespace rotation
