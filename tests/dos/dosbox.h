// Running DOS programs in DOSBox 0.74 for the tests: drive C: is a host
// folder or a FAT16 hard-disk image (made and read back with mtools), drive
// D: holds the launcher, the programs and each step's results. Steps queued
// on a machine run in one DOSBox session, one after the other, from a
// RUN.BAT; each comes back with its exit code and its standard output and
// error, which the launcher (LAUNCH.COM) carries out to files.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/scratch.h"

namespace dos_testing {

using testing_support::Bytes;

// The clock a session starts at unless told otherwise. It runs on from
// there, with the emulated time.
inline constexpr const char* kDefaultClock = "2020-01-01 12:34:56";

// Why the sessions cannot run here (no dosbox or mtools), or "".
std::string missing_tools();
// The DOS programs under test: $DOS_WALLROT_EXE, $DOS_BMZ_EXE, else the
// dos build's; "" while they do not exist.
std::string wallrot_exe();
std::string bmz_exe();
// The harness's own test program (see probe.s).
std::string probe_com();

enum class DriveC { folder, image };
// For the names of the suite's cases.
inline void PrintTo(DriveC kind, std::ostream* os) {
  *os << (kind == DriveC::folder ? "folder" : "image");
}

struct StepResult {
  bool started = false;  // false: DOS could not start it; exec_error says why
  int exec_error = 0;
  int status = -1;       // the exit code, as ERRORLEVEL sees it
  int termination = -1;  // 0 normal, 1 Ctrl-C, 2 critical error, 3 resident
  // The emulated time it took, in BIOS clock ticks of 1/18.2 s: for
  // benchmarks at a period-like speed, never for a test's verdict.
  int ticks = -1;
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error, byte for byte
};

class Machine {
 public:
  // An image of `cylinders` of 16 heads x 63 sectors (504 KiB each); DOSBox
  // takes anything of 6 or more for a hard disk.
  explicit Machine(DriveC kind, int cylinders = 8);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  DriveC kind() const { return kind_; }
  // The emulated speed of the next sessions; 300000 by default, quick for
  // tests; 20000 is about a 386DX at 33 MHz, for benchmarks.
  void set_cycles(int cycles) { cycles_ = cycles; }

  // Files in the root folder of C:. On an image each new file takes the
  // next directory entry, so the order of put() is the listing order.
  void put(const std::string& name, const Bytes& data);
  std::optional<Bytes> get(const std::string& name) const;
  void remove(const std::string& name);
  // The names on C:, in the directory's order on an image, in the host
  // folder's order (sorted here) on a folder.
  std::vector<std::string> names() const;
  // The read-only attribute, on an image only (mattrib).
  void set_read_only(const std::string& name);
  bool read_only(const std::string& name) const;
  std::uint64_t free_bytes() const;  // on an image
  // What fsck.fat finds wrong with the image's file system (lost clusters,
  // a bad directory entry...), or "" when it is sound.
  std::string file_system_errors() const;
  // The host folder that is C: (folder only).
  const std::string& folder() const { return c_dir_; }

  // A program copied onto D: under its DOS name.
  void add_program(const std::string& host_path, const std::string& dos_name);
  // Queues D:\PROGRAM ARGS, run with C:\ as the current folder and `input`
  // as its standard input (never the console, which nobody types at);
  // returns its index among the results of the next run(). The whole line
  // must fit DOS's 126 characters of a command tail.
  std::size_t step(const std::string& program, const std::string& args = "",
                   const Bytes& input = {});
  // Queues a plain line of the batch file (a DOS command).
  void command(const std::string& line);
  // Runs the queued steps in one session whose clock starts at `clock`.
  // A step whose results are missing (the session hung or broke off) has
  // started false and exec_error -1; log() then tells what DOSBox said.
  std::vector<StepResult> run(const std::string& clock = kDefaultClock);
  const std::string& log() const { return log_; }

 private:
  std::string image_arg() const;  // "IMG@@OFFSET" for mtools
  void mtools(const std::vector<std::string>& args, std::string* out = nullptr) const;

  DriveC kind_;
  int cylinders_;
  int cycles_ = 300000;
  testing_support::ScratchDir scratch_;
  std::string c_dir_, d_dir_, image_;
  std::vector<Bytes> inputs_;
  std::vector<std::string> lines_;
  std::size_t steps_ = 0;
  std::string log_;
};

// The end of each line that the DOS programs print; program_lines() gives
// the Linux build's lines with it.
inline constexpr const char* kProgramLineEnd = "\r\n";
std::string program_lines(const std::string& text);

}  // namespace dos_testing
