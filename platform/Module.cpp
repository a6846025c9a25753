#include "platform/internal/Module.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <type_traits>

namespace lcwin {

namespace {
// Set up before any code runs and never torn down: the library links itself out of the chain
// from its unload hook, which may run after the static destructors, and a library that is loaded
// and unloaded again and again must leave nothing behind (the state lives in the library itself).
// Hence a lock of a plain flag, which needs no destructor on any system (a std::mutex does on
// some); the chain changes only when a library loads or unloads.
class ChainLock {
public:
    void lock() {
        while (m_held.test_and_set(std::memory_order_acquire))
            std::this_thread::yield();
    }
    void unlock() { m_held.clear(std::memory_order_release); }

private:
    std::atomic_flag m_held = ATOMIC_FLAG_INIT;
};
static_assert(std::is_trivially_destructible_v<AFX_MODULE_STATE>);
static_assert(std::is_trivially_destructible_v<ChainLock>);
AFX_MODULE_STATE g_moduleState;
ChainLock g_chainLock;

ChainLock& ChainMutex() {
    return g_chainLock;
}
} // namespace

AFX_MODULE_STATE* AfxGetModuleState() {
    return &g_moduleState;
}

BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HINSTANCE instance) {
    if (!instance)
        return FALSE;
    if (state.bInitialized)
        return TRUE;
    AFX_MODULE_STATE* module = AfxGetModuleState();
    std::lock_guard<ChainLock> lock(ChainMutex());
    state.hModule = instance;
    state.hResource = instance;
    // What the library's static objects added since the raw entry hook belongs to the library;
    // hand the host's own lists back.
    state.pFirstSharedClass = module->m_classList;
    state.pFirstSharedFactory = module->m_factoryList;
    module->m_classList = module->m_pClassInit;
    module->m_factoryList = module->m_pFactoryInit;
    module->m_pClassInit = nullptr;
    module->m_pFactoryInit = nullptr;
    state.bInitialized = TRUE;
    return TRUE;
}

CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL system)
    : m_hModule(state.hModule), m_hResource(state.hResource), m_bSystem(system) {
    AFX_MODULE_STATE* module = AfxGetModuleState();
    std::lock_guard<ChainLock> lock(ChainMutex());
    m_pNextDLL = module->m_libraryList;
    module->m_libraryList = this;
}

CDynLinkLibrary::~CDynLinkLibrary() {
    AFX_MODULE_STATE* module = AfxGetModuleState();
    std::lock_guard<ChainLock> lock(ChainMutex());
    for (CDynLinkLibrary** p = &module->m_libraryList; *p; p = &(*p)->m_pNextDLL) {
        if (*p == this) {
            *p = m_pNextDLL;
            break;
        }
    }
}

void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL) {
    if (!state.bInitialized)
        return;
    AFX_MODULE_STATE* module = AfxGetModuleState();
    for (;;) {
        CDynLinkLibrary* found = nullptr;
        {
            std::lock_guard<ChainLock> lock(ChainMutex());
            for (CDynLinkLibrary* p = module->m_libraryList; p; p = p->m_pNextDLL) {
                if (p->m_hModule == state.hModule) {
                    found = p;
                    break;
                }
            }
        }
        if (!found)
            break;
        delete found; // unlinks itself
    }
    state.bInitialized = FALSE;
}

std::vector<HINSTANCE> AfxLibraryChain() {
    std::lock_guard<ChainLock> lock(ChainMutex());
    std::vector<HINSTANCE> out;
    for (CDynLinkLibrary* p = AfxGetModuleState()->m_libraryList; p; p = p->m_pNextDLL)
        out.push_back(p->m_hModule);
    return out;
}

} // namespace lcwin
