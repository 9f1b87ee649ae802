// Fuzz target: the text parsers of wallrot, over arbitrary bytes. The
// command splitters and the setting parser either refuse a text or give
// words and values that, written back in their own quoting, read back the
// same; the settings rewrite keeps the DOS text form whatever the bytes,
// and changes at most the one entry. The first byte gives the length of a
// bitmap name taken from the bytes after it; the rest is the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "rotation/settings.h"
#include "wallpaper/desktop_settings.h"
#include "wallpaper/words.h"

namespace {

// Each word in single quotes, a quote inside as '\'' : split_command's reading.
std::string posix_quoted(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    out += out.empty() ? "'" : " '";
    for (char c : w) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += '\'';
  }
  return out;
}

// Each word as a Windows program's command line needs it: the program's
// name in quotes (it holds no quote), the others with backslashes doubled
// before a quote and at the end, and each quote escaped.
std::string windows_quoted(const std::vector<std::string>& words) {
  std::string out = "\"" + words[0] + "\"";
  for (std::size_t k = 1; k < words.size(); ++k) {
    out += " \"";
    std::size_t backslashes = 0;
    for (char c : words[k]) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
      backslashes = 0;
      out += c;
    }
    out.append(2 * backslashes, '\\');
    out += '"';
  }
  return out;
}

void check_words(std::string_view text) {
  std::vector<std::string> words, again;
  std::string why;
  if (wallpaper::split_command(text, &words, &why)) {
    FUZZ_CHECK(!words.empty());
    FUZZ_CHECK(wallpaper::split_command(posix_quoted(words), &again, &why));
    FUZZ_CHECK(again == words);
  } else {
    FUZZ_CHECK(!why.empty());
  }
  if (wallpaper::split_windows_command(text, &words, &why)) {
    FUZZ_CHECK(!words.empty());
    FUZZ_CHECK(words[0].find('"') == std::string::npos);
    FUZZ_CHECK(wallpaper::split_windows_command(windows_quoted(words), &again, &why));
    FUZZ_CHECK(again == words);
  } else {
    FUZZ_CHECK(!why.empty());
  }
}

void check_setting(std::string_view text) {
  FUZZ_CHECK(wallpaper::parse_setting(wallpaper::quoted_setting(text)) == std::string(text));
  if (std::optional<std::string> value = wallpaper::parse_setting(text))
    FUZZ_CHECK(wallpaper::parse_setting(wallpaper::quoted_setting(*value)) == value);
  (void)wallpaper::file_uri(text);
  (void)wallpaper::desktop_of(text);
}

// The file as text-mode reading and writing copy it: carriage returns
// dropped, a Ctrl-Z ends it, a carriage return before each line feed.
std::string text_copy(std::string_view raw) {
  std::string out;
  for (char c : raw) {
    if (c == '\x1A') break;
    if (c == '\r') continue;
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void check_rewrite(std::string_view text, const std::string& name) {
  const std::string plain = rotation::rewrite_settings(text, nullptr);
  FUZZ_CHECK(plain == text_copy(text));
  const std::string out = rotation::rewrite_settings(text, &name);
  const std::string_view kept(name.c_str());  // the name ends at its first NUL
  if (kept.empty() || !rotation::is_writable_name(kept)) FUZZ_CHECK(out == plain);
  FUZZ_CHECK(out.find('\x1A') == std::string::npos);
  for (std::size_t i = out.find('\n'); i != std::string::npos; i = out.find('\n', i + 1))
    FUZZ_CHECK(i > 0 && out[i - 1] == '\r');
  for (std::size_t i = out.find('\r'); i != std::string::npos; i = out.find('\r', i + 1))
    FUZZ_CHECK(i + 1 < out.size() && out[i + 1] == '\n');
  // One entry at most: its line's end replaced, or one added.
  const auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
  FUZZ_CHECK(lines(out) == lines(plain) || lines(out) == lines(plain) + 1);
  FUZZ_CHECK(out.size() <= plain.size() + 2 * kept.size() + 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t name_length = std::min<std::size_t>(data[0] % 64, all.size());
  const std::string name(all.substr(0, name_length));
  const std::string_view text = all.substr(name_length);
  check_words(text);
  check_setting(text);
  check_rewrite(text, name);
  return 0;
}
