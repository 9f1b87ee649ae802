// The harness itself, with its own test program: what a step gives back,
// several steps in one session, the clock, and both kinds of drive C:.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/dosbox.h"

namespace {

using dos_testing::DriveC;
using dos_testing::Machine;
using dos_testing::StepResult;
using testing_support::to_bytes;

class Harness : public testing::TestWithParam<DriveC> {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no Machine is built where the
    // tools are absent.
    if (std::string why = dos_testing::missing_tools(); !why.empty()) GTEST_SKIP() << why;
  }
};

TEST_P(Harness, EachStepGivesBackItsCodeAndItsStreams) {
  Machine m(GetParam());
  m.add_program(dos_testing::probe_com(), "PROBE.COM");
  const struct {
    const char* args;
    int status;
  } cases[] = {{"", 0}, {"1", 1}, {"42 two words", 42}, {"255", 255}};
  // The argument text doubles as the step's standard input, so the same string is looked for twice
  // in the output: in the command tail and in what was read.
  for (const auto& c : cases) m.step("PROBE.COM", c.args, to_bytes(c.args));
  // NOPE.COM was not added to D:, so this fifth step gives r[4], the one that DOS cannot start.
  m.step("NOPE.COM", "1");
  std::vector<StepResult> r = m.run("2020-01-01 12:34:00");
  ASSERT_EQ(r.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(cases[i].args);
    ASSERT_TRUE(r[i].started) << m.log();
    EXPECT_EQ(r[i].status, cases[i].status);
    EXPECT_EQ(r[i].termination, 0);
    EXPECT_GE(r[i].ticks, 0);
    // The command tail keeps the space after the program's name: "42 two words" is expected back
    // as " 42 two words", and no arguments as "".
    const std::string tail = *cases[i].args ? std::string(" ") + cases[i].args : "";
    // The clock started at 12:34:00 and runs on, a few seconds at most.
    const std::string clock = "\r\n2020-01-01 12:34:0";
    // The prefix stops before the last digit of the seconds, which may vary. The 3 characters
    // skipped in the next check are that digit and the line end.
    EXPECT_EQ(r[i].out.substr(0, tail.size() + clock.size()), tail + clock) << r[i].out;
    // Then what it read from its standard input.
    EXPECT_EQ(r[i].out.substr(tail.size() + clock.size() + 3), cases[i].args) << r[i].out;
    EXPECT_EQ(r[i].err, "probe: on standard error\r\n");
  }
  EXPECT_FALSE(r[4].started);
  EXPECT_EQ(r[4].exec_error, 2);  // file not found
}

TEST_P(Harness, StepsAndCommandsWorkOnDriveCAndItsFilesComeBack) {
  Machine m(GetParam());
  m.add_program(dos_testing::probe_com(), "PROBE.COM");
  // The names are put out of alphabetical order, so that the listing of an image can be told from
  // a sorted one.
  m.put("ZED.TXT", to_bytes("zed\r\n"));
  m.put("ALPHA.TXT", to_bytes("alpha\r\n"));
  m.put("MID.TXT", to_bytes("mid\r\n"));
  m.command("copy ALPHA.TXT NEW.TXT > NUL");
  m.command("del MID.TXT");
  m.step("PROBE.COM", "7");
  // Only step() yields a result: the two commands queued before it do not count, and the probe's
  // result is r[0].
  std::vector<StepResult> r = m.run();
  ASSERT_TRUE(r[0].started) << m.log();
  EXPECT_EQ(r[0].status, 7);
  EXPECT_EQ(m.get("NEW.TXT"), to_bytes("alpha\r\n"));
  EXPECT_FALSE(m.get("MID.TXT"));
  if (GetParam() == DriveC::image) {
    EXPECT_EQ(m.file_system_errors(), "");
    // The directory's own order, not the names'.
    EXPECT_EQ(m.names(), (std::vector<std::string>{"ZED.TXT", "ALPHA.TXT", "NEW.TXT"}));
  } else {
    EXPECT_EQ(m.names(), (std::vector<std::string>{"ALPHA.TXT", "NEW.TXT", "ZED.TXT"}));
  }
}

TEST(HarnessImage, AttributesAndFreeSpaceAreReadBack) {
  if (std::string why = dos_testing::missing_tools(); !why.empty()) GTEST_SKIP() << why;
  // Six cylinders are 6 x 504 KiB = 3,096,576 bytes, so the bound below leaves the file system up
  // to 196,576 bytes for its own tables.
  Machine m(DriveC::image, 6);
  const std::uint64_t empty = m.free_bytes();
  EXPECT_GT(empty, 2'900'000u);
  m.put("A.TXT", testing_support::Bytes(5000, 'a'));
  EXPECT_EQ(m.free_bytes(), empty - 5120);  // ten clusters of 512 bytes
  EXPECT_FALSE(m.read_only("A.TXT"));
  m.set_read_only("A.TXT");
  EXPECT_TRUE(m.read_only("A.TXT"));
  // The file still has its read-only attribute here, and remove() is expected to delete it all the
  // same.
  m.remove("A.TXT");
  EXPECT_EQ(m.free_bytes(), empty);
  EXPECT_EQ(m.file_system_errors(), "");
}

INSTANTIATE_TEST_SUITE_P(DriveC, Harness, testing::Values(DriveC::folder, DriveC::image),
                         [](const testing::TestParamInfo<DriveC>& p) {
                           return p.param == DriveC::folder ? "Folder" : "Image";
                         });

}  // namespace
