// The DOS calls: INT 21h with the registers in a struct, and far memory
// reached through FS. Inside the platform layer for DOS only.
#pragma once

#include <cstdint>

namespace dos {

struct Regs {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
  bool carry = false;  // set by DOS on failure, with the error code in ax
};

// INT 21h with DS = ES = the program's data segment.
inline void int21(Regs& r) {
  asm volatile("int $0x21"
               : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di),
                 "=@ccc"(r.carry)
               :
               : "memory", "cc");
}

// INT 21h with ES set to `es` for the call (memory blocks 49h, 4Ah).
inline void int21_es(Regs& r, std::uint16_t es) {
  asm volatile("pushw %%es\n\tmovw %w7, %%es\n\tint $0x21\n\tpopw %%es"
               : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di),
                 "=@ccc"(r.carry)
               : "rm"(es)
               : "memory", "cc");
}

// A near pointer in the data segment as DOS takes it in DX, SI or DI.
inline std::uint16_t near(const void* p) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

inline std::uint16_t data_segment() {
  std::uint16_t s;
  asm("movw %%ds, %0" : "=r"(s));
  return s;
}

inline std::uint8_t peek8(std::uint16_t seg, std::uint16_t off) {
  std::uint8_t v;
  asm volatile("movw %1, %%fs\n\tmovb %%fs:(%k2), %0" : "=q"(v) : "rm"(seg), "r"(off) : "memory");
  return v;
}

inline std::uint16_t peek16(std::uint16_t seg, std::uint16_t off) {
  std::uint16_t v;
  asm volatile("movw %1, %%fs\n\tmovw %%fs:(%k2), %0" : "=r"(v) : "rm"(seg), "r"(off) : "memory");
  return v;
}

// The program segment prefix, kept by the start-up code.
extern "C" std::uint16_t dos_psp;

// Called by every exit of the program, when set.
extern void (*g_at_exit)();

}  // namespace dos
