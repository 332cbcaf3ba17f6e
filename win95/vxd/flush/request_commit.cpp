/*
 * Flushes the volume and then commits its changes when a commit is due, skipping the commit if the
 * flush fails.
 */
#include "flush/request_commit.h"

#include "flush/volume_flush.h"
#include "journal/transaction.h"
#include "record/volume_record.h"

Result CommitIfDue(VolumeRecord* volume) {
  if (!CommitDue(volume)) return kOk;
  const bool durable = DurableCommitAsked(volume);
  Result r = FlushVolume(volume);
  if (r == kOk) r = CommitChanges(volume, durable);
  return r;
}
