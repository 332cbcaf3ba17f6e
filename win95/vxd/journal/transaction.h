// Every change reaches the disk whole or not at all. The cache hands every
// transfer down here: file data goes in place at once; the volume's own
// structures are held in the transaction store until a commit has written
// them to a journal and synced it, and only then go in place. Whoever opens
// the volume next replays a committed transaction that did not finish.
//
// The journal is the volume's own on journaled HFS Plus, in Mac OS's format,
// so that Mac OS replays what we leave; other volumes get one of the same
// layout in the drive's companion file. A drive without a companion writes in
// place, as before journals.
#pragma once
#include <cstdint>

#include "format/result.h"

struct VolumeRecord;

// Blocks of 512 bytes the store holds for all volumes together.
constexpr uint32_t kJournalStoreBlocks = 8192;
// Bytes of the journal kept in a companion file, header included.
constexpr uint64_t kCompanionJournalBytes = 16ull * 1024 * 1024 + 512;

// The store and its buffers, taken once at start.
[[nodiscard]] Result InitialiseJournalStore();
void ReleaseJournalStore();

// The cache's transfers, in volume-relative 512-byte blocks. Reads see the
// blocks the store holds.
[[nodiscard]] Result JournalRead(VolumeRecord* volume, uint32_t block, uint32_t count, uint8_t* into);
// metadata: held for the commit when the volume has a journal; file data and
// every write of a volume without one go in place.
[[nodiscard]] Result JournalWrite(VolumeRecord* volume, uint32_t block, uint32_t count, const uint8_t* data,
                                  bool metadata);

// At mount, once the volume header is read: chooses the volume's journal and
// replays a committed transaction it holds (onto the disk when the volume may
// be written, into the store otherwise). *replayed: something was replayed,
// so the volume's structures must be read again. kErrJournalDamaged when the
// journal does not hold together (nothing is replayed or changed);
// kErrJournalFull when a read-only volume's journal is too large to replay
// in memory.
[[nodiscard]] Result OpenJournal(VolumeRecord* volume, bool* replayed);
// Drops what the store holds for the volume, and its journal settings.
void ForgetJournal(VolumeRecord* volume);

// The allocator gave blocks back: no later request may write file data there
// before this transaction is on the disk, so it is committed at the request's end.
void NoteSpaceFreed(VolumeRecord* volume);
bool HasHeldChanges(const VolumeRecord* volume);
// Whether the volume's changes go through a journal (its own or a companion).
bool ChangesAreJournaled(const VolumeRecord* volume);
// A durable commit asked for while a request is part way through its change:
// made when that request ends.
void AskDurableCommit(VolumeRecord* volume);
bool DurableCommitAsked(const VolumeRecord* volume);
// Whether the held changes should be committed at the end of this request:
// space given back, store or journal filling up, or held for a few seconds.
bool CommitDue(const VolumeRecord* volume);

// Writes the held blocks to the journal, syncs, marks them committed, then
// writes them in place. durable: on the disk for good when it returns (with
// nothing held, a drive flush).
[[nodiscard]] Result CommitChanges(VolumeRecord* volume, bool durable);
// A drive flush whether or not anything was written since the last one: what
// a caller asks to be on the disk for good is, whoever wrote it.
[[nodiscard]] Result SyncDisk(VolumeRecord* volume);
// After the last commit at dismount: the journal left empty and synced; the
// companion file removed.
[[nodiscard]] Result CloseJournal(VolumeRecord* volume);
