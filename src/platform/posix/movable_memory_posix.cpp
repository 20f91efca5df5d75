// Movable blocks on POSIX: a heap block behind a handle, with a register of live handles so that a
// handle coming back from a host is checked before it is used.
#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/movable_memory.h"

namespace n40::platform {
namespace {

struct Block {
    std::size_t size = 0;
    int locks = 0;
    unsigned char* bytes = nullptr;
};

struct LiveBlocks {
    std::mutex mutex;
    std::unordered_set<Block*> blocks;
};

LiveBlocks& Live() {
    static LiveBlocks* live = new LiveBlocks;  // never destroyed: blocks may be freed during exit
    return *live;
}

// The block behind `handle` when it is live; the caller holds the mutex.
Block* Find(LiveBlocks& live, MovableBlock handle) {
    if (!handle) return nullptr;
    auto* block = static_cast<Block*>(handle);
    return live.blocks.count(block) ? block : nullptr;
}

}  // namespace

MovableBlock AllocateMovable(std::size_t size) {
    if (size == 0) return nullptr;
    auto* block = new (std::nothrow) Block;
    if (!block) return nullptr;
    block->bytes = new (std::nothrow) unsigned char[size]();
    if (!block->bytes) {
        delete block;
        return nullptr;
    }
    block->size = size;
    LiveBlocks& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    // Registration can fail only by running out of memory; treat that like a failed allocation.
    try {
        live.blocks.insert(block);
    } catch (...) {
        delete[] block->bytes;
        delete block;
        return nullptr;
    }
    return block;
}

void* LockMovable(MovableBlock handle) {
    LiveBlocks& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    Block* block = Find(live, handle);
    if (!block) return nullptr;
    ++block->locks;
    return block->bytes;
}

int UnlockMovable(MovableBlock handle) {
    LiveBlocks& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    Block* block = Find(live, handle);
    if (!block || block->locks == 0) return 0;
    return --block->locks;
}

void FreeMovable(MovableBlock handle) {
    LiveBlocks& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    Block* block = Find(live, handle);
    if (!block) return;
    live.blocks.erase(block);
    delete[] block->bytes;
    delete block;
}

std::size_t MovableSize(MovableBlock handle) {
    LiveBlocks& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    Block* block = Find(live, handle);
    return block ? block->size : 0;
}

}  // namespace n40::platform
