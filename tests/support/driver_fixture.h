// The scratch-folder fixture of the one-file driver's tests.
#pragma once

#include <gtest/gtest.h>

#include "conversion/driver.h"
#include "support/folder_fixture.h"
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

// Each test runs in a scratch folder of its own.
class DriverTest : public testing_support::FolderTest {};

// The suites share the scratch folder fixture.
class InputChecks : public DriverTest {};
class CarriedOver : public DriverTest {};
class ExistingOutput : public DriverTest {};
class RestoreHeaders : public DriverTest {};
class DamagedFiles : public DriverTest {};
class WriteErrors : public DriverTest {};
class BmzOptions : public DriverTest {};

}  // namespace driver_tests
