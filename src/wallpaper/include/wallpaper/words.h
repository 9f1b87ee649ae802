// A command given to --apply-with, split into the program and its
// arguments by wallrot itself, so that no shell reads it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wallpaper {

// Splits a command into words. Blanks (space, tab, line feed) separate
// words; inside '...' every character stands for itself; inside "..." a
// backslash before " or \ makes it literal; elsewhere a backslash makes any
// next character literal. Nothing else has a meaning: no variable, pattern,
// home folder or operator. False, with the reason in *why, for an unclosed
// quote, a backslash at the end, or no word at all.
bool split_command(std::string_view text, std::vector<std::string>* words, std::string* why);

// Splits a command as a Windows program splits its own command line:
// blanks (space, tab) separate words, "..." quotes, "" inside quotes is a
// quote; backslashes are plain characters except before a quote, where 2n
// of them give n and the quote keeps its meaning, and 2n+1 give n and a
// plain quote. In the first word, the program's name, a backslash is always
// plain. A single quote has no meaning. False, with the reason in *why, for
// an unclosed quote or no word at all.
bool split_windows_command(std::string_view text, std::vector<std::string>* words,
                           std::string* why);

}  // namespace wallpaper
