// The last steps of a conversion, where a name may change under it: the
// replacement of an output judged before, and the deletion of the very
// input that was read.
#pragma once

#include <string>

#include "platform/error.h"
#include "platform/file.h"

namespace platform {

// Whether `now` is still the file `judged` described: the same file, with
// the same size and the same times.
bool unchanged_since(const FileStatus& judged, const FileStatus& now);

// What replace_judged did.
enum class Replaced {
  yes,    // `from` has the name `to`; what had it is gone
  other,  // another file had the name by then: it keeps it, and `from` is removed
};

// Puts `from` (the open `from_file`) in the place of `to`, which held the
// file `judged` describes when it was judged fit to be replaced, so that only
// that file is replaced. Where the system can swap two names in one step,
// the two are swapped and what came out is looked at; otherwise the name is
// looked at just before the rename. A `to` that is gone by then is taken
// only while it stays free.
Error replace_judged(const std::string& from, const File& from_file, const std::string& to,
                     const FileStatus& judged, Replaced* what);

// An input on its way out. take() moves the name, when it still names the
// open file, to a hidden name of its own beside it (on Windows: opens it for
// deletion), so that a file that takes the name meanwhile is not touched;
// remove() then deletes that very file, put_back() gives it its name back.
// On Windows no one may open it for writing from then on.
class SetAside {
 public:
  enum class Found {
    it,     // the open file: it is set aside
    other,  // another file has the name, and keeps it
    none,   // nothing has the name
    busy,   // Windows: the file read, open for writing elsewhere: it is left as it is
  };
  SetAside() = default;
  ~SetAside();
  SetAside(const SetAside&) = delete;
  SetAside& operator=(const SetAside&) = delete;

  Error take(const std::string& path, const File& file, Found* found);
  Error remove();
  Error put_back();
  // Where a file stays when its name was taken again before it could go
  // back (empty when it went back, or where nothing is moved).
  const std::string& stranded() const { return stranded_; }

 private:
  std::string path_, hidden_, stranded_;
  File held_;  // Windows: the handle that deletes
  bool taken_ = false;
};

}  // namespace platform
