// The start of a DOS program: the registers, the data segment's .bss, the
// memory block cut down to what the program uses (so that DOS can give the
// rest as table segments), the critical-error handler, the constructors,
// the command line, and the exit with program_main's status.
#include <cstdint>

#include "dos/dos.h"
#include "platform/entry.h"

// At entry DS = ES = the PSP and SS:SP come from the header. Functions
// return with retl, so they are called with calll; the upper half of ESP
// must be 0.
asm(R"(
  .section .startup, "ax"
  .code16
  .globl _start
_start:
  # A 386 or later, before the first 32-bit instruction: FLAGS bits 12-15
  # stay set on an 8086 and cannot be set on a 286 in real mode.
  pushfw
  popw %ax
  movw %ax, %cx
  andw $0x0FFF, %ax
  pushw %ax
  popfw
  pushfw
  popw %ax
  andw $0xF000, %ax
  cmpw $0xF000, %ax
  je 1f
  movw %cx, %ax
  orw $0xF000, %ax
  pushw %ax
  popfw
  pushfw
  popw %ax
  pushw %cx
  popfw
  testw $0xF000, %ax
  jnz 2f
1:
  pushw %cs
  popw %ds
  movw $3f, %dx
  movb $0x09, %ah
  int $0x21
  movw $0x4C01, %ax
  int $0x21
3:
  .ascii "This program needs a 386 or later.\r\n$"
2:
  movw %ds, %bx
  movw %ss, %ax
  movw %ax, %ds
  movw %ax, %es
  movl $__stack_top, %esp
  cld
  movw $__bss_start, %di
  movw $__bss_end, %cx
  subw %di, %cx
  xorb %al, %al
  rep stosb
  movw %bx, dos_psp
  calll dos_start
0:
  hlt
  jmp 0b

  .globl dos_critical_error_handler
dos_critical_error_handler:
  movb $3, %al
  iret
  .code16gcc
  .text
)");

extern "C" {
[[gnu::used]] std::uint16_t dos_psp;
void dos_critical_error_handler();
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
[[noreturn]] void dos_start();
}

namespace dos {

[[noreturn]] void fatal(const char* what);

void (*g_at_exit)() = nullptr;

[[noreturn]] void exit_with(int status) {
  if (g_at_exit) g_at_exit();
  Regs r;
  r.ax = static_cast<std::uint16_t>(0x4C00 | (status & 0xFF));
  int21(r);
  __builtin_unreachable();
}

void set_vector(std::uint8_t n, void (*handler)()) {
  Regs r;
  r.ax = static_cast<std::uint16_t>(0x2500 | n);
  r.dx = near(reinterpret_cast<const void*>(handler));
  // DS:DX: the handler's segment is CS.
  asm volatile("pushw %%ds\n\tpushw %%cs\n\tpopw %%ds\n\tint $0x21\n\tpopw %%ds"
               :
               : "a"(r.ax), "d"(r.dx)
               : "memory");
}

namespace {

constexpr int kMaxArgs = 64;
char g_tail[130];
char g_program[80];
char* g_argv[kMaxArgs + 1];

// The program's own path, after the environment's strings (DOS 3 and later).
void read_program_name() {
  std::uint16_t env = peek16(dos_psp, 0x2C);
  std::uint16_t off = 0;
  if (env != 0) {
    while (off < 0x7FFF &&
           (peek8(env, off) != 0 || peek8(env, static_cast<std::uint16_t>(off + 1)) != 0))
      ++off;
    off = static_cast<std::uint16_t>(off + 4);  // the two zeros and the count
    unsigned n = 0;
    for (char c; n + 1 < sizeof g_program && (c = static_cast<char>(peek8(env, off))) != 0; ++off)
      g_program[n++] = c;
    g_program[n] = 0;
  }
}

// The command tail as words: blanks separate them, double quotes keep
// blanks inside one.
int split_tail() {
  unsigned len = peek8(dos_psp, 0x80);
  if (len > 127) len = 127;
  for (unsigned i = 0; i < len; ++i)
    g_tail[i] = static_cast<char>(peek8(dos_psp, static_cast<std::uint16_t>(0x81 + i)));
  g_tail[len] = 0;
  int argc = 0;
  g_argv[argc++] = g_program;
  char* p = g_tail;
  while (argc < kMaxArgs) {
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    if (*p == 0) break;
    char* out = p;
    g_argv[argc++] = out;
    bool quoted = false;
    for (; *p != 0 && *p != '\r' && (quoted || (*p != ' ' && *p != '\t')); ++p) {
      if (*p == '"')
        quoted = !quoted;
      else
        *out++ = *p;
    }
    const bool end = *p == 0 || *p == '\r';
    if (!end) ++p;
    *out = 0;
    if (end) break;
  }
  g_argv[argc] = nullptr;
  return argc;
}

}  // namespace
}  // namespace dos

extern "C" [[noreturn, gnu::used]] void dos_start() {
  // DOS 3 or later: the calls that create a new file (5Bh) and name a file
  // canonically (60h), and the program's own path after its environment.
  dos::Regs v;
  v.ax = 0x3000;
  dos::int21(v);
  if ((v.ax & 0xFF) < 3) dos::fatal("needs MS-DOS 3.0 or later");
  // Keep the PSP, the code and a 64 KiB data segment; the rest goes back to DOS.
  dos::Regs r;
  r.ax = 0x4A00;
  r.bx = static_cast<std::uint16_t>(dos::data_segment() + 0x1000u - dos::dos_psp);
  dos::int21_es(r, dos::dos_psp);
  // A disk error fails the call instead of asking at the console.
  dos::set_vector(0x24, dos_critical_error_handler);
  for (auto* f = __init_array_start; f != __init_array_end; ++f) (*f)();
  dos::read_program_name();
  const int argc = dos::split_tail();
  dos::exit_with(program_main(argc, dos::g_argv));
}

// The one line of a failure that ends the program at once (no memory left,
// a broken invariant): any output in progress is removed first.
extern "C" void dos_remove_outputs() __attribute__((weak));

namespace dos {
[[noreturn]] void fatal(const char* what) {
  static bool failing = false;  // a failure while the last one is handled ends at once
  if (failing) exit_with(1);
  failing = true;
  if (dos_remove_outputs) dos_remove_outputs();
  char line[120];
  unsigned n = 0;
  const char* base = g_program;
  for (const char* p = g_program; *p != 0; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
  for (const char* p = base; *p != 0 && *p != '.' && n < 12; ++p)
    line[n++] = static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
  line[n++] = ':';
  line[n++] = ' ';
  for (const char* p = what; *p != 0 && n < sizeof line - 2; ++p) line[n++] = *p;
  line[n++] = '\r';
  line[n++] = '\n';
  Regs r;
  r.ax = 0x4000;
  r.bx = 2;
  r.cx = static_cast<std::uint16_t>(n);
  r.dx = near(line);
  int21(r);
  exit_with(1);
}
}  // namespace dos
