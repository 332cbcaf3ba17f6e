/*
 * Resets drives, planned heap failure, driver and mount registration, then loads the driver, so
 * each case starts afresh.
 */
#include "support/loaded_driver.h"

#include "fsd/frame.h"
#include "win9x/ifsmgr.h"
#include "win9x/ios.h"
#include "win9x/vmm.h"

namespace testsupport {

void ResetDriver() {
  win9x::IosReset();
  win9x::SetHeapFailAt(0);
  DriverResetForTest();
  win9x::ResetMountRegistration();
}

void LoadedDriverTest::SetUp() {
  ResetDriver();
  ASSERT_TRUE(win9x::LoadDriver());
}

}  // namespace testsupport
