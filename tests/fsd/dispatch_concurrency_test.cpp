// The dispatcher with real threads: one request at a time, a request blocked in a
// (simulated) disk transfer lets others in only to wait, and VFN_FLUSH runs beside it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "driver_test_support.h"
#include "fsd/dispatch.h"
#include "fsd/entries.h"
#include "win9x/cpu.h"

namespace {

using win9x::CpuHold;

// A simulated disk transfer: the handler blocks on it (giving the CPU up inside
// IFSMgr_Block) until the test opens it. Guarded by the CPU.
struct Gate {
  bool open = false;
  bool waiting = false;
};

void PassGate(Gate& gate) {
  gate.waiting = true;
  while (!gate.open) IFSMgr_Block(&gate.open);
  gate.waiting = false;
}

void OpenGate(Gate& gate) {
  CpuHold cpu;
  gate.open = true;
  IFSMgr_Wakeup(&gate.open);
}

// Waits until pred holds (tested with the CPU held). A deadlock aborts the run
// instead of hanging it.
template <class Pred>
void WaitFor(Pred pred, const char* what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    {
      CpuHold cpu;
      if (pred()) return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "gave up waiting for %s\n", what);
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Shared with the handlers; guarded by the CPU.
struct State {
  Gate gateA;
  Gate gateFlush;
  bool flushBlocks = false;
  uint16_t busyDuringFlush = 0;
  std::vector<std::string> log;
};
State* g_state;

std::vector<std::string> Log() {
  CpuHold cpu;
  return g_state->log;
}

bool Logged(const std::string& event) {
  for (const std::string& e : g_state->log) {
    if (e == event) return true;
  }
  return false;
}

Result BlockingOpen(ioreq* /*req*/) {
  g_state->log.push_back("A start");
  PassGate(g_state->gateA);
  g_state->log.push_back("A end");
  return kOk;
}

Result QuickRead(ioreq* /*req*/) {
  g_state->log.push_back("B start");
  g_state->log.push_back("B end");
  return kErrNotFound;
}

Result Flush(ioreq* /*req*/) {
  g_state->log.push_back("F start");
  g_state->busyDuringFlush = g_frame.busy;
  if (g_state->flushBlocks) PassGate(g_state->gateFlush);
  g_state->log.push_back("F end");
  return kOk;
}

class DispatchConcurrencyTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    g_state = &state_;
    SetHandler(kIndexOpen, BlockingOpen);
    SetHandler(kIndexFileRead, QuickRead);
    SetHandler(kIndexFlush, Flush);
  }
  void TearDown() override {
    g_state = nullptr;
    DriverTest::TearDown();
  }

  // Starts request A and returns once its handler is blocked in its transfer.
  std::thread StartBlockedA() {
    std::thread a([this] { resultA_ = win9x::CallFsd(g_volumeFunctionTable.vfn_func[VFN_OPEN], &reqA_); });
    WaitFor([] { return g_state->gateA.waiting; }, "A to block");
    return a;
  }
  std::thread StartB() {
    std::thread b([this] { resultB_ = win9x::CallFsd(FileReadEntry, &reqB_); });
    WaitFor([] { return g_frame.waiter != 0; }, "B to wait");
    return b;
  }

  State state_;
  ioreq reqA_{};
  ioreq reqB_{};
  int32_t resultA_ = 99;
  int32_t resultB_ = 99;
};

TEST_F(DispatchConcurrencyTest, RequestWaitsWhileAnotherIsInADiskTransfer) {
  std::thread a = StartBlockedA();
  std::thread b = StartB();
  EXPECT_EQ(Log(), (std::vector<std::string>{"A start"}));

  OpenGate(state_.gateA);
  a.join();
  b.join();
  EXPECT_EQ(Log(), (std::vector<std::string>{"A start", "A end", "B start", "B end"}));
  EXPECT_EQ(resultA_, 0);
  EXPECT_EQ(resultB_, 2);
  EXPECT_EQ(reqB_.ir_error, 2);
  EXPECT_EQ(g_frame.busy, 0);
  EXPECT_EQ(g_frame.waiter, 0);
}

TEST_F(DispatchConcurrencyTest, FlushRunsBesideABlockedRequestAndKeepsItExclusive) {
  std::thread a = StartBlockedA();

  ioreq flush{};
  EXPECT_EQ(win9x::CallFsd(g_volumeFunctionTable.vfn_func[VFN_FLUSH], &flush), 0);
  EXPECT_EQ(Log(), (std::vector<std::string>{"A start", "F start", "F end"}));
  {
    CpuHold cpu;
    EXPECT_NE(state_.busyDuringFlush, 0) << "the driver is busy while the flush runs";
    EXPECT_NE(g_frame.busy, 0) << "the flush must not end A's exclusive use";
  }

  std::thread b = StartB();
  EXPECT_FALSE([] {
    CpuHold cpu;
    return Logged("B start");
  }());
  OpenGate(state_.gateA);
  a.join();
  b.join();
  EXPECT_EQ(Log(), (std::vector<std::string>{"A start", "F start", "F end", "A end", "B start", "B end"}));
  EXPECT_EQ(g_frame.busy, 0);
}

// A flush that is itself waiting for the disk when the request it joined ends:
// the others keep waiting for the flush, and its end lets them in.
TEST_F(DispatchConcurrencyTest, FlushOutlivingTheRequestItJoinedReleasesWaiters) {
  state_.flushBlocks = true;
  std::thread a = StartBlockedA();
  std::thread f([] {
    ioreq flush{};
    win9x::CallFsd(g_volumeFunctionTable.vfn_func[VFN_FLUSH], &flush);
  });
  WaitFor([] { return g_state->gateFlush.waiting; }, "the flush to block");
  std::thread b = StartB();

  OpenGate(state_.gateA);
  a.join();
  {
    CpuHold cpu;
    EXPECT_FALSE(Logged("B start")) << "B ran while the flush still held the driver";
    EXPECT_NE(g_frame.busy, 0);
  }
  OpenGate(state_.gateFlush);
  WaitFor([] { return Logged("B end"); }, "B to run after the flush");
  f.join();
  b.join();
  EXPECT_EQ(Log(), (std::vector<std::string>{"A start", "F start", "A end", "F end", "B start", "B end"}));
  ASSERT_EQ(g_frame.busy, 0) << "a busy mark left behind would shut every later request out";
  EXPECT_EQ(g_frame.waiter, 0);

  ioreq later{};
  EXPECT_EQ(win9x::CallFsd(FileReadEntry, &later), 2) << "the driver is free again";
}

// Many threads, handlers that give the CPU up half way (as a transfer does):
// serialised handlers never overlap, flushes may, and every request finishes.
struct Contention {
  int inFlight = 0;
  int maxInFlight = 0;
  int completed = 0;
  int flushes = 0;
};
Contention* g_contention;

void GiveCpuUp() {
  win9x::CpuYield yield;
  std::this_thread::sleep_for(std::chrono::microseconds(50));
}

Result Serialised(ioreq* /*req*/) {
  Contention& c = *g_contention;
  ++c.inFlight;
  if (c.inFlight > c.maxInFlight) c.maxInFlight = c.inFlight;
  GiveCpuUp();
  --c.inFlight;
  ++c.completed;
  return kOk;
}

Result YieldingFlush(ioreq* /*req*/) {
  GiveCpuUp();
  ++g_contention->flushes;
  return kOk;
}

TEST_F(DispatchConcurrencyTest, ContendingRequestsNeverOverlap) {
  Contention contention;
  g_contention = &contention;
  for (int16_t i = 0; i < kDispatchIndexCount; ++i) SetHandler(i, Serialised);
  SetHandler(kIndexFlush, YieldingFlush);

  constexpr int kThreads = 6;
  constexpr int kRequests = 40;
  const pIFSFunc entries[] = {g_volumeFunctionTable.vfn_func[VFN_OPEN], FileReadEntry,
                              g_fileHandleTable.hm_func[HM_CLOSE], MountEntry};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &entries] {
      for (int r = 0; r < kRequests; ++r) {
        ioreq req{};
        win9x::CallFsd(entries[(t + r) % 4], &req);
      }
    });
  }
  threads.emplace_back([] {
    for (int r = 0; r < kRequests; ++r) {
      ioreq req{};
      win9x::CallFsd(g_volumeFunctionTable.vfn_func[VFN_FLUSH], &req);
    }
  });
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(contention.maxInFlight, 1);
  EXPECT_EQ(contention.completed, kThreads * kRequests);
  EXPECT_EQ(contention.flushes, kRequests);
  EXPECT_EQ(g_frame.busy, 0);
  EXPECT_EQ(g_frame.waiter, 0);
  g_contention = nullptr;
}

}  // namespace
