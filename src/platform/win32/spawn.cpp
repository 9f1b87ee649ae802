// Programs started with CreateProcessW on Windows. A Windows program gets
// one command line and splits it itself, by the C runtime's rules; each
// argument is quoted here so that it comes back exactly as given.
#include "platform/spawn.h"

#include <algorithm>

#include "win32/wide.h"

namespace platform {

namespace {

// One argument as the C runtime's splitter reads it back: in quotes when it
// is empty or holds a blank or a quote; a quote escaped with a backslash,
// and the backslashes before a quote (or the closing one) doubled.
void append_quoted(std::wstring* line, const std::wstring& arg) {
  if (!line->empty()) line->push_back(L' ');
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line->append(arg);
    return;
  }
  line->push_back(L'"');
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line->append(backslashes, L'\\');
    backslashes = 0;
    line->push_back(c);
  }
  line->append(backslashes * 2, L'\\');
  line->push_back(L'"');
}

bool is_file(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The program's file: a name with a separator as it is, any other looked
// for in the PATH folders only (not in the working folder, which a picture
// folder is); without an extension, as .exe or .com.
bool find_program(const std::wstring& name, std::wstring* out) {
  std::vector<std::wstring> forms;
  const std::size_t base = name.find_last_of(L"\\/:");
  const bool has_ext =
      name.find(L'.', base == std::wstring::npos ? 0 : base + 1) != std::wstring::npos;
  if (has_ext) forms.push_back(name);
  forms.push_back(name + L".exe");
  forms.push_back(name + L".com");
  if (base != std::wstring::npos) {
    for (const std::wstring& f : forms)
      if (is_file(f)) return *out = f, true;
    return false;
  }
  DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(n, L'\0');
  if (n == 0 || GetEnvironmentVariableW(L"PATH", path.data(), n) == 0) return false;
  path.resize(wcslen(path.c_str()));
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = std::min(path.find(L';', at), path.size());
    std::wstring dir = path.substr(at, end - at);
    at = end + 1;
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"')
      dir = dir.substr(1, dir.size() - 2);
    if (dir.empty()) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir.push_back(L'\\');
    for (const std::wstring& f : forms)
      if (is_file(dir + f)) return *out = dir + f, true;
  }
  return false;
}

// The handles given to the program, closed on every path.
struct Handles {
  HANDLE in = nullptr, out = nullptr, err = nullptr, read_end = nullptr;
  ~Handles() {
    for (HANDLE h : {in, out, err, read_end})
      if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

HANDLE inheritable_copy(DWORD which) {
  HANDLE own = GetStdHandle(which), copy = nullptr;
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

HANDLE null_device() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     OPEN_EXISTING, 0, nullptr);
}

}  // namespace

Error run_program(const std::vector<std::string>& args, ProgramOutput output, ProgramEnd* end,
                  std::string* captured) {
  if (args.empty()) return win32::error_of(ERROR_INVALID_PARAMETER);
  if (captured) captured->clear();
  std::wstring program;
  if (!find_program(win32::widen(args[0]), &program)) return win32::error_of(ERROR_FILE_NOT_FOUND);
  std::wstring line;
  for (const std::string& a : args) append_quoted(&line, win32::widen(a));

  Handles h;
  h.in = inheritable_copy(STD_INPUT_HANDLE);
  if (output == ProgramOutput::shared) {
    h.out = inheritable_copy(STD_OUTPUT_HANDLE);
    h.err = inheritable_copy(STD_ERROR_HANDLE);
  } else {
    h.err = null_device();
    if (h.err == INVALID_HANDLE_VALUE) return win32::last_error();
    if (output == ProgramOutput::captured) {
      SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
      if (!CreatePipe(&h.read_end, &h.out, &sa, 0)) return win32::last_error();
      // Only the writing end goes to the program.
      (void)SetHandleInformation(h.read_end, HANDLE_FLAG_INHERIT, 0);
    } else {
      h.out = null_device();
      if (h.out == INVALID_HANDLE_VALUE) return win32::last_error();
    }
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = h.in;
  si.hStdOutput = h.out;
  si.hStdError = h.err;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &si, &pi))
    return win32::last_error();
  CloseHandle(pi.hThread);
  if (h.read_end) {
    // Our copy of the writing end closed, the pipe ends with the program.
    CloseHandle(h.out);
    h.out = nullptr;
    constexpr std::size_t kKept = 64 * 1024;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h.read_end, buf, sizeof buf, &got, nullptr) && got > 0)
      if (captured && captured->size() < kKept)
        captured->append(buf, std::min<std::size_t>(got, kKept - captured->size()));
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  BOOL known = GetExitCodeProcess(pi.hProcess, &code);
  Error e = known ? Error() : win32::last_error();
  CloseHandle(pi.hProcess);
  if (!e.ok()) return e;
  end->exited = true;
  end->status = static_cast<int>(code);
  return {};
}

}  // namespace platform
