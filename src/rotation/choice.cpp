// The choice of the picture to restore.
#include "rotation/choice.h"

#include <limits>

#include "platform/process.h"
#include "platform/random.h"

namespace rotation {

bool system_random(std::uint64_t* out) {
  return platform::random_bytes(out, sizeof *out).ok();
}

int clock_seed(int minutes, int seconds) {
  return 100 * minutes + seconds;
}

std::size_t clock_index(int seed, std::size_t count) {
  return static_cast<std::size_t>(seed) % count;
}

namespace {

// The position of `exclude` in the listing when another name is there to
// choose instead; the listing's size otherwise.
std::size_t skipped_position(const std::vector<std::string>& listing, const std::string& exclude) {
  std::size_t skipped = listing.size();
  for (std::size_t i = 0; i < listing.size(); ++i)
    if (!exclude.empty() && listing[i] == exclude) skipped = i;
  return listing.size() > 1 ? skipped : listing.size();
}

}  // namespace

std::optional<std::size_t> shuffle_index(const std::vector<std::string>& listing,
                                         const std::string& exclude, const RandomSource& random) {
  const std::size_t skipped = skipped_position(listing, exclude);
  const bool skip = skipped < listing.size();
  const std::uint64_t n = listing.size() - (skip ? 1 : 0);
  // The draws past the last whole multiple of n would favour the low
  // positions; they are drawn again (fewer than half of all draws).
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t rem = (max % n + 1) % n;  // 2^64 modulo n
  std::uint64_t r;
  do {
    if (!random(&r)) return std::nullopt;
  } while (rem != 0 && r > max - rem);
  std::size_t k = static_cast<std::size_t>(r % n);
  if (skip && k >= skipped) ++k;
  return k;
}

std::size_t clock_index_excluding(const std::vector<std::string>& listing,
                                  const std::string& exclude, int seed) {
  const std::size_t skipped = skipped_position(listing, exclude);
  if (skipped == listing.size()) return clock_index(seed, listing.size());
  std::size_t k = clock_index(seed, listing.size() - 1);
  return k >= skipped ? k + 1 : k;
}

std::size_t first_choice(const std::vector<std::string>& listing, const ChoiceRequest& request,
                         std::string* failure, const RandomSource& random) {
  std::string exclude;
  if (request.how == Choice::shuffle) {
    if (auto k = shuffle_index(listing, request.current, random)) return *k;
    *failure = "no random numbers from the system; the clock chose the picture";
    // The clock stands in for the draw, and keeps its promise too.
    exclude = request.current;
  }
  platform::LocalTime t;
  // Without a clock every run would choose alike; the first name will do.
  int seed = platform::local_time_now(&t).ok() ? clock_seed(t.minutes, t.seconds) : 0;
  return clock_index_excluding(listing, exclude, seed);
}

}  // namespace rotation
