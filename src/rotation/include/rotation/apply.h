// Making the restored bitmap the wallpaper of the desktop the user is on.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rotation {

// Splits a command into words. Blanks (space, tab, line feed) separate
// words; inside '...' every character stands for itself; inside "..." a
// backslash before " or \ makes it literal; elsewhere a backslash makes any
// next character literal. Nothing else has a meaning: no variable, pattern,
// home folder or operator. False, with the reason in *why, for an unclosed
// quote, a backslash at the end, or no word at all.
bool split_command(std::string_view text, std::vector<std::string>* words, std::string* why);

// Splits a command as a Windows program splits its own command line:
// blanks (space, tab) separate words, "..." quotes, "" inside quotes is a
// quote; backslashes are plain characters except before a quote, where 2n
// of them give n and the quote keeps its meaning, and 2n+1 give n and a
// plain quote. In the first word, the program's name, a backslash is always
// plain. A single quote has no meaning. False, with the reason in *why, for
// an unclosed quote or no word at all.
bool split_windows_command(std::string_view text, std::vector<std::string>* words,
                           std::string* why);

// Splits a command by the rules of this system's programs: Windows' where
// a program splits its command line itself, split_command's elsewhere.
bool split_program_command(std::string_view text, std::vector<std::string>* words,
                           std::string* why);

// How long a program that sets the wallpaper may run; then it and the
// programs it started are ended.
inline constexpr std::chrono::seconds kProgramTimeLimit{30};

// The desktops whose wallpaper setting wallrot knows.
enum class Desktop {
  unknown,
  gnome,     // GNOME and those sharing its settings: Unity, Budgie
  cinnamon,  // its own schema
  mate,      // its own schema, with a file name instead of a URI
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

// A file:// URI naming a full path: every byte but letters, digits, '-',
// '.', '_', '~' and '/' percent-encoded.
std::string file_uri(std::string_view full_path);

// A string as the settings tool reads and prints values: in single quotes,
// a backslash before each quote and backslash. quoted_setting() makes one;
// parse_setting() reads one as printed (either quote, with the escapes it
// writes), nullopt for anything else.
std::string quoted_setting(std::string_view value);
std::optional<std::string> parse_setting(std::string_view printed);

// Makes the bitmap at `full_path` the wallpaper. With a command, by running
// it with the path as one more argument; otherwise by the system's own call
// where there is one, else through the settings of the desktop named in
// XDG_CURRENT_DESKTOP, with the gsettings program. False, with one line's
// text in *why, when that fails or no supported desktop is found.
bool apply_wallpaper(const std::string& full_path, const std::vector<std::string>& command,
                     std::string* why);

}  // namespace rotation
