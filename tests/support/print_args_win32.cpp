// A Windows program that prints each of its arguments as the C runtime
// split its command line, in UTF-8, each followed by a NUL; its exit status
// is the number of arguments. The tests of starting programs run it.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  std::string out;
  for (int k = 1; k < argc; ++k) {
    int n = WideCharToMultiByte(CP_UTF8, 0, argv[k], -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[k], -1, s.data(), n, nullptr, nullptr);
    out += s;  // its NUL included
  }
  DWORD done = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &done,
            nullptr);
  return argc - 1;
}
