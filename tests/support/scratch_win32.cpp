// Helpers of the tests on Windows: scratch folders and files by wide names,
// read-only as the attribute. The pictures and the codec come from the
// shared part (pictures_and_codes.cpp).
#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "support/scratch.h"
#include "support/wide_names.h"

namespace testing_support {

// Lets the tests use UTF-8 paths with the wide system calls: a path is converted to UTF-16 just
// before a call, and names coming back are converted to UTF-8. Both conversions call the system
// twice, first for the length and then to fill a string of that size. A scratch folder is made
// under a common root and its tree is deleted with the object; the working folder is put back by a
// destructor too. Writers throw when the system refuses, while reading and renaming report failure
// in their result.
std::wstring wide(const std::string& s) {
  // The system call treats a length of zero as an error, so empty text is answered here.
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  // The length was passed explicitly, so n counts no terminator: the two bytes C3 A9 give n = 1.
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

namespace {

std::string scratch_root() {
  // A variable that is set but empty counts as unset.
  if (const char* d = std::getenv("WALLROT_TEST_TMPDIR"); d && *d) return d;
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  // On success n is the length without the terminator; a larger value is the buffer size that
  // would have been needed.
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("no folder for temporary files");
  std::string root = narrow(std::wstring(buf, n));
  while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
  return root;
}

// Deletes depth first, because a folder can only be removed once it is empty. Failures are passed
// over in silence.
void remove_tree(const std::wstring& dir) {
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &d);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring n = d.cFileName;
      if (n == L"." || n == L"..") continue;
      std::wstring p = dir + L"\\" + n;
      // A read-only file cannot be deleted, so the attribute is cleared first; d still holds the
      // attributes from before.
      SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
      // A link to a folder is not entered, or the files it points to would be deleted. It falls to
      // the branch below, where RemoveDirectoryW takes away the link itself.
      if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        remove_tree(p);
      else if (!DeleteFileW(p.c_str()))
        RemoveDirectoryW(p.c_str());
    } while (FindNextFileW(h, &d));
    // The search handle must be closed first, since an open one keeps the folder from going away.
    FindClose(h);
  }
  RemoveDirectoryW(dir.c_str());
}

}  // namespace

ScratchDir::ScratchDir(bool) {
  std::string root = scratch_root();
  // CreateDirectoryW fails on a name that exists, so success also claims the name. A clash takes
  // another try with a fresh counter value.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    std::string p = root + "\\wallrot-test." + std::to_string(GetCurrentProcessId()) + "." +
                    std::to_string(static_cast<unsigned long long>(t.QuadPart) % 1000000007ull);
    if (CreateDirectoryW(wide(p).c_str(), nullptr)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch folder under " + root);
}

ScratchDir::~ScratchDir() {
  remove_tree(wide(path_));
}

ChangeDir::ChangeDir(const std::string& dir) {
  wchar_t buf[4096];
  DWORD n = GetCurrentDirectoryW(4096, buf);
  // When the buffer is too small, the result is the size needed, hence the upper check.
  if (n == 0 || n >= 4096) throw std::runtime_error("GetCurrentDirectory failed");
  old_ = narrow(std::wstring(buf, n));
  if (!SetCurrentDirectoryW(wide(dir).c_str())) throw std::runtime_error("chdir failed: " + dir);
}

ChangeDir::~ChangeDir() {
  // A destructor must not throw, and going on would run later tests in the wrong folder.
  if (!SetCurrentDirectoryW(wide(old_).c_str())) std::abort();
}

void write_file(const std::string& path, const Bytes& data, unsigned mode) {
  std::wstring w = wide(path);
  // CREATE_ALWAYS is refused on an existing read-only file, so the attribute goes first. On a new
  // path this call fails harmlessly.
  SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
  HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
  DWORD done = 0;
  if (!data.empty() &&
      (!WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &done, nullptr) ||
       done != data.size())) {
    CloseHandle(h);
    throw std::runtime_error("cannot write " + path);
  }
  CloseHandle(h);
  // Only a mode without any write bit matters: 0444 gives a read-only file, 0644 a plain one.
  if ((mode & 0222) == 0) SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_READONLY);
}

void write_into(const std::string& path, std::uint64_t offset, const Bytes& data, bool keep_time) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  FILETIME written{};
  LARGE_INTEGER at;
  at.QuadPart = offset == kAtEnd ? 0 : static_cast<LONGLONG>(offset);
  DWORD done = 0;
  // The order counts: the old time is read before the write changes it and set again after. The
  // first failure skips the rest, and the handle is closed either way.
  const bool ok = GetFileTime(h, nullptr, nullptr, &written) &&
                  SetFilePointerEx(h, at, nullptr, offset == kAtEnd ? FILE_END : FILE_BEGIN) &&
                  WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &done, nullptr) &&
                  done == data.size() && (!keep_time || SetFileTime(h, nullptr, nullptr, &written));
  CloseHandle(h);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

bool rename_over(const std::string& from, const std::string& to) {
  // Without the flag, an existing target would make the move fail.
  return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

std::optional<Bytes> read_file(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  Bytes data;
  std::uint8_t buf[65536];
  for (;;) {
    DWORD r = 0;
    if (!ReadFile(h, buf, sizeof buf, &r, nullptr)) {
      CloseHandle(h);
      return std::nullopt;
    }
    // A successful read of zero bytes is the end of the file, so an empty file gives empty data,
    // not nullopt.
    if (r == 0) break;
    data.insert(data.end(), buf, buf + r);
  }
  CloseHandle(h);
  return data;
}

bool exists(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void make_dir(const std::string& path) {
  if (!CreateDirectoryW(wide(path).c_str(), nullptr))
    throw std::runtime_error("cannot make " + path);
}

void remove_path(const std::string& path) {
  std::wstring w = wide(path);
  SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
  // DeleteFileW refuses folders, which then go to RemoveDirectoryW; one that is not empty stays.
  if (!DeleteFileW(w.c_str())) RemoveDirectoryW(w.c_str());
}

std::vector<std::string> list_names(const std::string& dir, bool with_hidden) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW((wide(dir) + L"\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::string n = narrow(d.cFileName);
    // The lock file is left out even when hidden names are asked for.
    if (n == "." || n == ".." || n == kLockFile) continue;
    if (!with_hidden && n[0] == '.') continue;
    names.push_back(n);
  } while (FindNextFileW(h, &d));
  FindClose(h);
  return names;
}

}  // namespace testing_support
