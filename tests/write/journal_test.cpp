// Journaled HFS Plus: an empty journal leaves the volume writable, and what we
// write carries our own last-mounted version; one elsewhere or unreadable
// write-protects it (Mac OS would replay it over our changes); one that claims
// transactions without its checksum refuses the mount and nothing is written.
#include <gtest/gtest.h>

#include "catalog/catalog_change.h"
#include "flush/volume_mark.h"
#include "format/journal_codec.h"
#include "volume/journal_rule.h"
#include "write/write_test_support.h"

using namespace writetest;
using enginetest::EngineTest;
using enginetest::GetBE32;
using enginetest::PutBE32;

namespace {

// Byte offset of the volume header in an image whose volume starts at byte 0; header fields are
// addressed as kVh plus their offset.
constexpr size_t kVh = 1024;

enum class Journal { kNeedsInit, kEmpty, kPending, kPendingLittleEndian, kOnOtherDevice, kBadMagic };

struct JournalCase {
  const char* name;
  // The refused cases put 0 here because the test returns before it compares the state.
  Journal journal;
  uint8_t state;
  Result mount;
};

// Rewrites the fixture's journal info block and journal header.
void Patch(std::vector<uint8_t>& b, Journal journal) {
  const uint32_t blockSize = GetBE32(b, kVh + 40);
  const size_t info = static_cast<size_t>(GetBE32(b, kVh + 12)) * blockSize;
  // The journal's 64-bit byte offset is stored as two big-endian halves. It indexes the image
  // directly, so it has to count from byte 0 of the file.
  const size_t offset = (static_cast<size_t>(GetBE32(b, info + 36)) << 32) | GetBE32(b, info + 40);
  uint32_t flags = kJournalInFileSystem;
  // This flag is all that sets kNeedsInit apart from kEmpty; both get the same journal header
  // below.
  if (journal == Journal::kNeedsInit) flags |= kJournalNeedsInit;
  if (journal == Journal::kOnOtherDevice) flags = kJournalOnOtherDevice;
  // The info block stays big-endian in every case; only the journal header changes byte order.
  PutBE32(b, info, flags);
  const bool little = journal == Journal::kPendingLittleEndian;
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b.at(at + i) = static_cast<uint8_t>(little ? v >> (8 * i) : v >> (24 - 8 * i));
  };
  // Little-endian order also swaps the halves: 8192 (0x2000) puts 00 20 00 00 at +0 and zeros at
  // +4, while big-endian puts zeros first and 00 00 20 00 at +4.
  auto put64 = [&](size_t at, uint64_t v) {
    put32(at + (little ? 4 : 0), static_cast<uint32_t>(v >> 32));
    put32(at + (little ? 0 : 4), static_cast<uint32_t>(v));
  };
  put32(offset, journal == Journal::kBadMagic ? 0x12345678 : kJournalMagic);
  put32(offset + 4, kJournalEndian);
  const bool pending = journal == Journal::kPending || journal == Journal::kPendingLittleEndian;
  put64(offset + 8, 4096);
  // The journal is empty when start and end are equal, so 4096 to 4096 holds nothing and 4096 to
  // 8192 claims 4096 bytes of transactions.
  put64(offset + 16, pending ? 8192 : 4096);
  put64(offset + 24, 512 * 1024);
}

class JournalTest : public EngineTest, public ::testing::WithParamInterface<JournalCase> {};

TEST_P(JournalTest, JournalDecidesWhetherTheVolumeIsWritten) {
  TempDir dir;
  const std::string path = testsupport::CopyFixture("hfsplus-journaled.img", dir);
  auto bytes = testsupport::ReadFileBytes(path);
  // Patched before the mount, and bytes then serves as the reference for proving that nothing was
  // written.
  Patch(bytes, GetParam().journal);
  testsupport::WriteFileBytes(path, bytes);
  Result r = 0;
  VolumeRecord* v = Mount(path, &r);
  ASSERT_EQ(r, GetParam().mount);
  if (r != kOk) {
    EXPECT_TRUE(testsupport::ReadFileBytes(path) == bytes) << "a refused volume was written";
    return;
  }
  EXPECT_EQ(v->journalState, GetParam().state);
  const bool writable = GetParam().state == kJournalEmpty;
  EXPECT_EQ(v->writeProtectError, writable ? 0u : kErrWriteProtected);
  {
    win9x::CpuHold cpu;
    const CatalogName n = MakeName(v, "new folder");
    EXPECT_EQ(CreateFolder(v, 2, &n), writable ? kOk : kErrWriteProtected);
    // Expected to succeed on a protected volume too; the byte comparison below shows that it left
    // the image alone.
    EXPECT_EQ(MarkVolumeClean(v), kOk);
  }
  const auto after = testsupport::ReadFileBytes(path);
  if (!writable) {
    EXPECT_TRUE(after == bytes) << "a protected volume was written";
    return;
  }
  // Bytes 8 to 11 of the volume header hold the last-mounted version.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&after[kVh + 8]), 4), "QLFR");
  ExpectFsckClean(path);
}

// The names become test name suffixes, so they must be unique and use only characters that
// googletest accepts.
INSTANTIATE_TEST_SUITE_P(
    Journals, JournalTest,
    ::testing::Values(JournalCase{"NeedsInit", Journal::kNeedsInit, kJournalEmpty, kOk},
                      JournalCase{"Empty", Journal::kEmpty, kJournalEmpty, kOk},
                      JournalCase{"PendingWithoutChecksum", Journal::kPending, 0, kErrJournalDamaged},
                      JournalCase{"PendingLittleEndianWithoutChecksum", Journal::kPendingLittleEndian, 0,
                                  kErrJournalDamaged},
                      JournalCase{"OnOtherDevice", Journal::kOnOtherDevice, kJournalUnreadable, kOk},
                      JournalCase{"BadMagic", Journal::kBadMagic, kJournalUnreadable, kOk}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
