// The desktops' wallpaper keys and the text of their values.
#include "wallpaper/desktop_settings.h"

#include <cstdint>

namespace wallpaper {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// Changes ASCII letters only and, unlike tolower, does not depend on the locale.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Unequal lengths are refused first, which keeps b[i] in range and stops a mere prefix from
// matching.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Writes one to four bytes by the size of the code: 0xE9 takes the second branch and gives C3 A9.
// The four-byte form relies on the limit of 0x10FFFF that parse_setting checks.
void append_utf8(std::uint32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// Goes through the colon-separated list from the left, and the first known name decides:
// "ubuntu:GNOME" passes over "ubuntu" and gives gnome. An empty list is one empty entry and gives
// unknown.
Desktop desktop_of(std::string_view list) {
  while (true) {
    std::size_t colon = list.find(':');
    std::string_view entry = list.substr(0, colon);
    for (const char* name : {"GNOME", "Unity", "Budgie"})
      if (same_ignoring_case(entry, name)) return Desktop::gnome;
    for (const char* name : {"X-Cinnamon", "Cinnamon"})
      if (same_ignoring_case(entry, name)) return Desktop::cinnamon;
    if (same_ignoring_case(entry, "MATE")) return Desktop::mate;
    if (same_ignoring_case(entry, "KDE")) return Desktop::plasma;
    if (same_ignoring_case(entry, "XFCE")) return Desktop::xfce;
    if (same_ignoring_case(entry, "sway")) return Desktop::sway;
    // This must come before remove_prefix: npos + 1 wraps to 0, so the last entry would be tried
    // again without end.
    if (colon == std::string_view::npos) return Desktop::unknown;
    list.remove_prefix(colon + 1);
  }
}

// The last two values of each key are uri and optional. The dark GNOME key is optional, so set_key
// passes over it where the schema lacks it; MATE's key takes the bare path, not a URI. Plasma,
// XFCE and sway get no keys because apply_wallpaper hands them to their own tools.
std::vector<WallpaperKey> wallpaper_keys(Desktop d) {
  switch (d) {
    case Desktop::gnome:
      return {{"org.gnome.desktop.background", "picture-uri", true, false},
              {"org.gnome.desktop.background", "picture-uri-dark", true, true}};
    case Desktop::cinnamon:
      return {{"org.cinnamon.desktop.background", "picture-uri", true, false}};
    case Desktop::mate:
      return {{"org.mate.background", "picture-filename", false, false}};
    case Desktop::plasma:
    case Desktop::xfce:
    case Desktop::sway:
    case Desktop::unknown:
      break;
  }
  return {};
}

// The key is not optional, so a desktop that lacks it makes apply_wallpaper fail before the
// picture is set.
std::optional<WallpaperKey> picture_options_key(Desktop d) {
  const char* schema = d == Desktop::gnome      ? "org.gnome.desktop.background"
                       : d == Desktop::cinnamon ? "org.cinnamon.desktop.background"
                       : d == Desktop::mate     ? "org.mate.background"
                                                : nullptr;
  if (!schema) return std::nullopt;
  return WallpaperKey{schema, "picture-options", false, false};
}

// For keep the null result makes apply_wallpaper leave the desktop's mode untouched.
const char* picture_option(Fit fit) {
  switch (fit) {
    case Fit::fill:
      return "zoom";
    case Fit::fit:
      return "scaled";
    case Fit::stretch:
      return "stretched";
    case Fit::center:
      return "centered";
    case Fit::tile:
      return "wallpaper";
    case Fit::keep:
      break;
  }
  return nullptr;
}

std::string file_uri(std::string_view full_path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (char ch : full_path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

// Escapes just the single quote and the backslash, so it's becomes 'it\'s'; parse_setting undoes
// this when set_key reads the value back.
std::string quoted_setting(std::string_view value) {
  std::string q = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') q += '\\';
    q += c;
  }
  return q + "'";
}

// Accepts either quote character, as the printed form may differ from the one quoted_setting
// wrote. Text that is not one quoted string gives nullopt, which set_key finds unequal to its
// value and reports as not kept.
std::optional<std::string> parse_setting(std::string_view printed) {
  while (!printed.empty() && is_blank(printed.back())) printed.remove_suffix(1);
  // A lone quote would otherwise serve as both the opening and the closing one.
  if (printed.size() < 2) return std::nullopt;
  const char quote = printed.front();
  if ((quote != '\'' && quote != '"') || printed.back() != quote) return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i + 1 < printed.size(); ++i) {
    char c = printed[i];
    if (c == quote) return std::nullopt;  // an unescaped quote inside
    if (c != '\\') {
      value += c;
      continue;
    }
    // Here the backslash stands right before the final quote, which is then escaped and closes
    // nothing.
    if (++i + 1 >= printed.size()) return std::nullopt;
    c = printed[i];
    // Pairs of an escape letter and the character it stands for, hence the step of 2.
    const char* simple = "a\ab\bf\fn\nr\rt\tv\v";
    bool done = false;
    for (const char* s = simple; *s; s += 2)
      if (c == s[0]) {
        value += s[1];
        done = true;
      }
    if (done) continue;
    if (c == 'u' || c == 'U') {
      const std::size_t digits = c == 'u' ? 4 : 8;
      if (i + digits >= printed.size() - 1) return std::nullopt;
      std::uint32_t code = 0;
      for (std::size_t k = 1; k <= digits; ++k) {
        const char h = printed[i + k];
        int v = h >= '0' && h <= '9'   ? h - '0'
                : h >= 'a' && h <= 'f' ? h - 'a' + 10
                : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                       : -1;
        if (v < 0) return std::nullopt;
        // Eight hex digits fill exactly 32 bits, so this cannot overflow.
        code = code * 16 + static_cast<std::uint32_t>(v);
      }
      if (code > 0x10FFFF) return std::nullopt;
      append_utf8(code, &value);
      // Stops on the last digit; the loop's increment moves past it.
      i += digits;
      continue;
    }
    value += c;  // a quote or a backslash
  }
  return value;
}

}  // namespace wallpaper
