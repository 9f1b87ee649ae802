// The wallpaper on Windows: the system's own call, which also keeps it in the
// user's settings for the next logon and tells every open window.
#include "platform/desktop.h"

#include "win32/wide.h"

namespace platform {

bool has_native_desktop_wallpaper() {
  return true;
}

Error set_desktop_wallpaper(const std::string& full_path) {
  std::wstring path = win32::widen(full_path);
  if (!SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, path.data(),
                             SPIF_UPDATEINIFILE | SPIF_SENDCHANGE))
    return win32::last_error();
  return {};
}

}  // namespace platform
