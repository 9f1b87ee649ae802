// Inside the platform layer: what each system gives to the making of a
// temporary file beside its final name.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/file.h"

namespace platform {

// The running process's id, a part of each temporary name.
unsigned long process_id();

// A random word that spreads the names; uniqueness rests on the exclusive
// creation, not on this.
std::uint64_t random_word();

// Whether `f`, just created as `path` and locked, is still the file of that
// name: a cleanup in another process may have taken it for a stale one
// between its creation and the lock. *ours false means a new name is to be
// tried; an error means the creation fails with it.
Error still_ours(const File& f, const std::string& path, bool* ours);

}  // namespace platform
