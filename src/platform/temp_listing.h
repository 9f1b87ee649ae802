// Inside the platform layer: the one step of the stale-temporary removal
// that each system does its own way.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {

// Appends the path of every entry of `dir` that has our temporary files'
// name form. Collected whole before anything is removed: removing entries
// while reading a folder may make its listing skip or repeat others. A
// listing that fails midway keeps what it found and reports the error.
Error list_temporaries(const std::string& dir, std::vector<std::string>* paths);

}  // namespace platform
