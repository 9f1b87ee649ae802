// Memory beyond the data segment, from DOS's allocator (48h): the start-up
// code gave back everything past the program's 64 KiB data segment (4Ah).
#include <cstdint>

#include "dos/dos.h"

extern "C" std::uint16_t dos_allocate_paragraphs(std::uint16_t paragraphs) {
  dos::Regs r;
  r.ax = 0x4800;
  r.bx = paragraphs;
  dos::int21(r);
  return r.carry ? 0 : r.ax;
}
