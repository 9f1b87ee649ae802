// bmz: compresses, restores, tests and lists files one at a time with the
// options of gzip-like tools, or converts standard input to standard output.
// The work on each file is the conversion driver's; this is the command line
// and the reporting.
#include <algorithm>
#include <cerrno>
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
#include "conversion/file_io.h"
#include "conversion/names.h"
#include "platform/entry.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/user_break.h"

namespace {

constexpr const char* kUsage =
    "Usage: bmz [OPTION]... [FILE]...\n"
    "Compress each FILE in its place (PIC.BMP becomes PIC.BMZ), or restore it\n"
    "with -d. With no FILE, or when FILE is -, standard input to standard output.\n"
    "\n"
    "  -c, --stdout      write to standard output and keep the input files\n"
    "  -d, --decompress  restore compressed files under the names they had\n"
    "  -f, --force       replace output files that exist already\n"
    "  -k, --keep        keep the input files\n"
    "  -l, --list        list compressed files: sizes, ratio, restored name\n"
    "  -t, --test        test compressed files, write nothing\n"
    "  -q, --quiet       report errors only\n"
    "  -v, --verbose     report each file with its ratio\n"
    "      --name=NAME   compress standard input as the file NAME would be:\n"
    "                    keep the character that its compressed name replaces\n"
    "                    (PIC.BMP keeps P)\n"
    "  -h, --help        show this help and exit\n"
    "  -V, --version     show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 when a file failed, 2 on a usage error.\n";

enum class Mode { compress, decompress, test, list };
enum class Verbosity { quiet, normal, verbose };

struct Settings {
  Mode mode = Mode::compress;
  bool to_stdout = false;
  bool keep = false;
  bool force = false;
  Verbosity verbosity = Verbosity::normal;
  bool have_name = false;
  conversion::CompressedName name;  // --name: what standard input is compressed as
};

// Errors of the standard streams keep the form they had before bmz took
// files: no name, since there is only one stream.
int fail(const std::string& what) {
  std::fprintf(stderr, "bmz: %s\n", what.c_str());
  return 1;
}

int fail(const std::string& name, const std::string& what) {
  std::fprintf(stderr, "bmz: %s: %s\n", name.c_str(), what.c_str());
  return 1;
}

void warn(const Settings& s, const std::string& name, const std::string& what) {
  if (s.verbosity != Verbosity::quiet)
    std::fprintf(stderr, "bmz: %s: %s\n", name.c_str(), what.c_str());
}

int usage_error(const std::string& what) {
  std::fprintf(stderr, "bmz: %s\nTry 'bmz --help' for more information.\n", what.c_str());
  return 2;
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

// The table of -l, laid out as gzip-like tools lay theirs out. The totals
// count the files that decoded; a damaged file has no original size.
class Listing {
 public:
  void row(std::uint64_t compressed, std::uint64_t original, std::string_view name) {
    title();
    std::printf("%19" PRIu64 " %19" PRIu64 " %s %.*s\n", compressed, original,
                ratio_text(compressed, original).c_str(), static_cast<int>(name.size()),
                name.data());
    ++rows_;
    total_compressed_ += compressed;
    total_original_ += original;
  }
  void damaged_row(std::uint64_t compressed, std::string_view name) {
    title();
    std::printf("%19" PRIu64 " %19s %6s %.*s\n", compressed, "damaged", "-",
                static_cast<int>(name.size()), name.data());
    ++rows_;
  }
  void totals() {
    if (rows_ < 2) return;
    std::printf("%19" PRIu64 " %19" PRIu64 " %s (totals)\n", total_compressed_, total_original_,
                ratio_text(total_compressed_, total_original_).c_str());
  }

 private:
  void title() {
    if (rows_ == 0)
      std::printf("%19s %19s %6s %s\n", "compressed", "uncompressed", "ratio", "uncompressed_name");
  }
  int rows_ = 0;
  std::uint64_t total_compressed_ = 0, total_original_ = 0;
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
    if (shown_ && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    unsigned percent =
        total == 0 ? 100 : static_cast<unsigned>(done >= total ? 100 : done * 100 / total);
    std::string line = "\r";
    line.append(name_).append(": ").append(std::to_string(percent)).append("%");
    width_ = line.size();
    std::fputs(line.c_str(), stderr);
    shown_ = true;
  }
  // Erases the line, so that what follows starts on a clean one.
  void clear() {
    if (!shown_) return;
    std::string blank(width_ + 1, ' ');
    blank.front() = blank.back() = '\r';
    std::fputs(blank.c_str(), stderr);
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

// A break removes the output in progress as wallrot's does, but ends with
// status 1: for a command at a prompt an interrupted conversion has failed.
int on_break() {
  (void)conversion::c_break();
  std::_Exit(1);
}

// --- Standard input to standard output -------------------------------------------------------

int compress_stream(const Settings& s) {
  platform::File in = platform::File::standard_input();
  platform::File out = platform::File::standard_output();
  if (out.is_terminal())
    return fail("compressed data not written to a terminal (use 'bmz > FILE')");
  conversion::FileSource src(in);
  conversion::FileSink sink(out);
  char OldChar = s.have_name ? s.name.OldChar : 0;
  lzw::CompressResult r = lzw::compress(src, sink, static_cast<lzw::char_type>(OldChar));
  if (r.status == lzw::Status::ok && !sink.flush()) r.status = lzw::Status::write_failed;
  switch (r.status) {
    case lzw::Status::ok:
      if (s.verbosity == Verbosity::verbose)
        std::fprintf(stderr, "stdin:\t%s\n", ratio_text(r.bytes_out, r.bytes_in).c_str());
      return 0;
    case lzw::Status::read_failed:
      return fail("read failed: " + src.error().text());
    case lzw::Status::write_failed:
      return fail("write failed: " + sink.error().text());
    case lzw::Status::damaged:
    case lzw::Status::truncated:
      break;
  }
  return fail(lzw::status_text(r.status));
}

// Restores (-d), tests (-t) or lists (-l) standard input.
int restore_stream(const Settings& s, Listing* listing) {
  platform::File in = platform::File::standard_input();
  platform::File out = platform::File::standard_output();
  if (in.is_terminal())
    return fail("compressed data not read from a terminal (use 'bmz -d < FILE')");
  conversion::FileSource src(in);
  conversion::FileSink file_sink(out);
  conversion::DiscardSink discard;
  const bool writes = s.mode == Mode::decompress;
  lzw::Sink& sink = writes ? static_cast<lzw::Sink&>(file_sink) : discard;

  std::uint8_t head[4];
  std::size_t n = 0;
  while (n < sizeof head) {
    std::ptrdiff_t got = src.read(head + n, sizeof head - n);
    if (got < 0) return fail("read failed: " + src.error().text());
    if (got == 0) break;
    n += static_cast<std::size_t>(got);
  }
  lzw::Header h;
  switch (lzw::check_header(head, n, &h)) {
    case lzw::HeaderCheck::ok:
      break;
    case lzw::HeaderCheck::not_compressed:
      return fail("not a compressed file");
    case lzw::HeaderCheck::maxbits_too_big:
      return fail("maxbits " + std::to_string(h.maxbits) + " not supported");
    case lzw::HeaderCheck::no_saved_char:
      return fail("the header ends before its saved character");
  }
  lzw::DecompressResult r = lzw::decompress(src, sink, h, head + h.size, n - h.size);
  // What was decoded before damage was found stays written: this is a filter.
  if (writes && r.status != lzw::Status::write_failed && !file_sink.flush())
    r.status = lzw::Status::write_failed;
  const std::uint64_t compressed = h.size + r.bytes_in;
  switch (r.status) {
    case lzw::Status::ok:
      if (listing) {
        listing->row(compressed, r.bytes_out, "stdout");
      } else if (s.verbosity == Verbosity::verbose) {
        std::string what = s.mode == Mode::test ? " OK" : ratio_text(compressed, r.bytes_out);
        std::fprintf(stderr, "stdin:\t%s\n", what.c_str());
      }
      return 0;
    case lzw::Status::damaged:
      if (listing) listing->damaged_row(compressed, "stdout");
      return fail("damaged data at byte " + std::to_string(h.size + r.damaged_at));
    case lzw::Status::truncated:
      if (listing) listing->damaged_row(compressed, "stdout");
      return fail("unexpected end of file");
    case lzw::Status::read_failed:
      return fail("read failed: " + src.error().text());
    case lzw::Status::write_failed:
      return fail("write failed: " + file_sink.error().text());
  }
  return 1;
}

// --- Named files ----------------------------------------------------------------------------

bool ends_in_z(std::string_view name) {
  return !name.empty() && (name.back() == 'Z' || name.back() == 'z');
}

// Why restoring NAME to a file would be refused by its name, or null. Only
// names that the compress direction can make are restored: one that does
// not end in 'Z' or 'z' would lose a character that was never replaced.
const char* unrestorable(std::string_view name, const conversion::Result& r) {
  if (!ends_in_z(name)) return "the name does not end in 'Z' or 'z'";
  if (r.restored != conversion::RestoredName::ok) return conversion::restored_name_text(r.restored);
  return nullptr;
}

// What went wrong with one file, in the words of a message line.
std::string reason(const std::string& name, const conversion::Result& r, const Settings& s) {
  using conversion::Outcome;
  const std::string& out = r.output_name;
  const std::string sys = r.os_error.empty() ? "" : ": " + r.os_error;
  switch (r.outcome) {
    case Outcome::ok:
      return "ok";
    case Outcome::not_eligible:
      if (!ends_in_z(name)) return "no compressed name can be made from this name, unchanged";
      return std::string("already has a compressed name (it ends in '") + name.back() +
             "'), unchanged";
    case Outcome::input_open_failed:
      return r.os_error.empty() ? "cannot be opened" : r.os_error;
    case Outcome::input_not_regular:
      return "not a regular file, ignored";
    case Outcome::not_compressed:
      return "not a compressed file";
    case Outcome::maxbits_too_big:
      return "maxbits " + std::to_string(r.maxbits) + " not supported";
    case Outcome::no_saved_char:
      return "the header ends before its saved character";
    case Outcome::bad_restored_name:
    case Outcome::same_as_input:
      if (s.mode == Mode::decompress && r.restored != conversion::RestoredName::ok)
        return std::string(conversion::restored_name_text(r.restored)) + ", not restored";
      return conversion::outcome_text(r.outcome);
    case Outcome::output_exists:
      return out + " already exists; not replaced (-f replaces it)";
    case Outcome::output_read_only:
      return out + " exists and is read-only; not replaced";
    case Outcome::output_not_regular:
      return out + " exists and is not a regular file; not replaced";
    case Outcome::name_too_long:
      return "the output name is too long";
    case Outcome::output_failed:
      return "cannot write " + out + sys;
    case Outcome::read_failed:
      return "read failed" + sys;
    case Outcome::write_failed:
      return "write failed" + sys;
    case Outcome::damaged:
      return "damaged data at byte " + std::to_string(r.damaged_at);
    case Outcome::truncated:
      return "unexpected end of file";
    case Outcome::input_not_removed:
      return out + " is complete, but the input cannot be deleted" + sys;
  }
  return conversion::describe(r);
}

int convert_named(const std::string& name, const Settings& s, Listing* listing,
                  ProgressDisplay* progress) {
  conversion::Options opt;
  opt.direction =
      s.mode == Mode::compress ? conversion::Direction::compress : conversion::Direction::restore;
  opt.keep_input = s.keep;
  opt.force = s.force;
  opt.to_stdout = s.to_stdout;
  opt.test_only = s.mode == Mode::test || s.mode == Mode::list;
  opt.progress_line = false;  // wallrot's line; bmz has -v
  opt.break_handler = on_break;
  if (progress->enabled()) {
    progress->start(name);
    opt.progress = [progress](std::uint64_t done, std::uint64_t total) {
      progress->update(done, total);
    };
  }
  const bool to_file = !s.to_stdout && (s.mode == Mode::compress || s.mode == Mode::decompress);
  if (s.mode == Mode::decompress && to_file && !ends_in_z(name))
    return fail(name, "the name does not end in 'Z' or 'z', not restored");

  conversion::Result r = conversion::convert_file(name, opt);
  progress->clear();

  if (listing) {
    const bool sound = r.outcome == conversion::Outcome::ok;
    const bool bad_data =
        r.outcome == conversion::Outcome::damaged || r.outcome == conversion::Outcome::truncated;
    if (!sound && !bad_data) return fail(name, reason(name, r, s));
    std::string_view shown = r.output_name;
    if (const char* why = unrestorable(name, r)) {
      std::string what = "would not be restored: ";
      warn(s, name, what += why);
      shown = "?";
    }
    if (!sound) {
      listing->damaged_row(r.input_size, shown);
      return fail(name, reason(name, r, s));
    }
    listing->row(r.input_size, r.bytes_out, shown);
    return 0;
  }
  if (r.outcome != conversion::Outcome::ok) return fail(name, reason(name, r, s));

  if (to_file && !r.times_copied)
    warn(s, name, "the modification time could not be carried over to " + r.output_name);
  if (s.verbosity == Verbosity::verbose) {
    std::string line = name + ":\t";
    if (s.mode == Mode::test) {
      line += " OK";
    } else {
      bool restoring = s.mode == Mode::decompress;
      line += restoring ? ratio_text(r.bytes_in, r.bytes_out) : ratio_text(r.bytes_out, r.bytes_in);
      if (to_file) line += (s.keep ? " -- created " : " -- replaced with ") + r.output_name;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  return 0;
}

}  // namespace

int program_main(int argc, char** argv) {
  // A full file-size limit must fail a write, not end the program with a
  // temporary file left behind.
  platform::ignore_file_size_signal();
  Settings s;
  bool decompress = false, test = false, list = false;
  std::vector<std::string> files;
  bool options_ended = false;
  for (int k = 1; k < argc; ++k) {
    std::string_view arg = argv[k];
    if (options_ended || arg == "-" || !arg.starts_with("-")) {
      files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // Long options are spelled out; short ones may be joined, as in -dk.
    std::vector<char> letters;
    if (arg.starts_with("--")) {
      static constexpr struct {
        const char* name;
        char letter;
      } kLong[] = {{"--stdout", 'c'}, {"--decompress", 'd'}, {"--force", 'f'}, {"--keep", 'k'},
                   {"--list", 'l'},   {"--test", 't'},       {"--quiet", 'q'}, {"--verbose", 'v'},
                   {"--help", 'h'},   {"--version", 'V'}};
      char letter = 0;
      for (const auto& o : kLong)
        if (arg == o.name) letter = o.letter;
      if (letter == 0 && arg.starts_with("--name=")) {
        std::string_view value = arg.substr(7);
        if (!conversion::compressed_name(value, &s.name))
          return usage_error("--name: '" + std::string(value) + "' has no compressed name");
        s.have_name = true;
        continue;
      }
      if (letter == 0) return usage_error("unknown option '" + std::string(arg) + "'");
      letters.push_back(letter);
    } else {
      letters.assign(arg.begin() + 1, arg.end());
    }
    for (char c : letters) {
      switch (c) {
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
        case 'q':
          s.verbosity = Verbosity::quiet;
          break;
        case 'v':
          s.verbosity = Verbosity::verbose;
          break;
        case 'h':
          std::fputs(kUsage, stdout);
          return 0;
        case 'V':
          std::printf("bmz %s\n", WALLROT_VERSION);
          return 0;
        default:
          return usage_error("unknown option '-" + std::string(1, c) + "'");
      }
    }
  }
  s.mode = list ? Mode::list : test ? Mode::test : decompress ? Mode::decompress : Mode::compress;
  if (files.empty()) files.emplace_back("-");
  if (s.have_name) {
    for (const std::string& f : files)
      if (f != "-") return usage_error("--name is for standard input only");
  }
  if (s.mode == Mode::compress && s.to_stdout && platform::File::standard_output().is_terminal())
    return fail("compressed data not written to a terminal (use 'bmz -c FILE > OUTPUT')");

  // An output file must not take the place of a closed standard stream and
  // receive messages. Only then: a closed standard output that -c or a
  // stream writes to must fail, not swallow the data.
  const bool writes_files =
      !s.to_stdout && (s.mode == Mode::compress || s.mode == Mode::decompress);
  if (writes_files && std::any_of(files.begin(), files.end(), [](auto& f) { return f != "-"; }))
    platform::ensure_standard_streams_open();

  Listing listing;
  Listing* listing_or_null = s.mode == Mode::list ? &listing : nullptr;
  ProgressDisplay progress(s.verbosity == Verbosity::verbose &&
                           platform::File::standard_error().is_terminal());
  int status = 0;
  for (const std::string& f : files) {
    int one = 0;
    if (f == "-")
      one = s.mode == Mode::compress ? compress_stream(s) : restore_stream(s, listing_or_null);
    else
      one = convert_named(f, s, listing_or_null, &progress);
    if (one != 0) status = 1;
  }
  if (listing_or_null) listing.totals();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "bmz: write failed: %s\n", std::strerror(errno));
    status = 1;
  }
  return status;
}
