// The dispatcher's result rules and the routing of every entry point.
#include <utility>

#include "driver_test_support.h"
#include "fsd/dispatch.h"
#include "fsd/entries.h"

namespace {

// Pins down how a handler's result becomes the caller's answer, and which dispatch index each
// entry point leads to. A result is mapped as a full 32-bit value, its low 16 bits go to ir_error,
// and the caller gets those bits sign-extended. Routing is checked by giving every index a handler
// that writes its own number into the request, then calling the table slots one by one. Installed
// handlers are shared driver state, which the fixture resets around each test.
struct MapCase {
  Result code;
  Result expected;
};

TEST(MapResult, Table) {
  const MapCase cases[] = {
      {35, 5},
      {0x2016, 16},
      {0x2017, 5},
      {0x201D, 5},
      {0x2023, 5},
      {0x204D, 5},
      {0x2019, 112},
      {0x201F, 3},
      {0x2030, 3},
      {0x2021, 2},
      {0x2026, 19},
      {0x2046, 21},
      {0, 0},
      {1, 1},
      {2, 2},
      {39, 39},
      {82, 82},
      {284, 284},
      {0x2011, 0x2011},
      {0x2012, 0x2012},
      {0x202A, 0x202A},
      {0x205A, 0x205A},
      {0x20C8, 0x20C8},
      {0xFFFFFFFF, 0xFFFFFFFF},
      {0x12021, 0x12021},  // only the whole value is looked up
  };
  for (const MapCase& c : cases) EXPECT_EQ(MapResult(c.code), c.expected) << std::hex << c.code;
}

Result g_answer;
// Reads g_answer at call time, so a test can install the handler once and change the answer before
// each call.
Result AnswerConfigured(ioreq* /*req*/) {
  return g_answer;
}

class DispatchTest : public DriverTest {};

TEST_F(DispatchTest, StoresMappedLowHalfAndSignExtends) {
  struct Case {
    Result handlerResult;
    int16_t irError;
    int32_t returned;
  };
  // 0x18005 has no mapping, so its low half 0x8005 is stored; bit 15 is set, which makes the
  // returned value 0xFFFF8005.
  const Case cases[] = {
      {0, 0, 0},          {0x2021, 2, 2},
      {0x2046, 21, 21},   {0x205A, 0x205A, 0x205A},
      {0x2019, 112, 112}, {0xFFFFFFFF, -1, -1},
      {0xFFFF, -1, -1},   {0x18005, static_cast<int16_t>(0x8005), static_cast<int32_t>(0xFFFF8005)},
  };
  SetHandler(kIndexOpen, AnswerConfigured);
  for (const Case& c : cases) {
    g_answer = c.handlerResult;
    ioreq req = BlankRequest();
    EXPECT_EQ(win9x::CallFsd(g_volumeFunctionTable.vfn_func[VFN_OPEN], &req), c.returned)
        << std::hex << c.handlerResult;
    EXPECT_EQ(req.ir_error, c.irError) << std::hex << c.handlerResult;
  }
  EXPECT_EQ(g_frame.busy, 0);
  EXPECT_EQ(g_frame.waiter, 0);
}

TEST_F(DispatchTest, IndicesOutsideTheTableAnswerMinusOne) {
  // Valid indices run from 0 to 27, so -1 and 28 are the nearest misses on either side.
  for (int16_t index : {int16_t{-1}, int16_t{28}, int16_t{29}, int16_t{1000}, int16_t{-32768}}) {
    ioreq req = BlankRequest();
    EXPECT_EQ(Dispatch(index, &req), -1) << index;
    EXPECT_EQ(req.ir_error, -1) << index;
  }
  // Without a request there is no ir_error to fill; the return value alone carries the -1.
  EXPECT_EQ(Dispatch(kIndexOpen, nullptr), -1);
  EXPECT_EQ(g_frame.busy, 0);
}

TEST_F(DispatchTest, FixedAnswers) {
  struct Case {
    int16_t index;
    int32_t expected;
  };
  // No handler is installed here: these are the answers the indices give by themselves.
  const Case cases[] = {
      {kIndexDasdIo, 1},     {kIndexEnumHandle, 1},  {kIndexGetDiskParms, 1}, {kIndexFileLocks, 0},
      {kIndexHandleInfo, 1}, {kIndexPipeRequest, 1}, {kIndexFindWrite, 1},
  };
  for (const Case& c : cases) {
    ioreq req = BlankRequest();
    EXPECT_EQ(Dispatch(c.index, &req), c.expected) << c.index;
    EXPECT_EQ(req.ir_error, c.expected) << c.index;
  }
}

TEST_F(DispatchTest, InstalledHandlerCanBeRemoved) {
  g_answer = 0x2021;
  SetHandler(kIndexRename, AnswerConfigured);
  ioreq req = BlankRequest();
  EXPECT_EQ(Dispatch(kIndexRename, &req), 2);
  SetHandler(kIndexRename, nullptr);
  EXPECT_EQ(Dispatch(kIndexRename, &req), 1);
  // File locks answers 0 where rename answers 1, so this shows that removal brings back the
  // index's own default rather than one common value.
  SetHandler(kIndexFileLocks, AnswerConfigured);
  SetHandler(kIndexFileLocks, nullptr);
  EXPECT_EQ(Dispatch(kIndexFileLocks, &req), 0);
  SetHandler(40, AnswerConfigured);  // ignored
  EXPECT_EQ(Dispatch(40, &req), -1);
}

// Each handler leaves its own index in the request, so a call shows where an entry leads.
constexpr uint32_t kNotReached = 0xDEAD;

// A handler is not told its index, so each index needs its own instantiation with the number
// compiled in.
template <int16_t kIndex>
Result Record(ioreq* req) {
  req->ir_fsd[0] = static_cast<uint32_t>(kIndex);
  return kOk;
}

template <int16_t... kIndices>
void InstallRecorders(std::integer_sequence<int16_t, kIndices...>) {
  (SetHandler(kIndices, Record<kIndices>), ...);
}

// The index an entry reaches, or -1 when it answers without the dispatcher.
int32_t Reached(pIFSFunc entry) {
  ioreq req = BlankRequest();
  // Index 0 is a real destination, so the zero of a blank request could not tell it from an entry
  // that never reached a handler.
  req.ir_fsd[0] = kNotReached;
  const int32_t result = win9x::CallFsd(entry, &req);
  if (req.ir_fsd[0] == kNotReached) {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(req.ir_error, 0x1234) << "the common entry must not write ir_error";
    return -1;
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(req.ir_error, 0);
  return static_cast<int32_t>(req.ir_fsd[0]);
}

TEST_F(DispatchTest, TablesRouteEverySlot) {
  InstallRecorders(std::make_integer_sequence<int16_t, kDispatchIndexCount>{});

  EXPECT_EQ(g_volumeFunctionTable.vfn_version, 0x030A);
  EXPECT_EQ(g_volumeFunctionTable.vfn_revision, 0x10);
  EXPECT_EQ(g_volumeFunctionTable.vfn_size, 15);
  // Position is the slot, value the index behind it; -1 marks a slot that answers without the
  // dispatcher. Together with the handle tables, the read and write functions and MountEntry
  // below, all 28 indices are reached, and only 6 is reached twice.
  const int32_t volume[15] = {2, 3, 7, 13, 14, 19, 22, 23, 20, 5, -1, 16, 15, 11, 4};
  for (uint32_t i = 0; i < NUM_VOLFUNC; ++i) {
    EXPECT_EQ(Reached(g_volumeFunctionTable.vfn_func[i]), volume[i]) << "volume slot " << i;
  }

  const struct {
    const hndlmisc* table;
    int32_t expected[8];
  } handleTables[] = {
      {&g_fileHandleTable, {9, 0, 1, 17, 8, 26, 25, 6}},
      {&g_findHandleTable, {-1, 10, -1, -1, -1, -1, -1, 6}},
  };
  for (const auto& t : handleTables) {
    EXPECT_EQ(t.table->hm_version, 0x030A);
    EXPECT_EQ(t.table->hm_revision, 0x10);
    EXPECT_EQ(t.table->hm_size, 8);
    for (uint32_t i = 0; i < NUM_HNDLMISC; ++i) {
      EXPECT_EQ(Reached(t.table->hm_func[i]), t.expected[i]) << "handle slot " << i;
    }
  }

  hndlfunc file{};
  FillFileHandleFunctions(&file);
  EXPECT_EQ(Reached(file.hf_read), 21);
  EXPECT_EQ(Reached(file.hf_write), 24);
  EXPECT_EQ(file.hf_misc, &g_fileHandleTable);
  hndlfunc find{};
  FillFindHandleFunctions(&find);
  EXPECT_EQ(Reached(find.hf_read), 12);
  EXPECT_EQ(Reached(find.hf_write), 27);
  EXPECT_EQ(find.hf_misc, &g_findHandleTable);
  EXPECT_EQ(Reached(MountEntry), 18);
}

TEST_F(DispatchTest, UncPipeRequestAndFindSeekLeaveIrErrorAlone) {
  ioreq req = BlankRequest();
  // 77 differs from the -1 these entries return, and one request serves all three calls, so a
  // write by any of them would show.
  req.ir_error = 77;
  EXPECT_EQ(win9x::CallFsd(g_volumeFunctionTable.vfn_func[VFN_UNCPIPEREQ], &req), -1);
  EXPECT_EQ(req.ir_error, 77);
  EXPECT_EQ(win9x::CallFsd(g_findHandleTable.hm_func[HM_SEEK], &req), -1);
  EXPECT_EQ(win9x::CallFsd(g_findHandleTable.hm_func[HM_COMMIT], &req), -1);
  EXPECT_EQ(req.ir_error, 77);
}

}  // namespace
