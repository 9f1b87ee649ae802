// The wallpaper set by the system, the desktop's settings or the user's
// command.
#include "wallpaper/apply.h"

#include "desktop_tools.h"
#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/spawn.h"
#include "wallpaper/desktop_settings.h"
#include "wallpaper/words.h"

namespace wallpaper {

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

namespace {

// Runs gsettings with the arguments and UTF-8 as its character set: it
// prints a value in the locale's, so that in the C locale of a job or a
// container a character beyond ASCII would come back as '?'. CHARSET is
// GLib's own choice of it, for a system without that locale.
platform::Error gsettings(std::vector<std::string> args, platform::ProgramOutput output,
                          platform::ProgramEnd* end, std::string* printed = nullptr) {
  args.insert(args.begin(), "gsettings");
  platform::ProgramOptions o;
  o.output = output;
  o.time_limit = kProgramTimeLimit;
  o.environment = {"LC_ALL=C.UTF-8", "CHARSET=UTF-8"};
  return platform::run_program(args, o, end, printed);
}

// Sets one key and reads it back: without a session bus the tool reports
// success but keeps nothing.
bool set_key(const WallpaperKey& k, const std::string& value, std::string* why) {
  const std::string where = std::string(k.schema) + " " + k.key;
  platform::ProgramEnd end;
  platform::Error e =
      gsettings({"range", k.schema, k.key}, platform::ProgramOutput::discarded, &end);
  if (!e.ok()) {
    *why = "cannot run gsettings: " + e.text();
    return false;
  }
  if (end.stopped) {
    *why = how_it_ended("gsettings", end);
    return false;
  }
  if (!end.succeeded()) {
    if (k.optional) return true;
    *why = "the desktop's settings have no " + where + " (" + how_it_ended("gsettings", end) + ")";
    return false;
  }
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
  if (!e.ok() || !end.succeeded() || parse_setting(printed) != value) {
    *why = where + " did not keep the new value (is the desktop's D-Bus session reachable?)";
    return false;
  }
  return true;
}

// Windows' WallpaperStyle and TileWallpaper for a mode. Style 0 tiles
// when TileWallpaper is 1 and centres otherwise, so each mode sets both;
// 6 (fit) and 10 (fill) scale a small picture up as well as down.
platform::WallpaperStyle windows_style(Fit fit) {
  switch (fit) {
    case Fit::fill:
      return {"10", "0"};
    case Fit::fit:
      return {"6", "0"};
    case Fit::stretch:
      return {"2", "0"};
    case Fit::tile:
      return {"0", "1"};
    case Fit::center:
    case Fit::keep:
      break;
  }
  return {"0", "0"};
}

}  // namespace

bool split_program_command(std::string_view text, std::vector<std::string>* words,
                           std::string* why) {
  return platform::programs_split_their_command_line() ? split_windows_command(text, words, why)
                                                       : split_command(text, words, why);
}

bool apply_wallpaper(const std::string& full_path, const std::vector<std::string>& command, Fit fit,
                     std::string* why) {
  if (!command.empty()) {
    std::vector<std::string> args = command;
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
    // The style first: the wallpaper call takes it, once, with the picture.
    if (fit != Fit::keep) {
      if (platform::Error e = platform::set_desktop_wallpaper_style(windows_style(fit)); !e.ok()) {
        *why = "cannot set how the picture fills the screen: " + e.text();
        return false;
      }
    }
    platform::Error e = platform::set_desktop_wallpaper(full_path);
    if (!e.ok()) *why = e.text();
    return e.ok();
  }
  std::optional<std::string> list = platform::environment_variable("XDG_CURRENT_DESKTOP");
  const Desktop d = list ? desktop_of(*list) : Desktop::unknown;
  if (d == Desktop::unknown) {
    *why = (list && !list->empty() ? "the desktop '" + *list + "' is not one wallrot knows"
                                   : std::string("no desktop is named in XDG_CURRENT_DESKTOP")) +
           "; --apply-with=COMMAND sets it with a program of yours";
    return false;
  }
  switch (d) {
    case Desktop::plasma:
      return apply_plasma(full_path, fit, why);
    case Desktop::xfce:
      return apply_xfce(full_path, fit, why);
    case Desktop::sway:
      return apply_sway(full_path, fit, why);
    default:
      break;
  }
  // The mode before the picture, so that the picture is first drawn in it.
  if (const char* option = picture_option(fit)) {
    std::optional<WallpaperKey> k = picture_options_key(d);
    if (k && !set_key(*k, option, why)) return false;
  }
  for (const WallpaperKey& k : wallpaper_keys(d))
    if (!set_key(k, k.uri ? file_uri(full_path) : full_path, why)) return false;
  return true;
}

}  // namespace wallpaper
