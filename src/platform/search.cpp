// The start and the steps of the directory search, the same on every
// system once the folder is listed.
#include "platform/find.h"
#include "search_listing.h"

namespace platform {

int findfirst(const char* pattern, ffblk* blk) {
  blk->ff_name.clear();
  blk->pattern = pattern;
  blk->stream.reset();
  blk->error = open_listing(&blk->stream);
  return next_match(blk);
}

int findnext(ffblk* blk) {
  return next_match(blk);
}

}  // namespace platform
