// The picture rotation run over the current folder: phase 1 compresses every
// bitmap, phase 2 restores one compressed picture chosen by the clock,
// phase 3 rewrites the settings file copy.
#pragma once

#include <cstddef>

namespace rotation {

// The whole run. It prints one progress line per bitmap compressed and, on
// standard error, one line "wallrot: NAME: reason" per failure, and nothing
// else. Returns the exit status: 0 when nothing failed, 1 when a conversion
// or the settings rewrite failed or the folder cannot be locked (then
// nothing is touched). A folder without pictures or without "win.ini" is no
// failure. A user break ends the program with 0 at once.
int run();

// The phases, in the order run() calls them, while it holds the folder lock.
// Each reports its failures and returns false when something in it failed;
// the run goes on anyway.
bool phase1_collect();
bool phase2_restore();
bool phase3_settings();

// The choice of phase 2: seed is 100 * minutes + seconds of the local time,
// and the index is seed modulo count (count > 0), in the listing's order.
// When that file cannot be restored, phase 2 tries the ones after it in the
// listing, wrapping around, until one is restored or a failure shows that
// none could be (no room, a folder that cannot be written).
int seed_of(int minutes, int seconds);
std::size_t randnum_of(int seed, std::size_t count);

}  // namespace rotation
