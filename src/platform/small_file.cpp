// The parts of the file interface that rest on the rest of it alone, the
// same on every system: the folder of a path, and the whole read of a small
// file.
#include <algorithm>

#include "platform/file.h"
#include "system.h"

namespace platform {

std::string dir_of(std::string_view path) {
  std::string_view d = dir_part(path);
  return d.empty() ? std::string(".") : std::string(d);
}

Error read_small_file(const std::string& path, std::size_t max_bytes, std::string* out,
                      FileStatus* status) {
  File f;
  if (Error e = File::open_for_reading(path, &f, true); !e.ok()) return e;
  FileStatus st;
  if (Error e = f.status(&st); !e.ok()) return e;
  if (status) *status = st;
  if (st.kind == FileKind::directory) return error_for(Failure::is_folder);
  if (st.kind != FileKind::regular) return error_for(Failure::not_regular);
  if (st.size > max_bytes) return error_for(Failure::too_large);
  std::string data;
  data.resize(max_bytes + 1 < 65536 ? max_bytes + 1 : 65536);
  std::size_t n = 0;
  for (;;) {
    if (n == data.size()) {
      if (n > max_bytes) return error_for(Failure::too_large);  // it grew while being read
      data.resize(std::min(max_bytes + 1, data.size() * 2));
    }
    std::size_t got = 0;
    if (Error e = f.read(reinterpret_cast<std::uint8_t*>(data.data()) + n, data.size() - n, &got);
        !e.ok())
      return e;
    if (got == 0) break;
    n += got;
  }
  if (n > max_bytes) return error_for(Failure::too_large);
  data.resize(n);
  if (Error e = f.close(); !e.ok()) return e;
  *out = std::move(data);
  return {};
}

}  // namespace platform
