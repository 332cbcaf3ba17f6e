// When a request's change is committed: each change request leaves the volume
// whole, so the commit comes between requests, when enough is held, space was
// given back, a few seconds have passed, or a durable commit was asked for.
#pragma once
#include "format/result.h"

struct VolumeRecord;

// At the end of a request that ran alone on the volume.
[[nodiscard]] Result CommitIfDue(VolumeRecord* volume);
