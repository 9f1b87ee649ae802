// The names of the fill modes.
#include "wallpaper/fit.h"

namespace wallpaper {

namespace {

// One table serves both directions, searched by name or by mode. Fit::keep has no row, so
// fit_of("keep") gives nullopt while fit_name(Fit::keep) falls through to "keep".
constexpr struct {
  Fit fit;
  const char* name;
} kNames[] = {
    {Fit::fill, "fill"},     {Fit::fit, "fit"},   {Fit::stretch, "stretch"},
    {Fit::center, "center"}, {Fit::tile, "tile"},
};

}  // namespace

std::optional<Fit> fit_of(std::string_view name) {
  for (const auto& n : kNames)
    if (name == n.name) return n.fit;
  return std::nullopt;
}

const char* fit_name(Fit fit) {
  for (const auto& n : kNames)
    if (fit == n.fit) return n.name;
  return "keep";
}

}  // namespace wallpaper
