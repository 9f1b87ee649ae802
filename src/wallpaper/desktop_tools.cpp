// Plasma, XFCE and sway, each through its own tool.
#include "desktop_tools.h"

#include <vector>

#include "wallpaper/apply.h"
#include "wallpaper/desktop_commands.h"
#include "wallpaper/desktop_settings.h"

namespace wallpaper {

namespace {

// The first line of a tool's output, without its end.
std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.pop_back();
  return line;
}

enum class Ran { succeeded, not_started, failed };

// Runs a tool with its output and error into *printed, in UTF-8 whatever
// the locale (GLib's tools print values in the locale's character set).
// Unless it succeeded, why it did not start, or how it failed and the first
// line it printed, in *why.
Ran run_tool(const std::vector<std::string>& args, std::string* printed, std::string* why) {
  platform::ProgramOptions o;
  o.output = platform::ProgramOutput::captured_with_errors;
  o.time_limit = kProgramTimeLimit;
  o.environment = {"LC_ALL=C.UTF-8", "CHARSET=UTF-8"};
  platform::ProgramEnd end;
  platform::Error e = platform::run_program(args, o, &end, printed);
  if (!e.ok()) {
    *why = "cannot run " + args[0] + ": " + e.text();
    return Ran::not_started;
  }
  if (end.succeeded()) return Ran::succeeded;
  *why = how_it_ended(args[0], end);
  if (end.refused != platform::Refusal::none) return Ran::not_started;
  if (!end.stopped) {
    const std::string line = first_line(*printed);
    if (!line.empty()) *why += ": " + line;
  }
  return Ran::failed;
}

// As run_tool; a failure of the tool that ran is told as "what (how)".
bool run_tool(const std::vector<std::string>& args, const std::string& what, std::string* printed,
              std::string* why) {
  switch (run_tool(args, printed, why)) {
    case Ran::succeeded:
      return true;
    case Ran::failed:
      *why = what + " (" + *why + ")";
      break;
    case Ran::not_started:
      break;
  }
  return false;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = std::min(text.find('\n', at), text.size());
    v.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return v;
}

// Sets one xfce4-desktop property and reads it back: xfconf-query prints a
// value and a line end.
bool set_xfce_property(const std::string& property, const std::vector<std::string>& how,
                       const std::string& value, std::string* why) {
  std::vector<std::string> args = {"xfconf-query", "-c", "xfce4-desktop", "-p", property};
  args.insert(args.end(), how.begin(), how.end());
  args.push_back(value);
  std::string printed;
  if (!run_tool(args, "xfconf-query could not set " + property, &printed, why)) return false;
  if (run_tool({"xfconf-query", "-c", "xfce4-desktop", "-p", property}, &printed, why) !=
          Ran::succeeded ||
      printed != value + "\n") {
    *why = "xfce4-desktop " + property + " did not keep the new value";
    return false;
  }
  return true;
}

}  // namespace

bool apply_plasma(const std::string& full_path, Fit fit, std::string* why) {
  std::string printed;
  return run_tool(
      {"dbus-send", "--session", "--print-reply", "--dest=org.kde.plasmashell", "/PlasmaShell",
       "org.kde.PlasmaShell.evaluateScript", "string:" + plasma_script(file_uri(full_path), fit)},
      "Plasma's shell did not take it", &printed, why);
}

bool apply_xfce(const std::string& full_path, Fit fit, std::string* why) {
  std::string listed;
  if (!run_tool({"xfconf-query", "-c", "xfce4-desktop", "-l"},
                "cannot list XFCE's desktop settings", &listed, why))
    return false;
  std::vector<std::string> pictures;
  for (const std::string& p : lines_of(listed))
    if (is_xfce_picture_property(p)) pictures.push_back(p);
  if (pictures.empty()) {
    *why =
        "XFCE's desktop settings name no monitor's picture (no "
        "/backdrop/screen0/monitorNAME/workspace0/last-image in xfce4-desktop): has xfdesktop run?";
    return false;
  }
  const int style = xfce_image_style(fit);
  for (const std::string& p : pictures) {
    if (!set_xfce_property(p, {"-s"}, full_path, why)) return false;
    if (style < 0) continue;
    const std::string style_property = p.substr(0, p.size() - 10) + "image-style";
    if (!set_xfce_property(style_property, {"-n", "-t", "int", "-s"}, std::to_string(style), why))
      return false;
  }
  return true;
}

bool apply_sway(const std::string& full_path, Fit fit, std::string* why) {
  std::optional<std::string> command = sway_command(full_path, fit);
  if (!command) {
    *why = "sway's commands cannot name a file whose path holds a line break";
    return false;
  }
  std::string printed;
  // Not the JSON it prints to a pipe: its error in words.
  return run_tool({"swaymsg", "--pretty", "--", *command}, "sway did not take it", &printed, why);
}

}  // namespace wallpaper
