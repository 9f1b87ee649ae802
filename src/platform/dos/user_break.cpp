// Ctrl-C and Ctrl-Break on DOS: DOS calls INT 23h from inside a call of the
// program, on its stack. The handler removes every output in progress and
// ends the program; inside a BreakDeferral it only notes the break and
// returns, so DOS goes on with the call, and the deferral's end handles it.
#include "platform/user_break.h"

#include "dos/system_dos.h"
#include "system.h"

// DS and ES are DOS's own when the handler is called: they are set to the
// data segment, which follows the code at a fixed paragraph.
asm(R"(
  .text
  .code16
  .globl dos_break_handler
dos_break_handler:
  pushal
  pushw %ds
  pushw %es
  movw %cs, %ax
  addw $__data_paragraph, %ax
  movw %ax, %ds
  movw %ax, %es
  cld
  calll dos_on_break
  popw %es
  popw %ds
  popal
  iret
  .code16gcc
)");

extern "C" void dos_break_handler();

namespace dos {
[[noreturn]] void exit_with(int status);
void set_vector(std::uint8_t n, void (*handler)());
}  // namespace dos

namespace platform {

namespace {

BreakEnding g_ending = BreakEnding::status_zero;
int g_depth = 0;
bool g_pending = false;

// The errorlevel of a program that a break ended, for `if errorlevel`.
constexpr int kBrokenStatus = 130;

[[noreturn]] void end_now() {
  remove_outputs_in_progress();
  dos::exit_with(g_ending == BreakEnding::status_zero ? 0 : kBrokenStatus);
}

}  // namespace

void handle_user_breaks(BreakEnding ending) {
  static bool installed = false;
  g_ending = ending;
  if (installed) return;
  installed = true;
  dos::set_vector(0x23, dos_break_handler);
}

BreakDeferral::BreakDeferral() {
  ++g_depth;
}

BreakDeferral::~BreakDeferral() {
  if (--g_depth == 0 && g_pending) end_now();
}

void remove_file_in_handler(const char* path) noexcept {
  (void)dos::remove_name(path);
}

// No file-size signal on DOS: a write past the limit fails by itself.
void ignore_file_size_signal() {}

}  // namespace platform

extern "C" [[gnu::used]] void dos_on_break() {
  if (platform::g_depth > 0) {
    platform::g_pending = true;
    return;
  }
  platform::end_now();
}

extern "C" void dos_remove_outputs() {
  platform::remove_outputs_in_progress();
}
