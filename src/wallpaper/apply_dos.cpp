// --apply and --apply-with on DOS: no desktop, no programs started; the
// refusal is the one line of the option.
#include "wallpaper/apply.h"

namespace wallpaper {

bool split_program_command(std::string_view, std::vector<std::string>*, std::string* why) {
  *why = "not supported on DOS";
  return false;
}

bool apply_wallpaper(const std::string&, const std::vector<std::string>&, Fit, std::string* why) {
  *why = "not supported on DOS";
  return false;
}

}  // namespace wallpaper
