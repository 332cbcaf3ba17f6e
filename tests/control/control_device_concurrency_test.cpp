// Several callers on the control device at once, each on its own connection, while
// the server is stopped and started around them: every answer is whole.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "shared/control_request.h"
#include "support/loaded_driver.h"
#include "support/test_support.h"
#include "typemap/ext_map.h"
#include "win9x/control_client.h"
#include "win9x/control_device.h"
#include "win9x/cpu.h"
#include "win9x/ifs_volume.h"

namespace {

class ControlDeviceConcurrency : public testsupport::LoadedDriverTest {
 protected:
  void SetUp() override {
    LoadedDriverTest::SetUp();
    setenv("QUILLFER_WINDIR", windir_.path().c_str(), 1);
    ASSERT_TRUE(win9x::EnsureDriverLoaded());
  }
  void TearDown() override {
    win9x::StopControlDevice();
    unsetenv("QUILLFER_WINDIR");
    LoadedDriverTest::TearDown();
  }
  testsupport::TempDir windir_;
  testsupport::TempDir dir_;
};

TEST_F(ControlDeviceConcurrency, CallersOnTheirOwnConnections) {
  const std::string path = dir_ / "QUILLFER";
  std::string error;
  ASSERT_TRUE(win9x::StartControlDevice(&error, path)) << error;
  constexpr int kCallers = 4;
  constexpr int kRounds = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&, t] {
      win9x::ControlDeviceHandle h;
      std::string e;
      if (!h.Open(path, &e)) {
        ++wrong;
        return;
      }
      for (int i = 0; i < kRounds; ++i) {
        uint8_t head[kSetCountAndOptionsRequestSize];
        BuildSetCountAndOptionsRequest(0, static_cast<ExtMapOptions>(t & 3), head);
        uint8_t status[kQueryStatusRequestSize];
        BuildQueryStatusRequest(status);
        uint8_t reply[kControlReplySize] = {};
        uint32_t returned = 0;
        if (!h.IoControl(kQuillferControlCode, head, sizeof head, nullptr, 0, nullptr) ||
            !h.IoControl(kQuillferControlCode, status, sizeof status, reply, sizeof reply, &returned) ||
            returned != kControlReplySize || DecodeControlReply(reply) != kStatusRunning)
          ++wrong;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(g_extMap.options, 3u);
}

// The stop comes while every caller has a request out that cannot be answered:
// the callers, each served once, hold back until the test has taken the CPU
// (which the driver's control procedure needs), and the stop comes once each
// has started its next request.
TEST_F(ControlDeviceConcurrency, StopWhileCallersWait) {
  const std::string path = dir_ / "QUILLFER";
  std::string error;
  constexpr int kCallers = 3;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(win9x::StartControlDevice(&error, path)) << error;
    std::atomic<int> served{0};    // answered once: connected to a running server
    std::atomic<int> unserved{0};  // never answered (a failure)
    std::atomic<bool> go{false};   // set with the CPU held
    std::atomic<int> waiting{0};   // requests started after that
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t) {
      callers.emplace_back([&] {
        win9x::ControlDeviceHandle h;
        std::string e;
        uint8_t status[kQueryStatusRequestSize];
        BuildQueryStatusRequest(status);
        uint8_t reply[kControlReplySize];
        if (!h.Open(path, &e) ||
            !h.IoControl(kQuillferControlCode, status, sizeof status, reply, sizeof reply, nullptr)) {
          ++unserved;
          return;
        }
        ++served;
        while (!go) std::this_thread::yield();
        ++waiting;
        // Until the server goes away under it; a failure must not hang or crash.
        while (h.IoControl(kQuillferControlCode, status, sizeof status, reply, sizeof reply, nullptr)) {
        }
      });
    }
    while (served + unserved < kCallers) std::this_thread::yield();
    std::thread stopper;
    {
      win9x::CpuHold cpu;
      go = true;
      while (waiting + unserved < kCallers) std::this_thread::yield();
      stopper = std::thread([] { win9x::StopControlDevice(); });
    }
    stopper.join();
    for (auto& c : callers) c.join();
    EXPECT_EQ(unserved.load(), 0);
    EXPECT_EQ(waiting.load(), kCallers);
    EXPECT_EQ(win9x::ServedControlDevicePath(), "");
  }
}

}  // namespace
