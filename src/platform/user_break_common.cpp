// The outputs in progress that a user break removes: a fixed table of
// slots that the break handler reads without a lock, the same on every
// system.
#include <atomic>
#include <cstring>

#include "platform/user_break.h"
#include "system.h"

namespace platform {

namespace {

// One slot per thread that converts: far more than cores. DOS has one thread.
#if WALLROT_DOS
constexpr int kSlots = 2;
#else
constexpr int kSlots = 64;
#endif

enum : int {
  kFree = 0,   // no thread holds it
  kIdle = 1,   // held, with nothing for a break to remove
  kArmed = 2,  // held, and `path` is complete: a break removes it
};

struct Slot {
  std::atomic<int> state{kFree};
  char path[OutputInProgress::kMaxPath + 1];
};
// A 386 has no compare-and-exchange: DOS, with one thread and breaks only
// inside its calls, takes the runtime's plain functions.
#if !WALLROT_DOS
static_assert(std::atomic<int>::is_always_lock_free);
#endif

Slot g_slots[kSlots];

}  // namespace

Error OutputInProgress::arm(const std::string& path) {
  if (path.size() > kMaxPath) return error_for(Failure::name_too_long);
  for (int i = 0; slot_ < 0 && i < kSlots; ++i) {
    int expected = kFree;
    if (g_slots[i].state.compare_exchange_strong(expected, kIdle)) slot_ = i;
  }
  if (slot_ < 0) return error_for(Failure::no_free_slot);
  Slot& s = g_slots[slot_];
  // Idle while the name changes: a break never reads half a name.
  s.state.store(kIdle);
  std::memcpy(s.path, path.c_str(), path.size() + 1);
  s.state.store(kArmed);
  path_ = path;
  armed_ = true;
  return {};
}

void OutputInProgress::disarm() {
  if (slot_ >= 0) g_slots[slot_].state.store(kIdle);
  armed_ = false;
}

OutputInProgress::~OutputInProgress() {
  if (slot_ >= 0) g_slots[slot_].state.store(kFree);
}

void remove_outputs_in_progress() noexcept {
  for (Slot& s : g_slots)
    if (s.state.load() == kArmed) remove_file_in_handler(s.path);
}

}  // namespace platform
