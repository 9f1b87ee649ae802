// The fixture of the tests that work in a scratch folder of their own, as
// the current folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace testing_support {

// Each test runs inside its own scratch folder, one level down, so that
// what a test puts beside the folder ("../NAME") is its own too: the tests
// run in parallel processes.
class FolderTest : public ::testing::Test {
 protected:
  ScratchDir scratch_;
  std::string work_ = make_folder(scratch_.path() + "/work");
  ChangeDir cd_{work_};

  static std::string make_folder(const std::string& path) {
    make_dir(path);
    return path;
  }

  static Bytes picture() { return make_picture(7, 160, 120); }

  // The folder's names, hidden ones included, sorted.
  static std::vector<std::string> names(const std::string& dir = ".") {
    auto v = list_names(dir);
    std::sort(v.begin(), v.end());
    return v;
  }
  static Bytes contents(const std::string& name) {
    auto b = read_file(name);
    return b ? *b : Bytes{'?', '?', '?'};
  }
};

}  // namespace testing_support
