// The text that the desktops whose tools re-read it as commands get: sway's
// command line, Plasma's shell script; and XFCE's property names and modes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wallpaper/fit.h"

namespace wallpaper {

// sway's name of a mode; Fit::keep is "fill", since sway keeps no mode of
// its own to leave alone.
const char* sway_mode(Fit fit);

// The command `output * bg PATH MODE` for swaymsg. sway reads the path twice:
// as a word of its command (quotes, ';' and ',' between commands, $variables)
// and then as a shell word (quotes, backslashes, $ and ` substitutions,
// patterns). So each character that either would take for something else
// stands escaped: a '$' as '$' in single quotes, which sway's variables never
// match, every other such character after a backslash, and the whole in
// double quotes. Nullopt for a path with a line break: sway takes it for the
// end of the command whatever the quoting.
std::optional<std::string> sway_command(std::string_view full_path, Fit fit);

// A JavaScript string literal in double quotes holding `text` exactly:
// quotes, backslashes, controls and the line separators escaped.
std::string javascript_string(std::string_view text);

// Plasma's FillMode for a mode (Qt's Image.fillMode values); -1 for
// Fit::keep.
int plasma_fill_mode(Fit fit);

// A script for Plasma's shell that makes the picture at `url` (a file://
// URI) each desktop's wallpaper, with the mode unless Fit::keep, reads both
// back and throws when a desktop did not keep them, or there is none.
std::string plasma_script(std::string_view url, Fit fit);

// XFCE's image-style for a mode; -1 for Fit::keep.
int xfce_image_style(Fit fit);

// Whether an xfce4-desktop property names the picture of one monitor's
// workspace: /backdrop/screenN/monitorNAME/workspaceN/last-image.
bool is_xfce_picture_property(std::string_view property);

}  // namespace wallpaper
