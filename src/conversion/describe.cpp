// The one table of failure texts, and the words each program adds to it.
#include "conversion/driver.h"

namespace conversion {

namespace {

// Gives the shared text of each outcome; describe() returns it bare, and bmz_text and run_text
// reword it or add to it. It relies on the driver having filled the fields that belong to the
// outcome, such as output_name, maxbits or the bitmap sizes.
std::string table_text(const Result& r) {
  // Either empty or ": " and the system's words, so the cases below append it without a test.
  const std::string sys = r.os_error.empty() ? std::string() : ": " + r.os_error;
  const std::string& out = r.output_name;
  switch (r.outcome) {
    case Outcome::ok:
      return "ok";
    case Outcome::not_eligible:
      return "already has a compressed name, passed over";
    case Outcome::input_open_failed:
      return "cannot be read" + sys;
    case Outcome::input_not_regular:
      return "not a regular file";
    case Outcome::names_device:
      return "names a device on this system";
#if !WALLROT_DOS
    case Outcome::name_not_kept: {
      std::string back = out;
      // The name that a restore would give: the last character of the output name gives way to the
      // saved one, so "x.abZ" with 'c' saved reads "x.abc". The test matters because back() of an
      // empty string is undefined.
      if (!back.empty()) back.back() = r.saved_char;
      return "its compressed name keeps 3 characters after the last dot: it would be restored as " +
             back;
    }
#endif
    case Outcome::input_has_links: {
      // The link count includes the name the input was opened by. check_links reports this outcome
      // only above 1, so the subtraction cannot wrap: 2 links read "1 other link", 3 read "2 other
      // links".
      std::uint64_t others = r.input_links - 1;
      return "has " + std::to_string(others) + (others == 1 ? " other link" : " other links");
    }
    case Outcome::not_compressed:
      return "not a compressed file";
    case Outcome::maxbits_too_big:
      return "codes wider than 16 bits (" + std::to_string(r.maxbits) + ")";
    case Outcome::too_wide_here:
      return "codes of " + std::to_string(r.maxbits) + " bits need more memory than there is";
    case Outcome::no_saved_char:
      return "the header ends before its saved character";
    case Outcome::bad_restored_name:
      // restore_file stores the verdict on the name before it fails, so the precise reason is
      // normally at hand; the general text serves a result without one.
      if (r.restored != RestoredName::ok) return restored_name_text(r.restored, r.saved_char);
      return "the saved character makes no plain file name";
    case Outcome::same_as_input:
      return "the output would be the input itself";
    case Outcome::output_exists:
      return out + " already exists";
    case Outcome::output_holds_other:
      return out + " exists and holds another picture";
    case Outcome::output_read_only:
      return out + " exists and is read-only";
    case Outcome::output_not_regular:
      return out + " exists and is not a regular file";
    case Outcome::name_too_long:
      return "the output name is too long";
    case Outcome::output_failed:
      return "cannot write " + out + sys;
    case Outcome::read_failed:
      return "read failed" + sys;
    case Outcome::write_failed:
      return "write failed" + sys;
    case Outcome::damaged:
      // Counted from the start of the file: restore_codec has added the header's size, so position
      // 100 after a 4-byte header reads "byte 104".
      return "damaged data at byte " + std::to_string(r.damaged_at);
    case Outcome::truncated:
      return "unexpected end of file";
    case Outcome::short_of_bitmap:
      return "ends before its bitmap header's size (" + std::to_string(r.bitmap_have) + " of " +
             std::to_string(r.bitmap_size) + " bytes)";
    case Outcome::past_bitmap:
      // bitmap_have is the limit at which BitmapSizeCheck stopped counting, not the full length,
      // hence "more than". It can exceed bitmap_size: a recorded 1000 with smaller headers and
      // pixels gives "more than 1003 of 1000 bytes", 3 being the padding allowed.
      return "runs past its bitmap header's size (more than " + std::to_string(r.bitmap_have) +
             " of " + std::to_string(r.bitmap_size) + " bytes)";
    case Outcome::no_bitmap_header:
      return "too short to be a bitmap (" + std::to_string(r.bitmap_have) +
             (r.bitmap_have == 1 ? " byte)" : " bytes)");
    case Outcome::input_not_removed:
      return out + " is complete, but the input cannot be deleted" + sys;
    case Outcome::input_changed:
      // The stale output has been discarded. stranded is filled when the input, set aside for
      // deletion, could not get its own name back, and tells where it is now.
      return "changed while it was read; left as it is, " + out + " not written" +
             (r.stranded.empty()
                  ? std::string()
                  : ", and kept as " + r.stranded + ", another file having its name");
    case Outcome::input_replaced:
      return "replaced or removed while it was read; " + out + " holds what was read" +
             (r.stranded.empty() ? std::string()
                                 : ", and the file that took its name is kept as " + r.stranded);
  }
  // Reached only by a value that no case above handles.
  return "?";
}

bool ends_in_z(std::string_view name) {
  return !name.empty() && (name.back() == 'Z' || name.back() == 'z');
}

// bmz's words: what a command line wants said, as gzip-like tools say it.
std::string bmz_text(const Result& r, const Wording& w) {
  const bool restoring = w.direction == Direction::restore;
  switch (r.outcome) {
    case Outcome::not_eligible:
      // The outcome alone does not tell why no name was made, so the input's last character
      // decides. ends_in_z also rules out an empty name, which back() below needs.
      if (!ends_in_z(w.input)) return "no compressed name can be made from this name, unchanged";
      return std::string("already has a compressed name (it ends in '") + w.input.back() +
             "'), unchanged";
    case Outcome::input_open_failed:
      // As gzip-like tools say it: "bmz: NAME: No such file or directory".
      return r.os_error.empty() ? table_text(r) : r.os_error;
    case Outcome::input_not_regular:
      switch (r.input_kind) {
        case platform::FileKind::folder:
          return "is a folder, ignored";
        case platform::FileKind::symlink:
          return "is a symbolic link, ignored";
        case platform::FileKind::other:
          return "is a special file, ignored";
        // open_input never reports this kind with this outcome; the general words after the switch
        // cover it.
        case platform::FileKind::regular:
          break;
      }
      return "is not a regular file, ignored";
    case Outcome::names_device:
      return table_text(r) + ", left alone";
    case Outcome::input_has_links:
      // -f converts such a file all the same.
      return table_text(r) + (restoring ? ", not restored" : ", not compressed");
#if !WALLROT_DOS
    case Outcome::name_not_kept:
      return table_text(r) + "; not compressed";
#endif
    case Outcome::bad_restored_name:
    case Outcome::same_as_input:
      // same_as_input also comes from check_output_name, when the output name turns out to be the
      // very same file. The restored name is ok then, and the table's text is used.
      if (restoring && r.restored != RestoredName::ok)
        return restored_name_text(r.restored, r.saved_char) + ", not restored";
      break;
    case Outcome::output_exists:
      // check_output_name tests for special and read-only files first, so this outcome means that
      // -f would help; the two below get no such hint.
      return table_text(r) + "; not replaced (-f replaces it)";
    case Outcome::output_read_only:
    case Outcome::output_not_regular:
      return table_text(r) + "; not replaced";
    default:
      break;
  }
  return table_text(r);
}

// The run's words: what became of the picture.
std::string run_text(const Result& r, const Wording& w) {
  const bool restoring = w.direction == Direction::restore;
  const std::string sys = r.os_error.empty() ? std::string() : ": " + r.os_error;
  std::string why = table_text(r);
  switch (r.outcome) {
    case Outcome::write_failed:
      // The run writes only files: name the one that could not be written.
      why = "cannot write " + r.output_name + sys;
      // Leaves the switch rather than returning, so a failed restore still gets ", kept
      // compressed" at the end.
      break;
    case Outcome::output_exists:
    case Outcome::output_read_only:
    case Outcome::output_not_regular:
      // Only when compressing: a restore gets its own ending below, and would otherwise carry two.
      if (!restoring) why += ", not replaced";
      break;
    // Returns at once, since ", kept compressed" would be untrue of a picture already restored.
    case Outcome::input_not_removed:
      // Both files are complete: nothing is lost, the next run tidies up.
      return (restoring ? "restored as " : "compressed into ") + r.output_name +
             ", but cannot be deleted" + sys;
    case Outcome::input_replaced:
      // The output is in place and may be the only copy of what was read.
      return why;
    case Outcome::names_device:
      // Passed over, as the run's listing passes over such a name.
      return why + ", left alone";
    default:
      break;
  }
  // The picture chosen to be shown stays compressed; a bitmap that is not
  // compressed stays as it was, which needs no word.
  if (restoring) why += ", kept compressed";
  return why;
}

}  // namespace

std::string describe(const Result& r, const Wording& wording) {
  // Answered before the programs' wordings, or run_text would turn a successful restore into "ok,
  // kept compressed".
  if (r.outcome == Outcome::ok) return "ok";
  switch (wording.program) {
    case Wording::Program::bmz:
      return bmz_text(r, wording);
    case Wording::Program::run:
      return run_text(r, wording);
    case Wording::Program::none:
      break;
  }
  return table_text(r);
}

}  // namespace conversion
