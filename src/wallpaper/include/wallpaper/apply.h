// Making the restored bitmap the wallpaper of the desktop the user is on.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "wallpaper/fit.h"

namespace wallpaper {

// Splits a command by the rules of this system's programs: Windows' where
// a program splits its command line itself, split_command's elsewhere.
bool split_program_command(std::string_view text, std::vector<std::string>* words,
                           std::string* why);

// How long a program that sets the wallpaper may run; then it and the
// programs it started are ended.
inline constexpr std::chrono::seconds kProgramTimeLimit{30};

// Makes the bitmap at `full_path` the wallpaper. With a command, by running
// it with the path as one more argument; otherwise by the system's own call
// where there is one, else on the desktop named in XDG_CURRENT_DESKTOP:
// through its settings with the gsettings program, or with its own tool
// (Plasma's shell through dbus-send, xfconf-query, swaymsg). False, with one line's
// text in *why, when that fails or no supported desktop is found. `fit`
// sets how the picture fills the screen where the desktop has the setting;
// Fit::keep leaves the desktop's own. A command is given no mode.
bool apply_wallpaper(const std::string& full_path, const std::vector<std::string>& command, Fit fit,
                     std::string* why);

}  // namespace wallpaper
