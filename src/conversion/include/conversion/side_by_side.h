// Conversions side by side: files converted on worker threads, each by the
// one-file driver and as safe as it is alone, and every line they write
// kept back until the lines of the files before it are out, so that the
// lines come out whole, grouped by file and in the order the files were
// given. Files that may share a name (A.BMP and A.BMp both compress to
// A.BMZ) are converted one after the other, in that order. DOS has no
// threads: there every task runs at once, on the calling thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "conversion/driver.h"

#if !WALLROT_DOS
#include <functional>
#include <memory>
#include <vector>
#endif

namespace conversion {

// The most conversions at once: each holds one of the slots of the outputs
// in progress, which are few.
inline constexpr unsigned kMaxJobs = 32;

#if WALLROT_DOS

class SideBySide {
 public:
  explicit SideBySide(unsigned) {}
  template <class Task>
  int add(std::string_view, Direction, Task&& task) {
    return task();
  }
  int finish() { return 0; }
};

inline void wait_for_turn() {}
inline bool my_turn() {
  return true;
}

#else

// The processors this process may use, at least 1 and at most kMaxJobs.
unsigned processors();

// The number of workers that the value of -j asks for: a whole number from
// 1 up; 0 for anything else.
unsigned jobs_of(std::string_view value);

// What keeps apart the names that conversions of `name` in `direction` read,
// write or delete: two files whose conversions may meet at one name have a
// key in common. Only the last part of the name counts, and letters in
// either case are the same, so that paths to one folder and file systems
// that ignore case are covered too.
std::vector<std::string> name_keys(std::string_view name, Direction direction);

class SideBySide {
 public:
  // At most `jobs` tasks at once; with one, each task runs when it is added,
  // on the calling thread, its lines straight out.
  explicit SideBySide(unsigned jobs);
  ~SideBySide();  // finish(), then the workers end
  SideBySide(const SideBySide&) = delete;
  SideBySide& operator=(const SideBySide&) = delete;

  // Runs `task`, the conversion of `name` in `direction`, which returns 0 or
  // 1 for a failure, after every earlier task that shares a name key with
  // it has ended. The lines that the calling thread writes meanwhile take their
  // place among the tasks'.
  template <class Task>
  void add(std::string_view name, Direction direction, Task&& task) {
    if (jobs_ <= 1) {
      if (task() != 0) failed_ = 1;
      return;
    }
    queue(name_keys(name, direction), std::function<int()>(std::forward<Task>(task)));
  }
  // Waits for every task added so far, with its lines out; 1 when one of
  // them failed since the last finish(), else 0.
  int finish();

  struct Shared;  // what the workers share

 private:
  void queue(std::vector<std::string> keys, std::function<int()> task);
  unsigned jobs_;
  int failed_ = 0;
  std::unique_ptr<Shared> shared_;
};

// For a task that is about to talk with a person at the terminal: waits until
// the tasks before it have ended and their lines, and its own so far, are
// out; its lines then go straight out. Elsewhere it returns at once.
void wait_for_turn();
// Whether this thread's lines go straight out now: no task of a SideBySide,
// or the first of those whose lines are not all out.
bool my_turn();

#endif

}  // namespace conversion
