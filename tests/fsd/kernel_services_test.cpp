// The host's VMM and IFSMgr services as the driver relies on them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "kernel/ifsmgr.h"
#include "kernel/vmm.h"
#include "support/test_support.h"
#include "win9x/vmm.h"

namespace {

// Sets or unsets an environment variable for the lifetime of the object.
class EnvOverride {
 public:
  // The old value is copied into a string before the change, since setenv and unsetenv may
  // invalidate the pointer from getenv. hadOld_ keeps a variable that was empty apart from one
  // that was not set.
  EnvOverride(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, hadOld_ = true;
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  ~EnvOverride() {
    if (hadOld_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, perhaps after someone else had changed it.
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass literals.
  const char* name_;
  std::string old_;
  bool hadOld_ = false;
};

TEST(GetConfigDirectory, Rules) {
  // A null value means that the variable is unset. The table shows that an empty one counts the
  // same, that QUILLFER_WINDIR comes before XDG_CONFIG_HOME and that before HOME, and that the
  // result ends in exactly one slash.
  struct Case {
    const char* windir;
    const char* xdg;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/w/dir", "/x", "/h", "/w/dir/"},
      {"/w/dir/", "/x", "/h", "/w/dir/"},
      {"", "/x", "/h", "/x/quillfer/"},
      {nullptr, "/x", "/h", "/x/quillfer/"},
      {nullptr, "/x/", "/h", "/x/quillfer/"},
      {nullptr, nullptr, "/h", "/h/.config/quillfer/"},
      {nullptr, "", "/h/", "/h/.config/quillfer/"},
  };
  for (const Case& c : cases) {
    // The three overrides last for one round, so no case sees the values of the one before.
    EnvOverride windir("QUILLFER_WINDIR", c.windir);
    EnvOverride xdg("XDG_CONFIG_HOME", c.xdg);
    EnvOverride home("HOME", c.home);
    EXPECT_STREQ(Get_Config_Directory(), c.expected)
        << (c.windir ? c.windir : "-") << " " << (c.xdg ? c.xdg : "-") << " " << c.home;
  }
}

// Returns the service's error code, 0 for success; the handle comes back through the answer
// pointer.
uint32_t Open(const std::string& path, uint32_t* handle) {
  Ring0FileIoArgs args{};
  args.path = path.c_str();
  args.accessMode = ACCESS_READONLY;
  args.action = ACTION_OPENEXISTING;
  return IFSMgr_Ring0_FileIO(R0_OPENCREATFILE, args, handle);
}

// The position is passed with each read, so reads do not depend on one another. got receives the
// number of bytes read.
uint32_t Read(uint32_t handle, void* buffer, uint32_t count, uint32_t position, uint32_t* got) {
  Ring0FileIoArgs args{};
  args.handle = handle;
  args.buffer = buffer;
  args.count = count;
  args.position = position;
  return IFSMgr_Ring0_FileIO(R0_READFILE, args, got);
}

uint32_t Close(uint32_t handle) {
  Ring0FileIoArgs args{};
  args.handle = handle;
  uint32_t answer = 0;
  return IFSMgr_Ring0_FileIO(R0_CLOSEFILE, args, &answer);
}

TEST(Ring0FileIo, OpenReadClose) {
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir / "MAC_EMAP.CFG", {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});

  uint32_t handle = 0;
  ASSERT_EQ(Open(dir / "MAC_EMAP.CFG", &handle), 0u);
  EXPECT_NE(handle, 0u);
  char buf[16] = {};
  // Starts at a value no read here can give, so the check below shows that the service wrote it.
  uint32_t got = 99;
  // Five bytes from position 3 of "0123456789" are "34567".
  ASSERT_EQ(Read(handle, buf, 5, 3, &got), 0u);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(std::string(buf, 5), "34567");
  ASSERT_EQ(Read(handle, buf, 16, 0, &got), 0u);
  EXPECT_EQ(got, 10u) << "a read past the end stops at the end";
  // Position 50 lies beyond the ten bytes: that is a success with 0 bytes, not an error.
  ASSERT_EQ(Read(handle, buf, 4, 50, &got), 0u);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(Close(handle), 0u);
  EXPECT_EQ(Close(handle), 6u) << "a closed handle is refused";
  EXPECT_EQ(Read(handle, buf, 1, 0, &got), 6u);
}

TEST(Ring0FileIo, Refusals) {
  testsupport::TempDir dir;
  uint32_t handle = 0;
  EXPECT_EQ(Open(dir / "missing.cfg", &handle), 2u);
  testsupport::WriteFileBytes(dir / "plain", {1});
  // "plain" is a file, so the path leading to the name is at fault: 3, where a missing name in an
  // existing folder gives 2.
  EXPECT_EQ(Open(dir / "plain/inside.cfg", &handle), 3u);
  EXPECT_EQ(Close(0), 6u);
  EXPECT_EQ(Close(2 + 1), 6u) << "descriptors not opened through the service are not closed";
  Ring0FileIoArgs args{};
  uint32_t answer = 0;
  EXPECT_EQ(IFSMgr_Ring0_FileIO(0xD601, args, &answer), 1u);
  // The handle in args is 0, which alone would give 6; the 87 shows that the missing answer
  // pointer is refused first.
  EXPECT_EQ(IFSMgr_Ring0_FileIO(R0_READFILE, args, nullptr), 87u);
}

TEST(MapFlat, SegmentAndOffsetOfTheCurrentClient) {
  uint8_t buffer[0x100] = {};
  Client_Reg_Struc regs{};
  regs.Client_DS = 0x1234;
  regs.Client_EDX = 0xABCD0010;  // a 16-bit caller: only DX counts
  win9x::SetCurrentClientRegs(&regs);
  win9x::SetSegmentBase(0x1234, buffer);
  // Map_Flat takes the offsets of the two registers within the client structure, not their values.
  const uint32_t ds = offsetof(Client_Reg_Struc, Client_DS);
  const uint32_t dx = offsetof(Client_Reg_Struc, Client_EDX);
  EXPECT_EQ(Map_Flat(ds, dx), reinterpret_cast<uintptr_t>(buffer + 0x10));

  // All bits set is the failure answer. It is expected for a segment without a base, for an offset
  // outside the structure or not that of a usable register, and when there is no current client.
  const uintptr_t unmapped = ~uintptr_t{0};
  regs.Client_DS = 0x99;
  EXPECT_EQ(Map_Flat(ds, dx), unmapped);
  regs.Client_DS = 0x1234;
  EXPECT_EQ(Map_Flat(sizeof(Client_Reg_Struc), dx), unmapped);
  EXPECT_EQ(Map_Flat(ds, 2), unmapped);
  // The host keeps this pointer and the segment table beyond the test, while regs and buffer live
  // on its stack, so both are cleared.
  win9x::SetCurrentClientRegs(nullptr);
  EXPECT_EQ(Map_Flat(ds, dx), unmapped);
  win9x::ClearSegments();
}

TEST(PageLock, GlobalAddressKeepsThePageOffset) {
  static uint8_t buffer[10000];
  const uintptr_t address = reinterpret_cast<uintptr_t>(buffer + 4321);
  // The service works in pages of 4096 bytes: it takes a page number and gives the address of the
  // page's start, so the caller adds the low 12 bits back.
  const uintptr_t global = _LinPageLock(address >> 12, 2, PAGEMAPGLOBAL | PAGEMARKDIRTY);
  ASSERT_NE(global, 0u);
  EXPECT_EQ(global + (address & 0xFFF), address);
  EXPECT_NE(_LinPageUnLock(global >> 12, 2, PAGEMAPGLOBAL), 0u);
}

TEST(Heap, FailureInjection) {
  const uint32_t before = win9x::HeapBlocksInUse();
  // The second allocation from here on fails, and only that one; the third succeeds again.
  win9x::SetHeapFailAt(2);
  void* a = _HeapAllocate(64, 0);
  void* b = _HeapAllocate(64, 0);
  void* c = _HeapAllocate(64, 0);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  // The failed allocation must not be counted, so two blocks are added and not three.
  EXPECT_EQ(win9x::HeapBlocksInUse(), before + 2);
  EXPECT_NE(_HeapFree(a, 0), 0u);
  EXPECT_NE(_HeapFree(c, 0), 0u);
  EXPECT_EQ(_HeapFree(nullptr, 0), 0u);
  EXPECT_EQ(win9x::HeapBlocksInUse(), before);
}

TEST(ParsedPathWalk, ElementsByLength) {
  // \AB\C : two elements, the prefix ends after the first.
  alignas(2) uint16_t raw[] = {4 + 6 + 4, 4 + 6, 6, 'A', 'B', 4, 'C'};
  // Lengths are in bytes and include their own field. The header takes 4, "AB" 2 + 4 = 6 and "C" 2
  // + 2 = 4, so the total is 14 and the last element starts at byte 10.
  const auto* path = reinterpret_cast<const ParsedPath*>(raw);
  const PathElement* first = path->pp_elements;
  EXPECT_EQ(first->pe_length, 6);
  const PathElement* last = IFSLastElement(path);
  EXPECT_EQ(IFSNextElement(first), last);
  EXPECT_EQ(last->pe_unichars[0], 'C');
  // Stepping over the last element lands on byte 14, the end, which is how a walk knows where to
  // stop.
  EXPECT_EQ(IFSNextElement(last), IFSEndElement(path));
}

}  // namespace
