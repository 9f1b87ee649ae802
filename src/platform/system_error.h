// Inside the platform layer: the failures that portable code finds itself,
// each given as the error the system itself reports in that case, so that
// callers and failure texts see the same value on every path.
#pragma once

#include "platform/error.h"

namespace platform {

enum class Failure {
  is_folder,    // a file was wanted and the name is a folder
  not_regular,  // a file was wanted and the name is a device, a pipe or the like
  too_large,    // the file is larger than its reader takes
  names_taken,  // every new name tried exists already
};

Error error_for(Failure f);

}  // namespace platform
