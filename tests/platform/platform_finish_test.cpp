// The finishing step's calls on every system: an input deleted only as the
// very file read, and an output that replaces only the file judged.
#include <gtest/gtest.h>

#include <string>

#include "platform/file.h"
#include "platform/finish.h"
#include "support/scratch.h"

namespace {

using testing_support::Bytes;
using testing_support::to_bytes;

// Each test stages a race in a fresh scratch folder: it opens or stats a file, may change what
// stands at that name, then makes the call under test. SetAside is driven as take, then remove or
// put_back, with the open File showing whether the name still leads to what was read;
// replace_judged gets an earlier FileStatus for the same purpose. Checks cover the reported
// outcome, the bytes at the name and the whole folder listing, so a leftover name fails too.
TEST(SetAside, OnlyTheVeryFileReadIsDeletedAndAFileInItsPlaceKeepsTheName) {
  testing_support::ScratchDir scratch;
  const std::string a = scratch / "A.BMP", b = scratch / "B.BMP";
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "another file renamed onto its name" : "the file read");
    testing_support::write_file(a, to_bytes("read"));
    platform::File f;
    ASSERT_TRUE(platform::File::open_for_reading(a, &f).ok());
    // After the rename, f still refers to the file holding "read", while the name a leads to the
    // one holding "other".
    if (replaced) {
      testing_support::write_file(b, to_bytes("other"));
      if (!platform::rename_file(b, a, true).ok())
        GTEST_SKIP() << "this system keeps the name of a file open for reading";
    }
    platform::SetAside aside;
    platform::SetAside::Found found;
    ASSERT_TRUE(aside.take(a, f, &found).ok());
    EXPECT_EQ(found, replaced ? platform::SetAside::Found::other : platform::SetAside::Found::it);
    // For Found::other nothing more is called, yet the checks below expect "other" under A.BMP:
    // take itself has to leave that file at its name.
    if (found == platform::SetAside::Found::it) {
      ASSERT_TRUE(f.close().ok());
      ASSERT_TRUE(aside.remove().ok());
    }
    EXPECT_TRUE(aside.stranded().empty());
    EXPECT_EQ(testing_support::read_file(a),
              replaced ? std::optional<Bytes>(to_bytes("other")) : std::nullopt);
    EXPECT_EQ(testing_support::list_names(scratch.path()),
              replaced ? std::vector<std::string>{"A.BMP"} : std::vector<std::string>{});
    // Both passes share one scratch folder, so the name is freed before the next.
    testing_support::remove_path(a);
  }
}

TEST(SetAside, AFilePutBackHasItsNameAgain) {
  testing_support::ScratchDir scratch;
  const std::string a = scratch / "A.BMP";
  testing_support::write_file(a, to_bytes("read"));
  platform::File f;
  ASSERT_TRUE(platform::File::open_for_reading(a, &f).ok());
  {
    // The inner scope destroys aside before the checks, so its destructor must also leave the
    // restored file alone.
    platform::SetAside aside;
    platform::SetAside::Found found;
    ASSERT_TRUE(aside.take(a, f, &found).ok());
    ASSERT_EQ(found, platform::SetAside::Found::it);
    EXPECT_TRUE(aside.put_back().ok());
  }
  EXPECT_EQ(testing_support::read_file(a), to_bytes("read"));
  EXPECT_EQ(testing_support::list_names(scratch.path()), std::vector<std::string>{"A.BMP"});
}

TEST(ReplaceJudged, OnlyTheFileJudgedIsReplaced) {
  enum class Then { unchanged, another_moved_there, removed };
  struct Case {
    const char* what;
    Then then;
    platform::Replaced want;
    const char* holds;
  } cases[] = {
      {"the judged file", Then::unchanged, platform::Replaced::yes, "new"},
      {"another file moved there", Then::another_moved_there, platform::Replaced::other, "other"},
      {"the name free", Then::removed, platform::Replaced::yes, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::ScratchDir scratch;
    const std::string z = scratch / "A.BMZ", o = scratch / "other", t = scratch / "T";
    testing_support::write_file(z, to_bytes("same"));
    platform::FileStatus judged;
    // Taken before the name is changed below, so in the second case it describes a file no longer
    // there.
    ASSERT_TRUE(platform::path_status(z, &judged).ok());
    platform::File out;
    ASSERT_TRUE(platform::File::create_new(t, &out).ok());
    const Bytes fresh = to_bytes("new");
    ASSERT_TRUE(out.write_all(fresh.data(), fresh.size()).ok());
    if (c.then == Then::another_moved_there) {
      testing_support::write_file(o, to_bytes("other"));
      ASSERT_TRUE(platform::rename_file(o, z, true).ok());
    }
    if (c.then == Then::removed) testing_support::remove_path(z);
    platform::Replaced what;
    ASSERT_TRUE(platform::replace_judged(t, out, z, judged, &what).ok());
    EXPECT_EQ(what, c.want);
    ASSERT_TRUE(out.close().ok());
    EXPECT_EQ(testing_support::read_file(z), to_bytes(c.holds));
    // Even when the outcome is other, T must be gone once out is closed, and only A.BMZ remains.
    EXPECT_EQ(testing_support::list_names(scratch.path()), std::vector<std::string>{"A.BMZ"});
  }
}

}  // namespace
