// The one-file driver: converts one named file in either direction and puts
// the result in its place without ever leaving a picture in no complete file.
//
// An output is written under a hidden temporary name beside its final name,
// given the input's permission bits and times, synced, renamed onto the final
// name (an existing file there is replaced, never written through), and the
// folder is synced; only then is the input deleted, and only if its name
// still names the file that was read and that file did not change meanwhile.
// Any failure on the way removes the output and keeps the input. A user break
// removes the output in progress and ends the program with exit status 0.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "conversion/names.h"
#include "platform/error.h"
#include "platform/file.h"

namespace conversion {

enum class Direction { compress, restore };

// What a conversion is asked to do. The defaults convert one file in place,
// replacing an existing output; the run's choices are convert_for_run's,
// and bmz sets the usual single-file options from its own.
struct Options {
  Direction direction = Direction::compress;
  bool keep_input = false;  // do not delete the input after a conversion
  bool force = true;        // replace an existing output without a question
  // Compressing, with force: replace an existing regular file at the output
  // name only when it decodes to exactly the input. The run's choice: two
  // bitmaps may share one compressed name, and neither picture may be lost.
  bool replace_same_only = false;
  // Refuse an input that has other names (hard links): deleting this one
  // would free no space, and the other names would keep the old form.
  // Only where the input would be deleted, that is, not with to_stdout,
  // test_only or keep_input.
  bool refuse_linked = false;
  bool to_stdout = false;  // write to standard output; the input stays
  bool test_only = false;  // run the codec, write nothing, keep the input
  // Compressing: the widest code, 9 to 16. The run keeps 12, the width every
  // reader of the format takes.
  int maxbits = 12;
  // Data shorter than a bitmap's headers is no picture: not compressed, and
  // a restore of it is damaged. The run's files are pictures by name; bmz
  // converts any file.
  bool pictures_only = false;
  // Called after each block read from the input, with the bytes read so far
  // (a restore's header aside) and the input's size when it was opened.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  // Compressing: called once the input is open, before its output name is
  // looked at, with the name as the progress line shows it (without its
  // folder), when the naming rule gives the file a progress line.
  std::function<void(std::string_view shown_name)> compressing;
#if !WALLROT_DOS
  // Called once the output is written and on the disk, just before it takes
  // its final name, with no break held back: where outputs must take their
  // names in a given order (the run's, whose next listing chooses the
  // picture), it waits for the turn of this one. DOS converts one at a time.
  std::function<void()> before_rename;
#endif
};

enum class Outcome {
  ok,
  not_eligible,        // compress: the name ends in 'Z' or 'z' and is passed over
  input_open_failed,   // the input cannot be opened (os_error says why)
  input_not_regular,   // the input is a folder, a link or a special file
  names_device,        // the input's name, or its compressed name, is a device's on this
                       // system (AUX.bmp on Windows): it is never opened
  input_has_links,     // refuse_linked: the input has other names (Result::input_links)
  not_compressed,      // restore: no signature, or fewer than 3 bytes
  maxbits_too_big,     // restore: codes wider than 16 bits
  too_wide_here,       // codes wider than this system's memory takes tables for (DOS:
                       // writing more than 12 bits; restoring where DOS has not the
                       // memory); Result::maxbits names the width
  no_saved_char,       // restore: the header ends before its saved character
  bad_restored_name,   // restore: the restored name is no plain file's (Result::restored)
  same_as_input,       // the output would be the input file itself
  output_exists,       // an output exists that force would replace, and force is off
  output_holds_other,  // compress with replace_same_only: an existing output holds other data
  output_read_only,    // an existing output has no write permission bit
  output_not_regular,  // an existing output is a folder or a special file
  name_too_long,       // the output name is too long for this platform
  output_failed,       // the output cannot be created or finished (os_error says why)
  read_failed,         // reading the input failed, its header included (os_error says why)
  write_failed,        // writing the output failed (os_error says why)
  damaged,             // restore: the code stream is damaged
  truncated,           // restore: the code stream was visibly cut short
  short_of_bitmap,     // the bitmap is shorter than its header records
  past_bitmap,         // the bitmap runs past what its header records, padding allowed
  no_bitmap_header,    // pictures_only: the data is shorter than a bitmap's headers
  input_not_removed,   // done, but the input could not be deleted (os_error says why)
  input_changed,       // the input was written to while it was read: no output, input kept
  input_replaced,      // the input's name was taken by another file, or removed, while the
                       // input was read: the output holds what was read, nothing deleted
};

struct Result {
  Outcome outcome = Outcome::ok;
  std::string os_error;      // the system's text where the outcome comes from the system
  int os_code = 0;           // and its error number (0: none), to tell a full disk apart
  std::string output_name;   // the name the output has or would have had
  bool times_copied = true;  // false: the output kept its own times

  // What the header and the codec gave, for bmz's listing and messages.
  std::uint64_t input_size = 0;   // the input's size when it was opened
  std::uint64_t input_links = 0;  // the input's number of names when it was opened
  std::uint64_t bytes_in = 0;     // input bytes the codec took, a restore's header included
  std::uint64_t bytes_out = 0;    // bytes the codec wrote (or, testing, would have written)
  std::uint64_t damaged_at = 0;   // damaged: where in the input the bad code begins;
                                  // truncated: where the cut group begins
  std::uint64_t bitmap_size = 0;  // short_of_bitmap, past_bitmap: the size the header records
  std::uint64_t bitmap_have = 0;  // short_of_bitmap, no_bitmap_header: the bytes there are;
                                  // past_bitmap: the most its header allows, which it passes
  // A file that took the input's name in the last instant and could not get
  // it back, another having taken it meanwhile: where it is kept instead.
  std::string stranded;
  int maxbits = 0;  // restore: the header's code width, also when refused
  // Restore: whether the naming rule gives a restored name, also where no
  // file is written under it (to_stdout, test_only).
  RestoredName restored = RestoredName::ok;
  char saved_char = 0;  // restore: the header's saved character, when it has one
  // input_not_regular: what the input is (regular: no longer known).
  platform::FileKind input_kind = platform::FileKind::regular;
};

// Whose line a failure text is for. Each program adds words of its own to
// some texts (what became of the files, what would have helped) and bmz
// says some as gzip-like tools do; none: the table's own text.
struct Wording {
  enum class Program { none, bmz, run };
  Program program = Program::none;
  Direction direction = Direction::compress;
  std::string_view input;  // the input's name as given to the driver
};

// Why a conversion failed, in lower case, for lines like "bmz: NAME: reason":
// the one table of failure texts of both programs, with the names, numbers
// and the system's text the result holds, in the words of `wording`.
std::string describe(const Result& r, const Wording& wording = {});

// Converts one file. With to_stdout or test_only no file is created or
// deleted; otherwise the output is complete under its final name or absent,
// and the input is deleted only after that (unless keep_input).
Result convert_file(std::string_view name, const Options& options);

// Converts standard input to standard output in options.direction, or only
// tests it (test_only); nothing is created or deleted. Compressing saves
// `saved_char` in the header (0: none), as the compressed name of a file would.
Result convert_standard_input(const Options& options, char saved_char);

// The size that the bitmap header at the start of the compressed file
// `name` records, learnt by decoding its first bytes only; 0 when it records
// none or the file cannot be read or is not compressed.
std::uint64_t recorded_bitmap_size(std::string_view name);

// The run's conversion of one file: a compression replaces an existing
// compressed file only when it holds the same picture, and a restore does
// not replace a file that already has the restored name. Both directions
// take only pictures (Options::pictures_only). Nothing is printed: the
// caller shows the progress line (Options::compressing) and the result.
// Beside other conversions, `before_rename` is Options::before_rename.
#if WALLROT_DOS
Result convert_for_run(std::string_view name, Direction direction,
                       const std::function<void(std::string_view)>& compressing = {});
#else
Result convert_for_run(std::string_view name, Direction direction,
                       const std::function<void(std::string_view)>& compressing = {},
                       const std::function<void()>& before_rename = {});
#endif

}  // namespace conversion
