// POSIX systems leave the wallpaper to the desktop's programs.
#include "platform/desktop.h"

#include <cerrno>

namespace platform {

bool has_native_desktop_wallpaper() {
  return false;
}

Error set_desktop_wallpaper_style(const WallpaperStyle&) {
  return Error::from_code(ENOTSUP);
}

Error set_desktop_wallpaper(const std::string&) {
  return Error::from_code(ENOTSUP);
}

}  // namespace platform
