// The whole listing of one folder, and the walk into a tree of folders.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"

namespace platform {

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
