// Movable global memory blocks: the container in which image lines are handed to a host's block
// callback. On Windows a block is a real HGLOBAL (GMEM_MOVEABLE); on other systems it is a heap block
// behind an opaque handle that only this seam can resolve.
#pragma once

#include <cstddef>

namespace n40::platform {

// An opaque movable block; null when none.
using MovableBlock = void*;

// Allocates a zero-filled movable block of `size` bytes (at least 1). Null when `size` is 0 or the
// memory cannot be had.
MovableBlock AllocateMovable(std::size_t size);

// Locks the block and returns the address of its bytes, valid until the matching UnlockMovable.
// Locks nest. Null for a null handle or one that is not a live block of this seam.
void* LockMovable(MovableBlock block);

// Undoes one LockMovable. Returns the lock count that remains (0 when the block is now unlocked, and
// for a handle that is not locked or not a live block), like the system's GlobalUnlock.
int UnlockMovable(MovableBlock block);

// Releases the block, locked or not. A null or unknown handle does nothing.
void FreeMovable(MovableBlock block);

// Size in bytes of a live block; 0 for a null or unknown handle.
std::size_t MovableSize(MovableBlock block);

}  // namespace n40::platform
