// The removal of temporary files that killed conversions left behind, the
// same on every system once the folder is listed.
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/temp_file.h"
#include "temp_listing.h"

namespace platform {

Error remove_stale_temporaries(const std::string& dir) {
  std::vector<std::string> paths;
  Error listing = list_temporaries(dir, &paths);
  for (const std::string& path : paths) {
    FileStatus by_name, by_handle;
    if (!path_status(path, &by_name).ok() || by_name.kind != FileKind::regular) continue;
    // An input set aside may be the only copy of a picture (one that took
    // the input's name in the last instant): it goes back, never away.
    if (std::string origin = set_aside_origin(path.substr(dir_part(path).size()));
        !origin.empty()) {
      (void)rename_file(path, std::string(dir_part(path)) + origin, false);
      continue;
    }
    File f;
    if (!File::open_for_reading(path, &f).ok()) continue;
    // A shared lock, which a file open for reading can take, fails while
    // the owner holds its exclusive one. Holding it ourselves keeps the
    // owner, if it is just starting, from taking it over until the name is
    // gone; it then starts afresh.
    if (!f.lock(false, false).ok()) continue;
    if (!f.status(&by_handle).ok() || !path_status(path, &by_name).ok() ||
        !same_file(by_handle, by_name))
      continue;
    (void)remove_file(path);  // a file that cannot be removed is tried again next run
  }
  return listing;
}

}  // namespace platform
