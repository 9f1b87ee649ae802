// The working folder and the environment on DOS: a drive letter in a
// folder's name makes that drive the current one too.
#include "platform/environment.h"

#include "dos/system_dos.h"
#include "system.h"

namespace platform {

using dos::int21;
using dos::near;
using dos::Regs;

namespace {

// DOS keeps the current drive, and a current folder on each drive, for the
// whole machine, not per program: what a program changes stays changed for
// the batch file that started it. So the first change notes the drive and
// the folders it changes, and the program's exit puts them back.
struct Saved {
  int drive = -1;                 // the drive that was current
  char folder[2][dos::kMaxPath];  // "X:\..." of that drive and of the one changed to
  int count = 0;
};
Saved g_saved;

int current_drive() {
  Regs r;
  r.ax = 0x1900;
  int21(r);
  return r.ax & 0xFF;
}

// "X:\FOLDER" of the drive (0 = A:), empty when it cannot be read.
void folder_of_drive(int drive, char* out) {
  out[0] = static_cast<char>('A' + drive);
  out[1] = ':';
  out[2] = '\\';
  Regs r;
  r.ax = 0x4700;
  r.dx = static_cast<std::uint16_t>(drive + 1);
  r.si = near(out + 3);
  int21(r);
  if (r.carry) out[0] = 0;
}

void note(int drive) {
  for (int i = 0; i < g_saved.count; ++i)
    if (g_saved.folder[i][0] == 'A' + drive) return;
  if (g_saved.count == 2) return;
  folder_of_drive(drive, g_saved.folder[g_saved.count]);
  if (g_saved.folder[g_saved.count][0] != 0) ++g_saved.count;
}

void restore_folders() {
  for (int i = 0; i < g_saved.count; ++i) {
    Regs r;
    r.ax = 0x3B00;
    r.dx = near(g_saved.folder[i]);
    int21(r);
  }
  if (g_saved.drive >= 0) {
    Regs r;
    r.ax = 0x0E00;
    r.dx = static_cast<std::uint16_t>(g_saved.drive);
    int21(r);
  }
}

}  // namespace

Error change_folder(const std::string& path) {
  if (g_saved.drive < 0) {
    g_saved.drive = current_drive();
    note(g_saved.drive);
    dos::g_at_exit = restore_folders;
  }
  if (path.size() >= 2 && path[1] == ':') {
    const char l = path[0];
    if ((l >= 'a' && l <= 'z') || (l >= 'A' && l <= 'Z')) note((l >= 'a' ? l - 'a' : l - 'A'));
  }
  std::string rest = path;
  if (path.size() >= 2 && path[1] == ':') {
    const char letter = path[0];
    const int drive = (letter >= 'a' && letter <= 'z')   ? letter - 'a'
                      : (letter >= 'A' && letter <= 'Z') ? letter - 'A'
                                                         : -1;
    if (drive < 0) return Error::from_code(0x0F);
    Regs r;
    r.ax = 0x0E00;
    r.dx = static_cast<std::uint16_t>(drive);
    int21(r);
    r = Regs{};
    r.ax = 0x1900;
    int21(r);
    if ((r.ax & 0xFF) != drive) return Error::from_code(0x0F);
    rest = path.substr(2);
    if (rest.empty()) return {};
  }
  dos::DosPath p(rest);
  if (!p.ok) return error_for(Failure::name_too_long);
  Regs r;
  r.ax = 0x3B00;
  r.dx = near(p.text);
  int21(r);
  return dos::fail(r);
}

Error current_folder(std::string* out) {
  Regs r;
  r.ax = 0x1900;
  int21(r);
  char buf[72];
  buf[0] = static_cast<char>('A' + (r.ax & 0xFF));
  buf[1] = ':';
  buf[2] = '\\';
  r = Regs{};
  r.ax = 0x4700;
  r.dx = 0;  // the current drive
  r.si = near(buf + 3);
  int21(r);
  if (r.carry) return Error::from_code(r.ax);
  *out = buf;
  return {};
}

Error full_path_of(const std::string& name, std::string* out) {
  std::string dir;
  if (Error e = current_folder(&dir); !e.ok()) return e;
  if (dir.back() != '\\') dir += '\\';
  *out = dir + name;
  return {};
}

std::optional<std::string> environment_variable(const std::string& name) {
  const std::uint16_t env = dos::peek16(dos::dos_psp, 0x2C);
  if (env == 0) return std::nullopt;
  std::uint16_t off = 0;
  while (off < 0x7FFF && dos::peek8(env, off) != 0) {
    std::string entry;
    for (char c; (c = static_cast<char>(dos::peek8(env, off))) != 0; ++off) entry += c;
    ++off;
    if (entry.size() > name.size() && entry[name.size()] == '=' &&
        entry.compare(0, name.size(), name) == 0)
      return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

}  // namespace platform
