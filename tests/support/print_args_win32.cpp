// A Windows program that prints each of its arguments as the C runtime
// split its command line, in UTF-8, each followed by a NUL; its exit status
// is the number of arguments. The tests of starting programs run it. Asked
// for it, it instead prints an environment variable (--env NAME), runs
// until it is ended (--hang), or starts a copy of itself that does, with
// this program's handles, and writes that one's process id into a file
// (--child FILE then|wait: then it ends, or runs on as well).
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

void print(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, s.data(), n, nullptr, nullptr);
  DWORD done = 0;
  // Its NUL included.
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), static_cast<DWORD>(s.size()), &done,
            nullptr);
}

int start_hanging_copy(const wchar_t* pid_file, bool wait) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"print_args --hang";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return 100;
  HANDLE f = CreateFileW(pid_file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  std::string pid = std::to_string(pi.dwProcessId);
  DWORD done = 0;
  WriteFile(f, pid.data(), static_cast<DWORD>(pid.size()), &done, nullptr);
  CloseHandle(f);
  if (wait) Sleep(INFINITE);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring first = argc > 1 ? argv[1] : L"";
  if (first == L"--hang") Sleep(INFINITE);
  if (first == L"--child" && argc == 4)
    return start_hanging_copy(argv[2], argv[3] == std::wstring(L"wait"));
  if (first == L"--env" && argc == 3) {
    wchar_t value[32768];
    DWORD n = GetEnvironmentVariableW(argv[2], value, 32768);
    print(n == 0 ? L"(unset)" : std::wstring(value, n));
    return 0;
  }
  for (int k = 1; k < argc; ++k) print(argv[k]);
  return argc - 1;
}
