/*
 * Takes the lock with flock, starting over when a signal interrupts it, and tells a held lock from
 * other errors.
 */
#include "volcheck/image_lock.h"

#include <sys/file.h>

#include <cerrno>

namespace volcheck {

LockOutcome LockImageExclusive(int fd, bool wait) {
  for (;;) {
    if (flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) return LockOutcome::kLocked;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? LockOutcome::kBusy : LockOutcome::kFailed;
  }
}

}  // namespace volcheck
