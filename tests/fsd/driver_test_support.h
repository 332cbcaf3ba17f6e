// Shared set-up of the driver tests: every case starts from a driver that was
// never initialised.
#pragma once
#include <gtest/gtest.h>

#include "fsd/frame.h"
#include "support/loaded_driver.h"
#include "win9x/ifsmgr.h"
#include "win9x/vmm.h"

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

  static void Reset() { testsupport::ResetDriver(); }
};

// An empty request with ir_error preset so that tests see whether it is written.
inline ioreq BlankRequest() {
  ioreq req{};
  req.ir_error = 0x1234;
  return req;
}
