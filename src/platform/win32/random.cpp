// Random bytes from the system's preferred generator on Windows.
#include "platform/random.h"

// windows.h first: bcrypt.h builds on its types.
#include <windows.h>
//
#include <bcrypt.h>

#include <winternl.h>

#include <algorithm>

#include "win32/wide.h"

namespace platform {

Error random_bytes(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ULONG k = static_cast<ULONG>(std::min<std::size_t>(n, 1u << 20));
    NTSTATUS st = BCryptGenRandom(nullptr, p, k, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st != 0) return win32::error_of(RtlNtStatusToDosError(st));
    p += k;
    n -= k;
  }
  return {};
}

}  // namespace platform
