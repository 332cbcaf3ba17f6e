// An exclusive lock on an image file, so that a repair never writes under a
// mount or another command. Advisory (flock): every quillfer command that
// writes an image takes it the same way.
#pragma once

namespace volcheck {

enum class LockOutcome { kLocked, kBusy, kFailed };

// LOCK_EX on fd, waiting for other holders when wait; else kBusy when another
// holder has it. Released when the file is closed.
LockOutcome LockImageExclusive(int fd, bool wait = false);

// What the user is told when the lock is held.
constexpr const char* kImageBusyMessage = "in use by another quillfer command or mount";

}  // namespace volcheck
