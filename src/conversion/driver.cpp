// The one-file driver, both directions: the frame, the finishing step, the
// clean-up after a failure and after a user break.
#include "conversion/driver.h"

#include <atomic>
#include <cstring>
#include <functional>

#include "codec/lzw.h"
#include "conversion/file_io.h"
#include "conversion/names.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/temp_file.h"
#include "platform/user_break.h"

namespace conversion {

namespace {

// The output in progress: what c_break and writeerr remove. It is in
// progress from the moment its temporary file exists until the finishing
// step is about to delete the input; `name` is the temporary name until the
// rename, the final name after it. Both change only while breaks are held
// back, so that a handler, which on some systems runs on a thread of its own,
// never acts on a change half made. The handler reads nothing else.
struct OutputInProgress {
  char name[4096];
  std::atomic<int> active{0};
};
static_assert(std::atomic<int>::is_always_lock_free);
OutputInProgress g_out;

constexpr std::size_t kNameRoom = sizeof g_out.name - 64;  // room left for the temporary name

// Only while breaks are held back.
void set_in_progress(const std::string& path) {
  std::memcpy(g_out.name, path.c_str(), path.size() + 1);
  g_out.active.store(1);
}

void clear_in_progress() {
  platform::BreakDeferral no_breaks;
  g_out.active.store(0);
}

// The output cannot be completed: remove it, so that only the input remains.
// Also after a read error or a damaged stream, not only a failed write.
void writeerr() {
  if (!g_out.active.load()) return;
  clear_in_progress();
  (void)platform::remove_file(g_out.name);  // gone already is as good as removed
}

struct Input {
  std::string name;
  platform::File file;
  platform::FileStatus status;
};

Outcome fail(Result* r, Outcome o, const platform::Error& e = {}) {
  r->outcome = o;
  r->os_error = e.text();
  return o;
}

Outcome open_input(std::string_view name, Input* in, Result* r) {
  in->name = std::string(name);
  platform::Error e = platform::File::open_for_reading(in->name, &in->file);
  if (!e.ok()) {
    // A symbolic link is refused by the open itself.
    platform::FileStatus st;
    if (platform::path_status(in->name, &st).ok() && st.kind == platform::FileKind::symlink)
      return fail(r, Outcome::input_not_regular);
    return fail(r, Outcome::input_open_failed, e);
  }
  if (e = in->file.status(&in->status); !e.ok()) return fail(r, Outcome::input_open_failed, e);
  if (in->status.kind != platform::FileKind::regular) return fail(r, Outcome::input_not_regular);
  r->input_size = in->status.size;
  return Outcome::ok;
}

// What may stand at the output name: nothing, or a file that is replaced
// without being written through (a symbolic link included).
Outcome check_output_name(const Input& in, const std::string& ofname, const Options& opt,
                          Result* r) {
  if (ofname.size() > kNameRoom) return fail(r, Outcome::name_too_long);
  platform::FileStatus st;
  platform::Error e = platform::path_status(ofname, &st);
  if (e.is_not_found()) return Outcome::ok;
  if (!e.ok()) return fail(r, Outcome::output_failed, e);
  // By identity, so that hard links and case-blind file systems are caught:
  // replacing the output would then delete the input's only copy.
  if (platform::same_file(st, in.status)) return fail(r, Outcome::same_as_input);
  if (!opt.force) return fail(r, Outcome::output_exists);
  if (st.kind == platform::FileKind::symlink) return Outcome::ok;
  if (st.kind != platform::FileKind::regular) return fail(r, Outcome::output_not_regular);
  if (platform::is_read_only(st)) return fail(r, Outcome::output_read_only);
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
  }
  return fail(r, Outcome::write_failed);
}

// The finishing step: the output takes the input's permission bits and
// times, reaches the disk, and replaces whatever had its final name; then
// the input is deleted. Every failure before the input's deletion removes
// the output, so the input stays complete.
Outcome copystat(Input& in, platform::File& out, const std::string& temp, const std::string& ofname,
                 const Options& opt, Result* r) {
  platform::Error e = out.set_mode(in.status.mode);
  if (!e.ok()) {
    writeerr();
    return fail(r, Outcome::output_failed, e);
  }
  // A time that cannot be copied ends nothing: the output keeps its own.
  r->times_copied = out.set_times(in.status.atime, in.status.mtime).ok();
  if (e = out.sync(); !e.ok()) {
    writeerr();
    return fail(r, Outcome::output_failed, e);
  }
  {
    platform::BreakDeferral no_breaks;
    e = platform::rename_file(temp, ofname, opt.force);
    if (e.ok()) set_in_progress(ofname);
  }
  if (!e.ok()) {
    writeerr();
    return fail(r, e.is_exists() ? Outcome::output_exists : Outcome::output_failed, e);
  }
  if (e = out.close(); e.ok()) e = platform::sync_directory(platform::dir_of(ofname));
  if (!e.ok()) {
    writeerr();
    return fail(r, Outcome::output_failed, e);
  }
  clear_in_progress();
  if (opt.keep_input) return Outcome::ok;
  (void)in.file.close();  // opened for reading only: its close cannot lose data
  if (e = platform::remove_file(in.name); !e.ok()) return fail(r, Outcome::input_not_removed, e);
  return Outcome::ok;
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

// Frame steps 5 to 7: open the output, run the codec, finish.
Outcome write_output(Input& in, const std::string& ofname, const Codec& codec, const Options& opt,
                     Result* r) {
  FileSource file_src(in.file);
  ProgressSource src(file_src, opt, in.status.size);
  if (opt.test_only) {
    DiscardSink sink;
    return from_status(codec(src, sink), file_src, nullptr, r);
  }
  if (opt.to_stdout) {
    platform::File out = platform::File::standard_output();
    FileSink sink(out);
    Outcome o = from_status(codec(src, sink), file_src, &sink, r);
    if (o == Outcome::ok && !sink.flush()) return fail(r, Outcome::write_failed, sink.error());
    return o;
  }

  platform::File out;
  std::string temp;
  platform::Error e;
  {
    platform::BreakDeferral no_breaks;
    e = platform::create_temporary_beside(ofname, &out, &temp);
    if (e.ok()) set_in_progress(temp);
  }
  if (!e.ok()) return fail(r, Outcome::output_failed, e);

  FileSink sink(out);
  Outcome o = from_status(codec(src, sink), file_src, &sink, r);
  if (o == Outcome::ok && !sink.flush()) o = fail(r, Outcome::write_failed, sink.error());
  if (o != Outcome::ok) {
    writeerr();
    return o;
  }
  return copystat(in, out, temp, ofname, opt, r);
}

Outcome compress_file(std::string_view name, const Options& opt, Result* r) {
  CompressedName cn;
  if (!compressed_name(name, &cn)) return fail(r, Outcome::not_eligible);
  r->output_name = cn.ofname;
  Input in;
  if (Outcome o = open_input(name, &in, r); o != Outcome::ok) return o;
  if (opt.progress_line && cn.show_progress) {
    std::string line = cn.progress_name + " is being compressed...\n";
    // The line is only for the eye: a closed standard error stops nothing.
    (void)platform::write_standard_error(line);
  }
  if (!opt.to_stdout && !opt.test_only) {
    if (Outcome o = check_output_name(in, cn.ofname, opt, r); o != Outcome::ok) return o;
  }
  auto OldChar = static_cast<lzw::char_type>(cn.OldChar);
  return write_output(
      in, cn.ofname,
      [OldChar, r](lzw::Source& s, lzw::Sink& k) {
        lzw::CompressResult c = lzw::compress(s, k, OldChar);
        r->bytes_in = c.bytes_in;
        r->bytes_out = c.bytes_out;
        return c.status;
      },
      opt, r);
}

Outcome restore_file(std::string_view name, const Options& opt, Result* r) {
  Input in;
  if (Outcome o = open_input(name, &in, r); o != Outcome::ok) return o;

  // The header is at most 4 bytes; whatever else is read with it goes to the
  // decoder as the start of the code stream.
  std::uint8_t head[4];
  std::size_t n = 0;
  while (n < sizeof head) {
    std::size_t got = 0;
    if (platform::Error e = in.file.read(head + n, sizeof head - n, &got); !e.ok())
      return fail(r, Outcome::input_open_failed, e);
    if (got == 0) break;
    n += got;
  }
  lzw::Header h;
  lzw::HeaderCheck check = lzw::check_header(head, n, &h);
  r->maxbits = h.maxbits;
  switch (check) {
    case lzw::HeaderCheck::ok:
      break;
    case lzw::HeaderCheck::not_compressed:
      return fail(r, Outcome::not_compressed);
    case lzw::HeaderCheck::maxbits_too_big:
      return fail(r, Outcome::maxbits_too_big);
    case lzw::HeaderCheck::no_saved_char:
      return fail(r, Outcome::no_saved_char);
  }

  std::string ofname;
  RestoredName rn = restored_name(name, h.has_saved_char, static_cast<char>(h.saved_char), &ofname);
  r->output_name = ofname;
  r->restored = rn;
  bool to_file = !opt.to_stdout && !opt.test_only;
  // The name matters only where a file is written under it.
  if (to_file) {
    if (rn == RestoredName::same_as_input) return fail(r, Outcome::same_as_input);
    if (rn != RestoredName::ok) return fail(r, Outcome::bad_restored_name);
    if (Outcome o = check_output_name(in, ofname, opt, r); o != Outcome::ok) return o;
  }
  const std::uint8_t* pending = head + h.size;
  std::size_t n_pending = n > h.size ? n - h.size : 0;
  return write_output(
      in, ofname,
      [&h, pending, n_pending, r](lzw::Source& s, lzw::Sink& k) {
        lzw::DecompressResult d = lzw::decompress(s, k, h, pending, n_pending);
        r->bytes_in = h.size + d.bytes_in;
        r->bytes_out = d.bytes_out;
        r->damaged_at = h.size + d.damaged_at;
        return d.status;
      },
      opt, r);
}

}  // namespace

const char* outcome_text(Outcome o) {
  switch (o) {
    case Outcome::ok:
      return "ok";
    case Outcome::not_eligible:
      return "already has a compressed name, passed over";
    case Outcome::input_open_failed:
      return "cannot be opened";
    case Outcome::input_not_regular:
      return "not a regular file";
    case Outcome::not_compressed:
      return "not in compressed format";
    case Outcome::maxbits_too_big:
      return "compressed with more than 12 bits";
    case Outcome::no_saved_char:
      return "the header ends before its saved character";
    case Outcome::bad_restored_name:
      return "the saved character makes no plain file name";
    case Outcome::same_as_input:
      return "the output would be the input itself";
    case Outcome::output_exists:
      return "the output already exists";
    case Outcome::output_read_only:
      return "the output exists and is read-only";
    case Outcome::output_not_regular:
      return "the output exists and is not a regular file";
    case Outcome::name_too_long:
      return "the output name is too long";
    case Outcome::output_failed:
      return "the output cannot be written";
    case Outcome::read_failed:
      return "read error";
    case Outcome::write_failed:
      return "write error";
    case Outcome::damaged:
      return "corrupt input";
    case Outcome::truncated:
      return "unexpected end of file";
    case Outcome::input_not_removed:
      return "the input cannot be deleted";
  }
  return "?";
}

std::string describe(const Result& r) {
  std::string s = outcome_text(r.outcome);
  if (!r.os_error.empty()) s += ": " + r.os_error;
  return s;
}

Result convert_file(std::string_view name, const Options& options) {
  platform::ctrlbrk(options.break_handler ? options.break_handler : c_break);
  Result r;
  if (options.direction == Direction::compress)
    compress_file(name, options, &r);
  else
    restore_file(name, options, &r);
  return r;
}

bool cmain(const char* flnm, int j, int compres) {
  Options opt;
  opt.direction = compres == 0 ? Direction::compress : Direction::restore;
  // The run restores after it has compressed every bitmap, so a file that
  // still has the restored name is one it could not compress (or no bitmap
  // at all): replacing it would lose the only copy of a picture.
  if (opt.direction == Direction::restore) opt.force = false;
  // Nothing is reported: a file that cannot be converted stays as it was,
  // and the run goes on with the next one.
  return convert_file(std::string_view(flnm, static_cast<std::size_t>(j)), opt).outcome ==
         Outcome::ok;
}

int c_break() {
  if (g_out.active.load()) platform::remove_file_in_handler(g_out.name);
  return 0;
}

}  // namespace conversion
