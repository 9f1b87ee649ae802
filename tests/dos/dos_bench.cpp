// The DOS programs' speed at a period-like pace: DOSBox at cycles=fixed
// 20000, about a 386DX at 33 MHz, over a 640x480 8-bit bitmap (300 KB).
// A benchmark, not a test: it prints the emulated seconds of each step,
// from the BIOS clock, which counts 18.2 ticks a second.
//   dos_bench [CYCLES]     (WALLROT.EXE and BMZ.EXE as the DOS suite finds them)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos/dosbox.h"
#include "support/scratch.h"

namespace {

using testing_support::Bytes;

// The 24-bit picture of the tests reduced to 256 colours (3 bits of red and
// green, 2 of blue), so that it compresses as a scanned 8-bit picture does.
Bytes eight_bit_picture(int width, int height) {
  const Bytes rgb = testing_support::make_picture(1, width, height);
  const std::uint32_t pixels =
      std::uint32_t(width) * std::uint32_t(height);  // rows of 640: no padding
  const std::uint32_t offset = 14 + 40 + 256 * 4;
  Bytes b(offset + pixels, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, std::uint32_t(b.size()));
  put32(10, offset);
  put32(14, 40);
  put32(18, std::uint32_t(width));
  put32(22, std::uint32_t(height));
  b[26] = 1;
  b[28] = 8;
  put32(34, pixels);
  put32(46, 256);
  for (unsigned i = 0; i < 256; ++i) {
    b[54 + 4 * i] = std::uint8_t((i & 3) * 85);                  // blue
    b[54 + 4 * i + 1] = std::uint8_t(((i >> 2) & 7) * 255 / 7);  // green
    b[54 + 4 * i + 2] = std::uint8_t((i >> 5) * 255 / 7);        // red
  }
  for (std::uint32_t p = 0; p < pixels; ++p) {
    const std::uint8_t* px = rgb.data() + 54 + 3 * std::size_t(p);
    b[offset + p] = std::uint8_t((px[2] >> 5) << 5 | (px[1] >> 5) << 2 | px[0] >> 6);
  }
  return b;
}

double seconds(int ticks) {
  return ticks / 18.2065;
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 20000;
  if (std::string why = dos_testing::missing_tools(); !why.empty()) {
    std::fprintf(stderr, "dos_bench: %s\n", why.c_str());
    return 1;
  }
  const std::string wallrot = dos_testing::wallrot_exe(), bmz = dos_testing::bmz_exe();
  if (wallrot.empty() || bmz.empty()) {
    std::fprintf(stderr,
                 "dos_bench: WALLROT.EXE and BMZ.EXE are needed (the dos build, or "
                 "DOS_WALLROT_EXE and DOS_BMZ_EXE)\n");
    return 1;
  }
  const Bytes picture = eight_bit_picture(640, 480);
  dos_testing::Machine m(dos_testing::DriveC::folder);
  m.set_cycles(cycles);
  m.add_program(wallrot, "WALLROT.EXE");
  m.add_program(bmz, "BMZ.EXE");
  m.put("PIC.BMP", picture);
  constexpr int kRounds = 3;
  std::vector<std::size_t> compress, restore;
  for (int i = 0; i < kRounds; ++i) {
    compress.push_back(m.step("BMZ.EXE", "-k -f PIC.BMP"));
    restore.push_back(m.step("BMZ.EXE", "-d -k -f PIC.BMZ"));
  }
  const std::size_t list = m.step("BMZ.EXE", "-l PIC.BMZ");
  // One picture: wallrot compresses it and restores it.
  const std::size_t rotation = m.step("WALLROT.EXE");
  const std::vector<dos_testing::StepResult> r = m.run();
  std::printf("cycles=fixed %d, %zu-byte 8-bit bitmap, emulated seconds (1/18.2 s ticks)\n", cycles,
              picture.size());
  bool ok = true;
  auto show = [&](const char* what, std::size_t i) {
    ok = ok && r[i].started && r[i].status == 0;
    std::printf("  %-28s %6.2f s%s\n", what, seconds(r[i].ticks),
                r[i].started && r[i].status == 0 ? "" : "  (failed)");
  };
  for (int i = 0; i < kRounds; ++i) {
    show("BMZ.EXE: compress", compress[std::size_t(i)]);
    show("BMZ.EXE -d: restore", restore[std::size_t(i)]);
  }
  show("WALLROT.EXE: both ways", rotation);
  std::printf("%s", r[list].out.c_str());
  const bool same = m.get("PIC.BMP") == picture;
  if (!same) std::printf("  PIC.BMP is NOT the picture after the rotation\n");
  if (!ok) std::fprintf(stderr, "%s\n", m.log().c_str());
  return ok && same ? 0 : 1;
}
