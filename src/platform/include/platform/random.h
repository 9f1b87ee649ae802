// The operating system's source of random numbers.
#pragma once

#include <cstddef>

#include "platform/error.h"

namespace platform {

// Fills buf with n bytes from the system's random source.
Error random_bytes(void* buf, std::size_t n);

}  // namespace platform
