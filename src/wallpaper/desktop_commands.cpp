// The text of sway's command, Plasma's script and XFCE's properties.
#include "wallpaper/desktop_commands.h"

namespace wallpaper {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Bytes from 0x80 up count as plain, so the bytes of a UTF-8 character are copied together and get
// no backslash between them.
bool is_plain(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '/' || c == '.' ||
         c == '_' || c == '-' || u >= 0x80;
}

// Whether `text` starts with `prefix` followed by at least one digit and
// then '/'; the rest after it in *rest.
bool numbered(std::string_view text, std::string_view prefix, std::string_view* rest) {
  // substr clamps to the text's length, so a text shorter than the prefix compares unequal here
  // and remove_prefix is not reached with too large a count.
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  std::size_t n = 0;
  while (n < text.size() && is_digit(text[n])) ++n;
  // The length test comes before text[n], which would be out of range when the digits run to the
  // end. After the prefix, "0/monitorA/x" gives n = 1 and leaves "monitorA/x".
  if (n == 0 || n >= text.size() || text[n] != '/') return false;
  *rest = text.substr(n + 1);
  return true;
}

}  // namespace

// sway_command always writes a mode, so keep, which asks for none, gets the same word as fill.
const char* sway_mode(Fit fit) {
  switch (fit) {
    case Fit::keep:
    case Fit::fill:
      return "fill";
    case Fit::fit:
      return "fit";
    case Fit::stretch:
      return "stretch";
    case Fit::center:
      return "center";
    case Fit::tile:
      return "tile";
  }
  return "fill";
}

std::optional<std::string> sway_command(std::string_view full_path, Fit fit) {
  std::string word;
  for (char c : full_path) {
    if (c == '\n' || c == '\r') return std::nullopt;
    if (is_plain(c)) {
      word += c;
    } else if (c == '$') {
      word += "'$'";
    } else {
      word += '\\';
      word += c;
    }
  }
  return "output * bg \"" + word + "\" " + sway_mode(fit);
}

std::string javascript_string(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string s = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed a byte from 0x80 up would be negative, pass the test
    // for control characters and index kHex out of range.
    const auto c = static_cast<unsigned char>(text[i]);
    // U+2028 and U+2029 end a line, and so a literal, in older engines.
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      s += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Skips the two continuation bytes; the loop's own increment steps past the first byte.
      i += 2;
    } else if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      s += "\\u00";
      s += kHex[c >> 4];
      s += kHex[c & 15];
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + "\"";
}

// The result -1, for keep, makes plasma_script neither write nor check FillMode.
int plasma_fill_mode(Fit fit) {
  switch (fit) {
    case Fit::fill:
      return 2;  // PreserveAspectCrop
    case Fit::fit:
      return 1;  // PreserveAspectFit
    case Fit::stretch:
      return 0;  // Stretch
    case Fit::center:
      return 6;  // Pad
    case Fit::tile:
      return 3;  // Tile
    case Fit::keep:
      break;
  }
  return -1;
}

// The script picks the config group before it writes, since writeConfig and readConfig work on the
// current group. It throws when there is no desktop or a value reads back differently, so that a
// failure comes out as a script error instead of passing silently.
std::string plasma_script(std::string_view url, Fit fit) {
  const int mode = plasma_fill_mode(fit);
  std::string s = "var url = " + javascript_string(url) +
                  ";\n"
                  "var all = desktops();\n"
                  "if (all.length == 0) throw new Error(\"Plasma has no desktop to set\");\n"
                  "for (var i = 0; i < all.length; ++i) {\n"
                  "  var d = all[i];\n"
                  "  d.wallpaperPlugin = \"org.kde.image\";\n"
                  "  d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
                  "  d.writeConfig(\"Image\", url);\n";
  if (mode >= 0) s += "  d.writeConfig(\"FillMode\", " + std::to_string(mode) + ");\n";
  // JavaScript's != converts its operands, so a mode read back as the text "2" still equals the
  // number 2.
  s += "  if (d.readConfig(\"Image\") != url";
  if (mode >= 0) s += " || d.readConfig(\"FillMode\") != " + std::to_string(mode);
  s += ")\n"
       "    throw new Error(\"a desktop did not keep the new wallpaper\");\n"
       "}\n";
  return s;
}

// The result -1, for keep, makes apply_xfce set the picture and leave image-style alone.
int xfce_image_style(Fit fit) {
  switch (fit) {
    case Fit::fill:
      return 5;  // zoomed
    case Fit::fit:
      return 4;  // scaled
    case Fit::stretch:
      return 3;  // stretched
    case Fit::center:
      return 1;  // centred
    case Fit::tile:
      return 2;  // tiled
    case Fit::keep:
      break;
  }
  return -1;
}

// Accepts names such as /backdrop/screen0/monitorHDMI-1/workspace0/last-image. apply_xfce depends
// on the exact ending: it cuts the 10 characters of "last-image" off to form the name of the style
// property beside it.
bool is_xfce_picture_property(std::string_view p) {
  std::string_view rest;
  if (!numbered(p, "/backdrop/screen", &rest)) return false;
  if (rest.substr(0, 7) != "monitor") return false;
  const std::size_t slash = rest.find('/');
  // A slash at 7 directly follows "monitor", so the monitor's name would be empty.
  if (slash == std::string_view::npos || slash == 7) return false;
  std::string_view last;
  return numbered(rest.substr(slash + 1), "workspace", &last) && last == "last-image";
}

}  // namespace wallpaper
