// The disk request layer as IOS sees it: which requests arrive, with which IOR
// fields, and which device sectors they reach.
#include <gtest/gtest.h>

#include <cstddef>

#include "blockio_env.h"
#include "kernel/ifsmgr.h"
#include "kernel/vmm.h"
#include "win9x/vmm.h"

using namespace blockio_test;

namespace {

// The helper takes the volume first, while ReadSectors takes it last. OnCpu holds the CPU for the
// whole call, as on a real entry into the driver. block and count are in 512-byte blocks whatever
// the device's sector size, so buf needs room for count * 512 bytes.
Result Read(VolumeRecord* v, uint32_t block, uint32_t count, void* buf) {
  return OnCpu([&] { return ReadSectors(block, count, buf, v); });
}
Result Write(VolumeRecord* v, uint32_t block, uint32_t count, const void* buf) {
  return OnCpu([&] { return WriteSectors(block, count, buf, v); });
}

TEST(DiskRequest, ReadBuildsTheRequestAndGetsTheRightBlocks) {
  BlockioEnv env;
  const int d = env.Attach(env.MakeImage("hd.img", 200), HardDisk());
  auto v = env.Volume(d);
  std::vector<uint8_t> buf(3 * 512);
  ASSERT_EQ(Read(v.get(), 5, 3, buf.data()), kOk);
  EXPECT_EQ(buf, PatternBlocks(5, 3));
  const auto log = win9x::IosRequestLog(d);
  // Nothing clears the log after Volume(), so a size of one also shows that the initial device
  // query logs no request. Three blocks on a disk with 512-byte sectors travel as a single
  // request.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].func, IOR_READ);
  EXPECT_EQ(log[0].startSector, 5u);
  EXPECT_EQ(log[0].count, 3u);
  // 0x409 plus partition-relative start; the VRP leaves the offset to IOS.
  EXPECT_EQ(log[0].flags, 0x409u | IORF_LOGICAL_START_SECTOR);
  EXPECT_EQ(log[0].privateClient, 0u);
  EXPECT_EQ(log[0].volDesignator, d);
  EXPECT_EQ(log[0].status, IORS_SUCCESS);
  // The IOP has to be back with IOS once the read has returned; a count above zero here would be a
  // leak.
  EXPECT_EQ(win9x::IosIopsInUse(), 0u);
}

TEST(DiskRequest, PartitionOffsetIsAddedOnceWhoeverAddsIt) {
  struct Case {
    bool requesterAdds;
    uint32_t sentStart;
    uint32_t flags;
  };
  // Block 7 of a partition at offset 100 is device sector 107 in both cases. Either the driver
  // sends 7 with the logical-start flag and IOS adds the 100, or it sends 107 without the flag.
  // Sending 107 with the flag would count the offset twice and reach 207.
  for (const Case c : {Case{false, 7, 0x409 | IORF_LOGICAL_START_SECTOR}, Case{true, 107, 0x409}}) {
    BlockioEnv env;
    auto o = HardDisk();
    o.partitionOffset = 100;
    o.requesterAddsOffset = c.requesterAdds;
    const int d = env.Attach(env.MakeImage("hd.img", 200), o);
    auto v = env.Volume(d);
    std::vector<uint8_t> buf(512);
    ASSERT_EQ(Read(v.get(), 7, 1, buf.data()), kOk);
    EXPECT_EQ(BlockTag(buf.data()), 107u);
    const auto log = win9x::IosRequestLog(d);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].startSector, c.sentStart);
    EXPECT_EQ(log[0].flags, c.flags);
    EXPECT_EQ(log[0].deviceSector, 107u);
  }
}

TEST(DiskRequest, StartThatWouldWrapPast32BitsFailsWithoutARequest) {
  BlockioEnv env;
  auto o = HardDisk();
  o.partitionOffset = 0xFFFFFFF0u;
  o.requesterAddsOffset = true;
  const int d = env.Attach(env.MakeImage("hd.img", 64), o);
  auto v = env.Volume(d);
  std::vector<uint8_t> buf(512 * 32);
  // 0xFFFFFFF0 + 0x20 is 0x100000010, which 32 bits cut down to 0x10. Block 16 exists in this
  // 64-block image, so a wrapped start would quietly transfer the wrong sector. The sum therefore
  // has to be checked before a request is built, and the empty log below proves that it is.
  EXPECT_EQ(Read(v.get(), 0x20, 1, buf.data()), kErrSectorNotFound);
  EXPECT_EQ(Write(v.get(), 0x20, 1, buf.data()), kErrSectorNotFound);
  EXPECT_TRUE(win9x::IosRequestLog(d).empty());
}

TEST(DiskRequest, ReadPastTheEndFailsAndLeavesTheBufferAlone) {
  struct Case {
    uint32_t sectorSize;
    uint32_t block;
    uint32_t count;
  };
  // The image has blocks 0 to 99, so 99+2 fails on its second block alone. With 2048-byte sectors
  // that is 25 sectors, 0 to 24: 96+8 asks for sectors 24 and 25, 98+4 starts inside sector 24 and
  // runs into 25, and block 101 lies wholly in 25.
  const Case cases[] = {{512, 99, 2},  {512, 100, 1}, {512, 0, 101}, {512, 0xFFFFFFF0u, 4},
                        {2048, 96, 8}, {2048, 98, 4}, {2048, 101, 1}};
  for (const Case& c : cases) {
    BlockioEnv env;
    const int d = env.Attach(env.MakeImage("hd.img", 100), HardDisk(c.sectorSize));
    auto v = env.Volume(d);
    std::vector<uint8_t> buf(c.count * 512, 0xEE);
    EXPECT_EQ(Read(v.get(), c.block, c.count, buf.data()), kErrSectorNotFound)
        << c.sectorSize << " " << c.block << "+" << c.count;
    // Nothing but the bytes of real sectors may reach the caller.
    const std::vector<uint8_t> untouched(c.count * 512, 0xEE);
    // Large sectors are left out because a request can be split there. For 98+4, blocks 98 and 99
    // come from sector 24, which exists, and may already be copied when sector 25 fails.
    if (c.sectorSize == 512) {
      EXPECT_EQ(buf, untouched);
    }
    EXPECT_EQ(Write(v.get(), c.block, c.count, buf.data()), kErrSectorNotFound);
    // A split transfer may log successful requests before the one that fails, so successes are
    // skipped and just the failures are checked for the status that means a sector out of range.
    for (const auto& r : win9x::IosRequestLog(d)) {
      if (r.status != IORS_SUCCESS) {
        EXPECT_EQ(r.status, IORS_INVALID_SECTOR);
      }
    }
  }
}

TEST(DiskRequest, EveryIorStatusMapsAsSpecified) {
  struct Case {
    uint16_t status;
    Result result;
  };
  const Case cases[] = {
      {IORS_SUCCESS_WITH_RETRY, kOk},
      {2, kOk},
      {15, kOk},
      {16, kErrSectorNotFound},
      {23, kErrNotReady},
      {24, kErrNotReady},
      {25, kErrNotReady},
      {32, kErrNotReady},
      {33, kErrNotReady},
      {31, kErrWriteProtected},
      {35, kErrAccessDenied},
      {36, kErrNotSupported},
      {17, kErrGeneralFailure},
      {0x14, kErrGeneralFailure},
      {0x15, kErrGeneralFailure},
      {0x22, kErrGeneralFailure},
      {0x25, kErrGeneralFailure},
      {0xFFFF, kErrGeneralFailure},
  };
  BlockioEnv env;
  const int d = env.Attach(env.MakeImage("hd.img", 64), HardDisk());
  auto v = env.Volume(d);
  std::vector<uint8_t> buf(512);
  for (const Case& c : cases) {
    // The mapping is tested on its own first, then through a whole read and write below, so that a
    // status lost or changed between the request and the caller shows up as well.
    EXPECT_EQ(MapIorStatus(c.status), c.result) << c.status;
    for (uint16_t func : {IOR_READ, IOR_WRITE}) {
      // Clearing the log for each function keeps its size at one. That also proves that a failed
      // transfer is not retried by the driver.
      win9x::IosClearRequestLog(d);
      win9x::IosFailRequests(d, func, c.status);
      const Result r = func == IOR_READ ? Read(v.get(), 3, 1, buf.data()) : Write(v.get(), 3, 1, buf.data());
      EXPECT_EQ(r, c.result) << "status " << c.status << " func " << func;
      const auto log = win9x::IosRequestLog(d);
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].status, c.status);
      EXPECT_EQ(log[0].func, func);
    }
  }
  // Half the point of the loop is here: the failure paths must give back their IOPs just as the
  // successful ones do.
  EXPECT_EQ(win9x::IosIopsInUse(), 0u);
}

TEST(DiskRequest, LargeSectorReadUsesTheBounceSector) {
  BlockioEnv env;
  const int d = env.Attach(env.MakeImage("mo.img", 64), HardDisk(2048));
  auto v = env.Volume(d);
  ASSERT_EQ(v->sectorMultiple, 4);
  std::vector<uint8_t> buf(3 * 512);
  ASSERT_EQ(Read(v.get(), 6, 3, buf.data()), kOk);
  EXPECT_EQ(buf, PatternBlocks(6, 3));
  // A 2048-byte sector holds four blocks. Blocks 6 and 7 are the end of sector 1 and block 8 is
  // the start of sector 2, so neither sector is wanted whole and both are read one at a time
  // through the bounce sector. The last one read, sector 2, stays there.
  EXPECT_EQ(DeviceIo(d), (std::vector<Io>{{IOR_READ, 1, 1}, {IOR_READ, 2, 1}}));
  EXPECT_EQ(g_disk.bounceOwner, v.get());
  EXPECT_EQ(g_disk.bounceSector, 2u);

  // The rest of sector 2 comes from the bounce buffer without a request.
  win9x::IosClearRequestLog(d);
  // Blocks 9 to 11 are the remaining three of sector 2, which the previous read left in the bounce
  // buffer.
  ASSERT_EQ(Read(v.get(), 9, 3, buf.data()), kOk);
  EXPECT_EQ(buf, PatternBlocks(9, 3));
  EXPECT_TRUE(win9x::IosRequestLog(d).empty());
}

TEST(DiskRequest, LargeSectorPatterns) {
  // (block, count) on a 2048-byte-sector device and the requests expected.
  struct Case {
    uint32_t block;
    uint32_t count;
    std::vector<Io> reads;
    std::vector<Io> writes;  // requests of the write, read-modify-write included
  };
  // A request splits into a partial first sector, a run of whole sectors and a partial last
  // sector. For 3+14, block 3 ends sector 0, blocks 4 to 15 are sectors 1 to 3 and go in one
  // direct request, and block 16 begins sector 4. A partial sector must be read before it is
  // written, since the device takes whole sectors and the neighbouring blocks have to survive; a
  // whole sector needs no read.
  const Case cases[] = {
      {8, 8, {{IOR_READ, 2, 2}}, {{IOR_WRITE, 2, 2}}},
      {6,
       3,
       {{IOR_READ, 1, 1}, {IOR_READ, 2, 1}},
       {{IOR_READ, 1, 1}, {IOR_WRITE, 1, 1}, {IOR_READ, 2, 1}, {IOR_WRITE, 2, 1}}},
      {5,
       10,
       {{IOR_READ, 1, 1}, {IOR_READ, 2, 1}, {IOR_READ, 3, 1}},
       {{IOR_READ, 1, 1}, {IOR_WRITE, 1, 1}, {IOR_WRITE, 2, 1}, {IOR_READ, 3, 1}, {IOR_WRITE, 3, 1}}},
      {3,
       14,
       {{IOR_READ, 0, 1}, {IOR_READ, 1, 3}, {IOR_READ, 4, 1}},
       {{IOR_READ, 0, 1}, {IOR_WRITE, 0, 1}, {IOR_WRITE, 1, 3}, {IOR_READ, 4, 1}, {IOR_WRITE, 4, 1}}},
      {4, 1, {{IOR_READ, 1, 1}}, {{IOR_READ, 1, 1}, {IOR_WRITE, 1, 1}}},
      {7, 1, {{IOR_READ, 1, 1}}, {{IOR_READ, 1, 1}, {IOR_WRITE, 1, 1}}},
      {1, 2, {{IOR_READ, 0, 1}}, {{IOR_READ, 0, 1}, {IOR_WRITE, 0, 1}}},
  };
  for (const Case& c : cases) {
    BlockioEnv env;
    const std::string path = env.MakeImage("mo.img", 64);
    const int d = env.Attach(path, HardDisk(2048));
    auto v = env.Volume(d);
    std::vector<uint8_t> buf(c.count * 512);
    ASSERT_EQ(Read(v.get(), c.block, c.count, buf.data()), kOk);
    EXPECT_EQ(buf, PatternBlocks(c.block, c.count));
    EXPECT_EQ(DeviceIo(d), c.reads) << c.block << "+" << c.count;

    // The read above leaves its last partial sector in the bounce buffer. A write to the same
    // sector could then skip its read, and the expected read-modify-write sequence would not
    // appear in the log.
    ForgetBounceSector(v.get());
    win9x::IosClearRequestLog(d);
    // A different seed changes the bytes after the first four of a block, while those four still
    // hold the block number. New and old contents can therefore be told apart.
    const auto data = PatternBlocks(c.block, c.count, 77);
    ASSERT_EQ(Write(v.get(), c.block, c.count, data.data()), kOk);
    EXPECT_EQ(DeviceIo(d), c.writes) << c.block << "+" << c.count;
    // The whole image is compared, not just the written range, so damage to the neighbours inside
    // a partially written sector is caught.
    auto expected = PatternBlocks(0, 64);
    std::copy(data.begin(), data.end(), expected.begin() + c.block * 512);
    EXPECT_EQ(testsupport::ReadFileBytes(path), expected);
  }
}

TEST(DiskRequest, MiddleWriteForgetsAStaleBounceSector) {
  BlockioEnv env;
  const int d = env.Attach(env.MakeImage("mo.img", 64), HardDisk(2048));
  auto v = env.Volume(d);
  std::vector<uint8_t> buf(512);
  ASSERT_EQ(Read(v.get(), 9, 1, buf.data()), kOk);  // bounce holds sector 2
  const auto data = PatternBlocks(8, 4, 5);
  ASSERT_EQ(Write(v.get(), 8, 4, data.data()), kOk);  // whole sector 2, directly
  // Blocks 8 to 11 went straight to the disk without passing through the bounce buffer. If sector
  // 2 were still taken as held there, this read would return the bytes from before the write.
  ASSERT_EQ(Read(v.get(), 9, 1, buf.data()), kOk);
  EXPECT_EQ(buf, PatternBlocks(9, 1, 5));
}

TEST(DiskRequest, FailedBounceWriteDoesNotLeaveUnwrittenBytesBehind) {
  BlockioEnv env;
  const int d = env.Attach(env.MakeImage("mo.img", 64), HardDisk(2048));
  auto v = env.Volume(d);
  const auto data = PatternBlocks(9, 1, 5);
  win9x::IosFailRequests(d, IOR_WRITE, IORS_MEDIA_ERROR);
  // Block 9 is part of sector 2, so the new bytes are merged into the bounce buffer before the
  // write is sent. When that write fails, the buffer holds contents that the medium does not, and
  // it must no longer count as a copy of sector 2.
  EXPECT_EQ(Write(v.get(), 9, 1, data.data()), kErrGeneralFailure);
  // The medium still holds the old bytes; so must every later read.
  std::vector<uint8_t> buf(512);
  win9x::IosClearRequestLog(d);
  ASSERT_EQ(Read(v.get(), 9, 1, buf.data()), kOk);
  EXPECT_EQ(buf, PatternBlocks(9, 1));
  // One read request shows that the sector was fetched again rather than served from the buffer.
  EXPECT_EQ(DeviceIo(d), (std::vector<Io>{{IOR_READ, 2, 1}}));
}

TEST(DiskRequest, SectorsAbove2048BytesAreRefused) {
  BlockioEnv env;
  const int d = env.Attach(env.MakeImage("big.img", 64), HardDisk(4096));
  auto v = env.Volume(d);
  EXPECT_EQ(v->sectorMultiple, 8);
  std::vector<uint8_t> buf(512);
  // Block 0 lies well inside the image, so the error comes from the sector size and not from the
  // range. The device query still succeeds and reports a multiple of 8; it is the transfer that
  // refuses, before anything reaches IOS.
  EXPECT_EQ(Read(v.get(), 0, 1, buf.data()), kErrSectorNotFound);
  EXPECT_EQ(Write(v.get(), 0, 1, buf.data()), kErrSectorNotFound);
  EXPECT_TRUE(win9x::IosRequestLog(d).empty());
}

TEST(DiskRequest, CdromLowSectorsTravelMarkedAndReachTheirTrueAddress) {
  struct Case {
    uint8_t srb;
    uint32_t block;  // 512-byte block
    uint32_t count;
    uint32_t sentStart;
    uint32_t marker;
    uint64_t deviceSector;
  };
  // The device sector is block / 4. Sectors 0 to 15 are sent 16 higher with the marker, and the
  // hook takes the 16 off again: block 20 is sector 5, travels as 21 and arrives as 5. A start of
  // 16 alone is ambiguous, since it means sector 0 with the marker and sector 16 without it.
  const Case cases[] = {
      {0, 0, 4, 16, kCdromMarker, 0},
      {0, 60, 4, 31, kCdromMarker, 15},
      {0, 64, 4, 16, 0, 16},  // sector 16 needs no help
      {SCSIOP_READ10, 0, 4, 16, kCdromMarker, 0},
      {SCSIOP_READ10, 20, 4, 21, kCdromMarker, 5},
      {SCSIOP_READ12, 8, 8, 18, kCdromMarker, 2},
      {SCSIOP_READ12, 100, 4, 25, 0, 25},
  };
  for (const Case& c : cases) {
    BlockioEnv env;
    const int d = env.Attach(env.MakeImage("cd.img", 256), CdRom(c.srb));
    auto v = env.Volume(d);
    ASSERT_EQ(v->isCDROM, 1);
    ASSERT_EQ(v->notWriteable, 1);
    std::vector<uint8_t> buf(c.count * 512);
    ASSERT_EQ(Read(v.get(), c.block, c.count, buf.data()), kOk) << int(c.srb) << " " << c.block;
    EXPECT_EQ(buf, PatternBlocks(c.block, c.count));
    const auto log = win9x::IosRequestLog(d);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].startSector, c.sentStart);
    EXPECT_EQ(log[0].privateClient, c.marker);
    EXPECT_EQ(log[0].deviceSector, c.deviceSector);
  }
}

TEST(DiskRequest, CdromLowSectorsAreRefusedUnmarkedAndMisplacedWithoutTheHook) {
  {
    // A requester that does not mark its read is refused above the hook.
    BlockioEnv env;
    const int d = env.Attach(env.MakeImage("cd.img", 256), CdRom());
    auto v = env.Volume(d);
    // Clearing the flag makes the driver treat the drive as an ordinary disk, so sector 0 goes out
    // as it is, without the shift or the marker. The request is logged but gets no device sector.
    v->isCDROM = 0;
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(Read(v.get(), 0, 1, buf.data()), kErrSectorNotFound);
    const auto log = win9x::IosRequestLog(d);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].deviceSector, win9x::kNotReached);
  }
  {
    // Without the configuration event no hook is in the chain: the marked
    // request reaches sector 16, which is why the hook exists.
    BlockioEnv env(false);
    // The drive is attached while no driver is registered. The hook must therefore come from the
    // configuration that follows Register(), not from the attach.
    const int d = env.Attach(env.MakeImage("cd.img", 256), CdRom());
    env.Register();  // IOS configures the CD-ROM for the newly registered driver
    auto v = env.Volume(d);
    std::vector<uint8_t> buf(512);
    ASSERT_EQ(Read(v.get(), 0, 1, buf.data()), kOk);
    EXPECT_EQ(BlockTag(buf.data()), 0u);  // the hook was inserted at registration
    DCB* dcb = win9x::IosDriveDcb(d);
    // Counts the entries for CdromHook by walking the drive's calldown chain, so a second
    // insertion shows as 2.
    auto hooks = [&] {
      int n = 0;
      for (auto* e = dcb->DCB_ptr_cd; e; e = e->DCB_cd_next) n += e->DCB_cd_io_address == CdromHook;
      return n;
    };
    EXPECT_EQ(hooks(), 1);
    // A repeated configuration event does not insert a second hook.
    AEP_dcb_config aep{};
    aep.AEP_d_c_hdr.AEP_func = AEP_CONFIG_DCB;
    // Set to a value other than success, so that the check below passes only if the event routine
    // writes a result itself.
    aep.AEP_d_c_hdr.AEP_result = 0xFF;
    aep.AEP_d_c_dcb = dcb;
    OnCpu([&] {
      AsyncEventRoutine(&aep);
      return 0;
    });
    EXPECT_EQ(aep.AEP_d_c_hdr.AEP_result, AEP_SUCCESS);
    EXPECT_EQ(hooks(), 1);
    ASSERT_EQ(Read(v.get(), 0, 1, buf.data()), kOk);
    EXPECT_EQ(BlockTag(buf.data()), 0u);
  }
  {
    BlockioEnv env(false);
    g_ilb = ILB{};
    // Registered by hand with no event routine: nothing inserts the hook.
    DRP drp{};
    drp.DRP_ilb = &g_ilb;
    OnCpu([&] { return IOS_Register(&drp); });
    const int d = env.Attach(env.MakeImage("cd.img", 256), CdRom());
    auto v = env.Volume(d);
    std::vector<uint8_t> buf(512);
    // Sector 0 travels as 16 and nothing takes the shift off, so the read succeeds with the wrong
    // data. Only the block's tag gives it away: 16 * 4 is 64.
    ASSERT_EQ(Read(v.get(), 0, 1, buf.data()), kOk);
    EXPECT_EQ(BlockTag(buf.data()), 64u);  // sector 16's first block
  }
}

TEST(DiskRequest, CdromHookLeavesOtherRequestsAlone) {
  // Driven directly: a write, an unmarked read and a marked read with another
  // SCSI command pass the hook as they came, apart from the marked start.
  IOP iop{};
  SCSI_REQUEST_BLOCK srb{};
  DCB_cd_entry bottom{};
  // Static because the lambda below has to convert to a plain function pointer and so cannot
  // capture a local variable.
  static IOP* seen = nullptr;
  bottom.DCB_cd_io_address = [](IOP* p) { seen = p; };
  DCB_cd_entry top{};
  top.DCB_cd_io_address = CdromHook;
  top.DCB_cd_next = &bottom;
  struct Case {
    uint16_t func;
    uint32_t marker;
    uint8_t command;
    uint32_t start;
    uint32_t expectStart;
    uint32_t expectLba;
  };
  // Two things are adjusted separately. A marked read gets its start lowered by 16 whatever the
  // command, so 20 becomes 4; the address inside the command block follows only for the two read
  // commands. A write or an unmarked read changes neither.
  const Case cases[] = {
      {IOR_WRITE, kCdromMarker, SCSIOP_READ10, 20, 20, 20},
      {IOR_READ, 0, SCSIOP_READ10, 20, 20, 20},
      {IOR_READ, kCdromMarker, 0x2A, 20, 4, 20},
      {IOR_READ, kCdromMarker, SCSIOP_READ10, 20, 4, 4},
      {IOR_READ, kCdromMarker, SCSIOP_READ12, 31, 15, 15},
  };
  for (const Case& c : cases) {
    iop.IOP_ior = IOR{};
    iop.IOP_ior.IOR_func = c.func;
    iop.IOP_ior.IOR_private_client = c.marker;
    iop.IOP_ior.IOR_start_addr[0] = c.start;
    iop.IOP_ior.IOR_flags = IORF_SRB_VALID;
    srb = SCSI_REQUEST_BLOCK{};
    srb.Cdb[0] = c.command;
    // In both read commands the block address is big-endian and ends at byte 5. The starts used
    // here fit into that one byte.
    srb.Cdb[5] = static_cast<uint8_t>(c.start);
    iop.IOP_srb = &srb;
    iop.IOP_calldown_ptr = &top;
    seen = nullptr;
    CdromHook(&iop);
    EXPECT_EQ(seen, &iop);
    // The hook has to advance the calldown pointer before it calls the next layer, because that
    // layer finds its own place in the chain through it.
    EXPECT_EQ(iop.IOP_calldown_ptr, &bottom);
    EXPECT_EQ(iop.IOP_ior.IOR_start_addr[0], c.expectStart);
    EXPECT_EQ(srb.Cdb[5], c.expectLba);
  }
}

TEST(DiskRequest, FloppyGeometryIsForcedForTheRequestAndPutBack) {
  struct Case {
    uint32_t imageBlocks;
    uint32_t floppySectors;
    uint32_t block;
    bool readsRightBlock;
  };
  // The forced geometry follows floppySectors: 9 sectors per track for 1440 and 18 for 2880. Block
  // 20 is then cylinder 1, head 0 in the first and cylinder 0, head 1 in the second, so a mismatch
  // with the medium reaches another block. Block 5 has the same place in both.
  const Case cases[] = {
      {1440, 1440, 20, true},  {1440, 1440, 1439, true}, {1440, 2880, 5, true},  // same on track 0
      {1440, 2880, 20, false}, {2880, 2880, 2000, true}, {2880, 1440, 20, false},
  };
  for (const Case& c : cases) {
    BlockioEnv env;
    const int d = env.Attach(env.MakeImage("fd.img", c.imageBlocks), Floppy());
    ASSERT_EQ(d, 0);
    auto v = env.Volume(d);
    ASSERT_EQ(v->notFloppy, 0);
    ASSERT_EQ(v->floppySectors, 2880u);
    // The initial query assumes 2880 whatever the image size, so the value under test is set after
    // it.
    v->floppySectors = c.floppySectors;
    DCB* dcb = win9x::IosDriveDcb(d);
    // These match no geometry the driver would force, so finding them again after the read proves
    // that the previous values were restored and not replaced by defaults.
    dcb->DCB_apparent_head_cnt = 7;
    dcb->DCB_apparent_cyl_cnt = 8;
    dcb->DCB_apparent_spt = 9;
    std::vector<uint8_t> buf(512);
    const Result r = Read(v.get(), c.block, 1, buf.data());
    if (c.readsRightBlock) {
      EXPECT_EQ(r, kOk);
      EXPECT_EQ(buf, PatternBlocks(c.block, 1)) << c.floppySectors << " " << c.block;
    } else {
      // A wrong geometry may address a sector that does not exist or one that holds other data;
      // either outcome is accepted.
      EXPECT_TRUE(r != kOk || BlockTag(buf.data()) != c.block) << c.floppySectors << " " << c.block;
    }
    EXPECT_EQ(dcb->DCB_apparent_head_cnt, 7u);
    EXPECT_EQ(dcb->DCB_apparent_cyl_cnt, 8u);
    EXPECT_EQ(dcb->DCB_apparent_spt, 9u);
    const auto log = win9x::IosRequestLog(d);
    ASSERT_EQ(log.size(), 1u);
    // The floppy controller's criteria ask for a double buffer.
    EXPECT_TRUE(log[0].flags & IORF_DOUBLE_BUFFER);
  }
}

TEST(DiskRequest, FloppyVolumeOfFewBlocksReadsWithNineSectorsPerTrack) {
  BlockioEnv env;
  const int d = env.Attach(env.MakeImage("fd.img", 1440), Floppy());
  auto v = env.Volume(d);
  v->header.totalBlocks = 1400;
  OnCpu([&] { return DeviceQuery(kDeviceQueryAfterMount, v.get()); });
  EXPECT_EQ(v->floppySectors, 1440u);
  std::vector<uint8_t> buf(40 * 512);
  // Blocks 10 to 49 touch five tracks of nine sectors, so a wrong track length could not go
  // unnoticed. The DCB still shows 18 afterwards, since the nine applies just during the transfer.
  ASSERT_EQ(Read(v.get(), 10, 40, buf.data()), kOk);
  EXPECT_EQ(buf, PatternBlocks(10, 40));
  const DCB* dcb = win9x::IosDriveDcb(d);
  EXPECT_EQ(dcb->DCB_apparent_spt, 18u);
}

TEST(DiskRequest, WriteProtectionComesFromTheVolumeOrTheMedium) {
  BlockioEnv env;
  const std::string path = env.MakeImage("hd.img", 64);
  const int d = env.Attach(path, HardDisk());
  std::vector<uint8_t> buf = PatternBlocks(0, 1, 9);
  struct Case {
    const char* name;
    uint8_t notWriteable;
    uint16_t writeProtectError;
    bool mediumProtected;
    size_t requests;
  };
  // The first two cases are known from the volume record and are refused before a request is made.
  // The third is learned from the device's answer, hence one request. All must end in the same
  // error.
  const Case cases[] = {{"device not writeable", 1, 0, false, 0},
                        {"volume locked", 0, kErrWriteProtected, false, 0},
                        {"medium write-protected", 0, 0, true, 1}};
  for (const Case& c : cases) {
    auto v = env.Volume(d);
    v->notWriteable = c.notWriteable;
    v->writeProtectError = c.writeProtectError;
    win9x::IosSetWriteProtected(d, c.mediumProtected);
    win9x::IosClearRequestLog(d);
    EXPECT_EQ(Write(v.get(), 3, 1, buf.data()), kErrWriteProtected) << c.name;
    EXPECT_EQ(win9x::IosRequestLog(d).size(), c.requests) << c.name;
  }
  EXPECT_EQ(testsupport::ReadFileBytes(path), PatternBlocks(0, 64));
}

TEST(DiskRequest, DeviceQueryDescribesEachKindOfDrive) {
  struct Case {
    const char* name;
    win9x::DriveOptions options;
    uint8_t notFloppy, isCDROM, notWriteable, sectorMultiple;
    uint32_t sectorSize, floppySectors;
  };
  auto readOnly = HardDisk();
  readOnly.readOnly = true;
  // sectorMultiple is the sector size divided by 512. A CD-ROM is not writeable by its kind,
  // without the read-only option, and floppySectors stays 0 for anything but a floppy.
  const Case cases[] = {
      {"hard disk", HardDisk(), 1, 0, 0, 1, 512, 0}, {"mo disk", HardDisk(2048), 1, 0, 0, 4, 2048, 0},
      {"read-only", readOnly, 1, 0, 1, 1, 512, 0},   {"floppy", Floppy(), 0, 0, 0, 1, 512, 2880},
      {"cd-rom", CdRom(), 1, 1, 1, 4, 2048, 0},
  };
  for (const Case& c : cases) {
    BlockioEnv env;
    const int d = env.Attach(env.MakeImage("x.img", 2880), c.options);
    auto v = env.Volume(d);
    EXPECT_EQ(v->deviceDrive, d) << c.name;
    EXPECT_EQ(v->notFloppy, c.notFloppy) << c.name;
    EXPECT_EQ(v->isCDROM, c.isCDROM) << c.name;
    EXPECT_EQ(v->notWriteable, c.notWriteable) << c.name;
    EXPECT_EQ(v->sectorMultiple, c.sectorMultiple) << c.name;
    EXPECT_EQ(v->sectorSize, c.sectorSize) << c.name;
    EXPECT_EQ(v->floppySectors, c.floppySectors) << c.name;
  }
}

TEST(DiskRequest, DeviceQueryAfterMountReadsSizeAndLocks) {
  struct Case {
    bool floppy;
    uint32_t totalBlocks;
    uint32_t attributes;
    uint32_t floppySectors;
    uint16_t writeProtectError;
  };
  // The floppy size switches between 1999 and 2000 blocks. Either of the attribute bits 0x80 and
  // 0x8000 locks the volume, on floppies and hard disks alike, while 0x100 does not.
  const Case cases[] = {
      {true, 1400, 0, 1440, 0},
      {true, 1999, 0, 1440, 0},
      {true, 2000, 0, 2880, 0},
      {true, 2800, 0x8000, 2880, kErrWriteProtected},
      {false, 100, 0x80, 0, kErrWriteProtected},
      {false, 100, 0x100, 0, 0},
      {false, 100, 0x8080, 0, kErrWriteProtected},
  };
  for (const Case& c : cases) {
    BlockioEnv env;
    const int d = env.Attach(env.MakeImage("x.img", 2880), c.floppy ? Floppy() : HardDisk());
    auto v = env.Volume(d);
    v->header.totalBlocks = c.totalBlocks;
    v->header.attributes = c.attributes;
    // A leftover value shows that the query writes this field in both directions: it must store 0
    // for an unlocked volume, not just the error for a locked one.
    v->writeProtectError = 0x1234;
    EXPECT_EQ(OnCpu([&] { return DeviceQuery(kDeviceQueryAfterMount, v.get()); }), kOk);
    EXPECT_EQ(v->floppySectors, c.floppySectors);
    EXPECT_EQ(v->writeProtectError, c.writeProtectError);
  }
}

TEST(DiskRequest, DriveWithoutDcb) {
  BlockioEnv env;
  const int d = env.Attach(env.MakeImage("x.img", 64), HardDisk());
  auto v = env.Volume(d);
  ASSERT_TRUE(win9x::IosDetachDrive(d));
  std::vector<uint8_t> buf(512);
  // The query has its own code for a missing DCB, distinct from the one that transfers and media
  // checks return.
  EXPECT_EQ(OnCpu([&] { return DeviceQuery(kDeviceQueryInitial, v.get()); }), kErrNoDcb);
  EXPECT_EQ(Read(v.get(), 0, 1, buf.data()), kErrNoDcbAtTransfer);
  EXPECT_EQ(Write(v.get(), 0, 1, buf.data()), kErrNoDcbAtTransfer);
  EXPECT_EQ(OnCpu([&] { return MediaCheck(static_cast<uint8_t>(d), nullptr); }), kErrNoDcbAtTransfer);
  // Before registration there is no linkage block at all.
  g_ilb = ILB{};
  EXPECT_EQ(Read(v.get(), 0, 1, buf.data()), kErrNoDcbAtTransfer);
}

TEST(DiskRequest, MediaCheckReportsAChangeOnceAndAMissingMedium) {
  BlockioEnv env;
  const int d = env.Attach(env.MakeImage("fd.img", 2880), Floppy());
  auto v = env.Volume(d);
  auto check = [&] { return OnCpu([&] { return MediaCheck(static_cast<uint8_t>(d), nullptr); }); };
  auto eventCheck = [&] { return OnCpu([&] { return EventMediaCheck(v.get()); }); };
  EXPECT_EQ(check(), kOk);
  EXPECT_FALSE(eventCheck());

  const uint32_t generation = win9x::IosMediaGeneration(d);
  ASSERT_TRUE(win9x::IosChangeMedium(d, env.MakeImage("other.img", 2880, 3)));
  EXPECT_EQ(win9x::IosMediaGeneration(d), generation + 1);
  EXPECT_NE(v->vrp->VRP_event_flags & VRP_ef_media_change_bits, 0u);
  // The event check looks at the VRP's change bits first. When they are set it runs the media
  // check, which clears them, so the same change is not reported a second time below.
  EXPECT_TRUE(eventCheck());  // runs the check, which consumes the change
  EXPECT_EQ(v->vrp->VRP_event_flags & VRP_ef_media_change_bits, 0u);
  EXPECT_FALSE(eventCheck());
  EXPECT_EQ(check(), kOk);

  // Unlike the change above, which supplied an image, this one makes the next check fail once and
  // then pass. After the eject further down the error repeats, because there is still no medium.
  ASSERT_TRUE(win9x::IosChangeMedium(d));
  EXPECT_EQ(check(), kErrNotReady);
  EXPECT_EQ(check(), kOk);

  win9x::IosEjectMedium(d);
  EXPECT_EQ(check(), kErrNotReady);
  EXPECT_EQ(check(), kErrNotReady);
  std::vector<uint8_t> buf(512);
  EXPECT_EQ(Read(v.get(), 0, 1, buf.data()), kErrNotReady);
  // The VRP given explicitly is passed through.
  EXPECT_EQ(OnCpu([&] { return MediaCheck(static_cast<uint8_t>(d), v->vrp); }), kErrNotReady);
}

TEST(DiskRequest, NewMediumIsReadAfterAChange) {
  BlockioEnv env;
  const int d = env.Attach(env.MakeImage("mo.img", 64), HardDisk(2048));
  auto v = env.Volume(d);
  std::vector<uint8_t> buf(512);
  // Leaves sector 2 of the old medium in the bounce buffer, the very sector that is read again
  // from the new one.
  ASSERT_EQ(Read(v.get(), 9, 1, buf.data()), kOk);
  ASSERT_TRUE(win9x::IosChangeMedium(d, env.MakeImage("new.img", 64, 42)));
  // A new mount attempt starts with the initial query, which drops the bounce sector.
  ASSERT_EQ(OnCpu([&] { return DeviceQuery(kDeviceQueryInitial, v.get()); }), kOk);
  ASSERT_EQ(Read(v.get(), 9, 1, buf.data()), kOk);
  EXPECT_EQ(buf, PatternBlocks(9, 1, 42));
}

TEST(DiskRequest, AsynchronousCompletionWaitsInIfsmgrBlock) {
  BlockioEnv env;
  win9x::IosSetAsyncCompletion(true);
  const std::string path = env.MakeImage("mo.img", 256);
  const int d = env.Attach(path, HardDisk(2048));
  auto v = env.Volume(d);
  std::vector<uint8_t> buf(37 * 512);
  // Blocks 3 to 39 use both paths: block 3 is the end of sector 0 and goes through the bounce
  // sector, and 4 to 39 are the whole sectors 1 to 9. Each path has to wait for its completion
  // before the data is used.
  ASSERT_EQ(Read(v.get(), 3, 37, buf.data()), kOk);
  EXPECT_EQ(buf, PatternBlocks(3, 37));
  const auto data = PatternBlocks(3, 37, 8);
  ASSERT_EQ(Write(v.get(), 3, 37, data.data()), kOk);
  ASSERT_EQ(Read(v.get(), 3, 37, buf.data()), kOk);
  EXPECT_EQ(buf, data);
  win9x::IosFailRequests(d, IOR_READ, IORS_NOT_READY);
  EXPECT_EQ(Read(v.get(), 100, 4, buf.data()), kErrNotReady);
  for (const auto& r : win9x::IosRequestLog(d)) EXPECT_NE(r.status, 0xFFFF);
  EXPECT_EQ(win9x::IosIopsInUse(), 0u);
}

TEST(DiskRequest, IoctlPassThrough) {
  BlockioEnv env;
  const int d = env.Attach(env.MakeImage("hd.img", 4096), HardDisk());
  auto v = env.Volume(d);
  uint8_t params[64] = {};
  // DS is set to this segment and DX to 0 in the cases below, so DS:DX points at params[0].
  win9x::SetSegmentBase(0x1234, params);
  struct Case {
    const char* name;
    uint32_t ax, cx;
    uint16_t options;
    uint16_t expectAx;
    int16_t expectError;
    bool flag16;
  };
  const Case cases[] = {
      {"removable?", 0x4408, 0, 0, 1, 0, true},
      {"get device parameters via DS:DX", 0x440D, 0x0860, 0, 0, 0, true},
      {"get device parameters via ir_data", 0x440D, 0x0860, 1, 0, 0, false},
      {"unknown function", 0x44FF, 0, 0, 1, 1, true},
  };
  for (const Case& c : cases) {
    Client_Reg_Struc regs{};
    // The upper half of EAX is a marker: the driver may replace AX but must leave the rest of the
    // caller's register as it was.
    regs.Client_EAX = 0xABCD0000u | c.ax;
    // The caller counts drives from 1, while the volume designator in the request counts from 0,
    // so 3 becomes 2.
    regs.Client_EBX = 3;  // C:
    regs.Client_ECX = c.cx;
    regs.Client_DS = 0x1234;
    regs.Client_EDX = 0;
    win9x::SetCurrentClientRegs(&regs);
    // A second buffer beside params, so that the place where the data lands shows which pointer
    // was used. Bit 0 of ir_options selects ir_data, and the request then goes without the 16-bit
    // flag.
    uint8_t direct[64] = {};
    ioreq req{};
    req.ir_cregptr = &regs;
    req.ir_options = c.options;
    req.ir_data = direct;
    req.ir_error = -1;
    std::memset(params, 0, sizeof params);
    win9x::IosClearRequestLog(d);
    const Result r = OnCpu([&] { return IoctlPassThrough(&req, v.get()); });
    EXPECT_EQ(r, static_cast<Result>(static_cast<uint16_t>(c.expectError))) << c.name;
    EXPECT_EQ(req.ir_error, c.expectError) << c.name;
    EXPECT_EQ(regs.Client_EAX, 0xABCD0000u | c.expectAx) << c.name;
    const auto log = win9x::IosRequestLog(d);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].func, IOR_GEN_IOCTL);
    EXPECT_EQ(log[0].ioctlFunction, static_cast<uint16_t>(c.ax));
    EXPECT_EQ(log[0].volDesignator, 2);
    EXPECT_TRUE(log[0].flags & IORF_SYNC_COMMAND);
    EXPECT_EQ((log[0].flags & IORF_16BIT_IOCTL) != 0, c.flag16) << c.name;
    if (c.ax == 0x440D) {
      const uint8_t* p = c.options & 1 ? direct : params;
      EXPECT_EQ(p[7] | (p[8] << 8), 512) << c.name;  // bytes per sector
      EXPECT_EQ(p[15] | (p[16] << 8), 4096) << c.name;
    }
  }
  // The registers were a local of the loop and params is a local of this test, so both pointers
  // must be dropped before a later test can reach them.
  win9x::SetCurrentClientRegs(nullptr);
  win9x::ClearSegments();
  EXPECT_EQ(win9x::IosIopsInUse(), 0u);
}

TEST(DiskRequest, LockBufferCountsPagesAndKeepsTheOffset) {
  struct Case {
    uintptr_t address;
    uint32_t length;
    uint32_t pages;
  };
  // The count follows the pages touched, not the length. Two bytes at 0x10FFF lie on two pages,
  // and 4096 bytes at 0x10010 end at 0x1100F and also need two. The last range runs past the top
  // of the address space and gives 0, as an empty one does.
  const Case cases[] = {{0x10000, 0, 0},    {0x10000, 1, 1},    {0x10FFF, 2, 2},
                        {0x10010, 4096, 2}, {0x10000, 8192, 2}, {~uintptr_t{0} - 10, 100, 0}};
  for (const Case& c : cases) {
    uintptr_t address = c.address;
    uintptr_t first = 123;
    const uint32_t pages = LockBuffer(&address, c.length, true, &first);
    EXPECT_EQ(pages, c.pages) << std::hex << c.address << " " << c.length;
    // Zero pages means that nothing was locked, so there is nothing to check or to unlock.
    if (pages != 0) {
      EXPECT_EQ(address, c.address);  // the host maps pages where they are
      EXPECT_EQ(first, c.address >> 12);
      UnlockBuffer(first, pages);
    }
  }
}

}  // namespace
