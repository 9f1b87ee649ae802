// Naming rules of both directions: PIC.BMP <-> PIC.BMZ with 'P' saved in the
// header.
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"

namespace conversion {

struct CompressedName {
  std::string output_name;     // the output name, beside the input
  char saved_char = 0;         // the saved character, 0 for none
  bool show_progress = false;  // whether the progress line is printed
  std::string progress_name;   // what it shows: the name without its folder
};

// The compress direction's rule. False for a name that must not be
// compressed: empty, a folder part only, or ending in 'Z' or 'z'.
// The suffix is taken from the last component, so a dot in a folder
// part never moves the output into another folder.
bool compressed_name(std::string_view name, CompressedName* out);

enum class RestoredName {
  ok,
  empty,  // nothing, ".", ".." or a folder part would be left
  // The saved character is NUL, a control character, '/', '\' or ':'; or, where
  // the system drops it at the end of a name, a dot or a space.
  bad_char,
  same_as_input,  // the restored name is the compressed name, ignoring case
  device,         // the restored name is a device's on this system (NUL, COM1...)
  dropped_end,    // no saved character, and the system would drop the dot or space at the end
};

// The restore direction's rule: with a saved character it takes the place of
// the last character; without one the 'Z' (or ".Z") is removed. The name
// must also be one that the system keeps as a plain file's: `rules` are
// this system's unless given.
RestoredName restored_name(std::string_view name, bool has_saved_char, char saved_char,
                           std::string* output_name,
                           platform::NameRules rules = platform::name_rules());

// Why a restored name is refused, naming the saved character where that is
// the reason: "the saved character ':' makes no plain file name".
std::string restored_name_text(RestoredName r, char saved_char);

}  // namespace conversion
