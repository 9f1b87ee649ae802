// Inside the platform layer: the steps of the directory search that each
// system does its own way.
#pragma once

#include <memory>

#include "platform/error.h"
#include "platform/find.h"

namespace platform {

// Opens the listing of the current folder in *stream. A folder with nothing
// to list may leave *stream empty with no error: the search then finds
// nothing.
Error open_listing(std::shared_ptr<DirectoryStream>* stream);

// Moves the search on to its next match: 0 with the name in blk->ff_name,
// or -1 at the end, where the listing is closed and blk->error says
// whether it was read whole.
int next_match(ffblk* blk);

}  // namespace platform
