// VFN_RENAME: renaming an entry, moving it to another folder, or both, with
// open handles and open listings kept in step.
#pragma once
#include "format/result.h"
#include "kernel/ifsmgr.h"

// Source ir_ppath and ir_attr, destination ir_ppath2 and ir_attr2, the
// destination's last element as given in ir_aux2. 0; 270 refused volume; 1
// wildcards in the source or a new name that cannot be made; 3 no folder for
// the destination; 5 the destination is another entry, the source is the root,
// either is the pseudo folder, or a folder would go into itself; 82 disk full.
// ir_attr and ir_ppath are as given on return.
[[nodiscard]] Result RenameEntry(ioreq* req);
