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

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

wchar_t lower(wchar_t c) {
  return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool ends_with(std::wstring_view s, std::wstring_view tail) {
  if (s.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (lower(s[s.size() - tail.size() + i]) != tail[i]) return false;
  return true;
}

// A full path: a drive and a separator, or two separators (\\server\share,
// \\?\). "X:name" is relative to drive X's own working folder, and
// "\name" to the current drive.
bool is_full_path(std::wstring_view p) {
  if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) return true;
  return p.size() >= 3 && ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) &&
         p[1] == L':' && is_separator(p[2]);
}

// What Windows would do with the file: start it itself only as .exe or .com
// (Windows drops trailing dots and blanks of a name). A name whose extension
// begins .bat or .cmd it starts through cmd.exe, as it does cmd.exe itself.
Refusal refusal_of(std::wstring_view file) {
  std::wstring_view name = file.substr(file.find_last_of(L"\\/") + 1);
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.remove_suffix(1);
  if (ends_with(name, L".exe") || ends_with(name, L".com")) {
    return name.size() == 7 && ends_with(name, L"cmd.exe") ? Refusal::command_interpreter
                                                           : Refusal::none;
  }
  const std::size_t dot = name.rfind(L'.');
  const std::wstring_view ext = dot == std::wstring_view::npos ? L"" : name.substr(dot);
  const std::wstring_view batch = ext.substr(0, 4);
  if (batch.size() == 4 && (ends_with(batch, L".bat") || ends_with(batch, L".cmd")))
    return Refusal::command_interpreter;
  return Refusal::not_a_program;
}

// The program's file: a full path as it is, a plain name looked for in the
// PATH folders that are full paths only (never in the working folder, which
// a picture folder is); as given when it has an extension, else as .exe or
// .com, or as the batch file a prompt would find, which is then refused.
// False with *refused set for a form that is never run, false alone for a
// missing one.
bool find_program(const std::wstring& name, std::wstring* out, Refusal* refused) {
  const std::size_t base = name.find_last_of(L"\\/:");
  if (base != std::wstring::npos && !is_full_path(name)) {
    *refused = Refusal::relative;
    return false;
  }
  std::vector<std::wstring> forms;
  if (name.find(L'.', base == std::wstring::npos ? 0 : base + 1) != std::wstring::npos)
    forms.push_back(name);
  for (const wchar_t* ext : {L".exe", L".com", L".bat", L".cmd"}) forms.push_back(name + ext);
  auto found = [&](const std::wstring& file) {
    *refused = refusal_of(file);
    if (*refused != Refusal::none) return false;
    *out = file;
    return true;
  };
  if (base != std::wstring::npos) {
    for (const std::wstring& f : forms)
      if (is_file(f)) return found(f);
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
    if (!is_full_path(dir)) continue;
    if (!is_separator(dir.back())) dir.push_back(L'\\');
    for (const std::wstring& f : forms)
      if (is_file(dir + f)) return found(dir + f);
  }
  return false;
}

// This process's environment with the given entries in place of those of
// the same names (compared as Windows does, ignoring case), as the block
// CreateProcessW takes.
std::wstring environment_with(const std::vector<std::string>& entries) {
  std::vector<std::wstring> added;
  for (const std::string& e : entries) added.push_back(win32::widen(e));
  auto same_name = [](std::wstring_view a, std::wstring_view b) {
    a = a.substr(0, a.find(L'=', 1));
    b = b.substr(0, b.find(L'=', 1));
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](wchar_t x, wchar_t y) { return lower(x) == lower(y); });
  };
  std::wstring block;
  if (wchar_t* own = GetEnvironmentStringsW()) {
    for (const wchar_t* e = own; *e; e += wcslen(e) + 1) {
      std::wstring_view have(e);
      if (std::none_of(added.begin(), added.end(),
                       [&](const std::wstring& a) { return same_name(have, a); }))
        block.append(have).push_back(L'\0');
    }
    FreeEnvironmentStringsW(own);
  }
  for (const std::wstring& a : added) block.append(a).push_back(L'\0');
  block.push_back(L'\0');
  return block;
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

// The reading end of the captured output, read to its end in a thread of
// its own, so that the wait for the program keeps its time limit.
struct Reader {
  HANDLE pipe;
  std::string* captured;
};

DWORD WINAPI read_output(void* arg) {
  Reader* r = static_cast<Reader*>(arg);
  constexpr std::size_t kKept = 64 * 1024;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(r->pipe, buf, sizeof buf, &got, nullptr) && got > 0)
    if (r->captured && r->captured->size() < kKept)
      r->captured->append(buf, std::min<std::size_t>(got, kKept - r->captured->size()));
  return 0;
}

DWORD milliseconds_until(ULONGLONG deadline) {
  const ULONGLONG now = GetTickCount64();
  return now >= deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 0xFFFFFFF0));
}

}  // namespace

Error run_program(const std::vector<std::string>& args, const ProgramOptions& options,
                  ProgramEnd* end, std::string* captured) {
  *end = ProgramEnd();
  if (args.empty()) return win32::error_of(ERROR_INVALID_PARAMETER);
  if (captured) captured->clear();
  std::wstring program;
  if (!find_program(win32::widen(args[0]), &program, &end->refused)) {
    if (end->refused != Refusal::none) return {};
    return win32::error_of(ERROR_FILE_NOT_FOUND);
  }
  std::wstring line;
  for (const std::string& a : args) append_quoted(&line, win32::widen(a));
  std::wstring environment;
  if (!options.environment.empty()) environment = environment_with(options.environment);

  Handles h;
  h.in = inheritable_copy(STD_INPUT_HANDLE);
  if (options.output == ProgramOutput::shared) {
    h.out = inheritable_copy(STD_OUTPUT_HANDLE);
    h.err = inheritable_copy(STD_ERROR_HANDLE);
  } else {
    h.err = null_device();
    if (h.err == INVALID_HANDLE_VALUE) return win32::last_error();
    if (options.output == ProgramOutput::captured ||
        options.output == ProgramOutput::captured_with_errors) {
      SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
      if (!CreatePipe(&h.read_end, &h.out, &sa, 0)) return win32::last_error();
      // Only the writing end goes to the program.
      (void)SetHandleInformation(h.read_end, HANDLE_FLAG_INHERIT, 0);
    } else {
      h.out = null_device();
      if (h.out == INVALID_HANDLE_VALUE) return win32::last_error();
    }
  }
  // A job holds the program and every process it starts, so that one that
  // outlives its time is ended with all of them.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return win32::last_error();
  struct JobCloser {
    HANDLE job;
    ~JobCloser() { CloseHandle(job); }
  } job_closer{job};

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = h.in;
  si.hStdOutput = h.out;
  si.hStdError = options.output == ProgramOutput::captured_with_errors ? h.out : h.err;
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job, so that nothing it starts escapes.
  const DWORD flags = CREATE_SUSPENDED | (environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT);
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                      environment.empty() ? nullptr : environment.data(), nullptr, &si, &pi))
    return win32::last_error();
  // Windows before 8 puts no job inside another: where this process is in
  // one already, the time limit can end only the program itself.
  const bool in_job = AssignProcessToJobObject(job, pi.hProcess);
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(options.time_limit.count());

  HANDLE reader = nullptr;
  Reader r{h.read_end, captured};
  if (h.read_end) {
    // Our copy of the writing end closed, the pipe ends with the program.
    CloseHandle(h.out);
    h.out = nullptr;
    reader = CreateThread(nullptr, 0, read_output, &r, 0, nullptr);
    if (!reader) read_output(&r);  // no thread: read it here, without the limit
  }
  bool in_time = WaitForSingleObject(pi.hProcess, milliseconds_until(deadline)) == WAIT_OBJECT_0;
  // The output ends when the last process holding the pipe ends.
  if (in_time && reader)
    in_time = WaitForSingleObject(reader, milliseconds_until(deadline)) == WAIT_OBJECT_0;
  if (!in_time) {
    if (!in_job || !TerminateJobObject(job, 1)) TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    // A holder of the pipe outside the job must not keep the reader waiting.
    while (reader && WaitForSingleObject(reader, 100) == WAIT_TIMEOUT)
      (void)CancelSynchronousIo(reader);
  }
  if (reader) {
    WaitForSingleObject(reader, INFINITE);
    CloseHandle(reader);
  }
  DWORD code = 0;
  BOOL known = GetExitCodeProcess(pi.hProcess, &code);
  Error e = known ? Error() : win32::last_error();
  CloseHandle(pi.hProcess);
  if (!in_time) {
    end->stopped = true;
    return {};
  }
  if (!e.ok()) return e;
  end->exited = true;
  end->status = static_cast<int>(code);
  return {};
}

bool programs_split_their_command_line() {
  return true;
}

}  // namespace platform
