// DOS has no source of random numbers that a draw could rest on: the timer
// counts from the boot. --shuffle then falls back to the clock, and says so.
#include "platform/random.h"

#include "dos/system_dos.h"

namespace platform {

Error random_bytes(void*, std::size_t) {
  return Error::from_code(dos::kNotSupported);
}

}  // namespace platform
