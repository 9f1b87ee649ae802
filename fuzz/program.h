// The fuzz targets' builder of long inputs: the fuzz input is a small
// program that builds x, so that x can grow long enough (over 20000 bytes)
// to fill the dictionary and reach the ratio check and the clear code.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz_program {

inline constexpr std::size_t kMaxInput = 256 * 1024;

// The fuzz input, read one byte at a time; 0 once it is used up.
struct Program {
  const std::uint8_t* p;
  std::size_t n;
  std::size_t pos = 0;
  bool done() const { return pos >= n; }
  std::uint8_t next() { return pos < n ? p[pos++] : 0; }
  std::size_t next16() {
    std::size_t high = next();
    return high << 8 | next();
  }
};

// Builds x from a program of steps, an opcode byte then its operands; the
// opcode's low 2 bits choose the step and its upper 6 bits scale it:
//   0: copy the next (op >> 2) + 1 bytes of the program;
//   1: a run of the byte c, length (next + 1) * ((op >> 2) + 1);
//   2: pseudo-random bytes from a 16-bit seed, length (next + 1) * 256,
//      masked to the low 1 to 8 bits;
//   3: repeat earlier output from a 16-bit distance back, length as in 1.
inline std::vector<std::uint8_t> build(Program& prog) {
  std::vector<std::uint8_t> x;
  while (!prog.done() && x.size() < kMaxInput) {
    std::uint8_t op = prog.next();
    std::size_t scale = (op >> 2) + 1;
    switch (op & 3) {
      case 0:
        for (std::size_t i = 0; i < scale && !prog.done(); ++i) x.push_back(prog.next());
        break;
      case 1: {
        std::uint8_t c = prog.next();
        x.insert(x.end(), (prog.next() + 1) * scale, c);
        break;
      }
      case 2: {
        // xorshift needs a non-zero state
        auto state = static_cast<std::uint32_t>(prog.next16() * 2 + 1);
        std::size_t len = (std::size_t{prog.next()} + 1) * 256;
        std::uint8_t mask = 0xFF >> (prog.next() % 8);
        for (std::size_t i = 0; i < len; ++i) {
          state ^= state << 13;
          state ^= state >> 17;
          state ^= state << 5;
          x.push_back(static_cast<std::uint8_t>((state >> 24) & mask));
        }
        break;
      }
      case 3: {
        std::size_t distance = prog.next16() + 1;
        std::size_t len = (prog.next() + 1) * scale;
        if (x.empty()) break;
        std::size_t from = x.size() - std::min(distance, x.size());
        for (std::size_t i = 0; i < len; ++i) {
          std::uint8_t b = x[from + i];
          x.push_back(b);
        }
        break;
      }
    }
  }
  if (x.size() > kMaxInput) x.resize(kMaxInput);
  return x;
}

// x: the bytes themselves, when raw, or what the program in them builds.
inline std::vector<std::uint8_t> input(const std::uint8_t* p, std::size_t n, bool raw) {
  if (raw) return {p, p + n};
  Program prog{p, n};
  return build(prog);
}

}  // namespace fuzz_program
