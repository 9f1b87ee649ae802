// Writes seed inputs for the fuzz targets: compressed files for
// fuzz_decompress into the first directory, inputs for fuzz_roundtrip into
// the second, and, given a third, texts for fuzz_text there, and given a
// fourth, inputs for fuzz_small there: the other two targets' seeds, in both
// of its modes. Generated at
// run time, so that no binary seeds are committed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "codec/lzw.h"
#include "codec/memory_io.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

bool write_file(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  f.close();
  if (!f) std::fprintf(stderr, "fuzz_seeds: %s: cannot write\n", path.c_str());
  return static_cast<bool>(f);
}

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Bytes that compress poorly: enough of them fill the dictionary and bring
// the ratio check to write a clear code.
Bytes noise(std::size_t n) {
  Bytes x(n);
  std::uint32_t state = 12345;
  for (auto& b : x) {
    state = state * 1103515245 + 12345;
    b = static_cast<std::uint8_t>(state >> 16);
  }
  return x;
}

// Runs of a few letters: reach the 10- and 11-bit codes while staying small.
Bytes runs(std::size_t n) {
  Bytes x;
  for (std::size_t i = 0; x.size() < n; ++i)
    x.insert(x.end(), 1 + i % 7, static_cast<std::uint8_t>('a' + i % 5));
  return x;
}

// fuzz_text's inputs: the length of a bitmap name, the name, then a text
// that is at once a command, a printed setting and a settings file.
bool write_text_seeds(const std::string& dir) {
  const std::vector<std::string> texts = {
      std::string(1, 7) +
          "SEA.BMP[boot]\r\nshell=progman.exe\r\nWallpaper=C:\\WINDOWS\\OLD.BMP\r\n",
      std::string(1, 0) + "Wallpaper=(None)\r\nWallPaper=x.bmp\x1A\r\nafter",
      std::string(1, 5) + "A.BMPW" + std::string(120, 'x') + ".bmp=\\y\nW.z\n",
      std::string(1, 0) + "feh --bg-fill 'my pics' \"a \\\" b\" c\\ d",
      std::string(1, 0) + R"("C:\Program Files\x\set.exe" a\\\"b "c d" e""f)",
      std::string(1, 0) + R"('file:///caf\u00e9 \'x\' \U0001F600\n'  )",
      std::string(1, 0) + "\"it's\"\n",
      std::string(1, 3) + "A\nBW=x.y",
  };
  bool ok = true;
  int i = 0;
  for (const std::string& t : texts)
    ok &= write_file(dir + "/seed" + std::to_string(i++), Bytes(t.begin(), t.end()));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: fuzz_seeds DECOMPRESS_DIR ROUNDTRIP_DIR [TEXT_DIR [SMALL_DIR]]\n");
    return 2;
  }
  const std::string decompress_dir = argv[1], roundtrip_dir = argv[2];
  const std::vector<Bytes> inputs = {{},
                                     text("A"),
                                     text("ABABABA"),
                                     text("the cat sat on the mat; the cat sat on the hat\n"),
                                     runs(4000),
                                     noise(40000)};
  bool ok = true;
  int i = 0;
  std::vector<Bytes> small;  // mode, settings, then the file
  for (const Bytes& x : inputs) {
    for (int old_char : {int{'P'}, 0}) {
      for (int maxbits : {12, 9, 16}) {
        lzw::MemorySource in(x);
        lzw::VectorSink out;
        lzw::compress(in, out, static_cast<lzw::char_type>(old_char), maxbits);
        ok &= write_file(decompress_dir + "/seed" + std::to_string(i++), out.data);
        Bytes s(out.data.size() + 2);
        s[0] = 1;
        s[1] = static_cast<std::uint8_t>(i * 0x1D);
        std::copy(out.data.begin(), out.data.end(), s.begin() + 2);
        small.push_back(s);
      }
    }
  }

  // Round-trip inputs: saved character, settings byte, width byte, then x or a program
  // (the format is described in fuzz_roundtrip.cpp).
  Bytes literal = {'P', 0x80, 3};
  for (std::uint8_t b : text("ABABABA the cat sat on the mat")) literal.push_back(b);
  const std::vector<Bytes> programs = {
      literal,
      {'P', 0x00, 3, 0x02, 0x12, 0x34, 0xFF, 0x00},  // 64 KiB of noise, 12 bits
      {'P', 0x00, 7, 0x02, 0x12, 0x34, 0xFF, 0x00},  // the same, 16 bits
      {0, 0x49, 0, 0x05, 'x', 0x40, 0x02, 0x00, 0x07, 0x7F, 0x03, 0x03, 0x00, 0x10, 0xFF},
      {'Q', 0x52, 5, 0x0C, 'a', 'b', 'c', 0x01, 'z', 0xFF, 0xFF, 0x00, 0x03, 0xFF},
  };
  i = 0;
  for (const Bytes& p : programs) {
    ok &= write_file(roundtrip_dir + "/seed" + std::to_string(i++), p);
    // The same program compressing, the mode byte first.
    Bytes s(p.size() + 1, 0);
    std::copy(p.begin(), p.end(), s.begin() + 1);
    small.push_back(s);
  }
  if (argc >= 4) ok &= write_text_seeds(argv[3]);
  if (argc == 5) {
    i = 0;
    for (const Bytes& s : small)
      ok &= write_file(std::string(argv[4]) + "/seed" + std::to_string(i++), s);
  }
  return ok ? 0 : 1;
}
