// getopt_long for the DOS programs, with the GNU behaviour the programs
// rely on: options and operands in any order (operands are moved after the
// options), "--" ends the options, long options by their whole name or an
// unambiguous beginning, "--name=value", and '?' with optopt for a refusal.
#include <getopt.h>

#include <cstring>

extern "C" {

char* optarg = nullptr;
int optind = 1, opterr = 1, optopt = 0;

namespace {

int g_next_char = 0;  // inside a word of short options: the next letter's place

// Moves the operands argv[from..to) after the options that follow them.
void rotate(char** argv, int from, int mid, int to) {
  while (from < mid && mid < to) {
    char* w = argv[mid];
    for (int i = mid; i > from; --i) argv[i] = argv[i - 1];
    argv[from] = w;
    ++from;
    ++mid;
  }
}

bool is_option(const char* w) {
  return w[0] == '-' && w[1] != 0;
}

// Whether the option word takes its value from the word after it.
bool takes_next_word(const char* w, const char* shorts, const option* longs) {
  if (w[1] == '-') {
    if (w[2] == 0 || std::strchr(w, '=')) return false;
    for (int i = 0; longs && longs[i].name; ++i)
      if (std::strcmp(longs[i].name, w + 2) == 0) return longs[i].has_arg == required_argument;
    return false;
  }
  for (const char* p = w + 1; *p != 0; ++p) {
    const char* entry = *p == ':' ? nullptr : std::strchr(shorts, *p);
    if (entry && entry[1] == ':') return p[1] == 0 && entry[2] != ':';
  }
  return false;
}

int long_option(int argc, char** argv, const option* longs, int* index, bool colon) {
  char* word = argv[optind] + 2;
  const char* eq = std::strchr(word, '=');
  const std::size_t len = eq ? static_cast<std::size_t>(eq - word) : std::strlen(word);
  int found = -1;
  bool ambiguous = false;
  for (int i = 0; longs && longs[i].name; ++i) {
    if (std::strncmp(longs[i].name, word, len) != 0) continue;
    if (std::strlen(longs[i].name) == len) {
      found = i;
      ambiguous = false;
      break;
    }
    if (found >= 0) ambiguous = true;
    found = i;
  }
  ++optind;
  if (found < 0 || ambiguous) {
    optopt = 0;
    return '?';
  }
  const option& o = longs[found];
  if (index) *index = found;
  optarg = nullptr;
  if (o.has_arg == no_argument && eq) {
    optopt = o.val;
    return '?';
  }
  if (o.has_arg != no_argument) {
    if (eq) {
      optarg = const_cast<char*>(eq + 1);
    } else if (o.has_arg == required_argument) {
      if (optind >= argc) {
        optopt = o.val;
        return colon ? ':' : '?';
      }
      optarg = argv[optind++];
    }
  }
  if (o.flag) {
    *o.flag = o.val;
    return 0;
  }
  return o.val;
}

}  // namespace

int getopt_long(int argc, char* const* argv_in, const char* shorts, const option* longs,
                int* index) {
  char** argv = const_cast<char**>(argv_in);
  if (optind == 0) {
    optind = 1;
    g_next_char = 0;
  }
  if (*shorts == '+' || *shorts == '-') ++shorts;
  const bool colon = *shorts == ':';  // a missing value is then ':', not '?'
  if (colon) ++shorts;
  optarg = nullptr;
  if (g_next_char == 0) {
    // Past the operands, to the next option.
    int scan = optind;
    while (scan < argc && !is_option(argv[scan])) ++scan;
    if (scan >= argc) return -1;
    if (scan > optind) {
      // The option and its value, when it takes one in the next word, move
      // before the operands.
      const int end = scan + 1 + (takes_next_word(argv[scan], shorts, longs) ? 1 : 0);
      rotate(argv, optind, scan, end > argc ? argc : end);
    }
    char* w = argv[optind];
    if (std::strcmp(w, "--") == 0) {
      ++optind;
      return -1;
    }
    if (w[1] == '-') return long_option(argc, argv, longs, index, colon);
    g_next_char = 1;
  }
  char* w = argv[optind];
  const char c = w[g_next_char++];
  const char* entry = c == ':' ? nullptr : std::strchr(shorts, c);
  const bool word_done = w[g_next_char] == 0;
  if (entry == nullptr) {
    optopt = static_cast<unsigned char>(c);
    if (word_done) {
      ++optind;
      g_next_char = 0;
    }
    return '?';
  }
  if (entry[1] == ':') {
    if (!word_done) {
      optarg = w + g_next_char;
    } else if (entry[2] != ':') {
      if (optind + 1 >= argc) {
        optopt = static_cast<unsigned char>(c);
        ++optind;
        g_next_char = 0;
        return colon ? ':' : '?';
      }
      optarg = argv[++optind];
    }
    ++optind;
    g_next_char = 0;
    return static_cast<unsigned char>(c);
  }
  if (word_done) {
    ++optind;
    g_next_char = 0;
  }
  return static_cast<unsigned char>(c);
}

}  // extern "C"
