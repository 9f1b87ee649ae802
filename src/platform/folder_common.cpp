// The listings of a folder, the same on every system once the system has
// listed it: which entries a search takes, the whole listing, and the rule
// of the patterns.
#include <utility>

#include "platform/folder.h"
#include "system.h"

namespace platform {

namespace {

char fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool match_pattern(std::string_view pattern, std::string_view name) {
  // Greedy matching with one backtrack point, the last '*' seen: linear in
  // practice and never recursive.
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool is_ordinary_file(const ListedEntry& e) {
  return e.kind == FileKind::regular && !e.hidden_attribute;
}

}  // namespace

FolderSearch search_folder(std::string_view pattern,
                           const std::function<bool(std::string_view name)>& first_of) {
  FolderSearch found;
  std::vector<ListedEntry> listed;
  // Hidden names are passed over before their kind is asked: our own
  // temporary files and the lock file have such names.
  const auto wanted = [pattern](std::string_view name) {
    return !name.empty() && name[0] != '.' && match_pattern(pattern, name);
  };
  const auto enough = [&first_of](const ListedEntry& e) {
    return is_ordinary_file(e) && !names_device(e.name) && first_of(e.name);
  };
  const Error listing =
      list_entries(".", false, wanted, &listed,
                   first_of ? std::function<bool(const ListedEntry&)>(enough) : nullptr);
  Error untold;
  found.files.reserve(listed.size());  // where memory is short, no doubling
  for (ListedEntry& e : listed) {
    if (!e.kind_error.ok()) untold = e.kind_error;
    if (!is_ordinary_file(e)) continue;
    (names_device(e.name) ? found.devices : found.files).push_back(std::move(e.name));
  }
  found.error = listing.ok() ? untold : listing;
  return found;
}

Error list_folder(const std::string& path, std::vector<FolderEntry>* out) {
  out->clear();
  std::vector<ListedEntry> listed;
  const auto every = [](std::string_view) { return true; };
  if (Error e = list_entries(path, true, every, &listed); !e.ok()) return e;
  for (ListedEntry& e : listed) out->push_back({std::move(e.name), e.kind});
  return {};
}

}  // namespace platform
