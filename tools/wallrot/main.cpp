// wallrot: keeps the desktop pictures of the current folder compressed and
// restores a different one on every run.
#include <string_view>

#include "platform/entry.h"
#include "platform/process.h"
#include "rotation/run.h"

namespace {

constexpr const char* kUsage =
    "Usage: wallrot\n"
    "Rotate the desktop picture of the current folder: compress every *.bmp\n"
    "into its .BMZ file, restore one compressed picture chosen by the clock,\n"
    "and write temp.ini, a copy of win.ini whose Wallpaper entry names it.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when nothing failed, 1 when a picture or temp.ini could\n"
    "not be written, 2 on a usage error.\n";

}  // namespace

int program_main(int argc, char** argv) {
  // Every option is handled before the folder is touched: asking for help
  // in a folder of pictures must not compress them.
  if (argc > 1) {
    std::string_view arg = argv[1];
    if (argc == 2 && (arg == "-h" || arg == "--help")) {
      return platform::write_standard_output(kUsage).ok() ? 0 : 1;
    }
    if (argc == 2 && (arg == "--version" || arg == "-V")) {
      return platform::write_standard_output("wallrot " WALLROT_VERSION "\n").ok() ? 0 : 1;
    }
    (void)platform::write_standard_error(kUsage);
    return 2;
  }
  return rotation::run();
}
