// Runs a fuzz target over the files named on the command line (a directory
// stands for the files in it), without libFuzzer: for replaying a crash or a
// corpus under any compiler, sanitizers or debugger.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

bool replay(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<std::uint8_t> data;
  char buf[1 << 16];
  while (f.read(buf, sizeof buf) || f.gcount() > 0) data.insert(data.end(), buf, buf + f.gcount());
  if (f.bad() || !f.eof()) {
    std::fprintf(stderr, "%s: cannot read\n", path.c_str());
    return false;
  }
  LLVMFuzzerTestOneInput(data.data(), data.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    if (fs::is_directory(argv[i], ec)) {
      std::vector<fs::path> in_dir;
      for (const auto& e : fs::directory_iterator(argv[i], ec))
        if (e.is_regular_file()) in_dir.push_back(e.path());
      std::sort(in_dir.begin(), in_dir.end());
      files.insert(files.end(), in_dir.begin(), in_dir.end());
    } else {
      files.push_back(argv[i]);
    }
  }
  std::size_t failed = 0;
  for (const auto& path : files)
    if (!replay(path)) ++failed;
  std::fprintf(stderr, "replayed %zu of %zu inputs\n", files.size() - failed, files.size());
  return failed ? 1 : 0;
}
