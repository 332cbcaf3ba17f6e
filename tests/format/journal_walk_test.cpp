// The journal walker over journals built in memory with the encoders: what it
// hands back must be what a volume would hold after replaying them in order,
// and a journal that does not hold together must hand back nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "format/journal_codec.h"
#include "format/journal_walk.h"

namespace {

// Block number of an entry that must not be replayed. Its data still takes up room in the journal,
// so the walker has to step over it, while the model and the expected counts leave it out.
constexpr uint64_t kKilled = 0xFFFFFFFFFFFFFFFFull;
constexpr uint64_t kVolumeBytes = 1u << 20;
// Counted in 512-byte blocks this is block 1024. Journals meant to hold keep their blocks below
// it, because the walker refuses a block that overlaps the journal.
constexpr uint64_t kJournalAt = 512u << 10;  // where the journal lies on the volume
constexpr uint32_t kBigScratch = 64u << 10;

// bnum counts in units of the journal's headerSize, not in fixed 512-byte blocks: block 3 lies at
// byte 1536 with a 512-byte header and at byte 12288 with a 4096-byte one.
struct Block {
  uint64_t bnum;
  uint32_t bsize;
  uint8_t fill;
};

using Transaction = std::vector<std::vector<Block>>;  // its block lists

// Byte i of a block's contents; differs along the block so that a misplaced
// piece shows.
uint8_t Content(uint8_t fill, uint32_t i) {
  // i * 7 alone repeats every 256 bytes, which would make the 512-byte sectors of a block
  // identical. Adding i >> 9 raises the pattern by one per sector: with fill 0x22, byte 0 is 0x22
  // and byte 512 is 0x23, so swapped sectors differ.
  return static_cast<uint8_t>(fill + i * 7 + (i >> 9));
}

// A journal in memory, appended to from start, and the volume that replaying
// it must leave.
class Journal {
 public:
  Journal(bool big, uint32_t headerSize, uint64_t size, uint32_t blockListSize, uint64_t start)
      : bytes_(size, 0), model_(kVolumeBytes, 0), at_(start) {
    // start is passed for both start and end, so a journal to which nothing is added is empty.
    header_ = {big, start, start, size, blockListSize, 0, headerSize};
  }

  // Appends one block list; returns where it starts.
  uint64_t List(const std::vector<Block>& blocks, bool more) {
    // Kept because at_ moves on below; SetList and SetEntry need this offset to find the list
    // again.
    const uint64_t listAt = at_;
    std::vector<uint8_t> area(header_.blockListSize, 0);
    uint32_t data = 0;
    for (const Block& b : blocks) data += b.bsize;
    // A 1024-byte list area gives (1024 - 16) / 16 = 63 slots. numBlocks is one more than the
    // blocks given, since slot 0 is the list's own, and bytesUsed covers the list area as well as
    // the data behind it.
    const BlockListFields fields = {static_cast<uint16_t>((header_.blockListSize - 16) / 16),
                                    static_cast<uint16_t>(blocks.size() + 1),
                                    header_.blockListSize + data,
                                    0,
                                    kBlockListFirstHeader,
                                    more ? 1u : 0u};
    EncodeBlockList(area.data(), header_.bigEndian, fields);
    // Block entries begin at slot 1; writing one to slot 0 would overwrite what the list keeps
    // there.
    for (uint32_t i = 0; i < blocks.size(); ++i)
      EncodeBlockInfo(area.data(), i + 1, header_.bigEndian, {blocks[i].bnum, blocks[i].bsize, 0});
    // The full list area is written however few entries it has, so block data starts blockListSize
    // bytes after listAt and not right behind the last entry.
    Put(at_, area.data(), header_.blockListSize);
    at_ = Step(at_, header_.blockListSize);
    // Data follows in the order of the entries. The model takes the blocks in that same order, so
    // a later copy of a block overwrites an earlier one there, as it must on a replayed volume.
    for (const Block& b : blocks) {
      std::vector<uint8_t> content(b.bsize);
      for (uint32_t i = 0; i < b.bsize; ++i) content[i] = Content(b.fill, i);
      Put(at_, content.data(), b.bsize);
      at_ = Step(at_, b.bsize);
      if (b.bnum != kKilled)
        std::memcpy(model_.data() + b.bnum * header_.headerSize, content.data(), b.bsize);
    }
    return listAt;
  }

  // Appends one transaction. Every list but the last is marked as having another one behind it,
  // which is what joins several lists into one transaction; the returned offsets are in that
  // order.
  std::vector<uint64_t> Add(const Transaction& t) {
    std::vector<uint64_t> lists;
    for (size_t i = 0; i < t.size(); ++i) lists.push_back(List(t[i], i + 1 < t.size()));
    return lists;
  }

  // Writes the header for what has been appended (end where appending stopped
  // unless set otherwise).
  void Seal() {
    // A test that wants a wrong end must change header() after this and call Encode, because a
    // second Seal would put at_ back.
    header_.end = at_;
    Encode();
  }
  // The encoder computes the checksum anew, so a changed field reaches the walker under a checksum
  // that matches it.
  void Encode() { EncodeJournalHeaderFields(bytes_.data(), header_); }

  // Re-encodes the list at listAt, its checksum made right again.
  void SetList(uint64_t listAt, const std::function<void(BlockListFields&)>& change) {
    // Only the checksummed head of the list is read and written back, so block entries beyond it
    // keep their bytes. Get and Put follow the wrap, so listAt may be any place in the buffer.
    uint8_t head[kBlockListChecksumBytes];
    Get(listAt, head, sizeof(head));
    BlockListFields f = {};
    DecodeBlockList(head, header_.bigEndian, &f);
    change(f);
    EncodeBlockList(head, header_.bigEndian, f);
    Put(listAt, head, sizeof(head));
  }
  void SetEntry(uint64_t listAt, uint32_t i, const std::function<void(BlockInfoFields&)>& change) {
    // The codec finds slot 0 at byte 16 of a list. The single entry is therefore placed at raw +
    // 16 and handled as slot 0, whatever its real slot i is; the first 16 bytes of raw are never
    // read here.
    uint8_t raw[32];
    // i counts slots, so 1 is the first block's entry, 32 bytes into the list. The offset goes
    // through Step because the entry may lie beyond the wrap even when the list's start does not.
    const uint64_t entryAt = Step(listAt, 16 + 16 * i);
    Get(entryAt, raw + 16, 16);
    BlockInfoFields info = {};
    DecodeBlockInfo(raw, 0, header_.bigEndian, &info);
    change(info);
    EncodeBlockInfo(raw, 0, header_.bigEndian, info);
    Put(entryAt, raw + 16, 16);
  }

  // Changes made through this reach the journal's bytes only with the next Encode or Seal.
  JournalHeaderFields& header() { return header_; }
  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& model() const { return model_; }

 private:
  // Moves a byte at a time and goes from the last byte to headerSize, never to 0, so appended data
  // cannot overwrite the header. In a 16384-byte journal with a 512-byte header, one step from
  // 16383 gives 512. It does not use JournalAdvance, so an error there cannot hide in the layout
  // the walker is tested against. at must lie inside the journal.
  uint64_t Step(uint64_t at, uint64_t n) const {
    for (; n > 0; --n)
      if (++at == bytes_.size()) at = header_.headerSize;
    return at;
  }
  void Put(uint64_t at, const uint8_t* src, uint32_t n) {
    // Wrapping at each byte lets a list area, an entry or a block be split anywhere by the
    // buffer's end.
    for (uint32_t i = 0; i < n; ++i, at = Step(at, 1)) bytes_[at] = src[i];
  }
  void Get(uint64_t at, uint8_t* dst, uint32_t n) const {
    for (uint32_t i = 0; i < n; ++i, at = Step(at, 1)) dst[i] = bytes_[at];
  }

  std::vector<uint8_t> bytes_;
  // The volume as it must look after a replay. It starts as zeros, as Replay's volume does, so the
  // two can be compared whole and a stray write outside the expected blocks shows too.
  std::vector<uint8_t> model_;
  JournalHeaderFields header_;
  // Where the next list goes. What is appended has to stay smaller than the buffer: a journal that
  // fills it exactly ends where it starts and reads as empty, and one that goes further overwrites
  // its own first list.
  uint64_t at_;
};

// One hand-over to PutBlock. With a small scratch this may be a piece of a block and not the whole
// of it.
struct Call {
  uint64_t at;
  uint32_t bytes;
};

// The caller's side: the journal to read, the volume written, what was asked.
struct Replay {
  // Not owned. It has to be set before the walk, as ReadJournal follows it unchecked; Walk does
  // so.
  const std::vector<uint8_t>* journal = nullptr;
  std::vector<uint8_t> volume = std::vector<uint8_t>(kVolumeBytes, 0);
  std::vector<Call> calls;
  uint32_t reads = 0;
  uint32_t failReadAt = 0;  // the nth read fails (1 and up), 0 never
  // Counts hand-overs as failReadAt counts reads: 1 is the first, 0 never fails.
  uint32_t failBlockAt = 0;
};

Result ReadJournal(void* context, uint64_t offset, uint32_t length, uint8_t* into) {
  auto* r = static_cast<Replay*>(context);
  // The count goes up before it is compared, so the first read is number 1 and a failReadAt of 0
  // matches none.
  if (++r->reads == r->failReadAt) return kErrSectorNotFound;
  // offset is compared with the size first so that the subtraction cannot go below zero. Offsets
  // count from the journal's start, not the volume's. A read of no bytes also fails the test.
  if (length == 0 || offset > r->journal->size() || length > r->journal->size() - offset) {
    ADD_FAILURE() << "read of " << length << " at " << offset << " outside the journal";
    return kErrInvalid;
  }
  std::memcpy(into, r->journal->data() + offset, length);
  return kOk;
}

Result PutBlock(void* context, uint64_t volumeOffset, const uint8_t* data, uint32_t bytes) {
  auto* r = static_cast<Replay*>(context);
  // Recorded before the failure is considered, so the call that fails is counted too.
  r->calls.push_back({volumeOffset, bytes});
  if (r->calls.size() == r->failBlockAt) return kErrWriteProtect;
  if (volumeOffset > kVolumeBytes || bytes > kVolumeBytes - volumeOffset) {
    ADD_FAILURE() << "block of " << bytes << " at " << volumeOffset << " outside the volume";
    return kErrInvalid;
  }
  std::memcpy(r->volume.data() + volumeOffset, data, bytes);
  return kOk;
}

Result Walk(Journal& j, Replay* replay, JournalWalkSummary* summary, bool apply = true,
            uint32_t scratchSize = kBigScratch) {
  // Allocated at exactly the size the walker is told, so a memory checker can catch a write beyond
  // it.
  std::vector<uint8_t> scratch(scratchSize);
  replay->journal = &j.bytes();
  // A null block callback asks for checking and counting only. The journal's size is the real
  // length of the buffer, which is how a header that claims more than there is can be found out.
  const JournalWalk walk = {ReadJournal, apply ? PutBlock : nullptr,
                            replay,      scratch.data(),
                            scratchSize, kVolumeBytes,
                            kJournalAt,  j.bytes().size()};
  return WalkJournal(j.bytes().data(), walk, summary);
}

JournalWalkSummary Expected(const std::vector<Transaction>& transactions) {
  JournalWalkSummary s = {};
  for (const Transaction& t : transactions) {
    ++s.transactions;
    for (const auto& list : t) {
      ++s.blockLists;
      for (const Block& b : list) {
        // A killed entry adds neither to blocks nor to bytes, though its list still counts. The
        // "killed entry" shape comes to one transaction, one list, two blocks and 1024 bytes.
        if (b.bnum == kKilled) continue;
        ++s.blocks;
        s.bytes += b.bsize;
      }
    }
  }
  return s;
}

void ExpectSummary(const JournalWalkSummary& got, const JournalWalkSummary& want) {
  EXPECT_EQ(got.transactions, want.transactions);
  EXPECT_EQ(got.blockLists, want.blockLists);
  EXPECT_EQ(got.blocks, want.blocks);
  EXPECT_EQ(got.bytes, want.bytes);
}

struct Shape {
  const char* name;
  uint32_t headerSize;
  uint64_t size;
  uint32_t blockListSize;
  std::vector<Transaction> transactions;
};

const std::vector<Shape>& Shapes() {
  // In "later copy wins" the second transaction first writes blocks 40 and 41 in one 1024-byte
  // piece, then block 41 again. The volume must end with fill 0x22 in block 40 and 0x33 in block
  // 41, so order matters within a transaction as well as between two.
  static const std::vector<Shape> shapes = {
      {"empty", 512, 16384, 1024, {}},
      {"one transaction", 512, 16384, 1024, {{{{100, 1024, 0x11}, {300, 512, 0x22}}}}},
      {"several transactions",
       512,
       16384,
       1024,
       {{{{100, 1024, 0x11}}}, {{{7, 512, 0x22}, {8, 2048, 0x33}}}, {{{0, 512, 0x44}}}}},
      {"two chained lists", 512, 16384, 1024, {{{{100, 1024, 0x11}}, {{200, 512, 0x22}, {2, 512, 0x33}}}}},
      {"killed entry", 512, 16384, 1024, {{{{100, 512, 0x11}, {kKilled, 1024, 0x99}, {101, 512, 0x22}}}}},
      {"later copy wins", 512, 16384, 1024, {{{{40, 1024, 0x11}}}, {{{40, 1024, 0x22}, {41, 512, 0x33}}}}},
      {"4096-byte header", 4096, 65536, 4096, {{{{3, 4096, 0x11}, {100, 8192, 0x22}}}, {{{3, 4096, 0x33}}}}},
  };
  return shapes;
}

TEST(JournalWalk, HandsBackWhatReplayingLeaves) {
  for (const Shape& shape : Shapes()) {
    for (const bool big : {true, false}) {
      SCOPED_TRACE(std::string(shape.name) + (big ? " big-endian" : " little-endian"));
      Journal j(big, shape.headerSize, shape.size, shape.blockListSize, shape.headerSize);
      for (const Transaction& t : shape.transactions) j.Add(t);
      j.Seal();

      // Without a block callback the walk must give the same summary as the replay below and hand
      // over nothing.
      Replay check;
      JournalWalkSummary summary = {};
      ASSERT_EQ(Walk(j, &check, &summary, false), kOk);
      ExpectSummary(summary, Expected(shape.transactions));
      EXPECT_TRUE(check.calls.empty());

      Replay replay;
      ASSERT_EQ(Walk(j, &replay, &summary), kOk);
      ExpectSummary(summary, Expected(shape.transactions));
      // One call per block holds only because the big scratch takes the largest block here, 8192
      // bytes, in one piece.
      EXPECT_EQ(replay.calls.size(), summary.blocks);
      EXPECT_TRUE(replay.volume == j.model());
    }
  }
  // The second copy is the one left, and it is handed over after the first.
  Journal j(false, 512, 16384, 1024, 512);
  j.Add({{{40, 512, 0x11}}});
  j.Add({{{40, 512, 0x22}}});
  j.Seal();
  Replay replay;
  JournalWalkSummary summary = {};
  ASSERT_EQ(Walk(j, &replay, &summary), kOk);
  // Both copies are handed over: the walker does not drop the first because a second follows.
  ASSERT_EQ(replay.calls.size(), 2u);
  // Byte 1 of block 40 must be 0x22 + 7 = 0x29, the second copy's contents.
  EXPECT_EQ(replay.volume[40 * 512 + 1], Content(0x22, 1));
}

// The same journal written from every place in the buffer: list areas, their
// entries and block data all come to lie across the buffer's end somewhere.
// The small scratch takes the entries in two windows and the data in pieces.
TEST(JournalWalk, WrapsAroundTheBuffersEnd) {
  std::vector<Block> many;
  // With slot 0 these 40 entries fill 16 + 41 * 16 = 672 bytes of the list area.
  for (uint8_t i = 0; i < 40; ++i) many.push_back({static_cast<uint64_t>(200 + i), 512, i});
  const std::vector<Transaction> transactions = {{many}, {{{10, 4096, 0x77}, {kKilled, 512, 0}}}};
  // The buffer is 32768 - 512 = 32256 bytes. The first transaction takes 1024 + 40 * 512 = 21504
  // of them and the second 1024 + 4096 + 512 = 5632, together 27136, so the end never catches up
  // with the start wherever the journal begins.
  const uint64_t size = 32768;
  for (const bool big : {true, false}) {
    for (uint64_t start = 512; start < size; start += 512) {
      for (const uint32_t scratch : {kBigScratch, kJournalWalkMinScratch}) {
        SCOPED_TRACE("start " + std::to_string(start) + " scratch " + std::to_string(scratch) +
                     (big ? " big-endian" : " little-endian"));
        Journal j(big, 512, size, 1024, start);
        for (const Transaction& t : transactions) j.Add(t);
        j.Seal();
        Replay replay;
        JournalWalkSummary summary = {};
        ASSERT_EQ(Walk(j, &replay, &summary, true, scratch), kOk);
        ExpectSummary(summary, Expected(transactions));
        EXPECT_TRUE(replay.volume == j.model());
        // The number of calls is not compared with the blocks counted, since a small scratch may
        // split a block; what must hold is that pieces are whole sectors and fit the scratch.
        for (const Call& c : replay.calls) {
          EXPECT_EQ(c.bytes % 512, 0u);
          EXPECT_LE(c.bytes, scratch);
        }
      }
    }
  }
}

TEST(JournalWalk, ReadAndBlockFailuresAreReturned) {
  struct Case {
    const char* name;
    uint32_t failReadAt;
    uint32_t failBlockAt;
    Result want;
    size_t calls;  // blocks handed over, the failing one included
  } cases[] = {
      {"first read", 1, 0, kErrSectorNotFound, 0},
      {"read while checking", 3, 0, kErrSectorNotFound, 0},
      {"read while replaying", 8, 0, kErrSectorNotFound, 1},
      {"first block", 0, 1, kErrWriteProtect, 1},
      {"second block", 0, 2, kErrWriteProtect, 2},
  };
  // Checking runs over the whole journal before the first block is handed over, so a read that
  // fails during it leaves no calls. Read 8 comes after the four checking reads, when one block
  // has already gone out. Errors from either callback must come back unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two lists of two entries: checking reads each list's head and entries (4 reads).
    Journal j(true, 512, 16384, 1024, 512);
    j.Add({{{100, 512, 1}, {101, 512, 2}}, {{102, 512, 3}, {103, 512, 4}}});
    j.Seal();
    Replay replay;
    replay.failReadAt = c.failReadAt;
    replay.failBlockAt = c.failBlockAt;
    // Filled with ones so that the check below shows the walker clearing the counts even when it
    // fails.
    JournalWalkSummary summary = {1, 1, 1, 1};
    EXPECT_EQ(Walk(j, &replay, &summary), c.want);
    EXPECT_EQ(replay.calls.size(), c.calls);
    EXPECT_EQ(summary.transactions, 0u);
  }
}

TEST(JournalWalk, RefusesAWalkItCannotDo) {
  Journal j(true, 512, 16384, 1024, 512);
  j.Add({{{100, 512, 1}}});
  j.Seal();
  std::vector<uint8_t> scratch(kBigScratch);
  Replay replay;
  replay.journal = &j.bytes();
  // The journal itself holds, so kErrInvalid can only come from how the walk is set up; damage
  // would give kErrJournalDamaged. The scratch is one byte below the least allowed.
  JournalWalk walk = {ReadJournal,  PutBlock,   &replay,         scratch.data(), kJournalWalkMinScratch - 1,
                      kVolumeBytes, kJournalAt, j.bytes().size()};
  EXPECT_EQ(WalkJournal(j.bytes().data(), walk, nullptr), kErrInvalid);
  // Made good again so that the missing read callback is the only reason left to refuse.
  walk.scratchSize = kBigScratch;
  walk.read = nullptr;
  EXPECT_EQ(WalkJournal(j.bytes().data(), walk, nullptr), kErrInvalid);
  EXPECT_TRUE(replay.calls.empty());
}

TEST(JournalWalk, AdvanceWrapsToTheHeader) {
  JournalHeaderFields h = {};
  h.headerSize = 512;
  h.size = 4096;  // a buffer of 3584 bytes
  // Landing exactly on size counts as a wrap: 4000 + 96 gives 512, not 4096. In the last row
  // offset plus length does not fit 64 bits, so the length has to be reduced first: ~0 % 3584 is
  // 1023, and 4095 + 1023 - 3584 = 1534.
  struct Case {
    uint64_t offset, length, want;
  } cases[] = {
      {512, 0, 512},
      {512, 100, 612},
      {4000, 95, 4095},
      {4000, 96, 512},
      {4000, 100, 516},
      {1024, 3584, 1024},
      {1024, 3584 * 3 + 5, 1029},
      {4095, ~0ull, 4095 - 3584 + (~0ull % 3584)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " + " + std::to_string(c.length));
    EXPECT_EQ(JournalAdvance(h, c.offset, c.length), c.want);
  }
  // The buffer's length is now zero, and taking a remainder by it would divide by zero.
  h.size = 512;  // no buffer at all
  EXPECT_EQ(JournalAdvance(h, 512, 1000), 512u);
}

// Every row spoils one thing in a journal that otherwise holds: two
// transactions, the second of two chained lists, the last wrapping. Entry
// rows change the first list's 1024-byte block.
TEST(JournalWalk, RefusesJournalsThatDoNotHoldTogether) {
  struct Lists {
    uint64_t a, b, c;  // the lists in journal order
  };
  using Spoil = std::function<void(Journal&, const Lists&)>;
  // Encodes the header again after the change, so its checksum matches and the row tests the field
  // itself.
  const auto header = [](std::function<void(JournalHeaderFields&)> change) -> Spoil {
    return [change](Journal& j, const Lists&) {
      change(j.header());
      j.Encode();
    };
  };
  // Changes the first list and renews its checksum, so the refusal has to come from the field's
  // value.
  const auto list = [](std::function<void(BlockListFields&)> change) -> Spoil {
    return [change](Journal& j, const Lists& l) { j.SetList(l.a, change); };
  };
  // Slot 2 of the first list is block 101, 1024 bytes long. Being two 512-byte blocks, it can
  // straddle a border that its first block does not reach.
  const auto entry = [](std::function<void(BlockInfoFields&)> change) -> Spoil {
    return [change](Journal& j, const Lists& l) { j.SetEntry(l.a, 2, change); };
  };
  // 2048 blocks, of which the journal takes 1024 to 1055. A 1024-byte block at 2047, 1023 or 1055
  // thus crosses an edge. Block 1 << 56 times 512 would wrap to 0 in 64 bits and pass for a valid
  // place if multiplied before being checked.
  const uint64_t volumeBlocks = kVolumeBytes / 512;
  const uint64_t journalBlock = kJournalAt / 512;
  struct Case {
    const char* name;
    Spoil spoil;
  } cases[] = {
      {"header checksum", [](Journal& j, const Lists&) { j.bytes()[12] ^= 1; }},
      {"header magic", [](Journal& j, const Lists&) { j.bytes()[1] ^= 1; }},
      {"list checksum", [](Journal& j, const Lists& l) { j.bytes()[l.b + 5] ^= 2; }},
      {"first entry under the list checksum",
       [](Journal& j, const Lists& l) { j.bytes()[l.b + 16 + 11] ^= 2; }},
      {"numBlocks 0", list([](BlockListFields& f) { f.numBlocks = 0; })},
      {"numBlocks over maxBlocks", list([](BlockListFields& f) { f.maxBlocks = f.numBlocks - 1; })},
      {"entries past the list area", list([](BlockListFields& f) { f.numBlocks = f.maxBlocks = 64; })},
      {"bytesUsed short", list([](BlockListFields& f) { f.bytesUsed -= 512; })},
      {"bytesUsed long",
       [](Journal& j, const Lists& l) {
         // The last list, end moved with it: nothing follows to be misread.
         j.SetList(l.c, [](BlockListFields& f) { f.bytesUsed += 512; });
         // Moves end along with the longer list, so that the entries' sum falling 512 bytes short
         // is what remains wrong.
         j.header().end = JournalAdvance(j.header(), j.header().end, 512);
         j.Encode();
       }},
      {"bytesUsed below the list area", list([](BlockListFields& f) { f.bytesUsed = 512; })},
      {"bytesUsed 0", list([](BlockListFields& f) { f.bytesUsed = 0; })},
      {"bytesUsed past end",
       [](Journal& j, const Lists& l) {
         // Its entries agree with it: only end gives it away.
         j.SetList(l.c, [](BlockListFields& f) { f.bytesUsed += 512; });
         // The block grows with the list, so the sizes add up and the list merely runs 512 bytes
         // beyond the header's end.
         j.SetEntry(l.c, 1, [](BlockInfoFields& e) { e.bsize += 512; });
       }},
      {"bytesUsed huge", list([](BlockListFields& f) { f.bytesUsed = 0xFFFFFE00; })},
      {"list going once round the buffer",
       [](Journal& j, const Lists& l) {
         // Its entries agree with it: only the walk's progress gives it away.
         uint32_t was = 0;
         // 16384 - 512 is the length of the buffer, so stepping over this list leads back to the
         // list itself. A walker that trusted it would never reach the end.
         j.SetList(l.a, [&](BlockListFields& f) {
           was = f.bytesUsed;
           f.bytesUsed = 16384 - 512;
         });
         // Grows the first block by what the list gained, 15872 - 2560 = 13312 bytes, so the
         // entries still add up to bytesUsed.
         j.SetEntry(l.a, 1, [&](BlockInfoFields& e) { e.bsize += 16384 - 512 - was; });
       }},
      {"another list promised at end",
       [](Journal& j, const Lists& l) { j.SetList(l.c, [](BlockListFields& f) { f.next = 1; }); }},
      {"end inside a list", header([](JournalHeaderFields& h) { h.end -= 512; })},
      {"bsize 0", entry([](BlockInfoFields& e) { e.bsize = 0; })},
      {"bsize not a multiple of 512", entry([](BlockInfoFields& e) { e.bsize = 513; })},
      {"bsize huge", entry([](BlockInfoFields& e) { e.bsize = 0xFFFFFE00; })},
      {"killed entry of bsize 0", entry([](BlockInfoFields& e) {
         // A killed entry is not written, but its size still tells where the next data lies, so it
         // is held to the same rule.
         e.bnum = kKilled;
         e.bsize = 0;
       })},
      {"block at the volume's end", entry([=](BlockInfoFields& e) { e.bnum = volumeBlocks; })},
      {"block across the volume's end", entry([=](BlockInfoFields& e) { e.bnum = volumeBlocks - 1; })},
      {"block number overflowing", entry([](BlockInfoFields& e) { e.bnum = 1ull << 56; })},
      {"block inside the journal", entry([=](BlockInfoFields& e) { e.bnum = journalBlock + 3; })},
      {"block across the journal's start", entry([=](BlockInfoFields& e) { e.bnum = journalBlock - 1; })},
      {"block across the journal's end",
       entry([=](BlockInfoFields& e) { e.bnum = journalBlock + 16384 / 512 - 1; })},
      {"start 0", header([](JournalHeaderFields& h) { h.start = 0; })},
      {"start at size", header([](JournalHeaderFields& h) { h.start = h.size; })},
      {"start unaligned", header([](JournalHeaderFields& h) { h.start += 16; })},
      {"end past size", header([](JournalHeaderFields& h) { h.end = h.size + 512; })},
      {"end unaligned", header([](JournalHeaderFields& h) { h.end += 16; })},
      {"headerSize 0", header([](JournalHeaderFields& h) { h.headerSize = 0; })},
      {"headerSize not a power of two", header([](JournalHeaderFields& h) { h.headerSize = 1536; })},
      {"headerSize 256", header([](JournalHeaderFields& h) { h.headerSize = 256; })},
      {"headerSize 128 KB", header([](JournalHeaderFields& h) { h.headerSize = 128u << 10; })},
      {"size below headerSize", header([](JournalHeaderFields& h) { h.size = 256; })},
      {"size equal to headerSize", header([](JournalHeaderFields& h) { h.size = h.headerSize; })},
      {"size not a multiple of headerSize", header([](JournalHeaderFields& h) { h.size -= 256; })},
      {"size past the journal", header([](JournalHeaderFields& h) { h.size *= 2; })},
      {"blockListSize 0", header([](JournalHeaderFields& h) { h.blockListSize = 0; })},
      {"blockListSize not a multiple of 512", header([](JournalHeaderFields& h) { h.blockListSize = 1000; })},
      {"blockListSize of the whole journal", header([](JournalHeaderFields& h) { h.blockListSize = 16384; })},
  };
  for (const Case& c : cases) {
    for (const bool big : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (big ? " big-endian" : " little-endian"));
      // Starting at 10240, the lists lie at 10240, 12800 and 14848. The third needs 3072 bytes,
      // 1536 of them before the buffer's end, so its data wraps and the journal ends at 2048.
      Journal j(big, 512, 16384, 1024, 512 * 20);
      const uint64_t a = j.List({{100, 512, 1}, {101, 1024, 2}}, false);
      const uint64_t b = j.List({{102, 512, 3}, {kKilled, 512, 4}}, true);
      const uint64_t last = j.List({{103, 2048, 5}}, false);
      j.Seal();
      Replay good;
      // Proves that the journal holds before it is spoiled; otherwise a refusal below might have
      // nothing to do with the row. It also shows that the summary may be null.
      ASSERT_EQ(Walk(j, &good, nullptr), kOk);
      c.spoil(j, {a, b, last});
      // The small scratch sees the entries in more than one window, so the checks have to hold
      // across windows too.
      for (const uint32_t scratch : {kBigScratch, kJournalWalkMinScratch}) {
        Replay replay;
        JournalWalkSummary summary = {1, 1, 1, 1};
        EXPECT_EQ(Walk(j, &replay, &summary, true, scratch), kErrJournalDamaged);
        // Nothing may be handed over even when the damage is in the last list and the first
        // transaction is whole: a journal is replayed entirely or not at all.
        EXPECT_TRUE(replay.calls.empty());
        EXPECT_EQ(summary.blocks, 0u);
      }
    }
  }
}

// The fuzz target's seeds are journals that hold: they must stay so.
TEST(JournalWalk, FuzzSeedsWalk) {
  const std::string dir = std::string(QUILLFER_SOURCE_DIR) + "/fuzz/journal_corpus/";
  for (const char* name : {"two-transactions.jnl", "wrapped-chained.jnl"}) {
    SCOPED_TRACE(name);
    std::ifstream in(dir + name, std::ios::binary);
    ASSERT_TRUE(in) << dir + name;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // WalkJournal is given the header by pointer alone, so the file has to be long enough before
    // the call.
    ASSERT_GE(bytes.size(), 4096u);
    std::vector<uint8_t> scratch(kBigScratch);
    Replay replay;
    replay.journal = &bytes;
    // The seeds are walked against the same volume size and journal place as the built journals,
    // so their blocks have to fit those.
    const JournalWalk walk = {ReadJournal, PutBlock,     &replay,    scratch.data(),
                              kBigScratch, kVolumeBytes, kJournalAt, bytes.size()};
    JournalWalkSummary summary = {};
    EXPECT_EQ(WalkJournal(bytes.data(), walk, &summary), kOk);
    // Keeps a seed that has become an empty journal from passing, since that would walk without
    // error.
    EXPECT_GE(summary.transactions, 2u);
  }
}

}  // namespace
