// The picture rotation run over the current folder: phase 1 compresses every
// bitmap, phase 2 restores one compressed picture chosen by the clock,
// phase 3 rewrites the settings file copy.
#pragma once

#include <cstddef>

namespace rotation {

// The whole run. Silent but for one progress line per bitmap compressed.
// Returns the exit status: 0, or 1 when the folder cannot be locked (then
// nothing is touched). A user break ends the program with 0 at once.
int run();

// The phases, in the order run() calls them, while it holds the folder lock.
void phase1_collect();
void phase2_restore();
// Phase 3, the settings file rewrite: to come; for now it does nothing.
void phase3_settings();

// The choice of phase 2: seed is 100 * minutes + seconds of the local time,
// and the index is seed modulo count (count > 0), in the listing's order.
int seed_of(int minutes, int seconds);
std::size_t randnum_of(int seed, std::size_t count);

}  // namespace rotation
