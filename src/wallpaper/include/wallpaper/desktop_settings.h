// The desktops whose wallpaper wallrot sets, the gsettings keys that name
// it, and the text of a value as the settings tool prints it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wallpaper/fit.h"

namespace wallpaper {

enum class Desktop {
  unknown,
  gnome,     // GNOME and those sharing its settings: Unity, Budgie
  cinnamon,  // its own schema
  mate,      // its own schema, with a file name instead of a URI
  plasma,    // KDE Plasma: a script for its shell, over D-Bus
  xfce,      // xfconf's xfce4-desktop channel, a property for each monitor and workspace
  sway,      // a command to the compositor through swaymsg
};

// The first entry of a colon-separated desktop list (as XDG_CURRENT_DESKTOP
// holds it, e.g. "ubuntu:GNOME") that names a known desktop, ignoring case.
Desktop desktop_of(std::string_view desktop_list);

// One settings key that names the wallpaper.
struct WallpaperKey {
  const char* schema;
  const char* key;
  bool uri;       // a file:// URI; otherwise the full path itself
  bool optional;  // set only where the installed schema has it
};
std::vector<WallpaperKey> wallpaper_keys(Desktop d);

// The key that says how the picture fills the screen, picture-options of
// the wallpaper's schema, for the desktops that have it; nullopt elsewhere.
std::optional<WallpaperKey> picture_options_key(Desktop d);
// Its value for a mode, the same on each of those desktops (zoom covers the
// screen, scaled lies inside it, wallpaper repeats); nullptr for Fit::keep.
const char* picture_option(Fit fit);

// A file:// URI naming a full path: every byte but letters, digits, '-',
// '.', '_', '~' and '/' percent-encoded.
std::string file_uri(std::string_view full_path);

// A string as the settings tool reads and prints values: in single quotes,
// a backslash before each quote and backslash. quoted_setting() makes one;
// parse_setting() reads one as printed (either quote, with the escapes it
// writes), nullopt for anything else.
std::string quoted_setting(std::string_view value);
std::optional<std::string> parse_setting(std::string_view printed);

}  // namespace wallpaper
