// How phase 2 picks the compressed file it restores: by the clock, or at
// random among the pictures other than the one shown when the run began.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rotation {

enum class Choice {
  clock,    // (100 * minutes + seconds) modulo the count
  shuffle,  // uniformly at random, never the current picture if another is there
};

struct ChoiceRequest {
  Choice how = Choice::clock;
  // The compressed name of the picture that was current when the run
  // began, or empty when that is not known.
  std::string current;
};

// Gives a uniformly random 64-bit number, or false when there is none.
using RandomSource = std::function<bool(std::uint64_t*)>;

// The system's random source.
bool system_random(std::uint64_t* out);

// A position of the listing (not empty), uniformly among those whose name is
// not `exclude`; when no other name is there, the position of that one.
// nullopt when the source failed.
std::optional<std::size_t> shuffle_index(const std::vector<std::string>& listing,
                                         const std::string& exclude, const RandomSource& random);

// The clock's formula: the seed is 100 * minutes + seconds of the local
// time, and the position is the seed modulo the listing's size (count > 0),
// in the listing's order.
int clock_seed(int minutes, int seconds);
std::size_t clock_index(int seed, std::size_t count);

// The clock's position: the seed modulo the listing's size (not empty), or,
// when `exclude` is listed among others, that formula over the others in
// their listing order.
std::size_t clock_index_excluding(const std::vector<std::string>& listing,
                                  const std::string& exclude, int seed);

// The position phase 2 tries first in the listing (not empty). When the
// random source fails the clock decides, still never choosing the picture
// shown before, and *failure says so in one line.
std::size_t first_choice(const std::vector<std::string>& listing, const ChoiceRequest& request,
                         std::string* failure, const RandomSource& random = system_random);

}  // namespace rotation
