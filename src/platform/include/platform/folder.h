// The listings of a folder: the search of the current folder by a name
// pattern, the whole listing of one folder, and the walk into a tree of
// folders.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"

namespace platform {

// What a search of the current folder found.
struct FolderSearch {
  // The ordinary files whose names match, as the folder holds them and in
  // the order of its own listing: no folders, no symbolic links, no special
  // files and no hidden files (names that begin with a dot; on Windows also
  // those with the hidden or system attribute).
  std::vector<std::string> files;
  // The matching names that this system gives a device (names_device),
  // kept apart from `files`: opening one reaches the device, not a file.
  std::vector<std::string> devices;
  // Ok when the search met every entry of the folder; otherwise why the
  // listing failed (the folder cannot be opened or read, or an entry's kind
  // cannot be told), and the names found are not all there are.
  Error error;
};

// Searches the current folder for the ordinary files whose names match
// `pattern`, by match_pattern ("*.bmp" finds SEA.BMP and sea.bmp). With
// `first_of`, the search ends at the first file (no device's) whose name it
// takes, which is then the last of `files`: the rest of the folder is not
// read, and `error` tells only of what was.
FolderSearch search_folder(std::string_view pattern,
                           const std::function<bool(std::string_view name)>& first_of = {});

// The pattern rule of the search: '*' stands for any run of characters, '?'
// for any one character, and letters match either case.
bool match_pattern(std::string_view pattern, std::string_view name);

struct FolderEntry {
  std::string name;
  FileKind kind = FileKind::other;  // of the entry itself: a symbolic link is not followed
};

// Every entry of the folder but "." and "..", hidden ones included, in the
// order of its own listing. The folder itself must not be a symbolic link.
// A listing that fails midway is an error, never a shorter listing.
Error list_folder(const std::string& path, std::vector<FolderEntry>* out);

// A walk into a tree that works in each folder as the current folder. A
// folder is entered by its name in the folder entered before, never through
// a link, and held open until it is left: plain names then reach that very
// folder even when someone renames it or puts a link in its place
// meanwhile, where a path from the top would follow the link. While the
// walk is in a folder, nothing but plain names may be used; once a walk
// ends, by finish() or its destruction, the process is back in the folder
// where it began.
class FolderWalk {
 public:
  FolderWalk();
  ~FolderWalk();
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  // Enters `name`, a folder of the current folder (the first one may be any
  // path whose last part is no link). Fails, entering nothing, when it is a
  // link or no folder.
  Error enter(const std::string& name);
  // The listing of the folder entered last, as list_folder gives it.
  Error list(std::vector<FolderEntry>* out) const;
  // Back in the folder entered before it, or where the walk began.
  Error leave();
  // Back where the walk began, from however deep.
  Error finish();

 private:
  struct Held;  // each system's own hold of a folder
  // The first is where the walk began, then each folder entered, the
  // current one last.
  std::vector<Held> held_;
};

}  // namespace platform
