// The finishing steps on DOS, which has no rename that replaces and no
// second name for a file: an input is deleted by its name once its size,
// date and time and attributes still match the file that was read, and an
// output is put in place by deleting what had the name, then renaming.
// The converted file is complete and committed before either step, and
// the input is deleted last, so a crash between the steps leaves each
// picture whole in at least one file.
#include "platform/finish.h"

#include "dos/system_dos.h"
#include "system.h"

namespace platform {

namespace {

// The same file, by what DOS keeps of it.
bool same_by_entry(const FileStatus& a, const FileStatus& b) {
  return same_file(a, b) && a.kind == b.kind && a.size == b.size && a.mtime == b.mtime &&
         a.mode == b.mode;
}

}  // namespace

Error replace_judged(const std::string& from, const File&, const std::string& to,
                     const FileStatus& judged, Replaced* what) {
  *what = Replaced::yes;
  FileStatus now;
  Error look = path_status(to, &now);
  if (look.ok() && !unchanged_since(judged, now)) {
    *what = Replaced::other;
    return remove_file(from);
  }
  if (!look.ok() && !look.is_not_found()) return look;
  return rename_file(from, to, true);
}

SetAside::~SetAside() = default;

Error SetAside::take(const std::string& path, const File& file, Found* found) {
  *found = Found::none;
  FileStatus read, now;
  if (Error e = file.status(&read); !e.ok()) return e;
  Error e = path_status(path, &now);
  if (e.is_not_found()) return {};
  if (!e.ok()) return e;
  *found = same_by_entry(read, now) ? Found::it : Found::other;
  if (*found == Found::it) {
    path_ = path;
    taken_ = true;
  }
  return {};
}

Error SetAside::remove() {
  if (!taken_) return {};
  taken_ = false;
  return remove_file(path_);
}

// The name never moved.
Error SetAside::put_back() {
  taken_ = false;
  return {};
}

}  // namespace platform
