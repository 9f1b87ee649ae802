// The device names of MS-DOS, which Windows keeps in every folder: a file
// named AUX.bmp on a shared disk opens the serial port there.
#include <array>
#include <string_view>

#include "platform/file.h"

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

}  // namespace platform
