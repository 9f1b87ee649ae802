// The wallpaper set by the system, the desktop's settings or the user's
// command.
#include "rotation/apply.h"

#include <cstdint>

#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/spawn.h"

namespace rotation {

namespace {

// Makes a picture the wallpaper by one of three routes, tried in a fixed order: the user's command
// with the path added, the platform's own call, or gsettings for the desktop found in
// XDG_CURRENT_DESKTOP. The splitters turn command text into the word list that the first route
// runs. On the gsettings route the desktop's name selects a list of keys, the path becomes a URI
// where a key wants one, and each key is probed, written in quoted form and read back through the
// parser. Functions that can fail return false and leave one line of reason in *why, and the first
// failure ends the work.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// Changes ASCII letters only, so the result does not depend on the locale.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The size test comes first because the loop indexes both strings by the length of a.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Words the end of a program that did not succeed. Refusals come first and a stop at the time
// limit next, so that a status or signal is reported only when neither applies.
std::string how_it_ended(const std::string& program, const platform::ProgramEnd& end) {
  switch (end.refused) {
    case platform::Refusal::relative:
      return "cannot run " + program +
             ": it is not a full path, and would be looked for from the picture folder; give a "
             "full path, or a plain name found in PATH";
    case platform::Refusal::command_interpreter:
      return "cannot run " + program +
             ": cmd.exe would read its command line, the picture's path in it, as commands; use a "
             "program that takes its arguments as given, such as powershell.exe -NoProfile -File "
             "set.ps1";
    case platform::Refusal::not_a_program:
      return "cannot run " + program + ": it is not a program (.exe or .com)";
    case platform::Refusal::none:
      break;
  }
  if (end.stopped)
    return program + " did not end within " + std::to_string(kProgramTimeLimit.count()) +
           " seconds and was stopped";
  if (end.exited) return program + " exited with status " + std::to_string(end.status);
  return program + " was ended by signal " + std::to_string(end.status);
}

// Writes one to four bytes, the lead byte telling how many. For example 0xE9 takes the second
// branch: 0xC0 | 3 gives 0xC3, and 0x80 | 0x29 gives 0xA9. The caller has already limited c to
// 0x10FFFF.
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

// Runs gsettings with the arguments and UTF-8 as its character set: it
// prints a value in the locale's, so that in the C locale of a job or a
// container a character beyond ASCII would come back as '?'. CHARSET is
// GLib's own choice of it, for a system without that locale.
platform::Error gsettings(std::vector<std::string> args, platform::ProgramOutput output,
                          platform::ProgramEnd* end, std::string* printed = nullptr) {
  args.insert(args.begin(), "gsettings");
  platform::ProgramOptions o;
  o.output = output;
  // The limit is given to each run separately, and setting one key takes up to three runs.
  o.time_limit = kProgramTimeLimit;
  o.environment = {"LC_ALL=C.UTF-8", "CHARSET=UTF-8"};
  return platform::run_program(args, o, end, printed);
}

// Sets one key and reads it back: without a session bus the tool reports
// success but keeps nothing.
bool set_key(const WallpaperKey& k, const std::string& value, std::string* why) {
  const std::string where = std::string(k.schema) + " " + k.key;
  platform::ProgramEnd end;
  // The probe comes before the write so that a key the schema lacks can be told from a write that
  // failed.
  platform::Error e =
      gsettings({"range", k.schema, k.key}, platform::ProgramOutput::discarded, &end);
  if (!e.ok()) {
    *why = "cannot run gsettings: " + e.text();
    return false;
  }
  // Tested before succeeded(): a run stopped at the time limit would otherwise pass for a missing
  // key, and an optional key would then be skipped as if all were well.
  if (end.stopped) {
    *why = how_it_ended("gsettings", end);
    return false;
  }
  if (!end.succeeded()) {
    if (k.optional) return true;
    *why = "the desktop's settings have no " + where + " (" + how_it_ended("gsettings", end) + ")";
    return false;
  }
  // gsettings parses its value argument as GVariant text, so the string goes in quoted and
  // escaped.
  e = gsettings({"set", k.schema, k.key, quoted_setting(value)}, platform::ProgramOutput::discarded,
                &end);
  if (e.ok() && end.stopped) {
    *why = how_it_ended("gsettings", end);
    return false;
  }
  if (!e.ok() || !end.succeeded()) {
    *why = "gsettings could not set " + where + " (" +
           (e.ok() ? how_it_ended("gsettings", end) : e.text()) + ")";
    return false;
  }
  std::string printed;
  e = gsettings({"get", k.schema, k.key}, platform::ProgramOutput::captured, &end, &printed);
  if (e.ok() && end.stopped) {
    *why = how_it_ended("gsettings", end);
    return false;
  }
  // The comparison is made on the decoded value, since the tool may print other quotes or escapes
  // than those written. Output that cannot be parsed gives nullopt, which differs from every
  // string and so counts as not kept.
  if (!e.ok() || !end.succeeded() || parse_setting(printed) != value) {
    *why = where + " did not keep the new value (is the desktop's D-Bus session reachable?)";
    return false;
  }
  return true;
}

}  // namespace

bool split_command(std::string_view text, std::vector<std::string>* words, std::string* why) {
  words->clear();
  std::string word;
  // Tells an empty quoted word from no word at all: a '' b gives three words, the middle one
  // empty.
  bool in_word = false;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (is_blank(c)) {
      if (in_word) words->push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      std::size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) {
        *why = "a ' is not closed";
        return false;
      }
      word.append(text.substr(i + 1, end - i - 1));
      // Leaves i on the closing quote, which the loop's own step then passes. The word stays open,
      // so a'b c'd is the single word ab cd.
      i = end;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= n) {
          *why = "a \" is not closed";
          return false;
        }
        if (text[i] == '"') break;
        // Before any other character the backslash is kept, so "a\b" gives a\b while "a\"b" gives
        // a"b.
        if (text[i] == '\\' && i + 1 < n && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
        word += text[i];
      }
    } else if (c == '\\') {
      if (i + 1 >= n) {
        *why = "it ends in a backslash";
        return false;
      }
      word += text[++i];
    } else {
      word += c;
    }
  }
  if (in_word) words->push_back(word);
  if (words->empty()) {
    *why = "it names no program";
    return false;
  }
  return true;
}

bool split_windows_command(std::string_view text, std::vector<std::string>* words,
                           std::string* why) {
  words->clear();
  const std::size_t n = text.size();
  // Unlike is_blank(), this does not count a line feed, which therefore becomes part of a word.
  auto blank = [&](std::size_t i) { return text[i] == ' ' || text[i] == '\t'; };
  for (std::size_t i = 0;;) {
    while (i < n && blank(i)) ++i;
    if (i >= n) break;
    std::string word;
    bool quoted = false;
    // Every finished word is pushed, even an empty one, so an empty list means that the program's
    // name is still to be read.
    if (words->empty()) {
      // The program's name: a file name holds no quote, so none is escaped.
      for (; i < n && (quoted || !blank(i)); ++i) {
        if (text[i] == '"')
          quoted = !quoted;
        else
          word += text[i];
      }
    } else {
      while (i < n && (quoted || !blank(i))) {
        if (text[i] == '\\') {
          // The whole run of backslashes is counted before any is written, because its meaning
          // depends on what follows. Three and a quote give one backslash and a plain quote; two
          // and a quote give one backslash, and the next turn of the loop meets the quote as an
          // opening or closing one.
          std::size_t run = 0;
          while (i + run < n && text[i + run] == '\\') ++run;
          i += run;
          if (i < n && text[i] == '"') {
            word.append(run / 2, '\\');
            if (run % 2 == 0) continue;  // the quote keeps its meaning
            word += '"';
            ++i;
          } else {
            word.append(run, '\\');
          }
        } else if (text[i] == '"') {
          // A doubled quote adds one and leaves the quoting on: "a""b" gives a"b.
          if (quoted && i + 1 < n && text[i + 1] == '"') {
            word += '"';
            i += 2;
          } else {
            quoted = !quoted;
            ++i;
          }
        } else {
          word += text[i++];
        }
      }
    }
    if (quoted) {
      *why = "a \" is not closed";
      return false;
    }
    words->push_back(word);
  }
  if (words->empty()) {
    *why = "it names no program";
    return false;
  }
  return true;
}

bool split_program_command(std::string_view text, std::vector<std::string>* words,
                           std::string* why) {
  return platform::programs_split_their_command_line() ? split_windows_command(text, words, why)
                                                       : split_command(text, words, why);
}

Desktop desktop_of(std::string_view list) {
  while (true) {
    // With no colon left, find() gives npos and substr() takes the whole rest. For ubuntu:GNOME
    // the first entry matches nothing, seven characters are removed, and GNOME decides.
    std::size_t colon = list.find(':');
    std::string_view entry = list.substr(0, colon);
    for (const char* name : {"GNOME", "Unity", "Budgie"})
      if (same_ignoring_case(entry, name)) return Desktop::gnome;
    for (const char* name : {"X-Cinnamon", "Cinnamon"})
      if (same_ignoring_case(entry, name)) return Desktop::cinnamon;
    if (same_ignoring_case(entry, "MATE")) return Desktop::mate;
    // Must come before the removal: npos + 1 wraps to 0, nothing would be removed, and the loop
    // would never end.
    if (colon == std::string_view::npos) return Desktop::unknown;
    list.remove_prefix(colon + 1);
  }
}

std::vector<WallpaperKey> wallpaper_keys(Desktop d) {
  switch (d) {
    case Desktop::gnome:
      // The required key stands first, so a failure there ends the work before the optional dark
      // one is touched.
      return {{"org.gnome.desktop.background", "picture-uri", true, false},
              {"org.gnome.desktop.background", "picture-uri-dark", true, true}};
    case Desktop::cinnamon:
      return {{"org.cinnamon.desktop.background", "picture-uri", true, false}};
    case Desktop::mate:
      return {{"org.mate.background", "picture-filename", false, false}};
    case Desktop::unknown:
      break;
  }
  return {};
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

std::string quoted_setting(std::string_view value) {
  std::string q = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') q += '\\';
    q += c;
  }
  return q + "'";
}

std::optional<std::string> parse_setting(std::string_view printed) {
  while (!printed.empty() && is_blank(printed.back())) printed.remove_suffix(1);
  // A lone quote would otherwise serve as both the opening and the closing one.
  if (printed.size() < 2) return std::nullopt;
  const char quote = printed.front();
  if ((quote != '\'' && quote != '"') || printed.back() != quote) return std::nullopt;
  std::string value;
  // The bound leaves out the closing quote, so meeting the quote character in the loop means that
  // it stands inside the value.
  for (std::size_t i = 1; i + 1 < printed.size(); ++i) {
    char c = printed[i];
    if (c == quote) return std::nullopt;  // an unescaped quote inside
    if (c != '\\') {
      value += c;
      continue;
    }
    // A backslash just before the last quote escapes it, which leaves the string unclosed.
    if (++i + 1 >= printed.size()) return std::nullopt;
    c = printed[i];
    // Pairs of an escape's letter and the character it stands for, hence the step of two below.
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
        // Eight hexadecimal digits fill 32 bits exactly, so this cannot overflow before the range
        // test.
        code = code * 16 + static_cast<std::uint32_t>(v);
      }
      if (code > 0x10FFFF) return std::nullopt;
      append_utf8(code, &value);
      // Moves to the last digit; the loop's step goes past it.
      i += digits;
      continue;
    }
    value += c;  // a quote or a backslash
  }
  return value;
}

bool apply_wallpaper(const std::string& full_path, const std::vector<std::string>& command,
                     std::string* why) {
  if (!command.empty()) {
    std::vector<std::string> args = command;
    // The path is a list element of its own, so blanks in it do not split it. The copy keeps the
    // caller's command unchanged.
    args.push_back(full_path);
    platform::ProgramOptions o;
    o.output = platform::ProgramOutput::shared;
    o.time_limit = kProgramTimeLimit;
    platform::ProgramEnd end;
    platform::Error e = platform::run_program(args, o, &end);
    if (!e.ok()) {
      *why = "cannot run " + command[0] + ": " + e.text();
      return false;
    }
    if (!end.succeeded()) {
      *why = how_it_ended(command[0], end);
      return false;
    }
    return true;
  }
  if (platform::has_native_desktop_wallpaper()) {
    platform::Error e = platform::set_desktop_wallpaper(full_path);
    if (!e.ok()) *why = e.text();
    return e.ok();
  }
  std::optional<std::string> list = platform::environment_variable("XDG_CURRENT_DESKTOP");
  const Desktop d = list ? desktop_of(*list) : Desktop::unknown;
  // Without this return the key list would be empty, the loop below would do nothing, and the call
  // would report success with no wallpaper set.
  if (d == Desktop::unknown) {
    *why = (list && !list->empty() ? "the desktop '" + *list + "' is not one wallrot knows"
                                   : std::string("no desktop is named in XDG_CURRENT_DESKTOP")) +
           "; --apply-with=COMMAND sets it with a program of yours";
    return false;
  }
  // Keys already set keep the new value when a later one fails; nothing is rolled back.
  for (const WallpaperKey& k : wallpaper_keys(d))
    if (!set_key(k, k.uri ? file_uri(full_path) : full_path, why)) return false;
  return true;
}

}  // namespace rotation
