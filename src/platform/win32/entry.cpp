// The entry on Windows: the wide command line, converted to UTF-8, and the
// standard streams in binary mode, so that compressed data passes unchanged.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/entry.h"
#include "win32/wide.h"

int wmain(int argc, wchar_t** argv) {
  for (int fd = 0; fd <= 2; ++fd) (void)_setmode(fd, _O_BINARY);
  // Messages written through the C library show their UTF-8 names right.
  // Given back at the end: the console outlives the program.
  const UINT old_cp = GetConsoleOutputCP();
  (void)SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int k = 0; k < argc; ++k) args.push_back(platform::win32::narrow(argv[k]));
  std::vector<char*> ptrs;
  for (std::string& a : args) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  int status = program_main(argc, ptrs.data());
  if (old_cp != 0) (void)SetConsoleOutputCP(old_cp);
  return status;
}
