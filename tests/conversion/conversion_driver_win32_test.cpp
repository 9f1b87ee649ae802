// The one-file driver on Windows: the read-only attribute as the permission
// word, times at 100 ns, hard links, files held open by other programs, and
// names whose folder part a backslash or a drive's colon ends. The suites
// are those of the POSIX driver tests.
#include <windows.h>
//
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "conversion/driver.h"
#include "conversion/names.h"
#include "platform/file.h"
#include "support/codec_helpers.h"
#include "support/driver_fixture.h"
#include "support/scratch.h"
#include "support/wide_names.h"

namespace {

using namespace driver_tests;
using testing_support::wide;

DWORD attributes(const std::string& name) {
  return GetFileAttributesW(wide(name).c_str());
}
bool read_only(const std::string& name) {
  DWORD a = attributes(name);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

// Here a backslash and a drive's colon end a folder part, as '/' does.
TEST(NamingRules, ABackslashOrAColonEndsTheFolderPart) {
  const struct {
    const char* name;
    const char* output;
    const char* shown;
  } cases[] = {{"a\\b.bmp", "a\\b.bmZ", "b.bmp"}, {"c:pic.bmp", "c:pic.bmZ", "pic.bmp"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    conversion::CompressedName cn;
    ASSERT_TRUE(conversion::compressed_name(c.name, &cn));
    EXPECT_EQ(cn.output_name, c.output);
    EXPECT_EQ(cn.progress_name, c.shown);
  }
}

TEST_F(CarriedOver, ReadOnlyAndTimesAreCarriedOverAndAReadOnlyInputIsDeleted) {
  const Bytes data = picture();
  for (bool ro : {true, false}) {
    SCOPED_TRACE(ro ? "read-only" : "writable");
    testing_support::write_file("SEA.BMP", data, ro ? 0444 : 0644);
    {
      HANDLE h = CreateFileW(L"SEA.BMP", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      FILETIME access{0x12345670, 0x01D00000}, write{0x7654321F, 0x01D10000};
      ASSERT_TRUE(SetFileTime(h, nullptr, &access, &write));
      CloseHandle(h);
    }
    auto write_time = [](const wchar_t* name) {
      WIN32_FILE_ATTRIBUTE_DATA d;
      GetFileAttributesExW(name, GetFileExInfoStandard, &d);
      return (static_cast<std::uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) |
             d.ftLastWriteTime.dwLowDateTime;
    };
    const std::uint64_t t = write_time(L"SEA.BMP");

    ASSERT_EQ(conversion::convert_file("SEA.BMP", compress_opts()).outcome, Outcome::ok);
    EXPECT_EQ(read_only("SEA.BMZ"), ro);
    EXPECT_EQ(write_time(L"SEA.BMZ"), t);
    EXPECT_FALSE(testing_support::exists("SEA.BMP"));

    ASSERT_EQ(conversion::convert_file("SEA.BMZ", restore_opts()).outcome, Outcome::ok);
    EXPECT_EQ(read_only("SEA.BMP"), ro);
    EXPECT_EQ(write_time(L"SEA.BMP"), t);
    EXPECT_EQ(contents("SEA.BMP"), data);
    EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP"}));
    testing_support::remove_path("SEA.BMP");
  }
}

TEST_F(ExistingOutput, AnExistingOutputIsJudgedByItsAttributes) {
  const Bytes data = picture();
  const Bytes old_bytes = testing_support::to_bytes("old contents");
  struct Case {
    const char* what;
    void (*make)(const Bytes& old);
    Outcome outcome;
  } cases[] = {
      {"writable file", [](const Bytes& o) { testing_support::write_file("SEA.BMZ", o); },
       Outcome::ok},
      {"read-only file", [](const Bytes& o) { testing_support::write_file("SEA.BMZ", o, 0444); },
       Outcome::output_read_only},
      {"folder", [](const Bytes&) { testing_support::make_dir("SEA.BMZ"); },
       Outcome::output_not_regular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::write_file("SEA.BMP", data);
    c.make(old_bytes);
    conversion::Result r = conversion::convert_file("SEA.BMP", compress_opts());
    EXPECT_EQ(r.outcome, c.outcome) << conversion::describe(r);
    if (c.outcome == Outcome::ok) {
      EXPECT_EQ(contents("SEA.BMZ"), testing_support::compress_bytes(data, 'P'));
      EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMZ"}));
    } else {
      EXPECT_EQ(contents("SEA.BMP"), data);
      EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP", "SEA.BMZ"}));
    }
    testing_support::remove_path("SEA.BMP");
    testing_support::remove_path("SEA.BMZ");
  }
}

TEST_F(ExistingOutput, AnOutputThatIsTheInputItselfIsRefused) {
  const Bytes z = testing_support::compress_bytes(picture(), 'P');
  testing_support::write_file("SEA.BMZ", z);
  ASSERT_TRUE(CreateHardLinkW(L"SEA.BMP", L"SEA.BMZ", nullptr));
  EXPECT_EQ(conversion::convert_file("SEA.BMP", compress_opts()).outcome, Outcome::same_as_input);
  EXPECT_EQ(conversion::convert_file("SEA.BMZ", restore_opts()).outcome, Outcome::same_as_input);
  EXPECT_EQ(contents("SEA.BMZ"), z);
  EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP", "SEA.BMZ"}));
}

// A read-only file is deleted by clearing its attribute first; when the
// delete fails all the same, the file keeps its attribute: held open by
// another program without delete sharing, or a program's own file that is
// mapped as a running program's image is (which only the second delete
// meets). Through the driver too: the input, which the finishing step
// cannot open for its delete while another program holds it so, stays.
TEST_F(WriteErrors, AReadOnlyFileThatCannotBeDeletedStaysReadOnly) {
  const Bytes data = picture();
  testing_support::write_file("SEA.BMP", data, 0444);
  HANDLE held =
      CreateFileW(L"SEA.BMP", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(platform::remove_file("SEA.BMP").ok());
  EXPECT_TRUE(read_only("SEA.BMP"));
  conversion::Result r = conversion::convert_file("SEA.BMP", compress_opts());
  EXPECT_NE(r.outcome, Outcome::ok) << conversion::describe(r);
  EXPECT_TRUE(read_only("SEA.BMP"));
  CloseHandle(held);
  EXPECT_EQ(contents("SEA.BMP"), data);
  // A complete output may stay beside it; a partial one never does.
  if (testing_support::exists("SEA.BMZ")) {
    EXPECT_EQ(testing_support::restore_bytes(contents("SEA.BMZ")), data);
    testing_support::remove_path("SEA.BMZ");
  }

  wchar_t full[MAX_PATH];
  ASSERT_GT(GetFullPathNameW(wide(PRINT_ARGS_DIR).c_str(), MAX_PATH, full, nullptr), 0u);
  ASSERT_TRUE(CopyFileW((std::wstring(full) + L"\\print_args.exe").c_str(), L"RO.EXE", FALSE));
  ASSERT_TRUE(SetFileAttributesW(L"RO.EXE", FILE_ATTRIBUTE_READONLY));
  HANDLE file =
      CreateFileW(L"RO.EXE", GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE image = CreateFileMappingW(file, nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr);
  CloseHandle(file);
  ASSERT_NE(image, nullptr);
  void* view = MapViewOfFile(image, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(platform::remove_file("RO.EXE").ok());
  EXPECT_TRUE(read_only("RO.EXE"));
  UnmapViewOfFile(view);
  CloseHandle(image);
  EXPECT_TRUE(platform::remove_file("RO.EXE").ok());
  EXPECT_EQ(names(), std::vector<std::string>({"SEA.BMP"}));
}

}  // namespace
