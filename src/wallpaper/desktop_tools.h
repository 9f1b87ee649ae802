// The desktops set through tools of their own: Plasma's shell over D-Bus,
// XFCE's settings through xfconf-query, sway through swaymsg.
#pragma once

#include <string>

#include "platform/spawn.h"
#include "wallpaper/fit.h"

namespace wallpaper {

// One line's text for how a program ended that did not succeed.
std::string how_it_ended(const std::string& program, const platform::ProgramEnd& end);

// Each makes the bitmap at `full_path` the wallpaper, with the mode unless
// Fit::keep; false with one line's text in *why.
bool apply_plasma(const std::string& full_path, Fit fit, std::string* why);
bool apply_xfce(const std::string& full_path, Fit fit, std::string* why);
bool apply_sway(const std::string& full_path, Fit fit, std::string* why);

}  // namespace wallpaper
