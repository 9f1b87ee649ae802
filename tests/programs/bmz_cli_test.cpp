// The real bmz binary in scratch folders: its options and their
// combinations, names, existing outputs, -l and -t over a mixed folder,
// files that wallrot wrote, what is carried over, full disks and breaks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <list>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/codec_helpers.h"
#include "support/control_characters.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

using testing_support::Bytes;
using testing_support::Child;
using testing_support::Finished;
using testing_support::RunOptions;
using testing_support::Terminal;

using testing_support::text_of;

// --- Running bmz ------------------------------------------------------------------------------

// $BMZ_BINARY when set, as $WALLROT_BINARY is for wallrot.
std::string bmz_binary() {
  const char* p = std::getenv("BMZ_BINARY");
  return p && *p ? p : BMZ_BINARY;
}

// Standard input and output are files beside `dir`, unless `terminal`
// makes one of them a pseudo-terminal.
RunOptions bmz_options(const std::string& dir, const std::vector<std::string>& args,
                       const Bytes& input = {}) {
  RunOptions o;
  o.program = bmz_binary();
  o.dir = dir;
  o.args = args;
  o.input = input;
  o.capture_output = true;
  return o;
}

Finished run_bmz(const std::string& dir, const std::vector<std::string>& args,
                 const Bytes& input = {}) {
  return testing_support::run(bmz_options(dir, args, input));
}

// --- Folder contents --------------------------------------------------------------------------

// Everything in a folder, hidden files and subfolders included, by path
// relative to it: a file by its bytes, a folder as "<dir>", a link as
// "-> target".
std::map<std::string, std::string> snapshot(const std::string& root, const std::string& sub = "") {
  std::map<std::string, std::string> all;
  for (const std::string& n : testing_support::list_names(sub.empty() ? root : root + "/" + sub)) {
    std::string rel = sub.empty() ? n : sub + "/" + n;
    std::string path = root + "/" + rel;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      all[rel] = "<dir>";
      auto inner = snapshot(root, rel);
      all.insert(inner.begin(), inner.end());
    } else if (S_ISFIFO(st.st_mode)) {
      all[rel] = "<fifo>";
    } else if (S_ISLNK(st.st_mode)) {
      char buf[4096];
      ssize_t k = readlink(path.c_str(), buf, sizeof buf);
      all[rel] = "-> " + std::string(buf, k > 0 ? static_cast<std::size_t>(k) : 0);
    } else {
      auto b = testing_support::read_file(path);
      all[rel] = b ? text_of(*b) : "<unreadable>";
    }
  }
  return all;
}

// Contents named by short keys, so that a table of cases stays readable:
//   pic, pic2     two small pictures
//   z:C, z2:C     pic or pic2 compressed with the saved character C; "z:" none
//   junk          a file that is not compressed
//   bad           a header and a code stream with an impossible second code
//   cut, cut.out  z:P cut where a group of codes ends, and what it decodes to
//   wide          a header that asks for 17-bit codes
//   old           what an existing output held
//   sig, 1f, 1f8b the signature alone; its first byte alone; that byte and
//                 another second one, as another format's file begins
//   <dir>, <fifo> a folder, a named pipe
//   A+B           A followed by B
Bytes pic() {
  return testing_support::make_picture(1, 64, 48);
}
Bytes pic2() {
  return testing_support::make_picture(2, 64, 48);
}

Bytes bytes_of(const std::string& key) {
  if (auto plus = key.find('+'); plus != std::string::npos)
    return testing_support::concat(bytes_of(key.substr(0, plus)), bytes_of(key.substr(plus + 1)));
  if (key == "pic") return pic();
  if (key == "pic2") return pic2();
  if (key.rfind("z:", 0) == 0)
    return testing_support::compress_bytes(pic(), key.size() > 2 ? key[2] : 0);
  if (key.rfind("z2:", 0) == 0)
    return testing_support::compress_bytes(pic2(), key.size() > 3 ? key[3] : 0);
  if (key == "junk") return testing_support::to_bytes("not compressed\n");
  // 9-bit codes 65 and 300: the second is beyond the next free code, 257.
  // It begins at bit 9 of the code stream, in byte 5 of the file.
  if (key == "bad")
    return testing_support::concat({0x1F, 0x9D, 0xAC, 'P'},
                                   testing_support::pack_codes({65, 300}, 9));
  if (key == "wide") return {0x1F, 0x9D, 0x91};
  if (key == "cut") {
    Bytes z = bytes_of("z:P");
    z.resize(998);
    return z;
  }
  if (key == "long") return testing_support::compress_bytes(bytes_of("pic+pic"), 'P');
  if (key == "long.out") {
    // All that the header allows: the picture and the start of the second.
    const Bytes b = bytes_of("pic+pic");
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(pic().size() + 3));
  }
  if (key == "car") return testing_support::to_bytes("BMW 320i");
  if (key == "car.z") return testing_support::compress_bytes(bytes_of("car"), 'T');
  if (key == "empty.z") return testing_support::compress_bytes(Bytes{}, 'P');
  if (key == "cut.out") return testing_support::restore_bytes(bytes_of("cut")).value_or(Bytes{});
  if (key == "old") return testing_support::to_bytes("old\n");
  if (key == "sig") return {0x1F, 0x9D};
  if (key == "1f") return {0x1F};
  if (key == "1f8b") return {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00};
  if (key.empty()) return {};
  throw std::runtime_error("no such content key: " + key);
}

struct Entry {
  std::string name;
  std::string content;  // a key of bytes_of
  unsigned mode = 0644;
};

void make_entries(const std::string& dir, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    std::string path = dir + "/" + e.name;
    if (e.content == "<dir>") {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
    } else if (e.content == "<fifo>") {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
    } else if (e.content.rfind("-> ", 0) == 0) {
      ASSERT_EQ(symlink(e.content.substr(3).c_str(), path.c_str()), 0) << path;
    } else {
      testing_support::write_file(path, bytes_of(e.content), e.mode);
    }
  }
}

std::map<std::string, std::string> expected_snapshot(const std::vector<Entry>& entries) {
  std::map<std::string, std::string> m;
  for (const Entry& e : entries) {
    bool literal = e.content == "<dir>" || e.content == "<fifo>" || e.content.rfind("-> ", 0) == 0;
    m[e.name] = literal ? e.content : text_of(bytes_of(e.content));
  }
  return m;
}

// The keys of a snapshot's entries where they have one, for readable failures.
std::string describe(const std::map<std::string, std::string>& m) {
  static const char* kKeys[] = {
      "pic", "pic2", "z:P", "z2:P", "z:", "z:p", "z2:p", "junk", "bad", "old"};
  std::string s;
  for (const auto& [name, content] : m) {
    std::string what = std::to_string(content.size()) + " bytes";
    for (const char* k : kKeys)
      if (content == text_of(bytes_of(k))) what = k;
    if (content == "<dir>" || content == "<fifo>" || content.rfind("-> ", 0) == 0) what = content;
    s += "  " + name + ": " + what + "\n";
  }
  return s;
}

// An expected text: exact, or with a leading '~' a regular expression that
// must match all of it.
// The system's own texts differ: through Wine the Windows program says
// "File not found" where POSIX says "No such file or directory".
void expect_text(const std::string& actual_text, const std::string& expected, const char* what) {
  std::string actual = actual_text;
  if (testing_support::through_launcher())
    for (std::size_t at; (at = actual.find("File not found")) != std::string::npos;)
      actual.replace(at, 14, "No such file or directory");
  if (!expected.empty() && expected[0] == '~')
    EXPECT_TRUE(std::regex_match(actual, std::regex(expected.substr(1)))) << what << ": " << actual;
  else
    EXPECT_EQ(actual, expected) << what;
}

const std::string kTryHelp = "Try 'bmz --help' for more information.\n";

// A Windows program ended by Ctrl-C exits with 0xC000013A, of which a POSIX
// parent sees the low byte.
constexpr int kWindowsBreakStatus = 0xC000013A & 0xFF;

// A test name from a case's index and description: "c07_c_writes_to_standard_output".
std::string case_name(std::size_t index, const char* what) {
  std::string s = (index < 10 ? "c0" : "c") + std::to_string(index) + "_";
  for (const char* p = what; *p; ++p) {
    bool alnum = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9');
    if (alnum)
      s += *p;
    else if (s.back() != '_')
      s += '_';
  }
  while (s.back() == '_') s.pop_back();
  return s;
}

// --- Command-line cases -----------------------------------------------------------------------

struct CliCase {
  const char* what;
  std::vector<std::string> args;
  std::vector<Entry> before;
  std::string input;  // key of standard input
  int exit_status;
  std::vector<Entry> after;  // the whole folder afterwards
  std::string out;           // key of standard output, or '~' and a regular expression
  std::string err;           // exact standard error, or '~' and a regular expression
};
void PrintTo(const CliCase& c, std::ostream* os) {
  *os << c.what;
}

const std::string kRatio = "[ -][ 0-9][0-9]\\.[0-9]%";
// The title of -l's table, as a regular expression to begin an expected text.
const std::string kListTitle = "~ +compressed +uncompressed +ratio uncompressed_name\n";

// One case a line, so that a case reads as a whole.
// clang-format off
const CliCase kCliCases[] = {
    // Each option on its own.
    {"compresses a file in its place", {"PIC.BMP"}, {{"PIC.BMP", "pic"}}, "", 0, {{"PIC.BMZ", "z:P"}}, "", ""},
    {"-d restores a file in its place", {"-d", "PIC.BMZ"}, {{"PIC.BMZ", "z:P"}}, "", 0, {{"PIC.BMP", "pic"}}, "", ""},
    {"-k keeps the input", {"-k", "PIC.BMP"}, {{"PIC.BMP", "pic"}}, "", 0, {{"PIC.BMP", "pic"}, {"PIC.BMZ", "z:P"}}, "", ""},
    {"-c writes to standard output and keeps the input", {"-c", "PIC.BMP"}, {{"PIC.BMP", "pic"}}, "", 0, {{"PIC.BMP", "pic"}}, "z:P", ""},
    {"-t of a sound file says nothing", {"-t", "PIC.BMZ"}, {{"PIC.BMZ", "z:P"}}, "", 0, {{"PIC.BMZ", "z:P"}}, "", ""},
    {"-v compressing", {"-v", "PIC.BMP"}, {{"PIC.BMP", "pic"}}, "", 0, {{"PIC.BMZ", "z:P"}}, "", "~PIC\\.BMP:\t" + kRatio + " -- replaced with PIC\\.BMZ\n"},
    {"--verbose restoring", {"--verbose", "-d", "PIC.BMZ"}, {{"PIC.BMZ", "z:P"}}, "", 0, {{"PIC.BMP", "pic"}}, "", "~PIC\\.BMZ:\t" + kRatio + " -- replaced with PIC\\.BMP\n"},
    {"-q reports errors all the same", {"-q", "NOPE.BMP"}, {}, "", 1, {}, "", "bmz: NOPE.BMP: No such file or directory\n"},
    {"--quiet after -v wins", {"-v", "--quiet", "PIC.BMP"}, {{"PIC.BMP", "pic"}}, "", 0, {{"PIC.BMZ", "z:P"}}, "", ""},
    {"-h", {"-h"}, {{"PIC.BMP", "pic"}}, "", 0, {{"PIC.BMP", "pic"}}, "~Usage: bmz [\\s\\S]*", ""},
    {"--help before files touches none", {"PIC.BMP", "--help"}, {{"PIC.BMP", "pic"}}, "", 0, {{"PIC.BMP", "pic"}}, "~Usage: bmz [\\s\\S]*", ""},
    {"-V", {"-V"}, {}, "", 0, {}, "~bmz [0-9]+\\.[0-9]+\\.[0-9]+\n", ""},

    // Combinations.
    {"-dk keeps the compressed file", {"-dk", "PIC.BMZ"}, {{"PIC.BMZ", "z:P"}}, "", 0, {{"PIC.BMP", "pic"}, {"PIC.BMZ", "z:P"}}, "", ""},
    {"-kd as -dk", {"-kd", "PIC.BMZ"}, {{"PIC.BMZ", "z:P"}}, "", 0, {{"PIC.BMP", "pic"}, {"PIC.BMZ", "z:P"}}, "", ""},
    {"-cd restores to standard output", {"-cd", "PIC.BMZ"}, {{"PIC.BMZ", "z:P"}}, "", 0, {{"PIC.BMZ", "z:P"}}, "pic", ""},
    {"-dc of several files, one after another", {"-dc", "A.BMZ", "B.BMZ"}, {{"A.BMZ", "z:P"}, {"B.BMZ", "z2:P"}}, "", 0, {{"A.BMZ", "z:P"}, {"B.BMZ", "z2:P"}}, "pic+pic2", ""},
    {"-c of several files, one after another", {"-c", "A.BMP", "B.BMP"}, {{"A.BMP", "pic"}, {"B.BMP", "pic2"}}, "", 0, {{"A.BMP", "pic"}, {"B.BMP", "pic2"}}, "z:P+z2:P", ""},
    {"-vk says created", {"-vk", "PIC.BMP"}, {{"PIC.BMP", "pic"}}, "", 0, {{"PIC.BMP", "pic"}, {"PIC.BMZ", "z:P"}}, "", "~PIC\\.BMP:\t" + kRatio + " -- created PIC\\.BMZ\n"},
    {"-vc gives the ratio only", {"-vc", "PIC.BMP"}, {{"PIC.BMP", "pic"}}, "", 0, {{"PIC.BMP", "pic"}}, "z:P", "~PIC\\.BMP:\t" + kRatio + "\n"},
    {"-tv says OK", {"-tv", "PIC.BMZ"}, {{"PIC.BMZ", "z:P"}}, "", 0, {{"PIC.BMZ", "z:P"}}, "", "PIC.BMZ:\t OK\n"},
    {"-t wins over -d", {"-dt", "PIC.BMZ"}, {{"PIC.BMZ", "z:P"}}, "", 0, {{"PIC.BMZ", "z:P"}}, "", ""},
    {"options after the files", {"PIC.BMZ", "-d"}, {{"PIC.BMZ", "z:P"}}, "", 0, {{"PIC.BMP", "pic"}}, "", ""},
    {"several files, one missing: the others go on", {"A.BMP", "NOPE.BMP", "B.BMP"}, {{"A.BMP", "pic"}, {"B.BMP", "pic2"}}, "", 1, {{"A.BMZ", "z:P"}, {"B.BMZ", "z2:P"}}, "", "bmz: NOPE.BMP: No such file or directory\n"},
    {"-d of a file and of standard input", {"-d", "A.BMZ", "-"}, {{"A.BMZ", "z:P"}}, "z2:P", 0, {{"A.BMP", "pic"}}, "pic2", ""},

    // Long options as getopt_long takes them: abbreviated while unambiguous,
    // a value joined by '=' or as the next word, anywhere among the files.
    {"--decomp", {"--decomp", "PIC.BMZ"}, {{"PIC.BMZ", "z:P"}}, "", 0, {{"PIC.BMP", "pic"}}, "", ""},
    {"--std", {"--std", "PIC.BMP"}, {{"PIC.BMP", "pic"}}, "", 0, {{"PIC.BMP", "pic"}}, "z:P", ""},
    {"--name NAME", {"--name", "PIC.BMP"}, {}, "pic", 0, {}, "z:P", ""},
    {"--na=NAME", {"--na=PIC.BMP"}, {}, "pic", 0, {}, "z:P", ""},
    {"--ke and -q after the files", {"A.BMP", "--ke", "B.BMP", "-q"}, {{"A.BMP", "pic"}, {"B.BMP", "pic2"}}, "", 0, {{"A.BMP", "pic"}, {"A.BMZ", "z:P"}, {"B.BMP", "pic2"}, {"B.BMZ", "z2:P"}}, "", ""},
    {"an ambiguous abbreviation", {"--ver", "PIC.BMP"}, {{"PIC.BMP", "pic"}}, "", 2, {{"PIC.BMP", "pic"}}, "", "bmz: option '--ver' is ambiguous (--verbose, --version)\n" + kTryHelp},
    {"a value for an option that takes none", {"PIC.BMP", "--keep=yes"}, {{"PIC.BMP", "pic"}}, "", 2, {{"PIC.BMP", "pic"}}, "", "bmz: option '--keep' takes no value\n" + kTryHelp},
    {"--name without its value", {"--name"}, {}, "pic", 2, {}, "", "bmz: option '--name' needs a value\n" + kTryHelp},

    // Names beginning with '-'.
    {"-- ends the options", {"--", "-d"}, {{"-d", "pic"}}, "", 0, {{"-d.Z", "z:"}}, "", ""},
    {"-d -- -d.Z", {"-d", "--", "-d.Z"}, {{"-d.Z", "z:"}}, "", 0, {{"-d", "pic"}}, "", ""},
    {"a name with a leading ./", {"./-k.BMP"}, {{"-k.BMP", "pic"}}, "", 0, {{"-k.BMZ", "z:P"}}, "", ""},

    // Errors, one file each.
    {"compress: a name ending in 'Z' is refused", {"A.BMZ"}, {{"A.BMZ", "z:P"}}, "", 1, {{"A.BMZ", "z:P"}}, "", "bmz: A.BMZ: already has a compressed name (it ends in 'Z'), unchanged\n"},
    {"compress: a name ending in 'z' is refused", {"-c", "notes.z"}, {{"notes.z", "junk"}}, "", 1, {{"notes.z", "junk"}}, "", "bmz: notes.z: already has a compressed name (it ends in 'z'), unchanged\n"},
    {"a folder is refused", {"pics"}, {{"pics", "<dir>"}}, "", 1, {{"pics", "<dir>"}}, "", "bmz: pics: is a folder, ignored\n"},
    {"a name without a last component", {"pics/"}, {{"pics", "<dir>"}}, "", 1, {{"pics", "<dir>"}}, "", "bmz: pics/: no compressed name can be made from this name, unchanged\n"},
    {"a symbolic link is refused", {"L.BMP"}, {{"PIC.BMP", "pic"}, {"L.BMP", "-> PIC.BMP"}}, "", 1, {{"PIC.BMP", "pic"}, {"L.BMP", "-> PIC.BMP"}}, "", "bmz: L.BMP: is a symbolic link, ignored\n"},
    {"a special file is refused", {"-d", "F.BMZ"}, {{"F.BMZ", "<fifo>"}}, "", 1, {{"F.BMZ", "<fifo>"}}, "", "bmz: F.BMZ: is a special file, ignored\n"},
    {"a link to a folder is refused as a link", {"-t", "L.BMZ"}, {{"pics", "<dir>"}, {"L.BMZ", "-> pics"}}, "", 1, {{"pics", "<dir>"}, {"L.BMZ", "-> pics"}}, "", "bmz: L.BMZ: is a symbolic link, ignored\n"},
    {"-d: not a compressed file", {"-d", "X.BMZ"}, {{"X.BMZ", "junk"}}, "", 1, {{"X.BMZ", "junk"}}, "", "bmz: X.BMZ: not a compressed file\n"},
    {"-d: too wide codes", {"-d", "W.Z"}, {{"W.Z", "wide"}}, "", 1, {{"W.Z", "wide"}}, "", "bmz: W.Z: codes wider than 16 bits (17)\n"},
    {"-d: a damaged file stays and no restored file is left", {"-d", "D.BMZ"}, {{"D.BMZ", "bad"}}, "", 1, {{"D.BMZ", "bad"}}, "", "bmz: D.BMZ: damaged data at byte 5\n"},
    {"-d: a name that does not end in 'Z'", {"-d", "PIC.BMP"}, {{"PIC.BMP", "z:P"}}, "", 1, {{"PIC.BMP", "z:P"}}, "", "bmz: PIC.BMP: the name does not end in 'Z' or 'z', not restored\n"},
    {"-d: a name that would restore onto itself", {"-d", "A.Z"}, {{"A.Z", "z:Z"}}, "", 1, {{"A.Z", "z:Z"}}, "", "bmz: A.Z: the restored name is the compressed file's own name, not restored\n"},
    {"-d: a saved character that makes no file name", {"-d", "A.BMZ"}, {{"A.BMZ", "z:/"}}, "", 1, {{"A.BMZ", "z:/"}}, "", "bmz: A.BMZ: the saved character '/' makes no plain file name, not restored\n"},
    // A drive's colon: the name would not be a plain file name either.
    {"-d: a saved colon", {"-d", "A.BMZ"}, {{"A.BMZ", "z::"}}, "", 1, {{"A.BMZ", "z::"}}, "", "bmz: A.BMZ: the saved character ':' makes no plain file name, not restored\n"},
    {"-d: a saved control character", {"-d", "A.BMZ"}, {{"A.BMZ", "z:\n"}}, "", 1, {{"A.BMZ", "z:\n"}}, "", "bmz: A.BMZ: the saved character 0x0A makes no plain file name, not restored\n"},
    {"-dc: the restored name does not matter", {"-dc", "A.BMZ"}, {{"A.BMZ", "z:/"}}, "", 0, {{"A.BMZ", "z:/"}}, "pic", ""},
    {"-t: a damaged file", {"-t", "D.BMZ", "PIC.BMZ"}, {{"D.BMZ", "bad"}, {"PIC.BMZ", "z:P"}}, "", 1, {{"D.BMZ", "bad"}, {"PIC.BMZ", "z:P"}}, "", "bmz: D.BMZ: damaged data at byte 5\n"},
    {"-t: a header that cannot be read", {"-t", "/proc/self/mem"}, {}, "", 1, {}, "", "bmz: /proc/self/mem: read failed: Input/output error\n"},
    {"-t: not a compressed file", {"-t", "X.BMZ"}, {{"X.BMZ", "junk"}}, "", 1, {{"X.BMZ", "junk"}}, "", "bmz: X.BMZ: not a compressed file\n"},
    // A compressed name keeps 3 characters after the dot, and restoring
    // would give back another name: refused before anything is written.
    {"a suffix of more than 3 characters is refused", {"photo.jpeg"}, {{"photo.jpeg", "pic"}}, "", 1, {{"photo.jpeg", "pic"}}, "", "bmz: photo.jpeg: its compressed name keeps 3 characters after the last dot: it would be restored as photo.jpe; not compressed\n"},
    {"-k: a long suffix in a folder is refused", {"-k", "pics/A.JPEG"}, {{"pics", "<dir>"}, {"pics/A.JPEG", "pic"}}, "", 1, {{"pics", "<dir>"}, {"pics/A.JPEG", "pic"}}, "", "bmz: pics/A.JPEG: its compressed name keeps 3 characters after the last dot: it would be restored as pics/A.JPE; not compressed\n"},
    {"-f: a long suffix is refused before an existing output is replaced", {"-f", "A.JPEG"}, {{"A.JPEG", "pic"}, {"A.JPZ", "old"}}, "", 1, {{"A.JPEG", "pic"}, {"A.JPZ", "old"}}, "", "bmz: A.JPEG: its compressed name keeps 3 characters after the last dot: it would be restored as A.JPE; not compressed\n"},
    {"a missing file with a long suffix is missing", {"NOPE.JPEG"}, {}, "", 1, {}, "", "bmz: NOPE.JPEG: No such file or directory\n"},
    {"a long suffix beside other files: the others go on", {"A.BMP", "B.JPEG", "C.BMP"}, {{"A.BMP", "pic"}, {"B.JPEG", "pic"}, {"C.BMP", "pic2"}}, "", 1, {{"A.BMZ", "z:P"}, {"B.JPEG", "pic"}, {"C.BMZ", "z2:P"}}, "", "bmz: B.JPEG: its compressed name keeps 3 characters after the last dot: it would be restored as B.JPE; not compressed\n"},
    {"-c: a long suffix does not matter", {"-c", "A.JPEG"}, {{"A.JPEG", "pic"}}, "", 0, {{"A.JPEG", "pic"}}, "z:E", ""},

    // Usage errors: nothing is touched.
    {"an unknown short option", {"-x", "PIC.BMP"}, {{"PIC.BMP", "pic"}}, "", 2, {{"PIC.BMP", "pic"}}, "", "bmz: unknown option '-x'\n" + kTryHelp},
    {"an unknown letter among known ones", {"-dx", "PIC.BMZ"}, {{"PIC.BMZ", "z:P"}}, "", 2, {{"PIC.BMZ", "z:P"}}, "", "bmz: unknown option '-x'\n" + kTryHelp},
    {"an unknown long option", {"--keep-going", "PIC.BMP"}, {{"PIC.BMP", "pic"}}, "", 2, {{"PIC.BMP", "pic"}}, "", "bmz: unknown option '--keep-going'\n" + kTryHelp},
    {"--name with a file", {"--name=A.BMP", "PIC.BMP"}, {{"PIC.BMP", "pic"}}, "", 2, {{"PIC.BMP", "pic"}}, "", "bmz: --name is for standard input only\n" + kTryHelp},

    // Standard input to standard output, as before there were files.
    {"no file: standard input", {}, {}, "pic", 0, {}, "z:", ""},
    {"file -: standard input", {"-"}, {}, "pic", 0, {}, "z:", ""},
    {"--name keeps the saved character", {"--name=PIC.BMP"}, {}, "pic", 0, {}, "z:P", ""},
    {"-d of standard input", {"-d"}, {}, "z:P", 0, {}, "pic", ""},
    {"-d of standard input that is not compressed", {"-d"}, {}, "junk", 1, {}, "", "bmz: not a compressed file\n"},
    {"-d of standard input with too wide codes", {"-d"}, {}, "wide", 1, {}, "", "bmz: codes wider than 16 bits (17)\n"},
    // The filter has written what it decoded before the damage: one 'A'.
    {"-d of damaged standard input", {"-d"}, {}, "bad", 1, {}, "~A", "bmz: damaged data at byte 5\n"},
    {"-t of standard input", {"-t"}, {}, "z:P", 0, {}, "", ""},
    {"-t of damaged standard input", {"-t"}, {}, "bad", 1, {}, "", "bmz: damaged data at byte 5\n"},
    // A cut that the code stream cannot show: the bitmap's header records more.
    {"-d of a file shorter than its bitmap records", {"-d", "PIC.BMZ"}, {{"PIC.BMZ", "cut"}}, "", 1, {{"PIC.BMZ", "cut"}}, "", "~bmz: PIC\\.BMZ: ends before its bitmap header's size \\([0-9]+ of 9270 bytes\\)\n"},
    {"-t of a file shorter than its bitmap records", {"-t", "PIC.BMZ"}, {{"PIC.BMZ", "cut"}}, "", 1, {{"PIC.BMZ", "cut"}}, "", "~bmz: PIC\\.BMZ: ends before its bitmap header's size \\([0-9]+ of 9270 bytes\\)\n"},
    {"-dc of a file shorter than its bitmap records writes what it holds", {"-dc", "PIC.BMZ"}, {{"PIC.BMZ", "cut"}}, "", 1, {{"PIC.BMZ", "cut"}}, "cut.out", "~bmz: PIC\\.BMZ: ends before its bitmap header's size \\([0-9]+ of 9270 bytes\\)\n"},
    {"-d of standard input shorter than its bitmap records", {"-d"}, {}, "cut", 1, {}, "cut.out", "~bmz: ends before its bitmap header's size \\([0-9]+ of 9270 bytes\\)\n"},
    {"-t of standard input shorter than its bitmap records", {"-t"}, {}, "cut", 1, {}, "", "~bmz: ends before its bitmap header's size \\([0-9]+ of 9270 bytes\\)\n"},
    // Damage the code stream cannot show: the bitmap runs past what its
    // header records, with 3 bytes of padding allowed.
    {"-d of a file longer than its bitmap records", {"-d", "PIC.BMZ"}, {{"PIC.BMZ", "long"}}, "", 1, {{"PIC.BMZ", "long"}}, "", "bmz: PIC.BMZ: runs past its bitmap header's size (more than 9273 of 9270 bytes)\n"},
    {"-dc of a file longer than its bitmap records writes it up to there", {"-dc", "PIC.BMZ"}, {{"PIC.BMZ", "long"}}, "", 1, {{"PIC.BMZ", "long"}}, "long.out", "bmz: PIC.BMZ: runs past its bitmap header's size (more than 9273 of 9270 bytes)\n"},
    {"-d of standard input longer than its bitmap records", {"-d"}, {}, "long", 1, {}, "long.out", "bmz: runs past its bitmap header's size (more than 9273 of 9270 bytes)\n"},
    {"-t of a file longer than its bitmap records", {"-t", "PIC.BMZ"}, {{"PIC.BMZ", "long"}}, "", 1, {{"PIC.BMZ", "long"}}, "", "bmz: PIC.BMZ: runs past its bitmap header's size (more than 9273 of 9270 bytes)\n"},
    // What no restore would take is not compressed.
    {"a bitmap longer than its header records is not compressed", {"PIC.BMP"}, {{"PIC.BMP", "pic+pic"}}, "", 1, {{"PIC.BMP", "pic+pic"}}, "", "bmz: PIC.BMP: runs past its bitmap header's size (more than 9273 of 9270 bytes)\n"},
    {"standard input longer than its bitmap records is not compressed", {}, {}, "pic+pic", 1, {}, "~[\\s\\S]*", "bmz: runs past its bitmap header's size (more than 9273 of 9270 bytes)\n"},
    // Any file is converted, however short: less than a bitmap's headers too.
    {"a short text is compressed", {"CAR.TXT"}, {{"CAR.TXT", "car"}}, "", 0, {{"CAR.TXZ", "car.z"}}, "", ""},
    {"a short text is restored", {"-d", "CAR.TXZ"}, {{"CAR.TXZ", "car.z"}}, "", 0, {{"CAR.TXT", "car"}}, "", ""},
    {"an empty file is restored", {"-d", "E.BMZ"}, {{"E.BMZ", "empty.z"}}, "", 0, {{"E.BMP", ""}}, "", ""},
};
// clang-format on

class BmzCommandLine : public ::testing::TestWithParam<CliCase> {};

TEST_P(BmzCommandLine, ExitStatusOutputAndFolder) {
  const CliCase& c = GetParam();
  if (!testing_support::program_sees_links())
    for (const auto& e : c.before)
      if (e.content.rfind("-> ", 0) == 0)
        GTEST_SKIP() << "through Wine a symbolic link looks like the file it points to";
  if (testing_support::through_launcher())
    for (const std::string& a : c.args)
      if (a.starts_with("/proc/"))
        GTEST_SKIP() << "through Wine " << a << " is no file of the system's own";
  testing_support::ScratchDir scratch(true);
  make_entries(scratch.path(), c.before);
  Finished r = run_bmz(scratch.path(), c.args, bytes_of(c.input));
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, c.exit_status);
  if (!c.out.empty() && c.out[0] == '~')
    expect_text(r.stdout_text, c.out, "standard output");
  else
    EXPECT_TRUE(r.stdout_text == text_of(bytes_of(c.out)))
        << "standard output: " << r.stdout_text.size() << " bytes";
  expect_text(r.stderr_text, c.err, "standard error");
  auto now = snapshot(scratch.path());
  auto want = expected_snapshot(c.after);
  EXPECT_TRUE(now == want) << "folder:\n" << describe(now) << "expected:\n" << describe(want);
}

// Each short option and its long name. Every case that uses short options
// standing alone runs once more with their long names and must do the same.
constexpr std::pair<const char*, const char*> kOptionPairs[] = {
    {"-c", "--stdout"},  {"-d", "--decompress"}, {"-f", "--force"},  {"-k", "--keep"},
    {"-l", "--list"},    {"-t", "--test"},       {"-q", "--quiet"},  {"-r", "--recursive"},
    {"-v", "--verbose"}, {"-h", "--help"},       {"-V", "--version"}};

std::vector<CliCase> cases_and_long_twins() {
  static std::list<std::string> twin_names;  // what the twins' `what` points into
  std::vector<CliCase> all(std::begin(kCliCases), std::end(kCliCases));
  for (const CliCase& c : kCliCases) {
    CliCase twin = c;
    bool changed = false;
    for (std::string& a : twin.args) {
      if (a == "--") break;
      for (const auto& [short_form, long_form] : kOptionPairs) {
        if (a != short_form) continue;
        a = long_form;
        changed = true;
      }
    }
    if (!changed) continue;
    twin.what = twin_names.emplace_back(std::string(c.what) + " (long options)").c_str();
    all.push_back(twin);
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Cases, BmzCommandLine, ::testing::ValuesIn(cases_and_long_twins()),
                         [](const ::testing::TestParamInfo<CliCase>& param_info) {
                           return case_name(param_info.index, param_info.param.what);
                         });

// The help names every option with its long name, the same for -h and
// --help, on standard output, and ends with what the exit status means.
TEST(BmzHelp, NamesEveryOptionWithItsLongName) {
  testing_support::ScratchDir scratch(true);
  Finished shortly = run_bmz(scratch.path(), {"-h"});
  Finished longly = run_bmz(scratch.path(), {"--help"});
  ASSERT_TRUE(shortly.exited && longly.exited);
  EXPECT_EQ(shortly.status, 0);
  EXPECT_EQ(shortly.stderr_text, "");
  EXPECT_EQ(longly.stdout_text, shortly.stdout_text);
  const std::string& help = shortly.stdout_text;
  EXPECT_EQ(help.rfind("Usage: bmz [OPTION]... [FILE]...\n", 0), 0u) << help;
  for (const auto& [short_form, long_form] : kOptionPairs)
    EXPECT_NE(help.find(std::string("\n  ") + short_form + ", " + long_form + " "),
              std::string::npos)
        << short_form << " " << long_form << " missing from:\n"
        << help;
  EXPECT_NE(help.find("\n      --name=NAME "), std::string::npos) << help;
  EXPECT_TRUE(
      help.ends_with("\nExit status: 0 on success, 1 when a file failed, 2 on a usage error.\n"))
      << help;
}

// A listing that cannot be written is a failure with the system's reason.
TEST(BmzList, AStandardOutputThatCannotBeWrittenFails) {
  if (testing_support::through_launcher())
    GTEST_SKIP() << "through Wine /dev/full is no device that refuses writes";
  testing_support::ScratchDir scratch(true);
  make_entries(scratch.path(), {{"PIC.BMZ", "z:P"}});
  RunOptions o = bmz_options(scratch.path(), {"-l", "PIC.BMZ"});
  o.capture_output = false;
  o.output_file = "/dev/full";
  Finished r = testing_support::run(o);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.stderr_text, "bmz: write failed: No space left on device\n");
}

// --- Walking into folders ---------------------------------------------------------------------

// A small tree with a link to a folder outside it, a link to a file, a named
// pipe and a file compressed already. -r works on each file
// found with the other options, and never goes through a link.
TEST(BmzRecursive, WalksIntoFoldersButNotThroughLinks) {
  // Through Wine a symbolic link looks like what it points to, and a named
  // pipe like a file: the tree then has neither.
  const bool links = testing_support::program_sees_links();
  if (!links) std::cout << "[ NOTE     ] through Wine: a tree without links and named pipes\n";
  const std::string others = links ? "bmz: top/L.BMP: is a symbolic link, ignored\n"
                                     "bmz: top/P.BMP: is a special file, ignored\n"
                                     "bmz: top/linked: is a symbolic link, ignored\n"
                                   : "";
  testing_support::ScratchDir scratch(true);
  const std::vector<Entry> outside = {{"outside", "<dir>"}, {"outside/E.BMP", "pic"}};
  make_entries(scratch.path(), outside);
  make_entries(scratch.path(), {{"top", "<dir>"},
                                {"top/A.BMP", "pic"},
                                {"top/B.BMZ", "z2:P"},
                                {"top/sub", "<dir>"},
                                {"top/sub/C.BMP", "pic2"},
                                {"top/sub/deeper", "<dir>"},
                                {"top/sub/deeper/d.bmp", "pic"}});
  if (links)
    make_entries(
        scratch.path(),
        {{"top/linked", "-> ../outside"}, {"top/L.BMP", "-> A.BMP"}, {"top/P.BMP", "<fifo>"}});
  struct Step {
    std::vector<std::string> args;
    std::vector<Entry> top;  // the tree afterwards, folders and links aside
    std::string err;
  } steps[] = {
      {{"-r", "top"},
       {{"top/A.BMZ", "z:P"},
        {"top/B.BMZ", "z2:P"},
        {"top/sub/C.BMZ", "z2:P"},
        {"top/sub/deeper/d.bmZ", "z:p"}},
       others},
      // Only names that end in Z are restored; -k applies to each.
      {{"--recursive", "-dk", "top/"},
       {{"top/A.BMZ", "z:P"},
        {"top/A.BMP", "pic"},
        {"top/B.BMZ", "z2:P"},
        {"top/B.BMP", "pic2"},
        {"top/sub/C.BMZ", "z2:P"},
        {"top/sub/C.BMP", "pic2"},
        {"top/sub/deeper/d.bmZ", "z:p"},
        {"top/sub/deeper/d.bmp", "pic"}},
       others},
      // -t takes only the compressed files too, and -q silences the links.
      {{"-rtq", "top"},
       {{"top/A.BMZ", "z:P"},
        {"top/A.BMP", "pic"},
        {"top/B.BMZ", "z2:P"},
        {"top/B.BMP", "pic2"},
        {"top/sub/C.BMZ", "z2:P"},
        {"top/sub/C.BMP", "pic2"},
        {"top/sub/deeper/d.bmZ", "z:p"},
        {"top/sub/deeper/d.bmp", "pic"}},
       ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args[0] + " " + step.args[1]);
    Finished r = run_bmz(scratch.path(), step.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stderr_text, step.err);
    std::vector<Entry> want = outside;
    want.insert(want.end(), step.top.begin(), step.top.end());
    for (const char* folder : {"top", "top/sub", "top/sub/deeper"})
      want.push_back({folder, "<dir>"});
    if (links) {
      want.push_back({"top/linked", "-> ../outside"});
      want.push_back({"top/L.BMP", "-> A.BMP"});
      want.push_back({"top/P.BMP", "<fifo>"});
    }
    auto now = snapshot(scratch.path());
    auto expected = expected_snapshot(want);
    EXPECT_TRUE(now == expected) << "folder:\n"
                                 << describe(now) << "expected:\n"
                                 << describe(expected);
  }
  // Without -r a folder is refused as before.
  Finished r = run_bmz(scratch.path(), {"top"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.stderr_text, "bmz: top: is a folder, ignored\n");
}

// Restoring, testing or listing, a walk takes only the files that begin
// with this format's signature: another format's file whose name ends in z
// is passed over without a word, as the names the walk does not take are.
// One that begins with the signature and ends there is this format's, cut
// short, and reported; and a file named on the command line always is.
TEST(BmzRecursive, RestoringTakesOnlyTheFilesThatHoldTheSignature) {
  const std::vector<Entry> tree = {{"top", "<dir>"},
                                   {"top/A.BMZ", "z:P"},
                                   {"top/EMPTY.Z", ""},
                                   {"top/NOTES.TXZ", "junk"},
                                   {"top/sub", "<dir>"},
                                   {"top/sub/ONE.Z", "1f"},
                                   {"top/sub/OTHER.TAZ", "1f8b"},
                                   {"top/sub/SIG.BMZ", "sig"}};
  std::vector<Entry> restored = tree;
  restored[1] = {"top/A.BMP", "pic"};
  const std::string sig = "bmz: top/sub/SIG.BMZ: not a compressed file\n";
  const struct Case {
    std::vector<std::string> args;
    std::vector<Entry> after;
    std::string out, err;
  } cases[] = {
      {{"-dr", "top"}, restored, "", sig},
      {{"-tr", "top"}, tree, "", sig},
      {{"-lr", "top"}, tree, kListTitle + "[^\\n]* top/A\\.BMP\n", sig},
      {{"-t", "top/NOTES.TXZ", "top/sub/OTHER.TAZ"},
       tree,
       "",
       "bmz: top/NOTES.TXZ: not a compressed file\nbmz: top/sub/OTHER.TAZ: not a compressed "
       "file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    testing_support::ScratchDir scratch(true);
    make_entries(scratch.path(), tree);
    Finished r = run_bmz(scratch.path(), c.args);
    EXPECT_EQ(r.status, 1);
    if (c.out.empty())
      EXPECT_EQ(r.stdout_text, "");
    else
      expect_text(r.stdout_text, c.out, "standard output");
    EXPECT_EQ(r.stderr_text, c.err);
    auto now = snapshot(scratch.path());
    auto want = expected_snapshot(c.after);
    EXPECT_TRUE(now == want) << "folder:\n" << describe(now) << "expected:\n" << describe(want);
  }
}

// The folder lock's file, which a run may hold, is never converted (and so
// never deleted) by a walk, in any folder of it.
TEST(BmzRecursive, PassesOverTheFolderLocksFile) {
  testing_support::ScratchDir scratch(true);
  make_entries(
      scratch.path(),
      {{"top", "<dir>"}, {"top/A.BMP", "pic"}, {"top/sub", "<dir>"}, {"top/sub/C.BMP", "pic2"}});
  const Bytes held{'h', 'e', 'l', 'd'};
  for (const char* lock : {"top/.wallrot.lock", "top/sub/.wallrot.lock"})
    testing_support::write_file(scratch / lock, held, 0600);
  Finished r = run_bmz(scratch.path(), {"-r", "top"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stderr_text, "");
  EXPECT_TRUE(testing_support::exists(scratch / "top/A.BMZ"));
  EXPECT_TRUE(testing_support::exists(scratch / "top/sub/C.BMZ"));
  for (const char* folder : {"top/", "top/sub/"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(testing_support::read_file(scratch / (folder + std::string(".wallrot.lock"))), held);
    EXPECT_FALSE(testing_support::exists(scratch / (folder + std::string(".wallrot.locZ"))));
  }
  // Named, it is refused with a line, and kept.
  r = run_bmz(scratch.path(), {"-f", "top/sub/.wallrot.lock"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.stderr_text,
            "bmz: top/sub/.wallrot.lock: is the folder lock of wallrot, left alone\n");
  EXPECT_EQ(testing_support::read_file(scratch / "top/sub/.wallrot.lock"), held);
  EXPECT_FALSE(testing_support::exists(scratch / "top/sub/.wallrot.locZ"));
}

// A listing that fails after its first part is a failure of that folder,
// never a shorter listing to act on.
TEST(BmzRecursive, AFolderThatCannotBeListedIsReportedAndLeftAlone) {
  if (testing_support::through_launcher()) GTEST_SKIP() << testing_support::kNoTraceThroughLauncher;
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/strace to inject EIO";
  testing_support::ScratchDir scratch(true);
  make_entries(scratch.path(), {{"top", "<dir>"}, {"top/A.BMP", "pic"}});
  RunOptions o = bmz_options(scratch.path(), {});
  // The leak check of a sanitizer build cannot run under strace.
  const char* asan = std::getenv("ASAN_OPTIONS");
  o.program = "/usr/bin/env";
  o.args = {"ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0",
            "/usr/bin/strace",
            "-f",
            "-o",
            "/dev/null",
            "-e",
            "inject=getdents64:error=EIO:when=2",
            BMZ_BINARY,
            "-r",
            "top"};
  Finished r = testing_support::run(o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.stderr_text, "bmz: top: cannot be listed: Input/output error\n");
  EXPECT_TRUE(snapshot(scratch.path()) ==
              expected_snapshot({{"top", "<dir>"}, {"top/A.BMP", "pic"}}));
}

// Walking, bmz works on plain names inside each folder, yet every line shows
// the path from where it was started, output names too; after the tree, the
// names that follow are found where bmz was started.
TEST(BmzRecursive, LinesShowThePathFromTheStartAndLaterNamesAreFoundThere) {
  testing_support::ScratchDir scratch;
  make_entries(scratch.path(), {{"top", "<dir>"},
                                {"top/sub", "<dir>"},
                                {"top/sub/A.BMP", "pic"},
                                {"top/sub/B.BMP", "pic2"},
                                {"top/sub/B.BMZ", "old", 0444},
                                {"L.BMP", "pic"}});
  Finished r = run_bmz(scratch.path(), {"-rv", "top", "L.BMP"});
  EXPECT_EQ(r.status, 1);
  expect_text(r.stderr_text,
              "~top/sub/A\\.BMP:\t" + kRatio +
                  " -- replaced with top/sub/A\\.BMZ\n"
                  "bmz: top/sub/B\\.BMP: top/sub/B\\.BMZ exists and is read-only; not replaced\n"
                  "L\\.BMP:\t" +
                  kRatio + " -- replaced with L\\.BMZ\n",
              "standard error");
  auto now = snapshot(scratch.path());
  auto expected = expected_snapshot({{"top", "<dir>"},
                                     {"top/sub", "<dir>"},
                                     {"top/sub/A.BMZ", "z:P"},
                                     {"top/sub/B.BMP", "pic2"},
                                     {"top/sub/B.BMZ", "old"},
                                     {"L.BMZ", "z:P"}});
  EXPECT_TRUE(now == expected) << describe(now);
}

// A folder of the tree that someone renames away and replaces by a link to
// a folder outside, while bmz is in the tree, by then holding files of the
// same names. The swap is made while bmz is held back just before it
// deletes the first input: the files still to come in the folder it is in,
// and the folders not yet entered, are never reached through the link.
TEST(BmzRecursive, AFolderSwappedForALinkMidWalkLeadsNowhereOutsideTheTree) {
  std::string why;
  const std::string strace = testing_support::strace_program(&why);
  if (strace.empty()) GTEST_SKIP() << why;
  const std::vector<Entry> outside = {{"O", "<dir>"},
                                      {"O/x.bmp", "pic"},
                                      {"O/y.bmp", "pic2"},
                                      {"O/zoo", "<dir>"},
                                      {"O/zoo/z.bmp", "pic"}};
  struct Case {
    const char* what;
    const char* swapped;  // the folder renamed to T/moved, a link to ../O in its place
    std::vector<Entry> tree;
    std::vector<Entry> after;
    std::string err;
  } cases[] = {
      {"the folder being worked in",
       "T/a",
       {{"T/a/x.bmp", "pic"},
        {"T/a/y.bmp", "pic2"},
        {"T/a/zoo", "<dir>"},
        {"T/a/zoo/z.bmp", "pic"}},
       {{"T/moved/x.bmZ", "z:p"},
        {"T/moved/y.bmZ", "z2:p"},
        {"T/moved/zoo", "<dir>"},
        {"T/moved/zoo/z.bmZ", "z:p"}},
       ""},
      {"a folder listed but not yet entered",
       "T/b",
       {{"T/a/x.bmp", "pic"},
        {"T/b", "<dir>"},
        {"T/b/y.bmp", "pic2"},
        {"T/b/zoo", "<dir>"},
        {"T/b/zoo/z.bmp", "pic"}},
       {{"T/a/x.bmZ", "z:p"},
        {"T/moved", "<dir>"},
        {"T/moved/y.bmp", "pic2"},
        {"T/moved/zoo", "<dir>"},
        {"T/moved/zoo/z.bmp", "pic"}},
       "bmz: T/b: is a symbolic link, ignored\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::ScratchDir scratch;
    const std::string root = scratch.path();
    make_entries(root, outside);
    make_entries(root, {{"T", "<dir>"}, {"T/a", "<dir>"}});
    make_entries(root, c.tree);
    RunOptions o = bmz_options(root, {"-r", "T"});
    // A second and a half is far more than the swap takes once the first output is seen.
    o.wrapper = {strace,
                 "-f",
                 "-qq",
                 "-o",
                 "/dev/null",
                 "-e",
                 "inject=unlink,unlinkat:delay_enter=1500000:when=1"};
    Child child(o);
    const std::string first = root + "/T/a/x.bmZ";
    struct stat st;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (lstat(first.c_str(), &st) != 0 && child.running() &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string swapped = root + "/" + c.swapped;
    ASSERT_EQ(rename(swapped.c_str(), (root + "/T/moved").c_str()), 0) << swapped;
    ASSERT_EQ(symlink("../O", swapped.c_str()), 0);
    Finished r = child.wait();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stderr_text, c.err);
    std::vector<Entry> want = outside;
    want.push_back({"T", "<dir>"});
    want.push_back({c.swapped, "-> ../O"});
    if (std::string(c.swapped) != "T/a") want.push_back({"T/a", "<dir>"});
    want.push_back({"T/moved", "<dir>"});
    want.insert(want.end(), c.after.begin(), c.after.end());
    auto now = snapshot(root);
    auto expected = expected_snapshot(want);
    EXPECT_TRUE(now == expected) << "folder:\n"
                                 << describe(now) << "expected:\n"
                                 << describe(expected);
  }
}

// When the walk cannot go back to the folder above (its search permission
// taken away, say), the names still to come would be looked up in the wrong
// folder: the walk stops there with a line, and when bmz cannot go back to
// where it started either, so does the command.
TEST(BmzRecursive, AWalkThatCannotGoBackStopsThere) {
  std::string why;
  const std::string strace = testing_support::strace_program(&why);
  if (strace.empty()) GTEST_SKIP() << why;
  // The folders are entered and left in this order: top, top/sub, back to
  // top, back to where bmz started.
  struct Case {
    const char* fails;  // which of those fail
    std::vector<Entry> after;
    std::string err;
  } cases[] = {
      {"3",
       {{"top/sub/A.BMZ", "z:P"}, {"top/z.bmp", "pic2"}, {"L.BMZ", "z:P"}},
       "bmz: top/sub: cannot go back to the folder above it, the walk stops: Permission "
       "denied\n"},
      {"3+",
       {{"top/sub/A.BMZ", "z:P"}, {"top/z.bmp", "pic2"}, {"L.BMP", "pic"}},
       "bmz: top/sub: cannot go back to the folder above it, the walk stops: Permission "
       "denied\n"
       "bmz: top: cannot go back to the folder bmz was started in: Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fails);
    testing_support::ScratchDir scratch;
    make_entries(scratch.path(), {{"top", "<dir>"},
                                  {"top/sub", "<dir>"},
                                  {"top/sub/A.BMP", "pic"},
                                  {"top/z.bmp", "pic2"},
                                  {"L.BMP", "pic"}});
    RunOptions o = bmz_options(scratch.path(), {"-r", "top", "L.BMP"});
    o.wrapper = {strace,
                 "-f",
                 "-qq",
                 "-o",
                 "/dev/null",
                 "-e",
                 std::string("inject=fchdir:error=EACCES:when=") + c.fails};
    Finished r = testing_support::run(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stderr_text, c.err);
    std::vector<Entry> want = {{"top", "<dir>"}, {"top/sub", "<dir>"}};
    want.insert(want.end(), c.after.begin(), c.after.end());
    auto now = snapshot(scratch.path());
    EXPECT_TRUE(now == expected_snapshot(want)) << describe(now);
  }
}

// --- The commands the documentation shows ---------------------------------------------------

// Each bmz command that README.md and bmz(1) show, run by the shell as
// written, in a scratch folder with bmz on the PATH, doing what the text
// says of it.
struct DocCommand {
  const char* command;  // as the text shows it
  std::vector<Entry> before;
  int exit_status;
  std::vector<Entry> after;  // the whole folder afterwards (after `then` too)
  std::string out;           // key of standard output, or '~' and a regular expression
  std::string err;
  std::vector<std::string> then = {};  // bmz's arguments for a second step that shows a claim
};
void PrintTo(const DocCommand& c, std::ostream* os) {
  *os << c.command;
}

const DocCommand kDocCommands[] = {
    {"bmz PIC.BMP", {{"PIC.BMP", "pic"}}, 0, {{"PIC.BMZ", "z:P"}}, "", ""},
    {"bmz -d PIC.BMZ", {{"PIC.BMZ", "z:P"}}, 0, {{"PIC.BMP", "pic"}}, "", ""},
    {"bmz -t *.BMZ",
     {{"A.BMZ", "z:P"}, {"D.BMZ", "bad"}},
     1,
     {{"A.BMZ", "z:P"}, {"D.BMZ", "bad"}},
     "",
     "bmz: D.BMZ: damaged data at byte 5\n"},
    {"bmz -l *.BMZ",
     {{"A.BMZ", "z:P"}, {"B.BMZ", "z2:"}},
     0,
     {{"A.BMZ", "z:P"}, {"B.BMZ", "z2:"}},
     kListTitle + "[^\\n]* A\\.BMP\n[^\\n]* B\\.BM\n[^\\n]* \\(totals\\)\n",
     ""},
    {"bmz -r PICS",
     {{"PICS", "<dir>"}, {"PICS/A.BMP", "pic"}, {"PICS/SUB", "<dir>"}, {"PICS/SUB/B.BMP", "pic2"}},
     0,
     {{"PICS", "<dir>"}, {"PICS/A.BMZ", "z:P"}, {"PICS/SUB", "<dir>"}, {"PICS/SUB/B.BMZ", "z2:P"}},
     "",
     ""},
    {"bmz -d -r PICS",
     {{"PICS", "<dir>"},
      {"PICS/A.BMZ", "z:P"},
      {"PICS/N.TXT", "junk"},
      {"PICS/SUB", "<dir>"},
      {"PICS/SUB/B.BMZ", "z2:P"}},
     0,
     {{"PICS", "<dir>"},
      {"PICS/A.BMP", "pic"},
      {"PICS/N.TXT", "junk"},
      {"PICS/SUB", "<dir>"},
      {"PICS/SUB/B.BMP", "pic2"}},
     "",
     ""},
    {"bmz -c SEA.BMP > SEA.BMZ",
     {{"SEA.BMP", "pic"}},
     0,
     {{"SEA.BMP", "pic"}, {"SEA.BMZ", "z:P"}},
     "",
     ""},
    // No name character kept: that file restores as SEA.BM.
    {"bmz < SEA.BMP > SEA.BMZ",
     {{"SEA.BMP", "pic"}},
     0,
     {{"SEA.BMP", "pic"}, {"SEA.BM", "pic"}},
     "",
     "",
     {"-d", "SEA.BMZ"}},
    {"bmz --name=SEA.BMP < SEA.BMP > SEA.BMZ",
     {{"SEA.BMP", "pic"}},
     0,
     {{"SEA.BMP", "pic"}, {"SEA.BMZ", "z:P"}},
     "",
     ""},
    {"bmz -d < SEA.BMZ > SEA.BMP",
     {{"SEA.BMZ", "z:P"}},
     0,
     {{"SEA.BMZ", "z:P"}, {"SEA.BMP", "pic"}},
     "",
     ""},
    {"bmz -- -d", {{"-d", "pic"}}, 0, {{"-d.Z", "z:"}}, "", ""},
    {"bmz -dk SEA.BMZ", {{"SEA.BMZ", "z:P"}}, 0, {{"SEA.BMZ", "z:P"}, {"SEA.BMP", "pic"}}, "", ""},
    {"bmz -t *.BMZ && bmz -l *.BMZ",
     {{"A.BMZ", "z:P"}, {"B.BMZ", "z2:P"}},
     0,
     {{"A.BMZ", "z:P"}, {"B.BMZ", "z2:P"}},
     kListTitle + "[^\\n]* A\\.BMP\n[^\\n]* B\\.BMP\n[^\\n]* \\(totals\\)\n",
     ""},
    {"bmz -dc SEA.BMZ > ~/sea.bmp",
     {{"home", "<dir>"}, {"SEA.BMZ", "z:P"}},
     0,
     {{"home", "<dir>"}, {"home/sea.bmp", "pic"}, {"SEA.BMZ", "z:P"}},
     "",
     ""},
    {"bmz -dr PICS",
     {{"PICS", "<dir>"}, {"PICS/A.BMZ", "z:P"}},
     0,
     {{"PICS", "<dir>"}, {"PICS/A.BMP", "pic"}},
     "",
     ""},
    {"for f in *.BMP; do bmz \"$f\"; done",
     {{"A.BMP", "pic"}, {"B.BMP", "pic2"}},
     0,
     {{"A.BMZ", "z:P"}, {"B.BMZ", "z2:P"}},
     "",
     ""},
    // Two streams one after the other.
    {"bmz -c A.BMP B.BMP",
     {{"A.BMP", "pic"}, {"B.BMP", "pic2"}},
     0,
     {{"A.BMP", "pic"}, {"B.BMP", "pic2"}},
     "z:P+z2:P",
     ""},
};

std::string read_text(const std::string& path) {
  auto b = testing_support::read_file(path);
  if (!b) throw std::runtime_error("cannot read " + path);
  return text_of(*b);
}

// The manual page's text as it reads: its escapes for '-', '"' and '\'.
std::string unescape_roff(std::string s) {
  for (auto [from, to] : {std::pair<std::string, std::string>{"\\-", "-"},
                          {"\\(dq", "\""},
                          {"\\&", ""},
                          {"\\e", "\\"}})
    for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
  return s;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    v.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return v;
}

class BmzDocumentedCommands : public ::testing::TestWithParam<DocCommand> {};

TEST_P(BmzDocumentedCommands, DoWhatTheTextSays) {
  if (testing_support::through_launcher())
    GTEST_SKIP() << "the documented commands are POSIX shell lines, run with the native bmz";
  const DocCommand& c = GetParam();
  testing_support::ScratchDir scratch(true);
  make_entries(scratch.path(), c.before);
  std::string bin = BMZ_BINARY;
  RunOptions o = bmz_options(scratch.path(), {});
  o.program = "/bin/sh";
  o.args = {"-c", "PATH='" + bin.substr(0, bin.rfind('/')) + "':$PATH HOME=\"$PWD/home\"; " +
                      "export PATH HOME; " + c.command};
  Finished r = testing_support::run(o);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, c.exit_status);
  if (!c.out.empty() && c.out[0] == '~')
    expect_text(r.stdout_text, c.out, "standard output");
  else
    EXPECT_TRUE(r.stdout_text == text_of(bytes_of(c.out)))
        << "standard output: " << r.stdout_text.size() << " bytes";
  expect_text(r.stderr_text, c.err, "standard error");
  if (!c.then.empty()) {
    Finished t = run_bmz(scratch.path(), c.then);
    EXPECT_EQ(t.status, 0) << t.stderr_text;
  }
  auto now = snapshot(scratch.path());
  auto want = expected_snapshot(c.after);
  EXPECT_TRUE(now == want) << "folder:\n" << describe(now) << "expected:\n" << describe(want);
}

INSTANTIATE_TEST_SUITE_P(Cases, BmzDocumentedCommands, ::testing::ValuesIn(kDocCommands),
                         [](const ::testing::TestParamInfo<DocCommand>& param_info) {
                           return case_name(param_info.index, param_info.param.command);
                         });

// The table above and the text stay one: every command of the table is in
// the text, and every bmz command line of the README's code blocks and of
// the manual page's examples is in the table.
TEST(BmzDocumentedCommands, TheTableHoldsEveryCommandTheTextShows) {
  const std::string readme = read_text(std::string(WALLROT_SOURCE_DIR) + "/README.md");
  const std::string manual =
      unescape_roff(read_text(std::string(WALLROT_SOURCE_DIR) + "/docs/bmz.1"));
  auto in_table = [](const std::string& command) {
    for (const DocCommand& c : kDocCommands)
      if (command == c.command) return true;
    return false;
  };
  for (const DocCommand& c : kDocCommands)
    EXPECT_TRUE(readme.find(c.command) != std::string::npos ||
                manual.find(c.command) != std::string::npos)
        << c.command;

  std::vector<std::string> shown;
  bool in_block = false, measured = false;
  for (const std::string& line : lines_of(readme)) {
    // The performance section shows what the benchmarks printed, not commands.
    if (line.rfind("## ", 0) == 0) measured = line == "## Performance";
    if (line.rfind("```", 0) == 0) in_block = !in_block && !measured;
    // A command, then its description after a run of spaces.
    if (in_block && line.rfind("bmz ", 0) == 0) shown.push_back(line.substr(0, line.find("  ")));
  }
  in_block = false;
  for (const std::string& line : lines_of(manual)) {
    if (line == ".EX" || line == ".EE") in_block = line == ".EX";
    if (in_block && line.rfind("bmz ", 0) == 0) shown.push_back(line);
  }
  EXPECT_GE(shown.size(), 10u);  // the scan itself still finds the commands
  for (const std::string& command : shown) EXPECT_TRUE(in_table(command)) << command;
}

// --- Names ------------------------------------------------------------------------------------

struct NameCase {
  const char* input;
  const char* compressed;
  char saved;            // the saved character in the header, 0 for none
  const char* restored;  // what -d gives back
};
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.input;
}

const NameCase kNameCases[] = {
    {"PIC.BMP", "PIC.BMZ", 'P', "PIC.BMP"},
    {"pic.bmp", "pic.bmZ", 'p', "pic.bmp"},
    {"A.BM", "A.BMZ", 0, "A.BM"},
    {"A.", "A.Z", 0, "A"},  // the dot goes with the ".Z"
    {"NAME", "NAME.Z", 0, "NAME"},
    // Three characters after the dot, the most that come back.
    {"A.JPE", "A.JPZ", 'E', "A.JPE"},
    {"a.b.bmp", "a.b.bmZ", 'p', "a.b.bmp"},
    {"my picture.bmp", "my picture.bmZ", 'p', "my picture.bmp"},
    {"sea side", "sea side.Z", 0, "sea side"},
    {"\xC3\x96lbild.BMP", "\xC3\x96lbild.BMZ", 'P', "\xC3\x96lbild.BMP"},
    {"\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE.bmp", "\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE.bmZ", 'p',
     "\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE.bmp"},
    {"-d", "-d.Z", 0, "-d"},
    {"--x.bmp", "--x.bmZ", 'p', "--x.bmp"},
    {"pics/A.BMP", "pics/A.BMZ", 'P', "pics/A.BMP"},
    // A dot in the folder's name is not the suffix's.
    {"my.pics/SEA", "my.pics/SEA.Z", 0, "my.pics/SEA"},
    {"my.pics/a.b.c", "my.pics/a.b.cZ", 0, "my.pics/a.b.c"},
};

class BmzNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(BmzNames, CompressedBesideTheInputAndRestoredByTheHeader) {
  const NameCase& c = GetParam();
  if (testing_support::through_launcher() && std::string_view(c.input).ends_with("."))
    GTEST_SKIP() << "Windows drops a dot at the end of a name: there \"A.\" names the file A";
  testing_support::ScratchDir scratch(true);
  for (const char* dir : {"pics", "my.pics"}) mkdir((scratch / dir).c_str(), 0755);
  const Bytes data = pic();
  testing_support::write_file(scratch / c.input, data);

  Finished r = run_bmz(scratch.path(), {"--", c.input});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_EQ(r.stderr_text, "");
  EXPECT_FALSE(testing_support::exists(scratch / c.input));
  EXPECT_EQ(testing_support::read_file(scratch / c.compressed),
            testing_support::compress_bytes(data, c.saved));

  r = run_bmz(scratch.path(), {"-d", "--", c.compressed});
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_EQ(testing_support::read_file(scratch / c.restored), data);
  EXPECT_FALSE(testing_support::exists(scratch / c.compressed));
  // Nothing else appeared, in the folder or beside it.
  auto names = snapshot(scratch.path());
  EXPECT_EQ(names.size(), 3u) << describe(names);
}

INSTANTIATE_TEST_SUITE_P(Cases, BmzNames, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase>& param_info) {
                           return case_name(param_info.index, param_info.param.input);
                         });

// Names that Windows gives its devices, from a disk shared with another
// system, and restored names that it would change by dropping their last
// dot or space: there each is refused with a line and the folder stays as
// it was; on POSIX each is a file's name like any other.
struct SystemNameCase {
  const char* what;
  std::vector<std::string> args;
  std::vector<Entry> before;
  std::vector<Entry> posix_after;  // on POSIX, with status 0 and nothing said
  std::string windows_err;         // on Windows, with status 1 and the folder as before
};
void PrintTo(const SystemNameCase& c, std::ostream* os) {
  *os << c.what;
}

// clang-format off
const SystemNameCase kSystemNameCases[] = {
    {"compressing AUX.bmp", {"AUX.bmp"}, {{"AUX.bmp", "pic"}}, {{"AUX.bmZ", "z:p"}}, "bmz: AUX.bmp: names a device on this system, left alone\n"},
    {"compressing CON .BMP to standard output", {"-c", "CON .BMP"}, {{"CON .BMP", "pic"}}, {{"CON .BMP", "pic"}}, "bmz: CON .BMP: names a device on this system, left alone\n"},
    {"restoring NUL.BMZ", {"-d", "NUL.BMZ"}, {{"NUL.BMZ", "z:P"}}, {{"NUL.BMP", "pic"}}, "bmz: NUL.BMZ: names a device on this system, left alone\n"},
    {"testing com1.bmz", {"-t", "com1.bmz"}, {{"com1.bmz", "z:p"}}, {{"com1.bmz", "z:p"}}, "bmz: com1.bmz: names a device on this system, left alone\n"},
    {"restoring to a device name", {"-d", "COM1Z"}, {{"COM1Z", "z:"}}, {{"COM1", "pic"}}, "bmz: COM1Z: the restored name names a device on this system, not restored\n"},
    {"a saved space", {"-d", "SEA.BMZ"}, {{"SEA.BMZ", "z: "}}, {{"SEA.BM ", "pic"}}, "bmz: SEA.BMZ: the saved character 0x20 makes no plain file name, not restored\n"},
    {"a saved dot", {"-d", "SEA.BMZ"}, {{"SEA.BMZ", "z:."}}, {{"SEA.BM.", "pic"}}, "bmz: SEA.BMZ: the saved character '.' makes no plain file name, not restored\n"},
    {"a restored name ending in a dot", {"-d", "SEA..Z"}, {{"SEA..Z", "z:"}}, {{"SEA.", "pic"}}, "bmz: SEA..Z: the restored name ends in a dot or a space, which this system drops, not restored\n"},
};
// clang-format on

class BmzSystemNames : public ::testing::TestWithParam<SystemNameCase> {};

TEST_P(BmzSystemNames, RefusedWhereTheSystemWouldChangeThem) {
  const SystemNameCase& c = GetParam();
  const bool windows = testing_support::through_launcher();
  testing_support::ScratchDir scratch(true);
  make_entries(scratch.path(), c.before);
  Finished r = run_bmz(scratch.path(), c.args);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, windows ? 1 : 0);
  expect_text(r.stderr_text, windows ? c.windows_err : "", "standard error");
  auto now = snapshot(scratch.path());
  auto want = expected_snapshot(windows ? c.before : c.posix_after);
  EXPECT_TRUE(now == want) << "folder:\n" << describe(now) << "expected:\n" << describe(want);
}

INSTANTIATE_TEST_SUITE_P(Cases, BmzSystemNames, ::testing::ValuesIn(kSystemNameCases),
                         [](const ::testing::TestParamInfo<SystemNameCase>& param_info) {
                           return case_name(param_info.index, param_info.param.what);
                         });

// --- Existing outputs -------------------------------------------------------------------------

struct ExistingCase {
  const char* what;
  std::vector<std::string> args;
  std::vector<Entry> before;
  int exit_status;
  std::vector<Entry> after;
  std::string err;
};
void PrintTo(const ExistingCase& c, std::ostream* os) {
  *os << c.what;
}

const ExistingCase kExistingCases[] = {
    {"compress without -f: an error, both left alone",
     {"PIC.BMP"},
     {{"PIC.BMP", "pic"}, {"PIC.BMZ", "old"}},
     1,
     {{"PIC.BMP", "pic"}, {"PIC.BMZ", "old"}},
     "bmz: PIC.BMP: PIC.BMZ already exists; not replaced (-f replaces it)\n"},
    {"compress with -f: replaced",
     {"-f", "PIC.BMP"},
     {{"PIC.BMP", "pic"}, {"PIC.BMZ", "old"}},
     0,
     {{"PIC.BMZ", "z:P"}},
     ""},
    {"compress with --force and -k",
     {"--force", "-k", "PIC.BMP"},
     {{"PIC.BMP", "pic"}, {"PIC.BMZ", "old"}},
     0,
     {{"PIC.BMP", "pic"}, {"PIC.BMZ", "z:P"}},
     ""},
    {"restore without -f: an error, both left alone",
     {"-d", "PIC.BMZ"},
     {{"PIC.BMZ", "z:P"}, {"PIC.BMP", "old"}},
     1,
     {{"PIC.BMZ", "z:P"}, {"PIC.BMP", "old"}},
     "bmz: PIC.BMZ: PIC.BMP already exists; not replaced (-f replaces it)\n"},
    {"restore with -df: replaced",
     {"-df", "PIC.BMZ"},
     {{"PIC.BMZ", "z:P"}, {"PIC.BMP", "old"}},
     0,
     {{"PIC.BMP", "pic"}},
     ""},
    // -f is offered only where it would replace the output.
    {"a read-only output without -f",
     {"PIC.BMP"},
     {{"PIC.BMP", "pic"}, {"PIC.BMZ", "old", 0444}},
     1,
     {{"PIC.BMP", "pic"}, {"PIC.BMZ", "old"}},
     "bmz: PIC.BMP: PIC.BMZ exists and is read-only; not replaced\n"},
    {"a folder in the output's place without -f",
     {"-d", "PIC.BMZ"},
     {{"PIC.BMZ", "z:P"}, {"PIC.BMP", "<dir>"}},
     1,
     {{"PIC.BMZ", "z:P"}, {"PIC.BMP", "<dir>"}},
     "bmz: PIC.BMZ: PIC.BMP exists and is not a regular file; not replaced\n"},
    {"a read-only output is kept even with -f",
     {"-f", "PIC.BMP"},
     {{"PIC.BMP", "pic"}, {"PIC.BMZ", "old", 0444}},
     1,
     {{"PIC.BMP", "pic"}, {"PIC.BMZ", "old"}},
     "bmz: PIC.BMP: PIC.BMZ exists and is read-only; not replaced\n"},
    {"a read-only restored file is kept even with -f",
     {"-df", "PIC.BMZ"},
     {{"PIC.BMZ", "z:P"}, {"PIC.BMP", "old", 0400}},
     1,
     {{"PIC.BMZ", "z:P"}, {"PIC.BMP", "old"}},
     "bmz: PIC.BMZ: PIC.BMP exists and is read-only; not replaced\n"},
    {"a folder in the output's place",
     {"-f", "PIC.BMP"},
     {{"PIC.BMP", "pic"}, {"PIC.BMZ", "<dir>"}},
     1,
     {{"PIC.BMP", "pic"}, {"PIC.BMZ", "<dir>"}},
     "bmz: PIC.BMP: PIC.BMZ exists and is not a regular file; not replaced\n"},
    // The link itself is replaced; the file it pointed at is not written through.
    {"a link in the output's place, -f",
     {"-f", "PIC.BMP"},
     {{"PIC.BMP", "pic"}, {"OTHER", "old"}, {"PIC.BMZ", "-> OTHER"}},
     0,
     {{"OTHER", "old"}, {"PIC.BMZ", "z:P"}},
     ""},
    {"a link in the output's place, no -f",
     {"PIC.BMP"},
     {{"PIC.BMP", "pic"}, {"OTHER", "old"}, {"PIC.BMZ", "-> OTHER"}},
     1,
     {{"PIC.BMP", "pic"}, {"OTHER", "old"}, {"PIC.BMZ", "-> OTHER"}},
     "bmz: PIC.BMP: PIC.BMZ already exists; not replaced (-f replaces it)\n"},
    {"-c does not look at an existing output",
     {"-c", "PIC.BMP"},
     {{"PIC.BMP", "pic"}, {"PIC.BMZ", "old", 0444}},
     0,
     {{"PIC.BMP", "pic"}, {"PIC.BMZ", "old"}},
     ""},
    {"several files: only the one with an existing output fails",
     {"A.BMP", "B.BMP"},
     {{"A.BMP", "pic"}, {"B.BMP", "pic2"}, {"A.BMZ", "old"}},
     1,
     {{"A.BMP", "pic"}, {"A.BMZ", "old"}, {"B.BMZ", "z2:P"}},
     "bmz: A.BMP: A.BMZ already exists; not replaced (-f replaces it)\n"},
};

class BmzExistingOutputs : public ::testing::TestWithParam<ExistingCase> {};

TEST_P(BmzExistingOutputs, ReplacedOnlyWithForce) {
  const ExistingCase& c = GetParam();
  testing_support::ScratchDir scratch(true);
  make_entries(scratch.path(), c.before);
  Finished r = run_bmz(scratch.path(), c.args);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, c.exit_status);
  EXPECT_EQ(r.stderr_text, c.err);
  auto now = snapshot(scratch.path());
  auto want = expected_snapshot(c.after);
  EXPECT_TRUE(now == want) << "folder:\n" << describe(now) << "expected:\n" << describe(want);
  // A file left alone keeps its permission bits too.
  for (const Entry& e : c.before) {
    struct stat st;
    if (e.mode != 0644 && lstat((scratch / e.name).c_str(), &st) == 0) {
      EXPECT_EQ(st.st_mode & 07777, e.mode) << e.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BmzExistingOutputs, ::testing::ValuesIn(kExistingCases),
                         [](const ::testing::TestParamInfo<ExistingCase>& param_info) {
                           return case_name(param_info.index, param_info.param.what);
                         });

// --- Terminals ------------------------------------------------------------------------------

// Compressed data is neither written to a terminal nor read from one.
TEST(BmzTerminal, CompressedDataNeverMeetsATerminal) {
  struct Case {
    std::vector<std::string> args;
    Terminal terminal;
    std::string err;
  } cases[] = {
      {{}, Terminal::output, "bmz: compressed data not written to a terminal (use 'bmz > FILE')\n"},
      {{"-c", "PIC.BMP"},
       Terminal::output,
       "bmz: compressed data not written to a terminal (use 'bmz -c FILE > OUTPUT')\n"},
      {{"-d"},
       Terminal::input,
       "bmz: compressed data not read from a terminal (use 'bmz -d < FILE')\n"},
      {{"-t", "-"},
       Terminal::input,
       "bmz: compressed data not read from a terminal (use 'bmz -d < FILE')\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    testing_support::ScratchDir scratch(true);
    make_entries(scratch.path(), {{"PIC.BMP", "pic"}});
    RunOptions o = bmz_options(scratch.path(), c.args, pic());
    o.terminal = c.terminal;
    Child child(o);
    Finished r = child.wait();
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stderr_text, c.err);
    EXPECT_TRUE(snapshot(scratch.path()) == expected_snapshot({{"PIC.BMP", "pic"}}));
  }
  // Restored data may go to a terminal, and a terminal only sees the progress.
  testing_support::ScratchDir scratch(true);
  testing_support::write_file(
      scratch / "T.Z", testing_support::compress_bytes(testing_support::to_bytes("hi\n"), 0));
  RunOptions o = bmz_options(scratch.path(), {"-dc", "T.Z"});
  o.terminal = Terminal::output;
  Child child(o);
  EXPECT_EQ(child.wait().status, 0);
}

// Two joined streams: the second one's header is damage in the first
// one's code stream. -dc of the file writes what comes before it, as the
// filter does, and then reports it.
TEST(BmzStdout, RestoringJoinedStreamsWritesTheFirstPictureThenReportsTheDamage) {
  testing_support::ScratchDir scratch(true);
  const Bytes joined = bytes_of("z:P+z2:P");
  testing_support::write_file(scratch / "J.BMZ", joined);
  Finished named = run_bmz(scratch.path(), {"-dc", "J.BMZ"});
  Finished filter = run_bmz(scratch.path(), {"-d"}, joined);
  EXPECT_EQ(named.status, 1);
  const std::string first = text_of(pic());
  EXPECT_EQ(named.stdout_text.substr(0, first.size()), first);
  EXPECT_TRUE(named.stdout_text == filter.stdout_text);
  EXPECT_EQ(named.stderr_text, "bmz: J.BMZ: " + filter.stderr_text.substr(5));
  // The second header decodes as more picture than the first one records.
  EXPECT_EQ(named.stderr_text, "bmz: J.BMZ: runs past its bitmap header's size (more than " +
                                   std::to_string(pic().size() + 3) + " of " +
                                   std::to_string(pic().size()) + " bytes)\n");
  EXPECT_EQ(testing_support::read_file(scratch / "J.BMZ"), joined);
}

// -b sets the widest code: the header's flags byte says it, the file and the
// stream forms agree, and every width restores to the same bytes. A width
// outside 9 to 16 is a usage error that touches nothing.
TEST(BmzBits, EveryWidthFromNineToSixteenRestores) {
  testing_support::ScratchDir scratch(true);
  // Large and varied enough that narrow dictionaries fill and clear, with a
  // bitmap header that records the whole.
  Bytes data = testing_support::concat(pic(), testing_support::make_picture(24, 320, 240));
  for (std::size_t k = 0; k < 4; ++k)
    data[2 + k] = static_cast<std::uint8_t>(data.size() >> (8 * k));
  for (int bits = 9; bits <= 16; ++bits) {
    SCOPED_TRACE("bits " + std::to_string(bits));
    testing_support::write_file(scratch / "A.BMP", data);
    const std::string b = std::to_string(bits);
    Finished r = run_bmz(scratch.path(), {bits % 2 ? "--bits=" + b : "-b" + b, "A.BMP"});
    ASSERT_EQ(r.status, 0) << r.stderr_text;
    auto z = testing_support::read_file(scratch / "A.BMZ");
    ASSERT_TRUE(z.has_value());
    ASSERT_GE(z->size(), 4u);
    EXPECT_EQ((*z)[2], 0x80 | 0x20 | bits);
    Finished filter = run_bmz(scratch.path(), {"-b", b, "--name", "A.BMP"}, data);
    EXPECT_TRUE(filter.stdout_text == text_of(*z));
    r = run_bmz(scratch.path(), {"-d", "A.BMZ"});
    ASSERT_EQ(r.status, 0) << r.stderr_text;
    EXPECT_EQ(testing_support::read_file(scratch / "A.BMP"), data);
  }
  for (const char* bad : {"8", "17", "x", "", "012"}) {
    SCOPED_TRACE(std::string("-b '") + bad + "'");
    Finished r = run_bmz(scratch.path(), {"-b", bad, "A.BMP"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.stderr_text, "bmz: the code width must be 9 to 16 bits, not '" + std::string(bad) +
                                 "'\nTry 'bmz --help' for more information.\n");
    EXPECT_EQ(testing_support::read_file(scratch / "A.BMP"), data);
  }
}

// With standard input and standard error at a terminal, an output that -f
// would replace is replaced only if the person answers y. Anywhere else,
// and for an output that -f would not replace either, no question.
TEST(BmzTerminal, AskedBeforeReplacingAnOutput) {
  // Wine gives a program on a pseudo-terminal no console to read an answer from.
  if (testing_support::through_launcher())
    GTEST_SKIP() << "through Wine a pseudo-terminal is no console for the question";
  const std::string question = "bmz: PIC.BMZ already exists; replace it? (y/N) ";
  struct Case {
    const char* answer;  // typed once the question shows; null: none is asked
    Terminal terminal;
    unsigned output_mode;
    int exit_status;
    bool replaced;
    std::string err;  // what the screen or standard error shows after the question
  } cases[] = {
      {"y\n", Terminal::input_and_error, 0644, 0, true, ""},
      {"n\n", Terminal::input_and_error, 0644, 1, false,
       "bmz: PIC.BMP: PIC.BMZ already exists; not replaced\r\n"},
      {"\n", Terminal::input_and_error, 0644, 1, false,
       "bmz: PIC.BMP: PIC.BMZ already exists; not replaced\r\n"},
      {nullptr, Terminal::input_and_error, 0444, 1, false,
       "bmz: PIC.BMP: PIC.BMZ exists and is read-only; not replaced\r\n"},
      {nullptr, Terminal::input, 0644, 1, false,
       "bmz: PIC.BMP: PIC.BMZ already exists; not replaced (-f replaces it)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.answer ? c.answer : "no question") + " " + c.err);
    testing_support::ScratchDir scratch(true);
    make_entries(scratch.path(), {{"PIC.BMP", "pic"}, {"PIC.BMZ", "old", c.output_mode}});
    RunOptions o = bmz_options(scratch.path(), {"PIC.BMP"});
    o.terminal = c.terminal;
    Child child(o);
    if (c.answer) {
      ASSERT_TRUE(child.wait_for_screen(question));
      child.type(c.answer);
    } else {
      // A question nobody answers would wait for ever.
      for (int ms = 0; ms < 10000 && child.running(); ++ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (child.running()) child.signal(SIGKILL);
    }
    Finished r = child.wait();
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.exit_status);
    // The screen shows the question, the echo of the answer, then the rest.
    std::string shown = r.stderr_text;
    if (c.answer) {
      std::string echo = c.answer;
      echo.insert(echo.size() - 1, "\r");
      ASSERT_EQ(shown.rfind(question + echo, 0), 0u) << shown;
      shown.erase(0, question.size() + echo.size());
    }
    EXPECT_EQ(shown, c.err);
    auto now = snapshot(scratch.path());
    auto want =
        expected_snapshot(c.replaced ? std::vector<Entry>{{"PIC.BMZ", "z:P"}}
                                     : std::vector<Entry>{{"PIC.BMP", "pic"}, {"PIC.BMZ", "old"}});
    EXPECT_TRUE(now == want) << describe(now);
  }
}

// --- -l and -t --------------------------------------------------------------------------------

// The seven bytes A B A B A B A with 'P' saved make 9 bytes, and an empty
// file makes the 4-byte header alone: fixed numbers for the table's layout.
TEST(BmzList, LaidOutAsGzipLikeToolsDo) {
  testing_support::ScratchDir scratch(true);
  testing_support::write_file(scratch / "A.BMZ", testing_support::compress_bytes(
                                                     testing_support::to_bytes("ABABABA"), 'P'));
  testing_support::write_file(scratch / "E.BMZ", testing_support::compress_bytes({}, 'P'));
  Finished r = run_bmz(scratch.path(), {"-l", "A.BMZ", "E.BMZ"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stderr_text, "");
  EXPECT_EQ(r.stdout_text,
            "         compressed        uncompressed  ratio uncompressed_name\n"
            "                  9                   7 -28.5% A.BMP\n"
            "                  4                   0   0.0% E.BMP\n"
            "                 13                   7 -85.7% (totals)\n");

  // One file: no totals line.
  r = run_bmz(scratch.path(), {"-l", "A.BMZ"});
  EXPECT_EQ(r.stdout_text,
            "         compressed        uncompressed  ratio uncompressed_name\n"
            "                  9                   7 -28.5% A.BMP\n");
  // Standard input has no name to restore to.
  r = run_bmz(scratch.path(), {"-l"}, *testing_support::read_file(scratch / "A.BMZ"));
  EXPECT_EQ(r.stdout_text,
            "         compressed        uncompressed  ratio uncompressed_name\n"
            "                  9                   7 -28.5% stdout\n");
}

// With -v each row begins with what the header tells: the widest code,
// block mode, and the saved character (printable, in hex, or "-" for none);
// a damaged file's too, and blanks on the totals line.
TEST(BmzList, VerboseAddsTheCodeWidthTheBlockModeAndTheSavedCharacter) {
  using testing_support::compress_all;
  const Bytes abababa = testing_support::to_bytes("ABABABA");
  testing_support::ScratchDir scratch(true);
  testing_support::write_file(scratch / "A.BMZ", compress_all(abababa, 'P'));
  testing_support::write_file(scratch / "W.BMZ", compress_all(abababa, 'P', SIZE_MAX, 16));
  testing_support::write_file(scratch / "N.Z", compress_all(abababa, 0));
  testing_support::write_file(scratch / "H.BMZ", compress_all(abababa, 0xE9));
  // 12 bits without block mode: code 256 is the first entry, "AB".
  testing_support::write_file(
      scratch / "O.BMZ",
      testing_support::concat({0x1F, 0x9D, 0x0C}, testing_support::pack_codes({65, 66, 256}, 9)));
  testing_support::write_file(scratch / "D.BMZ", bytes_of("bad"));
  Finished r = run_bmz(scratch.path(), {"-lv", "A.BMZ", "W.BMZ", "N.Z", "H.BMZ", "O.BMZ", "D.BMZ"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.stderr_text, "bmz: D.BMZ: damaged data at byte 5\n");
  EXPECT_EQ(r.stdout_text,
            "bits block saved          compressed        uncompressed  ratio uncompressed_name\n"
            "  12   yes     P                   9                   7 -28.5% A.BMP\n"
            "  16   yes     P                   9                   7 -28.5% W.BMP\n"
            "  12   yes     -                   8                   7 -14.2% N\n"
            "  12   yes  0xE9                   9                   7 -28.5% H.BM\xE9\n"
            "  12    no     -                   7                   4 -75.0% O.BM\n"
            "  12   yes     P                   7             damaged      - D.BMP\n"
            "                                  42                  32 -31.2% (totals)\n");

  // Standard input, and the order of -v and -l does not matter.
  r = run_bmz(scratch.path(), {"-v", "-l"}, *testing_support::read_file(scratch / "O.BMZ"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stdout_text,
            "bits block saved          compressed        uncompressed  ratio uncompressed_name\n"
            "  12    no     -                   7                   4 -75.0% stdout\n");
  // -q after -v: the plain table.
  r = run_bmz(scratch.path(), {"-lvq", "A.BMZ"});
  EXPECT_EQ(r.stdout_text,
            "         compressed        uncompressed  ratio uncompressed_name\n"
            "                  9                   7 -28.5% A.BMP\n");
}

// A picture whose bitmap header records no size (the field is 0, as some
// writers leave it).
Bytes sizeless_pic() {
  Bytes b = pic();
  std::fill(b.begin() + 2, b.begin() + 6, 0);
  return b;
}

// A folder as it may be found: sound files, files cut short at several
// places, a damaged one, one that is not compressed at all.
class BmzMixedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const Bytes z = testing_support::compress_bytes(pic(), 'P');
    const Bytes z2 = testing_support::compress_bytes(pic2(), 'P');
    const Bytes z0 = testing_support::compress_bytes(sizeless_pic(), 'P');
    ASSERT_GT(z.size(), 1000u);
    files_ = {
        {"GOOD.BMZ", z},
        {"GOOD2.BMZ", z2},
        // Cut where a group of 11-bit codes ends (4 header bytes, then 288
        // bytes of 9-bit codes, 640 of 10-bit ones and six groups of 11
        // bytes): the format has no length, so only the bitmap's own size
        // shows the cut; without one, what the whole codes hold is all there is.
        {"CUT.BMZ", Bytes(z.begin(), z.begin() + 998)},
        {"CUTNOSIZE.BMZ", Bytes(z0.begin(), z0.begin() + 998)},
        // Cut inside a group: the bits after its last whole code show it.
        {"TORN.BMZ", Bytes(z.begin(), z.begin() + 1000)},
        {"HEAD.BMZ", Bytes(z.begin(), z.begin() + 3)},  // cut before the saved character
        {"SIG.BMZ", Bytes(z.begin(), z.begin() + 2)},   // cut after the signature
        {"DAMAGED.BMZ", bytes_of("bad")},
        {"TEXT.BMZ", bytes_of("junk")},
    };
    for (const auto& [name, bytes] : files_) testing_support::write_file(scratch_ / name, bytes);
  }
  std::vector<std::string> all_names() const {
    std::vector<std::string> v;
    for (const auto& f : files_) v.push_back(f.first);
    return v;
  }
  void expect_untouched() const {
    auto now = snapshot(scratch_.path());
    EXPECT_EQ(now.size(), files_.size()) << describe(now);
    for (const auto& [name, bytes] : files_) EXPECT_EQ(now[name], text_of(bytes)) << name;
  }
  // What the whole codes of CUT.BMZ hold.
  std::string cut_size() const {
    auto b = testing_support::restore_bytes(files_[2].second);
    return b ? std::to_string(b->size()) : "?";
  }
  testing_support::ScratchDir scratch_{true};
  std::vector<std::pair<std::string, Bytes>> files_;
};

TEST_F(BmzMixedFolder, TestReportsEachBadFileAndTheRestPass) {
  std::vector<std::string> args{"-t"};
  for (const std::string& n : all_names()) args.push_back(n);
  Finished r = run_bmz(scratch_.path(), args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.stdout_text, "");
  EXPECT_EQ(r.stderr_text, "bmz: CUT.BMZ: ends before its bitmap header's size (" + cut_size() +
                               " of " + std::to_string(pic().size()) +
                               " bytes)\n"
                               "bmz: TORN.BMZ: unexpected end of file\n"
                               "bmz: HEAD.BMZ: the header ends before its saved character\n"
                               "bmz: SIG.BMZ: not a compressed file\n"
                               "bmz: DAMAGED.BMZ: damaged data at byte 5\n"
                               "bmz: TEXT.BMZ: not a compressed file\n");
  expect_untouched();

  r = run_bmz(scratch_.path(), {"-t", "GOOD.BMZ", "CUTNOSIZE.BMZ", "GOOD2.BMZ"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stderr_text, "");
}

TEST_F(BmzMixedFolder, ListShowsSoundAndDamagedFilesAndReportsTheRest) {
  std::vector<std::string> args{"-l"};
  for (const std::string& n : all_names()) args.push_back(n);
  Finished r = run_bmz(scratch_.path(), args);
  EXPECT_EQ(r.status, 1);
  const std::uint64_t good = files_[0].second.size(), good2 = files_[1].second.size();
  const std::uint64_t original = pic().size();
  const auto cut = testing_support::restore_bytes(files_[3].second);
  ASSERT_TRUE(cut.has_value());
  const std::uint64_t cut_original = cut->size();
  ASSERT_LT(cut_original, original);
  std::regex row("( *[0-9]+) ( *[0-9]+|  *damaged) ( *-?[0-9.]+%|     -) (.*)");
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = r.stdout_text.find('\n', at)) != std::string::npos;
       at = nl + 1)
    lines.push_back(r.stdout_text.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 8u) << r.stdout_text;
  EXPECT_EQ(lines[0], "         compressed        uncompressed  ratio uncompressed_name");
  struct Row {
    std::uint64_t compressed;
    std::string original, name;
  };
  std::vector<Row> rows;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[k], m, row)) << lines[k];
    EXPECT_EQ(lines[k].size(), 19 + 1 + 19 + 1 + 6 + 1 + m[4].length()) << lines[k];
    std::string orig = m[2].str();
    orig.erase(0, orig.find_first_not_of(' '));
    rows.push_back({std::stoull(m[1].str()), orig, m[4].str()});
  }
  EXPECT_EQ(rows[0].compressed, good);
  EXPECT_EQ(rows[0].original, std::to_string(original));
  EXPECT_EQ(rows[0].name, "GOOD.BMP");
  EXPECT_EQ(rows[1].compressed, good2);
  EXPECT_EQ(rows[1].name, "GOOD2.BMP");
  EXPECT_EQ(rows[2].compressed, 998u);
  EXPECT_EQ(rows[2].original, "damaged");
  EXPECT_EQ(rows[2].name, "CUT.BMP");
  EXPECT_EQ(rows[3].compressed, 998u);
  EXPECT_EQ(rows[3].original, std::to_string(cut_original));
  EXPECT_EQ(rows[3].name, "CUTNOSIZE.BMP");
  EXPECT_EQ(rows[4].compressed, 1000u);
  EXPECT_EQ(rows[4].original, "damaged");
  EXPECT_EQ(rows[4].name, "TORN.BMP");
  EXPECT_EQ(rows[5].compressed, bytes_of("bad").size());
  EXPECT_EQ(rows[5].original, "damaged");
  EXPECT_EQ(rows[5].name, "DAMAGED.BMP");
  // The totals count what decoded.
  EXPECT_EQ(rows[6].compressed, good + good2 + 998);
  EXPECT_EQ(rows[6].original, std::to_string(original + original + cut_original));
  EXPECT_EQ(rows[6].name, "(totals)");
  EXPECT_EQ(r.stderr_text, "bmz: CUT.BMZ: ends before its bitmap header's size (" + cut_size() +
                               " of " + std::to_string(original) +
                               " bytes)\n"
                               "bmz: TORN.BMZ: unexpected end of file\n"
                               "bmz: HEAD.BMZ: the header ends before its saved character\n"
                               "bmz: SIG.BMZ: not a compressed file\n"
                               "bmz: DAMAGED.BMZ: damaged data at byte 5\n"
                               "bmz: TEXT.BMZ: not a compressed file\n");
  expect_untouched();

  // With -t, -l is enough: the same table.
  args.insert(args.begin(), "-t");
  Finished both = run_bmz(scratch_.path(), args);
  EXPECT_EQ(both.stdout_text, r.stdout_text);
  EXPECT_EQ(both.status, 1);
}

TEST(BmzList, ANameThatWouldNotRestoreIsShownAsUnknown) {
  testing_support::ScratchDir scratch(true);
  testing_support::write_file(scratch / "A.BMZ", bytes_of("z:/"));
  testing_support::write_file(scratch / "B.BMP", bytes_of("z:P"));
  Finished r = run_bmz(scratch.path(), {"-l", "A.BMZ", "B.BMP"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.stdout_text.find("% ?\n"), std::string::npos) << r.stdout_text;
  EXPECT_EQ(r.stdout_text.find("B.BMP"), std::string::npos) << r.stdout_text;
  EXPECT_EQ(r.stderr_text,
            "bmz: A.BMZ: would not be restored: the saved character '/' makes no plain file name\n"
            "bmz: B.BMP: would not be restored: the name does not end in 'Z' or 'z'\n");
  r = run_bmz(scratch.path(), {"-lq", "A.BMZ", "B.BMP"});
  EXPECT_EQ(r.stderr_text, "");
}

// --- Names in the lines ---------------------------------------------------------------------

// A control character of a name, or of what was typed, printed as it is,
// writes a line of its own (a line feed) or rewrites the line: every line of
// bmz, on standard error and in the listing, shows it as '?' instead. '#'
// stands for the control character in names, and for its '?' in the lines.
TEST(BmzLines, ControlCharactersOfNamesAndWhatWasTypedAreQuestionMarks) {
  using testing_support::with;
  const bool wine = testing_support::through_launcher();
  const std::string title = "         compressed        uncompressed  ratio uncompressed_name\n";
  for (const testing_support::ControlCase& c : testing_support::kControls) {
    SCOPED_TRACE(c.what);
    const bool files = !wine || c.in_windows_names;
    const struct Case {
      bool runs;
      std::vector<std::string> args;
      std::vector<Entry> before, after;
      int status;
      std::string out, err;  // exact, or with a leading '~' a regular expression
    } cases[] = {
        // Lines about a file.
        {true,
         {"-d", "A#B.BMP"},
         {},
         {},
         1,
         "",
         "bmz: A?B.BMP: the name does not end in 'Z' or 'z', not restored\n"},
        {files,
         {"-d", "A#B.BMZ"},
         {{"A#B.BMZ", "junk"}},
         {{"A#B.BMZ", "junk"}},
         1,
         "",
         "bmz: A?B.BMZ: not a compressed file\n"},
        {files,
         {"-v", "A#B.BMP"},
         {{"A#B.BMP", "pic"}},
         {{"A#B.BMZ", "z:P"}},
         0,
         "",
         "~A\\?B\\.BMP:\t" + kRatio + " -- replaced with A\\?B\\.BMZ\n"},
        {files,
         {"-l", "A#B.BMZ"},
         {{"A#B.BMZ", "z:P"}},
         {{"A#B.BMZ", "z:P"}},
         0,
         "~" + title + " +[0-9]+ +[0-9]+ " + kRatio + " A\\?B\\.BMP\n",
         ""},
        {files,
         {"-l", "A#B.BMZ"},
         {{"A#B.BMZ", "bad"}},
         {{"A#B.BMZ", "bad"}},
         1,
         "~" + title + " +[0-9]+ +damaged +- A\\?B\\.BMP\n",
         "bmz: A?B.BMZ: damaged data at byte 5\n"},
        {files,
         {"-r", "-v", "t#p"},
         {{"t#p", "<dir>"}, {"t#p/A#B.BMP", "pic"}},
         {{"t#p", "<dir>"}, {"t#p/A#B.BMZ", "z:P"}},
         0,
         "",
         "~t\\?p/A\\?B\\.BMP:\t" + kRatio + " -- replaced with t\\?p/A\\?B\\.BMZ\n"},
        {files && testing_support::program_sees_links(),
         {"-r", "top"},
         {{"top", "<dir>"}, {"top/L#K.BMP", "-> nowhere"}},
         {{"top", "<dir>"}, {"top/L#K.BMP", "-> nowhere"}},
         0,
         "",
         "bmz: top/L?K.BMP: is a symbolic link, ignored\n"},
        // Usage errors that quote what was typed.
        {true,
         {"--bits=1#2"},
         {},
         {},
         2,
         "",
         "bmz: the code width must be 9 to 16 bits, not '1?2'\n" + kTryHelp},
        {true,
         {"--name=A.B#Z"},
         {},
         {},
         2,
         "",
         "bmz: --name: 'A.B?Z' has no compressed name\n" + kTryHelp},
        {true, {"--ke#ep"}, {}, {}, 2, "", "bmz: unknown option '--ke?ep'\n" + kTryHelp},
    };
    for (const Case& k : cases) {
      if (!k.runs) continue;
      std::vector<std::string> args;
      for (const std::string& a : k.args) args.push_back(with(a, c.bytes));
      SCOPED_TRACE(k.args.back());
      std::vector<Entry> before = k.before, after = k.after;
      for (Entry& e : before) e.name = with(e.name, c.bytes);
      for (Entry& e : after) e.name = with(e.name, c.bytes);
      testing_support::ScratchDir scratch(true);
      make_entries(scratch.path(), before);
      Finished r = run_bmz(scratch.path(), args);
      ASSERT_TRUE(r.exited);
      EXPECT_EQ(r.status, k.status);
      expect_text(r.stdout_text, k.out, "standard output");
      expect_text(r.stderr_text, k.err, "standard error");
      EXPECT_TRUE(snapshot(scratch.path()) == expected_snapshot(after))
          << describe(snapshot(scratch.path()));
    }
  }
}

// The question before an output is replaced, and the line after it.
TEST(BmzLines, TheQuestionShowsControlCharactersAsQuestionMarks) {
  if (testing_support::through_launcher())
    GTEST_SKIP() << "through Wine a pseudo-terminal is no console for the question";
  using testing_support::with;
  for (const testing_support::ControlCase& c : testing_support::kControls) {
    SCOPED_TRACE(c.what);
    testing_support::ScratchDir scratch(true);
    make_entries(scratch.path(),
                 {{with("A#B.BMP", c.bytes), "pic"}, {with("A#B.BMZ", c.bytes), "old"}});
    RunOptions o = bmz_options(scratch.path(), {with("A#B.BMP", c.bytes)});
    o.terminal = Terminal::input_and_error;
    Child child(o);
    const std::string question = "bmz: A?B.BMZ already exists; replace it? (y/N) ";
    ASSERT_TRUE(child.wait_for_screen(question));
    child.type("n\n");
    Finished r = child.wait();
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stderr_text,
              question + "n\r\nbmz: A?B.BMP: A?B.BMZ already exists; not replaced\r\n");
  }
}

// --- Hard links -------------------------------------------------------------------------------

// A file with other names is left alone in either direction, as gzip-like
// tools leave it: deleting one name would save no space, and the other names
// would keep the old form; -q leaves it alone silently. -f converts it; the
// other names keep the old file.
TEST(BmzHardLinks, AFileWithOtherLinksIsConvertedOnlyWithForce) {
  struct Case {
    std::vector<std::string> args;
    const char* input;
    const char* input_key;
    const char* output;
    const char* output_key;
    const char* refusal;
  } cases[] = {
      {{"PIC.BMP"}, "PIC.BMP", "pic", "PIC.BMZ", "z:P", "not compressed"},
      {{"-d", "PIC.BMZ"}, "PIC.BMZ", "z:P", "PIC.BMP", "pic", "not restored"},
  };
  for (const Case& c : cases) {
    for (int others : {1, 2}) {
      SCOPED_TRACE(std::string(c.input) + " with " + std::to_string(others) + " other links");
      testing_support::ScratchDir scratch(true);
      mkdir((scratch / "keep").c_str(), 0755);
      make_entries(scratch.path(), {{c.input, c.input_key}});
      std::vector<Entry> links;
      for (int k = 1; k <= others; ++k) {
        std::string name = "keep/LINK" + std::to_string(k);
        ASSERT_EQ(link((scratch / c.input).c_str(), (scratch / name).c_str()), 0);
        links.push_back({name, c.input_key});
      }
      std::vector<Entry> before = links;
      before.push_back({c.input, c.input_key});
      before.push_back({"keep", "<dir>"});
      Finished r = run_bmz(scratch.path(), c.args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.stderr_text, std::string("bmz: ") + c.input + ": has " + std::to_string(others) +
                                   (others == 1 ? " other link, " : " other links, ") + c.refusal +
                                   "\n");
      auto now = snapshot(scratch.path());
      EXPECT_TRUE(now == expected_snapshot(before)) << describe(now);

      // -q leaves it alone without a word; the status still tells.
      for (const char* quiet : {"-q", "-vq"}) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), quiet);
        r = run_bmz(scratch.path(), args);
        EXPECT_EQ(r.status, 1) << quiet;
        EXPECT_EQ(r.stderr_text, "") << quiet;
        now = snapshot(scratch.path());
        EXPECT_TRUE(now == expected_snapshot(before)) << quiet << "\n" << describe(now);
      }

      // Testing and writing to standard output delete nothing: no refusal.
      std::vector<std::string> to_stdout = c.args;
      to_stdout.insert(to_stdout.begin(), "-c");
      r = run_bmz(scratch.path(), to_stdout);
      EXPECT_EQ(r.status, 0) << r.stderr_text;
      EXPECT_TRUE(r.stdout_text == text_of(bytes_of(c.output_key)));

      std::vector<std::string> forced = c.args;
      forced.insert(forced.begin(), "-f");
      r = run_bmz(scratch.path(), forced);
      EXPECT_EQ(r.status, 0) << r.stderr_text;
      std::vector<Entry> after = links;
      after.push_back({c.output, c.output_key});
      after.push_back({"keep", "<dir>"});
      now = snapshot(scratch.path());
      EXPECT_TRUE(now == expected_snapshot(after)) << describe(now);
    }
  }
}

// --- wallrot and bmz --------------------------------------------------------------------------

class BmzInteroperation : public ::testing::Test {
 protected:
  testing_support::ScratchDir scratch_;
};

TEST_F(BmzInteroperation, WhatWallrotCompressedBmzRestores) {
  const Bytes sea = testing_support::make_picture(3, 200, 150);
  const Bytes sky = testing_support::make_picture(4, 200, 150);
  testing_support::write_file(scratch_ / "SEA.BMP", sea);
  testing_support::write_file(scratch_ / "SKY.BMP", sky);
  testing_support::RunOptions o;
  o.dir = scratch_.path();
  testing_support::Finished f = testing_support::run_wallrot(o);
  ASSERT_TRUE(f.exited);
  ASSERT_EQ(f.status, 0) << f.stderr_text;
  // wallrot compressed both and restored one of them; the other is left.
  std::string left = testing_support::exists(scratch_ / "SEA.BMZ") ? "SEA" : "SKY";
  ASSERT_TRUE(testing_support::exists(scratch_ / (left + ".BMZ")));
  Finished r = run_bmz(scratch_.path(), {"-d", left + ".BMZ"});
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_EQ(testing_support::read_file(scratch_ / (left + ".BMP")), left == "SEA" ? sea : sky);
}

TEST_F(BmzInteroperation, WhatBmzCompressedWallrotRestores) {
  const Bytes sea = testing_support::make_picture(5, 200, 150);
  testing_support::write_file(scratch_ / "SEA.BMP", sea);
  Finished r = run_bmz(scratch_.path(), {"SEA.BMP"});
  ASSERT_EQ(r.status, 0) << r.stderr_text;
  // The same bytes as wallrot's own compression of the picture.
  EXPECT_EQ(testing_support::read_file(scratch_ / "SEA.BMZ"),
            testing_support::compress_bytes(sea, 'P'));
  testing_support::RunOptions o;
  o.dir = scratch_.path();
  testing_support::Finished f = testing_support::run_wallrot(o);
  ASSERT_TRUE(f.exited);
  EXPECT_EQ(f.status, 0) << f.stderr_text;
  EXPECT_EQ(testing_support::read_file(scratch_ / "SEA.BMP"), sea);
  EXPECT_FALSE(testing_support::exists(scratch_ / "SEA.BMZ"));
}

// --- What is carried over ---------------------------------------------------------------------

struct stat stat_of(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

TEST(BmzCarriedOver, PermissionBitsAndModificationTimeBothWays) {
  testing_support::ScratchDir scratch;
  const Bytes data = pic();
  for (unsigned mode : {0640u, 0444u}) {
    SCOPED_TRACE(mode);
    testing_support::write_file(scratch / "PIC.BMP", data, mode);
    struct timespec times[2] = {{1'000'000'000, 0}, {1'234'567'890, 123'456'789}};
    ASSERT_EQ(utimensat(AT_FDCWD, (scratch / "PIC.BMP").c_str(), times, 0), 0);

    ASSERT_EQ(run_bmz(scratch.path(), {"PIC.BMP"}).status, 0);
    // Windows has only the read-only attribute, and times in 100 ns ticks.
    const bool all_bits = testing_support::program_keeps_all_mode_bits();
    const long long nsec = testing_support::carried_nsec(times[1].tv_nsec);
    struct stat z = stat_of(scratch / "PIC.BMZ");
    if (all_bits) {
      EXPECT_EQ(z.st_mode & 07777, mode);
    }
    EXPECT_EQ((z.st_mode & 0222) == 0, (mode & 0222) == 0);
    EXPECT_EQ(z.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(z.st_mtim.tv_nsec, nsec);

    ASSERT_EQ(run_bmz(scratch.path(), {"-d", "PIC.BMZ"}).status, 0);
    struct stat b = stat_of(scratch / "PIC.BMP");
    if (all_bits) {
      EXPECT_EQ(b.st_mode & 07777, mode);
    }
    EXPECT_EQ((b.st_mode & 0222) == 0, (mode & 0222) == 0);
    EXPECT_EQ(b.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(b.st_mtim.tv_nsec, nsec);
    EXPECT_EQ(testing_support::read_file(scratch / "PIC.BMP"), data);
    unlink((scratch / "PIC.BMP").c_str());
  }
}

// --- Full disks and breaks --------------------------------------------------------------------

TEST(BmzCrashSafety, AFullDiskCostsNoInputAndLeavesNoOutput) {
  struct Case {
    std::vector<std::string> args;
    const char* input;
    const char* input_key;
  } cases[] = {{{"PIC.BMP"}, "PIC.BMP", "pic"}, {{"-d", "PIC.BMZ"}, "PIC.BMZ", "z:P"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    testing_support::ScratchDir scratch;
    make_entries(scratch.path(), {{c.input, c.input_key}, {"OTHER.BMP", "pic2"}});
    RunOptions o = bmz_options(scratch.path(), c.args);
    o.file_size_limit = 1000;
    Child child(o);
    Finished r = child.wait();
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stderr_text.rfind(std::string("bmz: ") + c.input + ": write failed: ", 0), 0u)
        << r.stderr_text;
    auto now = snapshot(scratch.path());
    auto want = expected_snapshot({{c.input, c.input_key}, {"OTHER.BMP", "pic2"}});
    EXPECT_TRUE(now == want) << describe(now);
  }
}

// An output whose sync fails is not finished: the input stays as it was,
// and neither the output nor its hidden temporary file is left.
TEST(BmzCrashSafety, AFailedSyncOfTheOutputCostsNoInputAndLeavesNothingBehind) {
  std::string why;
  const std::string strace = testing_support::strace_program(&why);
  if (strace.empty()) GTEST_SKIP() << why;
  struct Case {
    std::vector<std::string> args;
    const char* input;
    const char* input_key;
  } cases[] = {{{"PIC.BMP"}, "PIC.BMP", "pic"}, {{"-d", "PIC.BMZ"}, "PIC.BMZ", "z:P"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    testing_support::ScratchDir scratch;
    make_entries(scratch.path(), {{c.input, c.input_key}});
    RunOptions o = bmz_options(scratch.path(), c.args);
    o.wrapper = {strace,        "-f",        "-qq",
                 "-o",          "/dev/null", "-e",
                 "trace=fsync", "-e",        "inject=fsync:error=EIO:when=1"};
    Finished r = testing_support::run(o);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    expect_text(r.stderr_text, std::string("~bmz: ") + c.input + ": [^\\n]*Input/output error\\n",
                "standard error");
    auto now = snapshot(scratch.path());
    EXPECT_TRUE(now == expected_snapshot({{c.input, c.input_key}})) << describe(now);
  }
}

// Whenever a break or a kill comes, the picture is complete under one of
// the two final names. A break leaves no temporary file and ends bmz by
// its signal; a kill may leave its hidden temporary file, which the next
// wallrot run in the folder removes.
TEST(BmzCrashSafety, ABreakOrAKillCostsNoInputAndLeavesNoPartialOutput) {
  testing_support::ScratchDir scratch(true);
  const Bytes big = testing_support::make_picture(6, 4000, 3000);
  const Bytes big_z = testing_support::compress_bytes(big, 'P');
  struct Case {
    int sig;
    bool restoring;
  } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false},
               {SIGINT, true},  {SIGKILL, false}, {SIGKILL, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.restoring ? " restoring" : " compressing"));
    const std::string input = c.restoring ? "BIG.BMZ" : "BIG.BMP";
    const std::string output = c.restoring ? "BIG.BMP" : "BIG.BMZ";
    testing_support::write_file(scratch / input, c.restoring ? big_z : big);
    std::vector<std::string> args{input};
    if (c.restoring) args.insert(args.begin(), "-d");
    Child child(bmz_options(scratch.path(), args));
    // Wait until the output is being written, if that is seen in time.
    bool seen = false;
    while (!seen && child.running())
      for (const std::string& n : testing_support::list_names(scratch.path())) seen |= n[0] == '.';
    child.signal(c.sig);
    Finished r = child.wait();

    auto now = snapshot(scratch.path());
    // Wine ends the process on SIGTERM and SIGHUP as on a kill.
    const bool kill = c.sig == SIGKILL || (testing_support::through_launcher() && c.sig != SIGINT);
    if (kill) {
      for (const std::string& n : testing_support::list_names(scratch.path())) {
        if (n[0] != '.') continue;
        now.erase(n);
        unlink((scratch / n).c_str());
      }
    }
    // A kill between the output's rename and the input's delete leaves
    // both, each whole: nothing is lost.
    const bool both = kill && now.size() == 2 && now.count(input) && now.count(output);
    if (!both) {
      ASSERT_EQ(now.size(), 1u) << describe(now);
    }
    if (both) {
      EXPECT_TRUE(now[input] == text_of(c.restoring ? big_z : big));
      EXPECT_TRUE(now[output] == text_of(c.restoring ? big : big_z));
    } else if (now.count(input)) {
      EXPECT_TRUE(now[input] == text_of(c.restoring ? big_z : big));
      // Before bmz's handler or through it, a break ends bmz by its signal;
      // on Windows, once its handler is there, with the status of a Ctrl-C.
      if (!kill && testing_support::through_launcher()) {
        if (seen) {
          EXPECT_TRUE(r.exited && r.status == kWindowsBreakStatus) << r.exited << " " << r.status;
        }
      } else if (!kill) {
        EXPECT_TRUE(!r.exited && r.status == c.sig) << r.exited << " " << r.status;
      }
    } else {
      ASSERT_EQ(now.count(output), 1u) << describe(now);
      EXPECT_TRUE(now[output] == text_of(c.restoring ? big : big_z));
    }
    unlink((scratch / input).c_str());
    unlink((scratch / output).c_str());
  }
}

// Ctrl-C at a terminal reaches the shell and the command it waits for. bash
// then stops a loop only if the command died of the signal; a command that
// caught it and exited lets the loop go on to the next file.
TEST(BmzCrashSafety, CtrlCStopsAShellLoopOfBmzCommands) {
  if (testing_support::through_launcher())
    GTEST_SKIP() << "the loop is a POSIX shell's: a Windows program ends a break with status "
                    "0xC000013A, which bash does not take for a signal";
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash to run the loop";
  testing_support::ScratchDir scratch(true);
  const Bytes big = testing_support::make_picture(6, 4000, 3000);
  testing_support::write_file(scratch / "A.BMP", big);
  testing_support::write_file(scratch / "B.BMP", pic());
  RunOptions o;
  o.program = "/bin/bash";
  o.dir = scratch.path();
  o.args = {"-c", std::string("for f in A.BMP B.BMP; do '") + BMZ_BINARY + "' \"$f\"; done"};
  o.own_process_group = true;
  Child shell(o);
  bool seen = false;
  while (!seen && shell.running())
    for (const std::string& n : testing_support::list_names(scratch.path())) seen |= n[0] == '.';
  ASSERT_TRUE(seen) << "A.BMP was compressed before the break could come";
  shell.signal_group(SIGINT);
  Finished r = shell.wait();
  // The shell ended by the signal too: a shell that started it shows 130.
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.status, SIGINT);
  EXPECT_EQ(r.stderr_text, "");
  // A.BMP is whole and alone, and the loop never came to B.BMP.
  auto now = snapshot(scratch.path());
  EXPECT_EQ(now.size(), 2u) << describe(now);
  EXPECT_EQ(testing_support::read_file(scratch / "A.BMP"), big);
  EXPECT_EQ(testing_support::read_file(scratch / "B.BMP"), pic());
}

}  // namespace

// --- Failing system calls ---------------------------------------------------------------------

constexpr const char* kStrace = "/usr/bin/strace";

// A sanitizer's runtime reads and writes files of its own (its reports, the
// process's memory map), and failing those tests the runtime, not bmz.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// bmz under strace, which makes the n-th call of `call` fail with EIO
// (n = 0: none fails) and writes its trace of that call to `trace`.
Finished run_bmz_failing(const std::string& dir, const std::vector<std::string>& bmz_args,
                         const std::string& call, int n, const std::string& trace) {
  RunOptions o = bmz_options(dir, {"-f", "-qq", "-o", trace, "-e", "trace=" + call});
  if (n > 0)
    o.args.insert(o.args.end(), {"-e", "inject=" + call + ":error=EIO:when=" + std::to_string(n)});
  o.program = kStrace;
  // A leak checker cannot run under a tracer; any other sanitizer can.
  const char* asan = std::getenv("ASAN_OPTIONS");
  o.args.insert(o.args.end(),
                {"-E", std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0"});
  o.args.push_back(BMZ_BINARY);
  o.args.insert(o.args.end(), bmz_args.begin(), bmz_args.end());
  return testing_support::run(o);
}

int count_calls(const std::string& trace, const std::string& call) {
  auto b = testing_support::read_file(trace);
  std::string t = b ? text_of(*b) : "";
  int n = 0;
  for (std::size_t at = 0; (at = t.find(call + "(", at)) != std::string::npos; ++at) ++n;
  return n;
}

// Whichever call on the file system fails, at whichever of its occurrences,
// in either direction: the picture is complete under one name or, when only
// the deletion failed, under both; a success did all its work; and no
// temporary file is left behind (a failed status call once left one).
TEST(BmzFailingCalls, AnyFailedFileCallCostsNoPictureAndLeavesNoTemporaryFile) {
  if (testing_support::through_launcher()) GTEST_SKIP() << testing_support::kNoTraceThroughLauncher;
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << kStrace << " is not installed";
  testing_support::ScratchDir scratch(true);
  const std::string trace = scratch.path() + ".trace";
  struct Case {
    std::vector<std::string> args;
    const char* input;
    const char* input_key;
    const char* output;
    const char* output_key;
  } cases[] = {{{"PIC.BMP"}, "PIC.BMP", "pic", "PIC.BMZ", "z:P"},
               {{"-d", "PIC.BMZ"}, "PIC.BMZ", "z:P", "PIC.BMP", "pic"}};
  const char* calls[] = {"openat", "read",  "write",  "fsync",     "renameat2", "unlink",
                         "statx",  "flock", "fchmod", "utimensat", "fchown",    "close"};
  if (kSanitized)
    std::printf(
        "note: read and write are not made to fail under a sanitizer, whose runtime "
        "makes calls of its own\n");
  for (const Case& c : cases) {
    for (const std::string call : calls) {
      if (kSanitized && (call == "read" || call == "write")) continue;
      make_entries(scratch.path(), {{c.input, c.input_key}});
      Finished first = run_bmz_failing(scratch.path(), c.args, call, 0, trace);
      ASSERT_EQ(first.status, 0) << first.stderr_text;
      const int count = count_calls(trace, call);
      unlink((scratch / c.output).c_str());
      for (int n = 1; n <= count; ++n) {
        SCOPED_TRACE(std::string(c.input) + ", " + call + " call " + std::to_string(n));
        make_entries(scratch.path(), {{c.input, c.input_key}});
        Finished r = run_bmz_failing(scratch.path(), c.args, call, n, trace);
        ASSERT_TRUE(r.exited);
        auto now = snapshot(scratch.path());
        auto kept = expected_snapshot({{c.input, c.input_key}});
        auto done = expected_snapshot({{c.output, c.output_key}});
        auto both = expected_snapshot({{c.input, c.input_key}, {c.output, c.output_key}});
        if (r.status == 0)
          EXPECT_TRUE(now == done) << describe(now);
        else
          EXPECT_TRUE(now == kept || now == both) << describe(now) << r.stderr_text;
        for (const std::string& name : testing_support::list_names(scratch.path()))
          unlink((scratch / name).c_str());
      }
    }
  }
  unlink(trace.c_str());
}
