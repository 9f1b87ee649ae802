// Temporary files, the same on every system but for the steps in
// system.h: their names, the making of one beside its final name, the
// removal of stale ones, and the atomic replacement of a file.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/random.h"
#include "platform/temp_file.h"
#include "platform/user_break.h"
#include "system.h"

namespace platform {

namespace {

#if WALLROT_DOS
// DOS names have 8.3 characters and no hidden form: "~WR<5 hex digits>.$$$",
// which no pattern of a run matches.
constexpr std::string_view kPrefix = "~WR";
constexpr std::string_view kSuffix = ".$$$";
#else
constexpr std::string_view kPrefix = ".wallrot-";
constexpr std::string_view kSuffix = ".tmp";
#endif
// ".wallrot-aside-<16 hex digits>-NAME"
constexpr std::string_view kAsidePrefix = ".wallrot-aside-";
constexpr std::size_t kAsideMiddle = 16 + 1;
// The longest name most file systems take; on DOS, where no set-aside name
// fits, an input is deleted by its own name.
#if WALLROT_DOS
constexpr std::size_t kMaxName = 12;
#else
constexpr std::size_t kMaxName = 255;
#endif

}  // namespace

std::uint64_t random_word() {
  std::uint64_t v = 0;
  if (random_bytes(&v, sizeof v).ok()) return v;
  // Uniqueness also rests on the pid and on the exclusive creation; this
  // only spreads names.
  static std::atomic<std::uint64_t> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return static_cast<std::uint64_t>(ticks) ^ (++counter * 0x9E3779B97F4A7C15ull);
}

bool is_temporary_name(std::string_view name) {
  if (!set_aside_origin(name).empty()) return true;
  return name.size() > kPrefix.size() + kSuffix.size() &&
         name.substr(0, kPrefix.size()) == kPrefix &&
         name.substr(name.size() - kSuffix.size()) == kSuffix;
}

std::string set_aside_name(const std::string& path, std::uint64_t random) {
  const std::string_view dir = dir_part(path);
  const std::string_view base = std::string_view(path).substr(dir.size());
  if (base.empty() || kAsidePrefix.size() + kAsideMiddle + base.size() > kMaxName) return "";
  char middle[24];
  std::snprintf(middle, sizeof middle, "%016llx-", static_cast<unsigned long long>(random));
  std::string name(dir);
  name.append(kAsidePrefix).append(middle).append(base);
  return name;
}

std::string set_aside_origin(std::string_view name) {
  if (name.size() <= kAsidePrefix.size() + kAsideMiddle ||
      name.substr(0, kAsidePrefix.size()) != kAsidePrefix ||
      name[kAsidePrefix.size() + kAsideMiddle - 1] != '-')
    return "";
  return std::string(name.substr(kAsidePrefix.size() + kAsideMiddle));
}

Error create_temporary_beside(const std::string& final_path, File* file, std::string* temp_path) {
  std::string dir(dir_part(final_path));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char middle[48];
#if WALLROT_DOS
    std::snprintf(middle, sizeof middle, "%05lX",
                  static_cast<unsigned long>(random_word() & 0xFFFFF));
#else
    std::snprintf(middle, sizeof middle, "%lu-%016llx", process_id(),
                  static_cast<unsigned long long>(random_word()));
#endif
    std::string path = dir;
    path.append(kPrefix).append(middle).append(kSuffix);
    File f;
    Error e = File::create_new(path, &f);
    if (e.is_exists()) continue;
    if (!e.ok()) return e;
    if (e = f.lock(true); !e.ok()) {
      (void)remove_file(path);  // best effort: the failure reported is the lock's
      return e;
    }
    bool ours = false;
    if (e = still_ours(f, path, &ours); !e.ok()) {
      (void)remove_file(path);  // best effort: the failure reported is the check's
      return e;
    }
    if (ours) {
      *file = std::move(f);
      *temp_path = std::move(path);
      return {};
    }
  }
  return error_for(Failure::names_taken);
}

Error remove_stale_temporaries(const std::string& dir) {
  // Listed whole before anything is removed: removing entries while reading
  // a folder may make its listing skip or repeat others. A listing that
  // fails midway still has what it found removed.
  std::vector<ListedEntry> listed;
  const auto ours = [](std::string_view name) { return is_temporary_name(name); };
  Error listing = list_entries(dir, false, ours, &listed);
  for (const ListedEntry& entry : listed) {
    const std::string path = path_in_folder(dir, entry.name);
    FileStatus by_name, by_handle;
    if (!path_status(path, &by_name).ok() || by_name.kind != FileKind::regular) continue;
    // An input set aside may be the only copy of a picture (one that took
    // the input's name in the last instant): it goes back, never away.
    if (std::string origin = set_aside_origin(path.substr(dir_part(path).size()));
        !origin.empty()) {
      (void)rename_file(path, std::string(dir_part(path)) + origin, false);
      continue;
    }
    File f;
    if (!File::open_for_reading(path, &f).ok()) continue;
    // A shared lock, which a file open for reading can take, fails while
    // the owner holds its exclusive one. Holding it ourselves keeps the
    // owner, if it is just starting, from taking it over until the name is
    // gone; it then starts afresh.
    if (!f.lock(false, false).ok()) continue;
    if (!f.status(&by_handle).ok() || !path_status(path, &by_name).ok() ||
        !same_file(by_handle, by_name))
      continue;
    (void)remove_file(path);  // a file that cannot be removed is tried again next run
  }
  return listing;
}

Error write_file_atomically(const std::string& path, std::string_view bytes, unsigned mode,
                            const FileStatus* source) {
  BreakDeferral no_breaks;
  File f;
  std::string temp;
  if (Error e = create_temporary_beside(path, &f, &temp); !e.ok()) return e;
  Error e;
  if (source) {
    // The new file's group is known only now: a folder may give its own.
    FileStatus st;
    e = f.status(&st);
    unsigned limit = source->mode & 0777;
    if (st.group != source->group) limit = limit_group_to_others(limit);
    if (e.ok()) mode &= limit;
  }
  if (e.ok()) e = f.write_all(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (e.ok()) e = f.set_mode(mode);
  if (e.ok()) e = f.sync();
  if (e.ok()) e = replace_with_temporary(temp, path);
  if (!e.ok()) {
    (void)remove_file(temp);  // the failure reported is the one before
    return e;
  }
  if (e = f.close(); !e.ok()) return e;
  return sync_folder(dir_of(path));
}

}  // namespace platform
