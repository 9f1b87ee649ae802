// Control characters that a name or a value may hold, for the tests of the
// lines that show them: every line shows each one as a single '?'.
#pragma once

#include <string>

namespace testing_support {

struct ControlCase {
  const char* what;
  std::string bytes;
  bool in_windows_names;  // whether a Windows file name may hold it
};

inline const ControlCase kControls[] = {
    {"a line feed", "\n", false},
    {"a carriage return", "\r", false},
    {"an escape", "\x1b", false},
    {"DEL", "\x7f", false},
    {"a tab", "\t", false},
    // CSI in UTF-8, U+009B: a terminal takes it for ESC [.
    {"a C1 control", "\xc2\x9b", true},
};

// `form` with each '#' in it replaced by `bytes`.
inline std::string with(std::string form, const std::string& bytes) {
  for (std::size_t at = 0; (at = form.find('#', at)) != std::string::npos; at += bytes.size())
    form.replace(at, 1, bytes);
  return form;
}

}  // namespace testing_support
