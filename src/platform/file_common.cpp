// The parts of the file interface that rest on the rest of it alone, the
// same on every system: the folder of a path, the whole read of a small
// file, and the device names of MS-DOS, which Windows keeps in every
// folder (a file named AUX.bmp on a shared disk opens the serial port there).
#include <algorithm>
#include <array>

#include "platform/file.h"
#include "system.h"

namespace platform {

namespace {

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// The digit of COMn and LPTn: 1 to 9, or a superscript 1, 2 or 3 (UTF-8),
// which Windows reads as the same port.
bool is_port_digit(std::string_view d) {
  if (d.size() == 1) return d[0] >= '1' && d[0] <= '9';
  return d == "\xC2\xB9" || d == "\xC2\xB2" || d == "\xC2\xB3";
}

}  // namespace

bool is_device_name(std::string_view name) {
  // Windows looks only at what comes before the first dot, or a colon,
  // which would begin a stream's name, and drops the spaces at its end.
  std::string_view base = name.substr(0, name.find_first_of(".:"));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN",    "AUX",
                                                      "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view d : kPlain)
    if (iequal(base, d)) return true;
  if (base.size() < 4) return false;
  std::string_view port = base.substr(0, 3);
  return (iequal(port, "COM") || iequal(port, "LPT")) && is_port_digit(base.substr(3));
}

bool names_device(std::string_view path, NameRules rules) {
  return rules.device_names && is_device_name(path.substr(dir_part(path).size()));
}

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
  if (st.kind == FileKind::folder) return error_for(Failure::is_folder);
  if (st.kind != FileKind::regular) return error_for(Failure::not_regular);
  if (st.size > max_bytes) return error_for(Failure::too_large);
  std::string data;
  // Room for the size just seen and one byte more, which tells a file that
  // grew meanwhile; small memory (DOS) has no room to spare.
  data.resize(static_cast<std::size_t>(st.size) + 1);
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
