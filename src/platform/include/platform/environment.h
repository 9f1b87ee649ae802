// The process's surroundings: its working folder and its environment.
#pragma once

#include <optional>
#include <string>

#include "platform/error.h"

namespace platform {

// Makes `path` the folder that every plain name refers to from now on.
Error change_folder(const std::string& path);

// The working folder as a full path, so that a plain name can be handed to
// another program that does not share it.
Error current_folder(std::string* out);

// `name` joined to the working folder, with the system's separator.
Error full_path_of(const std::string& name, std::string* out);

// The value of an environment variable; nullopt when it is not set.
std::optional<std::string> environment_variable(const std::string& name);

}  // namespace platform
