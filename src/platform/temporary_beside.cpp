// The names of temporary files and the making of one beside its final
// name, the same on every system but for the steps in temp_naming.h.
#include <cstdio>

#include "platform/temp_file.h"
#include "system.h"
#include "temp_naming.h"

namespace platform {

namespace {

constexpr std::string_view kPrefix = ".wallrot-";
constexpr std::string_view kSuffix = ".tmp";
// ".wallrot-aside-<16 hex digits>-NAME"
constexpr std::string_view kAsidePrefix = ".wallrot-aside-";
constexpr std::size_t kAsideMiddle = 16 + 1;
// The longest name most file systems take.
constexpr std::size_t kMaxName = 255;

}  // namespace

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
    std::snprintf(middle, sizeof middle, "%lu-%016llx", process_id(),
                  static_cast<unsigned long long>(random_word()));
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

}  // namespace platform
