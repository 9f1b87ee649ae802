// bmz: compresses, restores, tests and lists files one at a time with the
// options of gzip-like tools, or converts standard input to standard output.
// The work on each file is the conversion driver's; this is the command line
// and the reporting.
#include <getopt.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "codec/lzw.h"
#include "conversion/driver.h"
#include "conversion/message.h"
#include "conversion/names.h"
#include "conversion/report.h"
#include "conversion/side_by_side.h"
#include "platform/entry.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "platform/temp_file.h"
#include "platform/user_break.h"
#include "wallrot_version.h"

namespace {

constexpr const char* kUsage =
    "Usage: bmz [OPTION]... [FILE]...\n"
    "Compress each FILE in its place (PIC.BMP becomes PIC.BMZ), or restore it\n"
    "with -d. With no FILE, or when FILE is -, standard input to standard output.\n"
    "\n"
    "  -b, --bits=BITS   compress with codes of up to BITS bits, 9 to 16 (default\n"
    "                    12); wider codes save more on large files, but only\n"
    "                    readers of wide codes restore them\n"
    "  -c, --stdout      write to standard output and keep the input files\n"
    "  -d, --decompress  restore compressed files under the names they had\n"
    "  -f, --force       replace output files that exist already\n"
    "  -k, --keep        keep the input files\n"
    "  -l, --list        list compressed files: sizes, ratio, restored name\n"
    "  -t, --test        test compressed files, write nothing\n"
    "  -r, --recursive   walk into folders and work on each file found (not\n"
    "                    through symbolic links); -d, -t and -l take the names\n"
    "                    that end in Z, compressing takes the others\n"
    "  -q, --quiet       report errors only\n"
    "  -v, --verbose     report each file with its ratio\n"
    "      --name=NAME   compress standard input as the file NAME would be:\n"
    "                    keep the character that its compressed name replaces\n"
    "                    (PIC.BMP keeps P)\n"
#if !WALLROT_DOS
    "  -j, --jobs=N      convert up to N files at once (default: one for each\n"
    "                    processor, and one when a single file is converted)\n"
#endif
    "  -h, --help        show this help and exit\n"
    "  -V, --version     show the version and exit\n"
    "Long options may be shortened while no other begins the same way (--decomp).\n"
    "\n"
    "Exit status: 0 on success, 1 when a file failed, 2 on a usage error.\n";

#if WALLROT_DOS
constexpr const char* kShortOptions = ":b:cdfklqrtvhV";
#else
constexpr const char* kShortOptions = ":b:cdfj:klqrtvhV";
#endif
constexpr int kNameOption = 256;  // --name has no short form

constexpr struct option kLongOptions[] = {{"bits", required_argument, nullptr, 'b'},
                                          {"stdout", no_argument, nullptr, 'c'},
                                          {"decompress", no_argument, nullptr, 'd'},
                                          {"force", no_argument, nullptr, 'f'},
                                          {"keep", no_argument, nullptr, 'k'},
                                          {"list", no_argument, nullptr, 'l'},
                                          {"test", no_argument, nullptr, 't'},
                                          {"quiet", no_argument, nullptr, 'q'},
                                          {"recursive", no_argument, nullptr, 'r'},
                                          {"verbose", no_argument, nullptr, 'v'},
                                          {"help", no_argument, nullptr, 'h'},
                                          {"version", no_argument, nullptr, 'V'},
                                          {"name", required_argument, nullptr, kNameOption},
#if !WALLROT_DOS
                                          {"jobs", required_argument, nullptr, 'j'},
#endif
                                          {nullptr, 0, nullptr, 0}};

enum class Mode { compress, restore, test, list };
enum class Verbosity { quiet, normal, verbose };

struct CommandLine {
  Mode mode = Mode::compress;
  bool to_stdout = false;
  bool keep = false;
  bool force = false;
  Verbosity verbosity = Verbosity::normal;
  bool recursive = false;
  bool ask = false;  // before replacing an output: at a terminal, without -f
  bool have_name = false;
  conversion::CompressedName name;  // --name: what standard input is compressed as
  int maxbits = lzw::kDefaultBits;  // -b: the widest code when compressing
  unsigned jobs = 0;                // -j: files at once; 0: one for each processor
};

// Every line goes through conversion::write_message, one write each, so
// that a name, or what was typed, shows its control characters as '?' and
// writes no line of its own; the failures through bmz's voice.
using conversion::kBmz;
using conversion::Stream;
using conversion::write_message;

// Errors of the standard streams keep the form they had before bmz took
// files: no name, since there is only one stream.
int fail(const std::string& what) {
  kBmz.say(what);
  return 1;
}

int fail(const std::string& name, const std::string& what) {
  kBmz.say(name, what);
  return 1;
}

void warn(const CommandLine& s, const std::string& name, const std::string& what) {
  if (s.verbosity != Verbosity::quiet) kBmz.say(name, what);
}

// What went wrong with one file, in bmz's words in the one table.
conversion::Wording wording(const CommandLine& cl, std::string_view name) {
  return {
      conversion::Wording::Program::bmz,
      cl.mode == Mode::compress ? conversion::Direction::compress : conversion::Direction::restore,
      name};
}

// The space saved, in tenths of a percent cut toward zero, with a sign or a
// space in front: " 62.3%", "-40.0%". Nothing to save from nothing: 0.0%.
std::string ratio_text(std::uint64_t compressed, std::uint64_t original) {
  long long tenths = 0;
  constexpr std::uint64_t kExact = std::uint64_t{1} << 52;  // no overflow in the product
  if (original > 0 && original < kExact && compressed < kExact) {
    auto diff = static_cast<long long>(original) - static_cast<long long>(compressed);
    tenths = diff * 1000 / static_cast<long long>(original);
  } else if (original > 0) {
    double saved = (static_cast<double>(original) - static_cast<double>(compressed)) /
                   static_cast<double>(original);
    tenths = static_cast<long long>(saved * 1000.0);
  }
  char buf[40];
  long long a = tenths < 0 ? -tenths : tenths;
  std::snprintf(buf, sizeof buf, "%c%2lld.%lld%%", tenths < 0 ? '-' : ' ', a / 10, a % 10);
  return buf;
}

// The table of -l on standard output, laid out as gzip-like tools lay
// theirs out, the names shown as every line shows them. The totals count
// the files that decoded; a damaged file has no original size. With -v
// each row begins with what the header tells: the code width, block mode
// (code 256 clears the dictionary) and the saved character.
class Listing {
 public:
  explicit Listing(bool verbose) : verbose_(verbose) {}
  void row(const conversion::Result& r, std::uint64_t compressed, std::uint64_t original,
           std::string_view name) {
    title();
    char columns[96];
    std::snprintf(columns, sizeof columns, "%19" PRIu64 " %19" PRIu64 " %s", compressed, original,
                  ratio_text(compressed, original).c_str());
    header_columns(&r);
    line(columns, name);
    ++rows_;
    total_compressed_ += compressed;
    total_original_ += original;
  }
  void damaged_row(const conversion::Result& r, std::uint64_t compressed, std::string_view name) {
    title();
    char columns[96];
    std::snprintf(columns, sizeof columns, "%19" PRIu64 " %19s %6s", compressed, "damaged", "-");
    header_columns(&r);
    line(columns, name);
    ++rows_;
  }
  void totals() {
    if (rows_ < 2) return;
    char columns[96];
    std::snprintf(columns, sizeof columns, "%19" PRIu64 " %19" PRIu64 " %s", total_compressed_,
                  total_original_, ratio_text(total_compressed_, total_original_).c_str());
    header_columns(nullptr);
    line(columns, "(totals)");
  }
  // The first write of the table that failed; ok when none did.
  platform::Error error() const { return error_; }

 private:
  void title() {
    if (rows_ != 0) return;
    char columns[96];
    std::snprintf(columns, sizeof columns, "%19s %19s %6s", "compressed", "uncompressed", "ratio");
#if !WALLROT_DOS
    if (verbose_) std::snprintf(head_, sizeof head_, "bits block saved ");
#endif
    line(columns, "uncompressed_name");
  }
  // -v's columns of the next line, from a header (none: the totals, blank).
  // DOS lists without them: its code segment has no room.
  void header_columns([[maybe_unused]] const conversion::Result* r) {
#if !WALLROT_DOS
    if (!verbose_) return;
    if (r == nullptr) {
      std::snprintf(head_, sizeof head_, "%17s", "");
      return;
    }
    char saved[8] = "-";
    const unsigned c = static_cast<unsigned char>(r->saved_char);
    // As the refusal of a saved character names it: printable, or in hex.
    if (r->has_saved_char)
      std::snprintf(saved, sizeof saved, c > 0x20 && c < 0x7F ? "%c" : "0x%02X", c);
    std::snprintf(head_, sizeof head_, "%4d %5s %5s ", r->maxbits, r->block_mode ? "yes" : "no",
                  saved);
#endif
  }
  void line(std::string_view columns, std::string_view name) {
#if WALLROT_DOS
    platform::Error e = write_message(Stream::output, "{} {}\n", {columns, name});
#else
    platform::Error e = write_message(Stream::output, "{}{} {}\n", {head_, columns, name});
#endif
    if (error_.ok()) error_ = e;
  }
  [[maybe_unused]] bool verbose_;
  char head_[40] = "";
  int rows_ = 0;
  std::uint64_t total_compressed_ = 0, total_original_ = 0;
  platform::Error error_;
};

// "NAME: 42%" on standard error, rewritten in place with '\r', once a file
// has taken more than a second, and at most four times a second. Only on a
// terminal: in a log the rewritten line would be noise.
class ProgressDisplay {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressDisplay(bool enabled) : enabled_(enabled) {}

  void start(const std::string& name) {
    name_ = name;
    started_ = Clock::now();
    shown_ = false;
  }
  void update(std::uint64_t done, std::uint64_t total) {
    Clock::time_point now = Clock::now();
    if (now - started_ < std::chrono::seconds(1)) return;
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    // Beside other files, only the one whose lines are due shows its own.
    if (!shown_ && !conversion::my_turn()) return;
    unsigned percent =
        total == 0 ? 100 : static_cast<unsigned>(done >= total ? 100 : done * 100 / total);
    const std::string number = std::to_string(percent);
    width_ = 1 + conversion::shown(name_).size() + 2 + number.size() + 1;
    (void)write_message(Stream::error, "\r{}: {}%", {name_, number});
    shown_ = true;
  }
  // Erases the line, so that what follows starts on a clean one.
  void clear() {
    if (!shown_) return;
    std::string blank(width_ + 1, ' ');
    blank.front() = blank.back() = '\r';
    (void)write_message(Stream::error, blank);
    shown_ = false;
  }
  bool enabled() const { return enabled_; }

 private:
  bool enabled_;
  std::string name_;
  Clock::time_point started_, last_;
  bool shown_ = false;
  std::size_t width_ = 0;
};

// --- Standard input to standard output -------------------------------------------------------

// The stream's options: nothing is deleted, nothing asked, no file named.
conversion::Options stream_options(const CommandLine& cl) {
  conversion::Options opt;
  opt.direction =
      cl.mode == Mode::compress ? conversion::Direction::compress : conversion::Direction::restore;
  opt.test_only = cl.mode == Mode::test || cl.mode == Mode::list;
  opt.maxbits = cl.maxbits;
  return opt;
}

// Compresses, restores (-d), tests (-t) or lists (-l) standard input.
int convert_stream(const CommandLine& cl, Listing* listing) {
  using conversion::Outcome;
  if (cl.mode == Mode::compress) {
    if (platform::File::standard_output().is_terminal())
      return fail("compressed data not written to a terminal (use 'bmz > FILE')");
  } else if (platform::File::standard_input().is_terminal()) {
    return fail("compressed data not read from a terminal (use 'bmz -d < FILE')");
  }
  char saved_char = cl.have_name ? cl.name.saved_char : 0;
  conversion::Result r = conversion::convert_standard_input(stream_options(cl), saved_char);
  const bool bad_data = r.outcome == Outcome::damaged || r.outcome == Outcome::truncated ||
                        r.outcome == Outcome::short_of_bitmap || r.outcome == Outcome::past_bitmap;
  if (listing && bad_data) listing->damaged_row(r, r.bytes_in, "stdout");
  if (r.outcome != Outcome::ok) return fail(conversion::describe(r, wording(cl, "")));
  if (listing) {
    listing->row(r, r.bytes_in, r.bytes_out, "stdout");
  } else if (cl.verbosity == Verbosity::verbose) {
    std::string what = cl.mode == Mode::test       ? " OK"
                       : cl.mode == Mode::compress ? ratio_text(r.bytes_out, r.bytes_in)
                                                   : ratio_text(r.bytes_in, r.bytes_out);
    (void)write_message(Stream::error, "stdin:\t{}\n", {what});
  }
  return 0;
}

// --- Named files ----------------------------------------------------------------------------

bool ends_in_z(std::string_view name) {
  return !name.empty() && (name.back() == 'Z' || name.back() == 'z');
}

// Why restoring NAME to a file would be refused by its name, or "". Only
// names that the compress direction can make are restored: one that does
// not end in 'Z' or 'z' would lose a character that was never replaced.
std::string unrestorable(std::string_view name, const conversion::Result& r) {
  if (!ends_in_z(name)) return "the name does not end in 'Z' or 'z'";
  if (r.restored != conversion::RestoredName::ok)
    return conversion::restored_name_text(r.restored, r.saved_char);
  return "";
}

// Asks on standard error and reads the answer, a line, from standard
// input: only one that begins with 'y' (or 'Y') replaces.
bool replace_confirmed(const std::string& output) {
  (void)write_message(Stream::error, "bmz: {} already exists; replace it? (y/N) ", {output});
  platform::File in = platform::File::standard_input();
  std::string line;
  bool ended = false;
  for (;;) {
    std::uint8_t c = 0;
    std::size_t got = 0;
    if (!in.read(&c, 1, &got).ok() || got == 0) break;
    if (c == '\n') {
      ended = true;
      break;
    }
    line.push_back(static_cast<char>(c));
  }
  // The answer ended without its line: start a new one.
  if (!ended) (void)write_message(Stream::error, "\n");
  std::size_t first = line.find_first_not_of(" \t");
  return first != std::string::npos && (line[first] == 'y' || line[first] == 'Y');
}

// Converts `name`, a path or, in a walk, a plain name in the folder the walk
// is in, whose path as the user sees it is `folder` (empty: none). Messages
// show that path, and the output's name with it.
int convert_named(const std::string& name, const std::string& folder, const CommandLine& s,
                  Listing* listing, ProgressDisplay* progress) {
  const std::string path = folder + name;
  conversion::Options opt;
  opt.direction =
      s.mode == Mode::compress ? conversion::Direction::compress : conversion::Direction::restore;
  opt.keep_input = s.keep;
  opt.force = s.force;
  opt.maxbits = s.maxbits;
  opt.refuse_linked = !s.force;
#if !WALLROT_DOS
  opt.whole_names_only = true;
#endif
  opt.to_stdout = s.to_stdout;
  opt.test_only = s.mode == Mode::test || s.mode == Mode::list;
  if (progress->enabled()) {
    progress->start(path);
    opt.progress = [progress](std::uint64_t done, std::uint64_t total) {
      progress->update(done, total);
    };
  }
  const bool to_file = !s.to_stdout && (s.mode == Mode::compress || s.mode == Mode::restore);
  // A run may hold it, and compressing it would remove it.
  if (s.mode == Mode::compress &&
      platform::is_lock_file_name(std::string_view(name).substr(platform::dir_part(name).size())))
    return fail(path, "is the folder lock of wallrot, left alone");
  if (s.mode == Mode::restore && to_file && !ends_in_z(name))
    return fail(path, "the name does not end in 'Z' or 'z', not restored");

  conversion::Result r = conversion::convert_file(name, opt);
  r.output_name.insert(0, folder);
  // At a terminal a person is asked, where -f would have replaced the output.
  if (r.outcome == conversion::Outcome::output_exists && s.ask) {
    // Beside other files: once the files before it are done.
    conversion::wait_for_turn();
    if (!replace_confirmed(r.output_name))
      return fail(path, r.output_name + " already exists; not replaced");
    opt.force = true;
    r = conversion::convert_file(name, opt);
    r.output_name.insert(0, folder);
  }
  progress->clear();
#if !WALLROT_DOS  // no file there has other links
  // -q leaves such a file alone without a word, as gzip-like tools do; the
  // status still tells.
  if (r.outcome == conversion::Outcome::input_has_links && s.verbosity == Verbosity::quiet)
    return 1;
#endif
  // A walk takes only this format's files: another format's file whose
  // name ends in z is passed over, as the names a walk does not take are.
  if (!folder.empty() && s.mode != Mode::compress &&
      r.outcome == conversion::Outcome::not_compressed && !r.signature)
    return 0;

  if (listing) {
    const bool sound = r.outcome == conversion::Outcome::ok;
    const bool bad_data = r.outcome == conversion::Outcome::damaged ||
                          r.outcome == conversion::Outcome::truncated ||
                          r.outcome == conversion::Outcome::short_of_bitmap ||
                          r.outcome == conversion::Outcome::past_bitmap;
    if (!sound && !bad_data) return fail(path, conversion::describe(r, wording(s, name)));
    std::string_view listed = r.output_name;
    if (std::string why = unrestorable(name, r); !why.empty()) {
      warn(s, path, "would not be restored: " + why);
      listed = "?";
    }
    if (!sound) {
      listing->damaged_row(r, r.input_size, listed);
      return fail(path, conversion::describe(r, wording(s, name)));
    }
    listing->row(r, r.input_size, r.bytes_out, listed);
    return 0;
  }
  if (r.outcome != conversion::Outcome::ok)
    return fail(path, conversion::describe(r, wording(s, name)));

  if (to_file && !r.times_copied)
    warn(s, path, "the modification time could not be carried over to " + r.output_name);
  if (s.verbosity == Verbosity::verbose) {
    std::string what;
    if (s.mode == Mode::test) {
      what = " OK";
    } else {
      bool restoring = s.mode == Mode::restore;
      what = restoring ? ratio_text(r.bytes_in, r.bytes_out) : ratio_text(r.bytes_out, r.bytes_in);
      if (to_file) what += (s.keep ? " -- created " : " -- replaced with ") + r.output_name;
    }
    (void)write_message(Stream::error, "{}:\t{}\n", {path, what});
  }
  return 0;
}

// convert_named beside the other files that `side` converts, its status
// then theirs (finish); with one job at once, and on DOS, at once.
int convert_beside(const std::string& name, const std::string& folder, const CommandLine& s,
                   Listing* listing, ProgressDisplay* progress, conversion::SideBySide* side) {
#if WALLROT_DOS
  (void)side;
  return convert_named(name, folder, s, listing, progress);
#else
  const auto direction =
      s.mode == Mode::compress ? conversion::Direction::compress : conversion::Direction::restore;
  side->add(name, direction, [name, folder, &s, listing, progress]() {
    if (s.jobs <= 1) return convert_named(name, folder, s, listing, progress);
    // Each file its own, shown while its lines are the ones due.
    ProgressDisplay own(progress->enabled());
    return convert_named(name, folder, s, listing, &own);
  });
  return 0;
#endif
}

// A folder itself, not a link to one. A device's name is not even opened to
// look: the conversion refuses it with its line.
bool is_folder(const std::string& name) {
  if (platform::names_device(name)) return false;
  platform::FileStatus st;
  return platform::path_status(name, &st).ok() && st.kind == platform::FileKind::folder;
}

// -r: every file in the folder `name` of the walk's current folder (the
// first: the path given), shown as `shown`, and in its folders, in name
// order, with the options of the command. Each folder is entered and its
// files converted by their plain names, so that a folder replaced by a link
// meanwhile leads nowhere outside the tree. Links are not followed, to
// folders or to files: they, and special files, are passed over with a
// word, which is no failure. Names that the mode does not work on are
// passed over silently: compressing leaves names that end in Z alone, the
// other modes take only those. True in *stop: the walk could not go back to
// a folder it came from, and ends.
int convert_tree(platform::FolderWalk& walk, const std::string& name, const std::string& shown,
                 const CommandLine& s, Listing* listing, ProgressDisplay* progress,
                 conversion::SideBySide* side, bool* stop) {
  if (platform::Error e = walk.enter(name); !e.ok()) {
    // Listed as a folder, a link by now.
    platform::FileStatus st;
    if (platform::path_status(name, &st).ok() && st.kind == platform::FileKind::symlink) {
      warn(s, shown, "is a symbolic link, ignored");
      return 0;
    }
    return fail(shown, "cannot be entered: " + e.text());
  }
  std::vector<platform::FolderEntry> entries;
  int status = 0;
  if (platform::Error e = walk.list(&entries); !e.ok())
    status = fail(shown, "cannot be listed: " + e.text());
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  const std::string prefix = shown.ends_with('/') ? shown : shown + "/";
  for (const platform::FolderEntry& e : entries) {
    int one = 0;
    switch (e.kind) {
      case platform::FileKind::folder:
        // The files of this folder are converted by their plain names first.
        one = side->finish();
        if (convert_tree(walk, e.name, prefix + e.name, s, listing, progress, side, stop) != 0)
          one = 1;
        break;
      case platform::FileKind::symlink:
        warn(s, prefix + e.name, "is a symbolic link, ignored");
        break;
      case platform::FileKind::other:
        warn(s, prefix + e.name, "is a special file, ignored");
        break;
      case platform::FileKind::regular:
        // A conversion's own hidden temporary file, of this run or a killed
        // one, and the folder lock's file, which a run may hold.
        if (platform::is_temporary_name(e.name) || platform::is_lock_file_name(e.name)) break;
        if (ends_in_z(e.name) == (s.mode == Mode::compress)) break;
        one = convert_beside(e.name, prefix, s, listing, progress, side);
        break;
    }
    if (one != 0) status = 1;
    if (*stop) return 1;
  }
  if (side->finish() != 0) status = 1;
  if (platform::Error e = walk.leave(); !e.ok()) {
    *stop = true;
    return fail(shown, "cannot go back to the folder above it, the walk stops: " + e.text());
  }
  return status;
}

// -r on the folder `dir` given: the tree, then back where bmz was. True in
// *lost when it cannot get back there.
int convert_walk(const std::string& dir, const CommandLine& s, Listing* listing,
                 ProgressDisplay* progress, conversion::SideBySide* side, bool* lost) {
  platform::FolderWalk walk;
  bool stop = false;
  int status = convert_tree(walk, dir, dir, s, listing, progress, side, &stop);
  if (platform::Error e = walk.finish(); !e.ok()) {
    *lost = true;
    status = fail(dir, "cannot go back to the folder bmz was started in: " + e.text());
  }
  return status;
}

}  // namespace

int program_main(int argc, char** argv) {
  // A break removes the output in progress, then ends bmz by the signal
  // itself: a shell running a loop of bmz commands learns that the command
  // was interrupted and stops.
  platform::handle_user_breaks(platform::BreakEnding::by_signal);
  // A full file-size limit must fail a write, not end the program with a
  // temporary file left behind.
  platform::ignore_file_size_signal();
  CommandLine s;
  bool decompress = false, test = false, list = false;
  std::vector<std::string> files;
  // Short options may be joined (-dk), long ones abbreviated while the
  // abbreviation is unambiguous (--decomp), and options may follow the
  // files; "--" ends them. The leading ':' reports a missing value apart.
  opterr = 0;
  int c = 0;
  while ((c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
    switch (c) {
      case 'b': {
        const std::string_view v = optarg;
        const bool digits =
            !v.empty() && v.size() <= 2 &&
            std::all_of(v.begin(), v.end(), [](char d) { return d >= '0' && d <= '9'; });
        const int bits = digits ? std::atoi(optarg) : 0;
        if (bits < lzw::kMinBits || bits > lzw::kMaxBits)
          return kBmz.usage_error("the code width must be 9 to 16 bits, not '" + std::string(v) +
                                  "'");
        s.maxbits = bits;
        break;
      }
      case 'c':
        s.to_stdout = true;
        break;
      case 'd':
        decompress = true;
        break;
      case 'f':
        s.force = true;
        break;
      case 'k':
        s.keep = true;
        break;
      case 'l':
        list = true;
        break;
      case 't':
        test = true;
        break;
      case 'r':
        s.recursive = true;
        break;
      case 'q':
        s.verbosity = Verbosity::quiet;
        break;
      case 'v':
        s.verbosity = Verbosity::verbose;
        break;
      case 'h':
        return write_message(Stream::output, kUsage).ok() ? 0 : 1;
      case 'V':
        return write_message(Stream::output, "bmz " WALLROT_VERSION "\n").ok() ? 0 : 1;
#if !WALLROT_DOS
      case 'j':
        s.jobs = conversion::jobs_of(optarg);
        if (s.jobs == 0)
          return kBmz.usage_error("the number of jobs must be a whole number from 1 up, not '" +
                                  std::string(optarg) + "'");
        break;
#endif
      case kNameOption: {
        std::string_view value = optarg;
        if (!conversion::compressed_name(value, &s.name))
          return kBmz.usage_error("--name: '" + std::string(value) + "' has no compressed name");
        s.have_name = true;
        break;
      }
      default:
        return kBmz.usage_error(conversion::option_refusal(argv[optind - 1], optopt, c == ':',
                                                           kShortOptions, kLongOptions));
    }
  }
  for (int k = optind; k < argc; ++k) files.emplace_back(argv[k]);
  s.mode = list ? Mode::list : test ? Mode::test : decompress ? Mode::restore : Mode::compress;
  if (files.empty()) files.emplace_back("-");
  if (s.have_name) {
    for (const std::string& f : files)
      if (f != "-") return kBmz.usage_error("--name is for standard input only");
  }
  if (s.mode == Mode::compress && s.to_stdout && platform::File::standard_output().is_terminal())
    return fail("compressed data not written to a terminal (use 'bmz -c FILE > OUTPUT')");

  // An output file must not take the place of a closed standard stream and
  // receive messages. Only then: a closed standard output that -c or a
  // stream writes to must fail, not swallow the data.
  const bool writes_files = !s.to_stdout && (s.mode == Mode::compress || s.mode == Mode::restore);
  if (writes_files && std::any_of(files.begin(), files.end(), [](auto& f) { return f != "-"; }))
    platform::ensure_standard_streams_open();

  s.ask = !s.force && platform::File::standard_input().is_terminal() &&
          platform::File::standard_error().is_terminal();

  Listing listing(s.verbosity == Verbosity::verbose);
  Listing* listing_or_null = s.mode == Mode::list ? &listing : nullptr;
  ProgressDisplay progress(s.verbosity == Verbosity::verbose &&
                           platform::File::standard_error().is_terminal());
#if !WALLROT_DOS
  if (s.jobs == 0) s.jobs = conversion::processors();
  // One file at a time where their data or rows meet in one place: on
  // standard output, in the table of -l; and for a single file.
  const bool one_file = files.size() == 1 && !(s.recursive && is_folder(files[0]));
  if (s.to_stdout || s.mode == Mode::list || one_file) s.jobs = 1;
#endif
  conversion::SideBySide side(s.jobs);
  int status = 0;
  bool lost = false;
  for (const std::string& f : files) {
    int one = 0;
    if (f == "-") {
      one = side.finish();
      if (convert_stream(s, listing_or_null) != 0) one = 1;
    } else if (s.recursive && is_folder(f)) {
      // A walk works in each folder as the current one: the files named
      // before it are converted first.
      one = side.finish();
      if (convert_walk(f, s, listing_or_null, &progress, &side, &lost) != 0) one = 1;
    } else {
      one = convert_beside(f, "", s, listing_or_null, &progress, &side);
    }
    if (one != 0) status = 1;
    // The names that follow are relative to a folder it cannot get back to.
    if (lost) break;
  }
  if (side.finish() != 0) status = 1;
  if (listing_or_null) {
    listing.totals();
    // The table is written line by line, unbuffered: its first failed write says why.
    if (platform::Error e = listing.error(); !e.ok()) status = fail("write failed: " + e.text());
  }
  return status;
}
