// Folder listings on DOS: find first and find next (4Eh, 4Fh) over
// "DIR\*.*" with a transfer area of the listing's own; hidden and system
// files are listed and marked, the volume label is not.
#include "platform/folder.h"

#include <cstring>
#include <utility>

#include "dos/system_dos.h"
#include "platform/environment.h"
#include "system.h"

namespace platform {

std::string path_in_folder(const std::string& dir, std::string_view name) {
  if (dir == ".") return std::string(name);
  std::string p = dir;
  if (!p.empty() && p.back() != '\\' && p.back() != '/' && p.back() != ':') p += '\\';
  p.append(name);
  return p;
}

Error list_entries(const std::string& dir, bool,
                   const std::function<bool(std::string_view)>& wanted,
                   std::vector<ListedEntry>* out,
                   const std::function<bool(const ListedEntry&)>& stop) {
  const std::string pattern = path_in_folder(dir, "*.*");
  dos::DosPath p(pattern);
  if (!p.ok) return error_for(Failure::name_too_long);
  // Counted first, so that the list takes just the memory it needs: a
  // growing one would need half as much again while it moves.
  std::size_t count = 0;
  for (bool counting = !stop;; counting = false) {
    if (!counting) out->reserve(out->size() + count);
    dos::FindData found;
    for (bool first = true;; first = false) {
      if (Error e = dos::find_entry(&found, first ? p.text : nullptr,
                                    dos::kReadOnly | dos::kHidden | dos::kSystem | dos::kFolder);
          !e.ok()) {
        // No more files, or none at all: the end of the listing.
        if (e.code() == 0x12 || e.code() == dos::kFileNotFound) break;
        return e;
      }
      found.name[12] = 0;
      const std::string_view name(found.name);
      if (name == "." || name == ".." || (found.attr & dos::kVolume) != 0 || !wanted(name))
        continue;
      if (counting) {
        ++count;
        continue;
      }
      ListedEntry e;
      e.name = std::string(name);
      e.kind = (found.attr & dos::kFolder) ? FileKind::folder : FileKind::regular;
      e.hidden_attribute = (found.attr & (dos::kHidden | dos::kSystem)) != 0;
      out->push_back(std::move(e));
      if (stop && stop(out->back())) return {};
    }
    if (!counting) return {};
  }
}

// A walk holds the names of the folders it entered: DOS keeps no open
// folder, and no link can take a folder's place.
struct FolderWalk::Held {
  std::string back;  // the folder to return to when this one is left
};

FolderWalk::FolderWalk() = default;

FolderWalk::~FolderWalk() {
  (void)finish();
}

// The folders change through change_folder, which also puts DOS's folders
// back at the exit.

Error FolderWalk::enter(const std::string& name) {
  FileStatus st;
  if (Error e = path_status(name, &st); !e.ok()) return e;
  if (st.kind != FileKind::folder) return error_for(Failure::not_regular);
  std::string here;
  if (Error e = current_folder(&here); !e.ok()) return e;
  if (Error e = change_folder(name); !e.ok()) return e;
  held_.push_back(Held{std::move(here)});
  return {};
}

Error FolderWalk::list(std::vector<FolderEntry>* out) const {
  return list_folder(".", out);
}

Error FolderWalk::leave() {
  if (held_.empty()) return {};
  Error e = change_folder(held_.back().back);
  held_.pop_back();
  return e;
}

Error FolderWalk::finish() {
  if (held_.empty()) return {};
  Error e = change_folder(held_.front().back);
  held_.clear();
  return e;
}

}  // namespace platform
