// Changing an open fork: its length, writing bytes at the position, and
// bringing its catalog record and the volume up to date on flush and close.
// Forks of 4 GB and more are never changed: only the low 32 bits of their
// length would be seen, and a length change from them would free the real
// tail of the file.
#pragma once
#include <cstdint>

#include "catalog/fork_control.h"
#include "format/result.h"

// Frees or allocates blocks so the fork holds exactly what length needs.
// 0x2023 for a fork not opened writable, 0x2012 for a fork of 4 GB or more.
// When the volume runs out of blocks part-way, the fork keeps the blocks it
// got, its length set to them, and 0x2019 is returned.
[[nodiscard]] Result SetForkLength(ForkControl* fc, uint32_t length);
// Writes count bytes at the position, growing the fork first when needed;
// *done gets the bytes written. A write that cannot grow the fork writes
// nothing and leaves its length and blocks as they were. 0x2019 also when the
// end would lie past 4 GB - 1.
[[nodiscard]] Result WriteFork(ForkControl* fc, const void* buffer, uint32_t count, uint32_t* done);
// Sets the content-modification date after writes, writes the catalog record
// back when it changed (only over the same file), then flushes the volume.
[[nodiscard]] Result FlushFork(ForkControl* fc);
// FlushFork; the fork stays open when it fails.
[[nodiscard]] Result CloseFork(ForkControl* fc);
