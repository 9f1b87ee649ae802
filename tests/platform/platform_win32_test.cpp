// The Windows layer's own means: the search by real names without hidden or
// system files, the read-only attribute as the permission word, the
// ownership lock of temporary files and the folder's lock. The driver's own
// cases on Windows are in conversion/conversion_driver_win32_test.cpp.
#include <windows.h>
//
#include <gtest/gtest.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/lock.h"
#include "platform/spawn.h"
#include "platform/temp_file.h"
#include "support/folder_fixture.h"
#include "support/scratch.h"
#include "support/wide_names.h"

namespace {

using testing_support::Bytes;
using testing_support::FolderTest;
using testing_support::narrow;
using testing_support::wide;

DWORD attributes(const std::string& name) {
  return GetFileAttributesW(wide(name).c_str());
}
bool read_only(const std::string& name) {
  DWORD a = attributes(name);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}
void add_attribute(const std::string& name, DWORD a) {
  ASSERT_TRUE(SetFileAttributesW(wide(name).c_str(), attributes(name) | a));
}

// Another handle's lock attempt on the whole file: whether it would get it.
bool lockable(const std::string& name) {
  HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED ov{};
  bool got = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                        MAXDWORD, &ov) != 0;
  CloseHandle(h);  // releases it again
  return got;
}

std::vector<std::string> search(const char* pattern) {
  return platform::search_folder(pattern).files;
}

class Win32Search : public FolderTest {};
class Win32Attributes : public FolderTest {};
class Win32Locks : public FolderTest {};

TEST_F(Win32Search, FindsOrdinaryFilesByTheirRealNamesOnly) {
  const std::string unicode = "\xE6\xB5\xB7.bmp";  // a CJK name, which has a short name of its own
  for (const std::string n : {"SEA.BMP", "ro.bmp", "hidden.bmp", "system.bmp", ".dot.bmp", "q.bmpx",
                              "t.BMPZ", "long name.bmp", unicode.c_str()})
    testing_support::write_file(n, Bytes{1});
  add_attribute("ro.bmp", FILE_ATTRIBUTE_READONLY);  // found like any other
  add_attribute("hidden.bmp", FILE_ATTRIBUTE_HIDDEN);
  add_attribute("system.bmp", FILE_ATTRIBUTE_SYSTEM);
  testing_support::make_dir("folder.bmp");

  std::vector<std::string> expected;
  for (const std::string& n : testing_support::list_names("."))
    if (n == "SEA.BMP" || n == "ro.bmp" || n == "long name.bmp" || n == unicode)
      expected.push_back(n);
  EXPECT_EQ(search("*.bmp"), expected);
  EXPECT_EQ(search("*.BMZ"), std::vector<std::string>());
}

TEST_F(Win32Locks, TemporaryFilesAreLockedWhileOwnedAndOnlyStaleOnesAreRemoved) {
  platform::File f;
  std::string temp;
  ASSERT_TRUE(platform::create_temporary_beside("SEA.BMZ", &f, &temp).ok());
  EXPECT_TRUE(platform::is_temporary_name(temp));
  // .wallrot-<pid>-<16 hex digits>.tmp: the pid tells whose it was.
  const std::string head = ".wallrot-" + std::to_string(GetCurrentProcessId()) + "-";
  ASSERT_EQ(temp.size(), head.size() + 16 + 4);
  EXPECT_EQ(temp.substr(0, head.size()), head);
  EXPECT_EQ(temp.find_first_not_of("0123456789abcdef", head.size()), head.size() + 16);
  EXPECT_FALSE(lockable(temp));  // owned
  const char* stale = ".wallrot-123-00000000000000ab.tmp";
  const char* other = ".other.tmp";
  testing_support::write_file(stale, Bytes{1});
  testing_support::write_file(other, Bytes{1});
  ASSERT_TRUE(platform::remove_stale_temporaries(".").ok());
  EXPECT_TRUE(testing_support::exists(temp));
  EXPECT_FALSE(testing_support::exists(stale));
  EXPECT_TRUE(testing_support::exists(other));
  ASSERT_TRUE(f.close().ok());
  EXPECT_TRUE(lockable(temp));  // the owner is gone
  ASSERT_TRUE(platform::remove_stale_temporaries(".").ok());
  EXPECT_EQ(names(), std::vector<std::string>({other}));
}

TEST_F(Win32Locks, TheFolderLockIsAHiddenFileWhoseLockWaitsForItsHolder) {
  std::atomic<bool> got{false};
  std::thread second;
  {
    platform::FolderLock lock;
    ASSERT_TRUE(platform::FolderLock::acquire(".", &lock).ok());
    EXPECT_EQ(names(), std::vector<std::string>());  // nothing but the lock file
    EXPECT_TRUE(attributes(testing_support::kLockFile) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_FALSE(lockable(testing_support::kLockFile));
    // Held, it cannot be removed.
    EXPECT_FALSE(DeleteFileW(wide(testing_support::kLockFile).c_str()));
    // By another name of the same folder, as a second run elsewhere would.
    const std::string here = work_;
    second = std::thread([&got, here] {
      platform::FolderLock other;
      got = platform::FolderLock::acquire(here, &other).ok();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(got);
  }
  second.join();
  EXPECT_TRUE(got);
  EXPECT_TRUE(lockable(testing_support::kLockFile));
  EXPECT_EQ(testing_support::read_file(testing_support::kLockFile), Bytes());
}

TEST_F(Win32Locks, AFolderPlantedAtTheLockFilesNameIsRefusedAndLeftAlone) {
  testing_support::make_dir(testing_support::kLockFile);
  platform::FolderLock lock;
  platform::FolderLock::Failure why;
  EXPECT_FALSE(platform::FolderLock::acquire(".", &lock, &why).ok());
  EXPECT_EQ(why.planted, platform::FileKind::folder);
  EXPECT_EQ(testing_support::list_names(testing_support::kLockFile), std::vector<std::string>());
}

TEST_F(Win32Attributes, AtomicWriteReplacesAReadOnlyFileItWroteAndLeavesNoTemporary) {
  ASSERT_TRUE(platform::write_file_atomically("temp.ini", "first\r\n", 0444).ok());
  EXPECT_TRUE(read_only("temp.ini"));
  ASSERT_TRUE(platform::write_file_atomically("temp.ini", "second\r\n", 0666).ok());
  EXPECT_FALSE(read_only("temp.ini"));
  EXPECT_EQ(contents("temp.ini"), testing_support::to_bytes("second\r\n"));
  EXPECT_EQ(names(), std::vector<std::string>({"temp.ini"}));
}

// The copy of a read-only file is read-only too: the one permission a file
// has here. A writable source leaves the copy writable.
TEST_F(Win32Attributes, AtomicCopyOfAReadOnlySourceIsReadOnly) {
  testing_support::write_file("win.ini", testing_support::to_bytes("[Desktop]\r\n"));
  for (bool source_read_only : {true, false}) {
    SCOPED_TRACE(source_read_only ? "read-only source" : "writable source");
    ASSERT_TRUE(SetFileAttributesW(wide("win.ini").c_str(), source_read_only
                                                                ? FILE_ATTRIBUTE_READONLY
                                                                : FILE_ATTRIBUTE_NORMAL));
    platform::FileStatus source;
    ASSERT_TRUE(platform::path_status("win.ini", &source).ok());
    ASSERT_TRUE(platform::write_file_atomically("temp.ini", "[Desktop]\r\n",
                                                platform::mode_for_new_file(), &source)
                    .ok());
    EXPECT_EQ(read_only("temp.ini"), source_read_only);
    EXPECT_EQ(names(), std::vector<std::string>({"temp.ini", "win.ini"}));
  }
}

platform::ProgramOptions with_output(platform::ProgramOutput output,
                                     std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  platform::ProgramOptions o;
  o.output = output;
  o.time_limit = limit;
  return o;
}

// The folder of the test programs as a full path: the build gives it with
// '/' and no drive, which is relative to the current drive.
std::string print_args_dir() {
  wchar_t full[MAX_PATH];
  DWORD n = GetFullPathNameW(wide(PRINT_ARGS_DIR).c_str(), MAX_PATH, full, nullptr);
  return narrow(std::wstring(full, n));
}

// A Windows program splits its own command line: each argument must come
// back exactly as given, whatever blanks, quotes and backslashes it holds.
TEST(Win32Programs, EachArgumentArrivesAsGivenAndANameIsLookedForInThePath) {
  const std::vector<std::string> args = {"plain",
                                         "",
                                         "two words",
                                         "tab\there",
                                         "say \"hi\"",
                                         "\"",
                                         "trailing\\",
                                         "back\\\\",
                                         "a\\\"b",
                                         "\\\\\"",
                                         "café ☕",
                                         "-rf",
                                         "%PATH%",
                                         "x & y | z",
                                         "C:\\My Pictures\\SEA.BMP",
                                         "C:\\My Pictures\\"};
  std::vector<std::string> command = {print_args_dir() + "\\print_args.exe"};
  command.insert(command.end(), args.begin(), args.end());
  platform::ProgramEnd end;
  std::string printed;
  ASSERT_TRUE(
      platform::run_program(command, with_output(platform::ProgramOutput::captured), &end, &printed)
          .ok());
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, static_cast<int>(args.size()));
  std::vector<std::string> got;
  for (std::size_t at = 0, nul; (nul = printed.find('\0', at)) != std::string::npos; at = nul + 1)
    got.push_back(printed.substr(at, nul - at));
  EXPECT_EQ(got, args);

  // By its plain name, without .exe, from a PATH folder; not from the working folder.
  std::wstring old_path(32768, L'\0');
  old_path.resize(GetEnvironmentVariableW(L"PATH", old_path.data(), 32768));
  ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", wide(print_args_dir()).c_str()));
  platform::Error e = platform::run_program(
      {"print_args", "one"}, with_output(platform::ProgramOutput::captured), &end, &printed);
  platform::Error missing = platform::run_program(
      {"wallrot-no-such-program"}, with_output(platform::ProgramOutput::discarded), &end);
  SetEnvironmentVariableW(L"PATH", old_path.c_str());
  ASSERT_TRUE(e.ok()) << e.text();
  EXPECT_EQ(printed, std::string("one\0", 4));
  EXPECT_TRUE(missing.is_not_found()) << missing.text();
}

// Sets PATH while it lives.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path) {
    old_.resize(GetEnvironmentVariableW(L"PATH", old_.data(), 32768));
    SetEnvironmentVariableW(L"PATH", wide(path).c_str());
  }
  ~ScopedPath() { SetEnvironmentVariableW(L"PATH", old_.c_str()); }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::wstring old_ = std::wstring(32768, L'\0');
};

std::string windows_folder() {
  wchar_t dir[MAX_PATH];
  return narrow(std::wstring(dir, GetSystemDirectoryW(dir, MAX_PATH)));
}

// cmd.exe reads the command line of a batch file, or its own, as commands:
// a picture's name would run them. Neither is started, whatever the form
// of the name; the batch files here record that they ran.
TEST(Win32Programs, ABatchFileOrCmdExeIsNeverStarted) {
  testing_support::ScratchDir scratch;
  std::string folder = scratch.path();
  for (char& c : folder)
    if (c == '/') c = '\\';
  const std::string marker = folder + "\\ran.txt";
  const std::string batch = "@echo %* >> \"" + marker + "\"\r\n";
  for (const char* name : {"set.bat", "set.cmd", "only.bat", "long.batch"})
    testing_support::write_file(folder + "\\" + name, testing_support::to_bytes(batch));
  testing_support::write_file(folder + "\\notes.txt", testing_support::to_bytes("notes\r\n"));
  const std::string system_folder = windows_folder();
  const struct Case {
    std::vector<std::string> command;
    platform::Refusal refused;
  } cases[] = {
      {{folder + "\\set.bat"}, platform::Refusal::command_interpreter},
      {{folder + "\\SET.CMD"}, platform::Refusal::command_interpreter},
      {{folder + "\\set.bat. "}, platform::Refusal::command_interpreter},
      {{folder + "\\long.batch"}, platform::Refusal::command_interpreter},
      {{folder + "\\only"}, platform::Refusal::command_interpreter},  // as a prompt finds it
      {{"set.bat"}, platform::Refusal::command_interpreter},
      {{"only"}, platform::Refusal::command_interpreter},
      {{"cmd.exe", "/c", folder + "\\set.bat"}, platform::Refusal::command_interpreter},
      {{"cmd", "/c", folder + "\\set.bat"}, platform::Refusal::command_interpreter},
      {{system_folder + "\\CMD.EXE", "/c", folder + "\\set.bat"},
       platform::Refusal::command_interpreter},
      {{folder + "\\notes.txt"}, platform::Refusal::not_a_program},
  };
  ScopedPath path(folder + ";" + system_folder);
  for (const char* picture :
       {"x&hostname&.bmp", "%PATH%.bmp", "!x!.bmp", "^.bmp", "(.bmp", ").bmp", "a|b.bmp"}) {
    for (const Case& c : cases) {
      std::vector<std::string> args = c.command;
      args.push_back(folder + "\\" + picture);
      SCOPED_TRACE(args.front() + " " + picture);
      platform::ProgramEnd end;
      platform::Error e =
          platform::run_program(args, with_output(platform::ProgramOutput::discarded), &end);
      EXPECT_TRUE(e.ok()) << e.text();
      EXPECT_EQ(end.refused, c.refused);
      EXPECT_FALSE(end.succeeded());
      EXPECT_FALSE(testing_support::exists(marker));
    }
  }
}

// The working folder is a picture folder that others may write: a program
// planted there is never run, whatever the form of the name or PATH.
TEST(Win32Programs, OnlyAFullPathOrANameInPathsFullFoldersIsRun) {
  testing_support::ScratchDir scratch;
  std::string folder = scratch.path();
  for (char& c : folder)
    if (c == '/') c = '\\';
  ASSERT_GE(folder.size(), 3u);
  ASSERT_EQ(folder[1], ':') << folder;
  const std::string drive = folder.substr(0, 2), rooted = folder.substr(2);
  const std::string leaf = folder.substr(folder.rfind('\\') + 1);
  testing_support::make_dir(folder + "\\sub");
  for (const char* to : {"\\set.exe", "\\sub\\set.exe"})
    ASSERT_TRUE(CopyFileW(wide(print_args_dir() + "\\print_args.exe").c_str(),
                          wide(folder + to).c_str(), FALSE));
  testing_support::ChangeDir in(folder);
  const std::string system_folder = windows_folder();
  const struct Case {
    std::string name, path;
    bool refused;  // else not found
  } cases[] = {
      {".\\set.exe", system_folder, true},
      {"sub\\set.exe", system_folder, true},
      {"sub/set.exe", system_folder, true},
      {"..\\" + leaf + "\\set.exe", system_folder, true},
      {drive + "set.exe", system_folder, true},     // drive-relative
      {rooted + "\\set.exe", system_folder, true},  // the current drive's
      {drive + "sub\\set.exe", system_folder, true},
      {"set.exe", ".;" + system_folder, false},
      {"set", system_folder + ";sub", false},
      {"set", drive + "sub;" + system_folder, false},
      {"set", rooted + ";" + system_folder, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " with PATH " + c.path);
    ScopedPath path(c.path);
    platform::ProgramEnd end;
    std::string printed;
    platform::Error e = platform::run_program(
        {c.name, "ran"}, with_output(platform::ProgramOutput::captured), &end, &printed);
    EXPECT_EQ(end.refused, c.refused ? platform::Refusal::relative : platform::Refusal::none);
    if (c.refused) {
      EXPECT_TRUE(e.ok()) << e.text();
    } else {
      EXPECT_TRUE(e.is_not_found()) << e.text();
    }
    EXPECT_EQ(printed, "");
  }
  // A full path, with either separator, and a name in a PATH folder given as one.
  std::string forward = folder + "\\set.exe";
  for (char& c : forward)
    if (c == '\\') c = '/';
  for (const auto& [name, path] :
       {std::pair<std::string, std::string>{folder + "\\set.exe", system_folder},
        {forward, system_folder},
        {"set", system_folder + ";" + folder + "\\sub"}}) {
    SCOPED_TRACE(name + " with PATH " + path);
    ScopedPath p(path);
    platform::ProgramEnd end;
    std::string printed;
    platform::Error e = platform::run_program(
        {name, "ran"}, with_output(platform::ProgramOutput::captured), &end, &printed);
    EXPECT_TRUE(e.ok()) << e.text();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(printed, std::string("ran\0", 4));
  }
}

TEST(Win32Programs, OneStillRunningAtItsTimeLimitIsEndedWithWhatItStarted) {
  testing_support::ScratchDir scratch;
  const std::string program = print_args_dir() + "\\print_args.exe";
  const std::string pid_file = scratch / "child";
  const struct Case {
    const char* what;
    platform::ProgramOutput output;
    const char* then;
  } cases[] = {
      {"runs on with its child", platform::ProgramOutput::discarded, "wait"},
      {"ends, leaving its child with the output", platform::ProgramOutput::captured, "then"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::remove_path(pid_file);
    platform::ProgramEnd end;
    std::string printed;
    platform::Error e =
        platform::run_program({program, "--child", pid_file, c.then},
                              with_output(c.output, std::chrono::seconds(2)), &end, &printed);
    ASSERT_TRUE(e.ok()) << e.text();
    EXPECT_TRUE(end.stopped);
    EXPECT_FALSE(end.succeeded());
    // On a machine so slow that it had not started its child yet, there is none.
    std::optional<Bytes> pid = testing_support::read_file(pid_file);
    if (!pid || pid->empty()) continue;
    HANDLE child = OpenProcess(
        SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(std::string(pid->begin(), pid->end()))));
    if (child) {
      EXPECT_EQ(WaitForSingleObject(child, 10000), WAIT_OBJECT_0);
      CloseHandle(child);
    }
  }
  platform::ProgramEnd end;
  ASSERT_TRUE(platform::run_program({program, "a", "b"},
                                    with_output(platform::ProgramOutput::discarded), &end)
                  .ok());
  EXPECT_FALSE(end.stopped);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 2);
}

TEST(Win32Programs, EnvironmentEntriesReplaceOrAddToThisProcesssOwn) {
  const std::string program = print_args_dir() + "\\print_args.exe";
  SetEnvironmentVariableW(L"WALLROT_TEST_SET", L"old");
  SetEnvironmentVariableW(L"WALLROT_TEST_KEPT", L"kept");
  platform::ProgramOptions o = with_output(platform::ProgramOutput::captured);
  // Windows' names are the same in any case.
  o.environment = {"wallrot_test_set=new", "WALLROT_TEST_ADDED=a=b"};
  std::string got;
  for (const char* name : {"WALLROT_TEST_SET", "WALLROT_TEST_KEPT", "WALLROT_TEST_ADDED"}) {
    platform::ProgramEnd end;
    std::string printed;
    ASSERT_TRUE(platform::run_program({program, "--env", name}, o, &end, &printed).ok());
    got += printed.substr(0, printed.find('\0')) + ";";
  }
  SetEnvironmentVariableW(L"WALLROT_TEST_SET", nullptr);
  SetEnvironmentVariableW(L"WALLROT_TEST_KEPT", nullptr);
  EXPECT_EQ(got, "new;kept;a=b;");
}

// --- The walk into a tree ----------------------------------------------------------------------

std::wstring current_folder() {
  std::wstring path(32768, L'\0');
  path.resize(GetCurrentDirectoryW(32768, path.data()));
  return path;
}

std::wstring full_path(const std::string& name) {
  std::wstring path(32768, L'\0');
  path.resize(GetFullPathNameW(wide(name).c_str(), 32768, path.data(), nullptr));
  return path;
}

// A junction at `link` to the folder `target`, as "mklink /J" makes one:
// a folder with a mount point's reparse data.
bool make_junction(const std::string& link, const std::string& target) {
  if (!CreateDirectoryW(wide(link).c_str(), nullptr)) return false;
  HANDLE h = CreateFileW(wide(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::wstring sub = L"\\??\\" + full_path(target), print = full_path(target);
  // The tag, the data's length and a reserved word; the two names' offsets
  // and lengths in bytes; the names, each ended by a NUL.
  std::vector<WORD> words = {0, static_cast<WORD>(sub.size() * 2),
                             static_cast<WORD>((sub.size() + 1) * 2),
                             static_cast<WORD>(print.size() * 2)};
  words.insert(words.end(), sub.begin(), sub.end());
  words.push_back(0);
  words.insert(words.end(), print.begin(), print.end());
  words.push_back(0);
  std::vector<BYTE> buf(8 + words.size() * 2);
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  const WORD length = static_cast<WORD>(words.size() * 2);
  std::memcpy(buf.data(), &tag, 4);
  std::memcpy(buf.data() + 4, &length, 2);
  std::memcpy(buf.data() + 8, words.data(), words.size() * 2);
  DWORD got = 0;
  bool made = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(),
                              static_cast<DWORD>(buf.size()), nullptr, 0, &got, nullptr) != 0;
  CloseHandle(h);
  if (!made) RemoveDirectoryW(wide(link).c_str());
  return made;
}

class Win32Walk : public FolderTest {};

// A junction or a folder's symbolic link in the tree is never entered, and
// the walk stays where it was.
TEST_F(Win32Walk, AReparsePointIsNeverEntered) {
  testing_support::make_dir("outside");
  testing_support::write_file("outside/E.BMP", Bytes{1});
  testing_support::make_dir("tree");
  std::vector<std::string> made;
  if (make_junction("tree/junction", "outside")) made.push_back("junction");
  // Some systems report success and make nothing: only what is there counts.
  if (CreateSymbolicLinkW(
          wide("tree/link").c_str(), full_path("outside").c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      attributes("tree/link") != INVALID_FILE_ATTRIBUTES)
    made.push_back("link");
  if (made.empty())
    GTEST_SKIP() << "neither a junction nor a folder's symbolic link can be made here (Wine "
                    "keeps no reparse data, and its CreateSymbolicLinkW makes nothing)";
  platform::FolderWalk walk;
  ASSERT_TRUE(walk.enter("tree").ok());
  const std::wstring tree = current_folder();
  for (const std::string& name : made) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(walk.enter(name).ok());
    EXPECT_EQ(current_folder(), tree);
  }
  EXPECT_TRUE(walk.finish().ok());
}

// Each folder entered is held, so that nobody renames it, or removes it to
// put a link in its place, while the walk is in it; leaving goes back up
// one folder, finishing back to where the walk began.
TEST_F(Win32Walk, AFolderEnteredCannotBeRenamedAwayAndLeavingGoesBack) {
  testing_support::make_dir("tree");
  testing_support::make_dir("tree/sub");
  testing_support::write_file("tree/sub/A.BMP", Bytes{1});
  const std::wstring start = current_folder();
  const std::wstring tree = full_path("tree"), sub = full_path("tree/sub");
  {
    platform::FolderWalk walk;
    ASSERT_TRUE(walk.enter("tree").ok());
    ASSERT_TRUE(walk.enter("sub").ok());
    EXPECT_EQ(current_folder(), sub);
    std::vector<platform::FolderEntry> entries;
    ASSERT_TRUE(walk.list(&entries).ok());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "A.BMP");
    for (const std::wstring& held : {sub, tree}) {
      EXPECT_FALSE(MoveFileExW(held.c_str(), (held + L"-moved").c_str(), 0));
      EXPECT_EQ(GetFileAttributesW((held + L"-moved").c_str()), INVALID_FILE_ATTRIBUTES);
    }
    ASSERT_TRUE(walk.leave().ok());
    EXPECT_EQ(current_folder(), tree);
    ASSERT_TRUE(walk.enter("sub").ok());
    // From however deep, and by its end too.
  }
  EXPECT_EQ(current_folder(), start);
  // Left, they are folders like any other again.
  EXPECT_TRUE(MoveFileExW(tree.c_str(), (tree + L"-moved").c_str(), 0));
}

}  // namespace
