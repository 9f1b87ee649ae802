// The platform layer's own rules on POSIX systems: the directory search,
// the ownership of temporary files, the atomic replacement of a file, and
// the walk into a tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/find.h"
#include "platform/folder.h"
#include "platform/temp_file.h"
#include "support/scratch.h"

namespace {

using testing_support::Bytes;

std::vector<std::string> search(const char* pattern) {
  std::vector<std::string> found;
  platform::ffblk blk;
  for (int done = platform::findfirst(pattern, &blk); done == 0; done = platform::findnext(&blk))
    found.push_back(blk.ff_name);
  return found;
}

TEST(DirectorySearch, FindsOrdinaryFilesOnlyInTheFoldersOwnOrder) {
  testing_support::ScratchDir scratch;
  testing_support::ChangeDir cd(scratch.path());
  for (const char* n : {"SEA.BMP", "sea.bmp", "Tree.Bmp", "ro.bmp", "a.bmpx", "b.bm", "c.BMZ"})
    testing_support::write_file(n, Bytes{1});
  chmod("ro.bmp", 0444);  // read-only files are found like any other
  testing_support::write_file(".hidden.bmp", Bytes{1});
  mkdir("folder.bmp", 0755);
  symlink("SEA.BMP", "link.bmp");
  mkfifo("pipe.bmp", 0644);

  std::vector<std::string> expected;
  for (const std::string& n : testing_support::list_names("."))
    if (n == "SEA.BMP" || n == "sea.bmp" || n == "Tree.Bmp" || n == "ro.bmp") expected.push_back(n);
  EXPECT_EQ(search("*.bmp"), expected);
  EXPECT_EQ(search("*.BMZ"), std::vector<std::string>({"c.BMZ"}));
  EXPECT_EQ(search("*.gif"), std::vector<std::string>());
}

TEST(DirectorySearch, TheEndOfTheFolderIsNoFailureAndARemovedFolderFindsNothing) {
  testing_support::ScratchDir scratch;
  testing_support::ChangeDir cd(scratch.path());
  testing_support::write_file("SEA.BMP", Bytes{1});
  platform::ffblk blk;
  ASSERT_EQ(platform::findfirst("*.bmp", &blk), 0);
  EXPECT_EQ(platform::findnext(&blk), -1);
  EXPECT_TRUE(blk.error.ok()) << blk.error.text();  // the end, not a failure

  mkdir("gone", 0755);
  testing_support::ChangeDir into("gone");
  rmdir((scratch.path() + "/gone").c_str());
  EXPECT_EQ(platform::findfirst("*", &blk), -1);
  EXPECT_EQ(platform::findnext(&blk), -1);
}

TEST(TemporaryFiles, AreHiddenOursAndLockedWhileOwned) {
  testing_support::ScratchDir scratch;
  platform::File f;
  std::string temp;
  ASSERT_TRUE(platform::create_temporary_beside(scratch / "SEA.BMZ", &f, &temp).ok());
  std::string name = temp.substr(temp.rfind('/') + 1);
  EXPECT_EQ(temp.substr(0, temp.rfind('/')), scratch.path());
  EXPECT_EQ(name[0], '.');
  EXPECT_TRUE(platform::is_temporary_name(name));
  // .wallrot-<pid>-<16 hex digits>.tmp: the pid tells whose it was.
  const std::string head = ".wallrot-" + std::to_string(getpid()) + "-";
  ASSERT_EQ(name.size(), head.size() + 16 + 4);
  EXPECT_EQ(name.substr(0, head.size()), head);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", head.size()), head.size() + 16);
  int fd = open(temp.c_str(), O_RDONLY);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), -1);  // owned: someone else's lock fails
  ASSERT_TRUE(platform::remove_stale_temporaries(scratch.path()).ok());
  EXPECT_TRUE(testing_support::exists(temp));
  ASSERT_TRUE(f.close().ok());
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);  // the owner is gone
  close(fd);
}

TEST(TemporaryFiles, OnlyStaleOnesOfOursAreRemoved) {
  testing_support::ScratchDir scratch;
  struct Entry {
    const char* name;
    bool stays;
  } entries[] = {
      {".wallrot-123-00000000000000ab.tmp", false},  // left by a killed conversion
      {".wallrot-1-x.tmp", false},
      {".wallrot-9-locked.tmp", true},  // owned: its lock is held below
      {".other.tmp", true},
      {"wallrot-1-x.tmp", true},  // not hidden, so not ours
      {".wallrot-1-x.tmpx", true},
      {".wallrot-1-x.txt", true},
  };
  for (const Entry& e : entries) testing_support::write_file(scratch / e.name, Bytes{1, 2, 3});
  mkdir((scratch / ".wallrot-2-dir.tmp").c_str(), 0755);
  symlink("SEA.BMP", (scratch / ".wallrot-3-link.tmp").c_str());
  int owner = open((scratch / ".wallrot-9-locked.tmp").c_str(), O_RDONLY);
  ASSERT_EQ(flock(owner, LOCK_EX), 0);

  ASSERT_TRUE(platform::remove_stale_temporaries(scratch.path()).ok());
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(testing_support::exists(scratch / e.name), e.stays);
  }
  EXPECT_TRUE(testing_support::exists(scratch / ".wallrot-2-dir.tmp"));
  EXPECT_TRUE(testing_support::exists(scratch / ".wallrot-3-link.tmp"));
  close(owner);
}

TEST(WholeFiles, AtomicWriteReplacesAndLeavesNoTemporary) {
  testing_support::ScratchDir scratch;
  const std::string path = scratch / "temp.ini";
  ASSERT_TRUE(platform::write_file_atomically(path, "first\r\n", 0644).ok());
  testing_support::write_file(scratch / "other", Bytes{});
  symlink("other", (scratch / "link.ini").c_str());
  ASSERT_TRUE(platform::write_file_atomically(path, "second\r\n", 0600).ok());
  ASSERT_TRUE(platform::write_file_atomically(scratch / "link.ini", "x", 0644).ok());

  std::string s;
  ASSERT_TRUE(platform::read_small_file(path, 100, &s).ok());
  EXPECT_EQ(s, "second\r\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The link was replaced, its target left alone.
  EXPECT_EQ(testing_support::read_file(scratch / "other"), Bytes{});
  auto names = testing_support::list_names(scratch.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, std::vector<std::string>({"link.ini", "other", "temp.ini"}));
}

// The folder the walk is in stays its folder when it is renamed away and a
// link to another folder takes its name; leaving goes back up one folder,
// by what was entered and not by name, and a link is never entered.
TEST(FolderWalk, StaysInTheFolderItEnteredAndNeverEntersALink) {
  testing_support::ScratchDir scratch;
  testing_support::ChangeDir cd(scratch.path());
  for (const char* d : {"outside", "tree", "tree/sub"}) mkdir(d, 0755);
  testing_support::write_file("outside/E.BMP", Bytes{1});
  testing_support::write_file("tree/sub/A.BMP", Bytes{1});
  symlink("../outside", "tree/link");
  auto names = [](const platform::FolderWalk& walk) {
    std::vector<platform::FolderEntry> entries;
    EXPECT_TRUE(walk.list(&entries).ok());
    std::vector<std::string> v;
    for (const auto& e : entries) v.push_back(e.name);
    std::sort(v.begin(), v.end());
    return v;
  };
  struct stat here;
  {
    platform::FolderWalk walk;
    ASSERT_TRUE(walk.enter("tree").ok());
    EXPECT_FALSE(walk.enter("link").ok());
    EXPECT_EQ(names(walk), (std::vector<std::string>{"link", "sub"}));
    ASSERT_TRUE(walk.enter("sub").ok());
    // Renamed away from both sides: the walk's folder and the one above it.
    ASSERT_EQ(rename((scratch.path() + "/tree/sub").c_str(), (scratch.path() + "/moved").c_str()),
              0);
    ASSERT_EQ(rename((scratch.path() + "/tree").c_str(), (scratch.path() + "/tree2").c_str()), 0);
    ASSERT_EQ(symlink("outside", (scratch.path() + "/tree").c_str()), 0);
    EXPECT_EQ(names(walk), std::vector<std::string>{"A.BMP"});
    EXPECT_EQ(access("A.BMP", F_OK), 0);
    ASSERT_TRUE(walk.leave().ok());
    EXPECT_EQ(names(walk), std::vector<std::string>{"link"});
    ASSERT_EQ(stat(".", &here), 0);
    struct stat tree2;
    ASSERT_EQ(stat((scratch.path() + "/tree2").c_str(), &tree2), 0);
    EXPECT_TRUE(here.st_ino == tree2.st_ino && here.st_dev == tree2.st_dev);
    // The destruction ends the walk where it began.
  }
  struct stat start;
  ASSERT_EQ(stat(".", &here), 0);
  ASSERT_EQ(stat(scratch.path().c_str(), &start), 0);
  EXPECT_TRUE(here.st_ino == start.st_ino && here.st_dev == start.st_dev);
}

}  // namespace
