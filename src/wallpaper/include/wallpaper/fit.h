// How the picture fills the screen, by the names the desktops' own settings
// dialogs give the modes.
#pragma once

#include <optional>
#include <string_view>

namespace wallpaper {

enum class Fit {
  keep,     // no --fit: the desktop's current setting stays
  fill,     // scaled to cover the screen, cut at the edges
  fit,      // scaled to lie inside the screen, whole
  stretch,  // scaled to the screen's size, its shape lost
  center,   // its own size, in the middle
  tile,     // its own size, repeated
};

// The mode named by `name` (one of fill, fit, stretch, center, tile);
// nullopt for anything else.
std::optional<Fit> fit_of(std::string_view name);

// The name of a mode, as fit_of() reads it; "keep" for Fit::keep.
const char* fit_name(Fit fit);

}  // namespace wallpaper
