#include "platform/internal/Kernel.h"

#include <mutex>
#include <vector>

namespace lcwin {

KernelObject::~KernelObject() = default;

namespace {

// A handle is (generation << 32) | (slot + 1). Generations start at 1 and skip values that
// would make the handle null or INVALID_HANDLE_VALUE.
struct Slot {
    std::shared_ptr<KernelObject> object;
    std::uint32_t generation = 1;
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
            index = m_slots.size();
            m_slots.emplace_back();
        }
        m_slots[index].object = std::move(object);
        ++m_live;
        return Encode(index, m_slots[index].generation);
    }

    std::shared_ptr<KernelObject> Find(HANDLE handle) {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t index;
        if (!Decode(handle, index))
            return nullptr;
        return m_slots[index].object;
    }

    std::shared_ptr<KernelObject> Remove(HANDLE handle) {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t index;
        if (!Decode(handle, index) || !m_slots[index].object)
            return nullptr;
        std::shared_ptr<KernelObject> object = std::move(m_slots[index].object);
        m_slots[index].object.reset();
        std::uint32_t& gen = m_slots[index].generation;
        ++gen;
        if (gen == 0 || gen == 0xFFFFFFFFu)
            gen = 1;
        m_free.push_back(index);
        --m_live;
        return object;
    }

    size_t Live() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_live;
    }

private:
    static HANDLE Encode(size_t index, std::uint32_t generation) {
        const std::uint64_t value =
            (static_cast<std::uint64_t>(generation) << 32) | static_cast<std::uint64_t>(index + 1);
        return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
    }

    // Caller holds m_mutex.
    bool Decode(HANDLE handle, size_t& index) const {
        const std::uint64_t value = reinterpret_cast<std::uintptr_t>(handle);
        const std::uint64_t slot = value & 0xFFFFFFFFu;
        const std::uint32_t generation = static_cast<std::uint32_t>(value >> 32);
        if (slot == 0 || slot > m_slots.size())
            return false;
        index = static_cast<size_t>(slot - 1);
        return m_slots[index].generation == generation && m_slots[index].object != nullptr;
    }

    std::mutex m_mutex;
    std::vector<Slot> m_slots;
    std::vector<size_t> m_free;
    size_t m_live = 0;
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

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) { return Table().Find(handle); }

size_t LiveHandleCount() { return Table().Live(); }

BOOL CloseHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> object = Table().Remove(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->OnHandleClosed();
    return TRUE;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

DWORD SetLastErrorFromErrno(int err) {
    const DWORD code = ErrorFromErrno(err);
    SetLastError(code);
    return code;
}

} // namespace lcwin
