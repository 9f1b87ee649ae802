// wallrot: keeps the desktop pictures of a folder compressed and restores a
// different one on every run.
#include <getopt.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "conversion/report.h"
#include "conversion/side_by_side.h"
#include "platform/entry.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/user_break.h"
#include "rotation/run.h"
#include "wallpaper/apply.h"
#include "wallrot_version.h"

namespace {

using conversion::kWallrot;

constexpr const char* kUsage =
    "Usage: wallrot [OPTION]...\n"
    "Rotate the desktop picture of the current folder: compress every *.bmp\n"
    "into its .BMZ file, restore one compressed picture chosen by the clock,\n"
    "and write temp.ini, a copy of win.ini whose Wallpaper entry names it.\n"
    "\n"
    "  -C, --folder=DIR      run over DIR instead of the current folder\n"
    "      --shuffle         choose at random instead of by the clock, never\n"
    "                        the picture shown before when there is another\n"
    "      --apply           make the restored picture the desktop's wallpaper\n"
    "                        (Windows; GNOME, Unity, Budgie, Cinnamon, MATE,\n"
    "                        KDE Plasma, XFCE, sway)\n"
    "      --fit=MODE        with --apply, how the picture fills the screen:\n"
    "                        fill, fit, stretch, center or tile; without it\n"
    "                        the desktop's own setting stays\n"
    "      --apply-with=COMMAND  make it the wallpaper by running COMMAND with\n"
    "                        the picture's full path as its last argument\n"
#if !WALLROT_DOS
    "  -j, --jobs=N          compress up to N bitmaps at once (default 1)\n"
#endif
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "Exit status: 0 when nothing failed, 1 when something failed (a picture,\n"
    "temp.ini, the folder or the wallpaper), 2 on a usage error.\n";

#if WALLROT_DOS
constexpr const char* kShortOptions = "+:hVC:";
#else
constexpr const char* kShortOptions = "+:hVC:j:";
#endif
enum LongOnly { kApply = 256, kApplyWith, kShuffle, kFit };
const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"folder", required_argument, nullptr, 'C'},
    {"apply", no_argument, nullptr, kApply},
    {"apply-with", required_argument, nullptr, kApplyWith},
    {"shuffle", no_argument, nullptr, kShuffle},
    {"fit", required_argument, nullptr, kFit},
#if !WALLROT_DOS
    {"jobs", required_argument, nullptr, 'j'},
#endif
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int program_main(int argc, char** argv) {
  // A break removes the output in progress and ends the run with status 0,
  // also while it waits for another run's lock.
  platform::handle_user_breaks(platform::BreakEnding::status_zero);
  // Every option is handled before the folder is touched: asking for help
  // in a folder of pictures must not compress them.
  bool help = false, version = false, apply = false, apply_with = false;
  std::optional<std::string> folder;
  std::vector<std::string> command;
  wallpaper::Fit fit = wallpaper::Fit::keep;
  rotation::RunRequest request;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1;) {
    switch (c) {
      case 'h':
        help = true;
        break;
      case 'V':
        version = true;
        break;
      case 'C':
        folder = optarg;
        break;
      case kApply:
        apply = true;
        break;
      case kApplyWith: {
        std::string why;
        if (!wallpaper::split_program_command(optarg, &command, &why))
          return kWallrot.usage_error(std::string("--apply-with='") + optarg + "': " + why);
        apply_with = true;
        break;
      }
#if !WALLROT_DOS
      case 'j':
        request.jobs = conversion::jobs_of(optarg);
        if (request.jobs == 0)
          return kWallrot.usage_error("the number of jobs must be a whole number from 1 up, not '" +
                                      std::string(optarg) + "'");
        break;
#endif
      case kShuffle:
        request.choice = rotation::Choice::shuffle;
        break;
      case kFit: {
        std::optional<wallpaper::Fit> f = wallpaper::fit_of(optarg);
        if (!f)
          return kWallrot.usage_error(std::string("--fit='") + optarg +
                                      "': not one of fill, fit, stretch, center, tile");
        fit = *f;
        break;
      }
      default:
        return kWallrot.usage_error(conversion::option_refusal(argv[optind - 1], optopt, c == ':',
                                                               kShortOptions, kLongOptions));
    }
  }
  // wallrot takes no file: the folder is the current one, or -C's.
  if (optind < argc)
    return kWallrot.usage_error(std::string("unknown argument '") + argv[optind] + "'");
  // One way of setting the wallpaper; a mode is the desktop's setting, which
  // a command of the user's does not read.
  if (apply && apply_with)
    return kWallrot.usage_error("--apply and --apply-with: give one of them");
  if (fit != wallpaper::Fit::keep && !apply)
    return kWallrot.usage_error(apply_with
                                    ? "--fit: a command given by --apply-with sets its own mode"
                                    : "--fit is given only with --apply");
  apply = apply || apply_with;
  if (help) return platform::write_standard_output(kUsage).ok() ? 0 : 1;
  if (version) return platform::write_standard_output("wallrot " WALLROT_VERSION "\n").ok() ? 0 : 1;

  if (folder) {
    if (platform::Error e = platform::change_folder(*folder); !e.ok()) {
      // The user service and the autostart entry name a folder that the
      // install cannot make: say what to do where it is missing (an empty
      // name is no folder to make).
      kWallrot.say("cannot change into the folder '" + *folder + "': " + e.text() +
                   (e.is_not_found() && !folder->empty()
                        ? "; create it and put the pictures there, or name another "
                          "folder with -C"
                        : ""));
      return 1;
    }
  }
  std::string restored;
  int status = rotation::run(request, &restored);
  // Nothing happens to the desktop when no picture was restored.
  if (!apply || restored.empty()) return status;
  std::string full_path, why;
  bool applied = false;
  if (platform::Error e = platform::full_path_of(restored, &full_path); !e.ok())
    why = "its full path is unknown: " + e.text();
  else
    applied = wallpaper::apply_wallpaper(full_path, command, fit, &why);
  if (applied) return status;
  kWallrot.say("cannot make " + restored + " the wallpaper: " + why);
  return 1;
}
