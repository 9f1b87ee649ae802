// The settings file rewrite: MS-DOS text-file reading in line pieces, the cut
// of the picture entry, and text-file writing.
#include "rotation/settings.h"

#include <array>

namespace rotation {
namespace {

constexpr char carriage_return = '\r';
constexpr char line_feed = '\n';
constexpr char end_of_file = '\x1A';  // Ctrl-Z

// Yields the line pieces of a text file's raw bytes, as reading it in text
// mode with a buffer of 100 characters would. A NUL byte is kept as an
// ordinary character: a terminated buffer would lose what follows it on
// writing, and no scan here needs a terminator since every piece has a length.
class PieceReader {
 public:
  explicit PieceReader(std::string_view text) : raw(text) {}

  // The next piece, or an empty view when no character is left. The view
  // stays valid until the next call.
  std::string_view next() {
    std::size_t n_chars = 0;
    while (n_chars < line.size() && pos < raw.size()) {
      const char c = raw[pos++];
      if (c == carriage_return) continue;
      if (c == end_of_file) {
        pos = raw.size();
        break;
      }
      line[n_chars++] = c;
      if (c == line_feed) break;
    }
    return std::string_view(line.data(), n_chars);
  }

 private:
  std::array<char, line_piece_max> line{};
  std::string_view raw;
  std::size_t pos = 0;
};

// Text-mode writing: a carriage return before every line feed.
void write_text(std::string_view text, std::string* out) {
  for (const char c : text) {
    if (c == line_feed) out->push_back(carriage_return);
    out->push_back(c);
  }
}

// Index of the backslash or '=' the entry is cut after, or npos when the
// entry must be copied unchanged. Both scans stay within the piece.
std::size_t cut_position(std::string_view entry) {
  const std::size_t i = entry.find('.');
  if (i == std::string_view::npos) return std::string_view::npos;
  return entry.find_last_of("\\=", i);
}

}  // namespace

bool is_writable_name(std::string_view name) {
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

std::string rewrite_settings(std::string_view win_ini, const std::string* bmpfile) {
  // The name ends at its first NUL, as a name slot does.
  const std::string_view name =
      bmpfile == nullptr ? std::string_view() : std::string_view(bmpfile->c_str());

  std::string out;
  out.reserve(win_ini.size() + name.size() + 2);
  PieceReader reader(win_ini);
  bool entry_seen = false;
  for (std::string_view piece = reader.next(); !piece.empty(); piece = reader.next()) {
    if (entry_seen || piece.front() != 'W') {
      write_text(piece, &out);
      continue;
    }
    entry_seen = true;
    const std::size_t j = cut_position(piece);
    if (j == std::string_view::npos || name.empty() || !is_writable_name(name)) {
      write_text(piece, &out);
      continue;
    }
    write_text(piece.substr(0, j + 1), &out);
    write_text(name, &out);
    write_text("\n", &out);
  }
  return out;
}

}  // namespace rotation
