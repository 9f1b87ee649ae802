// The one-file driver, both directions: the frame, the finishing step, the
// clean-up after a failure and after a user break.
#include "conversion/driver.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>

#include "bitmap_check.h"
#include "codec/lzw.h"
#include "conversion/names.h"
#include "file_io.h"
#include "platform/file.h"
#include "platform/finish.h"
#include "platform/process.h"
#include "platform/temp_file.h"
#include "platform/user_break.h"

namespace conversion {

namespace {

// This thread's output in progress: what a user break and discard_output remove.
// It is in progress from the moment its temporary file exists until the
// finishing step is about to delete the input; its name is the temporary
// name until the rename, the final name after it. Both change only while
// breaks are held back, so that a break never acts on a change half made.
// Each conversion holds its own, and this thread's conversion is found
// through a plain pointer: an object with a destructor in thread-local
// storage is not safe at a thread's end everywhere (MinGW frees the storage
// first).
#if WALLROT_DOS
platform::OutputInProgress* g_out =
    nullptr;  // one thread, and no thread-local storage in real mode
#else
thread_local platform::OutputInProgress* g_out = nullptr;
#endif

// Room left for the temporary name.
constexpr std::size_t kNameRoom = platform::OutputInProgress::kMaxPath + 1 - 64;

// Only while breaks are held back.
platform::Error set_in_progress(const std::string& path) {
  return g_out->arm(path);
}

void clear_in_progress() {
  platform::BreakDeferral no_breaks;
  g_out->disarm();
}

// The output cannot be completed: remove it, so that only the input remains.
// Also after a read error or a damaged stream, not only a failed write.
void discard_output() {
  if (!g_out->armed()) return;
  clear_in_progress();
  (void)platform::remove_file(g_out->path());  // gone already is as good as removed
}

struct Input {
  std::string name;
  platform::File file;
  platform::FileStatus status;
};

Outcome fail(Result* r, Outcome o, const platform::Error& e = {}) {
  r->outcome = o;
  r->os_error = e.text();
  r->os_code = e.code();
  return o;
}

Outcome open_input(std::string_view name, Input* in, Result* r) {
  in->name = std::string(name);
  platform::Error e = platform::File::open_for_reading(in->name, &in->file);
  if (!e.ok()) {
    // A symbolic link is refused by the open itself.
    platform::FileStatus st;
    if (platform::path_status(in->name, &st).ok() && st.kind == platform::FileKind::symlink) {
      r->input_kind = st.kind;
      return fail(r, Outcome::input_not_regular);
    }
    return fail(r, Outcome::input_open_failed, e);
  }
  if (e = in->file.status(&in->status); !e.ok()) return fail(r, Outcome::input_open_failed, e);
  if (in->status.kind != platform::FileKind::regular) {
    r->input_kind = in->status.kind;
    return fail(r, Outcome::input_not_regular);
  }
  r->input_size = in->status.size;
  r->input_links = in->status.links;
  return Outcome::ok;
}

Outcome check_links(const Input& in, const Options& opt, Result* r) {
  const bool deletes_input = !opt.to_stdout && !opt.test_only && !opt.keep_input;
  if (opt.refuse_linked && deletes_input && in.status.links > 1)
    return fail(r, Outcome::input_has_links);
  return Outcome::ok;
}

// The pieces in which a file is read back to compare it: 16 KiB, or one
// file block where memory is small (DOS: a 4 KiB stack, no room for more).
constexpr std::size_t kCompareChunk = kBlockSize < 16384 ? kBlockSize : 16384;

// Takes decoded data and compares it with the input, read beside the
// input's own position; fails at the first byte that differs.
class SameAsInput final : public lzw::Sink {
 public:
  SameAsInput(platform::File& in, std::uint64_t size) : in_(in), size_(size) {}
  bool write(const std::uint8_t* buf, std::size_t n) override {
    if (n > size_ - pos_) return false;
    while (n > 0) {
      std::size_t k = std::min(n, sizeof chunk_), got = 0;
      error_ = in_.read_at(pos_, chunk_, k, &got);
      if (!error_.ok() || got == 0 || std::memcmp(chunk_, buf, got) != 0) return false;
      pos_ += got;
      buf += got;
      n -= got;
    }
    return true;
  }
  bool all_of_it() const { return pos_ == size_; }
  const platform::Error& error() const { return error_; }

 private:
  platform::File& in_;
  std::uint64_t size_, pos_ = 0;
  std::uint8_t chunk_[kCompareChunk];
  platform::Error error_;
};

// A digest of 128 bits of the bytes it takes, in any pieces: what tells
// whether a file still holds what was read from it.
class Digest final : public lzw::Sink {
 public:
  bool write(const std::uint8_t* buf, std::size_t n) override {
    size_ += n;
    // A word begun by the last piece is finished first; whole words are
    // then taken straight from the buffer, and what is left waits.
    if (used_ > 0) {
      const std::size_t k = std::min(n, sizeof tail_ - used_);
      std::memcpy(tail_ + used_, buf, k);
      used_ += k;
      buf += k;
      n -= k;
      if (used_ < sizeof tail_) return true;
      word(tail_);
      used_ = 0;
    }
    for (; n >= sizeof tail_; buf += sizeof tail_, n -= sizeof tail_) word(buf);
    std::memcpy(tail_, buf, n);
    used_ = n;
    return true;
  }
  // The digest of everything taken, with its length; the digest stays open.
  std::array<std::uint64_t, 2> value() const {
    Digest d = *this;
    std::memset(d.tail_ + d.used_, 0, sizeof d.tail_ - d.used_);
    d.word(d.tail_);
    d.mix(size_);
    return {d.a_, d.b_};
  }

 private:
  void word(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    mix(w);
  }
  void mix(std::uint64_t w) {
    a_ = (a_ ^ w) * 0x9E3779B97F4A7C15ull;
    a_ ^= a_ >> 29;
    b_ = (b_ + w + (a_ >> 7)) * 0xC2B2AE3D27D4EB4Full;
    b_ = (b_ << 31) | (b_ >> 33);
  }
  std::uint64_t a_ = 0x243F6A8885A308D3ull, b_ = 0x13198A2E03707344ull, size_ = 0;
  std::uint8_t tail_[8];
  std::size_t used_ = 0;
};

// The header at the start of a compressed input, with whatever was read
// beyond it, which the decoder takes as the start of the code stream.
struct HeaderRead {
  lzw::Header h;
  std::uint8_t head[4];  // the header is at most 4 bytes
  std::size_t n = 0;
  const std::uint8_t* pending() const { return head + h.size; }
  std::size_t n_pending() const { return n > h.size ? n - h.size : 0; }
};

// Reads the header from `src` and gives its verdict: the one header check
// of files and of standard input.
Outcome read_header(FileSource& src, HeaderRead* hr, Result* r) {
  while (hr->n < sizeof hr->head) {
    std::ptrdiff_t got = src.read(hr->head + hr->n, sizeof hr->head - hr->n);
    if (got < 0) return fail(r, Outcome::read_failed, src.error());
    if (got == 0) break;
    hr->n += static_cast<std::size_t>(got);
  }
  lzw::HeaderCheck check = lzw::check_header(hr->head, hr->n, &hr->h);
  r->maxbits = hr->h.maxbits;
  switch (check) {
    case lzw::HeaderCheck::ok:
      return Outcome::ok;
    case lzw::HeaderCheck::not_compressed:
      return fail(r, Outcome::not_compressed);
    case lzw::HeaderCheck::maxbits_too_big:
      return fail(r, Outcome::maxbits_too_big);
    case lzw::HeaderCheck::no_saved_char:
      return fail(r, Outcome::no_saved_char);
  }
  return fail(r, Outcome::not_compressed);
}

// The restore codec after a header was read, filling in what it took and gave.
auto restore_codec(const HeaderRead& hr, Result* r) {
  return [&hr, r](lzw::Source& s, lzw::Sink& k) {
    lzw::DecompressResult d = lzw::decompress(s, k, hr.h, hr.pending(), hr.n_pending());
    r->bytes_in = hr.h.size + d.bytes_in;
    r->bytes_out = d.bytes_out;
    r->damaged_at = hr.h.size + d.damaged_at;
    return d.status;
  };
}

auto compress_codec(char saved_char, int maxbits, Result* r) {
  return [saved_char, maxbits, r](lzw::Source& s, lzw::Sink& k) {
    lzw::CompressResult c = lzw::compress(s, k, static_cast<lzw::char_type>(saved_char), maxbits);
    if (c.status == lzw::Status::too_wide) r->maxbits = maxbits;
    r->bytes_in = c.bytes_in;
    r->bytes_out = c.bytes_out;
    return c.status;
  };
}

enum class ReadFailed { none, compressed, plain };

// Whether the compressed data in `z` decodes to exactly the `size` bytes of
// `plain`; which of the two could not be read, and why, where one could not.
ReadFailed decodes_to(platform::File& z, platform::File& plain, std::uint64_t size, bool* same,
                      platform::Error* e) {
  FileSource src(z);
  *same = false;
  Result ignored;
  HeaderRead hr;
  if (Outcome o = read_header(src, &hr, &ignored); o != Outcome::ok) {
    *e = src.error();
    return o == Outcome::read_failed ? ReadFailed::compressed : ReadFailed::none;
  }
  auto sink = std::make_unique<SameAsInput>(plain, size);
  lzw::DecompressResult d = lzw::decompress(src, *sink, hr.h, hr.pending(), hr.n_pending());
  if (d.status == lzw::Status::read_failed) {
    *e = src.error();
    return ReadFailed::compressed;
  }
  if (!sink->error().ok()) {
    *e = sink->error();
    return ReadFailed::plain;
  }
  *same = d.status == lzw::Status::ok && sink->all_of_it();
  return ReadFailed::none;
}

// What the finishing step does with the output name, decided before the
// codec runs.
struct OutputPlan {
  bool replace = false;  // whatever has the name then may be replaced
  // The file judged to hold this very picture: only it may be replaced.
  bool judged = false;
  platform::FileStatus judged_status;
  // The time of the file system's clock when the input's read began, as the
  // new temporary file shows it; unknown: every input is checked by content.
  bool began_known = false;
  platform::FileTime began;
};

// What the codec read of the input, where its times cannot tell a change.
struct ContentCheck {
  bool wanted = false;
  Digest read;
};

// Whether the compressed file `path` decodes to exactly the input; *judged
// receives the status of the file that was decoded.
Outcome holds_input(const std::string& path, Input& in, bool* same, platform::FileStatus* judged,
                    Result* r) {
  platform::File z;
  platform::Error e = platform::File::open_for_reading(path, &z);
  if (e.ok()) e = z.status(judged);
  if (!e.ok()) return fail(r, Outcome::output_failed, e);
  switch (decodes_to(z, in.file, in.status.size, same, &e)) {
    case ReadFailed::none:
      return Outcome::ok;
    case ReadFailed::compressed:
      return fail(r, Outcome::output_failed, e);
    case ReadFailed::plain:
      return fail(r, Outcome::read_failed, e);
  }
  return Outcome::ok;
}

// What may stand at the output name: nothing, or a file that is replaced
// without being written through (a symbolic link included). *plan tells
// the finishing step whether it may replace what has the name then, and
// which file alone it may replace.
Outcome check_output_name(Input& in, const std::string& output_name, const Options& opt,
                          OutputPlan* plan, Result* r) {
  plan->replace = opt.force && !opt.replace_same_only;
  if (output_name.size() > kNameRoom) return fail(r, Outcome::name_too_long);
  platform::FileStatus st;
  platform::Error e = platform::path_status(output_name, &st);
  if (e.is_not_found()) return Outcome::ok;
  if (!e.ok()) return fail(r, Outcome::output_failed, e);
  // By identity, so that hard links and case-blind file systems are caught:
  // replacing the output would then delete the input's only copy.
  if (platform::same_file(st, in.status)) return fail(r, Outcome::same_as_input);
  // What force would not replace either is reported as such, so that
  // output_exists means that force would replace it.
  if (st.kind != platform::FileKind::symlink) {
    if (st.kind != platform::FileKind::regular) return fail(r, Outcome::output_not_regular);
    if (platform::is_read_only(st)) return fail(r, Outcome::output_read_only);
  }
  if (!opt.force) return fail(r, Outcome::output_exists);
  plan->replace = true;
  if (opt.replace_same_only) {
    plan->judged = true;
    plan->judged_status = st;
    if (st.kind == platform::FileKind::regular) {
      bool same = false;
      if (Outcome o = holds_input(output_name, in, &same, &plan->judged_status, r);
          o != Outcome::ok)
        return o;
      if (!same || !platform::same_file(st, plan->judged_status))
        return fail(r, Outcome::output_holds_other);
    }
  }
  return Outcome::ok;
}

Outcome from_status(lzw::Status s, const FileSource& src, const FileSink* sink, Result* r) {
  switch (s) {
    case lzw::Status::ok:
      return Outcome::ok;
    case lzw::Status::damaged:
      return fail(r, Outcome::damaged);
    case lzw::Status::truncated:
      return fail(r, Outcome::truncated);
    case lzw::Status::read_failed:
      return fail(r, Outcome::read_failed, src.error());
    case lzw::Status::write_failed:
      return fail(r, Outcome::write_failed, sink ? sink->error() : platform::Error());
    case lzw::Status::too_wide:  // only the small codec, which DOS has alone
      return fail(r, Outcome::too_wide_here);
  }
  return fail(r, Outcome::write_failed);
}

// The owner and group go over where the process may give them (a user who
// is not the superuser can give neither away). The permission bits then
// give no one more than the input gave: set-user-ID and set-group-ID only
// with both owner and group, or they would make a program that runs as
// whoever ran this one; group bits that now reach another group only as far
// as the input let everyone. The sticky bit means nothing for a file.
unsigned carry_owner(const platform::FileStatus& in, platform::File& out) {
  bool owner = true, group = true;
  if (!out.set_owner(in.owner, in.group).ok()) {
    platform::FileStatus now;
    bool known = out.status(&now).ok();
    owner = known && now.owner == in.owner;
    group = known && now.group == in.group;
  }
  unsigned mode = in.mode & 0777;
  if (owner && group) mode |= in.mode & 06000;
  if (!group) mode = platform::limit_group_to_others(mode);
  return mode;
}

enum class InputState {
  unchanged,  // the name still names the file read, as it was when opened
  changed,    // the same file, written to or changed meanwhile: the output is stale
  replaced,   // another file has the name, or none: the output may be the only copy
};

// What has become of the input since it was opened. A write or a change of
// status gives a file a new change time; so does the loss of a name, which
// is why the name is looked at first.
platform::Error input_state(const Input& in, InputState* state) {
  platform::FileStatus now;
  platform::Error e = platform::path_status(in.name, &now);
  if (e.is_not_found() || (e.ok() && !platform::same_file(now, in.status))) {
    *state = InputState::replaced;
    return {};
  }
  if (!e.ok()) return e;
  bool same =
      now.size == in.status.size && now.ctime == in.status.ctime && now.mtime == in.status.mtime;
  *state = same ? InputState::unchanged : InputState::changed;
  return {};
}

// Whether the input's times may hide a change made while it was read: its
// last change falls within a tick of the file system's clock of the moment
// the read began, and a write in that tick may leave every time as it was.
// A tick is taken as 2 seconds, FAT's, the coarsest in use; a time in the
// future counts too. A change time of 0 is one the file system lacks.
bool times_may_hide_a_change(const platform::FileStatus& st, const platform::FileTime& began) {
  auto recent = [&began](const platform::FileTime& t) {
    const std::int64_t sec = t.sec + 2;
    return sec > began.sec || (sec == began.sec && t.nsec >= began.nsec);
  };
  return recent(st.mtime) || recent(st.ctime);
}

// Whether the set-aside input still holds what was read from it.
Outcome still_as_read(Input& in, const ContentCheck& check, bool* same, Result* r) {
  Digest now;
  std::uint8_t buf[kCompareChunk];
  for (std::uint64_t pos = 0;;) {
    std::size_t got = 0;
    if (platform::Error e = in.file.read_at(pos, buf, sizeof buf, &got); !e.ok())
      return fail(r, Outcome::input_not_removed, e);
    if (got == 0) break;
    (void)now.write(buf, got);
    pos += got;
  }
  *same = now.value() == check.read.value();
  return Outcome::ok;
}

// The input changed while it was read: it goes back to its name first, and
// only then does the stale output go.
Outcome put_back_changed(platform::SetAside& aside, Result* r) {
  platform::Error e = aside.put_back();
  r->stranded = aside.stranded();
  if (!e.ok()) {
    clear_in_progress();
    return fail(r, Outcome::input_not_removed, e);
  }
  discard_output();
  return fail(r, Outcome::input_changed);
}

// The input's deletion, once the output is in place: its name is taken away
// only from the very file that was read, and where its times cannot show a
// change, only while it still holds what the output holds. Breaks wait
// meanwhile, so that the output is never removed while the input is set aside.
Outcome delete_input(Input& in, const ContentCheck& check, Result* r) {
  platform::BreakDeferral no_breaks;
  platform::SetAside aside;
  platform::SetAside::Found found;
  platform::Error e = aside.take(in.name, in.file, &found);
  if (e.ok() && found == platform::SetAside::Found::busy) {
    discard_output();
    return fail(r, Outcome::input_changed);
  }
  if (e.ok() && found == platform::SetAside::Found::it) {
    // A write since the last look, up to the set-aside, shows here (a rename
    // leaves the modification time as it is).
    platform::FileStatus now;
    e = in.file.status(&now);
    if (e.ok() && (now.size != in.status.size || !(now.mtime == in.status.mtime)))
      return put_back_changed(aside, r);
  }
  if (!e.ok() || found != platform::SetAside::Found::it) {
    clear_in_progress();
    r->stranded = aside.stranded();
    if (!e.ok()) return fail(r, Outcome::input_not_removed, e);
    return fail(r, Outcome::input_replaced);
  }
  if (check.wanted) {
    bool same = false;
    if (Outcome o = still_as_read(in, check, &same, r); o != Outcome::ok) {
      clear_in_progress();
      (void)aside.put_back();  // the failure to tell is the read's
      r->stranded = aside.stranded();
      return o;
    }
    if (!same) return put_back_changed(aside, r);
  }
  clear_in_progress();
  (void)in.file.close();  // opened for reading only: its close cannot lose data
  if (e = aside.remove(); !e.ok()) {
    platform::Error back = aside.put_back();
    r->stranded = aside.stranded();
    return fail(r, Outcome::input_not_removed, back.ok() ? e : back);
  }
  return Outcome::ok;
}

// The finishing step: the output takes the input's owner, permission bits
// and times, reaches the disk, and replaces whatever had its final name;
// then the input is deleted. Every failure before the input's deletion
// removes the output, so the input stays complete. The input is deleted
// only while its name still names the file that was read, unchanged: a
// file put in its place, or written to, is someone's newer picture.
Outcome finish_output(Input& in, platform::File& out, const std::string& temp,
                      const std::string& output_name, const OutputPlan& plan,
                      const ContentCheck& check, const Options& opt, Result* r) {
  // Owner first: a change of owner clears the set-user-ID bits.
  platform::Error e = out.set_mode(carry_owner(in.status, out));
  if (!e.ok()) {
    discard_output();
    return fail(r, Outcome::output_failed, e);
  }
  // A time that cannot be copied ends nothing: the output keeps its own.
  r->times_copied = out.set_times(in.status.atime, in.status.mtime).ok();
  if (e = out.sync(); !e.ok()) {
    discard_output();
    return fail(r, Outcome::output_failed, e);
  }
#if !WALLROT_DOS
  if (opt.before_rename) opt.before_rename();
#endif
  // A stale output must not replace anything.
  InputState state;
  if (e = input_state(in, &state); !e.ok() || state == InputState::changed) {
    discard_output();
    return e.ok() ? fail(r, Outcome::input_changed) : fail(r, Outcome::read_failed, e);
  }
  platform::Replaced what = platform::Replaced::yes;
  {
    platform::BreakDeferral no_breaks;
    if (plan.judged)
      e = platform::replace_judged(temp, out, output_name, plan.judged_status, &what);
    else
      e = platform::rename_file(temp, output_name, plan.replace);
    // The slot is this thread's already, and the name fits it.
    if (e.ok() && what == platform::Replaced::yes) (void)set_in_progress(output_name);
  }
  if (e.ok() && what == platform::Replaced::other) {
    // Another file took the name after it was judged: it stays, and so does
    // the input; the output is gone already.
    clear_in_progress();
    return fail(r, Outcome::output_holds_other);
  }
  if (!e.ok()) {
    discard_output();
    return fail(r, e.is_exists() ? Outcome::output_exists : Outcome::output_failed, e);
  }
  if (e = out.close(); e.ok()) e = platform::sync_folder(platform::dir_of(output_name));
  if (!e.ok()) {
    discard_output();
    return fail(r, Outcome::output_failed, e);
  }
  if (opt.keep_input) {
    clear_in_progress();
    return Outcome::ok;
  }
  // Once more, now that the output is in place and just before the input's
  // name goes.
  if (e = input_state(in, &state); e.ok() && state == InputState::changed) {
    discard_output();
    return fail(r, Outcome::input_changed);
  }
  if (!e.ok()) {
    clear_in_progress();
    return fail(r, Outcome::input_not_removed, e);
  }
  // Whatever has the input's name now is not ours to delete.
  if (state == InputState::replaced) {
    clear_in_progress();
    return fail(r, Outcome::input_replaced);
  }
  return delete_input(in, check, r);
}

using Codec = std::function<lzw::Status(lzw::Source&, lzw::Sink&)>;

// Passes the input through and tells Options::progress how far it has got.
class ProgressSource final : public lzw::Source {
 public:
  ProgressSource(lzw::Source& in, const Options& opt, std::uint64_t total)
      : in_(in), report_(opt.progress), total_(total) {}
  std::ptrdiff_t read(std::uint8_t* buf, std::size_t n) override {
    std::ptrdiff_t got = in_.read(buf, n);
    if (got > 0 && report_) report_(done_ += static_cast<std::uint64_t>(got), total_);
    return got;
  }

 private:
  lzw::Source& in_;
  const std::function<void(std::uint64_t, std::uint64_t)>& report_;
  std::uint64_t done_ = 0, total_;
};

// Shows what is read to a check as well.
class WatchedSource final : public lzw::Source {
 public:
  WatchedSource(lzw::Source& in, lzw::Sink& watch) : in_(in), watch_(watch) {}
  std::ptrdiff_t read(std::uint8_t* buf, std::size_t n) override {
    std::ptrdiff_t got = in_.read(buf, n);
    if (got > 0) (void)watch_.write(buf, static_cast<std::size_t>(got));  // a discarding sink
    return got;
  }

 private:
  lzw::Source& in_;
  lzw::Sink& watch_;
};

// The first `n` bytes of a source, and then its end.
class FirstBytes final : public lzw::Source {
 public:
  FirstBytes(lzw::Source& in, std::size_t n) : in_(in), left_(n) {}
  std::ptrdiff_t read(std::uint8_t* buf, std::size_t n) override {
    std::ptrdiff_t got = in_.read(buf, std::min(n, left_));
    if (got > 0) left_ -= static_cast<std::size_t>(got);
    return got;
  }

 private:
  lzw::Source& in_;
  std::size_t left_;
};

// Runs the codec into `sink` (a file's, or none for a test) and writes out
// what it holds back. What a restore gives is held to the size that a
// bitmap's header records: the code stream cannot show every cut, nor every
// damaged code, and the decoding stops once the data runs past that size. A
// bitmap that its restore would refuse is not compressed either, since it
// would never come back.
Outcome run_codec(const Codec& codec, lzw::Source& src, const FileSource& file_src, lzw::Sink& sink,
                  FileSink* file_sink, const Options& opt, Result* r) {
  const bool restoring = opt.direction == Direction::restore;
  lzw::NullSink read_only;
  BitmapSizeCheck check(restoring ? sink : read_only);
  WatchedSource watched(src, check);
  lzw::Status s = restoring ? codec(src, check) : codec(watched, sink);
  // The check stopped the decoding; the sink took all it was given.
  if (restoring && check.past_limit() && s == lzw::Status::write_failed) s = lzw::Status::ok;
  Outcome o = from_status(s, file_src, file_sink, r);
  // What was decoded before damage was found is written too, for a filter's
  // reader; a temporary output is removed after it anyway.
  const bool flushed = o == Outcome::write_failed || !file_sink || file_sink->flush();
  if (!flushed && o == Outcome::ok) return fail(r, Outcome::write_failed, file_sink->error());
  if (o != Outcome::ok) return o;
  if (check.past_limit()) {
    r->bitmap_size = check.recorded_size();
    r->bitmap_have = check.written();
    return fail(r, Outcome::past_bitmap);
  }
  if (opt.pictures_only && check.written() < kBitmapHeaders) {
    r->bitmap_have = check.written();
    return fail(r, Outcome::no_bitmap_header);
  }
  if (check.missing_size() != 0) {
    r->bitmap_size = check.missing_size();
    r->bitmap_have = check.written();
    return fail(r, Outcome::short_of_bitmap);
  }
  return o;
}

// Runs the codec into standard output, or into nothing for a test.
Outcome write_standard_output(const Codec& codec, lzw::Source& src, const FileSource& file_src,
                              const Options& opt, Result* r) {
  if (opt.test_only) {
    lzw::NullSink sink;
    return run_codec(codec, src, file_src, sink, nullptr, opt, r);
  }
  platform::File out = platform::File::standard_output();
  FileSink sink(out);
  return run_codec(codec, src, file_src, sink, &sink, opt, r);
}

// Open the output, run the codec, finish. `head` is what was read of the
// input before the codec, its header.
Outcome write_output(Input& in, FileSource& file_src, const std::string& output_name,
                     OutputPlan plan, const Codec& codec, const Options& opt, Result* r,
                     const std::uint8_t* head = nullptr, std::size_t n_head = 0) {
  ProgressSource progress(file_src, opt, in.status.size);
  if (opt.test_only || opt.to_stdout)
    return write_standard_output(codec, progress, file_src, opt, r);

  platform::File out;
  std::string temp;
  platform::Error e;
  {
    platform::BreakDeferral no_breaks;
    e = platform::create_temporary_beside(output_name, &out, &temp);
    if (e.ok() && !(e = set_in_progress(temp)).ok()) (void)platform::remove_file(temp);
  }
  if (!e.ok()) return fail(r, Outcome::output_failed, e);
  // The read begins now: the new file's time is the file system's clock.
  platform::FileStatus born;
  plan.began_known = out.status(&born).ok();
  plan.began = born.mtime;
  // Where the input's times cannot show a change made from now on, a digest
  // of what is read is compared with the input at the end: only then.
  ContentCheck check;
  check.wanted =
      !opt.keep_input && (!plan.began_known || times_may_hide_a_change(in.status, plan.began));
  if (check.wanted && n_head > 0) (void)check.read.write(head, n_head);
  lzw::NullSink unwatched;
  WatchedSource src(progress, check.wanted ? static_cast<lzw::Sink&>(check.read) : unwatched);

  FileSink sink(out);
  Outcome o = run_codec(codec, src, file_src, sink, &sink, opt, r);
  if (o != Outcome::ok) {
    discard_output();
    return o;
  }
  return finish_output(in, out, temp, output_name, plan, check, opt, r);
}

Outcome compress_file(std::string_view name, const Options& opt, Result* r) {
  CompressedName cn;
  if (!compressed_name(name, &cn)) return fail(r, Outcome::not_eligible);
  r->output_name = cn.output_name;
  if (platform::names_device(name) || platform::names_device(cn.output_name))
    return fail(r, Outcome::names_device);
  Input in;
  if (Outcome o = open_input(name, &in, r); o != Outcome::ok) return o;
  if (Outcome o = check_links(in, opt, r); o != Outcome::ok) return o;
  if (opt.compressing && cn.show_progress) opt.compressing(cn.progress_name);
  OutputPlan plan;
  if (!opt.to_stdout && !opt.test_only) {
    if (Outcome o = check_output_name(in, cn.output_name, opt, &plan, r); o != Outcome::ok)
      return o;
  }
  FileSource src(in.file);
  return write_output(in, src, cn.output_name, plan, compress_codec(cn.saved_char, opt.maxbits, r),
                      opt, r);
}

Outcome restore_file(std::string_view name, const Options& opt, Result* r) {
  // Opening it would read from the device: the console, say, waits for typing.
  if (platform::names_device(name)) return fail(r, Outcome::names_device);
  Input in;
  if (Outcome o = open_input(name, &in, r); o != Outcome::ok) return o;
  if (Outcome o = check_links(in, opt, r); o != Outcome::ok) return o;

  FileSource src(in.file);
  HeaderRead hr;
  if (Outcome o = read_header(src, &hr, r); o != Outcome::ok) return o;
  const lzw::Header& h = hr.h;

  std::string output_name;
  RestoredName rn =
      restored_name(name, h.has_saved_char, static_cast<char>(h.saved_char), &output_name);
  r->output_name = output_name;
  r->restored = rn;
  r->saved_char = static_cast<char>(h.saved_char);
  bool to_file = !opt.to_stdout && !opt.test_only;
  OutputPlan plan;
  // The name matters only where a file is written under it.
  if (to_file) {
    if (rn == RestoredName::same_as_input) return fail(r, Outcome::same_as_input);
    if (rn != RestoredName::ok) return fail(r, Outcome::bad_restored_name);
    if (Outcome o = check_output_name(in, output_name, opt, &plan, r); o != Outcome::ok) return o;
  }
  return write_output(in, src, output_name, plan, restore_codec(hr, r), opt, r, hr.head, hr.n);
}

Outcome convert_standard_input(const Options& opt, char saved_char, Result* r) {
  platform::File in = platform::File::standard_input();
  FileSource src(in);
  if (opt.direction == Direction::compress)
    return write_standard_output(compress_codec(saved_char, opt.maxbits, r), src, src, opt, r);
  HeaderRead hr;
  if (Outcome o = read_header(src, &hr, r); o != Outcome::ok) return o;
  return write_standard_output(restore_codec(hr, r), src, src, opt, r);
}

}  // namespace

Result convert_file(std::string_view name, const Options& options) {
  platform::OutputInProgress out;  // takes a slot at its first arm, gives it back at the end
  g_out = &out;
  Result r;
  if (options.direction == Direction::compress)
    compress_file(name, options, &r);
  else
    restore_file(name, options, &r);
  g_out = nullptr;
  return r;
}

Result convert_standard_input(const Options& options, char saved_char) {
  Result r;
  convert_standard_input(options, saved_char, &r);
  return r;
}

std::uint64_t recorded_bitmap_size(std::string_view name) {
  if (platform::names_device(name)) return 0;
  platform::File z;
  if (!platform::File::open_for_reading(std::string(name), &z).ok()) return 0;
  FileSource file_src(z);
  Result ignored;
  HeaderRead hr;
  if (read_header(file_src, &hr, &ignored) != Outcome::ok) return 0;
  // The codes of the first groups give the header's bytes, one or more each.
  FirstBytes src(file_src, 256);
  lzw::NullSink none;
  BitmapSizeCheck check(none);
  (void)lzw::decompress(src, check, hr.h, hr.pending(), hr.n_pending());
  return check.recorded_size();
}

#if WALLROT_DOS
Result convert_for_run(std::string_view name, Direction direction,
                       const std::function<void(std::string_view)>& compressing) {
#else
Result convert_for_run(std::string_view name, Direction direction,
                       const std::function<void(std::string_view)>& compressing,
                       const std::function<void()>& before_rename) {
#endif
  Options opt;
  opt.direction = direction;
  opt.compressing = compressing;
#if !WALLROT_DOS
  opt.before_rename = before_rename;
#endif
  // Every file of the run is a picture by its name.
  opt.pictures_only = true;
  // Two bitmaps may share one compressed name (A.BMP and A.BMp), and an
  // older compressed file may hold another picture: only a compressed file
  // of this very picture (left by an interrupted run) is replaced.
  opt.replace_same_only = direction == Direction::compress;
  // The run restores after it has compressed every bitmap, so a file that
  // still has the restored name is one it could not compress (or no bitmap
  // at all): replacing it would lose the only copy of a picture.
  if (direction == Direction::restore) opt.force = false;
  return convert_file(name, opt);
}

}  // namespace conversion
