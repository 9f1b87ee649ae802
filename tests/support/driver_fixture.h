// The scratch-folder fixture of the one-file driver's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "conversion/driver.h"
#include "support/scratch.h"

namespace driver_tests {

using conversion::Direction;
using conversion::Options;
using conversion::Outcome;
using testing_support::Bytes;

inline Options compress_opts() {
  return Options{};
}
inline Options restore_opts() {
  Options o;
  o.direction = Direction::restore;
  return o;
}

// Each test runs inside its own scratch folder, one level down, so that
// what a test puts beside the folder ("../NAME") is its own too: the tests
// run in parallel processes.
class DriverTest : public ::testing::Test {
 protected:
  testing_support::ScratchDir scratch_;
  std::string work_ = make_folder(scratch_.path() + "/work");
  testing_support::ChangeDir cd_{work_};

  static std::string make_folder(const std::string& path) {
    testing_support::make_dir(path);
    return path;
  }

  static Bytes picture() { return testing_support::make_picture(7, 160, 120); }

  // The folder's names, hidden ones included, sorted.
  static std::vector<std::string> names(const std::string& dir = ".") {
    auto v = testing_support::list_names(dir);
    std::sort(v.begin(), v.end());
    return v;
  }
  static Bytes contents(const std::string& name) {
    auto b = testing_support::read_file(name);
    return b ? *b : Bytes{'?', '?', '?'};
  }
};

// The suites share the scratch folder fixture.
class InputChecks : public DriverTest {};
class CarriedOver : public DriverTest {};
class ExistingOutput : public DriverTest {};
class RestoreHeaders : public DriverTest {};
class DamagedFiles : public DriverTest {};
class WriteErrors : public DriverTest {};
class BmzOptions : public DriverTest {};

}  // namespace driver_tests
