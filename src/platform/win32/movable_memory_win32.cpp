// Movable blocks on Windows: real HGLOBALs (GMEM_MOVEABLE), which hosts lock with GlobalLock.
#include <windows.h>

#include "platform/movable_memory.h"

namespace n40::platform {

MovableBlock AllocateMovable(std::size_t size) {
    if (size == 0) return nullptr;
    return GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
}

void* LockMovable(MovableBlock block) {
    return block ? GlobalLock(static_cast<HGLOBAL>(block)) : nullptr;
}

int UnlockMovable(MovableBlock block) {
    if (!block) return 0;
    GlobalUnlock(static_cast<HGLOBAL>(block));
    // The remaining lock count, as the lock-count field of the block's flags holds it.
    const UINT flags = GlobalFlags(static_cast<HGLOBAL>(block));
    return flags == GMEM_INVALID_HANDLE ? 0 : static_cast<int>(flags & GMEM_LOCKCOUNT);
}

void FreeMovable(MovableBlock block) {
    if (block) GlobalFree(static_cast<HGLOBAL>(block));
}

std::size_t MovableSize(MovableBlock block) {
    return block ? GlobalSize(static_cast<HGLOBAL>(block)) : 0;
}

}  // namespace n40::platform
