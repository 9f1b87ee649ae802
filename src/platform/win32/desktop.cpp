// The wallpaper on Windows: the system's own call, which also keeps it in the
// user's settings for the next logon and tells every open window.
#include "platform/desktop.h"

#include "win32/wide.h"

namespace platform {

namespace {

// The system reads both values as text (REG_SZ): a number stored as a
// DWORD is not seen.
Error set_text(HKEY key, const wchar_t* name, const char* value) {
  const std::wstring v = win32::widen(value);
  const LSTATUS s = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                                   static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  return win32::error_of(static_cast<DWORD>(s));
}

}  // namespace

bool has_native_desktop_wallpaper() {
  return true;
}

Error set_desktop_wallpaper_style(const WallpaperStyle& style) {
  HKEY key;
  LSTATUS s = RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr);
  if (s != ERROR_SUCCESS) return win32::error_of(static_cast<DWORD>(s));
  Error e = set_text(key, L"WallpaperStyle", style.style);
  if (e.ok()) e = set_text(key, L"TileWallpaper", style.tile);
  RegCloseKey(key);
  return e;
}

Error set_desktop_wallpaper(const std::string& full_path) {
  std::wstring path = win32::widen(full_path);
  if (!SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, path.data(),
                             SPIF_UPDATEINIFILE | SPIF_SENDCHANGE))
    return win32::last_error();
  return {};
}

}  // namespace platform
