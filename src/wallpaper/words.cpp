// Commands split into words by this program itself: no shell is run.
#include "wallpaper/words.h"

namespace wallpaper {

namespace {

// Two independent splitters each walk the text once, left to right, building one word at a time.
// Both empty *words first and set *why only when they return false; words finished before an
// unclosed quote stay in *words, so the result counts only on true. Opening or closing a quote
// does not end a word, so quoted and bare pieces join.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

}  // namespace

bool split_command(std::string_view text, std::vector<std::string>* words, std::string* why) {
  words->clear();
  std::string word;
  // Kept apart from whether word is empty, so that '' still makes an argument: a '' b gives three
  // words.
  bool in_word = false;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (is_blank(c)) {
      if (in_word) words->push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      std::size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) {
        *why = "a ' is not closed";
        return false;
      }
      word.append(text.substr(i + 1, end - i - 1));
      // Stops on the closing quote; the loop's own ++i then steps past it.
      i = end;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= n) {
          *why = "a \" is not closed";
          return false;
        }
        if (text[i] == '"') break;
        // The backslash is dropped only before a quote or another backslash: "\n" keeps both
        // characters.
        if (text[i] == '\\' && i + 1 < n && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
        word += text[i];
      }
    } else if (c == '\\') {
      if (i + 1 >= n) {
        *why = "it ends in a backslash";
        return false;
      }
      word += text[++i];
    } else {
      word += c;
    }
  }
  if (in_word) words->push_back(word);
  if (words->empty()) {
    *why = "it names no program";
    return false;
  }
  return true;
}

bool split_windows_command(std::string_view text, std::vector<std::string>* words,
                           std::string* why) {
  words->clear();
  const std::size_t n = text.size();
  auto blank = [&](std::size_t i) { return text[i] == ' ' || text[i] == '\t'; };
  for (std::size_t i = 0;;) {
    while (i < n && blank(i)) ++i;
    if (i >= n) break;
    std::string word;
    bool quoted = false;
    if (words->empty()) {
      // The program's name: a file name holds no quote, so none is escaped.
      for (; i < n && (quoted || !blank(i)); ++i) {
        if (text[i] == '"')
          quoted = !quoted;
        else
          word += text[i];
      }
    } else {
      while (i < n && (quoted || !blank(i))) {
        if (text[i] == '\\') {
          std::size_t run = 0;
          while (i + run < n && text[i + run] == '\\') ++run;
          i += run;
          if (i < n && text[i] == '"') {
            word.append(run / 2, '\\');
            // With four backslashes, two are kept and the next pass meets the quote as a
            // delimiter; with three, one is kept and the quote joins the word.
            if (run % 2 == 0) continue;  // the quote keeps its meaning
            word += '"';
            ++i;
          } else {
            word.append(run, '\\');
          }
        } else if (text[i] == '"') {
          // The word stays quoted after the pair: "a""b c" gives a"b c. Outside quotes the same
          // pair opens and closes, adding nothing.
          if (quoted && i + 1 < n && text[i + 1] == '"') {
            word += '"';
            i += 2;
          } else {
            quoted = !quoted;
            ++i;
          }
        } else {
          word += text[i++];
        }
      }
    }
    if (quoted) {
      *why = "a \" is not closed";
      return false;
    }
    words->push_back(word);
  }
  if (words->empty()) {
    *why = "it names no program";
    return false;
  }
  return true;
}

}  // namespace wallpaper
