// Inside the platform layer: what each system must provide.
//
// The public headers in include/platform/ are the interface. For each one,
// foo.h, what is the same everywhere is written once in foo_common.cpp,
// and each system's own part in its folder's foo.cpp: posix/foo.cpp,
// win32/foo.cpp, one folder per system, which CMake chooses. A new system
// gets a folder of its own with the same files: they define whatever of the
// public headers no _common.cpp defines, and the steps below, on which the
// common parts are built. Helpers that one system alone uses stay in its
// folder (posix/running_program.h, win32/wide.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"

namespace platform {

// --- error.h: the failures that portable code finds itself, each given as
// the error the system itself reports in that case, so that callers and
// failure texts see the same value on every path.

enum class Failure {
  is_folder,      // a file was wanted and the name is a folder
  not_regular,    // a file was wanted and the name is a device, a pipe or the like
  too_large,      // the file is larger than its reader takes
  names_taken,    // every new name tried exists already
  name_too_long,  // a path longer than the program can keep
  no_free_slot,   // a fixed table of the program is full
};

Error error_for(Failure f);

// --- folder.h: the one listing of a folder, on which every search, the
// whole listing and the temporaries' listing are built.

struct ListedEntry {
  std::string name;
  // Of the entry itself, a symbolic link not followed; `other` when the
  // kind cannot be told, and then kind_error says why (an entry gone
  // since the listing named it is no error).
  FileKind kind = FileKind::other;
  Error kind_error;
  // Windows: the hidden or system attribute, which a search passes over.
  bool hidden_attribute = false;
};

// Appends every entry of the folder `dir` but "." and "..", in the order
// of its own listing, whose name `wanted` takes; the kind is asked only of
// those. With `stop`, the listing ends after the first entry appended that
// it takes: the rest of the folder is not read. With refuse_link, a folder that is a symbolic link
// (a junction too) is not listed. A listing that fails midway keeps what it found and reports the
// failure. A folder with nothing to list at all (a drive's root) is no failure.
Error list_entries(const std::string& dir, bool refuse_link,
                   const std::function<bool(std::string_view name)>& wanted,
                   std::vector<ListedEntry>* out,
                   const std::function<bool(const ListedEntry&)>& stop = {});

// The path of the entry `name` of the folder `dir` ("." gives the plain name).
std::string path_in_folder(const std::string& dir, std::string_view name);

// --- temp_file.h: temporary files beside their final names.

// The running process's id, a part of each temporary name.
unsigned long process_id();

// Whether `f`, just created as `path` and locked, is still the file of that
// name: a cleanup in another process may have taken it for a stale one
// between its creation and the lock. *ours false means a new name is to be
// tried; an error means the creation fails with it.
Error still_ours(const File& f, const std::string& path, bool* ours);

// The last step of write_file_atomically: puts the complete temporary file
// in the place of `path`, whatever that is, or leaves both as they were.
Error replace_with_temporary(const std::string& temp, const std::string& path);

// Given by the common part: a random word that spreads names (from
// random_bytes while the system gives them); uniqueness rests on the
// exclusive creation, not on this.
std::uint64_t random_word();

// --- user_break.h: each system catches its breaks in its own way, waits
// for the steps held back on other threads, and then calls, with nothing
// half made:

// Given by the common part: removes every armed output in progress, by
// remove_file_in_handler.
void remove_outputs_in_progress() noexcept;

// Deletes a file from the break handler; async-signal-safe where that is a
// signal handler. The result is not reported: the program ends right after.
void remove_file_in_handler(const char* path) noexcept;

}  // namespace platform
