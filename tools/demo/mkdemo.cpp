// wallrot-mkdemo DIR: makes a folder of small desktop pictures and a settings
// file to try wallrot on. The pictures are drawn here, so no image is shipped.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

// A 256-colour picture: a palette and one palette index per pixel; or a
// 24-bit one when the palette is empty. Pixels are top-down, row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Rgb> palette;
  std::vector<std::uint8_t> indices;
  std::vector<Rgb> colours;
};

Picture paletted(int width, int height, const std::function<Rgb(int)>& colour_of,
                 const std::function<int(int, int)>& index_at) {
  Picture p{width, height, {}, {}, {}};
  for (int k = 0; k < 256; ++k) p.palette.push_back(colour_of(k));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) p.indices.push_back(static_cast<std::uint8_t>(index_at(x, y)));
  }
  return p;
}

Picture true_colour(int width, int height, const std::function<Rgb(int, int)>& colour_at) {
  Picture p{width, height, {}, {}, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) p.colours.push_back(colour_at(x, y));
  }
  return p;
}

std::uint8_t blend(int from, int to, int k, int n) {
  return static_cast<std::uint8_t>(from + (to - from) * k / n);
}

// Triangle wave of period 2 * half, from 0 to half: waves in integers only,
// so the pictures are the same bytes on every machine.
int triangle(int x, int half) {
  const int m = ((x % (2 * half)) + 2 * half) % (2 * half);
  return m < half ? m : 2 * half - m;
}

bool inside_circle(int x, int y, int cx, int cy, int r) {
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

Picture sea() {
  constexpr int horizon = 200;
  return paletted(
      640, 480,
      [](int k) {
        if (k < 128) return Rgb{blend(40, 220, k, 127), blend(90, 235, k, 127), 250};
        return Rgb{10, blend(110, 20, k - 128, 127), blend(200, 70, k - 128, 127)};
      },
      [](int x, int y) {
        if (y < horizon) return y * 127 / horizon / 8 * 8;
        const int depth = y - horizon;
        const int wave = triangle(x / 2 + depth * 3, 24);
        return 128 + std::min(127, (depth + wave) / 12 * 5);
      });
}

Picture sunset() {
  constexpr int horizon = 160;
  return true_colour(320, 240, [](int x, int y) {
    if (y < horizon) {
      if (inside_circle(x, y, 160, 150, 42)) return Rgb{255, 220, 90};
      const int band = y / 10;
      return Rgb{blend(90, 255, band, 15), blend(30, 140, band, 15), blend(120, 40, band, 15)};
    }
    const int depth = y - horizon;
    const bool glitter = std::abs(x - 160) < 50 - depth / 2 && (depth / 3) % 2 == 0;
    if (glitter) return Rgb{250, 170, 70};
    return Rgb{20, blend(30, 10, depth, 80), blend(90, 40, depth, 80)};
  });
}

Picture forest() {
  return paletted(
      640, 480,
      [](int k) {
        if (k < 64) return Rgb{blend(150, 230, k, 63), blend(200, 240, k, 63), 255};
        if (k < 128) return Rgb{20, blend(60, 140, k - 64, 63), 30};
        if (k < 192) return Rgb{blend(80, 120, k - 128, 63), blend(50, 80, k - 128, 63), 20};
        return Rgb{blend(40, 110, k - 192, 63), blend(90, 170, k - 192, 63), 40};
      },
      [](int x, int y) {
        // Three rows of fir trees, the far ones first, on a green hill.
        for (int row = 2; row >= 0; --row) {
          const int spacing = 60 + row * 20;
          const int base = 300 + row * 70;
          const int tree_height = 110 + row * 40;
          const int cx = (x + row * 23) / spacing * spacing + spacing / 2 - row * 23;
          const int from_tip = y - (base - tree_height);
          if (from_tip >= 0 && y < base && std::abs(x - cx) * 3 < from_tip) {
            return 64 + 20 * row + triangle(from_tip / 4, 10);
          }
          if (y >= base && y < base + 20 && std::abs(x - cx) < 5) return 140 + 10 * row;
        }
        if (y >= 300) return 192 + std::min(63, (y - 300) / 3);
        return y * 63 / 300;
      });
}

Picture stripes() {
  static constexpr std::array<Rgb, 6> colours = {Rgb{230, 60, 50},  Rgb{245, 160, 40},
                                                 Rgb{250, 220, 60}, Rgb{70, 180, 80},
                                                 Rgb{60, 120, 210}, Rgb{130, 70, 180}};
  return true_colour(320, 240, [](int x, int y) {
    return colours[static_cast<std::size_t>((x + y) / 20) % colours.size()];
  });
}

Picture circles() {
  return paletted(
      640, 480,
      [](int k) {
        const int phase = k % 64;
        switch (k / 64) {
          case 0:
            return Rgb{255, blend(0, 255, phase, 63), 0};
          case 1:
            return Rgb{blend(255, 0, phase, 63), 255, blend(0, 160, phase, 63)};
          case 2:
            return Rgb{0, blend(255, 80, phase, 63), blend(160, 255, phase, 63)};
          default:
            return Rgb{blend(0, 255, phase, 63), 0, blend(255, 120, phase, 63)};
        }
      },
      [](int x, int y) {
        int r = 0;
        while (!inside_circle(x, y, 320, 240, r)) r += 16;
        return r / 16 * 8 % 256;
      });
}

void put_u16(std::string* out, unsigned v) {
  out->push_back(static_cast<char>(v & 0xff));
  out->push_back(static_cast<char>((v >> 8) & 0xff));
}

void put_u32(std::string* out, std::uint32_t v) {
  put_u16(out, v & 0xffff);
  put_u16(out, v >> 16);
}

// A Windows BMP: file header, 40-byte info header, palette, rows bottom-up,
// each padded to a multiple of 4 bytes.
std::string bmp_bytes(const Picture& p) {
  const bool has_palette = !p.palette.empty();
  const std::uint32_t bits = has_palette ? 8 : 24;
  const auto width = static_cast<std::uint32_t>(p.width);
  const auto height = static_cast<std::uint32_t>(p.height);
  const std::uint32_t row_size = (width * bits / 8 + 3) / 4 * 4;
  const std::uint32_t image_size = row_size * height;
  const std::uint32_t offset = 14 + 40 + (has_palette ? 256 * 4 : 0);
  std::string out = "BM";
  put_u32(&out, offset + image_size);
  put_u32(&out, 0);  // reserved
  put_u32(&out, offset);
  put_u32(&out, 40);
  put_u32(&out, width);
  put_u32(&out, height);  // positive: rows bottom-up
  put_u16(&out, 1);       // planes
  put_u16(&out, bits);
  put_u32(&out, 0);  // uncompressed
  put_u32(&out, image_size);
  put_u32(&out, 2835);  // 72 dots per inch, in dots per metre
  put_u32(&out, 2835);
  put_u32(&out, has_palette ? 256 : 0);
  put_u32(&out, 0);
  for (const Rgb& c : p.palette) out += {char(c.b), char(c.g), char(c.r), 0};
  for (int y = p.height - 1; y >= 0; --y) {
    const std::size_t row_start = out.size();
    for (int x = 0; x < p.width; ++x) {
      const std::size_t k = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
      if (has_palette) {
        out.push_back(static_cast<char>(p.indices[k]));
      } else {
        out += {char(p.colours[k].b), char(p.colours[k].g), char(p.colours[k].r)};
      }
    }
    out.resize(row_start + row_size, '\0');
  }
  return out;
}

// The settings file as a desktop of the time had it, with CR LF line ends.
// The first line that begins with 'W' is the desktop picture entry; a later
// 'W' line in [fonts] stays as it is.
constexpr const char* win_ini_lines[] = {
    "[windows]",
    "load=",
    "run=",
    "Beep=yes",
    "Spooler=yes",
    "NullPort=None",
    "device=HP LaserJet III,HPPCL5A,LPT1:",
    "BorderWidth=3",
    "CursorBlinkRate=530",
    "DoubleClickSpeed=452",
    "Programs=com exe bat pif",
    "Documents=",
    "DeviceNotSelectedTimeout=15",
    "TransmissionRetryTimeout=45",
    "",
    "[Desktop]",
    "Pattern=(None)",
    "TileWallpaper=0",
    "Wallpaper=C:\\WINDOWS\\SEA.BMP",
    "GridGranularity=0",
    "IconSpacing=75",
    "",
    "[intl]",
    "sCountry=United States",
    "iCountry=1",
    "iDate=0",
    "sShortDate=M/d/yy",
    "",
    "[ports]",
    "LPT1:=",
    "COM1:=9600,n,8,1,x",
    "",
    "[fonts]",
    "Arial (TrueType)=ARIAL.FOT",
    "Courier New (TrueType)=COUR.FOT",
    "Times New Roman (TrueType)=TIMES.FOT",
    "Wingdings (TrueType)=WINGDING.FOT",
    "",
    "[Extensions]",
    "cal=calendar.exe ^.cal",
    "crd=cardfile.exe ^.crd",
    "txt=notepad.exe ^.txt",
    "wri=write.exe ^.wri",
};

std::string win_ini_bytes() {
  std::string out;
  for (const char* line : win_ini_lines) out += std::string(line) + "\r\n";
  return out;
}

bool write_file(const std::filesystem::path& path, const std::string& bytes) {
  // A stream need not set errno when it fails: only what it set now counts.
  errno = 0;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (file) file.close();
  if (!file) {
    const char* why = errno != 0 ? std::strerror(errno) : "cannot be written";
    std::fprintf(stderr, "wallrot-mkdemo: %s: %s\n", path.string().c_str(), why);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wallrot-mkdemo DIR\n");
    return 1;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  // A folder of someone's own is never written into.
  if (std::filesystem::exists(dir, ec) && !std::filesystem::is_empty(dir, ec)) {
    std::fprintf(stderr, "wallrot-mkdemo: %s: exists and is not empty\n", dir.string().c_str());
    return 1;
  }
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "wallrot-mkdemo: %s: %s\n", dir.string().c_str(), ec.message().c_str());
    return 1;
  }
  const struct {
    const char* name;
    Picture (*draw)();
  } pictures[] = {{"SEA.BMP", sea},
                  {"SUNSET.BMP", sunset},
                  {"FOREST.BMP", forest},
                  {"STRIPES.BMP", stripes},
                  {"CIRCLES.BMP", circles}};
  for (const auto& picture : pictures) {
    if (!write_file(dir / picture.name, bmp_bytes(picture.draw()))) return 1;
  }
  return write_file(dir / "win.ini", win_ini_bytes()) ? 0 : 1;
}
