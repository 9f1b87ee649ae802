// DOS has no desktop; Windows 3.x reads its wallpaper from WIN.INI itself.
#include "platform/desktop.h"

#include "dos/system_dos.h"

namespace platform {

bool has_native_desktop_wallpaper() {
  return false;
}

Error set_desktop_wallpaper_style(const WallpaperStyle&) {
  return Error::from_code(dos::kNotSupported);
}

Error set_desktop_wallpaper(const std::string&) {
  return Error::from_code(dos::kNotSupported);
}

}  // namespace platform
