// Naming rules of both directions.
#include "conversion/names.h"

#include <cstdio>

#include "platform/file.h"

namespace conversion {

namespace {

bool ieq(char a, char b) {
  auto up = [](char x) { return (x >= 'a' && x <= 'z') ? static_cast<char>(x - 32) : x; };
  return up(a) == up(b);
}

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!ieq(a[i], b[i])) return false;
  return true;
}

// Length of the folder part, the separator included.
std::size_t folder_length(std::string_view s) {
  return platform::dir_part(s).size();
}

}  // namespace

bool compressed_name(std::string_view name, CompressedName* out) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  char last = name.back();
  if (last == 'Z' || last == 'z') return false;

  std::string output_name(name);
  const std::size_t tail_at = folder_length(output_name);
  if (tail_at == output_name.size()) return false;
  const std::string_view tail = std::string_view(output_name).substr(tail_at);

  // The progress line shows the tail, and only when at least three
  // characters follow its last dot.
  const std::size_t dot_in_tail = tail.rfind('.');
  out->show_progress = dot_in_tail != std::string_view::npos && tail.size() - dot_in_tail > 3;
  out->progress_name = std::string(tail);

  out->saved_char = 0;
  if (dot_in_tail == std::string_view::npos) {
    output_name += ".Z";
  } else {
    const std::size_t at = tail_at + dot_in_tail;
    if (output_name.size() - at > 3) {
      // Only the third character after the dot is saved; any after it are lost.
      out->saved_char = output_name[at + 3];
      output_name.resize(at + 3);
    }
    output_name += 'Z';
  }
  out->output_name = std::move(output_name);
  return true;
}

RestoredName restored_name(std::string_view name, bool has_saved_char, char saved_char,
                           std::string* output_name, platform::NameRules rules) {
  std::string s(name);
  if (s.empty() || s.find('\0') != std::string::npos) return RestoredName::empty;
  if (has_saved_char) {
    auto u = static_cast<unsigned char>(saved_char);
    // A folder separator, or a drive's colon, would make a path of the name.
    if (u < 0x20 || u == 0x7F || saved_char == '/' || saved_char == '\\' || saved_char == ':')
      return RestoredName::bad_char;
    s.back() = saved_char;
  } else if (s.size() >= 2 && s[s.size() - 2] == '.') {
    s.resize(s.size() - 2);
  } else {
    s.pop_back();
  }
  const std::string_view tail = std::string_view(s).substr(folder_length(s));
  if (tail.empty() || tail == "." || tail == "..") return RestoredName::empty;
  // Where a dot or a space at the end is dropped, "x.BM " would be written as
  // another file's name, "x.BM".
  if (rules.drops_trailing_dot_and_space && (s.back() == '.' || s.back() == ' '))
    return has_saved_char ? RestoredName::bad_char : RestoredName::dropped_end;
  if (platform::names_device(s, rules)) return RestoredName::device;
  if (iequal(s, name)) return RestoredName::same_as_input;
  *output_name = std::move(s);
  return RestoredName::ok;
}

std::string restored_name_text(RestoredName r, char saved_char) {
  switch (r) {
    case RestoredName::ok:
      return "ok";
    case RestoredName::empty:
      return "the restored name would be empty";
    case RestoredName::bad_char: {
      auto u = static_cast<unsigned char>(saved_char);
      char shown[8];
      if (u > 0x20 && u < 0x7F)
        std::snprintf(shown, sizeof shown, "'%c'", saved_char);
      else
        std::snprintf(shown, sizeof shown, "0x%02X", u);
      return std::string("the saved character ") + shown + " makes no plain file name";
    }
    case RestoredName::same_as_input:
      return "the restored name is the compressed file's own name";
    case RestoredName::device:
      return "the restored name names a device on this system";
    case RestoredName::dropped_end:
      return "the restored name ends in a dot or a space, which this system drops";
  }
  return "?";
}

}  // namespace conversion
