// The desktop's own way of setting its wallpaper, where the system has one.
#pragma once

#include <string>

#include "platform/error.h"

namespace platform {

// Whether this system sets the wallpaper itself, by set_desktop_wallpaper.
// Elsewhere the desktops' own programs do it.
bool has_native_desktop_wallpaper();

// Makes the bitmap at the full path the desktop's wallpaper and keeps it for
// the next logon. Where the system has no such call: not supported.
Error set_desktop_wallpaper(const std::string& full_path);

}  // namespace platform
