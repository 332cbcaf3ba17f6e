// quillfer info on a journaled HFS Plus volume says whether the journal is
// empty, and why a volume whose journal holds transactions is write-protected.
#include <gtest/gtest.h>

#include "cli/cli_test_support.h"
#include "support/test_support.h"

namespace {

using clitest::Quote;
using clitest::RunQuillfer;
using testsupport::TempDir;

uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b.at(at)} << 24) | (uint32_t{b.at(at + 1)} << 16) | (uint32_t{b.at(at + 2)} << 8) |
         b.at(at + 3);
}
void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The fixture's journal made to hold one transaction (start 4096, end 8192).
std::string PendingJournalImage(const TempDir& dir) {
  const std::string path = testsupport::CopyFixture("hfsplus-journaled.img", dir);
  auto b = testsupport::ReadFileBytes(path);
  const uint32_t blockSize = Be32(b, 1024 + 40);
  const size_t info = size_t{Be32(b, 1024 + 12)} * blockSize;
  const size_t offset = (size_t{Be32(b, info + 36)} << 32) | Be32(b, info + 40);
  PutBe32(b, info, 1);                 // in the file system, initialised
  PutBe32(b, offset, 0x4A4E4C78);      // magic
  PutBe32(b, offset + 4, 0x12345678);  // endian
  PutBe32(b, offset + 12, 4096);       // start
  PutBe32(b, offset + 20, 8192);       // end
  PutBe32(b, offset + 28, 512 * 1024);
  testsupport::WriteFileBytes(path, b);
  return path;
}

std::string Field(const std::string& out, const std::string& name) {
  const size_t at = out.find(name + ":");
  if (at == std::string::npos) return "";
  const size_t end = out.find('\n', at);
  std::string value = out.substr(at + name.size() + 1, end - at - name.size() - 1);
  value.erase(0, value.find_first_not_of(' '));
  return value;
}

TEST(CliJournal, InfoSaysWhyAVolumeWithPendingTransactionsIsWriteProtected) {
  TempDir dir;
  const auto r = RunQuillfer("info " + Quote(PendingJournalImage(dir)), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Field(r.out, "Journal"), "yes, holds transactions");
  EXPECT_NE(Field(r.out, "Write-protected").find("journal holds transactions"), std::string::npos) << r.out;
}

TEST(CliJournal, InfoShowsAnEmptyJournalAsWritable) {
  TempDir dir;
  const auto r = RunQuillfer("info " + Quote(testsupport::Fixture("hfsplus-journaled.img")), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Field(r.out, "Journal"), "yes, empty");
  EXPECT_EQ(Field(r.out, "Write-protected"), "no");
}

}  // namespace
