// The picture rotation run over the current folder: phase 1 compresses every
// bitmap, phase 2 restores one compressed picture (chosen as choice.h says),
// phase 3 rewrites the settings file copy.
#pragma once

#include <string>
#include <vector>

#include "rotation/choice.h"

namespace rotation {

// What a run is asked to do beyond its defaults.
struct RunRequest {
  Choice choice = Choice::clock;  // how phase 2 chooses
  // Phase 1's bitmaps converted at once, each on a thread of its own; the
  // lines, the files and the choice are those of one at a time.
  unsigned jobs = 1;
};

// The whole run. It prints one progress line per bitmap compressed and, on
// standard error, one line "wallrot: NAME: reason" per failure, and nothing
// else. Returns the exit status: 0 when nothing failed, 1 when anything did:
// the folder cannot be locked (then nothing is touched), the temporaries of
// a killed run or a phase's folder listing cannot be listed, a conversion
// fails, the random source fails for --shuffle, or win.ini cannot be read
// or temp.ini written. A folder without pictures or without "win.ini" is no
// failure. A user break ends the program with 0 at once. The name of the
// bitmap that phase 2 restored goes into *restored, if given; empty when
// none was.
int run(const RunRequest& request = {}, std::string* restored = nullptr);

// The phases, in the order run() calls them, while it holds the folder lock.
// Each reports its failures and returns false when something in it failed;
// the run goes on anyway. Phase 1 appends the name of each compressed file
// it made to *compressed, in the listing's order, converting up to `jobs`
// bitmaps at once (DOS: one); phase 2 puts the name of the bitmap it restored
// into *restored.
//
// When the file that phase 2 chose cannot be restored, it tries the ones
// after it in the listing, wrapping around, until one is restored or a
// failure shows that none could be (a folder that cannot be written); after
// a failure for want of room, only those whose bitmap is smaller than the
// one that failed.
bool phase1_compress(std::vector<std::string>* compressed = nullptr, unsigned jobs = 1);
bool phase2_restore(const ChoiceRequest& choice = {}, std::string* restored = nullptr);
bool phase3_settings();

}  // namespace rotation
