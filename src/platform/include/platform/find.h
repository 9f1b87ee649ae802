// The directory search of the current folder: findfirst starts it, findnext
// continues it, each leaving the name it found in the search block.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

class DirectoryStream;  // the open listing, owned by the search block

// One directory search. The run reads ff_name, the entry found last, and
// once the search has ended, error.
struct ffblk {
  std::string ff_name;
  // Ok when the search met every entry of the folder; otherwise why the
  // listing failed (the folder cannot be opened or read, or an entry's kind
  // cannot be told), and the names found are not all there are.
  Error error;
  std::string pattern;
  std::shared_ptr<DirectoryStream> stream;
};

// Starts a search of the current folder for ordinary files whose names match
// `pattern`: no folders, no symbolic links, no special files and no hidden
// files (names that begin with a dot). The pattern's letters are compared
// without regard to case ("*.bmp" finds SEA.BMP and sea.bmp). Names come
// back as the folder holds them, in the order of its own listing. Returns 0
// with the first match in blk->ff_name, or -1 when nothing matches; a search
// that fails ends as one that finds nothing (more), and says why in
// blk->error.
int findfirst(const char* pattern, ffblk* blk);
// Continues the search: 0 with the next match in blk->ff_name, or -1.
int findnext(ffblk* blk);

// The pattern rule of the search: '*' stands for any run of characters, '?'
// for any one character, and letters match either case.
bool match_pattern(std::string_view pattern, std::string_view name);

}  // namespace platform
