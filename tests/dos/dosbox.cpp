/*
 * Sets up a DOS machine in a scratch directory, runs programs on it under DOSBox, and hands back
 * what they printed and how they ended. Drive C: is either a host folder or a partitioned FAT16
 * image that the mtools programs read and write from outside; drive D: is a host folder with the
 * launcher, the programs and the files that carry input and results. step() and command() only
 * queue lines; run() writes them into one batch file, boots a single session for them, then reads
 * the result files and empties the queue. The contents of both drives stay, so later runs see what
 * earlier ones left.
 */
#include "dos/dosbox.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/process.h"

namespace dos_testing {
namespace {

using testing_support::read_file;
using testing_support::write_file;

// DOSBox takes a disk of more than 2880 KiB for a hard disk; the partition
// starts on the second track, as DOS's own tools put it.
constexpr int kHeads = 16;
constexpr int kSectors = 63;
constexpr std::uint64_t kPartitionStart = 63;
// Makes mtools skip its sanity checks on the disk it opens.
constexpr const char* kMtoolsEnv = "MTOOLS_SKIP_CHECK=1";

// The settings of every session but its speed, which run() adds.
const char* const kConf = R"([sdl]
output=surface
waitonerror=false
[dosbox]
memsize=16
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
mididevice=none
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
keyboardlayout=none
)";

bool executable(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

// The dos build names its programs in upper case, as DOS shows them; a copy
// from elsewhere may be in lower case.
std::string found(const char* variable, const std::string& name) {
  // A variable that is set and not empty decides alone: if its path does not exist the answer is
  // "", with no fall back to the default directory.
  if (const char* v = std::getenv(variable); v && *v) return testing_support::exists(v) ? v : "";
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  for (const std::string& n : {name, lower}) {
    const std::string path = std::string(DOS_TOOLS_DIR) + "/" + n;
    if (testing_support::exists(path)) return path;
  }
  return "";
}

// Does not judge the outcome: callers look at exited and status themselves. Standard input is
// empty, so a tool that asks a question gets end of file instead of waiting.
testing_support::Finished run_tool(const std::string& dir, const std::string& program,
                                   const std::vector<std::string>& args,
                                   const std::vector<std::string>& env) {
  testing_support::RunOptions o;
  o.dir = dir;
  o.program = program;
  o.args = args;
  o.env = env;
  o.native = true;
  o.capture_output = true;
  o.input = Bytes{};
  return testing_support::run(o);
}

// Reads decimal digits from *at and leaves *at on the first character that is not one. With no
// digit there it returns -1 and does not move, so a missing field can be told from a real 0.
int number(const std::string& s, std::size_t* at) {
  int n = 0;
  bool any = false;
  while (*at < s.size() && s[*at] >= '0' && s[*at] <= '9') {
    n = n * 10 + (s[*at] - '0');
    ++*at;
    any = true;
  }
  return any ? n : -1;
}

}  // namespace

// Names only the first thing missing; an empty string means that everything was found.
std::string missing_tools() {
  for (const char* tool :
       {"/usr/bin/dosbox", "/usr/bin/mcopy", "/usr/sbin/mkfs.fat", "/usr/bin/timeout"})
    if (!executable(tool))
      return std::string(tool) +
             " is missing: scripts/test.sh dos installs what the DOS suite needs";
  if (!testing_support::exists(testing_support::kFaketimeLibrary))
    return std::string(testing_support::kFaketimeLibrary) + " is missing (package faketime)";
  return "";
}

std::string wallrot_exe() {
  return found("DOS_WALLROT_EXE", "WALLROT.EXE");
}
std::string bmz_exe() {
  return found("DOS_BMZ_EXE", "BMZ.EXE");
}
std::string probe_com() {
  return DOS_PROBE_COM;
}

// A folder drive needs nothing more than its directory, so cylinders matters for an image only.
// For an image the order counts: the file gets its full size, then mkfs.fat fills the partition,
// then the boot record goes into sector 0.
Machine::Machine(DriveC kind, int cylinders) : kind_(kind), cylinders_(cylinders) {
  d_dir_ = scratch_ / "d";
  testing_support::make_dir(d_dir_);
  testing_support::make_dir(scratch_ / "home");
  add_program(DOS_LAUNCH_COM, "LAUNCH.COM");
  if (kind == DriveC::folder) {
    c_dir_ = scratch_ / "c";
    testing_support::make_dir(c_dir_);
    return;
  }
  image_ = scratch_ / "c.img";
  const std::uint64_t total = std::uint64_t(cylinders) * kHeads * kSectors;
  {
    // Seeking to the last byte and writing one zero gives the file its full length. With 20
    // cylinders that is 20 * 16 * 63 = 20160 sectors, or 10321920 bytes. The inner block closes
    // the stream, so the size is on disk before mkfs.fat opens the file.
    std::ofstream f(image_, std::ios::binary);
    f.seekp(static_cast<std::streamoff>(total * 512 - 1));
    f.put('\0');
  }
  // mkfs.fat takes its size in KiB, two sectors each, so an odd sector is dropped: 20 cylinders
  // leave 20160 - 63 = 20097 sectors, which gives 10048 KiB.
  const std::uint64_t kib = (total - kPartitionStart) / 2;
  // One sector to a cluster gives a small image many clusters, which FAT16 needs to be told from
  // FAT12. The fixed volume number keeps images alike from run to run.
  testing_support::Finished mk = run_tool(
      scratch_.path(), "/usr/sbin/mkfs.fat",
      {"-F", "16", "-s", "1", "-S", "512", "-i", "1234ABCD", "--offset",
       std::to_string(kPartitionStart), "-h", std::to_string(kPartitionStart), "-g",
       std::to_string(kHeads) + "/" + std::to_string(kSectors), image_, std::to_string(kib)},
      {});
  if (!mk.exited || mk.status != 0) throw std::runtime_error("mkfs.fat failed: " + mk.stderr_text);
  // The master boot record: one active FAT16 partition from sector 63 to the end.
  Bytes mbr(512, 0);
  // Stores the low byte first, as the partition table wants it: 63 becomes 3F 00 00 00.
  auto put32 = [&](std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) mbr[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  // The partition table starts at byte 446 of the boot record; this is its first entry, and 0x80
  // marks it active.
  const std::size_t e = 446;
  mbr[e] = 0x80;
  mbr[e + 1] = 1;  // CHS of the start: head 1, sector 1, cylinder 0
  mbr[e + 2] = 1;
  mbr[e + 4] = 0x04;  // FAT16 under 32 MiB
  mbr[e + 5] = kHeads - 1;
  // The end of the partition packs a ten-bit cylinder into two bytes: its top two bits sit above
  // the six-bit sector number, the low eight follow. For 301 cylinders the last is 300, or 0x12C,
  // which gives 0x7F and then 0x2C.
  mbr[e + 6] = std::uint8_t(kSectors | (((cylinders - 1) >> 2) & 0xC0));
  mbr[e + 7] = std::uint8_t(cylinders - 1);
  put32(e + 8, kPartitionStart);
  put32(e + 12, total - kPartitionStart);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  // Opening for both reading and writing keeps the contents; a plain output stream would truncate
  // the image and lose the new file system.
  std::fstream f(image_, std::ios::binary | std::ios::in | std::ios::out);
  f.write(reinterpret_cast<const char*>(mbr.data()), 512);
}

// mtools reads what follows "@@" as a byte offset into the image, here 63 * 512 = 32256.
std::string Machine::image_arg() const {
  return image_ + "@@" + std::to_string(kPartitionStart * 512);
}

// args[0] is the tool's name; the image option goes in right behind it. Passing out also turns off
// the check for failure, so such a caller has to judge by the text or by the files left behind.
void Machine::mtools(const std::vector<std::string>& args, std::string* out) const {
  std::vector<std::string> rest(args.begin() + 1, args.end());
  rest.insert(rest.begin(), {"-i", image_arg()});
  testing_support::Finished f =
      run_tool(scratch_.path(), "/usr/bin/" + args[0], rest, {kMtoolsEnv});
  if (out) {
    *out = f.stdout_text;
    return;
  }
  if (!f.exited || f.status != 0) throw std::runtime_error(args[0] + " failed: " + f.stderr_text);
}

void Machine::put(const std::string& name, const Bytes& data) {
  if (kind_ == DriveC::folder) return write_file(c_dir_ + "/" + name, data);
  // mcopy copies between files, so the bytes pass through a temporary one. Its -o replaces a file
  // of the same name without asking.
  const std::string tmp = scratch_ / "put.tmp";
  write_file(tmp, data);
  mtools({"mcopy", "-o", tmp, "::/" + name});
  testing_support::remove_path(tmp);
}

std::optional<Bytes> Machine::get(const std::string& name) const {
  if (kind_ == DriveC::folder) return read_file(c_dir_ + "/" + name);
  const std::string tmp = scratch_ / "get.tmp";
  // A leftover copy would pass for the file asked for, so it goes first. A failed mcopy does not
  // throw here, because an output string is passed; the result then rests on whether the temporary
  // file is there to read.
  testing_support::remove_path(tmp);
  std::string ignored;
  mtools({"mcopy", "-n", "::/" + name, tmp}, &ignored);
  std::optional<Bytes> b = read_file(tmp);
  testing_support::remove_path(tmp);
  return b;
}

void Machine::remove(const std::string& name) {
  if (kind_ == DriveC::folder) return testing_support::remove_path(c_dir_ + "/" + name);
  mtools({"mdel", "::/" + name});
}

// A folder's names come sorted, an image's in the order mdir lists them. Lines that do not start
// with "::/" are dropped, and "::/A.TXT" becomes "A.TXT".
std::vector<std::string> Machine::names() const {
  if (kind_ == DriveC::folder) {
    std::vector<std::string> n = testing_support::list_names(c_dir_);
    std::sort(n.begin(), n.end());
    return n;
  }
  std::string listing;
  mtools({"mdir", "-b", "-a", "::/"}, &listing);
  std::vector<std::string> n;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("::/", 0) == 0) n.push_back(line.substr(3));
  }
  return n;
}

void Machine::set_read_only(const std::string& name) {
  if (kind_ != DriveC::image) throw std::logic_error("attributes are set on an image only");
  mtools({"mattrib", "+r", "::/" + name});
}

bool Machine::read_only(const std::string& name) const {
  if (kind_ != DriveC::image) throw std::logic_error("attributes are read on an image only");
  std::string line;
  mtools({"mattrib", "::/" + name}, &line);
  // Only the text before the path holds the attribute letters. Searching the whole line would take
  // the R in a name such as DRAW.TXT for the read-only flag.
  const std::size_t at = line.find("::/");
  if (at == std::string::npos) throw std::runtime_error("mattrib: no " + name);
  return line.substr(0, at).find('R') != std::string::npos;
}

std::uint64_t Machine::free_bytes() const {
  std::string listing;
  mtools({"mdir", "-a", "::/"}, &listing);
  const std::size_t end = listing.find(" bytes free");
  if (end == std::string::npos) throw std::runtime_error("mdir shows no free space");
  // Goes back to the start of the line that ends in " bytes free"; with no line break before it,
  // npos + 1 wraps to 0. The loop then skips the blanks mdir puts between groups of digits, so "1
  // 457 664" reads as 1457664.
  const std::size_t start = listing.rfind('\n', end) + 1;
  std::uint64_t n = 0;
  for (std::size_t i = start; i < end; ++i)
    if (listing[i] >= '0' && listing[i] <= '9') n = n * 10 + std::uint64_t(listing[i] - '0');
  return n;
}

// Returns "" when fsck.fat exits with 0, otherwise all it printed. The -n option has it change
// nothing, and it sees only a copy in any case.
std::string Machine::file_system_errors() const {
  if (kind_ != DriveC::image) throw std::logic_error("only an image has a file system to check");
  // fsck.fat takes no offset: the partition alone, in a copy.
  std::optional<Bytes> disk = read_file(image_);
  if (!disk) throw std::runtime_error("cannot read " + image_);
  const std::string partition = scratch_ / "partition.img";
  write_file(partition, Bytes(disk->begin() + std::ptrdiff_t(kPartitionStart * 512), disk->end()));
  testing_support::Finished f =
      run_tool(scratch_.path(), "/usr/sbin/fsck.fat", {"-n", partition}, {});
  testing_support::remove_path(partition);
  return f.exited && f.status == 0 ? "" : f.stdout_text + f.stderr_text;
}

void Machine::add_program(const std::string& host_path, const std::string& dos_name) {
  std::optional<Bytes> b = read_file(host_path);
  if (!b) throw std::runtime_error("cannot read " + host_path);
  write_file(d_dir_ + "/" + dos_name, *b);
}

// Queues one program and returns its number, which is also its index in what the next run()
// returns. The same number names its files on D:, S0.IN, S0.OUT and so on.
std::size_t Machine::step(const std::string& program, const std::string& args, const Bytes& input) {
  // "D:\LAUNCH.COM" is 13 characters and not part of the tail. For step 0 and WALLROT.EXE the tail
  // starts with 6 + 15 = 21 characters, which leaves 104 for args after their space.
  std::string line = "D:\\LAUNCH.COM D:\\S" + std::to_string(steps_) + " D:\\" + program;
  if (!args.empty()) line += " " + args;
  // The launcher's own words take part of the 126 characters of its tail.
  if (line.size() - 13 > 126) throw std::length_error("a step's command line is too long: " + line);
  lines_.push_back(line);
  inputs_.push_back(input);
  return steps_++;
}

// Runs in its place among the steps but takes no number and yields no result.
void Machine::command(const std::string& line) {
  lines_.push_back(line);
}

std::vector<StepResult> Machine::run(const std::string& clock) {
  std::string batch = "@echo off\r\nC:\r\ncd \\\r\n";
  for (const std::string& l : lines_) batch += l + "\r\n";
  write_file(d_dir_ + "/RUN.BAT", testing_support::to_bytes(batch));
  // A fixed speed: "max" ramps up, and is slower for short runs.
  write_file(scratch_ / "dosbox.conf",
             testing_support::to_bytes(std::string(kConf) + "[cpu]\ncore=dynamic\ncycles=fixed " +
                                       std::to_string(cycles_) + "\n"));
  // Results of an earlier run bear the same names. They must go first, since a step that never ran
  // is known below by its missing .RC file.
  for (std::size_t i = 0; i < steps_; ++i) {
    const std::string base = d_dir_ + "/S" + std::to_string(i);
    for (const char* ext : {".OUT", ".ERR", ".RC"}) testing_support::remove_path(base + ext);
    write_file(base + ".IN", inputs_[i]);
  }

  const std::string c_mount = kind_ == DriveC::folder
                                  ? "mount c " + c_dir_
                                  : "imgmount c " + image_ + " -size 512," +
                                        std::to_string(kSectors) + "," + std::to_string(kHeads) +
                                        "," + std::to_string(cylinders_) + " -t hdd -fs fat";
  // timeout ends a session that hangs after 60 seconds. DOSBox carries out the -c commands in
  // order, and D: has to be mounted first because the output of mounting C: is written there.
  testing_support::RunOptions o;
  o.dir = scratch_.path();
  o.program = "/usr/bin/timeout";
  o.args = {"60",         "/usr/bin/dosbox",
            "-conf",      scratch_ / "dosbox.conf",
            "-noconsole", "-exit",
            "-c",         "mount d " + d_dir_,
            "-c",         c_mount + " > D:\\MOUNT.TXT",
            "-c",         "call D:\\RUN.BAT",
            "-c",         "exit"};
  // No display, no sound card, no settings of the user's.
  o.env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + scratch_ / "home",
           "DISPLAY"};
  o.native = true;
  o.capture_output = true;
  o.input = Bytes{};
  // The clock runs on from there, as the emulated machine's does.
  o.fake_time = "@" + clock;
  // A session that fails does not throw: the reason goes into log_, and each step is still judged
  // by its own files, so those that finished before a hang keep their results.
  testing_support::Finished f = testing_support::run(o);
  log_ = f.stdout_text + f.stderr_text;
  if (!f.exited || f.status != 0)
    log_ += "\n(dosbox ended with " + std::string(f.exited ? "status " : "signal ") +
            std::to_string(f.status) + ")";
  if (std::optional<Bytes> m = read_file(d_dir_ + "/MOUNT.TXT"))
    log_ += "\n" + testing_support::text_of(*m);

  std::vector<StepResult> results(steps_);
  for (std::size_t i = 0; i < steps_; ++i) {
    const std::string base = d_dir_ + "/S" + std::to_string(i);
    StepResult& r = results[i];
    // No .RC file means the launcher never reported on this step, which exec_error -1 records.
    std::optional<Bytes> rc = read_file(base + ".RC");
    if (!rc) {
      r.exec_error = -1;
      continue;
    }
    const std::string text = testing_support::text_of(*rc);
    std::size_t at = 0;
    // "EXEC 2" says that the program could not be started, with 2 as the error; there is no status
    // or output to read then.
    if (text.rfind("EXEC ", 0) == 0) {
      at = 5;
      r.exec_error = number(text, &at);
      continue;
    }
    r.started = true;
    // Three numbers with one character between them: "3 0 18" gives status 3, termination 0 and 18
    // ticks. A field without digits comes out as -1.
    r.status = number(text, &at);
    ++at;
    r.termination = number(text, &at);
    ++at;
    r.ticks = number(text, &at);
    if (std::optional<Bytes> out = read_file(base + ".OUT")) r.out = testing_support::text_of(*out);
    if (std::optional<Bytes> err = read_file(base + ".ERR")) r.err = testing_support::text_of(*err);
  }
  // The next run() starts with an empty queue and numbers its steps from 0 again, so results have
  // to be taken from the returned vector.
  lines_.clear();
  inputs_.clear();
  steps_ = 0;
  return results;
}

// Turns expected text written with plain '\n' into the line ends in kProgramLineEnd. Other
// characters pass unchanged, so text that already has '\r' keeps it.
std::string program_lines(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += kProgramLineEnd;
    else
      out += c;
  }
  return out;
}

}  // namespace dos_testing
