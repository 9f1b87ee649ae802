// The whole listing of one folder, for walking into a tree of folders.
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

}  // namespace platform
