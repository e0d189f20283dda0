// The ZulinkEx adapter's status word around a batch. The adapter answers WAIT
// itself, a bounded number of times; an access that keeps answering WAIT past
// that is dropped (a dropped read answers zeros) and the adapter sets the
// status word's drop bit until the status is read. So no reply of a batch is
// used unless the status read just before it and the one just after it both
// show no dropped access. A batch without a reply (writes) is not framed: the
// first status of the next batch that has one tells whether it lost an access.
#pragma once

#include <cstdint>

// The status word bit of an access the adapter dropped (also set for a FAULT
// answer and a packet it could not run); reading the status clears it.
inline constexpr uint32_t ZX_STATUS_DROPPED = 0x00010000;

// Times a repeatable batch goes out before a drop in it fails the operation.
inline constexpr int ZX_BATCH_ATTEMPTS = 4;

// Sends the queued batch framed by two status requests (8A before it, 8A after
// it, in one bulk OUT) and receives its n reply bytes with the two status words
// (one bulk IN). The reply is then the batch's own n bytes, as cmd_receive
// leaves it, still as the adapter sent them.
//  - A drop in the first status: an earlier batch lost an access (a write,
//    as only writes go unframed): 20 at once.
//  - A drop in the second: one of this batch's own accesses was lost. With
//    `queue_abort` (the batch is repeatable: reads, and the address and
//    control writes before them) the batch goes out again, after the ABORT
//    write that `queue_abort` queues to end the access the debug port may
//    still hold, up to ZX_BATCH_ATTEMPTS times in all; without it (or when the
//    drop stays) 20.
// 20 is raised through error_debugPort; a failed send or receive raises 6. In
// both cases the reply is empty and 0 returned; 1 when the reply can be used.
int zx_status_exchange(uint32_t n, void (*queue_abort)());
