// Deterministic test data for the codec benchmark: picture-like bitmaps of the
// two depths that matter, random bytes and zeros. Fixed seeds: the same bytes on every run.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

// splitmix64: tiny, fast and fully specified, unlike std:: distributions.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)

 private:
  std::uint64_t s_;
};

// A 256-colour picture as a palette conversion leaves it: a sky gradient
// spread over a few dozen palette entries with dithered transitions, flat
// shapes in their own colours, and a noisy textured ground. Pixel indices
// only. Tuned so that gzip -1 gets about what it gets on 8-bit wallpapers.
inline std::vector<std::uint8_t> palette_picture(int width, int height, std::uint64_t seed = 8) {
  Rng rng(seed);
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  const double w = width, h = height;
  for (int y = 0; y < height; ++y) {
    const double fy = y / h;
    const double horizon = 0.45 + 0.06 * std::sin(9.0 * fy);
    for (int x = 0; x < width; ++x) {
      const double fx = x / w;
      const double ground = horizon + 0.05 * std::sin(7.0 * fx + 1.0) + 0.02 * std::sin(23.0 * fx);
      std::uint8_t v;
      if (fy < ground) {
        // Sky: 48 entries from top to horizon, dithered at random among the
        // two or three nearest entries.
        const double t = 48.0 * fy / ground;
        v = static_cast<std::uint8_t>(16 + static_cast<int>(t + 1.5 * rng.uniform()));
      } else {
        // Ground: a slow colour wave, each pixel one of 7 neighbouring entries.
        const double t = 12.0 + 10.0 * std::sin(5.0 * fx) * std::cos(3.0 * fy);
        v = static_cast<std::uint8_t>(96 + static_cast<int>(t + 7.0 * rng.uniform()));
      }
      // Flat shapes: a sun and two blocks, each a single palette entry.
      const double dx = fx - 0.75, dy = fy - 0.2;
      if (dx * dx + dy * dy < 0.008) v = 200;
      if (fx > 0.1 && fx < 0.3 && fy > 0.6 && fy < 0.85) v = 220;
      if (fx > 0.45 && fx < 0.5 && fy > 0.5 && fy < 0.9)
        v = static_cast<std::uint8_t>(230 + (y / 16) % 2);
      px[static_cast<std::size_t>(y * width + x)] = v;
    }
  }
  return px;
}

// A 24-bit picture like a photograph: smooth gradients and broad shapes in
// each channel, plus a little sensor noise. BGR triples, as a BMP stores them.
// gzip -1 gets about what it gets on the photographs of the corpus.
inline std::vector<std::uint8_t> photo_picture(int width, int height, std::uint64_t seed = 24) {
  Rng rng(seed);
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                               3);
  auto clamp = [](double c) { return static_cast<std::uint8_t>(c < 0 ? 0 : c > 255 ? 255 : c); };
  std::size_t i = 0;
  for (int y = 0; y < height; ++y) {
    const double fy = static_cast<double>(y) / height;
    for (int x = 0; x < width; ++x) {
      const double fx = static_cast<double>(x) / width;
      const double shade = 40.0 * std::sin(3.0 * fx + 2.0 * fy) * std::cos(4.0 * fy - fx);
      const double r = 90 + 100 * fy + shade;
      const double g = 120 + 60 * std::sin(2.0 * fx) + 0.5 * shade;
      const double b = 200 - 120 * fy + 0.3 * shade;
      const std::uint64_t n = rng.next();
      // Noise of about +-1.5 per channel, from three 2-bit fields.
      px[i++] = clamp(b + static_cast<double>(n & 3) - 1.5);
      px[i++] = clamp(g + static_cast<double>((n >> 2) & 3) - 1.5);
      px[i++] = clamp(r + static_cast<double>((n >> 4) & 3) - 1.5);
    }
  }
  return px;
}

inline std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint64_t seed = 1) {
  Rng rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng.next() >> 56);
  return v;
}

inline std::vector<std::uint8_t> zeros(std::size_t n) {
  return std::vector<std::uint8_t>(n, 0);
}

}  // namespace bench
