// Outputs under construction: a hidden, locked file beside the final name,
// renamed onto it only once it is complete and on the disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"

namespace platform {

// A new temporary file in the folder of `final_path`, named
// ".wallrot-<pid>-<random>.tmp": hidden, so that no folder search finds
// it, and recognisable as ours. It stays locked (an advisory lock on the
// open file) for as long as *file is open: that lock is what marks it as
// owned by a running conversion. Mode 0600 until the caller sets another.
Error create_temporary_beside(const std::string& final_path, File* file, std::string* temp_path);

// Whether a name in a folder has the form of our temporary files, or of an
// input set aside (below).
bool is_temporary_name(std::string_view name);

// The name beside `path` under which an input is set aside just before its
// deletion: hidden, ours, and holding the input's own name, so that what a
// run killed meanwhile leaves is put back by the next one, never deleted.
// Empty when the name would be too long; *random spreads the names.
std::string set_aside_name(const std::string& path, std::uint64_t random);
// The name a file set aside had, or "" when `name` is no such file's.
std::string set_aside_origin(std::string_view name);

// Removes from `dir` every temporary file of ours that no open file locks,
// that is, that a conversion killed before its end left behind; an input
// set aside goes back to its name where that is free, and stays otherwise.
// Other hidden files, and ours that are still owned, are left alone.
Error remove_stale_temporaries(const std::string& dir);

// Replaces `path` with `bytes` so that a crash leaves either the old file or
// the new one complete: written under a temporary name beside it, synced,
// renamed onto it, and the folder synced. The new file gets `mode`. User
// breaks wait until it is done, so no temporary file is left by one.
//
// With `source`, the status of the file whose contents the bytes copy, the
// new file is never readable by anyone who could not read that one: it
// gets no permission bit that the source lacks, and where the two differ
// in group, its group gets no more than the source gives everyone.
Error write_file_atomically(const std::string& path, std::string_view bytes, unsigned mode,
                            const FileStatus* source = nullptr);

// The permission bits a new file gets here: 0666 less the process's umask.
unsigned mode_for_new_file();

}  // namespace platform
