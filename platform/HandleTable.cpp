#include "platform/internal/Kernel.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace lcwin {

KernelObject::~KernelObject() = default;

namespace {

// A handle is (generation << 32) | (slot + 1). Generations start at 1 and skip values that
// would make the handle null or INVALID_HANDLE_VALUE.
//
// Every read and write looks its handle up, from many threads at once, each usually on handles of
// its own. So a look-up takes only the lock of its slot: slots live in chunks that never move or
// go away once made, and each slot sits on a cache line of its own. Adding and removing take the
// table lock as well, for the free list.
struct alignas(64) Slot {
    std::mutex lock;
    std::shared_ptr<KernelObject> object;
    // Changed under the lock; read without it by StillNames.
    std::atomic<std::uint32_t> generation{1};
};

constexpr size_t kChunkSlots = 256;
constexpr size_t kMaxChunks = 4096; // a million handles

struct Chunk {
    Slot slots[kChunkSlots];
};

class HandleTable {
public:
    HANDLE Add(std::shared_ptr<KernelObject> object) {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t index;
        if (!m_free.empty()) {
            index = m_free.back();
            m_free.pop_back();
        } else {
            index = m_size.load(std::memory_order_relaxed);
            if (index >= kChunkSlots * kMaxChunks)
                return nullptr;
            std::atomic<Chunk*>& chunk = m_chunks[index / kChunkSlots];
            if (!chunk.load(std::memory_order_relaxed))
                chunk.store(new Chunk, std::memory_order_release);
            m_size.store(index + 1, std::memory_order_release);
        }
        Slot& slot = At(index);
        std::lock_guard<std::mutex> slotLock(slot.lock);
        slot.object = std::move(object);
        m_live.fetch_add(1, std::memory_order_relaxed);
        return Encode(index, slot.generation.load(std::memory_order_relaxed));
    }

    std::shared_ptr<KernelObject> Find(HANDLE handle) {
        Slot* slot = SlotOf(handle);
        if (!slot)
            return nullptr;
        std::lock_guard<std::mutex> slotLock(slot->lock);
        if (slot->generation.load(std::memory_order_relaxed) != GenerationOf(handle))
            return nullptr;
        return slot->object;
    }

    // For a handle that named an object: whether it still does. Only a close changes a slot's
    // generation, and a slot never goes away, so no lock is needed.
    bool StillNames(HANDLE handle) {
        Slot* slot = SlotOf(handle);
        return slot && slot->generation.load(std::memory_order_acquire) == GenerationOf(handle);
    }

    std::shared_ptr<KernelObject> Remove(HANDLE handle) {
        Slot* slot = SlotOf(handle);
        if (!slot)
            return nullptr;
        std::shared_ptr<KernelObject> object;
        {
            std::lock_guard<std::mutex> slotLock(slot->lock);
            if (slot->generation.load(std::memory_order_relaxed) != GenerationOf(handle) ||
                !slot->object)
                return nullptr;
            object = std::move(slot->object);
            slot->object.reset();
            std::uint32_t gen = slot->generation.load(std::memory_order_relaxed) + 1;
            if (gen == 0 || gen == 0xFFFFFFFFu)
                gen = 1;
            slot->generation.store(gen, std::memory_order_release);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free.push_back(IndexOf(handle));
        m_live.fetch_sub(1, std::memory_order_relaxed);
        return object;
    }

    size_t Live() const { return m_live.load(std::memory_order_relaxed); }

private:
    static HANDLE Encode(size_t index, std::uint32_t generation) {
        const std::uint64_t value =
            (static_cast<std::uint64_t>(generation) << 32) | static_cast<std::uint64_t>(index + 1);
        return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
    }
    static size_t IndexOf(HANDLE handle) {
        return static_cast<size_t>((reinterpret_cast<std::uintptr_t>(handle) & 0xFFFFFFFFu) - 1);
    }
    static std::uint32_t GenerationOf(HANDLE handle) {
        return static_cast<std::uint32_t>(
            static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle)) >> 32);
    }

    Slot& At(size_t index) {
        return m_chunks[index / kChunkSlots]
            .load(std::memory_order_acquire)
            ->slots[index % kChunkSlots];
    }

    // The slot a handle value names, if the table has issued it; its generation is checked under
    // the slot's lock.
    Slot* SlotOf(HANDLE handle) {
        const std::uint64_t slot = reinterpret_cast<std::uintptr_t>(handle) & 0xFFFFFFFFu;
        if (slot == 0 || slot > m_size.load(std::memory_order_acquire))
            return nullptr;
        return &At(static_cast<size_t>(slot - 1));
    }

    std::mutex m_mutex; // the free list and growth
    std::vector<size_t> m_free;
    std::atomic<size_t> m_size{0}; // slots issued so far
    std::atomic<Chunk*> m_chunks[kMaxChunks] = {};
    std::atomic<size_t> m_live{0};
};

HandleTable& Table() {
    // Never destroyed: handles may still be closed from static destructors at exit.
    static HandleTable* table = new HandleTable;
    return *table;
}

thread_local DWORD t_lastError = 0;

} // namespace

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
    if (!object)
        return nullptr;
    return Table().Add(std::move(object));
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    return Table().Find(handle);
}

bool HandleStillNames(HANDLE handle) {
    return Table().StillNames(handle);
}

size_t LiveHandleCount() {
    return Table().Live();
}

BOOL CloseHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> object = Table().Remove(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->OnHandleClosed();
    return TRUE;
}

DWORD GetLastError() {
    return t_lastError;
}
void SetLastError(DWORD code) {
    t_lastError = code;
}

DWORD SetLastErrorFromErrno(int err) {
    const DWORD code = ErrorFromErrno(err);
    SetLastError(code);
    return code;
}

} // namespace lcwin
