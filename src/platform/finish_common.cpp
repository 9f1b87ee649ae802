// The last steps of a conversion, the same on every system: what tells a
// file unchanged since it was judged.
#include "platform/finish.h"

namespace platform {

bool unchanged_since(const FileStatus& judged, const FileStatus& now) {
  return same_file(judged, now) && judged.kind == now.kind && judged.size == now.size &&
         judged.mtime == now.mtime && judged.ctime == now.ctime;
}

}  // namespace platform
