// The one set-up of tests that run the driver: each case starts from a
// stand-in kernel with no drives and a driver that was never started, and
// leaves them that way for the next.
#pragma once
#include <gtest/gtest.h>

namespace testsupport {

// Detaches every drive, clears any planned heap failure, and puts the driver
// and the mount registration back to before start-up.
void ResetDriver();

class LoadedDriverTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Fixtures that release volumes first do so and then call this.
  void TearDown() override { ResetDriver(); }
};

}  // namespace testsupport
