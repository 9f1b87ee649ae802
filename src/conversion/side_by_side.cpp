// The workers of the side-by-side conversions, and the order of their lines.
#include "conversion/side_by_side.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "conversion/message.h"
#include "conversion/names.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/user_break.h"

namespace conversion {

namespace {

struct Job {
  std::function<int()> task;       // none: lines of the thread that adds the tasks
  std::vector<std::size_t> after;  // the numbers of the jobs it waits for
  std::vector<std::pair<Stream, std::string>> lines;  // held back
  bool started = false, done = false;
};

void write_out(Stream to, const std::string& text) {
  (void)(to == Stream::error ? platform::write_standard_error(text)
                             : platform::write_standard_output(text));
}

std::string folded(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// Every name that a conversion reads, writes or deletes is its input or
// its output: a compressed name (which ends in Z), or a restored name, which
// is the input with a saved character in place of its last, or without its
// "Z" or ".Z". A name's key is the name without its last character, in
// which a saved character, still unknown, makes no difference; a task's
// keys are those of every name it may touch.
std::vector<std::string> name_keys(std::string_view name, Direction direction) {
  name = name.substr(platform::dir_part(name).size());
  std::vector<std::string> keys;
  auto touches = [&keys](std::string_view n) {
    if (n.empty()) return;
    std::string key = folded(n.substr(0, n.size() - 1));
    for (const std::string& k : keys)
      if (k == key) return;
    keys.push_back(std::move(key));
  };
  touches(name);
  if (direction == Direction::compress) {
    CompressedName cn;
    if (compressed_name(name, &cn)) touches(cn.output_name);
  } else if (!name.empty()) {
    const std::string_view without_z = name.substr(0, name.size() - 1);
    touches(without_z);
    if (without_z.ends_with('.')) touches(without_z.substr(0, without_z.size() - 1));
  }
  return keys;
}

unsigned processors() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n > kMaxJobs ? kMaxJobs : n;
}

unsigned jobs_of(std::string_view value) {
  if (value.empty() || value.size() > 9) return 0;
  unsigned jobs = 0;
  for (char d : value) {
    if (d < '0' || d > '9') return 0;
    jobs = jobs * 10 + static_cast<unsigned>(d - '0');
  }
  return jobs;
}

struct SideBySide::Shared final : LineOrder {
  std::mutex m;
  std::condition_variable changed;
  // The jobs whose lines are not all out; the first one's go straight out.
  std::deque<Job> jobs;
  std::size_t first = 0;  // the number of jobs.front()
  std::size_t next = 0;   // no job before this number waits to start
  std::unordered_map<std::string, std::size_t> last_with_key;
  std::vector<std::thread> workers;
  bool ending = false;
  int failed = 0;
  std::exception_ptr error;

  Job& at(std::size_t number) { return jobs[number - first]; }
  bool ready(const Job& j) {
    for (std::size_t a : j.after)
      if (a >= first && !at(a).done) return false;
    return true;
  }
  // Writes out the lines of the jobs that have ended, in order, and those so
  // far of the first that has not, whose lines go straight out from now on.
  void advance() {
    while (!jobs.empty() && jobs.front().done) {
      for (auto& [to, text] : jobs.front().lines) write_out(to, text);
      jobs.pop_front();
      ++first;
    }
    if (!jobs.empty()) {
      for (auto& [to, text] : jobs.front().lines) write_out(to, text);
      jobs.front().lines.clear();
    }
  }
  // A line of the thread that adds the tasks: after the tasks added before it.
  void take(Stream to, std::string text) override {
    std::lock_guard<std::mutex> hold(m);
    if (jobs.empty()) return write_out(to, text);
    if (jobs.back().task || !jobs.back().done) {
      jobs.emplace_back();
      jobs.back().started = jobs.back().done = true;
    }
    jobs.back().lines.emplace_back(to, std::move(text));
  }
  void work();
};

namespace {

// A worker's lines, held back while its job is not the first.
struct WorkerOrder final : LineOrder {
  SideBySide::Shared* shared = nullptr;
  std::size_t number = 0;
  void take(Stream to, std::string text) override;
};

thread_local WorkerOrder* t_worker = nullptr;

}  // namespace

void WorkerOrder::take(Stream to, std::string text) {
  std::lock_guard<std::mutex> hold(shared->m);
  if (number == shared->first) return write_out(to, text);
  shared->at(number).lines.emplace_back(to, std::move(text));
}

void SideBySide::Shared::work() {
  WorkerOrder order;
  order.shared = this;
  t_worker = &order;
  set_line_order(&order);
  std::unique_lock<std::mutex> hold(m);
  for (;;) {
    Job* job = nullptr;
    if (next < first) next = first;  // those before are out already
    while (next < first + jobs.size() && at(next).started) ++next;
    for (std::size_t n = next; n < first + jobs.size(); ++n) {
      if (!at(n).started && ready(at(n))) {
        job = &at(n);
        order.number = n;
        break;
      }
    }
    if (!job) {
      if (ending) break;
      changed.wait(hold);
      continue;
    }
    job->started = true;
    std::function<int()> task = std::move(job->task);
    hold.unlock();
    int result = 0;
    std::exception_ptr caught;
    try {
      result = task();
    } catch (...) {
      caught = std::current_exception();
    }
    task = nullptr;
    hold.lock();
    if (result != 0) failed = 1;
    if (caught && !error) error = caught;
    at(order.number).done = true;
    advance();
    changed.notify_all();
  }
  set_line_order(nullptr);
  t_worker = nullptr;
}

SideBySide::SideBySide(unsigned jobs) : jobs_(jobs > kMaxJobs ? kMaxJobs : jobs) {
  if (jobs_ <= 1) return;
  shared_ = std::make_unique<Shared>();
  set_line_order(shared_.get());
}

SideBySide::~SideBySide() {
  if (!shared_) return;
  {
    std::unique_lock<std::mutex> hold(shared_->m);
    shared_->changed.wait(hold, [this] { return shared_->jobs.empty(); });
    shared_->ending = true;
  }
  shared_->changed.notify_all();
  for (std::thread& w : shared_->workers) w.join();
  set_line_order(nullptr);
}

void SideBySide::queue(std::vector<std::string> keys, std::function<int()> task) {
  Shared& s = *shared_;
  {
    std::lock_guard<std::mutex> hold(s.m);
    const std::size_t number = s.first + s.jobs.size();
    s.jobs.emplace_back();
    s.jobs.back().task = std::move(task);
    for (std::string& key : keys) {
      auto [it, fresh] = s.last_with_key.try_emplace(std::move(key), number);
      if (!fresh) {
        s.jobs.back().after.push_back(it->second);
        it->second = number;
      }
    }
  }
  s.changed.notify_all();
  if (s.workers.size() >= jobs_) return;
  try {
    s.workers.emplace_back([&s] {
      // Breaks are handled on the thread that added the tasks, which waits
      // for them: a worker is never stopped inside the driver to run the
      // handler.
      platform::hand_user_breaks_to_other_threads();
      s.work();
    });
  } catch (const std::system_error&) {
    // No thread to be had: the workers there are do the work, and without
    // any, this thread does.
    if (!s.workers.empty()) return;
    jobs_ = 1;
    std::function<int()> alone;
    {
      std::lock_guard<std::mutex> hold(s.m);
      alone = std::move(s.jobs.back().task);
      s.jobs.pop_back();
    }
    set_line_order(nullptr);
    shared_.reset();
    if (alone() != 0) failed_ = 1;
  }
}

int SideBySide::finish() {
  if (shared_) {
    std::unique_lock<std::mutex> hold(shared_->m);
    shared_->changed.wait(hold, [this] { return shared_->jobs.empty(); });
    shared_->last_with_key.clear();
    if (shared_->failed) failed_ = 1;
    shared_->failed = 0;
    if (std::exception_ptr e = std::exchange(shared_->error, nullptr)) std::rethrow_exception(e);
  }
  return std::exchange(failed_, 0);
}

void wait_for_turn() {
  if (!t_worker) return;
  SideBySide::Shared& s = *t_worker->shared;
  std::unique_lock<std::mutex> hold(s.m);
  s.changed.wait(hold, [&s] { return t_worker->number == s.first; });
}

bool my_turn() {
  if (!t_worker) return true;
  std::lock_guard<std::mutex> hold(t_worker->shared->m);
  return t_worker->number == t_worker->shared->first;
}

}  // namespace conversion
