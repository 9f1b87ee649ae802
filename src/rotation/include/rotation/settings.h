// The last phase of a run: the copy of the settings file in which the desktop
// picture entry names the bitmap now in the folder. Bytes in, bytes out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rotation {

// The settings file is only read; the copy is created or emptied and rewritten.
inline constexpr std::string_view win_ini_name = "win.ini";
inline constexpr std::string_view temp_ini_name = "temp.ini";

// What one read of a line yields at most: the characters up to and including
// the next line feed, but no more than this many.
inline constexpr std::size_t line_piece_max = 99;

// Returns the exact bytes of the copy for the raw bytes `win_ini`.
//
// Both files are MS-DOS text files: on reading every carriage return is
// dropped and a Ctrl-Z byte (0x1A) ends the file; on writing a carriage return
// goes before every line feed, so every line of the result ends in CR LF, and
// a last line without a line feed stays without one.
//
// The text is handled in line pieces (see `line_piece_max`). The picture
// entry is the first piece whose first character is 'W'. It is cut after the
// last backslash or '=' before its first '.', and the rest of the piece is
// replaced by `bmpfile` (up to its first NUL, if any) and a line feed.
// Everything else is copied through unchanged, later 'W' pieces included.
//
// The entry is copied unchanged when `bmpfile` is null or empty, when it is
// no name that can be written (see `is_writable_name`), when the piece has
// no '.', or when no backslash or '=' comes before its first '.'.
// Without an entry the result is a complete copy (empty for an empty input).
//
// NUL bytes and other junk are ordinary characters: nothing stops at them.
// The time taken is linear in the input's size; no failure is possible.
//
// When the settings file is missing or cannot be read, the caller writes no
// copy at all and leaves an existing one as it is.
std::string rewrite_settings(std::string_view win_ini, const std::string* bmpfile);

// Whether a bitmap's name may go into the copy: it has no control character
// (a byte below 0x20: CR, LF, Ctrl-Z, NUL, ...), which could end the entry's
// line and start lines of its own, or end the file.
bool is_writable_name(std::string_view name);

}  // namespace rotation
