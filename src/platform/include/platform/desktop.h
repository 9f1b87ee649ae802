// The desktop's own way of setting its wallpaper, where the system has one.
#pragma once

#include <string>

#include "platform/error.h"

namespace platform {

// Whether this system sets the wallpaper itself, by set_desktop_wallpaper.
// Elsewhere the desktops' own programs do it.
bool has_native_desktop_wallpaper();

// How the system's wallpaper fills the screen, as the user's settings hold
// it: on Windows the texts of WallpaperStyle and TileWallpaper.
struct WallpaperStyle {
  const char* style;
  const char* tile;
};

// Keeps the style in the user's settings, where the next
// set_desktop_wallpaper takes it from. Where the system has no such
// setting: not supported.
Error set_desktop_wallpaper_style(const WallpaperStyle& style);

// Makes the bitmap at the full path the desktop's wallpaper and keeps it for
// the next logon. Where the system has no such call: not supported.
Error set_desktop_wallpaper(const std::string& full_path);

}  // namespace platform
