// bmz: compresses or restores one stream, standard input to standard output.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "codec/lzw.h"
#include "conversion/file_io.h"
#include "conversion/names.h"
#include "platform/file.h"

namespace {

constexpr const char* kUsage =
    "Usage: bmz [OPTION]... < INPUT > OUTPUT\n"
    "Compress standard input to standard output, or restore it with -d.\n"
    "\n"
    "  -d, --decompress  restore a compressed stream\n"
    "      --name=NAME   compress as the file NAME would be: keep the character\n"
    "                    that its compressed name replaces (PIC.BMP keeps 'P')\n"
    "  -h, --help        show this help and exit\n"
    "  -V, --version     show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 on an error, 2 on a usage error.\n";

int fail(const std::string& what) {
  std::fprintf(stderr, "bmz: %s\n", what.c_str());
  return 1;
}

int usage_error(const std::string& what) {
  std::fprintf(stderr, "bmz: %s\nTry 'bmz --help' for more information.\n", what.c_str());
  return 2;
}

int compress_stream(char OldChar) {
  platform::File in = platform::File::standard_input();
  platform::File out = platform::File::standard_output();
  if (out.is_terminal())
    return fail("compressed data not written to a terminal (use 'bmz > FILE')");
  conversion::FileSource src(in);
  conversion::FileSink sink(out);
  lzw::CompressResult r = lzw::compress(src, sink, static_cast<lzw::char_type>(OldChar));
  if (r.status == lzw::Status::ok && !sink.flush()) r.status = lzw::Status::write_failed;
  switch (r.status) {
    case lzw::Status::ok:
      return 0;
    case lzw::Status::read_failed:
      return fail("read failed: " + src.error().text());
    case lzw::Status::write_failed:
      return fail("write failed: " + sink.error().text());
    case lzw::Status::damaged:
      break;
  }
  return fail(lzw::status_text(r.status));
}

int restore_stream() {
  platform::File in = platform::File::standard_input();
  platform::File out = platform::File::standard_output();
  conversion::FileSource src(in);
  conversion::FileSink sink(out);

  std::uint8_t head[4];
  std::size_t n = 0;
  while (n < sizeof head) {
    std::ptrdiff_t got = src.read(head + n, sizeof head - n);
    if (got < 0) return fail("read failed: " + src.error().text());
    if (got == 0) break;
    n += static_cast<std::size_t>(got);
  }
  lzw::Header h;
  switch (lzw::check_header(head, n, &h)) {
    case lzw::HeaderCheck::ok:
      break;
    case lzw::HeaderCheck::not_compressed:
      return fail("not a compressed file");
    case lzw::HeaderCheck::maxbits_too_big:
      return fail("maxbits " + std::to_string(h.maxbits) + " not supported");
    case lzw::HeaderCheck::no_saved_char:
      return fail("the header ends before its saved character");
  }
  lzw::DecompressResult r = lzw::decompress(src, sink, h, head + h.size, n - h.size);
  // What was decoded before damage was found stays written: this is a filter.
  if (r.status != lzw::Status::write_failed && !sink.flush()) r.status = lzw::Status::write_failed;
  switch (r.status) {
    case lzw::Status::ok:
      return 0;
    case lzw::Status::damaged:
      return fail("damaged data at byte " + std::to_string(h.size + r.damaged_at));
    case lzw::Status::read_failed:
      return fail("read failed: " + src.error().text());
    case lzw::Status::write_failed:
      return fail("write failed: " + sink.error().text());
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool decompress = false;
  bool have_name = false;
  conversion::CompressedName name;
  for (int k = 1; k < argc; ++k) {
    std::string_view arg = argv[k];
    if (arg == "-d" || arg == "--decompress") {
      decompress = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "-V" || arg == "--version") {
      std::printf("bmz %s\n", WALLROT_VERSION);
      return 0;
    } else if (arg.starts_with("--name=")) {
      std::string_view value = arg.substr(7);
      if (!conversion::compressed_name(value, &name))
        return usage_error("--name: '" + std::string(value) + "' has no compressed name");
      have_name = true;
    } else {
      return usage_error("unknown option '" + std::string(arg) + "'");
    }
  }
  if (decompress) return restore_stream();
  return compress_stream(have_name ? name.OldChar : 0);
}
